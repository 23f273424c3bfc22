// A simulated Proxmox VE node (or cluster) behind its REST interface on
// HTTPS: the ticket login with cookie and CSRF checks, cluster resources,
// storage status and content, VM configuration and status (a new VM keeps the
// lock "create" for a number of polls), VM creation and disk attachment with
// every POST recorded. Volume paths lie in a folder the test chooses (the SFTP
// area of its SSH server).
#pragma once

#include "httpfake/server.h"
#include "simpeer/peer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace proxmoxsim {

struct Volume {
    std::string volid; // "<storage>:<vmid>/vm-<vmid>-disk-<n>.<format>"
    std::string format; // "qcow2", "raw", "iso", "vma.zst"
    std::string content = "images";
    int vmid = -1; // -1: an item without a VM (an ISO image)
    uint64_t size = 0;
    std::string path;
};

struct Storage {
    std::string name, node;
    uint64_t avail = 0;
    bool statusFails = false; // the status request answers 500
    std::vector<Volume> content;
};

struct Vm {
    int vmid = 0;
    std::string name, node, status = "stopped";
    int maxcpu = 1;
    uint64_t maxmem = 1073741824;
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    int lockPolls = 0; // status polls still answered with the lock "create"
};

struct Model {
    std::string user = "root", password = "secret";
    std::string ticket = "PVE:root@pam:6789ABCD::c2lt", csrf = "6789ABCD:Y3NyZg";
    std::string version = "8.2.4";
    std::vector<std::string> nodes = {"pve1"};
    std::map<std::string, std::string> hosts; // node -> hosts file text
    std::vector<Storage> storages;
    std::vector<Vm> vms;
    nlohmann::json extraResources = nlohmann::json::array(); // lxc, pool ... items
    std::string volumeDir = "/tmp"; // where new volumes' files lie
    int createLockPolls = 2; // polls with the lock "create" after a creation
    bool reverseContent = false; // list storage content last volume first
    // Called for every status poll, with the VM id (on the server's thread).
    std::function<void(int)> onStatusPoll;
    // The file the node's qm appends its command lines to; the rescans
    // recorded there ("rescan --vmid N", "rescan" for every VM) are applied
    // before the node answers its next request. Empty: none.
    std::string qmCalls;
};

// One recorded POST.
struct Post {
    std::string target;
    nlohmann::json body;
};

class ProxmoxSim : public simpeer::Peer {
public:
    ProxmoxSim();
    ~ProxmoxSim() override;

    // The model, to read and change under its lock.
    template <class F> auto with(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(m_model);
    }
    std::vector<Post> posts() const;
    httpfake::Server& http() { return m_http; }
    // What "qm rescan" does on a node: every volume of the VM (of every VM
    // for -1) takes the size of its file (a QCOW2 file's virtual size), in
    // the storage content and in the "size=" of the VM's configuration.
    void rescan(int vmid);

    bool start(std::uint16_t port = 0) override { return m_http.start(port); }
    std::uint16_t port() const override { return m_http.port(); }
    void stop() override { m_http.stop(); }

private:
    // What the checks of a request found, and the hook to call once the
    // model's lock is let go.
    struct Call {
        Storage* storage = nullptr;
        Vm* vm = nullptr;
        std::function<void(int)> pollHook;
        int polled = -1;
    };
    using Request = httpfake::Request;
    using Response = httpfake::Response;
    Response Ticket(const Request& r);
    // Checks the ticket, the CSRF token and the node, storage and VM the
    // path names, then answers under the model's lock.
    template <class Answer> Response Api(const Request& r, Answer answer);
    Storage* StorageOf(const std::string& node, const std::string& name);
    std::string Allocate(Vm& v, const std::string& storage, double gib, const std::string& format);
    void Rescan(int vmid); // under the lock
    void ApplyQmCalls(); // under the lock
    Response Version(const Request& r, Call& call);
    Response Resources(const Request& r, Call& call);
    Response Hosts(const Request& r, Call& call);
    Response StorageStatus(const Request& r, Call& call);
    Response StorageContent(const Request& r, Call& call);
    Response VolumeOf(const Request& r, Call& call);
    Response CreateVm(const Request& r, Call& call);
    Response VmConfig(const Request& r, Call& call);
    Response SetVmConfig(const Request& r, Call& call);
    Response Unlink(const Request& r, Call& call);
    Response DestroyVm(const Request& r, Call& call);
    Response VmStatus(const Request& r, Call& call);
    Response NotImplemented(const Request& r, Call& call);
    mutable std::mutex m_lock;
    Model m_model;
    std::vector<Post> m_posts;
    std::uint64_t m_qmCallsRead = 0; // of the qm calls file
    httpfake::Server m_http;
};

} // namespace proxmoxsim
