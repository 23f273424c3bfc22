/*
 * Plays a VirtualBox web service from state held in memory, with medium contents in local files. A
 * listening thread accepts connections and gives each its own thread and SOAP context; a
 * ConnectionService there forwards each operation to the one shared Impl. An operation takes the
 * state's lock, is logged and counted, may be answered by an injected fault, and then works on
 * maps keyed by reference strings. Changes to controllers and attachments need a machine reached
 * through a session that locked it. Setup and inspection methods use the same lock, so they can be
 * called while requests are being served.
 */
#include "vboxweb/service.h"

#include "soapvboxBindingService.h"
#include "vboxBinding.nsmap"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace vboxweb {

namespace fs = std::filesystem;

// ------------------------------------------------------------ our own Base64

namespace {

// A letter's position is its six-bit value; Encode76 indexes it and Decode builds its reverse
// table from it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four letters. An empty input gives an empty text.
std::string Encode76(const std::string& bytes)
{
    // Lines of 76 letters (19 groups) joined by CR LF, as the service sends them.
    const size_t groups = (bytes.size() + 2) / 3;
    std::string out;
    // An upper bound that avoids growing the string: 100 bytes are 34 groups, so 136 letters plus
    // 4 reserved for breaks, of which one break of 2 is used.
    out.reserve(groups * 4 + (groups / 19 + 1) * 2);
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0, group = 0;
    for (; i + 2 < bytes.size(); i += 3, ++group) {
        // The break is written before a group, not after one, so the text never ends in a break:
        // 57 bytes fill one line of 19 groups, and the 58th starts a second line.
        if (group && group % 19 == 0)
            out += "\r\n";
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        // Only 24 bits of v are in use, so the top letter needs no mask.
        const char letters[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                                 kAlphabet[v & 63]};
        out.append(letters, 4);
    }
    // One byte left gives two letters and "==", two bytes give three letters and "=". The single
    // byte 0x4D makes v 0x4D0000, whose top two sixes are 19 and 16, so the text is "TQ==".
    if (i < bytes.size()) {
        if (group && group % 19 == 0)
            out += "\r\n";
        uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(in[i + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// False for a character outside the alphabet or a wrong length.
bool Decode(const std::string& text, std::string& out)
{
    // Reverse of the alphabet, with -1 for a character that is not in it.
    int value[256];
    for (int& v : value)
        v = -1;
    for (int k = 0; k < 64; ++k)
        value[uint8_t(kAlphabet[k])] = k;
    // Line breaks and blanks are dropped before the length is checked, so wrapped text as Encode76
    // makes it decodes too.
    std::string clean;
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            clean += c;
    }
    if (clean.size() % 4)
        return false;
    // On a false return out may hold the groups decoded before the bad one.
    out.clear();
    for (size_t i = 0; i < clean.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = clean[i + k];
            // Padding counts only in the last two places of the last group. The shift keeps the
            // bits before it in their usual positions, as if a zero letter stood there.
            if (c == '=' && i + 4 == clean.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // A letter after padding is refused, as in "TQ=A".
            if (pad || value[uint8_t(c)] < 0)
                return false;
            v = v << 6 | uint32_t(value[uint8_t(c)]);
        }
        // For "TQ==" v ends as 0x4D0000 with two pads, so just the byte 0x4D is written; each pad
        // takes one byte off the three.
        out += char(v >> 16);
        if (pad < 2)
            out += char(v >> 8 & 0xFF);
        if (pad < 1)
            out += char(v & 0xFF);
    }
    return true;
}

// gSOAP spells an underscore in a name as _USCORE, so IMachine_USCOREattachDevice becomes
// IMachine_attachDevice, the form that faults and the call log use.
std::string Published(const char* generated)
{
    std::string name = generated;
    for (size_t at; (at = name.find("_USCORE")) != std::string::npos;)
        name.replace(at, 7, "_");
    return name;
}

} // namespace

// The parts are gathered in a local fault, so out is left alone when the text is refused.
bool parse_fault(const std::string& text, Fault& out)
{
    Fault f;
    std::string rest = text;
    // Cuts "#N" off the part and keeps N. Without a "#" nth stays 0, meaning every call; a count
    // that is zero, negative or not a number is refused.
    auto takeNth = [&](std::string& part) {
        auto hash = part.find('#');
        if (hash == std::string::npos)
            return true;
        f.nth = std::atoi(part.c_str() + hash + 1);
        part.resize(hash);
        return f.nth > 0;
    };
    // The two fixed words are tested before the general form, which would refuse them for having
    // no underscore.
    if (rest.rfind("short-write", 0) == 0) {
        f.kind = Fault::ShortWrite;
        f.operation = "IMediumIO_write";
        rest = rest.substr(11);
        // Nothing but the count may follow the word, so "short-writes" is refused.
        if (!takeNth(rest) || !rest.empty())
            return false;
    } else if (rest.rfind("basestorage-result=", 0) == 0) {
        f.kind = Fault::BaseStorageResult;
        f.operation = "IMedium_createBaseStorage";
        rest = rest.substr(19);
        // "basestorage-result=5#2" leaves "5" here, giving result code 5 on the second call.
        if (!takeNth(rest) || rest.empty())
            return false;
        f.resultCode = std::atoi(rest.c_str());
    } else {
        // Split at the first colon before the count is looked for, so a "#" inside the message is
        // kept. "IMachine_getName#2:disk #3" gives count 2 and the text "disk #3".
        auto colon = rest.find(':');
        std::string op = rest.substr(0, colon);
        if (colon != std::string::npos)
            f.text = rest.substr(colon + 1);
        // Published operation names have an underscore between interface and method, so a text
        // without one is taken as a mistake.
        if (!takeNth(op) || op.find('_') == std::string::npos)
            return false;
        f.operation = op;
    }
    out = f;
    return true;
}

// ------------------------------------------------------------ the model

struct Medium {
    // ref is also the key in the media map and the base of the local file's name. location is a
    // path on the simulated host and is only compared or shown as text.
    std::string ref, location, file;
    int64_t logicalSize = 0;
    std::vector<std::string> variant;
    bool locationFails = false;
    // openForIO is refused until this is set: at once for a medium from AddMedium, by
    // createBaseStorage for one from createMedium.
    bool storageCreated = false;
    int compactions = 0;
};

// Getters and setters on firmware and graphics references also end here, through the aliases map.
struct Machine {
    std::string ref, name, osTypeId, firmware = "BIOS", state = "PoweredOff", folder, graphics;
    uint32_t vram = 0, memory = 1024, cpus = 1;
    bool registered = false;
    // Each entry is "name/bus", as in "Controller0/SATA"; lookups compare the part before the
    // first slash.
    std::vector<std::string> controllers;
    std::vector<MachineState::Attached> attachments;
    std::vector<std::string> attachmentMedia; // medium refs, parallel to attachments
    int saves = 0;
    // The session that holds the lock, empty when unlocked. It is kept in step with that session's
    // entry in sessions.
    std::string lockedBy;
};

// Holds the state and implements the operations. Its own SOAP context is used for listening;
// requests are read and answered on the context of their connection.
struct Service::Impl : public vboxBindingService {
    Options options;
    mutable std::mutex lock;
    // Listings follow the text order of the keys, so medium-10 comes before medium-2.
    std::map<std::string, Medium> media; // by ref
    std::map<std::string, Machine> machines; // by ref
    // Keeps machines in the order they were made, which the map alone would lose.
    std::vector<std::string> machineOrder;
    std::map<std::string, std::string> aliases; // graphics, firmware and session-machine refs -> machine ref
    std::map<std::string, std::string> sessions; // session ref -> locked machine ref
    // Operations finish before they answer, so a progress object is no more than its result code.
    std::map<std::string, int> progress; // ref -> result code
    std::map<std::string, std::pair<std::string, bool>> mediumIO; // ref -> medium ref, writable
    std::map<std::string, std::string> controllerBus; // storage controller ref -> its bus
    // Compared with a fault's nth; counting starts again at ClearCalls.
    std::map<std::string, int> calls; // operation -> count
    std::vector<CallRecord> log;
    std::vector<Fault> faults;
    int next = 1;
    std::string dataDir;
    bool ownDataDir = false;
    std::thread server;
    std::atomic<bool> stopping{false};
    // Atomic because port() reads it without a lock; 0 while not serving.
    std::atomic<uint16_t> boundPort{0};
    // The connections being served, each on a thread of its own; a finished
    // one is joined at the next accept, the others at stop.
    struct Connection {
        std::thread thread;
        int socket = -1;
        std::atomic<bool> done{false};
    };
    std::mutex connectionsLock;
    // A list, because each connection's thread keeps a reference to its done flag, and list
    // elements stay put when others are removed or spliced.
    std::list<Connection> connections;
    std::string websession;

    // Connections are given a ConnectionService instead of a copy of this object.
    vboxBindingService* copy() override { return nullptr; }

    // One counter serves the different kinds, as in medium-1, machine-2, session-3. It is plain
    // shared state, so callers hold the lock.
    std::string NewRef(const std::string& kind) { return kind + "-" + std::to_string(next++); }

    // The caller holds the lock. ftruncate sets the file's size without writing data, so a large
    // medium takes little room on disk and reads as zeros.
    std::string AddMediumLocked(const MediumSpec& spec)
    {
        Medium m;
        m.ref = NewRef("medium");
        m.location = spec.location;
        m.logicalSize = spec.logicalSize;
        m.variant = spec.variant;
        m.locationFails = spec.locationFails;
        m.file = dataDir + "/" + m.ref + ".raw";
        m.storageCreated = true;
        int fd = ::open(m.file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (ftruncate(fd, spec.logicalSize) != 0) { }
            ::close(fd);
        }
        media[m.ref] = m;
        return m.ref;
    }

    // Compares the location as exact text, case and slashes included; null when no medium matches.
    // The caller holds the lock.
    Medium* MediumAt(const std::string& location)
    {
        for (auto& [ref, m] : media) {
            if (m.location == location)
                return &m;
        }
        return nullptr;
    }

    // Tries the reference as a machine first, then follows one alias to a machine. The caller
    // holds the lock, and the pointer is meant for use under it.
    Machine* MachineOf(const std::string& ref)
    {
        auto it = machines.find(ref);
        if (it == machines.end()) {
            auto alias = aliases.find(ref);
            if (alias == aliases.end())
                return nullptr;
            it = machines.find(alias->second);
            if (it == machines.end())
                return nullptr;
        }
        return &it->second;
    }

    // The context of the connection whose request the calling thread serves.
    static inline thread_local struct soap* t_Request = nullptr;

    // The fault text goes to the context of the connection that the calling thread serves, so
    // t_Request must be set before an operation runs.
    int Fail(const std::string& text) { return ::soap_sender_fault(t_Request, text.c_str(), nullptr); }

    // Logs the call and answers an injected fault; -1 when the call goes on.
    int Begin(const char* generated, const std::string& self, std::vector<std::string> args, const Fault** special)
    {
        const std::string op = Published(generated);
        // Logged before the faults are looked at, so calls answered with a fault appear in the log
        // too.
        log.push_back({op, self, std::move(args)});
        const int count = ++calls[op];
        if (special)
            *special = nullptr;
        // The first matching SOAP fault ends the call. Other kinds are handed to the operation
        // through special, the last match winning, and the operation decides what to do with them.
        for (const auto& f : faults) {
            if (f.operation != op || (f.nth != 0 && f.nth != count))
                continue;
            if (f.kind == Fault::SoapFault)
                return Fail(f.text);
            // Points into faults, which cannot change while the operation holds the lock.
            if (special)
                *special = &f;
        }
        return -1;
    }

    // One fixed reference stands for the service: every successful logon gets the same one.
    bool ValidService(const std::string& ref) const { return !ref.empty() && ref == "vbox-1"; }

// The one name gives the method and its request and response types, and through __func__ also the
// operation name that BEGIN logs.
#define VBOX_OP(Name) int Name(_vbox__##Name* req, _vbox__##Name##Response* resp) override
// Takes the lock until the operation returns, logs the call and leaves on an injected fault. Its
// variables must stay in the operation's own scope, so it cannot be wrapped in braces. It comes
// before any use of the shared state.
#define BEGIN(self, ...)                                                                                               \
    std::lock_guard<std::mutex> hold(lock);                                                                            \
    const Fault* special = nullptr;                                                                                    \
    if (int r = Begin(__func__, self, {__VA_ARGS__}, &special); r >= 0)                                                \
        return r;                                                                                                      \
    (void)special;

    // -------------------------------------------------------- session and host

    VBOX_OP(IWebsessionManager_USCORElogon)
    {
        // The user name alone is passed to the log; the password is not.
        BEGIN(req->username)
        if (req->username != options.user || req->password != options.password)
            return Fail("Invalid username or password");
        resp->returnval = "vbox-1";
        return SOAP_OK;
    }
    VBOX_OP(IWebsessionManager_USCOREgetSessionObject)
    {
        BEGIN(req->refIVirtualBox)
        if (!ValidService(req->refIVirtualBox))
            return Fail("Invalid managed object reference");
        resp->returnval = NewRef("session");
        // An empty machine reference marks a session that has locked nothing yet.
        sessions[resp->returnval] = "";
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREgetHost)
    {
        BEGIN(req->_USCOREthis)
        if (!ValidService(req->_USCOREthis))
            return Fail("Invalid managed object reference");
        resp->returnval = "host-1";
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREgetVersion)
    {
        BEGIN(req->_USCOREthis)
        if (!ValidService(req->_USCOREthis))
            return Fail("Invalid managed object reference");
        resp->returnval = options.version;
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREgetSystemProperties)
    {
        BEGIN(req->_USCOREthis)
        if (!ValidService(req->_USCOREthis))
            return Fail("Invalid managed object reference");
        resp->returnval = "sysprops-1";
        return SOAP_OK;
    }
    VBOX_OP(ISystemProperties_USCOREgetDefaultMachineFolder)
    {
        BEGIN(req->_USCOREthis)
        resp->returnval = options.defaultMachineFolder;
        return SOAP_OK;
    }
    VBOX_OP(IHost_USCOREgetArchitecture)
    {
        BEGIN(req->_USCOREthis)
        if (req->_USCOREthis != "host-1")
            return Fail("Invalid managed object reference");
        resp->returnval = options.hostArchitecture;
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREgetPlatformProperties)
    {
        // The platform is carried in the reference itself, so nothing has to be stored for it.
        BEGIN(req->_USCOREthis, req->platform)
        resp->returnval = "platprops-" + req->platform;
        return SOAP_OK;
    }
    VBOX_OP(IPlatformProperties_USCOREgetSupportedGuestOSTypes)
    {
        // The whole table is returned whatever platform the reference names; each entry states its
        // own architecture.
        BEGIN(req->_USCOREthis)
        for (const auto& t : options.guestOSTypes) {
            vbox__IGuestOSType out;
            out.familyId = t.familyId;
            out.id = t.id;
            out.description = t.id;
            out.platformArchitecture = t.architecture;
            resp->returnval.push_back(out);
        }
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREgetMachines)
    {
        // A machine from createMachine is left out until registerMachine has been called for it.
        BEGIN(req->_USCOREthis)
        for (const auto& ref : machineOrder) {
            if (machines[ref].registered)
                resp->returnval.push_back(ref);
        }
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREgetHardDisks)
    {
        BEGIN(req->_USCOREthis)
        for (const auto& [ref, m] : media)
            resp->returnval.push_back(ref);
        return SOAP_OK;
    }

    // -------------------------------------------------------- machines

#define MACHINE_OR_FAIL(ref)                                                                                           \
    Machine* machine = MachineOf(ref);                                                                                 \
    if (machine == nullptr)                                                                                            \
        return Fail("Invalid managed object reference");

    VBOX_OP(IMachine_USCOREgetName)
    {
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = machine->name;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetFirmwareSettings)
    {
        // Derived from the machine's reference, so asking again gives the same one. The alias lets
        // the firmware operations find the machine with the ordinary lookup.
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = "firmware-" + machine->ref;
        aliases[resp->returnval] = machine->ref;
        return SOAP_OK;
    }
    VBOX_OP(IFirmwareSettings_USCOREgetFirmwareType)
    {
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = machine->firmware;
        return SOAP_OK;
    }
    VBOX_OP(IFirmwareSettings_USCOREsetFirmwareType)
    {
        BEGIN(req->_USCOREthis, req->firmwareType)
        MACHINE_OR_FAIL(req->_USCOREthis) machine->firmware = req->firmwareType;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetMediumAttachments)
    {
        // The same index reads both vectors, which are always extended together. An attachment
        // whose medium was not known has an empty medium reference.
        BEGIN(req->_USCOREthis)
        MACHINE_OR_FAIL(req->_USCOREthis) for (size_t i = 0; i < machine->attachments.size(); ++i)
        {
            vbox__IMediumAttachment a;
            a.medium = machine->attachmentMedia[i];
            a.controller = machine->attachments[i].controller;
            a.port = machine->attachments[i].port;
            a.device = machine->attachments[i].device;
            a.type = machine->attachments[i].type;
            resp->returnval.push_back(a);
        }
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetStorageControllerByName)
    {
        BEGIN(req->_USCOREthis, req->name)
        MACHINE_OR_FAIL(req->_USCOREthis) for (const auto& c : machine->controllers)
        {
            if (c.substr(0, c.find('/')) == req->name) {
                // Each call makes a new reference for the same controller; earlier ones keep
                // working, since entries in controllerBus are not removed.
                const std::string ref = NewRef("controller");
                controllerBus[ref] = c.substr(c.find('/') + 1);
                resp->returnval = ref;
                return SOAP_OK;
            }
        }
        return Fail("Could not find a storage controller named '" + req->name + "'");
    }
    VBOX_OP(IStorageController_USCOREgetBus)
    {
        BEGIN(req->_USCOREthis)
        auto bus = controllerBus.find(req->_USCOREthis);
        if (bus == controllerBus.end())
            return Fail("Invalid managed object reference");
        resp->returnval = bus->second;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetSnapshotFolder)
    {
        // A folder "/vms/a" gives "/vms/a/Snapshots", while "D:\vms\a" is continued with a
        // backslash.
        BEGIN(req->_USCOREthis)
        MACHINE_OR_FAIL(req->_USCOREthis)
        resp->returnval = machine->folder + SeparatorOf(machine->folder) + "Snapshots";
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetMemorySize)
    {
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = machine->memory;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetCPUCount)
    {
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = machine->cpus;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetOSTypeId)
    {
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = machine->osTypeId;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetState)
    {
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = machine->state;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREsetMemorySize)
    {
        // Takes effect at once on the machine's record, through a direct or a session reference;
        // saveSettings is not what applies it.
        BEGIN(req->_USCOREthis, std::to_string(req->memorySize))
        MACHINE_OR_FAIL(req->_USCOREthis) machine->memory = req->memorySize;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREsetCPUCount)
    {
        BEGIN(req->_USCOREthis, std::to_string(req->CPUCount))
        MACHINE_OR_FAIL(req->_USCOREthis) machine->cpus = req->CPUCount;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREgetGraphicsAdapter)
    {
        // Works like the firmware reference: a fixed name for the machine plus an alias back to
        // it.
        BEGIN(req->_USCOREthis) MACHINE_OR_FAIL(req->_USCOREthis) resp->returnval = "graphics-" + machine->ref;
        aliases[resp->returnval] = machine->ref;
        return SOAP_OK;
    }
    VBOX_OP(IGraphicsAdapter_USCOREsetGraphicsControllerType)
    {
        BEGIN(req->_USCOREthis, req->graphicsControllerType)
        MACHINE_OR_FAIL(req->_USCOREthis) machine->graphics = req->graphicsControllerType;
        return SOAP_OK;
    }
    VBOX_OP(IGraphicsAdapter_USCOREsetVRAMSize)
    {
        BEGIN(req->_USCOREthis, std::to_string(req->VRAMSize))
        MACHINE_OR_FAIL(req->_USCOREthis) machine->vram = req->VRAMSize;
        return SOAP_OK;
    }

    static std::string SeparatorOf(const std::string& folder)
    {
        // A backslash anywhere, or no slash at all, means Windows style; only a path with slashes
        // alone gets a slash.
        return folder.find('\\') != std::string::npos || folder.find('/') == std::string::npos ? "\\" : "/";
    }

    VBOX_OP(IVirtualBox_USCOREcreateMachine)
    {
        BEGIN(req->_USCOREthis, req->settingsFile, req->name, req->platform, req->osTypeId, req->flags)
        if (!ValidService(req->_USCOREthis))
            return Fail("Invalid managed object reference");
        if (req->name.empty())
            return Fail("Machine name must not be empty");
        // Starts from the record's defaults: BIOS firmware, 1024 MB, one processor, no controllers
        // and not registered. Controllers have to be added before anything can be attached.
        Machine m;
        m.ref = NewRef("machine");
        m.name = req->name;
        m.osTypeId = req->osTypeId;
        m.folder = options.defaultMachineFolder + SeparatorOf(options.defaultMachineFolder) + req->name;
        machines[m.ref] = m;
        machineOrder.push_back(m.ref);
        resp->returnval = m.ref;
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREregisterMachine)
    {
        BEGIN(req->_USCOREthis, req->machine) MACHINE_OR_FAIL(req->machine) machine->registered = true;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCORElockMachine)
    {
        BEGIN(req->_USCOREthis, req->session, req->lockType)
        MACHINE_OR_FAIL(req->_USCOREthis) auto session = sessions.find(req->session);
        if (session == sessions.end())
            return Fail("Invalid session reference");
        // The session that already holds the lock may lock again; another one is refused. The lock
        // type is logged but makes no difference.
        if (!machine->lockedBy.empty() && machine->lockedBy != req->session)
            return Fail("The machine is already locked by another session");
        // Both sides are recorded: Mutable checks the machine's entry, getMachine and
        // unlockMachine the session's.
        machine->lockedBy = req->session;
        session->second = machine->ref;
        return SOAP_OK;
    }
    VBOX_OP(ISession_USCOREgetMachine)
    {
        BEGIN(req->_USCOREthis)
        auto session = sessions.find(req->_USCOREthis);
        if (session == sessions.end() || session->second.empty())
            return Fail("The session is not locked");
        // For session-3 this is "session-machine-session-3". The name depends on the session
        // alone, so when the session locks another machine later the alias is pointed at that one.
        resp->returnval = "session-machine-" + req->_USCOREthis;
        aliases[resp->returnval] = session->second;
        return SOAP_OK;
    }
    VBOX_OP(ISession_USCOREunlockMachine)
    {
        BEGIN(req->_USCOREthis)
        auto session = sessions.find(req->_USCOREthis);
        if (session == sessions.end() || session->second.empty())
            return Fail("The session is not locked");
        // Clears both sides of the lock. The session's alias stays, so getters still resolve it,
        // but Mutable refuses it because lockedBy is empty.
        if (Machine* m = MachineOf(session->second))
            m->lockedBy.clear();
        session->second.clear();
        return SOAP_OK;
    }
    // A mutable machine is one reached through a session that holds its lock.
    Machine* Mutable(const std::string& ref)
    {
        // A plain machine reference is refused even while the machine is locked.
        if (ref.rfind("session-machine-", 0) != 0)
            return nullptr;
        Machine* m = MachineOf(ref);
        // The prefix is 16 characters long; what follows is the session reference, which must be
        // the current lock holder.
        if (m == nullptr || m->lockedBy != ref.substr(16))
            return nullptr;
        return m;
    }
    VBOX_OP(IMachine_USCOREaddStorageController)
    {
        BEGIN(req->_USCOREthis, req->name, req->connectionType)
        Machine* m = Mutable(req->_USCOREthis);
        if (m == nullptr)
            return Fail("The machine is not mutable");
        // Names must be unique on a machine, since attachments and lookups find a controller by
        // name.
        for (const auto& c : m->controllers) {
            if (c.substr(0, c.find('/')) == req->name)
                return Fail("Storage controller named '" + req->name + "' already exists");
        }
        m->controllers.push_back(req->name + "/" + req->connectionType);
        resp->returnval = "controller-" + req->name;
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREattachDevice)
    {
        BEGIN(req->_USCOREthis, req->name, std::to_string(req->controllerPort), std::to_string(req->device), req->type,
              req->medium)
        Machine* m = Mutable(req->_USCOREthis);
        if (m == nullptr)
            return Fail("The machine is not mutable");
        // Controller, place and medium are checked before anything is changed, so a refused call
        // leaves the machine as it was.
        bool hasController = false;
        for (const auto& c : m->controllers)
            hasController |= c.substr(0, c.find('/')) == req->name;
        if (!hasController)
            return Fail("No storage controller named '" + req->name + "'");
        for (const auto& a : m->attachments) {
            // A place is in use only when controller, port and device all match; port 0 device 1
            // is free beside port 0 device 0.
            if (a.controller == req->name && a.port == req->controllerPort && a.device == req->device)
                return Fail("Port " + std::to_string(req->controllerPort) + " is already in use");
        }
        auto medium = media.find(req->medium);
        if (medium == media.end())
            return Fail("Invalid medium reference");
        // The location is copied for reports, while the reference in the next line is what
        // deleteStorage compares. Both vectors must grow together.
        m->attachments.push_back({req->name, req->controllerPort, req->device, req->type, medium->second.location});
        m->attachmentMedia.push_back(req->medium);
        return SOAP_OK;
    }
    VBOX_OP(IMachine_USCOREsaveSettings)
    {
        BEGIN(req->_USCOREthis)
        Machine* m = Mutable(req->_USCOREthis);
        if (m == nullptr)
            return Fail("The machine is not mutable");
        // The changes were applied when they were made, so saving only counts, for a test to read
        // back.
        ++m->saves;
        return SOAP_OK;
    }

    // -------------------------------------------------------- media

#define MEDIUM_OR_FAIL(ref)                                                                                            \
    auto found = media.find(ref);                                                                                      \
    if (found == media.end())                                                                                          \
        return Fail("Invalid managed object reference");                                                               \
    Medium& medium = found->second;

    VBOX_OP(IMedium_USCOREgetName)
    {
        // The location may use either kind of slash, so the name is what follows the last of them,
        // or the whole text when there is none.
        BEGIN(req->_USCOREthis) MEDIUM_OR_FAIL(req->_USCOREthis) auto slash = medium.location.find_last_of("/\\");
        resp->returnval = slash == std::string::npos ? medium.location : medium.location.substr(slash + 1);
        return SOAP_OK;
    }
    VBOX_OP(IMedium_USCOREgetLocation)
    {
        // A medium marked locationFails refuses only this question; its other operations work as
        // usual.
        BEGIN(req->_USCOREthis)
        MEDIUM_OR_FAIL(req->_USCOREthis) if (medium.locationFails) return Fail("The medium is inaccessible");
        resp->returnval = medium.location;
        return SOAP_OK;
    }
    VBOX_OP(IMedium_USCOREgetVariant)
    {
        BEGIN(req->_USCOREthis) MEDIUM_OR_FAIL(req->_USCOREthis) resp->returnval = medium.variant;
        return SOAP_OK;
    }
    VBOX_OP(IMedium_USCOREgetLogicalSize)
    {
        BEGIN(req->_USCOREthis) MEDIUM_OR_FAIL(req->_USCOREthis) resp->returnval = medium.logicalSize;
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREcreateMedium)
    {
        BEGIN(req->_USCOREthis, req->format, req->location, req->accessMode, req->aDeviceTypeType)
        if (!ValidService(req->_USCOREthis))
            return Fail("Invalid managed object reference");
        if (MediumAt(req->location))
            return Fail("A medium at '" + req->location + "' already exists");
        // Only the record is made. Size stays 0 and there is no local file until
        // createBaseStorage, so the medium cannot be opened for I/O yet.
        Medium m;
        m.ref = NewRef("medium");
        m.location = req->location;
        m.file = dataDir + "/" + m.ref + ".raw";
        media[m.ref] = m;
        resp->returnval = m.ref;
        return SOAP_OK;
    }
    VBOX_OP(IVirtualBox_USCOREopenMedium)
    {
        // Finds a medium that is already known and returns its existing reference. The device
        // type, access mode and new-identifier flag are only logged.
        BEGIN(req->_USCOREthis, req->location, req->deviceType, req->accessMode, req->forceNewUuid ? "true" : "false")
        Medium* m = MediumAt(req->location);
        if (m == nullptr)
            return Fail("Could not find file for the medium '" + req->location + "'");
        resp->returnval = m->ref;
        return SOAP_OK;
    }
    VBOX_OP(IMedium_USCOREresize)
    {
        // Changes the recorded size and leaves the local file alone. After growing, the part
        // beyond the file's end reads as zeros, and a write there extends the file.
        BEGIN(req->_USCOREthis, std::to_string(req->logicalSize))
        MEDIUM_OR_FAIL(req->_USCOREthis) medium.logicalSize = req->logicalSize;
        resp->returnval = NewRef("progress");
        progress[resp->returnval] = 0;
        return SOAP_OK;
    }
    VBOX_OP(IMedium_USCOREcreateBaseStorage)
    {
        // Joined before BEGIN, which logs it; it reads only the request, so the lock is not needed
        // yet.
        std::string variant;
        for (const auto& v : req->variant)
            variant += (variant.empty() ? "" : ",") + v;
        BEGIN(req->_USCOREthis, std::to_string(req->logicalSize), variant)
        MEDIUM_OR_FAIL(req->_USCOREthis) resp->returnval = NewRef("progress");
        // The call itself succeeds and only getResultCode shows the failure. The medium keeps its
        // old size and variant and gets no storage.
        if (special && special->kind == Fault::BaseStorageResult) {
            progress[resp->returnval] = special->resultCode;
            return SOAP_OK;
        }
        progress[resp->returnval] = 0;
        medium.logicalSize = req->logicalSize;
        // "Standard" always leads, so a request for "Fixed" is reported as "Standard", "Fixed".
        medium.variant = {"Standard"};
        for (const auto& v : req->variant)
            medium.variant.push_back(v);
        // Truncating first drops any earlier contents, so the new storage reads as zeros
        // throughout.
        int fd = ::open(medium.file.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, req->logicalSize) != 0) {
            if (fd >= 0)
                ::close(fd);
            return Fail("Could not create the medium storage unit");
        }
        ::close(fd);
        medium.storageCreated = true;
        return SOAP_OK;
    }
    VBOX_OP(IMedium_USCOREcompact)
    {
        // The local file is not touched; compacting is only counted.
        BEGIN(req->_USCOREthis) MEDIUM_OR_FAIL(req->_USCOREthis)++ medium.compactions;
        resp->returnval = NewRef("progress");
        progress[resp->returnval] = 0;
        return SOAP_OK;
    }
    // The storage of a medium that is neither open for I/O nor attached is
    // deleted, and the medium goes with it.
    VBOX_OP(IMedium_USCOREdeleteStorage)
    {
        BEGIN(req->_USCOREthis)
        MEDIUM_OR_FAIL(req->_USCOREthis)
        for (const auto& [io, open] : mediumIO)
            if (open.first == medium.ref)
                return Fail("Medium '" + medium.location + "' is locked for reading by another task");
        // Looks at registered and unregistered machines alike.
        for (const auto& [ref, machine] : machines)
            for (const auto& attached : machine.attachmentMedia)
                if (attached == medium.ref)
                    return Fail("Cannot delete storage: medium '" + medium.location +
                                "' is still attached to the following virtual machine: " + machine.name);
        ::unlink(medium.file.c_str());
        // Ends the record that medium refers to, so nothing after this line may use medium or
        // found.
        media.erase(found);
        resp->returnval = NewRef("progress");
        progress[resp->returnval] = 0;
        return SOAP_OK;
    }
    VBOX_OP(IProgress_USCOREwaitForCompletion)
    {
        // Returns at once for a known reference, as the work is already done; the timeout is only
        // logged.
        BEGIN(req->_USCOREthis, std::to_string(req->timeout))
        if (!progress.count(req->_USCOREthis))
            return Fail("Invalid managed object reference");
        return SOAP_OK;
    }
    VBOX_OP(IProgress_USCOREgetResultCode)
    {
        // The entry is kept after being read, so the result can be asked for again.
        BEGIN(req->_USCOREthis)
        auto it = progress.find(req->_USCOREthis);
        if (it == progress.end())
            return Fail("Invalid managed object reference");
        resp->returnval = it->second;
        return SOAP_OK;
    }
    VBOX_OP(IMedium_USCOREopenForIO)
    {
        BEGIN(req->_USCOREthis, req->writable ? "true" : "false")
        MEDIUM_OR_FAIL(req->_USCOREthis) if (!medium.storageCreated) return Fail("The medium has no storage");
        resp->returnval = NewRef("mediumio");
        // Each open makes its own handle, and a medium may have several. deleteStorage is refused
        // until the last one is closed.
        mediumIO[resp->returnval] = {medium.ref, req->writable};
        return SOAP_OK;
    }
    VBOX_OP(IMediumIO_USCOREwrite)
    {
        // The size logged is that of the Base64 text, not of the decoded bytes: three bytes show
        // as 4.
        BEGIN(req->_USCOREthis, std::to_string(req->offset), std::to_string(req->data.size()))
        auto io = mediumIO.find(req->_USCOREthis);
        if (io == mediumIO.end())
            return Fail("Invalid managed object reference");
        if (!io->second.second)
            return Fail("The medium is not open for writing");
        std::string bytes;
        if (!Decode(req->data, bytes))
            return Fail("Invalid Base64 data");
        // The entry is there to be found, because a medium with an open handle cannot be deleted.
        Medium& medium = media[io->second.first];
        // Checked with the full length, before a short write trims it. On a medium of 1024 bytes,
        // 512 bytes at offset 512 pass and 513 are refused.
        if (req->offset < 0 || req->offset + int64_t(bytes.size()) > medium.logicalSize)
            return Fail("Write beyond the end of the medium");
        // The last byte is dropped, so both the file and the returned count are one short of what
        // was sent. An empty write has nothing to drop.
        if (special && special->kind == Fault::ShortWrite && !bytes.empty())
            bytes.pop_back();
        int fd = ::open(medium.file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), req->offset) != ssize_t(bytes.size())) {
            if (fd >= 0)
                ::close(fd);
            return Fail("Write failed");
        }
        ::close(fd);
        resp->returnval = unsigned(bytes.size());
        return SOAP_OK;
    }
    VBOX_OP(IMediumIO_USCOREread)
    {
        BEGIN(req->_USCOREthis, std::to_string(req->offset), std::to_string(req->size))
        auto io = mediumIO.find(req->_USCOREthis);
        if (io == mediumIO.end())
            return Fail("Invalid managed object reference");
        Medium& medium = media[io->second.first];
        // An offset equal to the size is accepted and answers with no data.
        if (req->offset < 0 || req->offset > medium.logicalSize)
            return Fail("Read beyond the end of the medium");
        // Cut to what remains: 100 bytes asked at offset 1000 of a 1024-byte medium give 24.
        size_t size = size_t(std::min<int64_t>(req->size, medium.logicalSize - req->offset));
        // Filled with zeros first: when the file is shorter than the logical size, pread stops
        // early and the rest stays zero, so the answer still has the full length.
        std::string bytes(size, '\0');
        int fd = ::open(medium.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || pread(fd, bytes.data(), size, req->offset) < 0) {
            if (fd >= 0)
                ::close(fd);
            return Fail("Read failed");
        }
        ::close(fd);
        resp->returnval = Encode76(bytes);
        return SOAP_OK;
    }
    VBOX_OP(IMediumIO_USCOREclose)
    {
        // Closing gives up the handle and with it the hold on the medium; closing the same handle
        // twice is a fault.
        BEGIN(req->_USCOREthis)
        if (!mediumIO.erase(req->_USCOREthis))
            return Fail("Invalid managed object reference");
        return SOAP_OK;
    }
#undef BEGIN
#undef VBOX_OP

    // Accepts connections and serves each on a thread of its own with a
    // context of its own, as the service does: the requests of several
    // connections (the read-ahead's) are read, run and answered side by
    // side; the operations themselves take the state's lock one at a time.
    void Serve()
    {
        // accept gives up after the time-out set in start, so the flag is looked at regularly even
        // when nobody connects.
        while (!stopping) {
            SOAP_SOCKET s = accept();
            if (!soap_valid_socket(s)) {
                if (soap->errnum == 0) // the accept time-out: look at the stop flag
                    continue;
                if (stopping)
                    break;
                continue;
            }
            // Held until the new connection is entered with its socket and thread, because
            // ServeConnection needs the same lock to mark itself done.
            std::lock_guard<std::mutex> hold(connectionsLock);
            // A done flag seen here was set under this lock, so the thread has left its last
            // locked step and the join does not wait for this one.
            connections.remove_if([](Connection& c) {
                if (!c.done)
                    return false;
                c.thread.join();
                return true;
            });
            // stop may have been called while accept was returning a connection; that one is
            // closed without being served.
            if (stopping) {
                soap_closesock(soap);
                break;
            }
            soap->socket = SOAP_INVALID_SOCKET; // the connection's context owns it now
            // The thread is handed a reference to this element's done flag, so the element must
            // stay in the list or be moved by splice until it is joined.
            Connection& c = connections.emplace_back();
            c.socket = int(s);
            c.thread = std::thread([this, s, &c] { ServeConnection(s, c.done); });
        }
    }

    // The requests of one connection until it closes, on a service object
    // and context of its own (the generated dispatch sets up the context of
    // the object it runs on at every request); done once its socket is
    // closed, so that stop never shuts another's socket of the same number.
    void ServeConnection(SOAP_SOCKET socket, std::atomic<bool>& done);

    // Ends every connection (one that sends nothing would keep its thread in
    // its read) and waits for their threads.
    void EndConnections()
    {
        std::list<Connection> ending;
        {
            std::lock_guard<std::mutex> hold(connectionsLock);
            // A done connection's socket is already closed and its number may be in use again, so
            // it is passed over. Shutting the others down ends their pending reads.
            for (Connection& c : connections)
                if (!c.done)
                    ::shutdown(c.socket, SHUT_RDWR);
            // Moved out so the joins happen without the lock. The threads need it for their last
            // step, so joining while holding it would deadlock; splicing leaves the elements, and
            // the references to them, in place.
            ending.splice(ending.end(), connections);
        }
        for (Connection& c : ending)
            c.thread.join();
    }
};

namespace {

// One connection's service object: its own context, the operations those of
// the service's state.
class ConnectionService final : public vboxBindingService {
public:
    // Keeps a reference to the Impl, which outlives it: stop joins the connection threads before
    // the Impl goes.
    ConnectionService(Service::Impl& impl, soap_mode imode, soap_mode omode)
        : vboxBindingService(imode, omode), m_impl(impl)
    { }
    vboxBindingService* copy() override { return nullptr; }

// Passes the request to the shared object unchanged. A new operation needs a line below as well as
// its VBOX_OP in Impl.
#define FORWARD(Name)                                                                                                  \
    int Name(_vbox__##Name* req, _vbox__##Name##Response* resp) override { return m_impl.Name(req, resp); }
    FORWARD(IWebsessionManager_USCORElogon)
    FORWARD(IWebsessionManager_USCOREgetSessionObject)
    FORWARD(IVirtualBox_USCOREgetHost)
    FORWARD(IVirtualBox_USCOREgetVersion)
    FORWARD(IVirtualBox_USCOREgetSystemProperties)
    FORWARD(ISystemProperties_USCOREgetDefaultMachineFolder)
    FORWARD(IHost_USCOREgetArchitecture)
    FORWARD(IVirtualBox_USCOREgetPlatformProperties)
    FORWARD(IPlatformProperties_USCOREgetSupportedGuestOSTypes)
    FORWARD(IVirtualBox_USCOREgetMachines)
    FORWARD(IVirtualBox_USCOREgetHardDisks)
    FORWARD(IMachine_USCOREgetName)
    FORWARD(IMachine_USCOREgetFirmwareSettings)
    FORWARD(IFirmwareSettings_USCOREgetFirmwareType)
    FORWARD(IFirmwareSettings_USCOREsetFirmwareType)
    FORWARD(IMachine_USCOREgetMediumAttachments)
    FORWARD(IMachine_USCOREgetStorageControllerByName)
    FORWARD(IStorageController_USCOREgetBus)
    FORWARD(IMachine_USCOREgetSnapshotFolder)
    FORWARD(IMachine_USCOREgetMemorySize)
    FORWARD(IMachine_USCOREgetCPUCount)
    FORWARD(IMachine_USCOREgetOSTypeId)
    FORWARD(IMachine_USCOREgetState)
    FORWARD(IMachine_USCOREsetMemorySize)
    FORWARD(IMachine_USCOREsetCPUCount)
    FORWARD(IMachine_USCOREgetGraphicsAdapter)
    FORWARD(IGraphicsAdapter_USCOREsetGraphicsControllerType)
    FORWARD(IGraphicsAdapter_USCOREsetVRAMSize)
    FORWARD(IVirtualBox_USCOREcreateMachine)
    FORWARD(IVirtualBox_USCOREregisterMachine)
    FORWARD(IMachine_USCORElockMachine)
    FORWARD(ISession_USCOREgetMachine)
    FORWARD(ISession_USCOREunlockMachine)
    FORWARD(IMachine_USCOREaddStorageController)
    FORWARD(IMachine_USCOREattachDevice)
    FORWARD(IMachine_USCOREsaveSettings)
    FORWARD(IMedium_USCOREgetName)
    FORWARD(IMedium_USCOREgetLocation)
    FORWARD(IMedium_USCOREgetVariant)
    FORWARD(IMedium_USCOREgetLogicalSize)
    FORWARD(IVirtualBox_USCOREcreateMedium)
    FORWARD(IVirtualBox_USCOREopenMedium)
    FORWARD(IMedium_USCOREresize)
    FORWARD(IMedium_USCOREcreateBaseStorage)
    FORWARD(IMedium_USCOREcompact)
    FORWARD(IMedium_USCOREdeleteStorage)
    FORWARD(IProgress_USCOREwaitForCompletion)
    FORWARD(IProgress_USCOREgetResultCode)
    FORWARD(IMedium_USCOREopenForIO)
    FORWARD(IMediumIO_USCOREwrite)
    FORWARD(IMediumIO_USCOREread)
    FORWARD(IMediumIO_USCOREclose)
#undef FORWARD

private:
    Service::Impl& m_impl;
};

} // namespace

void Service::Impl::ServeConnection(SOAP_SOCKET socket, std::atomic<bool>& done)
{
    // Takes over the listening context's modes, so the output mode set in start also applies to
    // replies made here.
    ConnectionService connection(*this, soap->imode, soap->omode);
    struct soap* request = connection.soap;
    // A new context has its own default limits, so the ones set in the Service constructor are
    // carried over by hand.
    request->recv_maxlength = soap->recv_maxlength;
    request->maxlevel = soap->maxlevel;
    request->socket = socket;
    // Set before serving, because Fail writes its text to this context, and cleared before the
    // context is torn down.
    t_Request = request;
    connection.serve();
    t_Request = nullptr;
    // Frees the objects that the requests were read into, once no operation uses them any more.
    connection.destroy();
    // Closing and marking happen under one hold of the lock, so EndConnections sees either an open
    // socket or a finished connection.
    std::lock_guard<std::mutex> hold(connectionsLock);
    soap_closesock(request);
    done = true;
}

Service::Service(Options options) : m_impl(std::make_unique<Impl>())
{
    auto& impl = *m_impl;
    impl.options = std::move(options);
    // An empty table from the caller means the default one; any entry at all replaces it entirely.
    if (impl.options.guestOSTypes.empty()) {
        impl.options.guestOSTypes = {
            {"Windows", "Windows10_64", "x86"},
            {"Windows", "Windows11_64", "x86"},
            {"Windows", "Windows2022_64", "x86"},
            {"Linux", "Ubuntu_64", "x86"},
            {"Linux", "Debian_64", "x86"},
            {"Linux", "Ubuntu_arm64", "ARM"},
            {"Other", "Other", "x86"},
            {"BSD", "FreeBSD_64", "x86"},
        };
    }
    // AddFault and ClearFaults work on this copy, so cleared faults do not come back from the
    // options.
    impl.faults = impl.options.faults;
    impl.dataDir = impl.options.dataDir;
    if (impl.dataDir.empty()) {
        // mkdtemp fills in the six X letters in place, so pattern holds the real folder name
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "vboxweb-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            impl.dataDir = pattern;
        // Decides whether the destructor deletes the folder; one named by the caller is left with
        // its files.
        impl.ownDataDir = true;
    }
    // 256 shifted by 20 is 268435456, so a request may have up to 256 MiB.
    impl.soap->recv_maxlength = 256u << 20;
    impl.soap->maxlevel = 32;
    impl.soap->bind_flags = SO_REUSEADDR;
}

Service::~Service()
{
    // The threads must have ended before the folder goes, as operations open files in it.
    stop();
    if (m_impl->ownDataDir && !m_impl->dataDir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_impl->dataDir, ignored);
    }
}

// False when already running or when the address cannot be bound. It can be started again after
// stop, with its state kept.
bool Service::start(std::uint16_t port)
{
    auto& impl = *m_impl;
    if (impl.server.joinable())
        return false;
    impl.soap->accept_timeout = -100000; // 100 ms, so that stop is seen
    // Each reply is made once, in memory, and sent with its length (without
    // this the runtime makes it twice: once to count its bytes).
    soap_set_omode(impl.soap, SOAP_IO_STORE);
    if (!soap_valid_socket(impl.bind("127.0.0.1", port, 16)))
        return false;
    // With port 0 the system picks one, so the real number is read back from the listening socket.
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    getsockname(impl.soap->master, reinterpret_cast<sockaddr*>(&addr), &length);
    impl.boundPort = ntohs(addr.sin_port);
    // Cleared before the thread starts; left over from an earlier stop, it would end Serve at
    // once.
    impl.stopping = false;
    impl.server = std::thread([&impl] { impl.Serve(); });
    return true;
}

std::uint16_t Service::port() const { return m_impl->boundPort; }

// Does nothing when not running. The accepting thread is joined first, so that no connection can
// be added after EndConnections has taken the list. Media, machines and the log stay as they are.
void Service::stop()
{
    auto& impl = *m_impl;
    if (!impl.server.joinable())
        return;
    impl.stopping = true;
    impl.server.join();
    impl.EndConnections();
    soap_closesock(impl.soap);
    if (soap_valid_socket(impl.soap->master)) {
        ::close(impl.soap->master);
        // Marks the listening socket as gone, so the number just closed is not used again.
        impl.soap->master = SOAP_INVALID_SOCKET;
    }
    impl.boundPort = 0;
}

void Service::AddMedium(const MediumSpec& medium)
{
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->AddMediumLocked(medium);
}

void Service::AddMachine(const MachineSpec& spec)
{
    auto& impl = *m_impl;
    std::lock_guard<std::mutex> hold(impl.lock);
    Machine m;
    m.ref = impl.NewRef("machine");
    m.name = spec.name;
    m.osTypeId = spec.osTypeId;
    m.firmware = spec.firmware;
    m.state = spec.state;
    m.memory = spec.memoryMB;
    m.cpus = spec.cpus;
    // Unlike createMachine, the default folder is always joined with a backslash here.
    m.folder = spec.folder.empty() ? impl.options.defaultMachineFolder + "\\" + spec.name : spec.folder;
    m.registered = true;
    // The three controllers are named after their buses, which is what an attachment's controller
    // has to match.
    m.controllers = {"SATA/SATA", "IDE/IDE", "SCSI/SCSI"};
    // Counts the attachments that name no controller, SATA and IDE together: a disk, a DVD and
    // another disk land on SATA port 0, IDE port 1 and SATA port 2.
    int port = 0;
    for (const auto& a : spec.attachments) {
        std::string ref;
        // Media have to be added before the machine that uses them. An unknown location is still
        // shown in the attachment but has no reference.
        if (Medium* medium = impl.MediumAt(a.mediumLocation))
            ref = medium->ref;
        if (a.controller.empty())
            m.attachments.push_back({a.type == "DVD" ? "IDE" : "SATA", port++, 0, a.type, a.mediumLocation});
        else
            m.attachments.push_back({a.controller, a.port, a.device, a.type, a.mediumLocation});
        m.attachmentMedia.push_back(ref);
    }
    impl.machines[m.ref] = m;
    impl.machineOrder.push_back(m.ref);
}

void Service::AddFault(const Fault& fault)
{
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->faults.push_back(fault);
}

void Service::ClearFaults()
{
    // Waits for an operation in progress, which may hold a pointer into this list.
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->faults.clear();
}

std::vector<CallRecord> Service::Calls() const
{
    std::lock_guard<std::mutex> hold(m_impl->lock);
    return m_impl->log;
}

std::vector<std::string> Service::CallNames() const
{
    // Goes through Calls, which takes the lock and returns a copy; locking here too would
    // deadlock.
    std::vector<std::string> names;
    for (const auto& c : Calls())
        names.push_back(c.operation);
    return names;
}

void Service::ClearCalls()
{
    std::lock_guard<std::mutex> hold(m_impl->lock);
    m_impl->log.clear();
    // Restarts the counts, so a fault set for the second call can strike again.
    m_impl->calls.clear();
}

std::vector<MachineState> Service::Machines() const
{
    std::lock_guard<std::mutex> hold(m_impl->lock);
    std::vector<MachineState> out;
    // Shows unregistered machines too, unlike getMachines. Machines are never removed, so each
    // reference in the order list is found.
    for (const auto& ref : m_impl->machineOrder) {
        const Machine& m = m_impl->machines.at(ref);
        MachineState s;
        s.ref = m.ref;
        s.name = m.name;
        s.osTypeId = m.osTypeId;
        s.firmware = m.firmware;
        s.graphicsController = m.graphics;
        s.vram = m.vram;
        s.memoryMB = m.memory;
        s.cpus = m.cpus;
        s.registered = m.registered;
        s.controllers = m.controllers;
        s.attachments = m.attachments;
        s.saves = m.saves;
        s.locked = !m.lockedBy.empty();
        out.push_back(s);
    }
    return out;
}

std::vector<MediumState> Service::Media() const
{
    std::lock_guard<std::mutex> hold(m_impl->lock);
    std::vector<MediumState> out;
    for (const auto& [ref, m] : m_impl->media)
        out.push_back({m.ref, m.location, m.file, m.logicalSize, m.variant, m.compactions, m.storageCreated});
    return out;
}

std::string Service::MediumFile(const std::string& location) const
{
    std::lock_guard<std::mutex> hold(m_impl->lock);
    // The path comes from the record alone; for a medium without storage yet, the file may not
    // exist.
    Medium* m = m_impl->MediumAt(location);
    return m ? m->file : std::string();
}

} // namespace vboxweb
