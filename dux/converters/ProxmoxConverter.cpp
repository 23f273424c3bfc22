/*
 * Translates between the Proxmox client's records and the converters' records, and steers the
 * client when a VM is made or removed. On the target side, CheckTargetPlace looks for the storage,
 * CreateVM sends the record built by ClientRecord, and UpdateDiskPaths then fetches the paths of
 * the new disks. m_connected and m_createFailure are shared state: together they decide which text
 * GetLastError gives. The two removal methods close the SSH session before they ask the node to
 * remove anything.
 */
#include "dux/converters/ProxmoxConverter.h"

#include "dux/kit/ConverterKit.h"
#include "dux/kit/DiskSlots.h"

#include <algorithm>
#include <cwctype>

namespace VMConverter {

ProxmoxConverter::ProxmoxConverter(const Proxmox::ClientSettings& settings)
{
    // Client() dereferences the client's implementation without a test, so it has to be set up
    // here, before any other method can run.
    m_client.CreateWrapperProxmoxImpl(settings);
}

ProxmoxConverter::~ProxmoxConverter() = default;

bool ProxmoxConverter::Connection(const std::shared_ptr<Connect>& inConnectInfo)
{
    // A null record or one of another platform leaves the stored account as it was. Calling again
    // with null therefore logs on with the last account, and fails only when there has been none
    // or the login itself fails.
    if (inConnectInfo && inConnectInfo->getType() == PROXMOX)
        m_connectInfo = std::static_pointer_cast<ProxmoxConnect>(inConnectInfo);
    if (!m_connectInfo)
        return false;
    // A failed login also clears the flag of an earlier good one, which switches GetLastError back
    // to the connection's failure text.
    m_connected = Client().Connect(m_connectInfo->m_host, m_connectInfo->m_user, m_connectInfo->m_password);
    return m_connected;
}

bool ProxmoxConverter::GetLastError(std::wstring& outText)
{
    // Before a connection, why it failed; after, why the last VM could not
    // be made.
    if (!m_client.Impl())
        return false;
    const std::string& text = m_connected ? m_createFailure : m_client.Impl()->connectFailure;
    // With no text to give, outText is left untouched and the result is false.
    if (text.empty())
        return false;
    outText = FromUtf8(text);
    return true;
}

bool ProxmoxConverter::CheckTargetPlace(const VM& vm)
{
    const auto* proxmox = dynamic_cast<const ProxmoxVM*>(&vm);
    // A record of another type, or one that names no storage, has nothing to compare and passes
    // without asking the node.
    if (!proxmox || proxmox->m_storage.empty())
        return true;
    const auto storages = GetNodeStorages(proxmox->m_node);
    if (std::find(storages.begin(), storages.end(), proxmox->m_storage) == storages.end()) {
        // Stored where CreateVM keeps its own failure, so GetLastError can explain a refused place
        // although no creation was tried. The next CreateVM overwrites it.
        m_createFailure = "the node " + ToUtf8(proxmox->m_node) + " has no storage " + ToUtf8(proxmox->m_storage);
        return false;
    }
    return true;
}

bool ProxmoxConverter::GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo)
{
    for (const Proxmox::Node& node : m_client.GetNodes()) {
        auto host = std::make_shared<ProxmoxHost>();
        host->m_name = node.name;
        host->m_node = node.version;
        outInfo.push_back(host);
    }
    return true;
}

bool ProxmoxConverter::GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo)
{
    const auto vms = m_client.GetVirtualMachines();
    const auto osTypes = m_client.GetOSTypes();
    for (const Proxmox::VirtualMachine& source : vms) {
        auto vm = std::make_shared<ProxmoxVM>();
        vm->m_isExisting = true;
        vm->m_name = source.name;
        vm->m_location = source.node;
        vm->m_node = source.node;
        vm->m_cpuCount = source.cores;
        vm->m_memoryMB = source.memory;
        vm->m_vmId = source.vmid;
        vm->m_firmware = source.firmware;
        bool found = false;
        // Looks the type id up across the families to find its label and family. The inner break
        // leaves only one family's list, so the found flag is needed to stop the outer loop. An id
        // that is in no list leaves both fields at their defaults.
        for (const auto& [family, types] : osTypes) {
            for (const auto& [id, label] : types) {
                if (id == source.ostype) {
                    vm->m_osType = label;
                    vm->m_guestFamily = family == L"Windows" ? 1 : family == L"Linux" ? 2 : 0;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
        // Looks for "running" anywhere in the status text; a status without it counts as not
        // running (2).
        vm->m_powerState = source.status.find(L"running") != std::wstring::npos ? 1 : 2;
        for (const Proxmox::VirtualDisk& d : source.disks) {
            auto disk = std::make_shared<ProxmoxHardDisk>();
            disk->m_path = d.path;
            disk->m_fileName = d.name;
            disk->m_extension = d.format;
            disk->m_allocatedSize = disk->m_capacity = d.size;
            // qcow2 files grow as they are written and count as dynamic (2); every other format is
            // given as fixed (1).
            disk->m_provisioning = d.format == L"qcow2" ? 2 : 1;
            disk->m_storage = d.storage;
            disk->m_slot = ProxmoxDiskSlot(ToUtf8(d.slot));
            vm->m_disks.push_back(disk);
        }
        // Done after the loop, when the disk list is complete; the order is worked out from the
        // VM's boot and bootdisk settings together.
        PutInBootOrder(*vm, ProxmoxBootOrder(ToUtf8(source.boot), ToUtf8(source.bootdisk)));
        // Keyed by the VM id: names repeat across nodes, ids do not.
        outInfo[std::to_wstring(source.vmid)] = vm;
    }
    return true;
}

std::shared_ptr<Proxmox::VirtualMachine> ProxmoxConverter::ClientRecord(const ProxmoxVM& vm, bool sizesInGiB) const
{
    auto record = std::make_shared<Proxmox::VirtualMachine>();
    record->name = vm.m_name;
    record->ostype = vm.m_osType;
    record->node = vm.m_node;
    record->storage = vm.m_storage;
    record->memory = vm.m_memoryMB;
    record->cores = vm.m_cpuCount;
    record->vmid = vm.m_vmId;
    record->firmware = vm.m_firmware;
    int32_t position = 0;
    for (const auto& disk : vm.m_disks) {
        if (!disk)
            continue;
        Proxmox::VirtualDisk d;
        // CreateVM needs the sizes in bytes and UpdateDiskPaths in whole GiB. The shift divides by
        // 2^30 and rounds down: 10737418240 bytes become 10, and half a GiB more would still give
        // 10.
        d.size = sizesInGiB ? disk->m_allocatedSize >> 30 : disk->m_allocatedSize;
        d.format = disk->m_extension;
        auto proxmoxDisk = std::dynamic_pointer_cast<ProxmoxHardDisk>(disk);
        // A Proxmox disk brings its own number; a disk of another type gets its place among the
        // non-null disks, counted from 0.
        d.index = proxmoxDisk ? proxmoxDisk->m_diskNumber : position;
        record->disks.push_back(d);
        ++position;
    }
    return record;
}

bool ProxmoxConverter::CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId)
{
    auto vm = std::dynamic_pointer_cast<ProxmoxVM>(inInfo);
    if (!vm)
        return false;
    auto record = ClientRecord(*vm, false);
    // The id comes from the caller's record, not from the node, so it must be chosen before the
    // call. outId is set even when the creation then fails.
    outId = std::to_wstring(vm->m_vmId);
    const bool made = Client().CreateVM(record);
    // Success clears the text, so a failure of an earlier VM is not reported for this one.
    m_createFailure = made || !m_client.Impl() ? std::string() : m_client.Impl()->createFailure;
    return made;
}

bool ProxmoxConverter::AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool)
{
    auto disk = std::dynamic_pointer_cast<ProxmoxHardDisk>(inInfo);
    // The digit test is needed because stoi would read "12abc" as 12 and address another VM. A
    // number too large for int passes the test, but stoi then throws and the catch returns false.
    if (!disk || vmId.empty() || !std::all_of(vmId.begin(), vmId.end(), [](wchar_t c) { return iswdigit(c); }))
        return false;
    auto record = std::make_shared<Proxmox::VirtualDisk>();
    try {
        record->vmid = std::stoi(vmId);
        record->size = disk->m_capacity;
        record->format = disk->m_extension;
        record->storage = disk->m_storage;
        if (!Client().AddDisk(vmId, record))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // The client leaves the new volume's path in the shared record. It is copied only after
    // success, so a failed call keeps the disk's old path.
    disk->m_path = record->path;
    return true;
}

bool ProxmoxConverter::RemoveVirtualDisk(const std::wstring& vmId, const std::wstring& path)
{
    if (vmId.empty() || !std::all_of(vmId.begin(), vmId.end(), [](wchar_t c) { return iswdigit(c); }))
        return false;
    try {
        // The session is ended first, so the client has none open while the volume is being
        // removed.
        Client().CloseSSH("Disk removed");
        return Client().RemoveDisk(vmId, path);
    } catch (const std::exception&) {
        return false;
    }
}

Proxmox::OsTypeTable ProxmoxConverter::GetOperatingSystems() const { return m_client.GetOSTypes(); }

std::vector<std::wstring> ProxmoxConverter::GetNodeStorages(const std::wstring& node) const
{
    std::vector<std::wstring> names;
    for (const Proxmox::Storage& s : m_client.GetNodeStorages(node))
        names.push_back(s.name);
    return names;
}

void ProxmoxConverter::UpdateDiskPaths(ProxmoxVM& vm)
{
    auto record = ClientRecord(vm, true);
    Client().FillVMDisks(record);
    // The client may change the record's disk list, so the loop stops at the shorter of the two.
    size_t n = std::min(vm.m_disks.size(), record->disks.size());
    // An empty path means none was learned for this disk, and its earlier path is kept.
    for (size_t i = 0; i < n; ++i)
        if (vm.m_disks[i] && !record->disks[i].path.empty())
            vm.m_disks[i]->m_path = record->disks[i].path;
}

bool ProxmoxConverter::RemoveVM(const ProxmoxVM& vm)
{
    // Follows RemoveVirtualDisk: the session is closed first, and an exception from either step
    // becomes false, so cleanup after a failed run does not throw a standard exception at its
    // caller.
    try {
        Client().CloseSSH("VM removed");
        return Client().RemoveVM(vm.m_node, vm.m_vmId);
    } catch (const std::exception&) {
        return false;
    }
}

void ProxmoxConverter::CloseSSH() { Client().CloseSSH("Normal shutdown"); }

} // namespace VMConverter
