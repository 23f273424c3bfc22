// A simulated oVirt engine behind its REST interface on HTTPS, with its image
// service: the token at the engine's literal "//sso//oauth//token" path, the
// bearer token checked on every API request, "Version: 4" required on the
// creation requests, every JSON number sent as a string, XML bodies parsed
// and kept, disks that stay locked for a number of listings, a VM state
// machine driven by start and shutdown, image transfers that start in the
// phase "initializing", disks deleted (refused while a transfer of theirs is
// open), and the image service storing written ranges in a
// sparse file per disk.
#pragma once

#include "httpfake/server.h"
#include "simpeer/peer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ovirtsim {

struct Attachment {
    std::string diskId;
    bool bootable = false;
    std::string interface = "virtio_scsi";
};

struct Disk {
    std::string id, name, format = "raw", status = "ok";
    int64_t provisionedSize = 0;
    int lockedListings = 0; // disk listings still answered "locked"
};

struct Vm {
    std::string id, name, status = "down", clusterId = "C1";
    uint64_t memory = 4294967296ull;
    std::string biosType = "q35_ovmf", osType = "windows_10x64";
    int sockets = 1, cores = 2;
    std::vector<Attachment> attachments;
    int lag = 0; // VM reads before a start or shutdown takes effect
    int pending = 0; // reads left of the current change
    std::string target; // status the VM is moving to
};

struct Transfer {
    std::string id, ticket, diskId, direction;
    std::string phase = "initializing";
    int initPolls = 0; // reads before the phase becomes "transferring"
    bool closed = false, finalized = false, cancelled = false;
};

struct Model {
    std::string user = "admin@internal", password = "secret";
    std::string token = "T0k3n-for-the-engine";
    std::string version = "4.5.6-1.el8";
    std::vector<std::string> clusters = {"Default"};
    std::vector<std::pair<std::string, std::string>> storageDomains = {
        {"data", "5d1a0000-0000-4000-8000-000000000001"}};
    std::vector<std::pair<std::string, std::string>> templates = {{"Blank", "00000000-0000-0000-0000-000000000000"}};
    std::vector<std::pair<std::string, std::string>> operatingSystems = { // name, description
        {"windows_10x64", "Windows 10 x64"},
        {"windows_11", "Windows 11"},
        {"other_linux", "Linux"}};
    std::vector<Disk> disks;
    std::vector<Vm> vms;
    std::map<std::string, Transfer> transfers;
    int transferInitPolls = 1; // reads of a new transfer while it initializes
    int newDiskLockedListings = 0;
    int nextId = 1;
    // Called with the model (under its lock) before each request is answered.
    std::function<void(Model&, const httpfake::Request&)> onRequest;
};

// One recorded creation or action (a POST or PUT of the API with an XML body).
struct Posted {
    std::string method, target, body;
    std::string version; // the "Version" header
    bool wellFormed = false;
};

class OvirtSim : public simpeer::Peer {
public:
    OvirtSim();
    ~OvirtSim() override;

    template <class F> auto with(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(m_model);
    }
    std::vector<Posted> posted() const;
    // The bytes written to a disk through its transfers (empty when none).
    std::string diskData(const std::string& diskId) const;
    // The file holding a disk's bytes: "<id>.img" in diskFolder().
    std::string diskFile(const std::string& diskId) const;
    // The engine's own folder of the disks' files, in the temporary folder
    // ($TMPDIR, else /tmp), removed with the engine.
    const std::string& diskFolder() const { return m_dir; }
    httpfake::Server& http() { return m_http; }
    // "https://127.0.0.1:PORT/ovirt-engine".
    std::string engineUrl() const;

    bool start(std::uint16_t port = 0) override { return m_http.start(port); }
    std::uint16_t port() const override { return m_http.port(); }
    void stop() override { m_http.stop(); }

private:
    using Request = httpfake::Request;
    using Response = httpfake::Response;
    void Routes();
    // The answers of the routes, each under the model's lock.
    Response Observe(const Request& r);
    Response Images(const Request& r);
    Response Token(const Request& r);
    Response Authorize(const Request& r);
    Response Product(const Request& r);
    Response InsideApi(const Request& r);
    Response List(const Request& r);
    Response GetDisk(const Request& r);
    Response GetVm(const Request& r);
    Response GetAttachments(const Request& r);
    Response GetTransfer(const Request& r);
    Response NotFound(const Request& r);
    Response DeleteDisk(const Request& r);
    Response Record(const Request& r);
    Response AddVm(const Request& r);
    Response AddDisk(const Request& r);
    Response Attach(const Request& r);
    Response AddTransfer(const Request& r);
    Response EndTransfer(const Request& r);
    Response EditAttachment(const Request& r);
    Response VmAction(const Request& r);
    Vm* VmOf(const std::string& id);
    Disk* DiskOf(const std::string& id);
    std::string NewId(unsigned kind);
    std::string TransferUrl(const Transfer& t) const;
    bool DomainKnown(const std::string& body, const std::string& root) const;
    Disk NewDisk(const std::string& body, const std::string& root);
    mutable std::mutex m_lock;
    Model m_model;
    std::vector<Posted> m_posted;
    std::string m_dir;
    httpfake::Server m_http;
};

// The text of the first element at a slash-separated path below the root
// ("cpu/topology/cores"), or "" when there is none; the root's name is the
// path's first part ("vm/name").
std::string XmlText(const std::string& document, const std::string& path);
// The value of an attribute of that element.
std::string XmlAttribute(const std::string& document, const std::string& path, const std::string& name);

} // namespace ovirtsim
