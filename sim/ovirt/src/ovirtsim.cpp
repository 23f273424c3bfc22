#include "ovirtsim/ovirtsim.h"

#include "simpeer/owner.h"

#include <nlohmann/json.hpp>
#include <tinyxml.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace ovirtsim {

using json = nlohmann::json;
using httpfake::Request;
using httpfake::Response;

namespace {

const std::string kBase = "/ovirt-engine";
// Built from kBase, so it has to stay below it: objects in one source file are initialized in the
// order they are written.
const std::string kApi = kBase + "/api";

Response Json(int status, const json& body) { return httpfake::json(status, body.dump()); }
Response Fault(int status, const std::string& reason, const std::string& detail)
{
    // A braced list of pairs that each start with a string becomes a JSON object, not an array;
    // the other answers here are built the same way.
    return Json(status, {{"reason", reason}, {"detail", detail}});
}

// Numbers go out as JSON strings, so they pass through here before they are put into an answer.
std::string Str(int64_t v) { return std::to_string(v); }

// The answer that passes a request on to the next route.
Response Pass() { return Response{0, "", "", {}}; }

// Walks the path one element at a time. For "vm/cpu/topology/cores" the root must be named vm, and
// then the first child of each further name is taken, without trying later siblings of the same
// name. An empty path gives null. The result points into doc and lives no longer than it.
const TiXmlElement* Find(const TiXmlDocument& doc, const std::string& path)
{
    std::istringstream in(path);
    std::string part;
    const TiXmlElement* e = nullptr;
    bool first = true;
    while (std::getline(in, part, '/')) {
        if (first) {
            e = doc.RootElement();
            if (!e || part != e->Value())
                return nullptr;
            first = false;
            continue;
        }
        e = e->FirstChildElement(part.c_str());
        if (!e)
            return nullptr;
    }
    return e;
}

json DiskJson(const Disk& d)
{
    // A count of locked listings left overrides the stored status, so this must be called before
    // the caller lowers the count.
    return {{"id", d.id},
            {"name", d.name},
            {"format", d.format},
            {"status", d.lockedListings > 0 ? "locked" : d.status},
            {"provisioned_size", Str(d.provisionedSize)}};
}

// "bytes a-b/*" -> a, b.
bool ContentRange(const std::string& text, uint64_t* a, uint64_t* b)
{
    unsigned long long x = 0, y = 0;
    char star = 0;
    if (sscanf(text.c_str(), "bytes %llu-%llu/%c", &x, &y, &star) != 3 || star != '*' || y < x)
        return false;
    *a = x;
    *b = y;
    return true;
}

} // namespace

std::string XmlText(const std::string& document, const std::string& path)
{
    TiXmlDocument doc;
    doc.Parse(document.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* e = Find(doc, path);
    // GetText is null for an element without text, so a missing element and an empty one both give
    // "". The text is copied into the result before doc is destroyed.
    return e && e->GetText() ? e->GetText() : "";
}

std::string XmlAttribute(const std::string& document, const std::string& path, const std::string& name)
{
    TiXmlDocument doc;
    doc.Parse(document.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* e = Find(doc, path);
    const char* v = e ? e->Attribute(name.c_str()) : nullptr;
    return v ? v : "";
}

OvirtSim::OvirtSim()
{
    // The disks' files go to the temporary folder ($TMPDIR, else /tmp).
    m_dir = simpeer::make_temp_folder("ovirtsim.");
    Routes();
}

OvirtSim::~OvirtSim()
{
    // The server stops first, so that requests are not answered from files that are being removed.
    m_http.stop();
    if (!m_dir.empty()) {
        std::error_code ec;
        // The overload with an error code reports a failure there instead of throwing, since an
        // exception leaving a destructor would end the program.
        std::filesystem::remove_all(m_dir, ec);
    }
}

std::vector<Posted> OvirtSim::posted() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_posted;
}

std::string OvirtSim::diskFile(const std::string& diskId) const { return m_dir + "/" + diskId + ".img"; }

std::string OvirtSim::diskData(const std::string& diskId) const
{
    // Keeps a PUT from writing the file while it is read. The lock is not recursive, so this must
    // not be called from the request hook or from inside with().
    std::lock_guard<std::mutex> g(m_lock);
    std::string out;
    int fd = open(diskFile(diskId).c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    // Returns just the stored length, not the disk's provisioned size: a 16 MiB disk with only its
    // first 65536 bytes written gives 65536 bytes. Gaps between written ranges read as zeros.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fd);
    return out;
}

std::string OvirtSim::engineUrl() const { return "https://127.0.0.1:" + std::to_string(port()) + kBase; }

// The image service. It stands ahead of Authorize in the table, so the ticket in the URL is what
// admits a request here and no bearer token is asked for.
Response OvirtSim::Images(const Request& r)
{
    if (r.target.rfind("/images/", 0) != 0)
        return Pass();
    std::string path = r.target.substr(0, r.target.find('?'));
    std::string query = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
    std::string ticket = path.substr(strlen("/images/"));
    Transfer* t = nullptr;
    // Transfers are keyed by their id and not by the ticket, hence the search.
    for (auto& [id, tr] : m_model.transfers)
        if (tr.ticket == ticket)
            t = &tr;
    if (!t || t->finalized)
        return Fault(404, "Not Found", "no such ticket");
    if (r.method == "OPTIONS") {
        // An OPTIONS or PUT request with exactly this query marks the transfer closed. That alone
        // does not release the disk: DeleteDisk looks at finalized and cancelled.
        if (query == "close=y")
            t->closed = true;
        return Json(200, {{"features", json::array({"extents", "zero", "flush"})}, {"max_writers", "8"}});
    }
    std::string file = diskFile(t->diskId);
    if (r.method == "PUT") {
        if (t->direction != "upload")
            return Fault(403, "Forbidden", "a download ticket");
        uint64_t a = 0, b = 0;
        if (!ContentRange(r.header("content-range"), &a, &b) || b - a + 1 != r.body.size())
            return Fault(400, "Bad Request", "Content-Range does not match the body");
        // Opened without O_TRUNC, so ranges written earlier stay. Writing at the range's own
        // offset lets ranges arrive in any order and leaves holes between them.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
        // A short write counts as a failure as well, so a 200 means that the whole range was
        // stored.
        if (fd < 0 || pwrite(fd, r.body.data(), r.body.size(), off_t(a)) != ssize_t(r.body.size())) {
            if (fd >= 0)
                close(fd);
            return Fault(500, "Internal Server Error", "write failed");
        }
        close(fd);
        if (query == "close=y")
            t->closed = true;
        return Response{200, "", "text/plain", {}};
    }
    if (r.method == "GET") {
        unsigned long long a = 0, b = 0;
        std::string range = r.header("range");
        int fd = open(file.c_str(), O_RDONLY);
        // The disk's size is the larger of the file's length and the provisioned size. A disk
        // without a file, because nothing was written yet, can therefore still be read.
        off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
        for (const Disk& d : m_model.disks)
            if (d.id == t->diskId && d.provisionedSize > size)
                size = off_t(d.provisionedSize);
        int status = 200;
        if (!range.empty()) {
            // Both ends are required: "bytes=10-19" asks for ten bytes, while the open form
            // "bytes=10-" gives one number and is answered 416.
            if (sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b) != 2 || b < a) {
                if (fd >= 0)
                    close(fd);
                return Fault(416, "Range Not Satisfiable", range);
            }
            status = 206;
        } else {
            b = size ? uint64_t(size) - 1 : 0;
        }
        // Filled with zeros beforehand, so whatever pread does not reach, in a short file or a
        // missing one, is sent as zeros.
        std::string body(b - a + 1, '\0');
        if (fd >= 0) {
            ssize_t n = pread(fd, body.data(), body.size(), off_t(a));
            (void)n; // past the end of the file the disk reads as zeros
            close(fd);
        }
        Response out{status, body, "application/octet-stream", {}};
        if (status == 206)
            out.headers.push_back({"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                                        std::to_string(uint64_t(size))});
        return out;
    }
    return Fault(405, "Method Not Allowed", r.method);
}

// The pointer leads into the model's vector: it is valid under the lock and until a VM is added.
Vm* OvirtSim::VmOf(const std::string& id)
{
    for (Vm& v : m_model.vms)
        if (v.id == id)
            return &v;
    return nullptr;
}

// As with VmOf, the pointer ends with the next change to the vector, here one that adds or removes
// a disk.
Disk* OvirtSim::DiskOf(const std::string& id)
{
    for (Disk& d : m_model.disks)
        if (d.id == id)
            return &d;
    return nullptr;
}

std::string OvirtSim::NewId(unsigned kind)
{
    char buf[40];
    // One counter serves all kinds, and the kind fills the first group. With nextId at 1, kind
    // 0xa0 gives 000000a0-0000-4000-8000-000000000001, which is 36 characters and fits the buffer
    // with its end.
    snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", kind, unsigned(m_model.nextId++));
    return std::string(buf);
}

namespace {

json VmJson(const Vm& v)
{
    return json{{"name", v.name},
                {"id", v.id},
                {"status", v.status},
                {"cluster", {{"id", v.clusterId}}},
                {"memory", std::to_string(v.memory)},
                {"bios", {{"type", v.biosType}}},
                {"os", {{"type", v.osType}}},
                {"cpu", {{"topology", {{"sockets", Str(v.sockets)}, {"cores", Str(v.cores)}, {"threads", "1"}}}}}};
}

// A VM read moves a pending start or shutdown on.
void Step(Vm& v)
{
    // No target means that no change is under way, and the read leaves the VM as it is.
    if (v.target.empty())
        return;
    // With a lag of 2, a started VM answers "down" on two reads and "up" on the third.
    if (v.pending > 0) {
        --v.pending;
        return;
    }
    v.status = v.target;
    // A shutdown takes two moves: "up" to "powering_down", then on to "down" after the lag has
    // been counted again. Any other status reached ends the change.
    v.target = v.status == "powering_down" ? "down" : "";
    v.pending = v.lag;
}

} // namespace

std::string OvirtSim::TransferUrl(const Transfer& t) const
{
    return "https://127.0.0.1:" + std::to_string(m_http.port()) + "/images/" + t.ticket;
}

void OvirtSim::Routes()
{
    // Wraps an answer function so that it runs under the lock. The lock is taken anew for each
    // route, so another request may come in between two routes of the same request.
    auto locked = [this](Response (OvirtSim::*answer)(const Request&)) -> httpfake::Handler {
        return [this, answer](const Request& r) {
            std::lock_guard<std::mutex> g(m_lock);
            return (this->*answer)(r);
        };
    };
    using O = OvirtSim;
    // The order carries the rules. Observe comes first to see requests before they are refused.
    // Images and Token stand before Authorize because their clients bring no bearer token. The
    // first NotFound ends the GET requests, so these do not reach Record, and DeleteDisk precedes
    // Record because a deletion has no XML body.
    const std::string any = "/{any...}";
    // In the order they are tried; an answer of status 0 passes the request
    // on. The engine reads the objects of a path loosely ("//vms/x/").
    m_http.routes({
        {"*", any, locked(&O::Observe)},
        {"*", "/images/{ticket...}", locked(&O::Images)},
        {"POST", kBase + "//sso//oauth//token", locked(&O::Token)},
        {"*", any, locked(&O::Authorize)},
        {"GET", kBase + "//api", locked(&O::Product)},
        {"*", any, locked(&O::InsideApi)},
        {"GET", kApi + "/{list}", locked(&O::List)},
        {"GET", kApi + "/disks/{id}", locked(&O::GetDisk), true},
        {"GET", kApi + "/vms/{id}", locked(&O::GetVm), true},
        {"GET", kApi + "/vms/{id}/diskattachments", locked(&O::GetAttachments), true},
        {"GET", kApi + "/imagetransfers/{id}", locked(&O::GetTransfer), true},
        {"GET", any, locked(&O::NotFound)},
        {"DELETE", kApi + "/disks/{id}", locked(&O::DeleteDisk), true},
        {"*", any, locked(&O::Record)},
        {"POST", kApi + "/vms", locked(&O::AddVm)},
        {"POST", kApi + "/disks", locked(&O::AddDisk)},
        {"POST", kApi + "/vms/{id}/diskattachments", locked(&O::Attach), true},
        {"POST", kApi + "/imagetransfers", locked(&O::AddTransfer)},
        {"POST", kApi + "/imagetransfers/{id}/{action}", locked(&O::EndTransfer), true},
        {"PUT", kApi + "/vms/{id}/diskattachments/{disk}", locked(&O::EditAttachment), true},
        {"POST", kApi + "/vms/{id}/{action}", locked(&O::VmAction), true},
        {"*", any, locked(&O::NotFound)},
    });
}

// Every request is shown to the test's hook first.
Response OvirtSim::Observe(const Request& r)
{
    // The hook runs with the lock held and gets the model as its argument, so it must change that
    // directly; a call of with() or posted() from it would lock the mutex twice.
    if (m_model.onRequest)
        m_model.onRequest(m_model, r);
    return Pass();
}

Response OvirtSim::Token(const Request& r)
{
    // The raw target is compared, so the doubled slashes have to be there and a query is not
    // accepted. What does not match goes on to Authorize.
    if (r.target != kBase + "//sso//oauth//token")
        return Pass();
    const Model& m = m_model;
    auto form = httpfake::DecodeForm(r.body);
    if (form["grant_type"] != "password" || form["scope"] != "ovirt-app-api" || form["username"] != m.user ||
        form["password"] != m.password)
        return Json(401, {{"error_code", "access_denied"}, {"error", "Cannot authenticate user."}});
    return Json(200, {{"access_token", m.token}, {"token_type", "bearer"}, {"scope", "ovirt-app-api"}});
}

Response OvirtSim::Authorize(const Request& r)
{
    // The whole header is compared, including the spelling of "Bearer" and the single space.
    if (r.header("authorization") != "Bearer " + m_model.token)
        return Fault(401, "Unauthorized", "bad or missing bearer token");
    return Pass();
}

Response OvirtSim::Product(const Request& r)
{
    if (r.target != kBase + "//api")
        return Pass();
    return Json(200, {{"product_info", {{"name", "engine"}, {"version", {{"full_version", m_model.version}}}}}});
}

Response OvirtSim::InsideApi(const Request& r)
{
    // Later routes cut kApi off the target with substr, which throws when the text is shorter than
    // that; this check makes sure that the prefix is there.
    if (r.target.rfind(kApi + "/", 0) != 0)
        return Fault(404, "Not Found", r.target);
    return Pass();
}

// The listings, each at its target alone (a query is another target).
Response OvirtSim::List(const Request& r)
{
    Model& m = m_model;
    // Still contains the query, which is why the VM listing below is matched together with its
    // "?all_content=true". A target that matches none of the listings is passed on.
    const std::string path = r.target.substr(kApi.size());
    if (path == "/clusters") {
        // An explicit array, so that a listing without entries is sent as [] and not as null.
        json list = json::array();
        for (const auto& c : m.clusters)
            list.push_back({{"name", c}, {"id", "C-" + c}});
        return Json(200, {{"cluster", list}});
    }
    if (path == "/storagedomains") {
        json list = json::array();
        for (const auto& [name, id] : m.storageDomains)
            list.push_back({{"name", name}, {"id", id}, {"available", "107374182400"}});
        return Json(200, {{"storage_domain", list}});
    }
    if (path == "/templates") {
        json list = json::array();
        for (const auto& [name, id] : m.templates)
            list.push_back({{"name", name}, {"id", id}});
        return Json(200, {{"template", list}});
    }
    if (path == "/operatingsystems") {
        json list = json::array();
        for (const auto& [name, description] : m.operatingSystems)
            list.push_back({{"name", name}, {"description", description}});
        return Json(200, {{"operating_system", list}});
    }
    if (path == "/disks") {
        json list = json::array();
        for (Disk& d : m.disks) {
            // Written before the count goes down: with lockedListings at 2, two listings answer
            // "locked" and the third gives the disk's own status.
            list.push_back(DiskJson(d));
            if (d.lockedListings > 0)
                --d.lockedListings;
        }
        return Json(200, {{"disk", list}});
    }
    if (path == "/vms?all_content=true") {
        json list = json::array();
        for (Vm& v : m.vms) {
            // A listing moves every VM on by one read, just as reading a single VM does, so a
            // client that uses both forms gets through the lag faster.
            Step(v);
            list.push_back(VmJson(v));
        }
        return Json(200, {{"vm", list}});
    }
    return Pass();
}

Response OvirtSim::GetDisk(const Request& r)
{
    Disk* d = DiskOf(r.param("id"));
    if (!d)
        return Pass();
    json out = DiskJson(*d);
    if (d->lockedListings > 0) {
        // A single locked disk gives its status as an object, {"state": "locked"}, where the
        // listing gives a plain string; a client has to read both. This read counts against
        // lockedListings too.
        out["status"] = {{"state", "locked"}};
        --d->lockedListings;
    }
    return Json(200, out);
}

Response OvirtSim::GetVm(const Request& r)
{
    Vm* v = VmOf(r.param("id"));
    if (!v)
        return Pass();
    Step(*v);
    return Json(200, VmJson(*v));
}

Response OvirtSim::GetAttachments(const Request& r)
{
    Vm* v = VmOf(r.param("id"));
    if (!v)
        return Pass();
    json list = json::array();
    // An attachment has no id of its own: it goes by the disk's id, which EditAttachment looks for
    // as well. Booleans are sent as strings.
    for (const Attachment& a : v->attachments)
        list.push_back({{"id", a.diskId},
                        {"disk", {{"id", a.diskId}}},
                        {"bootable", a.bootable ? "true" : "false"},
                        {"interface", a.interface},
                        {"active", "true"}});
    return Json(200, {{"disk_attachment", list}});
}

Response OvirtSim::GetTransfer(const Request& r)
{
    auto it = m_model.transfers.find(r.param("id"));
    if (it == m_model.transfers.end())
        return Pass();
    Transfer& t = it->second;
    // The count is tested before it is lowered. With initPolls at 1 the first read still answers
    // "initializing" and the second "transferring". The phase is tested first, so a finished or
    // cancelled transfer is not brought back.
    if (t.phase == "initializing" && t.initPolls-- <= 0)
        t.phase = "transferring";
    json out = {{"id", t.id}, {"phase", t.phase}, {"direction", t.direction}, {"disk", {{"id", t.diskId}}}};
    // The URL is given in this phase alone, so a client has to wait for it before it can send
    // data.
    if (t.phase == "transferring")
        out["transfer_url"] = TransferUrl(t);
    return Json(200, out);
}

Response OvirtSim::NotFound(const Request& r) { return Fault(404, "Not Found", r.target); }

// A disk is deleted with its attachments and its data; while one of its
// transfers is still open the engine holds the disk locked.
Response OvirtSim::DeleteDisk(const Request& r)
{
    Model& m = m_model;
    Disk* d = DiskOf(r.param("id"));
    if (!d)
        return Fault(404, "Not Found", "no such disk");
    // Both finalizing and cancelling release the disk; a transfer that was merely closed through
    // the image service still holds it.
    for (const auto& [id, t] : m.transfers)
        if (t.diskId == d->id && !t.finalized && !t.cancelled)
            return Fault(409, "Operation Failed",
                         "[Cannot remove Virtual Disk. Related operation is currently in progress. Please try "
                         "again later.]");
    // Copied, because d points into the vector that is changed below and would name another disk,
    // or none, during the erase.
    const std::string id = d->id;
    for (Vm& v : m.vms)
        v.attachments.erase(std::remove_if(v.attachments.begin(), v.attachments.end(),
                                           [&](const Attachment& a) { return a.diskId == id; }),
                            v.attachments.end());
    m.disks.erase(std::remove_if(m.disks.begin(), m.disks.end(), [&](const Disk& x) { return x.id == id; }),
                  m.disks.end());
    // The result is ignored, as a disk that was never written to has no file.
    unlink(diskFile(id).c_str());
    return Json(200, {{"status", "complete"}});
}

// Everything else carries an XML body (or an action): recorded, and a
// creation asks for version 4 of the interface.
Response OvirtSim::Record(const Request& r)
{
    Posted p{r.method, r.target, r.body, r.header("version"), false};
    {
        TiXmlDocument doc;
        doc.Parse(r.body.c_str(), nullptr, TIXML_ENCODING_UTF8);
        p.wellFormed = !doc.Error() && doc.RootElement();
    }
    // Kept before the checks below, so a test also finds the requests that were refused, with
    // their version header and whether their body parsed.
    m_posted.push_back(p);
    if (!p.wellFormed)
        return Fault(400, "Bad Request", "the body is not XML");
    const std::string path = r.target.substr(kApi.size());
    // VMs, disks and attachments count as creations. Opening an image transfer does not, nor do
    // the actions and edits, so these pass without the version header.
    const bool creation =
        r.method == "POST" && (path == "/vms" || path == "/disks" ||
                               httpfake::match_pattern(kApi + "/vms/{id}/diskattachments", r.path(), nullptr, true));
    if (creation && p.version != "4")
        return Fault(400, "Bad Request", "Version 4 is required");
    return Pass();
}

Response OvirtSim::AddVm(const Request& r)
{
    if (r.target != kApi + "/vms")
        return Pass();
    Model& m = m_model;
    std::string name = XmlText(r.body, "vm/name");
    // Checked before an id is drawn, so a refused request leaves the counter and the model
    // unchanged.
    for (const Vm& v : m.vms)
        if (v.name == name)
            return Fault(409, "Operation Failed", "[Cannot add VM. The chosen name is already in use.]");
    Vm v;
    v.id = NewId(0xa0);
    v.name = name;
    // A missing element gives "" and so 0 bytes, not the default of the Vm structure. The fields
    // not set here, such as the cluster, the sockets and the status "down", keep their defaults.
    v.memory = std::strtoull(XmlText(r.body, "vm/memory").c_str(), nullptr, 10);
    v.biosType = XmlText(r.body, "vm/bios/type");
    v.osType = XmlText(r.body, "vm/os/type");
    v.cores = atoi(XmlText(r.body, "vm/cpu/topology/cores").c_str());
    m.vms.push_back(v);
    return Json(201, VmJson(v));
}

bool OvirtSim::DomainKnown(const std::string& body, const std::string& root) const
{
    // Domains are known by name alone, and only the first storage_domain of the body is looked at.
    // The root is the path of the disk element, "disk" or "disk_attachment/disk", depending on the
    // request.
    std::string name = XmlText(body, root + "/storage_domains/storage_domain/name");
    for (const auto& [n, id] : m_model.storageDomains)
        if (n == name)
            return true;
    return false;
}

Disk OvirtSim::NewDisk(const std::string& body, const std::string& root)
{
    Disk d;
    d.id = NewId(0xd0);
    d.name = XmlText(body, root + "/name");
    d.format = XmlText(body, root + "/format");
    d.provisionedSize = std::strtoll(XmlText(body, root + "/provisioned_size").c_str(), nullptr, 10);
    d.lockedListings = m_model.newDiskLockedListings;
    m_model.disks.push_back(d);
    // Returned as a copy, because a reference into the vector would not survive the next disk
    // added.
    return d;
}

Response OvirtSim::AddDisk(const Request& r)
{
    if (r.target != kApi + "/disks")
        return Pass();
    if (!DomainKnown(r.body, "disk"))
        return Fault(400, "Bad Request", "no such storage domain");
    return Json(201, DiskJson(NewDisk(r.body, "disk")));
}

Response OvirtSim::Attach(const Request& r)
{
    Vm* v = VmOf(r.param("id"));
    if (!v)
        return Fault(404, "Not Found", "no such VM");
    if (!DomainKnown(r.body, "disk_attachment/disk"))
        return Fault(400, "Bad Request", "no such storage domain");
    // Made after both checks, so a refused request leaves no disk behind. NewDisk grows the vector
    // of disks and not that of VMs, so v is still valid afterwards.
    Disk d = NewDisk(r.body, "disk_attachment/disk");
    v->attachments.push_back(
        {d.id, XmlText(r.body, "disk_attachment/bootable") == "true", XmlText(r.body, "disk_attachment/interface")});
    return Json(201, {{"id", d.id}, {"disk", {{"id", d.id}}}});
}

Response OvirtSim::AddTransfer(const Request& r)
{
    if (r.target != kApi + "/imagetransfers")
        return Pass();
    std::string diskId = XmlAttribute(r.body, "image_transfer/disk", "id");
    Disk* d = DiskOf(diskId);
    if (!d)
        return Fault(404, "Not Found", "no such disk");
    // The lock count goes down when the disk is read or listed, not through this request, so a
    // client that keeps retrying without reading the disk is refused each time.
    if (d->lockedListings > 0 || d->status != "ok")
        return Fault(409, "Operation Failed", "[Cannot transfer Virtual Disk: Disk is locked.]");
    Transfer t;
    t.id = NewId(0x70);
    // Drawn separately from the id, so the ticket in the transfer URL differs from the id used at
    // the API.
    t.ticket = NewId(0x7c);
    t.diskId = diskId;
    t.direction = XmlText(r.body, "image_transfer/direction");
    t.initPolls = m_model.transferInitPolls;
    json out = {{"id", t.id}, {"phase", t.phase}, {"direction", t.direction}, {"disk", {{"id", diskId}}}};
    // Without reads to wait for, the transfer is ready at once and the URL is in this answer; out
    // was filled before the phase changed, so its phase is set again.
    if (t.initPolls <= 0) {
        t.phase = "transferring";
        out["phase"] = t.phase;
        out["transfer_url"] = TransferUrl(t);
    }
    m_model.transfers[t.id] = t;
    return Json(200, out);
}

Response OvirtSim::EndTransfer(const Request& r)
{
    const std::string action = r.param("action");
    if (action != "finalize" && action != "cancel")
        return Pass();
    auto it = m_model.transfers.find(r.param("id"));
    if (it == m_model.transfers.end())
        return Fault(404, "Not Found", "no such transfer");
    // Picks the flag and the phase together. A finalized transfer's ticket is then answered 404 by
    // Images.
    const bool finalize = action == "finalize";
    (finalize ? it->second.finalized : it->second.cancelled) = true;
    it->second.phase = finalize ? "finished_success" : "cancelled";
    return Json(200, {{"status", "complete"}});
}

Response OvirtSim::EditAttachment(const Request& r)
{
    Vm* v = VmOf(r.param("id"));
    if (!v)
        return Fault(404, "Not Found", "no such VM");
    for (Attachment& a : v->attachments)
        if (a.diskId == r.param("disk")) {
            // Must be fully "down": a VM in "powering_down" is refused as well. The interface is
            // the one field that this request changes.
            if (v->status != "down")
                return Fault(409, "Operation Failed", "[Cannot edit Disk. The VM is running.]");
            a.interface = XmlText(r.body, "disk_attachment/interface");
            return Json(200, {{"id", a.diskId}, {"interface", a.interface}});
        }
    return Fault(404, "Not Found", "no such attachment");
}

Response OvirtSim::VmAction(const Request& r)
{
    const std::string action = r.param("action");
    if (action != "start" && action != "shutdown")
        return Pass();
    Vm* v = VmOf(r.param("id"));
    if (!v)
        return Fault(404, "Not Found", "no such VM");
    // Sets just the target; the status changes in Step when the VM is read. The empty target is
    // required so that a second start, sent while the VM still shows "down", is refused and does
    // not restart the lag.
    if (action == "start" && v->status == "down" && v->target.empty())
        v->target = "up";
    else if (action == "shutdown" && v->status == "up" && v->target.empty())
        v->target = "powering_down";
    else
        return Fault(409, "Operation Failed", "[Cannot " + action + " VM. VM is " + v->status + ".]");
    // Overwrites whatever count the previous change left, so the full lag applies to this one.
    v->pending = v->lag;
    return Json(200, {{"status", "complete"}});
}

} // namespace ovirtsim
