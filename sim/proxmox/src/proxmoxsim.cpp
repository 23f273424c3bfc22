/*
 * Answers REST requests from an in-memory model of nodes, storages and VMs, so that a client's
 * reads, VM creations and disk changes act on one consistent state. The constructor binds routes
 * to methods, and all but the login and the last catch-all go through Api, which takes the lock,
 * applies pending qm rescans, checks ticket, token and the named objects, then calls the method. A
 * client logs in through Ticket first, because Api compares later requests with the ticket and
 * token handed out there. Volumes are only records here: sizes are read from files that others
 * write, though destroying a volume also removes its file.
 */
#include "proxmoxsim/proxmoxsim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <type_traits>

namespace proxmoxsim {

using json = nlohmann::json;
using httpfake::Request;
using httpfake::Response;

using httpfake::DecodeForm;

namespace {

Response Data(const json& data, int status = 200) { return httpfake::json(status, json{{"data", data}}.dump()); }
Response Error(int status, const std::string& text)
{
    // The null "data" keeps the envelope the same shape as a successful reply, with the reason
    // beside it in "message".
    return httpfake::json(status, json{{"data", nullptr}, {"message", text}}.dump());
}

// "local:32.000000,format=qcow2" -> storage, size in GiB, format.
bool ParseAllocation(const std::string& value, std::string* storage, double* gib, std::string* format)
{
    // "local:32.000000,format=qcow2" splits into storage "local", size text "32.000000" and format
    // "qcow2". In "local:100/vm-100-disk-0.raw" strtod stops at the slash, so the result is false.
    // The outputs may already be partly written by then and count only when the result is true.
    size_t colon = value.find(':');
    if (colon == std::string::npos)
        return false;
    *storage = value.substr(0, colon);
    std::string rest = value.substr(colon + 1);
    size_t comma = rest.find(',');
    std::string size = rest.substr(0, comma);
    char* end = nullptr;
    *gib = strtod(size.c_str(), &end);
    if (end == size.c_str() || *end)
        return false; // a volume name, not a size: not an allocation
    *format = "raw";
    size_t f = rest.find("format=");
    // Without a later comma find gives npos, and substr cuts the oversized count at the end of the
    // text, so a trailing "format=qcow2" is read whole.
    if (f != std::string::npos)
        *format = rest.substr(f + 7, rest.find(',', f) - (f + 7));
    return true;
}

bool IsSlot(const std::string& key)
{
    // A slot is a bus name followed by digits alone: "scsi0" is one, "scsihw" fails at the "h",
    // and a bare "scsi" fails the length test. Entries such as "unused0" are not slots, so rescans
    // and allocations pass them by.
    for (const char* bus : {"ide", "sata", "scsi", "virtio"}) {
        size_t n = strlen(bus);
        if (key.size() > n && key.compare(0, n, bus) == 0 && std::all_of(key.begin() + long(n), key.end(), ::isdigit))
            return true;
    }
    return false;
}

// The size of a volume's file as the node reads it: a QCOW2 file's virtual
// size from its header, else the file's length; false when there is no file.
bool VolumeFileSize(const std::string& path, const std::string& format, uint64_t* size)
{
    struct stat st { };
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = uint64_t(st.st_size);
    if (format != "qcow2")
        return true;
    unsigned char header[32] = {};
    std::ifstream in(path, std::ios::binary);
    // The virtual size is a big-endian 64-bit number at bytes 24 to 31 of the header, so the bytes
    // 00 00 00 08 00 00 00 00 give 8 << 32, which is 32 GiB. A file too short for the header or
    // without the QCOW2 magic yields false, and Rescan then keeps the size it had.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'Q' || header[1] != 'F' ||
        header[2] != 'I' || header[3] != 0xfb)
        return false;
    uint64_t v = 0;
    for (int i = 24; i < 32; ++i)
        v = v << 8 | header[i];
    *size = v;
    return true;
}

// A size in the node's form: the largest of G, M and K that divides it, else bytes.
std::string SizeText(uint64_t bytes)
{
    // 34359738368 becomes "32G", and 1610612736 (1.5 GiB) is no whole number of G and becomes
    // "1536M". Zero divides by everything, so it is kept out of each unit and comes out as "0".
    if (bytes != 0 && bytes % (uint64_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + "G";
    if (bytes != 0 && bytes % (uint64_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + "M";
    if (bytes != 0 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

// A drive's value with its "size=" option set (added when it has none).
std::string WithSize(const std::string& value, uint64_t bytes)
{
    // The other options keep their place: "local:100/vm-100-disk-0.qcow2,size=32G,ssd=1" set to 40
    // GiB becomes "local:100/vm-100-disk-0.qcow2,size=40G,ssd=1".
    std::vector<std::string> parts;
    std::stringstream in(value);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    bool set = false;
    for (std::string& part : parts)
        if (part.rfind("size=", 0) == 0) {
            part = "size=" + SizeText(bytes);
            set = true;
        }
    if (!set)
        parts.push_back("size=" + SizeText(bytes));
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ",") + part;
    return out;
}

} // namespace

ProxmoxSim::ProxmoxSim()
{
    m_model.hosts["pve1"] = "127.0.0.1 localhost.localdomain localhost\n127.0.0.1 pve1.lan pve1\n";
    using Self = ProxmoxSim;
    // Methods bound through this helper run inside Api with m_lock held. They may use the model
    // freely but must not call with(), posts() or rescan(), because the mutex is not recursive.
    auto api = [this](Response (Self::*answer)(const Request&, Call&)) -> httpfake::Handler {
        return [this, answer](const Request& r) { return Api(r, answer); };
    };
    // The placeholder names are a contract with Api, which looks for "node", "storage" and "vmid"
    // in the request's parameters. Under another name the check would be skipped, and the methods
    // that use call.storage or call.vm would meet a null pointer.
    const std::string node = "/api2/json/nodes/{node}", storage = node + "/storage/{storage}",
                      vm = node + "/qemu/{vmid}";
    std::vector<httpfake::Route> table{
        {"POST", "/api2/extjs/access/ticket", [this](const Request& r) { return Ticket(r); }},
        {"GET", "/api2/json/version", api(&Self::Version)},
        {"GET", "/api2/json/cluster/resources", api(&Self::Resources)},
        {"GET", node + "/hosts", api(&Self::Hosts)},
        {"GET", storage + "/status", api(&Self::StorageStatus)},
        {"GET", storage + "/content", api(&Self::StorageContent)},
        {"GET", storage + "/content/{volume}", api(&Self::VolumeOf)},
        {"POST", node + "/qemu", api(&Self::CreateVm)},
        {"GET", vm + "/config", api(&Self::VmConfig)},
        {"POST", vm + "/config", api(&Self::SetVmConfig)},
        {"PUT", vm + "/unlink", api(&Self::Unlink)},
        {"DELETE", vm, api(&Self::DestroyVm)},
        {"GET", vm + "/status/current", api(&Self::VmStatus)},
        // What the node does not implement, after the checks of the objects named.
        {"*", storage + "/{rest...}", api(&Self::NotImplemented)},
        {"*", vm + "/{rest...}", api(&Self::NotImplemented)},
        {"*", node + "/{rest...}", api(&Self::NotImplemented)},
        {"*", "/api2/json/{rest...}",
         [this](const Request& r) {
             // Reached with a valid ticket by API paths that no other route takes. The lambda is
             // not a member pointer, so Api calls it with the simulator as its first argument.
             return Api(r, [](Self*, const Request&, Call&) { return Error(404, "no such node"); });
         }},
        {"*", "/{rest...}", [](const Request&) { return Error(404, "no such path"); }},
    };
    // The node takes "/a//b/" as "/a/b".
    for (httpfake::Route& route : table)
        route.loose = true;
    m_http.routes(std::move(table));
}

// The route handlers hold this, so the server is stopped while the model, its lock and the
// recorded posts still exist.
ProxmoxSim::~ProxmoxSim() { m_http.stop(); }

std::vector<Post> ProxmoxSim::posts() const
{
    // Returns a copy made under the lock, so a test can go through it while the server records
    // further requests.
    std::lock_guard<std::mutex> g(m_lock);
    return m_posts;
}

Response ProxmoxSim::Ticket(const Request& r)
{
    // The ticket is taken at this target alone, without a query.
    if (r.target != "/api2/extjs/access/ticket")
        return Error(404, "no such path");
    // This handler runs outside Api, so it takes the lock itself. The user name is compared
    // without its realm, which comes as a separate field: "root" with realm "pam" logs in and is
    // answered as "root@pam".
    std::lock_guard<std::mutex> g(m_lock);
    auto form = DecodeForm(r.body);
    if (form["username"] != m_model.user || form["password"] != m_model.password || form["realm"] != "pam")
        return Data(nullptr, 401);
    return Data(
        {{"ticket", m_model.ticket}, {"CSRFPreventionToken", m_model.csrf}, {"username", m_model.user + "@pam"}});
}

template <class Answer> Response ProxmoxSim::Api(const Request& r, Answer answer)
{
    Call call;
    Response out;
    {
        if (r.path().rfind("/api2/json/", 0) != 0)
            return Error(404, "no such path");
        // The lock is held from the checks to the end of the answer, because call.storage and
        // call.vm point into the model's vectors and a change from a test in between could move
        // the elements.
        std::lock_guard<std::mutex> g(m_lock);
        // Runs before the login check, so even a refused request brings the recorded rescans into
        // the model.
        ApplyQmCalls();
        // The whole header is compared, so a second cookie sent beside the ticket makes the
        // request fail with 401.
        if (r.header("cookie") != "PVEAuthCookie=" + m_model.ticket)
            return Error(401, "authentication failure");
        std::string csrf = r.header("csrfpreventiontoken");
        // A GET may leave the token out, but one that it does send must be right. Other methods
        // need the token.
        if ((r.method != "GET" || !csrf.empty()) && csrf != m_model.csrf)
            return Error(401, "Permission check failed (invalid csrf token)");
        // The objects the path names, in the order the node checks them.
        if (r.params.count("node") &&
            std::find(m_model.nodes.begin(), m_model.nodes.end(), r.param("node")) == m_model.nodes.end())
            return Error(404, "no such node");
        if (r.params.count("storage")) {
            call.storage = StorageOf(r.param("node"), r.param("storage"));
            if (!call.storage)
                return Error(404, "no such storage");
        }
        // The VM must match both node and number, so one that lives on another node counts as
        // missing. The number is compared as text: "0100" does not find VM 100.
        if (r.params.count("vmid")) {
            for (Vm& v : m_model.vms)
                if (v.node == r.param("node") && std::to_string(v.vmid) == r.param("vmid"))
                    call.vm = &v;
            if (!call.vm)
                return Error(500, "Configuration file 'nodes/" + r.param("node") + "/qemu-server/" + r.param("vmid") +
                                      ".conf' does not exist");
        }
        // The choice is made at compile time, since neither call would compile for the other kind
        // of answer.
        if constexpr (std::is_member_function_pointer_v<Answer>)
            out = (this->*answer)(r, call);
        else
            out = answer(this, r, call);
    }
    // The hook runs after the lock is released, so it may call with() to change the model between
    // two polls; under the lock that would deadlock. VmStatus is the method that sets it.
    if (call.pollHook)
        call.pollHook(call.polled);
    return out;
}

void ProxmoxSim::rescan(int vmid)
{
    std::lock_guard<std::mutex> g(m_lock);
    Rescan(vmid);
}

void ProxmoxSim::Rescan(int vmid)
{
    for (Storage& st : m_model.storages)
        for (Volume& vol : st.content) {
            uint64_t size = 0;
            // Items without a VM are skipped, a negative vmid selects the volumes of every VM, and
            // a volume whose file is missing or unreadable keeps its recorded size.
            if (vol.vmid < 0 || (vmid >= 0 && vol.vmid != vmid) || !VolumeFileSize(vol.path, vol.format, &size))
                continue;
            vol.size = size;
            for (Vm& v : m_model.vms) {
                if (v.vmid != vol.vmid)
                    continue;
                for (auto& [key, value] : v.config.items())
                    if (IsSlot(key) && value.is_string()) {
                        const std::string text = value.get<std::string>();
                        // The part before the first comma is the volume's name, so
                        // "local:100/vm-100-disk-0.qcow2,size=32G" matches that volid whatever
                        // options follow. The value is a reference into the configuration, and
                        // assigning it updates the drive in place.
                        if (text.substr(0, text.find(',')) == vol.volid)
                            value = WithSize(text, size);
                    }
            }
        }
}

// Reads the lines qm appended since the last request.
void ProxmoxSim::ApplyQmCalls()
{
    if (m_model.qmCalls.empty())
        return;
    std::ifstream in(m_model.qmCalls, std::ios::binary);
    // Resumes at the byte after the last complete line. A file that does not exist yet is no
    // error: the next request tries again.
    if (!in || !in.seekg(std::streamoff(m_qmCallsRead)))
        return;
    for (std::string line; std::getline(in, line);) {
        // Reaching the end of the file inside getline means the line has no newline yet. The
        // offset is not moved, so the next request reads the line again from its start.
        if (in.eof())
            break; // a line still being written
        // The added one is the newline that getline drops: "rescan --vmid 100" advances the offset
        // by 17 + 1 = 18 bytes. Binary mode keeps this count equal to the position in the file.
        m_qmCallsRead += line.size() + 1;
        std::stringstream words(line);
        std::string command, option;
        int vmid = -1;
        words >> command;
        if (command != "rescan")
            continue;
        // Without the option vmid stays -1, which rescans every VM. A "--vmid" with no readable
        // number becomes -2, so the damaged line rescans nothing instead of everything.
        while (words >> option)
            if (option == "--vmid" && !(words >> vmid))
                vmid = -2;
        if (vmid >= -1)
            Rescan(vmid);
    }
}

Storage* ProxmoxSim::StorageOf(const std::string& node, const std::string& name)
{
    // Storages are kept per node, so the same name on two nodes is two entries. The pointer leads
    // into the model's vector and holds only while the lock is held and no storage is added or
    // removed.
    for (Storage& st : m_model.storages)
        if (st.node == node && st.name == name)
            return &st;
    return nullptr;
}

// A new volume of a VM on a storage; its file is made by whoever writes it.
std::string ProxmoxSim::Allocate(Vm& v, const std::string& storageName, double gib, const std::string& format)
{
    // An empty result tells the caller that the VM's node has no such storage, and the caller
    // turns it into a 500.
    Storage* st = StorageOf(v.node, storageName);
    if (!st)
        return {};
    int n = 0;
    for (const Storage& other : m_model.storages)
        for (const Volume& vol : other.content)
            if (vol.vmid == v.vmid)
                ++n;
    Volume vol;
    std::string file = "vm-" + std::to_string(v.vmid) + "-disk-" + std::to_string(n) + "." + format;
    vol.volid = storageName + ":" + std::to_string(v.vmid) + "/" + file;
    vol.format = format;
    vol.vmid = v.vmid;
    // Sizes are rounded up to whole GiB: 4.5 becomes 5, recorded as 5368709120 bytes and returned
    // as "size=5G", so storage content and VM configuration agree.
    vol.size = uint64_t(std::ceil(gib)) << 30;
    vol.path = m_model.volumeDir + "/" + file;
    st->content.push_back(vol);
    return vol.volid + ",size=" + std::to_string(uint64_t(std::ceil(gib))) + "G";
}

Response ProxmoxSim::Version(const Request&, Call&) { return Data({{"version", m_model.version}, {"release", "8.2"}}); }

Response ProxmoxSim::Resources(const Request&, Call&)
{
    const Model& m = m_model;
    json list = json::array();
    for (const Vm& v : m.vms)
        list.push_back({{"type", "qemu"},
                        {"id", "qemu/" + std::to_string(v.vmid)},
                        {"vmid", v.vmid},
                        {"name", v.name},
                        {"node", v.node},
                        {"status", v.status},
                        {"maxcpu", v.maxcpu},
                        {"maxmem", v.maxmem}});
    for (const Storage& st : m.storages)
        list.push_back({{"type", "storage"}, {"storage", st.name}, {"node", st.node}});
    for (const std::string& n : m.nodes)
        list.push_back({{"type", "node"}, {"node", n}, {"status", "online"}});
    for (const json& extra : m.extraResources)
        list.push_back(extra);
    return Data(list);
}

Response ProxmoxSim::Hosts(const Request& r, Call&)
{
    // Indexing the map gives a node without an entry an empty text instead of an error. The inner
    // "data" is the file's text, inside the envelope's own "data".
    return Data({{"data", m_model.hosts[r.param("node")]}, {"digest", "d"}});
}

Response ProxmoxSim::StorageStatus(const Request&, Call& call)
{
    if (call.storage->statusFails)
        return Error(500, "storage is not online");
    // The total is derived as twice the free space, so the storage looks half full. Allocations do
    // not lower avail; it stays what the model says.
    return Data({{"avail", call.storage->avail}, {"total", call.storage->avail * 2}, {"active", 1}});
}

Response ProxmoxSim::StorageContent(const Request&, Call& call)
{
    json list = json::array();
    // Works on a copy, so that reversing changes the order of this reply and not the model.
    std::vector<Volume> items = call.storage->content;
    if (m_model.reverseContent)
        std::reverse(items.begin(), items.end());
    for (const Volume& vol : items) {
        json item = {{"volid", vol.volid}, {"format", vol.format}, {"content", vol.content}, {"size", vol.size}};
        if (vol.vmid >= 0)
            item["vmid"] = vol.vmid;
        list.push_back(item);
    }
    return Data(list);
}

Response ProxmoxSim::VolumeOf(const Request& r, Call& call)
{
    for (const Volume& vol : call.storage->content)
        if (vol.volid == r.param("volume"))
            return Data({{"path", vol.path}, {"format", vol.format}, {"size", vol.size}});
    return Error(500, "no such volume");
}

Response ProxmoxSim::CreateVm(const Request& r, Call&)
{
    Model& m = m_model;
    const std::string n = r.param("node");
    json body = json::parse(r.body, nullptr, false);
    // Recorded before the checks, so a refused request shows up in posts() too. Text that is not
    // JSON parses to a discarded value instead of throwing, and the is_object test then answers
    // 400.
    m_posts.push_back({r.target, body});
    if (!body.is_object() || !body.contains("vmid") || !body["vmid"].is_number_integer())
        return Error(400, "parameter verification failed");
    int id = body["vmid"].get<int>();
    for (const Vm& v : m.vms)
        if (v.vmid == id)
            return Error(500, "VM " + std::to_string(id) + " already exists");
    Vm v;
    v.vmid = id;
    v.node = n;
    v.name = body.value("name", "VM" + std::to_string(id));
    v.maxcpu = body.value("cores", 1);
    // The request gives memory in MiB and the model keeps bytes: 2048 << 20 is 2147483648.
    v.maxmem = body.value("memory", uint64_t(512)) << 20;
    v.lockPolls = m.createLockPolls;
    m.vms.push_back(v);
    // The reference into the vector stays good because nothing is added to vms in the rest of this
    // method.
    Vm& made = m.vms.back();
    for (auto& [key, value] : body.items()) {
        std::string st, format;
        double gib = 0;
        // An allocation such as "local:32" is replaced by the name of the volume it creates. Other
        // values are stored as sent, apart from the VM's number, which is its identity and not a
        // setting.
        if (IsSlot(key) && value.is_string() && ParseAllocation(value.get<std::string>(), &st, &gib, &format)) {
            std::string volume = Allocate(made, st, gib, format);
            if (volume.empty())
                return Error(500, "storage '" + st + "' does not exist");
            made.config[key] = volume;
        } else if (key != "vmid") {
            made.config[key] = value;
        }
    }
    made.config["lock"] = "create";
    return Data("UPID:" + n + ":0000:qmcreate:" + std::to_string(id) + ":root@pam:");
}

Response ProxmoxSim::VmConfig(const Request&, Call& call)
{
    // Reading the configuration does not use up a lock poll; only VmStatus counts down. The copy
    // lets the lock be hidden when no polls are left, as with createLockPolls 0. The reply is
    // built without Data, whose plain json would sort the keys and lose their stored order.
    nlohmann::ordered_json config = call.vm->config;
    if (call.vm->lockPolls <= 0)
        config.erase("lock");
    return httpfake::json(200, nlohmann::ordered_json{{"data", config}}.dump());
}

Response ProxmoxSim::SetVmConfig(const Request& r, Call& call)
{
    Vm* v = call.vm;
    json body = json::parse(r.body, nullptr, false);
    m_posts.push_back({r.target, body});
    if (!body.is_object())
        return Error(400, "parameter verification failed");
    for (auto& [key, value] : body.items()) {
        std::string st, format;
        double gib = 0;
        if (IsSlot(key) && value.is_string() && ParseAllocation(value.get<std::string>(), &st, &gib, &format)) {
            std::string volume = Allocate(*v, st, gib, format);
            if (volume.empty())
                return Error(500, "storage '" + st + "' does not exist");
            if (v->config.contains(key)) { // the old volume is detached, as the node does
                int unused = 0;
                while (v->config.contains("unused" + std::to_string(unused)))
                    ++unused;
                // The old value moves whole, with its options, to the lowest free number: with
                // "unused0" taken it becomes "unused1". This must come before the slot is
                // overwritten below.
                v->config["unused" + std::to_string(unused)] = v->config[key];
            }
            v->config[key] = volume;
        } else {
            v->config[key] = value;
        }
    }
    return Data(nullptr);
}

// Detaches the listed slots; with force their volumes are destroyed too.
Response ProxmoxSim::Unlink(const Request& r, Call& call)
{
    Vm* v = call.vm;
    json body = json::parse(r.body, nullptr, false);
    m_posts.push_back({r.target, body});
    if (!body.is_object() || !body.contains("idlist") || !body["idlist"].is_string())
        return Error(400, "parameter verification failed");
    const bool force = body.value("force", 0) == 1;
    std::stringstream ids(body["idlist"].get<std::string>());
    for (std::string key; std::getline(ids, key, ',');) {
        if (!v->config.contains(key) || !v->config[key].is_string())
            continue;
        // Both texts are copied out before the erase, which destroys the value they come from.
        const std::string value = v->config[key].get<std::string>();
        const std::string volid = value.substr(0, value.find(','));
        v->config.erase(key);
        for (Storage& st : m_model.storages)
            for (auto it = st.content.begin(); it != st.content.end(); ++it)
                if (it->volid == volid) {
                    if (force) {
                        std::remove(it->path.c_str());
                        st.content.erase(it);
                    } else {
                        int unused = 0;
                        while (v->config.contains("unused" + std::to_string(unused)))
                            ++unused;
                        v->config["unused" + std::to_string(unused)] = volid;
                    }
                    // Erasing a volume invalidates the iterator, so the search of this storage has
                    // to end here and not step on.
                    break;
                }
    }
    return Data(nullptr);
}

// Removes the VM; with purge the volumes it owns are destroyed too.
Response ProxmoxSim::DestroyVm(const Request& r, Call& call)
{
    // The number is copied first because call.vm points into the vector that is shortened below,
    // and the reply still needs it.
    const int id = call.vm->vmid;
    m_posts.push_back({r.target, json::object()});
    if (r.target.find("purge=1") != std::string::npos)
        for (Storage& st : m_model.storages)
            for (auto it = st.content.begin(); it != st.content.end();) {
                // Erase returns the next element, so the iterator advances only when nothing was
                // removed; otherwise the volume after a removed one would be passed over.
                if (it->vmid == id) {
                    std::remove(it->path.c_str());
                    it = st.content.erase(it);
                } else {
                    ++it;
                }
            }
    m_model.vms.erase(std::remove_if(m_model.vms.begin(), m_model.vms.end(), [&](const Vm& v) { return v.vmid == id; }),
                      m_model.vms.end());
    return Data("UPID:" + r.param("node") + ":0000:qmdestroy:" + std::to_string(id) + ":root@pam:");
}

Response ProxmoxSim::VmStatus(const Request&, Call& call)
{
    Vm* v = call.vm;
    json data = {
        {"status", v->status}, {"name", v->name}, {"maxcpu", v->maxcpu}, {"maxmem", v->maxmem}, {"vmid", v->vmid}};
    // With lockPolls 2, the first and second polls answer with the lock, the second also clears it
    // from the configuration, and the third comes without it.
    if (v->lockPolls > 0) {
        data["lock"] = "create";
        --v->lockPolls;
        if (v->lockPolls == 0)
            v->config.erase("lock");
    }
    call.pollHook = m_model.onStatusPoll;
    call.polled = v->vmid;
    return Data(data);
}

Response ProxmoxSim::NotImplemented(const Request& r, Call&)
{
    // Api has already checked the objects in the path, so an unknown node, storage or VM gets its
    // own error, and 501 means that the objects exist but the call is not simulated.
    return Error(501, "Method '" + r.method + " " + r.path() + "' not implemented");
}

} // namespace proxmoxsim
