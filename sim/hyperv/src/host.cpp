// The simulated Hyper-V host: its object model, queries, methods and jobs.
#include <hypervsim/host.h>

#include "wql.hpp"

#include <w32/paths.h>

#include <nlohmann/json.hpp>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hypervsim {

using json = nlohmann::json;
using wmi::Object;
using wmi::Quoted; // a key value of a relative path
using wmi::Value;

namespace {

// Kept in lower case because connect compares it with the lowered namespace of the session, and
// findByPath uses it as a key of instances_ without lowering it first. Spelling it with capitals
// would break both.
const std::string kV2 = "root\\virtualization\\v2";
const std::string kCimv2 = "root\\cimv2";
// The ReturnValue of a method that answered with a job: its outputs then carry the job's path in
// Job, and the caller learns the end by polling that job.
constexpr int kJobStarted = 4096;
// The two values of VirtualSystemType tell a machine's current settings from a snapshot of them,
// since both are instances of Msvm_VirtualSystemSettingData in one list. DestroySnapshot relies on
// the difference to refuse the current settings.
const char* const kRealized = "Microsoft:Hyper-V:System:Realized";
const char* const kSnapshot = "Microsoft:Hyper-V:Snapshot:Realized";

// Values are held as their CIM texts, whatever the property's type. Booleans must be spelled TRUE
// and FALSE in capitals, because DefineSystem compares the text with "TRUE".
Value text(const std::string& s) { return Value::of(s); }
Value number(long long n) { return Value::of(std::to_string(n)); }
Value flag(bool b) { return Value::of(b ? "TRUE" : "FALSE"); }

// Runs qemu-img info on file; false when it cannot.
bool qemuInfo(const std::string& file, json& info, std::string& error)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    // The child runs qemu-img with its standard output on the pipe; the parent collects the output
    // up to the end of file and only then asks for the exit status.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // The "--" ends the options, so a file name that begins with a dash is still taken as a
        // file.
        execlp("qemu-img", "qemu-img", "info", "--output=json", "--", file.c_str(), (char*)nullptr);
        // Reached only when execlp failed. _exit leaves the child without running the exit
        // handlers or flushing the stream buffers it copied from the parent, and the nonzero
        // status makes the parent report a failure.
        _exit(127);
    }
    // The parent must drop its own writing end, or the read below would wait for ever for an end
    // of file.
    close(out[1]);
    std::string data;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waitpid: a child that has filled the pipe blocks until someone
    // reads, so waiting first could hang both. A read interrupted by a signal is tried again.
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            data.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "qemu-img info failed for " + file;
        return false;
    }
    try {
        info = json::parse(data);
    } catch (const std::exception&) {
        error = "qemu-img info gave no JSON for " + file;
        return false;
    }
    return true;
}

std::string resolve(const std::string& windowsPath)
{
    char buf[4096];
    DWORD n = W32ResolvePathA(windowsPath.c_str(), buf, sizeof buf);
    // An empty result stands for a path that did not resolve and also for one that does not fit
    // the buffer with its terminator, so callers need to test only for empty.
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

Object klass(const std::string& name, const std::string& ns, std::vector<std::pair<std::string, CIMTYPE>> props)
{
    // MakeClass gives the class its name and properties; the namespace is set here because
    // addClass adds only the server.
    Object c = wmi::MakeClass(name, props);
    c.nameSpace = ns;
    return c;
}

std::shared_ptr<Object> parameters(std::vector<std::pair<std::string, CIMTYPE>> props)
{
    // __PARAMETERS is the class WMI uses for a method's inputs and outputs. The object is shared
    // by the copies of a class that carries the method, so execMethod copies it before it sets any
    // output.
    auto p = std::make_shared<Object>(klass("__PARAMETERS", "", std::move(props)));
    return p;
}

} // namespace

// Cuts the text at the first "=", then the head at the first ":" and the tail at the first "*" or
// "@". For "ExecQuery:Msvm_=0x80041003*2" that gives the call ExecQuery, the match "Msvm_", the
// code 0x80041003 and two times.
bool ParseFault(const std::string& textIn, Fault& f)
{
    // The first "=" ends the head, so a match cannot contain one; a text that starts with "=" has
    // no call and is refused.
    size_t eq = textIn.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    std::string head = textIn.substr(0, eq), tail = textIn.substr(eq + 1);
    size_t colon = head.find(':');
    // Starts from the defaults, so that a fault object used before keeps nothing of its earlier
    // match, times or index.
    f = Fault();
    f.call = head.substr(0, colon);
    if (colon != std::string::npos)
        f.match = head.substr(colon + 1);
    static const char* calls[] = {"Connect", "Blanket", "ExecQuery", "Next", "GetObject", "ExecMethod", "Get"};
    bool known = false;
    for (const char* c : calls)
        known |= f.call == c;
    if (!known)
        return false;
    size_t mark = tail.find_first_of("*@");
    std::string code = tail.substr(0, mark);
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose the base. The value is read as long long because
        // 0x80041003 is 2147749891, too large for a signed 32-bit number; the cast through
        // uint32_t below then keeps the bits of the HRESULT.
        long long v = std::stoll(code, &used, 0);
        // stoll stops at the first character it cannot use, so the count of used characters shows
        // trailing text. Zero is refused because it is S_OK, which would be no failure.
        if (used != code.size() || v == 0)
            return false;
        f.code = HRESULT(uint32_t(v));
        if (mark != std::string::npos) {
            long long n = std::stoll(tail.substr(mark + 1), &used, 10);
            // The count must fill the rest of the tail: for "0x80041003*2" the tail has 12
            // characters and the mark is at 10, so exactly one must be used. A negative number is
            // refused, and "always" is written by leaving the count out.
            if (used != tail.size() - mark - 1 || n < 0)
                return false;
            if (tail[mark] == '*')
                f.times = int(n);
            else
                f.index = size_t(n);
        }
    } catch (const std::exception&) {
        // stoll throws for a text without digits and for a number out of range; both mean the text
        // is no fault.
        return false;
    }
    if (f.call == "Next" && (mark == std::string::npos || tail[mark] != '@'))
        f.index = 0;
    return true;
}

// Stores a class under its lowered namespace and name, replacing one of the same name. It stamps
// the server with name_, so load has to read the host's name before it calls buildClasses.
void Host::addClass(const std::string& ns, Object c)
{
    c.server = name_;
    classes_[LowerText(ns)][LowerText(c.className)] = std::move(c);
}

// Finds a class without regard to case, or gives null. Unlike operator[] on the maps, the lookup
// leaves no empty entry behind for an unknown name.
const Object* Host::classObject(const std::string& ns, const std::string& className) const
{
    auto n = classes_.find(LowerText(ns));
    if (n == classes_.end())
        return nullptr;
    auto c = n->second.find(LowerText(className));
    return c == n->second.end() ? nullptr : &c->second;
}

// Makes an instance by copying its class, so it starts with the class's properties and their
// default values and loses the class mark and the methods. Nothing is stored here: add does that,
// while jobObject and diskMethod use the result as a passing object.
Object Host::instance(const std::string& ns, const std::string& className, const std::string& relPath) const
{
    const Object* c = classObject(ns, className);
    // A class the host does not have still gives an object with the asked name and no properties.
    // Callers fill it with set.
    Object o = c ? *c : klass(className, ns, {});
    o.isClass = false;
    o.methods.clear();
    o.server = name_;
    o.nameSpace = ns;
    o.relPath = relPath;
    return o;
}

// Appends a new instance and returns a reference to it for chained set calls. The reference points
// into a vector, so it holds only until the next instance is added to the same class; take out
// what is needed, such as path(), before that. Equal paths are not checked for.
Object& Host::add(const std::string& ns, const std::string& className, const std::string& relPath)
{
    auto& list = instances_[LowerText(ns)][LowerText(className)];
    list.push_back(instance(ns, className, relPath));
    return list.back();
}

// Null means that no instance of the class was ever added, which is different from an unknown
// class: execQuery tests for the latter with classObject and answers an empty result for the
// former.
std::vector<Object>* Host::classInstances(const std::string& ns, const std::string& className)
{
    auto n = instances_.find(LowerText(ns));
    if (n == instances_.end())
        return nullptr;
    auto c = n->second.find(LowerText(className));
    return c == n->second.end() ? nullptr : &c->second;
}

// Declares the classes, with their methods, that queries and calls are checked against. It must
// run before the first add, because an instance copies its class at the moment it is made and does
// not see later changes to it.
void Host::buildClasses()
{
    const CIMTYPE S = CIM_STRING, U16 = CIM_UINT16, U32 = CIM_UINT32, U64 = CIM_UINT64, B = CIM_BOOLEAN,
                  R = CIM_REFERENCE;
    using Method = wmi::Method;
    // The services differ only in their methods; the identifying properties are the same for each
    // and are filled in by load.
    auto service = [&](const std::string& name, std::vector<Method> methods) {
        Object c = klass(name, kV2,
                         {{"Caption", S},
                          {"CreationClassName", S},
                          {"ElementName", S},
                          {"Name", S},
                          {"SystemCreationClassName", S},
                          {"SystemName", S}});
        c.methods = std::move(methods);
        addClass(kV2, c);
    };
    // Both methods return their result as a text (SettingData, State) that holds an instance in
    // CIM-XML, which diskMethod writes.
    service("Msvm_ImageManagementService", {Method{"GetVirtualHardDiskSettingData", parameters({{"Path", S}}),
                                                   parameters({{"Job", R}, {"ReturnValue", U32}, {"SettingData", S}})},
                                            Method{"GetVirtualHardDiskState", parameters({{"Path", S}}),
                                                   parameters({{"Job", R}, {"ReturnValue", U32}, {"State", S}})}});
    const CIMTYPE SA = CIM_STRING; // string arrays: a property whose value is a list
    service("Msvm_VirtualSystemManagementService",
            {Method{"DefineSystem",
                    parameters({{"SystemSettings", S}, {"ResourceSettings", SA}, {"ReferenceConfiguration", R}}),
                    parameters({{"Job", R}, {"ResultingSystem", R}, {"ReturnValue", U32}})},
             Method{"ModifyResourceSettings", parameters({{"ResourceSettings", SA}}),
                    parameters({{"Job", R}, {"ResultingResourceSettings", R}, {"ReturnValue", U32}})},
             Method{"AddResourceSettings", parameters({{"AffectedConfiguration", R}, {"ResourceSettings", SA}}),
                    parameters({{"Job", R}, {"ResultingResourceSettings", R}, {"ReturnValue", U32}})},
             Method{"ModifySystemSettings", parameters({{"SystemSettings", S}}),
                    parameters({{"Job", R}, {"ReturnValue", U32}})}});
    service(
        "Msvm_VirtualSystemSnapshotService",
        {Method{"CreateSnapshot", parameters({{"AffectedSystem", R}, {"SnapshotSettings", S}, {"SnapshotType", U16}}),
                parameters({{"Job", R}, {"ResultingSnapshot", R}, {"ReturnValue", U32}})},
         Method{"DestroySnapshot", parameters({{"AffectedSnapshot", R}}),
                parameters({{"Job", R}, {"ReturnValue", U32}})}});
    // The parameter lists can only name a type, so the parameters that take lists get their array
    // mark afterwards. Inputs and outputs are both searched, because ResourceSettings goes in and
    // ResultingResourceSettings comes out.
    for (const char* cls : {"Msvm_VirtualSystemManagementService", "Msvm_VirtualSystemSnapshotService"})
        for (const char* array : {"ResourceSettings", "ResultingResourceSettings"})
            for (auto& m : classes_[LowerText(kV2)][LowerText(cls)].methods)
                for (auto* params : {m.in.get(), m.out.get()})
                    if (wmi::Property* p = params ? params->find(array) : nullptr)
                        p->value.array = true;
    addClass(kV2, klass("Msvm_VirtualEthernetSwitch", kV2, {{"ElementName", S}, {"Name", S}}));
    // The pattern for all job classes. The model knows no inheritance, so the two concrete classes
    // below are copies under another name, and execQuery handles a query for CIM_ConcreteJob by
    // name.
    Object job = klass("CIM_ConcreteJob", kV2,
                       {{"InstanceID", S},
                        {"JobState", U16},
                        {"PercentComplete", U16},
                        {"ErrorCode", U16},
                        {"ErrorDescription", S},
                        {"ElementName", S}});
    // The copies need this method too, since execMethod looks for a method in the very class that
    // the path names.
    job.methods.push_back(Method{"RequestStateChange",
                                 parameters({{"RequestedState", U16}, {"TimeoutPeriod", CIM_DATETIME}}),
                                 parameters({{"Job", R}, {"ReturnValue", U32}})});
    addClass(kV2, job);
    for (const char* jc : {"Msvm_ConcreteJob", "Msvm_StorageJob"}) {
        Object c = job;
        c.className = jc;
        addClass(kV2, c);
    }
    addClass(kV2, klass("Msvm_ComputerSystem", kV2,
                        {{"Caption", S},
                         {"CreationClassName", S},
                         {"Description", S},
                         {"ElementName", S},
                         {"EnabledState", U16},
                         {"HealthState", U16},
                         {"Name", S}}));
    addClass(kV2, klass("Msvm_VirtualSystemSettingData", kV2,
                        {{"BootSourceOrder", S},
                         {"ConfigurationDataRoot", S},
                         {"ConfigurationID", S},
                         {"ElementName", S},
                         {"InstanceID", S},
                         {"Parent", S},
                         {"VirtualSystemType", S},
                         {"SecureBootEnabled", B},
                         {"SecureBootTemplateId", S},
                         {"VirtualSystemSubType", S}}));
    // The array mark is set on the stored class, so every settings object made later has it. The
    // key is written in lower case, as addClass stores it.
    classes_[LowerText(kV2)]["msvm_virtualsystemsettingdata"].find("BootSourceOrder")->value.array = true;
    // The properties shared by the allocation classes. What only some of them have is added below,
    // on the classes already stored.
    std::vector<std::pair<std::string, CIMTYPE>> rasd = {
        {"AddressOnParent", S}, {"ElementName", S},    {"InstanceID", S},       {"Parent", S},
        {"ResourceSubType", S}, {"ResourceType", U16}, {"VirtualQuantity", U64}};
    addClass(kV2, klass("Msvm_ResourceAllocationSettingData", kV2, rasd));
    for (const char* c :
         {"Msvm_SyntheticEthernetPortSettingData", "Msvm_EmulatedEthernetPortSettingData", "Msvm_ProcessorSettingData",
          "Msvm_MemorySettingData", "Msvm_EthernetPortAllocationSettingData"})
        addClass(kV2, klass(c, kV2, rasd));
    auto& classes = classes_[LowerText(kV2)];
    // These limits are null in the class; load and DefineSystem write them into each machine's
    // processor settings.
    classes["msvm_processorsettingdata"]
        .set("MaxProcessorsPerNumaNode", U64, Value::none())
        .set("MaxNumaNodesPerSocket", U64, Value::none());
    // Value{true, true, {}} is a null array, which keeps the property a list although it holds
    // nothing yet.
    for (const char* c : {"msvm_syntheticethernetportsettingdata", "msvm_emulatedethernetportsettingdata"})
        classes[c].set("StaticMacAddress", B, Value::none()).set("VirtualSystemIdentifiers", S, Value{true, true, {}});
    classes["msvm_ethernetportallocationsettingdata"]
        .set("HostResource", S, Value{true, true, {}})
        .set("EnabledState", U16, Value::none())
        .set("LastKnownSwitchName", S, Value::none());
    Object sasd = klass("Msvm_StorageAllocationSettingData", kV2, rasd);
    sasd.set("HostResource", S, Value{true, true, {}});
    addClass(kV2, sasd);
    addClass(kV2, klass("Msvm_ResourcePool", kV2,
                        {{"InstanceID", S},
                         {"MaxConsumableResource", U64},
                         {"Primordial", B},
                         {"ResourceSubType", S},
                         {"ResourceType", U16}}));
    addClass(kV2, klass("Msvm_AllocationCapabilities", kV2, {{"InstanceID", S}, {"ResourceSubType", S}}));
    // Links a capabilities object (GroupComponent) to one of its settings (PartComponent), both by
    // path. Load makes one for each role of each pool.
    addClass(kV2, klass("Msvm_SettingsDefineCapabilities", kV2,
                        {{"GroupComponent", R}, {"PartComponent", R}, {"ValueRole", U16}}));
    // Instances of this class and of Msvm_VirtualHardDiskState are not kept in instances_:
    // diskMethod builds one per call and returns it as text. The classes are here so that those
    // objects get their properties and types.
    addClass(kV2, klass("Msvm_VirtualHardDiskSettingData", kV2,
                        {{"ElementName", S},
                         {"Format", U16},
                         {"InstanceID", S},
                         {"LogicalSectorSize", U32},
                         {"MaxInternalSize", U64},
                         {"ParentPath", S},
                         {"Path", S},
                         {"Type", U16}}));
    addClass(kV2, klass("Msvm_VirtualHardDiskState", kV2, {{"FileSize", U64}, {"InUse", B}}));
    addClass(kCimv2, klass("Win32_OperatingSystem", kCimv2, {{"Caption", S}, {"Name", S}, {"Version", S}}));
    addClass(kCimv2, klass("Win32_Volume", kCimv2,
                           {{"Capacity", U64}, {"DeviceID", S}, {"DriveType", U32}, {"FreeSpace", U64}, {"Name", S}}));
}

// Reads one disk with qemu-img and stores what it found under the lowered path as the host names
// it. A type of 0 and an empty parent mean that they are to be derived from the file. On failure
// nothing is stored and the reason is in error.
bool Host::loadDisk(const std::string& path, const std::string& parent, int type, std::string& error)
{
    // A local path of the host is read through the share of its volume.
    std::string shared = path;
    // The first volume whose name starts the path, ignoring case, decides. A path that no entry
    // fits, such as a UNC path, is resolved as it stands.
    for (const auto& [volume, share] : shares_)
        if (!volume.empty() && LowerText(path).rfind(LowerText(volume), 0) == 0) {
            shared = share + (share.empty() || share.back() == '\\' ? "" : "\\") + path.substr(volume.size());
            break;
        }
    std::string file = resolve(shared);
    if (file.empty()) {
        error = "disk outside the UNC root: " + path;
        return false;
    }
    json info;
    if (!qemuInfo(file, info, error))
        return false;
    Disk d;
    d.path = path;
    d.parent = parent;
    d.maxInternalSize = info.value("virtual-size", uint64_t(0));
    d.fileSize = info.value("actual-size", uint64_t(0));
    std::string format = info.value("format", "");
    // qemu-img calls the VHD format "vpc". The results are the values of the WMI property Format,
    // with 0 for anything that is neither VHD nor VHDX.
    d.format = format == "vpc" ? 2 : format == "vhdx" ? 3 : 0;
    // A parent named by the model wins; otherwise the backing file that qemu-img reports is taken,
    // which is a path as qemu-img sees it and not one of the host.
    if (parent.empty() && info.contains("full-backing-filename"))
        d.parent = info["full-backing-filename"];
    // A type given by the model wins. Otherwise a disk with a parent is 4, one whose file takes at
    // least as many bytes as the disk offers is 2, and the rest are 3: a 10 GiB disk without a
    // parent in a 1 GiB file gives 3.
    d.type = type ? type : !d.parent.empty() ? 4 : d.fileSize >= d.maxInternalSize ? 2 : 3;
    size_t slash = path.find_last_of('\\');
    d.elementName = slash == std::string::npos ? path : path.substr(slash + 1);
    // The key is the path the client uses, not the resolved one, because diskMethod looks it up by
    // the client's text. A disk already stored under that path is replaced.
    disks_[LowerText(path)] = d;
    return true;
}

// Builds the whole host from the model. The order matters: name and shares first, then the
// classes, then the instances, since paths contain the name, instances copy their classes and
// disks are read through the shares.
bool Host::load(const std::string& modelJson, std::string& error)
{
    // Held to the end. The private helpers used here do not lock, and the mutex cannot be taken
    // twice by one thread, so load must not call public methods such as addFault.
    std::lock_guard<std::mutex> lock(lock_);
    json m;
    try {
        m = json::parse(modelJson);
    } catch (const std::exception& e) {
        error = std::string("model is not JSON: ") + e.what();
        return false;
    }
    // Keys read with at() are required and those read with value() have a default. A missing key
    // or a wrong type throws, and the handler at the end turns that into an error text, so no JSON
    // exception leaves load.
    try {
        name_ = m.value("host", "HVHOST");
        shares_.clear();
        volumeNames_.clear();
        for (const auto& v : m.value("volumes", json::array())) {
            // A volume whose name is null or absent cannot start a path and needs no share, but it
            // still becomes a Win32_Volume further down.
            if (!v.value("name", json()).is_string())
                continue;
            const std::string volume = v["name"];
            volumeNames_.push_back(volume);
            if (v.value("share", json()).is_string()) {
                // Only volumes with a share in the model get an entry here; loadDisk leaves the
                // paths of the others to the resolver.
                shares_.emplace_back(volume, v["share"]);
            } else if (volume.size() == 3 && volume[1] == ':') {
                // A drive's administrative share is there as on a host; a
                // drive the model lacks has none.
                const std::string dir = resolve("\\\\" + m.value("host", "HVHOST") + "\\" + volume.substr(0, 1) + "$");
                // Taken so that create_directories reports through it and does not throw. A
                // directory that cannot be made does not stop the load.
                std::error_code ec;
                if (!dir.empty())
                    std::filesystem::create_directories(dir, ec);
            }
        }
        callerAllowed_ = m.value("callerAllowed", true);
        for (const auto& a : m.value("accounts", json::array())) {
            std::string user = a.at("user");
            Account acc;
            size_t bs = user.find('\\'), at = user.find('@');
            if (bs != std::string::npos)
                acc.domain = user.substr(0, bs), acc.user = user.substr(bs + 1);
            else if (at != std::string::npos)
                acc.user = user.substr(0, at), acc.domain = user.substr(at + 1);
            else
                acc.user = user;
            acc.password = a.at("password");
            accounts_.push_back(acc);
        }
        buildClasses();
        // Builds the relative path with all four keys. Paths are later compared as whole texts, so
        // the order and the quoting of the keys count when a client asks for the service.
        auto servicePath = [&](const std::string& cls, const std::string& name) {
            return cls + ".CreationClassName=" + Quoted(cls) + ",Name=" + Quoted(name) +
                   ",SystemCreationClassName=\"Msvm_ComputerSystem\",SystemName=" + Quoted(name_);
        };
        // The model sets how many there are: 0 gives a host without the service, 2 gives "vmms"
        // and "vmms1". The image services below work the same way.
        for (int i = 0; i < m.value("managementServices", 1); ++i) {
            std::string n = i ? "vmms" + std::to_string(i) : "vmms";
            add(kV2, "Msvm_VirtualSystemManagementService", servicePath("Msvm_VirtualSystemManagementService", n))
                .set("Name", CIM_STRING, text(n))
                .set("SystemName", CIM_STRING, text(name_))
                .set("CreationClassName", CIM_STRING, text("Msvm_VirtualSystemManagementService"));
        }
        for (int i = 0; i < m.value("imageServices", 1); ++i) {
            std::string n = i ? "vhdsvc" + std::to_string(i) : "vhdsvc";
            add(kV2, "Msvm_ImageManagementService", servicePath("Msvm_ImageManagementService", n))
                .set("Name", CIM_STRING, text(n))
                .set("SystemName", CIM_STRING, text(name_))
                .set("CreationClassName", CIM_STRING, text("Msvm_ImageManagementService"));
        }
        add(kV2, "Msvm_VirtualSystemSnapshotService", servicePath("Msvm_VirtualSystemSnapshotService", "vssnapsvc"))
            .set("Name", CIM_STRING, text("vssnapsvc"))
            .set("SystemName", CIM_STRING, text(name_))
            .set("CreationClassName", CIM_STRING, text("Msvm_VirtualSystemSnapshotService"));
        for (const auto& sw : m.value("switches", json::array())) {
            std::string swName = sw.get<std::string>();
            // The Name differs from the ElementName, so a client that mixes up the two does not
            // find the switch. AddResourceSettings takes the switch by its path and notes its
            // ElementName.
            std::string id = "SW-" + swName;
            add(kV2, "Msvm_VirtualEthernetSwitch",
                "Msvm_VirtualEthernetSwitch.CreationClassName=\"Msvm_VirtualEthernetSwitch\",Name=" + Quoted(id))
                .set("ElementName", CIM_STRING, text(swName))
                .set("Name", CIM_STRING, text(id));
        }
        auto csPath = [&](const std::string& n) {
            return "Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=" + Quoted(n);
        };
        // A function because the host's own object goes either before or after the machines.
        // Instances are returned in the order they were added, so this decides which one a query
        // yields first.
        auto addHost = [&] {
            add(kV2, "Msvm_ComputerSystem", csPath(name_))
                .set("Caption", CIM_STRING, text("Hosting Computer System"))
                .set("Description", CIM_STRING, text("Microsoft Hosting Computer System"))
                .set("ElementName", CIM_STRING, text(name_))
                .set("Name", CIM_STRING, text(name_))
                .set("HealthState", CIM_UINT16, number(5))
                .set("EnabledState", CIM_UINT16, number(2));
        };
        bool vmsFirst = m.value("vmsBeforeHost", false);
        if (!vmsFirst)
            addHost();
        // Counts controllers and adapters over all machines and is not reset between them, so the
        // ids made from it differ even where the name and index are the same.
        int unit = 0;
        for (const auto& vm : m.value("vms", json::array())) {
            std::string id = vm.at("name");
            // The settings' InstanceID is "Microsoft:" and the machine's Name. CreateSnapshot puts
            // it together again from the Name to find the settings, so the form must not change
            // here alone.
            std::string pre = "Microsoft:" + id;
            add(kV2, "Msvm_ComputerSystem", csPath(id))
                .set("Caption", CIM_STRING, text("Virtual Machine"))
                .set("Description", CIM_STRING, text("Microsoft Virtual Machine"))
                .set("ElementName", CIM_STRING, text(vm.value("elementName", id)))
                .set("Name", CIM_STRING, text(id))
                .set("HealthState", CIM_UINT16, number(vm.value("healthState", 5)))
                .set("EnabledState", CIM_UINT16, number(vm.value("enabledState", 2)));
            int generation = vm.value("generation", 1);
            // The reference is used only in the next few statements. The boot order further down
            // looks the settings up again by their InstanceID.
            Object& vssd =
                add(kV2, "Msvm_VirtualSystemSettingData", "Msvm_VirtualSystemSettingData.InstanceID=" + Quoted(pre));
            vssd.set("InstanceID", CIM_STRING, text(pre))
                .set("ConfigurationID", CIM_STRING, text(id))
                .set("ElementName", CIM_STRING, text(vm.value("elementName", id)))
                .set("ConfigurationDataRoot", CIM_STRING,
                     text(vm.value("configurationDataRoot", "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V")))
                .set("VirtualSystemSubType", CIM_STRING,
                     text("Microsoft:Hyper-V:SubType:" + std::to_string(generation)))
                .set("SecureBootEnabled", CIM_BOOLEAN, flag(vm.value("secureBoot", false)))
                .set("VirtualSystemType", CIM_STRING, text(kRealized));
            if (vm.contains("secureBootTemplateId"))
                vssd.set("SecureBootTemplateId", CIM_STRING, text(vm["secureBootTemplateId"]));
            auto rasdPath = [&](const std::string& cls, const std::string& iid) {
                return cls + ".InstanceID=" + Quoted(iid);
            };
            // The ids of the parts begin with the machine's own id and a backslash.
            // AddResourceSettings uses that prefix to tell whether a given InstanceID belongs to
            // the machine.
            std::string cpu = pre + "\\b637f346-6a0e-4dec-af52-bd70cb80a21d\\0";
            add(kV2, "Msvm_ProcessorSettingData", rasdPath("Msvm_ProcessorSettingData", cpu))
                .set("InstanceID", CIM_STRING, text(cpu))
                .set("ResourceType", CIM_UINT16, number(3))
                .set("VirtualQuantity", CIM_UINT64, number(vm.value("processors", 1)))
                .set("MaxProcessorsPerNumaNode", CIM_UINT64, number(m.value("maxProcessorsPerNumaNode", 8)))
                .set("MaxNumaNodesPerSocket", CIM_UINT64, number(m.value("maxNumaNodesPerSocket", 1)));
            std::string mem = pre + "\\4764334d-e001-4176-82ee-5594ec9b530e";
            add(kV2, "Msvm_MemorySettingData", rasdPath("Msvm_MemorySettingData", mem))
                .set("InstanceID", CIM_STRING, text(mem))
                .set("ResourceType", CIM_UINT16, number(4))
                .set("VirtualQuantity", CIM_UINT64, number(vm.value("memoryMB", 1024)));
            struct Bus {
                const char* key;
                const char* subtype;
                int type;
            } buses[] = {{"scsi", "Microsoft:Hyper-V:Synthetic SCSI Controller", 6},
                         {"ide", "Microsoft:Hyper-V:Emulated IDE Controller", 5}};
            std::map<std::string, std::string> driveIds; // "scsi0:1" -> the drive's InstanceID
            for (const Bus& bus : buses) {
                // Counts within one kind of bus, so that the boot order can say "scsi0:1" or
                // "ide1:0" whatever number the controller got overall.
                int index = 0;
                for (const auto& ctl : vm.value(bus.key, json::array())) {
                    const std::string ctlName = bus.key + std::to_string(index);
                    // Joins the index within the bus and the overall number: the second SCSI
                    // controller of the first machine is "scsi1-2". The name above has to be made
                    // first, because index moves on here.
                    std::string ctlId = pre + "\\" + bus.key + std::to_string(index++) + "-" + std::to_string(++unit);
                    Object& c = add(kV2, "Msvm_ResourceAllocationSettingData",
                                    rasdPath("Msvm_ResourceAllocationSettingData", ctlId));
                    c.set("InstanceID", CIM_STRING, text(ctlId))
                        .set("ResourceSubType", CIM_STRING, text(bus.subtype))
                        .set("ResourceType", CIM_UINT16, number(bus.type));
                    // Copied now because the drives go into the same list as their controller:
                    // adding one may move the list's elements and leave c pointing nowhere.
                    std::string ctlPath = c.path();
                    for (const auto& d : ctl.value("drives", json::array())) {
                        int address = d.value("address", 0);
                        // Only "disk" and "dvd" have fixed subtypes. Any other kind takes the
                        // subtype the model gives, or a floppy drive, and counts as type 17 like a
                        // disk drive.
                        std::string kind = d.value("kind", "disk");
                        std::string subtype = kind == "disk" ? "Microsoft:Hyper-V:Synthetic Disk Drive"
                                              : kind == "dvd"
                                                  ? "Microsoft:Hyper-V:Synthetic DVD Drive"
                                                  : d.value("subtype", "Microsoft:Hyper-V:Synthetic Floppy Drive");
                        // The drive ends in \D and its medium in \L, after the controller and the
                        // address, so the two stay apart while sharing a prefix.
                        std::string driveId = ctlId + "\\" + std::to_string(address) + "\\D";
                        driveIds[ctlName + ":" + std::to_string(address)] = driveId;
                        Object& drive = add(kV2, "Msvm_ResourceAllocationSettingData",
                                            rasdPath("Msvm_ResourceAllocationSettingData", driveId));
                        drive.set("InstanceID", CIM_STRING, text(driveId))
                            .set("Parent", CIM_STRING, text(ctlPath))
                            .set("AddressOnParent", CIM_STRING, text(std::to_string(address)))
                            .set("ResourceSubType", CIM_STRING, text(subtype))
                            .set("ResourceType", CIM_UINT16, number(kind == "dvd" ? 16 : 17));
                        // The medium refers to its drive by path. As with the controller, the text
                        // is taken before another add can move the drive.
                        std::string drivePath = drive.path();
                        std::string media = d.value("path", "");
                        // A drive without a path is an empty drive: it exists and can be booted
                        // from, but gets no storage object and reads no file.
                        if (media.empty())
                            continue;
                        std::string mediaId = ctlId + "\\" + std::to_string(address) + "\\L";
                        add(kV2, "Msvm_StorageAllocationSettingData",
                            rasdPath("Msvm_StorageAllocationSettingData", mediaId))
                            .set("InstanceID", CIM_STRING, text(mediaId))
                            .set("Parent", CIM_STRING, text(drivePath))
                            .set("ResourceType", CIM_UINT16, number(kind == "dvd" ? 16 : 31))
                            .set("ResourceSubType", CIM_STRING,
                                 text(kind == "dvd" ? "Microsoft:Hyper-V:Virtual CD/DVD Disk"
                                                    : "Microsoft:Hyper-V:Virtual Hard Disk"))
                            .set("HostResource", CIM_STRING, Value::list({media}));
                        // Only disks are read; a DVD image needs no details. A disk used by
                        // several machines is read once, with the parent and type given at its
                        // first use.
                        if (kind == "disk" && !disks_.count(LowerText(media)) &&
                            !loadDisk(media, d.value("parent", ""), d.value("type", 0), error))
                            return false;
                    }
                }
            }
            // "bootOrder": the drives ("scsi0:1", "ide1:0") of the machine's
            // boot source order; each drive's boot source is named after it.
            if (vm.contains("bootOrder")) {
                std::vector<std::string> order;
                for (const auto& ref : vm["bootOrder"]) {
                    // A reference has to name a drive of this same machine, since driveIds is made
                    // anew for each. A name that is not found fails the load, so that a typing
                    // error in the model does not pass as a shorter boot order.
                    auto found = driveIds.find(ref.get<std::string>());
                    if (found == driveIds.end()) {
                        error = "the boot order of " + id + " names no drive " + ref.get<std::string>();
                        return false;
                    }
                    // The boot source's id is the drive's InstanceID and \Boot.
                    // AddResourceSettings names the boot source of a new drive by the same rule.
                    order.push_back("\\\\" + name_ + "\\" + kV2 +
                                    ":Msvm_BootSourceSettingData.InstanceID=" + Quoted(found->second + "\\Boot"));
                }
                Object* settings = findById("Msvm_VirtualSystemSettingData", pre);
                if (settings)
                    settings->set("BootSourceOrder", CIM_STRING, Value::list(order));
            }
            struct Nic {
                const char* key;
                const char* cls;
                const char* subtype;
            } nics[] = {
                {"syntheticAdapters", "Msvm_SyntheticEthernetPortSettingData",
                 "Microsoft:Hyper-V:Synthetic Ethernet Port"},
                {"legacyAdapters", "Msvm_EmulatedEthernetPortSettingData", "Microsoft:Hyper-V:Emulated Ethernet Port"}};
            for (const Nic& nic : nics) {
                // The model gives a number of adapters, not a list, and 0 or no entry means none.
                for (int i = 0; i < vm.value(nic.key, 0); ++i) {
                    std::string iid = pre + "\\" + nic.key + std::to_string(i) + "-" + std::to_string(++unit);
                    add(kV2, nic.cls, rasdPath(nic.cls, iid))
                        .set("InstanceID", CIM_STRING, text(iid))
                        .set("ResourceSubType", CIM_STRING, text(nic.subtype))
                        .set("ResourceType", CIM_UINT16, number(10));
                }
            }
        }
        if (vmsFirst)
            addHost();
        // Disks that no machine uses are listed here. Unlike those of drives they are read even if
        // already known, so an entry here replaces the details stored for the same path.
        for (const auto& d : m.value("disks", json::array()))
            if (!loadDisk(d.at("path"), d.value("parent", ""), d.value("type", 0), error))
                return false;
        // Resource pools, their capabilities and default settings.
        struct Pool {
            std::string subtype;
            int type;
            long long max;
            const char* cls;
        };
        const char* rasdClass = "Msvm_ResourceAllocationSettingData";
        // Each pool names the class of its settings. Only memory has a capacity; the LL suffix
        // makes value() read it as long long, the type of max.
        std::vector<Pool> pools = {
            {"Microsoft:Hyper-V:Memory", 4, m.value("memoryPoolMB", 65536LL), rasdClass},
            {"Microsoft:Hyper-V:Synthetic SCSI Controller", 6, 0, rasdClass},
            {"Microsoft:Hyper-V:Synthetic Ethernet Port", 10, 0, "Msvm_SyntheticEthernetPortSettingData"},
            {"Microsoft:Hyper-V:Synthetic Disk Drive", 17, 0, rasdClass},
            {"Microsoft:Hyper-V:Virtual Hard Disk", 31, 0, "Msvm_StorageAllocationSettingData"},
            {"Microsoft:Hyper-V:Ethernet Connection", 33, 0, "Msvm_EthernetPortAllocationSettingData"}};
        // Kept for DefineSystem, which must give new machines the same limits after the model is
        // gone.
        maxPerNode_ = m.value("maxProcessorsPerNumaNode", 8);
        maxNodes_ = m.value("maxNumaNodesPerSocket", 1);
        int poolIndex = 0;
        for (const auto& p : pools) {
            // The pool and its capabilities share this id and are told apart by their class. The
            // first is "Microsoft:1-Primordial".
            std::string iid = "Microsoft:" + std::to_string(++poolIndex) + "-Primordial";
            add(kV2, "Msvm_ResourcePool", "Msvm_ResourcePool.InstanceID=" + Quoted(iid))
                .set("InstanceID", CIM_STRING, text(iid))
                .set("ResourceSubType", CIM_STRING, text(p.subtype))
                .set("ResourceType", CIM_UINT16, number(p.type))
                .set("Primordial", CIM_BOOLEAN, flag(true))
                .set("MaxConsumableResource", CIM_UINT64, number(p.max));
            std::string capPath =
                add(kV2, "Msvm_AllocationCapabilities", "Msvm_AllocationCapabilities.InstanceID=" + Quoted(iid))
                    .set("InstanceID", CIM_STRING, text(iid))
                    .set("ResourceSubType", CIM_STRING, text(p.subtype))
                    .path();
            // A client goes from the capabilities over the link to the setting of a role. Default
            // is the only role with ValueRole 0, so it can be picked out by that number.
            for (const char* role : {"Default", "Minimum", "Maximum", "Increment"}) {
                // The settings lie in the same lists as those of the machines, so a query for the
                // class returns them as well. The prefix "Microsoft:Definition\" marks them.
                std::string sid = "Microsoft:Definition\\" + std::to_string(poolIndex) + "\\" + role;
                const char* cls = p.cls;
                std::string settingPath = add(kV2, cls, std::string(cls) + ".InstanceID=" + Quoted(sid))
                                              .set("InstanceID", CIM_STRING, text(sid))
                                              .set("ResourceSubType", CIM_STRING, text(p.subtype))
                                              .set("ResourceType", CIM_UINT16, number(p.type))
                                              .set("ElementName", CIM_STRING, text(role))
                                              .path();
                // Definitions are found through the capabilities only.
                auto& list = *classInstances(kV2, cls);
                list.back().set("InstanceID", CIM_STRING, text(sid));
                add(kV2, "Msvm_SettingsDefineCapabilities",
                    "Msvm_SettingsDefineCapabilities.GroupComponent=" + Quoted(capPath) +
                        ",PartComponent=" + Quoted(settingPath))
                    .set("GroupComponent", CIM_REFERENCE, text(capPath))
                    .set("PartComponent", CIM_REFERENCE, text(settingPath))
                    .set("ValueRole", CIM_UINT16, number(std::string(role) == "Default" ? 0 : 3));
            }
        }
        // The "@" is how WMI writes the path of a class that has a single instance and no key.
        add(kCimv2, "Win32_OperatingSystem", "Win32_OperatingSystem=@")
            .set("Version", CIM_STRING, text(m.value("version", "10.0.17763")))
            .set("Caption", CIM_STRING, text("Microsoft Windows Server"));
        // A second pass over the volumes, this time including those without a name. Here deviceId
        // is required, and a volume without one fails the load.
        for (const auto& v : m.value("volumes", json::array())) {
            std::string dev = v.at("deviceId");
            Object& vol = add(kCimv2, "Win32_Volume", "Win32_Volume.DeviceID=" + Quoted(dev));
            vol.set("DeviceID", CIM_STRING, text(dev)).set("DriveType", CIM_UINT32, number(v.value("driveType", 3)));
            vol.set("Name", CIM_STRING, v.contains("name") && !v["name"].is_null() ? text(v["name"]) : Value::none());
            unsigned long long capacity = 0, free = 0;
            bool sized = false;
            // The sizes of a volume with a share are measured on the file system that holds the
            // share's directory, so they are real unless the model gives its own.
            if (v.contains("share")) {
                struct statvfs st;
                std::string dir = resolve(v["share"]);
                if (!dir.empty() && statvfs(dir.c_str(), &st) == 0) {
                    // Widened before the multiplication, so the product is formed in at least that
                    // width.
                    capacity = (unsigned long long)st.f_blocks * st.f_frsize;
                    // f_bavail counts the blocks an ordinary user may take, which can be fewer
                    // than all the free ones.
                    free = (unsigned long long)st.f_bavail * st.f_frsize;
                    sized = true;
                }
            }
            // The model's entry wins, and a null there makes the property null on purpose. Without
            // an entry the measured size is used, or null when nothing could be measured:
            // "freeSpace": 1000 gives 1000 whatever statvfs said.
            auto size = [&](const char* key, unsigned long long measured) {
                if (v.contains(key))
                    return v[key].is_null() ? Value::none() : number(v[key].get<long long>());
                return sized ? Value::of(std::to_string(measured)) : Value::none();
            };
            vol.set("Capacity", CIM_UINT64, size("capacity", capacity))
                .set("FreeSpace", CIM_UINT64, size("freeSpace", free));
        }
        // Held in a variable of its own because items() refers to the object it was called on; a
        // temporary from value() would be gone while the loop still runs.
        const json jobs = m.value("jobs", json::object());
        for (auto& [method, script] : jobs.items()) {
            JobScript s;
            // Without states a job is complete (7) the first time it is asked for.
            s.states = script.value("states", std::vector<int>{7});
            s.percent = script.value("percent", std::vector<int>{});
            s.errorCode = script.value("errorCode", 0);
            // jobObject takes the last element of the list, so an empty list must not get through.
            if (s.states.empty())
                s.states = {7};
            // Stored under the method's name: the presence of an entry is what makes that method
            // answer with a job.
            jobScripts_[method] = s;
        }
        for (const auto& f : m.value("faults", json::array())) {
            Fault fault;
            if (!ParseFault(f.get<std::string>(), fault)) {
                error = "not a fault: " + f.get<std::string>();
                return false;
            }
            faults_.push_back(fault);
        }
    } catch (const std::exception& e) {
        error = std::string("model: ") + e.what();
        return false;
    }
    return true;
}

void Host::addFault(const Fault& f)
{
    std::lock_guard<std::mutex> lock(lock_);
    faults_.push_back(f);
}

// Returns a copy, so that a test can look through it while the host goes on receiving calls.
std::vector<Call> Host::calls() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
}

std::vector<std::string> Host::queries() const
{
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> out;
    for (const auto& c : calls_)
        if (c.call == "ExecQuery")
            out.push_back(c.text);
    return out;
}

void Host::setLogFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(lock_);
    logFile_ = path;
}

// Appends to the log file and to calls_. The caller must hold lock_. The public methods call it
// before they test faults or arguments, so calls that fail are recorded too.
void Host::record(Call c)
{
    if (!logFile_.empty()) {
        // Opened and closed for each call, so the line has left the stream's buffer when this
        // block ends and another process can read the file meanwhile.
        std::ofstream out(logFile_, std::ios::app);
        json embedded = json::object();
        for (const auto& [param, list] : c.embedded)
            for (const auto& i : list)
                embedded[param].push_back({{"class", i.className}, {"values", i.values}});
        out << json{{"call", c.call}, {"ns", c.nameSpace}, {"text", c.text}, {"in", c.in}, {"embedded", embedded}}
                   .dump()
            << "\n";
    }
    calls_.push_back(std::move(c));
}

// Finds the first fault that fits the call and uses up one of its times. The match is a plain part
// of the text and is case-sensitive. The caller must hold lock_, because the counts change here.
bool Host::fault(const std::string& call, const std::string& textIn, HRESULT& code)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // A count of 0 is a fault that is used up. It stays in the list and is passed over, so a
        // later fault for the same call gets its turn.
        if (it->call != call || it->times == 0)
            continue;
        if (!it->match.empty() && textIn.find(it->match) == std::string::npos)
            continue;
        code = it->code;
        // Negative counts are left alone, which is what makes -1 last for ever.
        if (it->times > 0)
            --it->times;
        return true;
    }
    return false;
}

// Marks the properties whose reading is to fail, instead of failing the call itself. The match is
// cut at its first dot: "Msvm_ComputerSystem.Name" makes Name fail on objects of that class.
// Callers pass a copy, so the stored object stays as it is.
void Host::applyGetFaults(Object& o)
{
    for (const auto& f : faults_) {
        if (f.call != "Get")
            continue;
        size_t dot = f.match.find('.');
        if (dot == std::string::npos || LowerText(f.match.substr(0, dot)) != LowerText(o.className))
            continue;
        if (wmi::Property* p = o.find(f.match.substr(dot + 1)))
            p->getFails = f.code;
    }
}

// Records the user but not the password, then tests the injected faults, the namespace and the
// account, in that order. An unknown namespace is therefore reported even when the account would
// be refused.
HRESULT Host::connect(const wmi::Session& s, const std::string& password)
{
    std::lock_guard<std::mutex> lock(lock_);
    record({"Connect", s.nameSpace, s.user, {}});
    HRESULT code;
    if (fault("Connect", s.nameSpace, code))
        return code;
    std::string ns = LowerText(s.nameSpace);
    if (ns != kV2 && ns != kCimv2)
        return WBEM_E_INVALID_NAMESPACE;
    // Without a user name no account is searched; the model's callerAllowed alone decides.
    if (s.user.empty())
        return callerAllowed_ ? S_OK : E_ACCESSDENIED;
    std::string user = s.user, domain;
    size_t bs = user.find('\\'), at = user.find('@');
    if (bs != std::string::npos)
        domain = user.substr(0, bs), user = user.substr(bs + 1);
    else if (at != std::string::npos)
        domain = user.substr(at + 1), user = user.substr(0, at);
    // User and domain ignore case, the password does not. A login without a domain fits an account
    // of any domain, while one with a domain must name the account's: "bob" fits "LAB\Bob", but
    // "OTHER\bob" does not.
    for (const auto& a : accounts_)
        if (LowerText(a.user) == LowerText(user) && (domain.empty() || LowerText(a.domain) == LowerText(domain)) &&
            a.password == password)
            return S_OK;
    return E_ACCESSDENIED;
}

HRESULT Host::setBlanket(const wmi::Session& s, const wmi::Blanket& b)
{
    std::lock_guard<std::mutex> lock(lock_);
    // The blanket is written out as text so that a test can check each setting. Of the password
    // only its length and whether it matches are noted.
    std::string t =
        b.target + " authn=" + std::to_string(int(b.authnService)) + " authz=" + std::to_string(int(b.authzService)) +
        " principal=" + (b.defaultPrincipal ? "default" : "none") + " level=" + std::to_string(b.authnLevel) +
        " imp=" + std::to_string(b.impLevel) + " caps=" + std::to_string(b.capabilities);
    if (b.identity)
        t += " identity user=" + b.user + " domain=" + b.domain + " password=" + std::to_string(b.passwordLength) +
             (b.passwordMatches ? " matches" : " differs");
    else
        t += " no identity";
    record({"Blanket", s.nameSpace, t, {}});
    HRESULT code;
    // The fault is matched against the blanket's target alone, not against the whole text recorded
    // above.
    if (fault("Blanket", b.target, code))
        return code;
    // Calls made through the proxy would authenticate with the record's password.
    if (b.identity && !b.passwordMatches)
        return E_ACCESSDENIED;
    return S_OK;
}

// Builds the WMI object of a job from its script and the number of polls so far, without changing
// either. With the states 4, 4, 7 the first two polls show 4, the third shows 7, and so does every
// later one.
Object Host::jobObject(const Job& job) const
{
    Object o = instance(kV2, job.className, job.className + ".InstanceID=" + Quoted(job.instanceId));
    // polls is 0 until a query has returned the job, and 0 and 1 both give the first step. The
    // path can thus be made before the first poll without using up a state.
    size_t k = job.polls ? job.polls - 1 : 0;
    // Termination overrides the script with state 8. Otherwise the last state stays once the
    // script has run out.
    int state = job.terminated ? 8 : job.script.states[std::min(k, job.script.states.size() - 1)];
    // The percentages follow their own list and also stay at the last one. Without a list they are
    // 100 in state 7 and 0 in any other.
    int percent = job.script.percent.empty() ? (state == 7 ? 100 : 0)
                                             : job.script.percent[std::min(k, job.script.percent.size() - 1)];
    o.set("InstanceID", CIM_STRING, text(job.instanceId))
        .set("JobState", CIM_UINT16, number(state))
        .set("PercentComplete", CIM_UINT16, number(percent))
        .set("ErrorCode", CIM_UINT16, number(state >= 7 ? job.script.errorCode : 0))
        .set("ElementName", CIM_STRING, text(job.className == "Msvm_StorageJob" ? "Storage Job" : "Job"));
    if (state >= 7 && job.script.errorCode)
        o.set("ErrorDescription", CIM_STRING,
              text("The operation failed with code " + std::to_string(job.script.errorCode)));
    return o;
}

// Keeps the job in jobs_, not in instances_, because its properties change with each poll; queries
// build the object anew. Returns the job's path for the method's Job output.
std::string Host::newJob(const std::string& className, const JobScript& script)
{
    char id[64];
    // The number goes into both ends of an id shaped like a GUID: the first job is
    // 5A000001-0000-4000-8000-000000000001.
    snprintf(id, sizeof id, "%08X-0000-4000-8000-%012X", 0x5A000000u + unsigned(nextJob_), unsigned(nextJob_));
    ++nextJob_;
    jobs_.push_back({className, id, script, 0, false});
    return jobObject(jobs_.back()).path();
}

HRESULT Host::execQuery(const wmi::Session& s, const std::string& language, const std::string& query, long,
                        wmi::QueryResult& result)
{
    std::lock_guard<std::mutex> lock(lock_);
    record({"ExecQuery", s.nameSpace, query, {}});
    HRESULT code;
    if (fault("ExecQuery", query, code))
        return code;
    if (LowerText(language) != "wql")
        return WBEM_E_INVALID_QUERY_TYPE;
    Query q;
    if (!ParseWql(query, q))
        return WBEM_E_INVALID_QUERY;
    std::string ns = LowerText(s.nameSpace);
    // Checked before any instance is looked for: an unknown class is an error, a known one without
    // instances is an empty result.
    if (!classObject(ns, q.className))
        return WBEM_E_INVALID_CLASS;
    std::vector<Object> candidates;
    std::string cls = LowerText(q.className);
    // Jobs are not stored as instances and are made here. CIM_ConcreteJob stands for both kinds of
    // job, the other two names for their own kind.
    if (cls == "msvm_concretejob" || cls == "msvm_storagejob" || cls == "cim_concretejob") {
        for (auto& job : jobs_) {
            if (cls != "cim_concretejob" && LowerText(job.className) != cls)
                continue;
            // The condition is tested on the job as it stood, and only a job that fits moves on.
            // With the states 4 and 7 the first query returns 4; the second still tests the 4 and
            // returns 7.
            Object o = jobObject(job);
            if (!Matches(o, q))
                continue;
            ++job.polls; // each poll moves the job one step on
            candidates.push_back(jobObject(job));
        }
    } else if (auto* list = classInstances(ns, q.className)) {
        for (const auto& o : *list)
            if (Matches(o, q))
                candidates.push_back(o);
    }
    for (auto& o : candidates) {
        // The candidates are copies, so the marks for failing properties end with this result.
        // They are set before Project, which makes the object that is handed out.
        applyGetFaults(o);
        result.objects.push_back(Project(o, q));
    }
    // A fault of Next lets the query succeed and travels with the result, to fail the enumeration
    // at its step. If several fit, the last one counts.
    for (const auto& f : faults_)
        if (f.call == "Next" && (f.match.empty() || query.find(f.match) != std::string::npos)) {
            result.failAt = f.index;
            result.failCode = f.code;
        }
    return S_OK;
}

HRESULT Host::getObject(const wmi::Session& s, const std::string& path, Object& object)
{
    std::lock_guard<std::mutex> lock(lock_);
    record({"GetObject", s.nameSpace, path, {}});
    HRESULT code;
    if (fault("GetObject", path, code))
        return code;
    std::string ns = LowerText(s.nameSpace);
    // A text without ".", ":" or "=" can only be a class name, so the class itself is returned,
    // with its methods.
    if (path.find_first_of(".:=") == std::string::npos) {
        const Object* c = classObject(ns, path);
        if (!c)
            return WBEM_E_NOT_FOUND;
        object = *c;
        return S_OK;
    }
    // Either the full or the relative path will do, compared as text without regard to case. The
    // same keys in another order are not found.
    std::string wanted = LowerText(path);
    for (auto& [cls, list] : instances_[ns])
        for (const auto& o : list)
            if (LowerText(o.path()) == wanted || LowerText(o.relPath) == wanted) {
                object = o;
                applyGetFaults(object);
                return S_OK;
            }
    return WBEM_E_NOT_FOUND;
}

// Answers both methods of the image service. A disk that cannot be found or read gives S_OK with
// 32768 in ReturnValue: the call itself worked and the method reports the failure.
HRESULT Host::diskMethod(const std::string& method, const Object* in, Object& out)
{
    // A missing input object or a missing Path reads as an empty path, which no load is tried for.
    std::string path = in && in->find("Path") ? in->find("Path")->value.text() : "";
    auto it = disks_.find(LowerText(path));
    // A disk written after the start (a conversion's) is read when first asked for.
    std::string unreadable;
    // The reason of a failure is dropped and nothing is stored, so the next call tries again. A
    // disk once read keeps the details of that time, even if its file grows.
    if (it == disks_.end() && !path.empty() && loadDisk(path, "", 0, unreadable))
        it = disks_.find(LowerText(path));
    if (it == disks_.end()) {
        out.set("ReturnValue", CIM_UINT32, number(32768));
        return S_OK;
    }
    auto script = jobScripts_.find(method);
    // With a script the answer is a job and no SettingData or State. The disk was looked up first,
    // so an unknown disk gives 32768 and starts no job.
    if (script != jobScripts_.end()) {
        out.set("Job", CIM_REFERENCE, text(newJob("Msvm_StorageJob", script->second)));
        out.set("ReturnValue", CIM_UINT32, number(kJobStarted));
        return S_OK;
    }
    const Disk& d = it->second;
    if (method == "GetVirtualHardDiskSettingData") {
        Object sd = instance(kV2, "Msvm_VirtualHardDiskSettingData", "");
        sd.set("ElementName", CIM_STRING, text(d.elementName))
            .set("Format", CIM_UINT16, number(d.format))
            .set("InstanceID", CIM_STRING, text("Microsoft:" + d.path))
            .set("LogicalSectorSize", CIM_UINT32, number(d.logicalSectorSize))
            .set("MaxInternalSize", CIM_UINT64, Value::of(std::to_string(d.maxInternalSize)))
            .set("ParentPath", CIM_STRING, d.parent.empty() ? Value::none() : text(d.parent))
            .set("Path", CIM_STRING, text(d.path))
            .set("Type", CIM_UINT16, number(d.type));
        // The instance goes out as a CIM-XML text inside a string property, the form in which a
        // client has to parse it.
        out.set("SettingData", CIM_STRING, text(wmi::CimXml(sd)));
    } else {
        Object st = instance(kV2, "Msvm_VirtualHardDiskState", "");
        st.set("FileSize", CIM_UINT64, Value::of(std::to_string(d.fileSize))).set("InUse", CIM_BOOLEAN, flag(false));
        out.set("State", CIM_STRING, text(wmi::CimXml(st)));
    }
    out.set("ReturnValue", CIM_UINT32, number(0));
    return S_OK;
}

// Records the call, tests the faults, finds class and method, and then passes on to diskMethod, a
// job or configure. Failures of the call come back as the HRESULT, those of the method as
// ReturnValue with S_OK.
HRESULT Host::execMethod(const wmi::Session& s, const std::string& path, const std::string& method, const Object* in,
                         Object& out, bool& hasOut)
{
    std::lock_guard<std::mutex> lock(lock_);
    Call call{"ExecMethod", s.nameSpace, path + " " + method, {}, {}};
    if (in)
        for (const auto& p : in->properties) {
            // Lists are joined with "|" and a null is written "(null)", so the log tells a null
            // from an empty text.
            std::string joined;
            for (size_t i = 0; i < p.value.items.size(); ++i)
                joined += (i ? "|" : "") + p.value.items[i];
            call.in[p.name] = p.value.null ? "(null)" : joined;
        }
    // Read before the call is recorded, so the embedded instances are in the log. The refusal
    // waits until the outputs exist further down, so an unreadable call is logged as well.
    bool readable = !in || readEmbedded(*in, call);
    record(call);
    HRESULT code;
    if (fault("ExecMethod", path + " " + method, code))
        return code;
    std::string ns = LowerText(s.nameSpace);
    // The class stands between the colon after the namespace and the next dot. The dot is searched
    // from the colon on, because the server's name may contain dots:
    // \\HVHOST\root\virtualization\v2:Msvm_StorageJob.InstanceID=... gives Msvm_StorageJob.
    size_t colon = path.find(':'), dot = path.find('.', colon == std::string::npos ? 0 : colon);
    std::string cls =
        path.substr(colon == std::string::npos ? 0 : colon + 1,
                    dot == std::string::npos ? std::string::npos : dot - (colon == std::string::npos ? 0 : colon + 1));
    const Object* c = classObject(ns, cls);
    if (!c)
        return WBEM_E_INVALID_CLASS;
    const wmi::Method* m = nullptr;
    for (const auto& x : c->methods)
        if (LowerText(x.name) == LowerText(method))
            m = &x;
    if (!m)
        return WBEM_E_INVALID_METHOD;
    // Copied from the class, so the caller gets every declared output and the unset ones keep
    // their defaults. The pointer is used without a test: a method added in buildClasses needs an
    // output object.
    out = *m->out;
    out.isClass = false;
    hasOut = true;
    if (!readable) {
        out.set("ReturnValue", CIM_UINT32, number(32773)); // invalid parameter
        return S_OK;
    }
    if (method == "GetVirtualHardDiskSettingData" || method == "GetVirtualHardDiskState")
        return diskMethod(method, in, out);
    if (method == "RequestStateChange") {
        // A job's object is built for the comparison, as jobs have no stored path; building it
        // does not count as a poll. From here on the job reports state 8.
        for (auto& job : jobs_)
            if (LowerText(jobObject(job).path()) == LowerText(path) ||
                LowerText(jobObject(job).relPath) == LowerText(path)) {
                job.terminated = true;
                out.set("ReturnValue", CIM_UINT32, number(0));
                return S_OK;
            }
        return WBEM_E_NOT_FOUND;
    }
    // The other methods answer by their script: a job, or done at once. A
    // job that is to fail changes nothing.
    auto script = jobScripts_.find(method);
    bool fails = script != jobScripts_.end() && script->second.errorCode != 0;
    // The change is made before the job is started, so it can be seen while the job still reports
    // that it is running. A refusal by configure comes back at once, without a job.
    int result = fails ? 0 : configure(method, in, out);
    if (result == 0 && script != jobScripts_.end()) {
        out.set("Job", CIM_REFERENCE, text(newJob("Msvm_ConcreteJob", script->second)));
        result = kJobStarted;
    }
    out.set("ReturnValue", CIM_UINT32, number(result));
    return S_OK;
}

namespace {

// Two characters of prefix and six hexadecimal digits fill the first group of a GUID: "5B" and 1
// give 5B000001-0000-4000-8000-000000000001. The prefixes keep machines, parts and snapshots apart
// although they share one counter.
std::string idText(const char* prefix, int n)
{
    char id[64];
    snprintf(id, sizeof id, "%s%06X-0000-4000-8000-%012X", prefix, unsigned(n), unsigned(n));
    return id;
}

// The embedded instances of a parameter (one text or a list of them).
std::vector<Object> embeddedOf(const Object* in, const char* name)
{
    std::vector<Object> out;
    const wmi::Property* p = in ? in->find(name) : nullptr;
    if (p && !p->value.null)
        for (const auto& item : p->value.items) {
            // Texts that are not an instance are left out without a word, so a caller that needs
            // one has to check the number it gets.
            Object o;
            if (wmi::ParseCimXml(item, o))
                out.push_back(std::move(o));
        }
    return out;
}

std::string valueOf(const Object& o, const char* name)
{
    // A missing property reads as an empty text, so callers need no null test.
    const wmi::Property* p = o.find(name);
    return p ? p->value.text() : std::string();
}

} // namespace

// Searches the virtualization namespace only, over all its classes. The pointer leads into a
// vector and is lost when an instance of that class is added or removed.
Object* Host::findByPath(const std::string& path)
{
    std::string wanted = LowerText(path);
    for (auto& [cls, list] : instances_[kV2])
        for (auto& o : list)
            if (LowerText(o.path()) == wanted || LowerText(o.relPath) == wanted)
                return &o;
    return nullptr;
}

// The same holds for this pointer. The class must be given exactly, as a base class does not find
// the instances of others.
Object* Host::findById(const std::string& className, const std::string& instanceId)
{
    if (auto* list = classInstances(kV2, className))
        for (auto& o : *list)
            if (LowerText(valueOf(o, "InstanceID")) == LowerText(instanceId))
                return &o;
    return nullptr;
}

int Host::configure(const std::string& method, const Object* in, Object& out)
{
    const int invalid = 32773;
    auto rasdPath = [](const std::string& cls, const std::string& iid) { return cls + ".InstanceID=" + Quoted(iid); };
    if (method == "DefineSystem") {
        auto system = embeddedOf(in, "SystemSettings");
        // Exactly one settings object must have been sent and read; none or several are refused
        // before an id is used up.
        if (system.size() != 1)
            return invalid;
        std::string id = idText("5B", nextObject_++), pre = "Microsoft:" + id;
        std::string name = valueOf(system[0], "ElementName");
        std::string csPath = "Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=" + Quoted(id);
        std::string resulting = add(kV2, "Msvm_ComputerSystem", csPath)
                                    .set("Caption", CIM_STRING, text("Virtual Machine"))
                                    .set("ElementName", CIM_STRING, text(name))
                                    .set("Name", CIM_STRING, text(id))
                                    .set("HealthState", CIM_UINT16, number(5))
                                    .set("EnabledState", CIM_UINT16, number(3))
                                    .path();
        std::string subtype = valueOf(system[0], "VirtualSystemSubType");
        // A configuration root on a drive the host lacks is refused, as a host does.
        const std::string root = valueOf(system[0], "ConfigurationDataRoot");
        if (root.size() >= 2 && root[1] == ':' &&
            std::none_of(volumeNames_.begin(), volumeNames_.end(),
                         [&](const std::string& v) { return LowerText(root + "\\").rfind(LowerText(v), 0) == 0; }))
            return invalid;
        std::string boot = "Msvm_BootSourceSettingData.InstanceID=" + Quoted(pre + "\\Boot\\0");
        add(kV2, "Msvm_VirtualSystemSettingData", "Msvm_VirtualSystemSettingData.InstanceID=" + Quoted(pre))
            .set("InstanceID", CIM_STRING, text(pre))
            .set("ConfigurationID", CIM_STRING, text(id))
            .set("ElementName", CIM_STRING, text(name))
            .set("ConfigurationDataRoot", CIM_STRING, text(valueOf(system[0], "ConfigurationDataRoot")))
            .set("VirtualSystemSubType", CIM_STRING, text(subtype.empty() ? "Microsoft:Hyper-V:SubType:1" : subtype))
            .set("SecureBootEnabled", CIM_BOOLEAN, flag(valueOf(system[0], "SecureBootEnabled") == "TRUE"))
            .set("SecureBootTemplateId", CIM_STRING, text(valueOf(system[0], "SecureBootTemplateId")))
            .set("VirtualSystemType", CIM_STRING, text(kRealized))
            .set("BootSourceOrder", CIM_STRING, Value::list({"\\\\" + name_ + "\\" + kV2 + ":" + boot}));
        std::string cpu = pre + "\\b637f346-6a0e-4dec-af52-bd70cb80a21d\\0";
        // A new machine starts with one processor and 512 MB, and a client sets its own figures
        // later through ModifyResourceSettings, by InstanceID.
        add(kV2, "Msvm_ProcessorSettingData", rasdPath("Msvm_ProcessorSettingData", cpu))
            .set("InstanceID", CIM_STRING, text(cpu))
            .set("ResourceType", CIM_UINT16, number(3))
            .set("VirtualQuantity", CIM_UINT64, number(1))
            .set("MaxProcessorsPerNumaNode", CIM_UINT64, number(maxPerNode_))
            .set("MaxNumaNodesPerSocket", CIM_UINT64, number(maxNodes_));
        std::string mem = pre + "\\4764334d-e001-4176-82ee-5594ec9b530e";
        add(kV2, "Msvm_MemorySettingData", rasdPath("Msvm_MemorySettingData", mem))
            .set("InstanceID", CIM_STRING, text(mem))
            .set("ResourceType", CIM_UINT16, number(4))
            .set("VirtualQuantity", CIM_UINT64, number(512));
        // A generation 1 machine comes with its two IDE controllers, as on a host.
        if (subtype.empty() || subtype == "Microsoft:Hyper-V:SubType:1")
            for (int bus = 0; bus < 2; ++bus) {
                std::string ide = pre + "\\83F8638B-8DCA-4152-9EDA-2CA8B33039B4\\" + std::to_string(bus);
                add(kV2, "Msvm_ResourceAllocationSettingData", rasdPath("Msvm_ResourceAllocationSettingData", ide))
                    .set("InstanceID", CIM_STRING, text(ide))
                    .set("Address", CIM_STRING, text(std::to_string(bus)))
                    .set("ResourceSubType", CIM_STRING, text("Microsoft:Hyper-V:Emulated IDE Controller"))
                    .set("ResourceType", CIM_UINT16, number(5));
            }
        // Each part sent along becomes an instance of its own class under a new id.
        for (auto& r : embeddedOf(in, "ResourceSettings")) {
            std::string iid = pre + "\\" + idText("5C", nextObject_++);
            std::string cls = r.className;
            Object& o = add(kV2, cls, rasdPath(cls, iid));
            for (const auto& p : r.properties)
                if (!p.value.null)
                    o.set(p.name, p.type, p.value);
            // Set after the copying, because the properties sent may hold an InstanceID of their
            // own, which would no longer agree with the path made from iid.
            o.set("InstanceID", CIM_STRING, text(iid));
        }
        out.set("ResultingSystem", CIM_REFERENCE, text(resulting));
        return 0;
    }
    if (method == "ModifyResourceSettings") {
        std::vector<std::string> resulting;
        for (auto& r : embeddedOf(in, "ResourceSettings")) {
            Object* o = findById(r.className, valueOf(r, "InstanceID"));
            if (!o)
                return invalid;
            // Only the quantity is taken over, whatever else the instance sent carries. The object
            // to change is found by its class and InstanceID.
            o->set("VirtualQuantity", CIM_UINT64, text(valueOf(r, "VirtualQuantity")));
            resulting.push_back(o->path());
        }
        out.set("ResultingResourceSettings", CIM_REFERENCE, Value::list(resulting));
        return 0;
    }
    if (method == "AddResourceSettings") {
        const wmi::Property* affected = in ? in->find("AffectedConfiguration") : nullptr;
        // The pointer is used until the end of the loop below. It stays valid because the new
        // parts go into the lists of other classes, not into that of the settings.
        Object* vssd = affected ? findByPath(affected->value.text()) : nullptr;
        if (!vssd || LowerText(vssd->className) != "msvm_virtualsystemsettingdata")
            return invalid;
        std::string pre = valueOf(*vssd, "InstanceID");
        std::vector<std::string> resulting;
        for (auto& r : embeddedOf(in, "ResourceSettings")) {
            std::string parent = valueOf(r, "Parent");
            if (!findByPath(parent))
                return invalid;
            // A connection of this VM is changed; any other text makes a new one.
            std::string iidGiven = valueOf(r, "InstanceID");
            // Only a switch connection can be changed here, and only if its InstanceID begins with
            // the machine's id and a backslash. The backslash keeps a machine whose id merely
            // starts with the same characters from fitting.
            Object* existing = r.className == "Msvm_EthernetPortAllocationSettingData" &&
                                       LowerText(iidGiven).rfind(LowerText(pre) + "\\", 0) == 0
                                   ? findById(r.className, iidGiven)
                                   : nullptr;
            if (!existing) {
                std::string iid = pre + "\\" + idText("5D", nextObject_++);
                existing = &add(kV2, r.className, rasdPath(r.className, iid));
                existing->set("InstanceID", CIM_STRING, text(iid));
            }
            // Nulls are left out so that a change keeps what it does not mention, and the
            // InstanceID is left out so that it goes on agreeing with the path.
            for (const auto& p : r.properties)
                if (!p.value.null && LowerText(p.name) != "instanceid")
                    existing->set(p.name, p.type, p.value);
            if (r.className == "Msvm_EthernetPortAllocationSettingData") {
                // Taken from the instance sent, not from the stored one, so a change to a
                // connection must name its switch again. The first entry has to be the path of an
                // object of the host.
                const wmi::Property* host = r.find("HostResource");
                Object* sw = host && !host->value.items.empty() ? findByPath(host->value.items[0]) : nullptr;
                if (!sw)
                    return invalid;
                existing->set("EnabledState", CIM_UINT16, number(2))
                    .set("LastKnownSwitchName", CIM_STRING, text(valueOf(*sw, "ElementName")));
            }
            if (valueOf(r, "ResourceSubType") == "Microsoft:Hyper-V:Synthetic Disk Drive") {
                // A new drive is a boot source too, after those there are.
                wmi::Property* order = vssd->find("BootSourceOrder");
                std::string boot = "\\\\" + name_ + "\\" + kV2 + ":Msvm_BootSourceSettingData.InstanceID=" +
                                   Quoted(valueOf(*existing, "InstanceID") + "\\Boot");
                Value v = order->value;
                // An order that was never set is null, and the mark must go, or the list would
                // still read as null with the new entry in it.
                v.null = false;
                v.items.push_back(boot);
                order->value = v;
            }
            resulting.push_back(existing->path());
        }
        out.set("ResultingResourceSettings", CIM_REFERENCE, Value::list(resulting));
        return 0;
    }
    if (method == "ModifySystemSettings") {
        auto system = embeddedOf(in, "SystemSettings");
        Object* vssd =
            system.size() == 1 ? findById("Msvm_VirtualSystemSettingData", valueOf(system[0], "InstanceID")) : nullptr;
        if (!vssd)
            return invalid;
        // The boot order is all that this method changes, and it is replaced as a whole. Settings
        // sent without the property leave it alone.
        if (const wmi::Property* order = system[0].find("BootSourceOrder"))
            vssd->find("BootSourceOrder")->value = order->value;
        return 0;
    }
    // Puts a copy of the settings into the chain of snapshots. The copy takes over the machine's
    // Parent and the machine then points to the copy: after the snapshots A and B the machine's
    // Parent is B, B's is A and A has none.
    if (method == "CreateSnapshot") {
        const wmi::Property* affected = in ? in->find("AffectedSystem") : nullptr;
        Object* cs = affected ? findByPath(affected->value.text()) : nullptr;
        Object* vssd = cs ? findById("Msvm_VirtualSystemSettingData", "Microsoft:" + valueOf(*cs, "Name")) : nullptr;
        if (!vssd)
            return invalid;
        std::string iid = "Microsoft:" + idText("5E", nextObject_++);
        std::string parent = valueOf(*vssd, "Parent");
        Object snapshot = *vssd;
        // The path must change along with the InstanceID, or the copy would be found under the
        // path of the machine's own settings.
        snapshot.relPath = "Msvm_VirtualSystemSettingData.InstanceID=" + Quoted(iid);
        snapshot.set("InstanceID", CIM_STRING, text(iid))
            .set("VirtualSystemType", CIM_STRING, text(kSnapshot))
            .set("Parent", CIM_STRING, parent.empty() ? Value::none() : text(parent));
        std::string path = snapshot.path();
        classInstances(kV2, "Msvm_VirtualSystemSettingData")->push_back(snapshot);
        // Looked up again because push_back may have moved the list and left vssd pointing
        // nowhere. cs is still valid, as it lies in the list of another class.
        findById("Msvm_VirtualSystemSettingData", "Microsoft:" + valueOf(*cs, "Name"))
            ->set("Parent", CIM_STRING, text(path));
        out.set("ResultingSnapshot", CIM_REFERENCE, text(path));
        return 0;
    }
    if (method == "DestroySnapshot") {
        const wmi::Property* affected = in ? in->find("AffectedSnapshot") : nullptr;
        Object* snapshot = affected ? findByPath(affected->value.text()) : nullptr;
        // Refuses the machine's current settings, which have the same class as a snapshot and
        // could be named by path just as well.
        if (!snapshot || valueOf(*snapshot, "VirtualSystemType") != kSnapshot)
            return invalid;
        // Both are copied first, since the erase below destroys the object they come from.
        std::string path = snapshot->path(), parent = valueOf(*snapshot, "Parent");
        auto& list = *classInstances(kV2, "Msvm_VirtualSystemSettingData");
        // Whatever pointed to the snapshot now points to its parent, so the chain stays whole:
        // with A, B and the machine, removing B makes A the machine's Parent, and removing A
        // leaves B without one.
        for (auto& o : list)
            if (LowerText(valueOf(o, "Parent")) == LowerText(path))
                o.set("Parent", CIM_STRING, parent.empty() ? Value::none() : text(parent));
        for (auto it = list.begin(); it != list.end(); ++it)
            if (LowerText(it->path()) == LowerText(path)) {
                list.erase(it);
                break;
            }
        return 0;
    }
    return 0;
}

// Checks the embedded instances and notes them for the log. One text that starts like an instance
// but cannot be read makes the call fail with 32773; the changes themselves are read separately,
// by embeddedOf.
bool Host::readEmbedded(const Object& in, Call& call)
{
    for (const auto& p : in.properties) {
        for (const auto& item : p.value.items) {
            // Other texts, such as names and paths, are passed over. An instance has to start at
            // the first character, with no space or XML declaration before it.
            if (item.compare(0, 9, "<INSTANCE") != 0)
                continue;
            TiXmlDocument doc;
            doc.Parse(item.c_str(), nullptr, TIXML_ENCODING_UTF8);
            const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
            if (!root || std::string(root->Value()) != "INSTANCE" || !root->Attribute("CLASSNAME"))
                return false;
            Call::Instance instance{root->Attribute("CLASSNAME"), {}};
            for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
                const char* name = e->Attribute("NAME");
                std::string kind = e->Value();
                // Only named properties, plain or array, may stand directly below an instance; any
                // other element refuses the call.
                if (!name || (kind != "PROPERTY" && kind != "PROPERTY.ARRAY"))
                    return false;
                std::string value;
                // A plain property holds its VALUE itself, an array one level deeper in
                // VALUE.ARRAY. From there on both are read by the same loop.
                const TiXmlElement* holder = kind == "PROPERTY" ? e : e->FirstChildElement("VALUE.ARRAY");
                bool any = false;
                for (const TiXmlElement* v = holder ? holder->FirstChildElement("VALUE") : nullptr; v;
                     v = v->NextSiblingElement("VALUE")) {
                    // GetText gives null for an empty element, which counts as an empty text. The
                    // two values "a" and "b" become "a|b".
                    value += (any ? "|" : "") + std::string(v->GetText() ? v->GetText() : "");
                    any = true;
                }
                // No VALUE at all is noted as "(null)", while one empty VALUE is noted as an empty
                // text.
                instance.values[name] = any ? value : "(null)";
            }
            call.embedded[p.name].push_back(std::move(instance));
        }
    }
    return true;
}

} // namespace hypervsim
