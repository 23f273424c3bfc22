/*
 * Carries data between the converters' wide-text records and the UTF-8 records of the VirtualBox
 * bridge, with m_client as the one piece of shared state. Connection passes the account to the
 * client; the calls that list or create then give up with false when the client has no handler.
 * The lists of VMs and of datastores are two views of the same GetDisks result. For media,
 * RestoreVirtualDisk opens one by its path, ReadBuffer and WriteBuffer move blocks at given
 * offsets, and CloseIO ends the work. Bridge calls that fail are logged with the client's last
 * error text.
 */
#include "dux/converters/OracleVBoxConverter.h"

#include "dux/kit/DiskSlots.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"

namespace VMConverter {

OracleVBoxConverter::OracleVBoxConverter() = default;
OracleVBoxConverter::OracleVBoxConverter(const std::string& libraryPath) : m_client(libraryPath) { }
OracleVBoxConverter::~OracleVBoxConverter() = default;

bool OracleVBoxConverter::Connection(const std::shared_ptr<Connect>& inConnectInfo)
{
    if (!inConnectInfo)
        return false;
    // Any other record would be read as a VirtualBox one.
    if (inConnectInfo->getType() != VBOX) {
        report_error(
            LogLevel::Error, -1,
            "ERROR: VMConverter::OracleVBoxConverter::Connection: inConnectInfo is not VBOX. inConnectInfo: %d",
            int(inConnectInfo->getType()));
        return false;
    }
    // static_cast checks nothing at run time, so it relies on the type test above; moving it
    // before that test would read the fields of an unrelated record.
    const auto& record = static_cast<const OracleVBoxConnect&>(*inConnectInfo);
    const bool ok = m_client.Connect(record.m_host, record.m_user, record.m_password);
    if (!ok)
        report_error(LogLevel::Error, -1,
                     "ERROR: VMConverter::OracleVBoxConverter::Connection: Error connecting to VBOX hypervisor. %s",
                     m_client.GetLastError().c_str());
    return ok;
}

bool OracleVBoxConverter::GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo)
{
    if (m_client.GetHandler() == nullptr)
        return false;
    auto host = m_client.GetHost();
    auto entry = std::make_shared<OracleHost>();
    // Without a host record the entry is still added, with its texts left at their defaults, so a
    // connected client yields one entry per call.
    if (host) {
        entry->m_name = FromUtf8(host->name);
        entry->m_hostRef = FromUtf8(host->id);
        entry->m_version = FromUtf8(host->version);
    }
    outInfo.push_back(entry);
    return true;
}

bool OracleVBoxConverter::GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo)
{
    if (m_client.GetHandler() == nullptr)
        return false;
    // GetDisks gives one record per machine, each with its own disks. Null machines and null disks
    // are skipped, so neither ends the listing.
    for (const auto& source : m_client.GetDisks()) {
        if (!source)
            continue;
        auto vm = std::make_shared<OracleVM>();
        vm->m_isExisting = true;
        vm->m_name = FromUtf8(source->name);
        if (source->host)
            vm->m_location = FromUtf8(source->host->address);
        vm->m_memoryMB = int64_t(source->memorySize);
        vm->m_cpuCount = int32_t(source->cpuCount);
        vm->m_firmware = source->firmware;
        vm->m_osTypeId = source->osTypeId;
        // The family is matched by its exact text: "Windows" gives 1, "Linux" gives 2 and other
        // texts give 0. CreateVM maps the numbers back, so the two places must change together.
        vm->m_guestFamily = source->osFamily == "Windows" ? 1 : source->osFamily == "Linux" ? 2 : 0;
        for (const auto& d : source->disks) {
            if (!d)
                continue;
            auto disk = std::make_shared<OracleHardDisk>();
            disk->m_fileName = FromUtf8(d->name);
            disk->m_path = FromUtf8(d->location);
            // Both sizes take the medium's logical size. For a dynamic medium this is the size the
            // guest sees, not the space its file fills on the host.
            disk->m_allocatedSize = disk->m_capacity = uint64_t(d->logicalSize);
            disk->m_provisioning = d->dynamic ? 2 : 1;
            disk->m_slot = VBoxDiskSlot(d->bus, d->port, d->device);
            vm->m_disks.push_back(disk);
        }
        // The web service's records of a machine name no boot disk: the run
        // says which disk the new VM boots from.
        PutInBootOrder(*vm, {});
        // 1 means running and 2 not running; any nonzero notRunning gives 2.
        vm->m_powerState = source->notRunning != 0 ? 2 : 1;
        // Keyed by the service's id, so two machines with the same name both stay in the map. An
        // entry already there under the same id is replaced, and other entries the caller passed
        // in are kept.
        outInfo[FromUtf8(source->id)] = vm;
    }
    return true;
}

bool OracleVBoxConverter::GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& outInfo)
{
    if (m_client.GetHandler() == nullptr)
        return false;
    for (const auto& source : m_client.GetDisks()) {
        if (!source)
            continue;
        auto entry = std::make_shared<DatastoreOracle>();
        // A machine without a host record is still listed, with an empty host address.
        if (source->host)
            entry->m_hostAddress = source->host->address;
        entry->m_vmName = source->name;
        for (const auto& d : source->disks) {
            if (d)
                entry->m_diskNames.push_back(d->name);
        }
        entry->m_firstSize = entry->m_secondSize = source->memorySize;
        outInfo.push_back(entry);
    }
    return true;
}

bool OracleVBoxConverter::CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId)
{
    if (!inInfo)
        return false;
    IOracleWebAPI* bridge = m_client.GetHandler();
    if (bridge == nullptr)
        return false;
    auto vm = std::make_shared<OracleUtils::VM>();
    vm->name = ToUtf8(inInfo->m_name);
    vm->cpuCount = uint32_t(inInfo->m_cpuCount);
    vm->memorySize = uint64_t(inInfo->m_memoryMB);
    vm->firmware = inInfo->m_firmware;
    // The reverse of the mapping in GetVMListInfo: 1 and 2 get their names back, and 0 or any
    // other number becomes "Other".
    vm->osFamily = inInfo->m_guestFamily == 1 ? "Windows" : inInfo->m_guestFamily == 2 ? "Linux" : "Other";
    // Only a VirtualBox record carries an OS type id. For a VM read from another platform the cast
    // gives null and the bridge record keeps its default id, leaving the family as the guest
    // information sent.
    if (auto oracle = std::dynamic_pointer_cast<OracleVM>(inInfo))
        vm->osTypeId = oracle->m_osTypeId;
    const bool ok = bridge->CreateVM(vm);
    // The id is read from the record that was handed to the bridge. It is assigned before the
    // result is looked at, so callers must go by the return value and not by whether outId has
    // text.
    outId = FromUtf8(vm->id);
    if (!ok)
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::OracleVBoxConverter::CreateVM: %s",
                     m_client.GetLastError().c_str());
    return ok;
}

bool OracleVBoxConverter::AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool)
{
    if (!inInfo)
        return false;
    IOracleWebAPI* bridge = m_client.GetHandler();
    if (bridge == nullptr)
        return false;
    auto disk = std::make_shared<OracleUtils::Disk>();
    // Only 2 asks for a dynamic medium; 1 and any other value give a fixed one.
    disk->dynamic = inInfo->m_provisioning == 2;
    disk->location = ToUtf8(inInfo->m_fileName);
    disk->logicalSize = int64_t(inInfo->m_allocatedSize);
    const bool ok = bridge->CreateDisk(ToUtf8(vmId), disk);
    if (!ok)
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::OracleVBoxConverter::AddVirtualDisk: %s",
                     m_client.GetLastError().c_str());
    return ok;
}

bool OracleVBoxConverter::RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>& inInfo, bool)
{
    if (!inInfo)
        return false;
    IOracleWebAPI* bridge = m_client.GetHandler();
    if (bridge == nullptr)
        return false;
    if (!bridge->OpenDisk("host", "MyVM", ToUtf8(inInfo->m_path))) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::OracleVBoxConverter::RestoreVirtualDisk: %s",
                     m_client.GetLastError().c_str());
        return false;
    }
    return true;
}

// Shortens a SOAP fault to its first sentence. With "Fault: No access. Retry", the marker is found
// at 0, the text starts at 7, the dot is at 16, and the 9 characters between them give "No
// access". Without a dot the rest of the text is taken.
bool OracleVBoxConverter::GetLastError(std::wstring& outText)
{
    const std::string text = m_client.GetLastError();
    static const std::string kFault = "Fault: ";
    const auto at = text.find(kFault);
    // Text without the marker is passed on whole and counts as success even when it is empty; only
    // a fault with nothing before its dot returns false.
    if (at == std::string::npos) {
        outText = FromUtf8(text);
        return true;
    }
    const auto start = at + kFault.size();
    const auto dot = text.find('.', start);
    outText = FromUtf8(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    return !outText.empty();
}

bool OracleVBoxConverter::ReadBuffer(std::string& data, uint32_t size, int64_t offset)
{
    IOracleWebAPI* bridge = m_client.GetHandler();
    // The null test comes first, so a missing handler skips the call and ends in the same log line
    // and false as a failed read. WriteBuffer and CloseIO follow the same pattern.
    if (bridge != nullptr && bridge->ReadBuffer(data, size, offset))
        return true;
    report_error(LogLevel::Error, -1, "ERROR: VMConverter::OracleVBoxConverter::ReadBuffer: %s",
                 m_client.GetLastError().c_str());
    return false;
}

bool OracleVBoxConverter::WriteBuffer(const std::string& data, uint32_t size, int64_t offset)
{
    IOracleWebAPI* bridge = m_client.GetHandler();
    if (bridge != nullptr && bridge->WriteBuffer(data, size, offset))
        return true;
    report_error(LogLevel::Error, -1, "ERROR: VMConverter::OracleVBoxConverter::WriteBuffer: %s",
                 m_client.GetLastError().c_str());
    return false;
}

bool OracleVBoxConverter::CloseIO()
{
    IOracleWebAPI* bridge = m_client.GetHandler();
    if (bridge != nullptr && bridge->CloseIO())
        return true;
    report_error(LogLevel::Error, -1, "ERROR: VMConverter::OracleVBoxConverter::CloseIO: %s",
                 m_client.GetLastError().c_str());
    return false;
}

} // namespace VMConverter
