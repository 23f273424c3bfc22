#include "proxmoxsim/proxmoxsim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace proxmoxsim {

using json = nlohmann::json;
using httpfake::Request;
using httpfake::Response;

using httpfake::DecodeForm;
using httpfake::DecodeSegment;

namespace {

Response Data(const json& data, int status = 200) { return httpfake::json(status, json{{"data", data}}.dump()); }
Response Error(int status, const std::string& text) {
    return httpfake::json(status, json{{"data", nullptr}, {"message", text}}.dump());
}

std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(path);
    std::string s;
    while (std::getline(in, s, '/'))
        if (!s.empty())
            out.push_back(DecodeSegment(s));
    return out;
}

// "local:32.000000,format=qcow2" -> storage, size in GiB, format.
bool ParseAllocation(const std::string& value, std::string* storage, double* gib, std::string* format) {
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
        return false;  // a volume name, not a size: not an allocation
    *format = "raw";
    size_t f = rest.find("format=");
    if (f != std::string::npos)
        *format = rest.substr(f + 7, rest.find(',', f) - (f + 7));
    return true;
}

bool IsSlot(const std::string& key) {
    for (const char* bus : {"ide", "sata", "scsi", "virtio"}) {
        size_t n = strlen(bus);
        if (key.size() > n && key.compare(0, n, bus) == 0 &&
            std::all_of(key.begin() + long(n), key.end(), ::isdigit))
            return true;
    }
    return false;
}

}  // namespace

ProxmoxSim::ProxmoxSim() {
    m_model.hosts["pve1"] = "127.0.0.1 localhost.localdomain localhost\n127.0.0.1 pve1.lan pve1\n";
    m_http.fallback([this](const Request& r) { return Handle(r); });
}

ProxmoxSim::~ProxmoxSim() { m_http.stop(); }

std::vector<Post> ProxmoxSim::posts() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_posts;
}

Response ProxmoxSim::Handle(const Request& r) {
    std::function<void(int)> pollHook;
    int polled = -1;
    Response out;
    {
        std::lock_guard<std::mutex> g(m_lock);
        Model& m = m_model;
        if (r.method == "POST" && r.target == "/api2/extjs/access/ticket") {
            auto form = DecodeForm(r.body);
            if (form["username"] != m.user || form["password"] != m.password || form["realm"] != "pam")
                return Data(nullptr, 401);
            return Data({{"ticket", m.ticket}, {"CSRFPreventionToken", m.csrf}, {"username", m.user + "@pam"}});
        }
        std::string path = r.target.substr(0, r.target.find('?'));
        if (path.rfind("/api2/json/", 0) != 0)
            return Error(404, "no such path");
        if (r.header("cookie") != "PVEAuthCookie=" + m.ticket)
            return Error(401, "authentication failure");
        std::string csrf = r.header("csrfpreventiontoken");
        if ((r.method != "GET" || !csrf.empty()) && csrf != m.csrf)
            return Error(401, "Permission check failed (invalid csrf token)");
        std::vector<std::string> s = Segments(path.substr(strlen("/api2/json")));
        auto node = [&](const std::string& name) {
            return std::find(m.nodes.begin(), m.nodes.end(), name) != m.nodes.end();
        };
        auto storage = [&](const std::string& n, const std::string& name) -> Storage* {
            for (Storage& st : m.storages)
                if (st.node == n && st.name == name)
                    return &st;
            return nullptr;
        };
        auto vm = [&](const std::string& n, const std::string& id) -> Vm* {
            for (Vm& v : m.vms)
                if (v.node == n && std::to_string(v.vmid) == id)
                    return &v;
            return nullptr;
        };
        // New volume of a VM on a storage; its file is made by whoever writes it.
        auto allocate = [&](Vm& v, const std::string& storageName, double gib, const std::string& format) -> std::string {
            Storage* st = storage(v.node, storageName);
            if (!st)
                return {};
            int n = 0;
            for (const Storage& other : m.storages)
                for (const Volume& vol : other.content)
                    if (vol.vmid == v.vmid)
                        ++n;
            Volume vol;
            std::string file = "vm-" + std::to_string(v.vmid) + "-disk-" + std::to_string(n) + "." + format;
            vol.volid = storageName + ":" + std::to_string(v.vmid) + "/" + file;
            vol.format = format;
            vol.vmid = v.vmid;
            vol.size = uint64_t(std::ceil(gib)) << 30;
            vol.path = m.volumeDir + "/" + file;
            st->content.push_back(vol);
            return vol.volid + ",size=" + std::to_string(uint64_t(std::ceil(gib))) + "G";
        };

        if (r.method == "GET" && s == std::vector<std::string>{"version"})
            return Data({{"version", m.version}, {"release", "8.2"}});
        if (r.method == "GET" && s == std::vector<std::string>{"cluster", "resources"}) {
            json list = json::array();
            for (const Vm& v : m.vms)
                list.push_back({{"type", "qemu"}, {"id", "qemu/" + std::to_string(v.vmid)}, {"vmid", v.vmid},
                                {"name", v.name}, {"node", v.node}, {"status", v.status}, {"maxcpu", v.maxcpu},
                                {"maxmem", v.maxmem}});
            for (const Storage& st : m.storages)
                list.push_back({{"type", "storage"}, {"storage", st.name}, {"node", st.node}});
            for (const std::string& n : m.nodes)
                list.push_back({{"type", "node"}, {"node", n}, {"status", "online"}});
            for (const json& extra : m.extraResources)
                list.push_back(extra);
            return Data(list);
        }
        if (s.size() < 2 || s[0] != "nodes" || !node(s[1]))
            return Error(404, "no such node");
        const std::string& n = s[1];
        if (r.method == "GET" && s.size() == 3 && s[2] == "hosts")
            return Data({{"data", m.hosts[n]}, {"digest", "d"}});
        if (s.size() >= 4 && s[2] == "storage") {
            Storage* st = storage(n, s[3]);
            if (!st)
                return Error(404, "no such storage");
            if (r.method == "GET" && s.size() == 5 && s[4] == "status") {
                if (st->statusFails)
                    return Error(500, "storage is not online");
                return Data({{"avail", st->avail}, {"total", st->avail * 2}, {"active", 1}});
            }
            if (r.method == "GET" && s.size() == 5 && s[4] == "content") {
                json list = json::array();
                std::vector<Volume> items = st->content;
                if (m.reverseContent)
                    std::reverse(items.begin(), items.end());
                for (const Volume& vol : items) {
                    json item = {{"volid", vol.volid}, {"format", vol.format}, {"content", vol.content},
                                 {"size", vol.size}};
                    if (vol.vmid >= 0)
                        item["vmid"] = vol.vmid;
                    list.push_back(item);
                }
                return Data(list);
            }
            if (r.method == "GET" && s.size() == 6 && s[4] == "content") {
                for (const Volume& vol : st->content)
                    if (vol.volid == s[5])
                        return Data({{"path", vol.path}, {"format", vol.format}, {"size", vol.size}});
                return Error(500, "no such volume");
            }
        }
        if (s.size() == 3 && s[2] == "qemu" && r.method == "POST") {
            json body = json::parse(r.body, nullptr, false);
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
            v.maxmem = body.value("memory", uint64_t(512)) << 20;
            v.lockPolls = m.createLockPolls;
            m.vms.push_back(v);
            Vm& made = m.vms.back();
            for (auto& [key, value] : body.items()) {
                std::string st, format;
                double gib = 0;
                if (IsSlot(key) && value.is_string() && ParseAllocation(value.get<std::string>(), &st, &gib, &format)) {
                    std::string volume = allocate(made, st, gib, format);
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
        if (s.size() >= 4 && s[2] == "qemu") {
            Vm* v = vm(n, s[3]);
            if (!v)
                return Error(500, "Configuration file 'nodes/" + n + "/qemu-server/" + s[3] + ".conf' does not exist");
            if (r.method == "GET" && s.size() == 5 && s[4] == "config") {
                nlohmann::ordered_json config = v->config;
                if (v->lockPolls <= 0)
                    config.erase("lock");
                return httpfake::json(200, nlohmann::ordered_json{{"data", config}}.dump());
            }
            if (r.method == "POST" && s.size() == 5 && s[4] == "config") {
                json body = json::parse(r.body, nullptr, false);
                m_posts.push_back({r.target, body});
                if (!body.is_object())
                    return Error(400, "parameter verification failed");
                for (auto& [key, value] : body.items()) {
                    std::string st, format;
                    double gib = 0;
                    if (IsSlot(key) && value.is_string() &&
                        ParseAllocation(value.get<std::string>(), &st, &gib, &format)) {
                        std::string volume = allocate(*v, st, gib, format);
                        if (volume.empty())
                            return Error(500, "storage '" + st + "' does not exist");
                        if (v->config.contains(key)) {  // the old volume is detached, as the node does
                            int unused = 0;
                            while (v->config.contains("unused" + std::to_string(unused)))
                                ++unused;
                            v->config["unused" + std::to_string(unused)] = v->config[key];
                        }
                        v->config[key] = volume;
                    } else {
                        v->config[key] = value;
                    }
                }
                return Data(nullptr);
            }
            if (r.method == "PUT" && s.size() == 5 && s[4] == "unlink") {
                // Detaches the listed slots; with force their volumes are destroyed too.
                json body = json::parse(r.body, nullptr, false);
                m_posts.push_back({r.target, body});
                if (!body.is_object() || !body.contains("idlist") || !body["idlist"].is_string())
                    return Error(400, "parameter verification failed");
                const bool force = body.value("force", 0) == 1;
                std::stringstream ids(body["idlist"].get<std::string>());
                for (std::string key; std::getline(ids, key, ',');) {
                    if (!v->config.contains(key) || !v->config[key].is_string())
                        continue;
                    const std::string value = v->config[key].get<std::string>();
                    const std::string volid = value.substr(0, value.find(','));
                    v->config.erase(key);
                    for (Storage& st : m.storages)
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
                                break;
                            }
                }
                return Data(nullptr);
            }
            if (r.method == "GET" && s.size() == 6 && s[4] == "status" && s[5] == "current") {
                json data = {{"status", v->status}, {"name", v->name}, {"maxcpu", v->maxcpu}, {"maxmem", v->maxmem},
                             {"vmid", v->vmid}};
                if (v->lockPolls > 0) {
                    data["lock"] = "create";
                    --v->lockPolls;
                    if (v->lockPolls == 0)
                        v->config.erase("lock");
                }
                pollHook = m.onStatusPoll;
                polled = v->vmid;
                out = Data(data);
            }
        }
        if (polled < 0)
            return Error(501, "Method '" + r.method + " " + path + "' not implemented");
    }
    if (pollHook)
        pollHook(polled);
    return out;
}

}  // namespace proxmoxsim
