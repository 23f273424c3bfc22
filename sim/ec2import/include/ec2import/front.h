// An EC2 Query front that answers what moto_server does not do: ImportImage,
// ImportSnapshot, ExportImage, their Describe calls and CancelImportTask, each
// task run by a scripted list of states (one step per Describe). Every other
// request (the rest of EC2, IAM, S3) goes on to moto_server as it came.
// An import checks that its S3 object in moto is a VHD (the footer cookie at the
// object's end) and, once completed, leaves its result in moto: an image
// registered on a snapshot, or a snapshot, in the region the import's request
// was signed for; an export writes its object to "<prefix><task id>.vhd" of
// its bucket: the VHD of the root volume of the instance the image was made
// of, from the folder of volume images, or else the scripted bytes.
#pragma once

#include "httpfake/server.h"
#include "simpeer/peer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ec2import {

// One step of a task: its status and progress ("" sends no progress).
struct Step {
    std::string status;
    std::string progress;
};

struct Task {
    std::string id, kind; // kind: "image", "snapshot" or "export"
    std::string bucket, key, prefix, imageId, roleName;
    std::string region; // of the request that made it: its results are made there
    std::vector<Step> steps;
    size_t at = 0; // the step the next Describe shows
    bool cancelled = false;
    int cancels = 0;
    std::string resultId; // the image or snapshot made in moto
    std::string statusMessage;
    std::string volumeId; // an export's: the root volume whose image it writes
};

// A failure of one action (EC2 or IAM) answered in place of moto or the front.
struct ActionFault {
    int status = 400;
    std::string code = "InternalError";
    std::string message = "Injected failure";
    int count = -1; // requests it applies to; -1 all
};

class Front : public simpeer::Peer {
public:
    // moto: "127.0.0.1:port" of the running moto_server.
    explicit Front(std::string motoHostPort);
    ~Front() override;

    bool start(std::uint16_t port = 0) override;
    std::uint16_t port() const override;
    void stop() override;
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // The server, for its injected faults and its log.
    httpfake::Server& http() { return m_server; }

    // The steps every new task of that kind runs ("image", "snapshot", "export").
    void script(const std::string& kind, std::vector<Step> steps);
    // The bytes an export writes as its object when no volume image is used.
    void exportContent(std::string bytes);
    // The folder of the volumes' contents: "<dir>/<volume id>.vhd" is the VHD
    // of that EBS volume. An export of an image made by CreateImage through
    // the front then writes the image of the instance's root volume, and fails
    // ("ClientError: ...") when the folder has none.
    void volumeImages(std::string dir);
    void fail(const std::string& action, ActionFault fault);
    void clearFaults();

    // The actions in the order they came (EC2 and IAM), S3 requests as "S3 METHOD target".
    std::vector<std::string> actions() const;
    std::vector<Task> tasks() const;
    // The form of the last request of that action.
    std::map<std::string, std::string> lastForm(const std::string& action) const;

private:
    httpfake::Response answer(const httpfake::Request& request);
    httpfake::Response forward(const httpfake::Request& request);
    httpfake::Response handle(const std::string& action, const std::map<std::string, std::string>& form,
                              const httpfake::Request& request);
    httpfake::Response describe(const std::string& kind, const std::map<std::string, std::string>& form);
    void complete(Task& task);
    // The root volume of the instance an image was made of, or "".
    std::string rootVolumeOf(const std::string& region, const std::string& imageId);
    // A Query call sent to moto on the front's own account in a region; the
    // reply's text.
    std::string motoQuery(const std::string& region, const std::string& service, const std::string& body,
                          int* status = nullptr);
    bool isVhd(const std::string& bucket, const std::string& key, uint64_t* size, std::string* why);

    std::string m_moto;
    httpfake::Server m_server{false};
    mutable std::recursive_mutex m_mutex;
    std::map<std::string, std::vector<Step>> m_scripts;
    std::string m_exportContent;
    std::string m_volumeDir;
    std::map<std::string, std::string> m_imageInstances; // image id -> the instance it was made of
    std::map<std::string, ActionFault> m_faults;
    std::vector<std::string> m_actions;
    std::map<std::string, std::map<std::string, std::string>> m_lastForms;
    std::vector<Task> m_tasks;
    int m_next = 0;
};

} // namespace ec2import
