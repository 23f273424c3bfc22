// The Hyper-V converter over the WMI session of dux/platforms.
#include "dux/converters/HyperVConverter.h"

#include "dux/kit/DiskSlots.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <oleauto.h>

#include <algorithm>
#include <cwctype>
#include <set>

namespace VMConverter {

namespace {

// Carries out the converter operations on a Hyper-V host through the session calls, turning what
// they return into the converters' records and a VM description back into a machine. Connection
// opens the session and keeps the connection details that Reconnect and the volume listing use
// later. GetVMListInfo makes light records whose details getVMInfo reads on demand. CreateVM and
// AddVirtualDisk both place a disk through chooseController, in two steps: a drive on a
// controller, then the file in that drive. A negative result code means failure, and many methods
// start by clearing the shared m_lastError that GetLastError hands out.
std::string u8(const std::wstring& s) { return ToUtf8(s); }

// Compares by the user locale's rules instead of by code units. No ignore-case flag is passed. The
// BSTRs are built from explicit lengths, so a zero character inside a name doesn't cut the text
// short, and both must be freed here because the comparison doesn't take them over.
bool sameText(const std::wstring& a, const std::wstring& b)
{
    BSTR x = SysAllocStringLen(a.data(), UINT(a.size())), y = SysAllocStringLen(b.data(), UINT(b.size()));
    bool same = VarBstrCmp(x, y, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
    SysFreeString(x);
    SysFreeString(y);
    return same;
}

} // namespace

// getVMInfo compares the template ids as exact text, so their upper-case form without braces is
// part of the match: the same id written differently would give guest family 0.
const wchar_t* const kHyperVWindowsTemplate = L"1734C6E8-3154-4DDA-BA5F-A874CC483422";
const wchar_t* const kHyperVUefiTemplate = L"272E7447-90A4-4563-A4B9-8E4AB00526CE";

// The reverse of the family lookup in getVMInfo: family 1 gives the first id and family 2 the
// second. The two must be changed together, or a machine read from one host would be created with
// another family's template.
std::wstring HyperVTemplateId(int32_t guestFamily)
{
    return guestFamily == 1 ? kHyperVWindowsTemplate : guestFamily == 2 ? kHyperVUefiTemplate : L"";
}

// Folds the host's state numbers into the converters' four power states. Whatever the cases don't
// list ends as 2, so a state of 3 or an unknown 50 both give 2.
int32_t HyperVPowerState(int32_t enabledState)
{
    switch (enabledState) {
    case 2:
    case 6:
    case 7:
    case 9: return 0;
    case 10: return 1;
    case 4: return 3;
    default: return 2;
    }
}

// Gives the VM a new name and moves its disk paths to the folder of that name. The file names stay
// as they are, because the searched text ends with a backslash: with "web" renamed to "app",
// "D:\web\web.vhdx" becomes "D:\app\web.vhdx". Null disks are skipped, and so is a path without
// such a folder.
void RenameHyperVVm(VM& vm, const std::wstring& name)
{
    const std::wstring old = vm.m_name + L"\\";
    for (const auto& disk : vm.m_disks) {
        if (!disk)
            continue;
        // The folder of the VM: the last part of the path that is its name.
        std::wstring& path = disk->m_path;
        // Searches from the right and accepts a hit only where a path part begins. For "web" in
        // "D:\web\myweb\a.vhdx" the first hit is at 9, inside "myweb", and is passed over; the
        // next, at 3, follows a separator and is replaced. A hit at 0 ends the search, since at -
        // 1 would wrap around.
        for (size_t at = path.rfind(old); at != std::wstring::npos;
             at = at ? path.rfind(old, at - 1) : std::wstring::npos)
            if (at == 0 || path[at - 1] == L'\\' || path[at - 1] == L'/') {
                // Replaces just the name's length, not the length of the searched text, so the
                // separator after it stays.
                path.replace(at, vm.m_name.size(), name);
                break;
            }
    }
    // Must come after the loop, which still needs the old name's length for each replacement.
    vm.m_name = name;
}

HyperVConverter::HyperVConverter() = default;

HyperVConverter::~HyperVConverter() = default;

// Refuses a second connection while one is open, so a caller has to disconnect first or use
// Reconnect. The details are kept by shared pointer, not copied, so the computer name found below
// also shows up in the caller's object.
bool HyperVConverter::Connection(const std::shared_ptr<Connect>& info)
{
    m_lastError.clear();
    if (m_connected) {
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::Connection: Is Connect");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT_ALREADY");
        return false;
    }
    if (!info || info->getType() != HYPER_V) {
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::Connection: inConnectInfo->getType() not HYPER_V");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    // The cast does no check of its own; it relies on the getType test above.
    m_connectInfo = std::static_pointer_cast<ConnectHyperV>(info);
    // Explicit credentials count only when both user and password are given. A user name without a
    // password connects with the flag off.
    const bool credentials = !m_connectInfo->m_user.empty() && !m_connectInfo->m_password.empty();
    std::wstring computerName;
    int32_t rc =
        connect(m_connectInfo->m_host, m_connectInfo->m_user, m_connectInfo->m_password, credentials, computerName);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::Connection: connect fail - 0x%x", unsigned(rc));
        m_connected = false;
        // Dropping the details means Reconnect has nothing to work with after a failed attempt,
        // until Connection is called with them again.
        m_connectInfo.reset();
        return false;
    }
    m_connectInfo->m_hostComputerName = computerName;
    m_connected = true;
    // The version is extra information: if it can't be read, the session still counts as
    // connected, and GetHostListInfo logs a warning when the major number is 0.
    rc = init_version(m_connectInfo->m_host, m_connectInfo->m_user, m_connectInfo->m_password);
    if (rc < 0)
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::Connection: init_version fail - 0x%x", unsigned(rc));
    return true;
}

// Returns false when there is nothing to close, leaving the last error text as it was. The
// connection details stay in m_connectInfo after closing, because Reconnect takes them from there.
bool HyperVConverter::Disconnection()
{
    if (!m_connected)
        return false;
    m_lastError.clear();
    disconnect();
    m_connected = false;
    return true;
}

// Gives the details only during an open connection, although m_connectInfo may still hold them
// after a disconnect.
std::shared_ptr<Connect> HyperVConverter::GetConnectInfo()
{
    return m_connected ? m_connectInfo : std::shared_ptr<Connect>();
}

// Also works after a disconnect, since the result of Disconnection is ignored and only the kept
// details matter. The local copy keeps them alive while Connection replaces or resets the member.
bool HyperVConverter::Reconnect()
{
    if (!m_connectInfo)
        return false;
    auto kept = m_connectInfo;
    Disconnection();
    return Connection(kept);
}

// Returns false when there is no text. Reading doesn't clear it, so the same text comes back until
// another operation changes it.
bool HyperVConverter::GetLastError(std::wstring& text)
{
    text = m_lastError;
    return !text.empty();
}

// Appends to the caller's list without emptying it. Each host record gets the same version
// numbers, those the converter holds, so they aren't read per host.
bool HyperVConverter::GetHostListInfo(std::vector<std::shared_ptr<Host>>& out)
{
    m_lastError.clear();
    std::vector<std::wstring> hosts;
    int32_t rc = get_host_list(hosts);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::GetHostListInfo: get_host_list fail - 0x%x", unsigned(rc));
        return false;
    }
    if (m_versionMajor == 0)
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::GetHostListInfo: get_version fail");
    for (const auto& name : hosts) {
        auto host = std::make_shared<HostHyperV>();
        host->m_name = name;
        host->m_versionMajor = m_versionMajor;
        host->m_versionMinor = m_versionMinor;
        host->m_versionBuild = m_versionBuild;
        out.push_back(host);
    }
    return true;
}

// Fills in only what the one table call returns, because the details take several calls for each
// machine. The rest waits in m_detailsLoader. An entry already in the map under the same id is
// replaced; others stay.
bool HyperVConverter::GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& out)
{
    m_lastError.clear();
    HyperVVmTable vms;
    int32_t rc = get_vms_list(vms);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::GetVMListInfo: get_vms_list fail - 0x%x", unsigned(rc));
        return false;
    }
    for (const auto& [id, entry] : vms) {
        auto vm = std::make_shared<VM_HyperV>();
        vm->m_name = entry.elementName;
        vm->m_location = entry.hostName;
        vm->m_powerState = HyperVPowerState(entry.enabledState);
        // Stays false until getVMInfo has read all the details it requires.
        vm->m_isExisting = false;
        // The loader is stored inside the record it fills, so it holds a plain pointer: a shared
        // one would make the record own itself and never be freed. The loader also holds this, so
        // it may only run while the converter exists.
        VM_HyperV* record = vm.get();
        const std::wstring key = id;
        vm->m_detailsLoader = [this, key, record] { getVMInfo(key, record); };
        out[id] = vm;
    }
    return true;
}

// Fills a record in steps and appends its disks and networks, so it expects those lists to be
// empty. On a failed required step it returns with what was read so far and m_isExisting false,
// which is how a caller tells a partial record from a full one.
void HyperVConverter::getVMInfo(const std::wstring& id, VM_HyperV* vm)
{
    m_lastError.clear();
    vm->m_isExisting = false;
    int32_t cpus = 0;
    int32_t rc = get_cpu_info(id, cpus);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::getVMInfo: get_cpu_info fail - 0x%x", unsigned(rc));
        return;
    }
    vm->m_cpuCount = cpus;
    int64_t memory = 0;
    rc = get_memory_info(id, memory);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::getVMInfo: get_memory_info fail - 0x%x", unsigned(rc));
        return;
    }
    vm->m_memoryMB = memory;
    // These starting values describe a generation 1 machine without secure boot or template. The
    // call's result isn't checked, so they stand for whatever it leaves unset.
    int32_t generation = 1;
    uint8_t secure = 0;
    std::wstring templateId;
    get_virtual_system_setting_data(id, generation, secure, templateId);
    vm->m_generation = generation;
    vm->m_secureBoot = secure != 0;
    vm->m_firmware = generation != 1 ? 1 : 0;
    vm->m_guestFamily = templateId == kHyperVWindowsTemplate ? 1 : templateId == kHyperVUefiTemplate ? 2 : 0;
    rc = get_root_folder(id, vm->m_rootFolder);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::getVMInfo: get_root_folder fail - 0x%x", unsigned(rc));
        return;
    }
    // The first field is the number of the bus's first controller in m_controllerNumber: IDE takes
    // 0 and 1, SCSI begins at 2. The second SCSI controller (n = 1) is therefore 3, and
    // chooseController turns 3 back into index 1.
    struct Bus {
        const char* name;
        int32_t first;
    } buses[] = {{"IDE", 0}, {"SCSI", 2}};
    std::vector<std::pair<std::wstring, DiskSlot>> drives; // the disks' drives by InstanceID
    for (const Bus& bus : buses) {
        std::vector<std::wstring> controllers;
        const bool ide = bus.first == 0;
        rc = ide ? get_IDE_controllers(id, controllers) : get_SCSI_controllers(id, controllers);
        if (rc < 0) {
            DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::getVMInfo: get_%s_controllers fail - 0x%x", bus.name,
                          unsigned(rc));
            return;
        }
        for (size_t n = 0; n < controllers.size(); ++n) {
            // DVD drives are received because the call returns both lists, but only the disks
            // become records.
            std::vector<HyperVDriveEntry> disks, dvds;
            rc = get_disks_connected_to_controller(controllers[n], disks, dvds);
            if (rc < 0) {
                DUX_LOG_ERROR(
                    "ERROR: VMConverter::HyperVConverter::getVMInfo: get_disks_connected_to_controller %s fail "
                    "- 0x%x",
                    bus.name, unsigned(rc));
                return;
            }
            for (const auto& drive : disks) {
                auto disk = std::make_shared<HardDiskHyperV>();
                disk->m_controllerNumber = bus.first + int32_t(n);
                disk->m_location = drive.address;
                // A drive with no file in it keeps this name and is still recorded, so its
                // controller and address aren't lost. It isn't added to drives, so it can't be
                // taken as a boot source below.
                disk->m_fileName = L"Empty";
                disk->m_generation = generation;
                disk->m_slot = HyperVDiskSlot(ide, int32_t(n), drive.address);
                if (!drive.path.empty())
                    drives.emplace_back(drive.instanceId, disk->m_slot);
                if (!drive.path.empty()) {
                    HyperVDiskInfo info;
                    rc = get_disk_info(drive.path, info);
                    if (rc < 0) {
                        DUX_LOG_WARNING(
                            "WARNING: VMConverter::HyperVConverter::getVMInfo: get_disk_info %s fail - 0x%x", bus.name,
                            unsigned(rc));
                        // The disk stays in the list with the path its drive names even when the
                        // file can't be examined; only its sizes and format are missing then.
                        disk->m_path = drive.path;
                    } else {
                        disk->m_allocatedSize = info.fileSize;
                        disk->m_capacity = info.maxInternalSize;
                        // A sector size reported as 0 is replaced by 512, so later users of the
                        // field get a usable divisor.
                        disk->m_logicalSectorSize = info.logicalSectorSize ? info.logicalSectorSize : 512;
                        disk->m_path = info.path.empty() ? drive.path : info.path;
                        disk->m_fileName = info.elementName;
                        // Formats other than 2 and 3 leave the extension empty, and types other
                        // than 2 and 3 give provisioning 0 on the next line.
                        disk->m_extension = info.format == 2 ? L"vhd" : info.format == 3 ? L"vhdx" : L"";
                        disk->m_provisioning = info.type == 2 ? 1 : info.type == 3 ? 2 : 0;
                    }
                }
                vm->m_disks.push_back(disk);
            }
        }
        (ide ? vm->m_ideControllerCount : vm->m_scsiControllerCount) = int32_t(controllers.size());
    }
    // The host lists a controller's drives in an order of its own; a later
    // generation's machine boots from the first of its boot sources that is
    // one of its disk drives (the source's settings begin with the drive's).
    std::vector<DiskSlot> bootSources;
    // For generation 1 the list stays empty, and the order comes from HyperVBootOrder without any
    // boot sources. A failed read is only logged, since the disks themselves are already known.
    if (generation != 1) {
        std::vector<std::wstring> order;
        rc = get_boot_source_order(id, order);
        if (rc < 0)
            DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::getVMInfo: get_boot_source_order fail - 0x%x",
                            unsigned(rc));
        // Keeps the host's order and drops sources that match none of the disk drives. The
        // backslash test stops one id from matching a longer one: drive "A\0\1" fits source
        // "A\0\1\L" but not "A\0\10\L". The length test comes first so that the character after
        // the prefix exists.
        for (const std::wstring& source : order)
            for (const auto& [drive, slot] : drives)
                if (!drive.empty() && source.size() > drive.size() && source.compare(0, drive.size(), drive) == 0 &&
                    source[drive.size()] == L'\\')
                    bootSources.push_back(slot);
    }
    PutInBootOrder(*vm, HyperVBootOrder(generation, bootSources));
    std::vector<std::wstring> adapters;
    rc = get_path_synthetic_ethernets(id, adapters);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::getVMInfo: get_network_adapters fail - 0x%x", unsigned(rc));
        return;
    }
    for (const auto& adapter : adapters) {
        auto network = std::make_shared<NetworkHyperV>();
        network->m_objectPath = adapter;
        // Starts at a value other than 2, so an adapter whose lookup fails without setting it
        // counts as not connected. The adapter is still listed, to keep the number of networks
        // right.
        uint16_t state = 1;
        std::wstring switchName;
        rc = get_info_ethernet_connection(adapter, state, switchName);
        if (rc < 0)
            DUX_LOG_WARNING(
                "WARNING: VMConverter::HyperVConverter::getVMInfo: get_state_ethernet_connection fail - 0x%x",
                unsigned(rc));
        network->m_startConnected = state == 2;
        network->m_name = switchName;
        vm->m_networks.push_back(network);
    }
    // Set last, after every step that can return early.
    vm->m_isExisting = true;
}

// Uses the kept connection details whether or not the session is open, and empty ones if there are
// none. Volumes are appended to the caller's list, and the sort then covers the whole list,
// including entries that were there before.
bool HyperVConverter::GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& out)
{
    m_lastError.clear();
    std::vector<HyperVVolumeEntry> volumes;
    const bool have = bool(m_connectInfo);
    int32_t rc = get_datastore_list(have ? m_connectInfo->m_host : L"", have ? m_connectInfo->m_user : L"",
                                    have ? m_connectInfo->m_password : L"", volumes);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::GetDatastoreListInfo: get_datastore_list fail - 0x%x",
                      unsigned(rc));
        return false;
    }
    for (const auto& v : volumes) {
        auto store = std::make_shared<DatastoreHyperV>();
        store->m_name = v.name;
        store->m_capacity = v.capacity;
        store->m_freeSpace = v.freeSpace;
        out.push_back(store);
    }
    // Orders by the first character alone. "C:\" and "C:\Mount\" tie and keep the order they came
    // in, which is why the sort must be stable; a volume without a name counts as 0 and goes
    // first.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        wchar_t x = a->m_name.empty() ? 0 : a->m_name[0], y = b->m_name.empty() ? 0 : b->m_name[0];
        return uint16_t(x) < uint16_t(y);
    });
    return true;
}

namespace {

// A local path of the host ("D:\\VMs\\..."), not a network path or none.
bool IsLocalPath(const std::wstring& path) { return path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0]); }

// Whether path lies on one of the volumes ("D:\\", "C:\\Mount\\"), in any case.
bool OnVolume(const std::wstring& path, const std::vector<std::shared_ptr<Datastore>>& volumes)
{
    // Besides the case, this evens out the closing backslash, so that a prefix match ends at a
    // whole folder name: volume "C:\Mount\" holds "C:\Mount" but not "C:\Mount2\a.vhdx".
    auto upper = [](std::wstring text) {
        for (wchar_t& c : text)
            c = wchar_t(std::towupper(c));
        if (text.empty() || text.back() != L'\\')
            text += L'\\';
        return text;
    };
    const std::wstring place = upper(path);
    // Searching backwards from position 0 can only hit at the start, so this is a prefix test.
    // Volumes without a name are left out, as they would otherwise become a lone backslash.
    return std::any_of(volumes.begin(), volumes.end(),
                       [&](const auto& v) { return v && !v->m_name.empty() && place.rfind(upper(v->m_name), 0) == 0; });
}

} // namespace

// Checks that the host has a volume for the VM's folder and for each disk path. It looks at
// neither free space nor whether the folders exist. Network paths and empty ones are passed over,
// so a VM with no local path is accepted without asking the host.
bool HyperVConverter::CheckTargetPlace(const VM& vm)
{
    std::vector<std::wstring> places;
    // A description of another platform has no root folder to check, so only its disk paths count.
    if (const auto* hv = dynamic_cast<const VM_HyperV*>(&vm))
        places.push_back(hv->m_rootFolder);
    for (const auto& disk : vm.m_disks)
        if (disk)
            places.push_back(disk->m_path);
    std::vector<std::shared_ptr<Datastore>> volumes;
    bool listed = false;
    for (const std::wstring& place : places) {
        if (!IsLocalPath(place))
            continue;
        // The volumes are fetched at the first local path and reused for the rest. The listing
        // clears m_lastError, so a text is supplied here if it failed without leaving one.
        if (!listed && !GetDatastoreListInfo(volumes)) {
            if (m_lastError.empty())
                m_lastError = L"the host's volumes could not be listed";
            return false;
        }
        listed = true;
        if (!OnVolume(place, volumes)) {
            // For "E:\VMs\a" the text names "E:" and then the full path. The first two characters
            // are certain to be a letter and a colon, because IsLocalPath has passed the place.
            m_lastError = L"the host has no volume " + place.substr(0, 2) + L" for " + place;
            DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CheckTargetPlace: %s", ToUtf8(m_lastError).c_str());
            return false;
        }
    }
    return true;
}

// Here m_objectPath is the switch's path, while in a VM's networks from getVMInfo it is the
// adapter's. The name is the switch's in both, and it is the name that CreateVM matches on.
bool HyperVConverter::GetNetworkListInfo(std::vector<std::shared_ptr<Network>>& out)
{
    m_lastError.clear();
    HyperVSwitchMap switches;
    int32_t rc = get_ethernet_switchs(switches);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::GetNetworkListInfo: get_ethernet_connections fail - 0x%x",
                      unsigned(rc));
        return false;
    }
    for (const auto& [name, path] : switches) {
        auto network = std::make_shared<NetworkHyperV>();
        network->m_name = name;
        network->m_objectPath = path;
        network->m_startConnected = true;
        out.push_back(network);
    }
    return true;
}

// Despite its name, takes the first free place in a fixed order: IDE controllers before SCSI ones,
// low addresses before high. The two outputs are written only when a place is found; if every
// place is taken, an error text is set.
bool HyperVConverter::findRandomController(const std::wstring& vmId, std::wstring& controller, int32_t& location)
{
    // The number of places also tells the buses apart below, where 2 means IDE, so the two values
    // must stay different.
    struct Bus {
        const char* name;
        int32_t places;
    } buses[] = {{"IDE", 2}, {"SCSI", 64}};
    for (const Bus& bus : buses) {
        std::vector<std::wstring> controllers;
        const bool ide = bus.places == 2;
        int32_t rc = ide ? get_IDE_controllers(vmId, controllers) : get_SCSI_controllers(vmId, controllers);
        if (rc < 0)
            DUX_LOG_WARNING(
                "WARNING: VMConverter::HyperVConverter::findRandomController: get_%s_controllers fail - 0x%x", bus.name,
                unsigned(rc));
        for (const auto& c : controllers) {
            std::vector<HyperVDriveEntry> disks, dvds;
            rc = get_disks_connected_to_controller(c, disks, dvds);
            // Without the drive list a used address could be handed out as free, so this ends the
            // search, whereas a failed controller listing above is only logged.
            if (rc < 0) {
                DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::findRandomController: "
                              "get_disks_connected_to_controller %s fail - 0x%x",
                              bus.name, unsigned(rc));
                return false;
            }
            // DVD drives take up addresses too. An IDE controller with a disk at 0 and a DVD at 1
            // is full, and the search moves on; a SCSI controller with 0 and 1 in use gives 2.
            std::set<int32_t> used;
            for (const auto* list : {&disks, &dvds})
                for (const auto& d : *list)
                    used.insert(d.address);
            for (int32_t place = 0; place < bus.places; ++place)
                if (!used.count(place)) {
                    controller = c;
                    location = place;
                    return true;
                }
        }
    }
    m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CONTROLLER");
    return false;
}

// Turns a disk's controller number into the host's controller path, reversing the numbering of
// getVMInfo. The op text only names the calling method in the log.
bool HyperVConverter::chooseController(const char* op, const std::wstring& vmId, const HardDiskHyperV& disk,
                                       std::wstring& controller, int32_t& location)
{
    location = disk.m_location;
    const int32_t c = disk.m_controllerNumber;
    // 1000 asks for any free place; the search then also replaces the disk's own location.
    if (c == 1000)
        return findRandomController(vmId, controller, location);
    std::vector<std::wstring> controllers;
    const bool ide = c == 0 || c == 1;
    int32_t rc = ide ? get_IDE_controllers(vmId, controllers) : get_SCSI_controllers(vmId, controllers);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::%s: get_%s_controllers fail - 0x%x", op,
                      ide ? "IDE" : "SCSI", unsigned(rc));
        return false;
    }
    // IDE numbers are the index itself, and SCSI numbers are shifted by 2, so 2 is controllers[0]
    // and 3 is controllers[1]. The size tests keep the index inside the list.
    if (ide && controllers.size() == 2)
        controller = controllers[size_t(c)];
    else if (!ide && c >= 2 && size_t(c - 2) < controllers.size())
        controller = controllers[size_t(c - 2)];
    return true;
}

// Creates the machine first, then sets processors and memory, adds disks, connects networks and
// puts the boot sources in order. A false result can come after the machine exists: nothing here
// removes it, and outId then holds its id for the caller.
bool HyperVConverter::CreateVM(const std::shared_ptr<VM>& info, std::wstring& outId)
{
    m_lastError.clear();
    if (!info || info->getType() != HYPER_V) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateVM: inInfo is not HyperV. inInfo: %d",
                      info ? int(info->getType()) : -1);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    const auto& vm = static_cast<const VM_HyperV&>(*info);
    // The VM's folder is the chosen one and its name: a chosen folder given
    // with its separator ("D:\VMs\", a volume's "D:\") is joined with one.
    std::wstring root = vm.m_rootFolder;
    // Removes every closing separator, not just one: "D:\VMs\\" becomes "D:\VMs".
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/'))
        root.pop_back();
    // The calls answer twice: the code tells whether the call went through, the flag whether the
    // host did the work. Both are tested, since a good code can come with a false flag.
    bool created = false;
    // A negative count is raised to 0 before the cast, as -1 would turn into a huge unsigned
    // number. The network count is passed so that there are adapters to pair with vm.m_networks
    // further down.
    int32_t rc =
        create_virtual_machine(vm.m_name, root, uint64_t(std::max(0, vm.m_scsiControllerCount)), vm.m_networks.size(),
                               vm.m_generation, vm.m_secureBoot, HyperVTemplateId(vm.m_guestFamily), created, outId);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateVM: create_virtual_machine fail - 0x%x",
                      unsigned(rc));
        return false;
    }
    if (!created) {
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::CreateVM: create_virtual_machine isSuccess = false");
        return false;
    }
    const std::wstring id = outId;
    bool done = false;
    // A failure here is only logged and the machine is kept, unlike a failure with a disk.
    // Negative memory is raised to 0 for the same reason as the controller count.
    rc = modify_cpu_and_memory(id, vm.m_cpuCount, uint64_t(std::max<int64_t>(0, vm.m_memoryMB)), done);
    if (rc < 0)
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::CreateVM: modify_cpu_and_memory fail - 0x%x",
                        unsigned(rc));
    else if (!done)
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::CreateVM: modify_cpu_and_memory isSuccess = false");
    std::wstring settings;
    // The disk and network calls below take this settings path and not the machine's id, so
    // creation can't go on without it.
    rc = get_path_virtual_system(id, settings);
    if (rc < 0) {
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::CreateVM: get_path_virtual_system fail - 0x%x",
                        unsigned(rc));
        return false;
    }
    // Null entries and disks of another platform are passed over without failing the creation; the
    // type test is also what makes the cast below valid.
    for (const auto& d : vm.m_disks) {
        if (!d || d->getType() != HYPER_V)
            continue;
        const auto& disk = static_cast<const HardDiskHyperV&>(*d);
        std::wstring controller, drive;
        int32_t location = 0;
        if (!chooseController("CreateVM", id, disk, controller, location))
            return false;
        bool added = false;
        // The drive has to come first: its path, returned in drive, is what the file is then
        // attached to.
        rc =
            add_disk_synthetic(settings, controller, L"Microsoft:Hyper-V:Synthetic Disk Drive", location, added, drive);
        if (rc < 0) {
            DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateVM: add_disk_synthetic fail %s - 0x%x",
                          u8(drive).c_str(), unsigned(rc));
            return false;
        }
        // A drive the host did not add, or a file it did not attach, leaves
        // the VM without that disk: the creation fails.
        if (!added) {
            DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateVM: add_disk_synthetic isSuccess = false");
            return false;
        }
        bool attached = false;
        rc = add_disk_virtual(settings, drive, L"Microsoft:Hyper-V:Virtual Hard Disk", disk.m_path, attached);
        if (rc < 0) {
            DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateVM: add_disk_virtual is fail - 0x%x",
                          unsigned(rc));
            return false;
        }
        DUX_LOG_INFO("INFO: VMConverter::HyperVConverter::CreateVM: add_disk_synthetic %d", int(attached));
        if (!attached)
            return false;
    }
    HyperVSwitchMap switches;
    rc = get_ethernet_switchs(switches);
    if (rc < 0) {
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::CreateVM: get_ethernet_connections fail - 0x%x",
                        unsigned(rc));
        return false;
    }
    std::vector<std::wstring> adapters;
    rc = get_path_synthetic_ethernets(id, adapters);
    if (rc < 0) {
        DUX_LOG_WARNING("WARNING: VMConverter::HyperVConverter::CreateVM: get_network_adapters fail - 0x%x",
                        unsigned(rc));
        return false;
    }
    // Networks and adapters are paired by position, up to the shorter list. With three networks
    // and two adapters, the third network is left out.
    for (size_t i = 0; i < vm.m_networks.size() && i < adapters.size(); ++i) {
        const auto& network = vm.m_networks[i];
        // An adapter stays unconnected when its network isn't meant to start connected, and
        // likewise when no switch bears its name below. Neither fails the creation, nor does a
        // connection the host refuses.
        if (!network || !network->m_startConnected)
            continue;
        auto sw = std::find_if(switches.begin(), switches.end(),
                               [&](const auto& entry) { return sameText(entry.first, network->m_name); });
        if (sw == switches.end())
            continue;
        bool connected = false;
        rc = add_ethernet_connection(settings, adapters[i], sw->second, connected);
        if (rc < 0)
            DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateVM: add_ethernet_connection fail - 0x%x",
                          unsigned(rc));
        DUX_LOG_INFO("INFO: VMConverter::HyperVConverter::CreateVM: add_ethernet_connection is %d", int(connected));
    }
    // Runs last, once the drives and adapters it may have to order are in place. A failure is
    // logged and the machine still counts as created.
    rc = reoder_boot_source(id);
    if (rc < 0)
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateVM: reoder_boot_source fail - 0x%x", unsigned(rc));
    return true;
}

// Attaches an existing disk file to an existing machine, with the same two steps as CreateVM.
// Making a new disk file isn't supported, so create must be false.
bool HyperVConverter::AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& info, bool create)
{
    m_lastError.clear();
    if (create) {
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_SUPPORT");
        return false;
    }
    if (!info || info->getType() != HYPER_V) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::AddVirtualDisk: inDiskInfo is not HyperV. inInfo: %d",
                      info ? int(info->getType()) : -1);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    const auto& disk = static_cast<const HardDiskHyperV&>(*info);
    std::wstring settings;
    int32_t rc = get_path_virtual_system(vmId, settings);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::AddVirtualDisk: get_path_virtual_system fail - 0x%x",
                      unsigned(rc));
        return false;
    }
    std::wstring controller, drive;
    int32_t location = 0;
    if (!chooseController("AddVirtualDisk", vmId, disk, controller, location))
        return false;
    DUX_LOG_INFO("INFO: VMConverter::HyperVConverter::AddVirtualDisk: add_disk_synthetic __pathVirtualSystem - %s, "
                 "controller - %s, numLoc - %d",
                 u8(settings).c_str(), u8(controller).c_str(), int(location));
    bool added = false;
    rc = add_disk_synthetic(settings, controller, L"Microsoft:Hyper-V:Synthetic Disk Drive", location, added, drive);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::AddVirtualDisk: add_disk_synthetic fail %s - 0x%x",
                      u8(drive).c_str(), unsigned(rc));
        return false;
    }
    DUX_LOG_INFO("INFO: VMConverter::HyperVConverter::AddVirtualDisk: add_disk_synthetic %d %s", int(added),
                 u8(drive).c_str());
    if (!added)
        return false;
    // Starts false and is the method's result, so a failed call that leaves it alone reports
    // failure. The drive added before isn't taken away again in that case.
    bool attached = false;
    rc = add_disk_virtual(settings, drive, L"Microsoft:Hyper-V:Virtual Hard Disk", disk.m_path, attached);
    if (rc < 0)
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::AddVirtualDisk: add_disk_virtual fail - 0x%x",
                      unsigned(rc));
    DUX_LOG_INFO("INFO: VMConverter::HyperVConverter::AddVirtualDisk: add_disk_virtual path %s %d",
                 u8(disk.m_path).c_str(), int(attached));
    return attached;
}

// True needs both a call that went through and the host's confirmation in created.
bool HyperVConverter::CreateSnapshot(const std::wstring& vmId)
{
    bool created = false;
    int32_t rc = create_snapshot(vmId, created);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: VMConverter::HyperVConverter::CreateSnapshot: create_snapshot fail - 0x%x", unsigned(rc));
        return false;
    }
    return created;
}

} // namespace VMConverter
