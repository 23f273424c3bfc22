/*
 * Translates between the converter interface and the oVirt client wrapper, turning the engine's
 * clusters, VMs and disks into the kit's records and a KVM_VM record into a creation request.
 * Connection sets m_connected, which decides where GetLastError looks for its text. AddVirtualDisk
 * and RemoveAddedDisk belong together through the client, which remembers the id and name of the
 * disk added last.
 */
#include "dux/converters/KVMConverter.h"

#include "dux/kit/DiskSlots.h"
#include "dux/texts/Logger.h"

namespace VMConverter {

// Client() dereferences the implementation without a check, so it has to be created here, before
// any other method runs.
KVMConverter::KVMConverter(const WrapperKVM::ClientSettings& settings) { m_client.CreateKVMWrapperImpl(settings); }

KVMConverter::~KVMConverter() = default;

bool KVMConverter::Connection(const std::shared_ptr<Connect>& inConnectInfo)
{
    // A null or foreign record leaves the stored login in place, so a later call can connect again
    // with the earlier one. The type check is what makes the static cast valid.
    if (inConnectInfo && inConnectInfo->getType() == KVM)
        m_connectInfo = std::static_pointer_cast<KVMConnect>(inConnectInfo);
    if (!m_connectInfo)
        return false;
    m_connected = Client().Connect(m_connectInfo->m_host, m_connectInfo->m_user, m_connectInfo->m_password);
    return m_connected;
}

bool KVMConverter::GetLastError(std::wstring& outText)
{
    // After a successful connection only m_lastError counts; before that, the reason comes from
    // the client's connect failure. An empty text gives false in both cases.
    if (m_connected) {
        outText = m_lastError;
        return !outText.empty();
    }
    if (!m_client.Impl() || m_client.Impl()->ConnectFailure().empty())
        return false;
    outText = FromUtf8(m_client.Impl()->ConnectFailure());
    return true;
}

bool KVMConverter::CheckTargetPlace(const VM& vm)
{
    const auto* kvm = dynamic_cast<const KVM_VM*>(&vm);
    // A record of another type, or one that names no storage domain, has nothing to check and
    // passes.
    if (!kvm || kvm->m_storageDomain.empty())
        return true;
    const auto domains = m_client.GetStorageDomains();
    // The key must match exactly, including case: "Data" is not found under "data".
    if (domains.count(ToUtf8(kvm->m_storageDomain)) == 0) {
        m_lastError = L"the engine has no storage domain " + kvm->m_storageDomain;
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::KVMConverter::CheckTargetPlace: %s",
                     ToUtf8(m_lastError).c_str());
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> KVMConverter::GetClusters() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const WrapperKVM::Cluster& c : m_client.GetClusters())
        out.emplace_back(c.name, c.version);
    return out;
}

bool KVMConverter::GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo)
{
    const auto clusters = m_client.GetClusters();
    // An empty cluster list counts as failure and leaves outInfo untouched.
    if (clusters.empty())
        return false;
    for (const WrapperKVM::Cluster& c : clusters) {
        auto host = std::make_shared<KVMHost>();
        host->m_name = FromUtf8(c.name);
        host->m_engineVersion = FromUtf8(c.version);
        outInfo.push_back(host);
    }
    return true;
}

bool KVMConverter::GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo)
{
    const auto vms = m_client.GetVirtualMachines();
    if (vms.empty())
        return false;
    for (const WrapperKVM::VirtualMachine& source : vms) {
        auto vm = std::make_shared<KVM_VM>();
        vm->m_name = FromUtf8(source.name);
        vm->m_location = L"Default";
        vm->m_memoryMB = int64_t(source.memoryMB);
        vm->m_cpuCount = source.cpuCount;
        // Only "down" gives 2; any other status, including one between states, gives 1.
        vm->m_powerState = source.status == "down" ? 2 : 1;
        vm->m_firmware = source.uefi;
        int32_t listed = 0;
        BootStatement boot; // the disk the engine marks bootable
        for (const WrapperKVM::Disk& d : source.disks) {
            auto disk = std::make_shared<KVMHardDisk>();
            disk->m_path = FromUtf8(d.id);
            disk->m_fileName = FromUtf8(d.name);
            disk->m_allocatedSize = disk->m_capacity = uint64_t(d.provisionedSize);
            disk->m_provisioning = d.qcow2 ? 2 : 1;
            // The second argument is the disk's position in the engine's list, counted across all
            // interfaces: three disks pass 0, 1 and 2.
            disk->m_slot = OvirtDiskSlot(d.interfaceName, listed++);
            if (d.bootable)
                boot.order.push_back(disk->m_slot);
            vm->m_disks.push_back(disk);
        }
        // This has to wait until the loop ends, because the boot order refers to slots assigned
        // there and the record needs all its disks before they can be ordered.
        PutInBootOrder(*vm, boot);
        // Keyed by id, so two VMs with the same name both stay in the map.
        outInfo[FromUtf8(source.id)] = vm;
    }
    return true;
}

bool KVMConverter::CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId)
{
    auto* vm = dynamic_cast<KVM_VM*>(inInfo.get());
    if (!vm)
        return Client().CreateVirtualMachine(nullptr);
    WrapperKVM::NewVirtualMachine spec;
    spec.name = ToUtf8(vm->m_name);
    spec.description = ToUtf8(vm->m_description);
    spec.cluster = ToUtf8(vm->m_cluster);
    spec.templateName = ToUtf8(vm->m_template);
    // Creation reads m_cpuCores and m_memory, not the m_cpuCount and m_memoryMB that GetVMListInfo
    // fills. A listed 4096 MB VM still has 0 in both, so the caller must set them first.
    spec.cpuCount = vm->m_cpuCores;
    spec.uefi = vm->m_firmware ? 1 : 0;
    spec.memoryBytes = uint64_t(vm->m_memory);
    spec.osType = ToUtf8(vm->m_osType);
    if (!Client().CreateVirtualMachine(&spec))
        return false;
    outId = FromUtf8(Client().CreatedVmId());
    return true;
}

bool KVMConverter::AddVirtualDisk(const std::wstring& vmName, const std::shared_ptr<HardDisk>& inInfo, bool)
{
    auto* disk = dynamic_cast<KVMHardDisk*>(inInfo.get());
    if (!disk)
        return false;
    // With a VM given, the disk is attached to it and may be marked as the OS disk; an empty
    // vmName puts the disk into the storage domain alone.
    if (!vmName.empty()) {
        const bool attached = m_client.AttachDisk(disk->m_fileName, disk->m_storageDomain, disk->m_allocatedSize,
                                                  vmName, disk->m_isOsDisk, disk->m_sparse);
        // Success clears the text, so GetLastError does not return the reason of an earlier disk.
        m_lastError = attached || !m_client.Impl() ? L"" : FromUtf8(m_client.Impl()->AttachFailure());
        return attached;
    }
    return m_client.AttachDiskToStorageDomain(disk->m_fileName, disk->m_storageDomain, disk->m_allocatedSize,
                                              disk->m_sparse);
}

bool KVMConverter::RemoveAddedDisk(std::wstring& name)
{
    name = FromUtf8(Client().AddedDiskName());
    const std::string id = Client().AddedDiskId();
    // The order of the test matters: with no id there is nothing to delete, and RemoveDisk is not
    // called.
    return id.empty() || Client().RemoveDisk(id);
}

bool KVMConverter::InstallWinVirtioDrivers(const KVM_VM& vm, WrapperKVM::Progress progress)
{
    // The VM is looked up by its name, not by the id from CreateVM, and the login is
    // m_virtioConnect, separate from the engine login in m_connectInfo.
    return m_client.InstallWinVirtioDrivers(ToUtf8(vm.m_name), ToUtf8(vm.m_storageDomain), m_virtioConnect,
                                            std::move(progress));
}

} // namespace VMConverter
