// The ESXi converter over the vSphere session.
#include "dux/converters/ESXIConverter.h"

#include "dux/kit/DiskSlots.h"

#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

namespace VMConverter {

namespace {

// The host makes disks in whole KiB: a capacity between two is rounded up,
// so that the disk holds every sector of what is copied into it; the
// rounding is logged with the disk it applies to.
int64_t WholeKiB(const std::wstring& path, uint64_t capacity)
{
    // Adding 1023 before the whole division rounds up: 1000000 bytes become 977 KiB, which is
    // 1000448 bytes, 448 more than asked. A capacity that is already a multiple of 1024, such as
    // 1048576, comes out unchanged, as does 0, and then nothing is logged.
    const uint64_t rounded = (capacity + 1023) / 1024 * 1024;
    if (rounded != capacity)
        DUX_LOG_INFO("INFO: VMConverter::ESXIConverter: disk %s of %llu bytes is made %llu bytes (%llu bytes larger, "
                     "whole KiB)",
                     ToUtf8(path).c_str(), (unsigned long long)capacity, (unsigned long long)rounded,
                     (unsigned long long)(rounded - capacity));
    return int64_t(rounded);
}

} // namespace

// Picks the vSphere guest identifier for a new VM. The family decides first (1 Windows, 2 Linux,
// anything else the generic id), and sourceType, a free text, only refines the choice within that
// family. A text that contradicts the family is ignored: family 2 with "Windows 2019" gives
// otherLinux64Guest.
std::string EsxiGuestIdFor(int32_t family, const std::string& sourceType)
{
    std::string type;
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes outside ASCII.
    for (char c : sourceType)
        type += char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    const bool windowsType = has("win");
    // A text counts as Linux only when it does not count as Windows, so at most one of the two
    // flags is set. Some of these words (l26, l24, oracle) have no row in the Linux table below;
    // they end at the general Linux id.
    const bool linuxType =
        !windowsType && (has("linux") || has("l26") || has("l24") || has("ubuntu") || has("debian") || has("rhel") ||
                         has("redhat") || has("centos") || has("fedora") || has("suse") || has("oracle"));
    struct Named {
        const char* part;
        const char* id;
    };
    if (family == 1) {
        // The first row whose part occurs in the text wins, so the order of rows matters for a
        // text that holds several of them. vSphere numbers its ids in its own way: Server 2022 is
        // windows2019srvNext_64Guest, Server 2016 is windows9Server64Guest and Windows 10 is
        // windows9_64Guest. Example: "Windows Server 2019" lowers to a text with "2019" and gives
        // windows2019srv_64Guest.
        static const Named windowsIds[] = {{"2022", "windows2019srvNext_64Guest"},
                                           {"2019", "windows2019srv_64Guest"},
                                           {"2016", "windows9Server64Guest"},
                                           {"11", "windows11_64Guest"}};
        if (windowsType)
            for (const Named& n : windowsIds)
                if (has(n.part))
                    return n.id;
        // Reached for a Windows family whose text names no version of the table, or does not read
        // as Windows at all.
        return "windows9_64Guest";
    }
    if (family == 2) {
        static const Named linuxIds[] = {{"ubuntu", "ubuntu64Guest"},   {"debian", "debian10_64Guest"},
                                         {"rhel", "rhel8_64Guest"},     {"redhat", "rhel8_64Guest"},
                                         {"centos", "centos8_64Guest"}, {"fedora", "fedora64Guest"},
                                         {"suse", "sles15_64Guest"}};
        if (linuxType)
            for (const Named& n : linuxIds)
                if (has(n.part))
                    return n.id;
        return "otherLinux64Guest";
    }
    return "otherGuest64";
}

ESXIConverter::ESXIConverter(const EsxiSettings& settings, Clock& clock) : WrapperESXI(settings), m_clock(clock) { }

// The worker uses this object's members, and destroying a std::thread that is still joinable ends
// the process, so the thread has to be joined before the members go.
ESXIConverter::~ESXIConverter() { Disconnection(); }

// Opens the session and starts the keep-alive worker. It takes no m_apiMutex, as the worker is not
// running yet. A second call without Disconnection in between is refused and leaves the open
// session as it is.
bool ESXIConverter::Connection(const std::shared_ptr<Connect>& inConnectInfo)
{
    clearLastError();
    if (m_connected) {
        DUX_LOG_WARNING("WARNING: VMConverter::ESXIConverter::Connection: Is Connect");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT_ALREADY");
        return false;
    }
    auto info = std::dynamic_pointer_cast<ConnectESX>(inConnectInfo);
    // The null test stands first so that getType is not called on an empty pointer; the cast
    // result is checked as well, because the code below reads the ConnectESX fields.
    if (!inConnectInfo || inConnectInfo->getType() != ESXI || !info) {
        DUX_LOG_WARNING("WARNING: VMConverter::ESXIConverter::Connection: inConnectInfo->getType() not ESXI");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    // The object is shared with the caller, not copied, so the trust settings written below also
    // show in the caller's object. If connect fails the pointer is dropped again, and Reconnect
    // then has nothing to work from.
    m_connectInfo = info;
    uint32_t rc = connect(info->m_host, info->m_user, info->m_password);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::Connection: connect fail - %d", int(rc));
        m_connected = false;
        m_connectInfo.reset();
        return false;
    }
    // The disks of this host are opened on the trust the session was made on.
    info->m_caFile = settings().caFile;
    info->m_thumbprint = settings().thumbprint;
    // Disconnection leaves the event set. Without the reset, a worker started for a second session
    // would see the old stop request and exit at once.
    m_stopWorker.Reset();
    m_worker = std::thread([this] { worker(); });
    DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::Connection: No_timeout ESX connection");
    m_connected = true;
    return true;
}

// Keeps the session in use: after each kKeepAlivePeriod without a stop request it makes one pass
// of performUpdates. The pass holds m_apiMutex, so it does not overlap the calls that take the
// same mutex, and a long call delays it.
void ESXIConverter::worker()
{
    DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::worker: Worker thread started.");
    // The mutex is free while the worker waits; a stop request ends the wait
    // at once.
    while (!m_clock.WaitForStop(m_stopWorker, kKeepAlivePeriod)) {
        std::lock_guard<std::mutex> lock(m_apiMutex);
        // The stop may have been requested while this thread waited for the mutex behind a long
        // API call; the second look avoids one more pass over a session that is about to be
        // closed.
        if (m_stopWorker.IsSet())
            break;
        DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::worker: Timeout ESX connection. Performing updates.");
        // The pass runs on a short-lived thread that is joined with the mutex still held.
        // performUpdates must therefore not take m_apiMutex itself: std::mutex is not recursive,
        // and both threads would then wait for each other.
        std::thread update([this] { performUpdates(); });
        update.join();
        ++m_passes;
    }
    DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::worker: Worker thread exiting.");
}

// Stops the worker, then closes the session; true also when there was nothing to close.
// m_connectInfo is kept, which lets Reconnect work after a disconnection. If the join fails, the
// session stays open and m_connected stays true.
bool ESXIConverter::Disconnection()
{
    if (!m_connected)
        return true;
    // Set without the mutex: the worker takes the mutex again as soon as a
    // pass ends, and a stop that waited for it could wait for ever.
    m_stopWorker.Set();
    if (m_worker.joinable()) {
        try {
            m_worker.join();
        } catch (const std::system_error& e) {
            DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::Disconnection: Failed to join thread: %s", e.what());
            return false;
        }
    }
    // Only after the join: a pass still under way would otherwise use a session that is being
    // closed.
    disconnect();
    m_connected = false;
    return true;
}

// Gives nothing while disconnected, although m_connectInfo itself outlives Disconnection.
std::shared_ptr<Connect> ESXIConverter::GetConnectInfo()
{
    return m_connected ? m_connectInfo : std::shared_ptr<Connect>();
}

// Works from the last information that connected, whether or not the session is still open. If the
// new connection fails, Connection clears m_connectInfo, and a further Reconnect returns false
// until Connection has succeeded again.
bool ESXIConverter::Reconnect()
{
    if (!m_connectInfo)
        return false;
    // Only host, user and password are carried over; Connection fills in the CA file and the
    // thumbprint from the settings. A new object also leaves the one that earlier callers hold
    // untouched.
    auto copy = std::make_shared<ConnectESX>(m_connectInfo->m_host.c_str(), m_connectInfo->m_user.c_str(),
                                             m_connectInfo->m_password.c_str());
    Disconnection();
    return Connection(copy);
}

// The return value tells whether there is a text at all: false means that no error is recorded,
// not that reading it failed.
bool ESXIConverter::GetLastError(std::wstring& outText)
{
    outText = lastError();
    return !outText.empty();
}

// Checks before any VM is made that the target datastore exists on the host. A VM of another type,
// or one that names no datastore, passes, since there is nothing to compare.
bool ESXIConverter::CheckTargetPlace(const VM& vm)
{
    const auto* esx = dynamic_cast<const VM_ESX*>(&vm);
    if (!esx)
        return true;
    // The datastore named, else the one of its path ("[name] folder/").
    std::wstring name = esx->m_datastoreName;
    // For "[datastore1] web/" the closing bracket is at index 11, so 10 characters are taken from
    // index 1: "datastore1". If the bracket is missing, the count is far larger than the text and
    // substr takes everything after the "[".
    if (name.empty() && esx->m_datastorePath.size() > 1 && esx->m_datastorePath[0] == L'[')
        name = esx->m_datastorePath.substr(1, esx->m_datastorePath.find(L']') - 1);
    if (name.empty())
        return true;
    std::vector<std::shared_ptr<Datastore>> stores;
    // Listed before the lock is taken: GetDatastoreListInfo locks m_apiMutex itself, and locking
    // it twice on one thread would hang. The lock below covers the last error.
    const bool listed = GetDatastoreListInfo(stores);
    std::lock_guard<std::mutex> lock(m_apiMutex);
    if (!listed) {
        // The general text is set only when the listing left none, so that a more exact reason is
        // not overwritten.
        if (lastError().empty())
            setLastError(L"the host's datastores could not be listed");
        return false;
    }
    // The names are compared exactly, upper and lower case included.
    if (std::none_of(stores.begin(), stores.end(), [&](const auto& s) { return s && s->m_name == name; })) {
        setLastError(L"the host has no datastore " + name);
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::CheckTargetPlace: no datastore %s", ToUtf8(name).c_str());
        return false;
    }
    return true;
}

// Appends to outInfo without clearing it. The entries are copied before rc is looked at, so after
// a false return outInfo may still have gained those that getHostInfo delivered before it failed.
// The other list methods handle their results in the same order.
bool ESXIConverter::GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    std::vector<HostEntry> hosts;
    uint32_t rc = getHostInfo(hosts);
    for (const HostEntry& h : hosts) {
        auto host = std::make_shared<HostESX>();
        host->m_name = h.name;
        host->m_port = h.port;
        host->m_version = h.version;
        host->m_productName = h.fullName;
        host->m_morDatacenter = h.datacenter;
        host->m_morComputeResource = h.computeResource;
        host->m_morHost = h.host;
        DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::GetHostListInfo: ESX version: %s", ToUtf8(h.version).c_str());
        outInfo.push_back(host);
    }
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::GetHostListInfo: getHostInfo fail - %d", int(rc));
        return false;
    }
    return true;
}

// Takes m_apiMutex, so it must be called without it, as CheckTargetPlace does. The m_morBrowser
// filled in here is what GetBrowser later needs to list the datastore's folders.
bool ESXIConverter::GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& outInfo)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    std::vector<DatastoreEntry> list;
    uint32_t rc = getDatastoreInfo(list);
    for (const DatastoreEntry& d : list) {
        auto ds = std::make_shared<DatastoreESX>();
        ds->m_name = d.name;
        ds->m_capacity = uint64_t(d.capacity);
        ds->m_freeSpace = uint64_t(d.freeSpace);
        ds->m_morDatastore = d.datastore;
        ds->m_morBrowser = d.browser;
        ds->m_morHost = d.host;
        outInfo.push_back(ds);
    }
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::GetDatastoreListInfo: getDatastoreInfo fail - %d", int(rc));
        return false;
    }
    return true;
}

namespace {

// Used for the host's networks and for those of a VM, so that both carry the same fields.
std::shared_ptr<NetworkESX> networkOf(const WrapperESXI::NetworkEntry& n)
{
    auto net = std::make_shared<NetworkESX>();
    net->m_name = n.name;
    net->m_startConnected = n.connected;
    net->m_morNetwork = n.network;
    net->m_morHost = n.host;
    return net;
}

} // namespace

bool ESXIConverter::GetNetworkListInfo(std::vector<std::shared_ptr<Network>>& outInfo)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    std::vector<NetworkEntry> list;
    uint32_t rc = getEthernets(list);
    for (const NetworkEntry& n : list)
        outInfo.push_back(networkOf(n));
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::GetNetworkListInfo: getEthernets fail - %d", int(rc));
        return false;
    }
    return true;
}

// Turns each entry of the wrapper into a VM_ESX with its disks, controllers and networks. The
// map's key is the id that AddVirtualDisk looks up again. An id already in outInfo has its VM
// replaced; other entries stay.
bool ESXIConverter::GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    std::map<std::wstring, VMEntry> list;
    uint32_t rc = getVMList(list);
    for (const auto& [id, e] : list) {
        auto vm = std::make_shared<VM_ESX>();
        vm->m_isExisting = true;
        vm->m_name = e.name;
        vm->m_location = e.hostName;
        vm->m_morDatacenter = e.datacenter;
        vm->m_morComputeResource = e.computeResource;
        vm->m_morHost = e.host;
        vm->m_datastoreName = e.datastoreName;
        vm->m_datastorePath = e.vmxPath;
        vm->m_cpuCount = e.cpuCount;
        vm->m_coresPerSocket = e.coresPerSocket;
        vm->m_memoryMB = e.memoryMB;
        vm->m_videoRamKB = e.videoRamKB;
        vm->m_displayCount = e.displays;
        vm->m_firmware = e.firmware;
        vm->m_secureBoot = e.secureBoot;
        // The form in which the VMware disk library names a VM by its id: "vm-42" becomes
        // "moref=vm-42".
        vm->m_vixReference = L"moref=" + id;
        // Only two states are told apart: 0 for powered on, 2 for everything else. The guest
        // family below uses the numbers that EsxiGuestIdFor takes, with 0 for a guest that is
        // neither Windows nor Linux.
        vm->m_powerState = e.poweredOn ? 0 : 2;
        vm->m_guestFamily = e.guestFamily == "windowsGuest" ? 1 : e.guestFamily == "linuxGuest" ? 2 : 0;
        std::map<int, DiskSlot> slots; // by device key
        for (const auto& [key, c] : e.controllers) {
            vm->m_controllers[key] = c.kind;
            for (int deviceKey : c.deviceKeys) {
                // A controller's device keys also include devices that are not disks, such as
                // CD-ROMs; those have no entry in e.disks and are passed over.
                auto it = e.disks.find(deviceKey);
                if (it == e.disks.end())
                    continue;
                const DiskEntry& d = it->second;
                auto disk = std::make_shared<HardDiskESX>();
                disk->m_path = d.path;
                disk->m_fileName = d.fileName;
                disk->m_extension = d.extension;
                disk->m_capacity = uint64_t(d.capacity);
                disk->m_provisioning = d.provisioning;
                // Provisioning 1 counts as fully allocated, any other as what it uses: a 100 GiB
                // disk with 12 GiB used reports 100 GiB in the first case and 12 GiB in the
                // second.
                disk->m_allocatedSize = d.provisioning == 1 ? uint64_t(d.capacity) : uint64_t(d.usedSize);
                disk->m_controllerKey = key;
                disk->m_unitNumber = d.unitNumber;
                disk->m_slot = EsxiDiskSlot(c.kind == 4, c.busNumber, d.unitNumber);
                slots[deviceKey] = disk->m_slot;
                vm->m_disks.push_back(disk);
            }
        }
        // The host lists a controller's disks in the order they were added;
        // the VM's boot options name the disks it boots from, in their order.
        BootStatement boot;
        // The boot options name disks by device key, while the boot order is stated in slots; the
        // map built above translates. A key without a disk in this VM is left out.
        for (int key : e.bootDiskKeys)
            if (auto found = slots.find(key); found != slots.end())
                boot.order.push_back(found->second);
        // Has to follow the loop over all controllers, because the boot order can name disks of
        // more than one of them.
        PutInBootOrder(*vm, boot);
        for (const NetworkEntry& n : e.networks)
            vm->m_networks.push_back(networkOf(n));
        outInfo[id] = vm;
    }
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::GetVMListInfo: getVMList fail - %d", int(rc));
        return false;
    }
    return true;
}

// Translates the VM_ESX into the wrapper's VMEntry and has it created. True needs both answers: rc
// 0, and success set. With rc 0 but no success the reason is logged from the last error.
bool ESXIConverter::CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    auto in = std::dynamic_pointer_cast<VM_ESX>(inInfo);
    if (!inInfo || inInfo->getType() != ESXI || !in) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::CreateVM: inInfo is not ESXI. inInfo: %d",
                      inInfo ? int(inInfo->getType()) : -1);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    VMEntry spec;
    spec.name = in->m_name;
    spec.hostName = in->m_location;
    spec.datacenter = in->m_morDatacenter;
    spec.computeResource = in->m_morComputeResource;
    spec.host = in->m_morHost;
    spec.datastoreName = in->m_datastoreName;
    spec.vmxPath = in->m_datastorePath;
    spec.cpuCount = in->m_cpuCount;
    spec.coresPerSocket = in->m_coresPerSocket;
    spec.memoryMB = in->m_memoryMB;
    spec.videoRamKB = in->m_videoRamKB;
    spec.displays = in->m_displayCount;
    spec.firmware = in->m_firmware;
    spec.secureBoot = in->m_secureBoot;
    spec.guestId = in->m_guestId;
    // A guest id given by the caller is used as it stands; the family counts only when there is
    // none.
    if (spec.guestId.empty()) {
        // A VM without a guest id is made for the guest family it is given.
        spec.guestId = EsxiGuestIdFor(in->m_guestFamily);
        DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::CreateVM: no guest id, %s for guest family %d",
                     spec.guestId.c_str(), int(in->m_guestFamily));
    }
    // vSphere uses negative keys for devices that do not exist yet, so they cannot clash with keys
    // the host has given out. The keys count down: the first disk gets -1000000, the second
    // -1000001.
    int deviceKey = -1000000;
    // Disks enter the spec through their controller: each pass picks those whose m_controllerKey
    // is this key. A disk whose key is not among in->m_controllers is therefore not part of the
    // new VM.
    for (const auto& [key, type] : in->m_controllers) {
        ControllerEntry& c = spec.controllers[key];
        c.kind = type;
        for (const auto& d : in->m_disks) {
            auto disk = std::dynamic_pointer_cast<HardDiskESX>(d);
            // An empty pointer in m_disks gives an empty cast result, and that test comes first,
            // so d is not dereferenced in that case.
            if (!disk || d->getType() != ESXI || disk->m_controllerKey != key)
                continue;
            DiskEntry& e = spec.disks[deviceKey];
            e.capacity = WholeKiB(disk->m_path, disk->m_capacity);
            e.path = disk->m_path;
            // Everything but 1 becomes 2 here, whereas AddVirtualDisk refuses other values when it
            // creates a disk.
            e.provisioning = disk->m_provisioning == 1 ? 1 : 2;
            e.unitNumber = disk->m_unitNumber;
            // The same key ties the controller to the entry in spec.disks; it is lowered only
            // after the insertion, ready for the next disk.
            c.deviceKeys.insert(deviceKey--);
        }
    }
    for (const auto& n : in->m_networks) {
        if (!n)
            continue;
        // Only the name and the connect flag are handed on, not the references that the network
        // list filled in.
        NetworkEntry e;
        e.name = n->m_name;
        e.connected = n->m_startConnected;
        spec.networks.push_back(e);
    }
    bool success = false;
    uint32_t rc = createVM(spec, success, outId);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::CreateVM: createVM fail - %d", int(rc));
        return false;
    }
    if (success) {
        DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::CreateVM: createVM is true, %s", ToUtf8(outId).c_str());
        return true;
    }
    DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::CreateVM: createVM is false, %s", ToUtf8(lastError()).c_str());
    return false;
}

// Attaches a disk to an existing VM, either a new one (create) or one whose file is already there.
// vmId is a key of GetVMListInfo's map. With kAnyPlace as controller key the method looks for a
// free place itself, SCSI first and IDE after that; otherwise the given controller and unit are
// used unchecked by this method.
bool ESXIConverter::AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    auto disk = std::dynamic_pointer_cast<HardDiskESX>(inInfo);
    if (!inInfo || inInfo->getType() != ESXI || !disk) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::AddVirtualDisk: inInfo is not ESXI. inInfo: %d",
                      inInfo ? int(inInfo->getType()) : -1);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    int controller = disk->m_controllerKey;
    int unit = disk->m_unitNumber;
    if (controller == HardDiskESX::kAnyPlace) {
        DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::AddVirtualDisk: Attach random");
        // Read afresh, so that disks attached since the caller's last listing count as used. It
        // calls the wrapper's getVMList because GetVMListInfo would lock the mutex that is already
        // held.
        std::map<std::wstring, VMEntry> list;
        uint32_t rc = getVMList(list);
        if (rc != 0) {
            DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::AddVirtualDisk: getVMInfo fail - %d", int(rc));
            setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
            return false;
        }
        auto it = list.find(vmId);
        if (it == list.end()) {
            DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::AddVirtualDisk: id VM fail %s", ToUtf8(vmId).c_str());
            setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
            return false;
        }
        const VMEntry& vm = it->second;
        // The units a controller's devices use: disks by their unit, the
        // other devices (CD-ROMs) by theirs.
        auto usedUnits = [&](const ControllerEntry& c) {
            std::set<int> used;
            for (int key : c.deviceKeys) {
                if (auto d = vm.disks.find(key); d != vm.disks.end())
                    used.insert(d->second.unitNumber);
                else if (auto cd = vm.cdromUnits.find(key); cd != vm.cdromUnits.end())
                    used.insert(cd->second);
            }
            return used;
        };
        // -1 stands for "no place found yet". Keys 0 and 1 are the IDE buses and SCSI controllers
        // start at 2, so key 3 is logged as SCSI_1. The search ends at the first key without a
        // controller.
        controller = -1;
        int key = 2;
        for (;; ++key) {
            auto c = vm.controllers.find(key);
            if (c == vm.controllers.end())
                break;
            std::set<int> used = usedUnits(c->second);
            // 16 units less the controller's own leave 15 places. With units 0 to 6 in use the
            // choice is 8; with all 15 in use the search goes on to the next controller.
            for (int u = 0; u < 16; ++u) {
                // Unit 7 is the SCSI controller's own.
                if (u == 7 || used.count(u))
                    continue;
                DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::AddVirtualDisk: Finded SCSI_%d numLoc - %d", key - 2,
                             u);
                controller = key;
                unit = u;
                break;
            }
            // The break above leaves only the loop over units; this one ends the search before key
            // moves on.
            if (controller >= 0)
                break;
        }
        if (controller < 0) {
            DUX_LOG_WARNING("WARNING: VMConverter::ESXIConverter::AddVirtualDisk: Not finded SCSI_%d", key);
            // The fallback has at most four places, two units on each of two buses. A missing
            // IDE_0 ends the search without a look at IDE_1.
            for (int bus = 0; bus < 2 && controller < 0; ++bus) {
                auto c = vm.controllers.find(bus);
                if (c == vm.controllers.end()) {
                    DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::AddVirtualDisk: Not finded IDE_%d", bus);
                    break;
                }
                std::set<int> used = usedUnits(c->second);
                for (int u = 0; u < 2; ++u)
                    if (!used.count(u)) {
                        controller = bus;
                        unit = u;
                        break;
                    }
            }
            if (controller < 0) {
                setPhrase("IDS_IMAGE_CONVERTER_ERROR_CONTROLLER");
                return false;
            }
        }
    }
    // For an existing disk file both stay 0; they get values only when a disk is to be created.
    int64_t capacity = 0;
    int type = 0;
    if (create) {
        if (disk->m_provisioning != 1 && disk->m_provisioning != 2) {
            DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::AddVirtualDisk: errpr disk type - %d",
                          disk->m_provisioning);
            setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
            return false;
        }
        capacity = WholeKiB(disk->m_path, disk->m_capacity);
        type = disk->m_provisioning;
    }
    bool attached = false;
    uint32_t rc = addDisk(vmId, controller, unit, disk->m_path, attached, capacity, type);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::AddVirtualDisk: attachDisk is fail - %d", int(rc));
        return false;
    }
    DUX_LOG_INFO("INFO: VMConverter::ESXIConverter::AddVirtualDisk: attachDisk is %d", int(attached));
    // The place is written back only after the disk is attached. After a failure the disk keeps
    // kAnyPlace, and a new attempt searches again.
    if (attached) {
        disk->m_controllerKey = controller;
        disk->m_unitNumber = unit;
    }
    return attached;
}

// The disk is found by its path alone, so no HardDiskESX fields are needed and the type check is
// enough. deleteFile is passed on to restoreDisk.
bool ESXIConverter::RestoreVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo,
                                       bool deleteFile)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    if (!inInfo || inInfo->getType() != ESXI) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::RestoreVirtualDisk: DiskInfo is not ESXI. inInfo: %d",
                      inInfo ? int(inInfo->getType()) : -1);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    bool success = false;
    uint32_t rc = restoreDisk(vmId, inInfo->m_path, deleteFile, success);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::RestoreVirtualDisk: restoreDisk fail - %d", int(rc));
        return false;
    }
    return success;
}

// False covers two cases: the call failed (rc, which is logged) or it returned without success.
// The wrapper takes the id and the name as UTF-8.
bool ESXIConverter::CreateSnapshot(const std::wstring& vmId, const std::wstring& name, std::wstring& outSnapshotId)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    bool success = false;
    uint32_t rc = createSnapshot(ToUtf8(vmId), ToUtf8(name), success, outSnapshotId);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::CreateSnapshot: createSnapshot fail - %d", int(rc));
        return false;
    }
    return success;
}

// As with the snapshot calls, only the failed call is logged here; a false from success alone
// leaves no line from this method.
bool ESXIConverter::DeleteVM(const std::wstring& vmId)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    clearLastError();
    bool success = false;
    uint32_t rc = destroyVM(vmId, success);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::DeleteVM: destroyVM fail - %d", int(rc));
        return false;
    }
    return success;
}

bool ESXIConverter::DeleteSnapshot(const std::wstring& snapshotId)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    bool success = false;
    uint32_t rc = removeSnapshot(ToUtf8(snapshotId), success);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::DeleteSnapshot: removeSnapshot fail - %d", int(rc));
        return false;
    }
    return success;
}

// Lists one path of a datastore. The datastore must carry the m_morBrowser that
// GetDatastoreListInfo fills in.
bool ESXIConverter::GetBrowser(const std::shared_ptr<Datastore>& datastore, const std::wstring& path,
                               std::vector<std::pair<int, std::wstring>>& outEntries)
{
    std::lock_guard<std::mutex> lock(m_apiMutex);
    auto ds = std::dynamic_pointer_cast<DatastoreESX>(datastore);
    if (!datastore || datastore->getType() != ESXI || !ds) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::GetBrowser: Datastore is not ESXI. inInfo: %d",
                      datastore ? int(datastore->getType()) : -1);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    bool success = false;
    std::vector<std::string> folders, files;
    uint32_t rc = getBrowser(ds->m_morBrowser, ToUtf8(path), success, folders, files);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::ESXIConverter::GetBrowser: getBrowser fail - %d", int(rc));
        return false;
    }
    // Each entry pairs a kind with a name, 0 for a folder and 1 for a file, folders first. They
    // are appended to what outEntries already holds, and before success is returned, so the list
    // can grow even when the result is false.
    for (const std::string& f : folders)
        outEntries.emplace_back(0, FromUtf8(f));
    for (const std::string& f : files)
        outEntries.emplace_back(1, FromUtf8(f));
    return success;
}

} // namespace VMConverter
