/*
 * Presents one AWS region as a converter host: it lists the region's instances as VMs, creates
 * instances, exports them to a bucket and imports disks from one. The methods here mostly
 * translate between the wide strings and VM objects of the callers and the UTF-8 requests of
 * helpers such as describeInstances or createInstance, and failures leave their text in
 * m_lastError for GetLastError. Connection comes first, as it makes the client and keeps the
 * region that later calls read. Disks pass through ImportS3DisksToEBS before AddVirtualDisk, which
 * attaches them by the id the import stored.
 */
#include "dux/converters/AWSConverter.h"

#include "dux/kit/DiskSlots.h"

#include "dux/formats/Guid.h"
#include "dux/texts/Logger.h"
#include "dux/platforms/AWSQuery.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace VMConverter {

namespace {

// A bare string literal, so that it joins the literals beside it at compile time; it works only
// next to other literals, not next to a variable.
#define AC "VMConverter::AWSConverter::"

using awsquery::PhraseText;

// Appends to the target without clearing it, so the Get methods built on it keep whatever the
// caller's list already held.
void Widen(const std::vector<std::string>& from, std::vector<std::wstring>& to)
{
    for (const auto& text : from)
        to.push_back(FromUtf8(text));
}

} // namespace

// Returns an empty name when no GUID can be made, so callers must check for that. The prefix takes
// 21 characters and the GUID 36, and the resulting 57 fit both the buffer of 64 and the S3 limit
// of 63.
std::wstring GenerateBucketName()
{
    dux_formats::Guid guid;
    if (!dux_formats::Guid::Create(&guid)) {
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewAWSVM::generateBucketName: Fail CoCreateGuid");
        return L"";
    }
    // The last two groups of the GUID text come from data4 read in byte order: bytes 01 02 03 04
    // 05 06 07 08 give 0102 here, and the mask below drops those two to leave 030405060708.
    uint16_t pair = support::load_be16(guid.data4);
    unsigned long long node = support::load_be64(guid.data4) & 0xFFFFFFFFFFFFull;
    wchar_t text[64];
    swprintf(text, 64, L"dux-converter-bucket-%08lX-%04hX-%04hX-%04hX-%012llX", static_cast<unsigned long>(guid.data1),
             guid.data2, guid.data3, pair, node);
    std::wstring name = text;
    // The format writes hex digits in capitals, which S3 refuses in bucket names.
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return name;
}

// The bucket that CreateBucket recorded lives no longer than this object, so anything needed from
// it must be fetched before then.
AWSConverter::~AWSConverter()
{
    if (!m_bucketName.empty())
        deleteBucket(m_bucketName);
}

// A second call while connected returns false and leaves the first connection as it was. True
// means that the client was set up; no answer from AWS is examined here, so wrong keys show up in
// later calls.
bool AWSConverter::Connection(const std::shared_ptr<Connect>& inConnectInfo)
{
    if (m_connected)
        return false;
    // The cast gives null both for a null argument and for another host's connect info, so one
    // test covers both.
    auto info = std::dynamic_pointer_cast<ConnectAWS>(inConnectInfo);
    if (!info || info->getType() != AWS) {
        report_error(LogLevel::Warning, -1, "WARNING: " AC "Connection: inConnectInfo->getType() not AWS");
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    m_connectInfo = info;
    createEC2Client(ToUtf8(info->m_accessKeyId), ToUtf8(info->m_secretKey), ToUtf8(info->m_region));
    m_connected = true;
    return true;
}

// Only the flag changes: m_connectInfo stays, and so does the recorded bucket, which waits for the
// destructor.
bool AWSConverter::Disconnection()
{
    m_connected = false;
    return true;
}

bool AWSConverter::GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo)
{
    if (!m_connected)
        return false;
    auto host = std::make_shared<HostAWS>();
    host->m_name = m_connectInfo->m_region;
    outInfo.push_back(host);
    return true;
}

// Adds to outInfo as it goes. If the volumes of one instance cannot be read the result is false,
// but the instances before it are already in the map.
bool AWSConverter::GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo)
{
    std::vector<InstanceInfo> instances;
    if (!describeInstances(instances)) {
        report_error(LogLevel::Error, -1, "ERROR: " AC "GetVMListInfo: describeInstances - %s", m_lastError.c_str());
        return false;
    }
    for (const auto& instance : instances) {
        auto vm = std::make_shared<VM_AWS>();
        vm->m_isExisting = true;
        vm->m_name = FromUtf8(instance.name);
        vm->m_location = m_connectInfo ? m_connectInfo->m_region : std::wstring();
        vm->m_guestFamily = instance.platform == "windows" ? 1 : 2;
        vm->m_secureBoot = true;
        vm->m_firmware = instance.uefi ? 1 : 0;
        vm->m_subnet = FromUtf8(instance.subnetId);
        // An instance in any other state, such as terminated, is logged and left out of the list
        // before its volumes are asked for.
        static const std::map<std::string, int32_t> kStates = {
            {"running", 0}, {"pending", 1}, {"stopped", 2}, {"stopping", 3}};
        auto state = kStates.find(instance.state);
        if (state == kStates.end()) {
            report_error(LogLevel::Warning, -1, "WARNING: " AC "GetVMListInfo: Instance id %s state - %s",
                         instance.instanceId.c_str(), instance.state.c_str());
            continue;
        }
        vm->m_powerState = state->second;
        vm->m_cpuCount = instance.vcpus;
        vm->m_memoryMB = instance.memoryMB;
        std::vector<VolumeInfo> volumes;
        if (!describeVolumes(instance, instance.volumeIds, volumes)) {
            report_error(LogLevel::Error, -1, "ERROR: " AC "GetVMListInfo: describeVolumes - %s", m_lastError.c_str());
            return false;
        }
        for (const auto& volume : volumes) {
            auto disk = std::make_shared<HardDiskAWS>();
            disk->m_path = FromUtf8(volume.volumeId);
            disk->m_fileName = FromUtf8(volume.device);
            // AWS gives whole GiB: a volume of 8 becomes 8589934592 bytes. Both sizes get that
            // same figure.
            disk->m_capacity = disk->m_allocatedSize = uint64_t(volume.sizeGiB) * 1073741824ull;
            // The slot must come from the same function as the root device's slot passed to
            // PutInBootOrder below, or the boot disk could not be matched.
            disk->m_slot = AwsDiskSlot(volume.device);
            vm->m_disks.push_back(disk);
        }
        // The instance names its root volume's device.
        PutInBootOrder(*vm, {{AwsDiskSlot(instance.rootDeviceName)}});
        for (const auto& nic : instance.networkInterfaceIds) {
            auto network = std::make_shared<NetworkAWS>();
            network->m_name = FromUtf8(nic);
            network->m_startConnected = true;
            vm->m_networks.push_back(network);
        }
        vm->m_instanceType = FromUtf8(instance.instanceType);
        // Keyed by instance id, because several instances may carry the same name.
        outInfo[FromUtf8(instance.instanceId)] = vm;
    }
    return true;
}

bool AWSConverter::CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId)
{
    auto vm = std::dynamic_pointer_cast<VM_AWS>(inInfo);
    if (!vm) {
        report_error(LogLevel::Warning, -1, "WARNING: " AC "CreateVM: inInfo->getType() not AWS");
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    if (!createInstance(vm, outId)) {
        report_error(LogLevel::Error, -1, "ERROR: " AC "CreateVM: createInstance is fail - %s", m_lastError.c_str());
        return false;
    }
    return true;
}

// Needs the same disk object that went through ImportS3DisksToEBS, since m_importedId is written
// there. A disk of another type is passed on with an empty volume id.
bool AWSConverter::AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool)
{
    auto disk = std::dynamic_pointer_cast<HardDiskAWS>(inInfo);
    return AttachVolume(ToUtf8(vmId), disk ? ToUtf8(disk->m_importedId) : std::string());
}

// False means that there is no error text to show, not that reading it failed.
bool AWSConverter::GetLastError(std::wstring& outText)
{
    outText = FromUtf8(m_lastError);
    return !outText.empty();
}

// Takes the keys as arguments and does not test m_connected, so a region can be chosen before
// Connection. On failure the list is left as it was.
void AWSConverter::GetRegions(const std::wstring& accessKeyId, const std::wstring& secretKey,
                              std::vector<std::wstring>& out)
{
    std::vector<std::string> regions;
    if (getRegions(ToUtf8(accessKeyId), ToUtf8(secretKey), regions))
        Widen(regions, out);
}

// Tests the flag as well, because the connect info outlives Disconnection.
std::wstring AWSConverter::GetRegion()
{
    return m_connected && m_connectInfo ? m_connectInfo->m_region : std::wstring();
}

bool AWSConverter::GetSubnets(std::vector<std::wstring>& out)
{
    std::vector<std::string> found;
    if (!getSubnets(found))
        return false;
    Widen(found, out);
    return true;
}

bool AWSConverter::GetKeyPairs(std::vector<std::wstring>& out)
{
    std::vector<std::string> found;
    if (!getKeyPairs(found))
        return false;
    Widen(found, out);
    return true;
}

bool AWSConverter::GetSecurityGroups(std::vector<std::wstring>& out)
{
    std::vector<std::string> found;
    if (!getSecurityGroups(found))
        return false;
    Widen(found, out);
    return true;
}

int64_t AWSConverter::GetInstanceTypes(int32_t vcpus, uint64_t memoryMB, std::vector<std::wstring>& labels)
{
    std::vector<std::string> found;
    int64_t best =
        formatInstanceTypeLabel(m_connectInfo ? ToUtf8(m_connectInfo->m_region) : "", vcpus, memoryMB, found);
    Widen(found, labels);
    return best;
}

// The name is recorded only after the bucket exists, so the destructor does not try to delete one
// that was refused.
bool AWSConverter::CreateBucket(const std::wstring& name)
{
    std::string bucket = ToUtf8(name);
    if (!createBucket(bucket, m_connectInfo ? ToUtf8(m_connectInfo->m_region) : "")) {
        report_error(LogLevel::Error, -1, "ERROR: " AC "CreateBucket: Error createBucket - %s", m_lastError.c_str());
        return false;
    }
    m_bucketName = bucket;
    return true;
}

bool AWSConverter::DeleteBucket(const std::wstring& name) { return deleteBucket(ToUtf8(name)); }

// Without the test for empty, an empty name would count as own while no bucket has been made.
bool AWSConverter::IsOwnBucket(const std::wstring& name) const
{
    return !m_bucketName.empty() && ToUtf8(name) == m_bucketName;
}

bool AWSConverter::InstanceExport(const std::wstring& instanceId, const std::wstring& bucket,
                                  const ReportCallback& report, const CancelCheck& cancel,
                                  std::vector<std::wstring>& paths)
{
    bool exported = exportInstanceToS3(ToUtf8(instanceId), ToUtf8(bucket), cancel, report, paths);
    if (!exported)
        report_error(LogLevel::Error, -1, "ERROR: " AC "InstanceExport: createInstanceExportTask - %s",
                     m_lastError.c_str());
    return exported;
}

// Makes a role, imports the disks one by one under it, then deletes it. The role is made for the
// first disk's bucket and serves every import, so all the disks should lie in that bucket. An
// empty list returns false before anything is reported or created.
bool AWSConverter::ImportS3DisksToEBS(const std::vector<std::shared_ptr<HardDisk>>& disks, const std::wstring& subnet,
                                      int32_t osType, const ReportCallback& report, const CancelCheck& cancel)
{
#define IE AC "ImportS3DisksToEBS: "
    if (disks.empty())
        return false;
    // The same coding as m_guestFamily in GetVMListInfo: 1 is Windows, and any other value is
    // taken as Linux.
    const std::string os = osType == 1 ? "Windows" : "Linux";
    auto first = std::dynamic_pointer_cast<HardDiskAWS>(disks.front());
    const std::string firstBucket = first ? ToUtf8(first->m_bucketName) : std::string();
    const std::string role = RoleNameFor(firstBucket);
    report(1, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_CREATE_ROLE"), 0);
    if (!createRole(role, firstBucket)) {
        report(2, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_CREATE_ROLE_ERROR"), 0);
        report_error(LogLevel::Error, -1, "ERROR: " IE "createRole is fail - %s", m_lastError.c_str());
        // Tried even though createRole failed, in case it got far enough to leave a role behind.
        if (!deleteRole(role))
            report_error(LogLevel::Warning, -1, "WARNING: " IE "deleteRole is fail - %s", m_lastError.c_str());
        return false;
    }
    report(1, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"), 0);
    clock().Sleep(std::chrono::seconds(30)); // the role becomes usable by the service
    for (const auto& item : disks) {
        auto disk = std::dynamic_pointer_cast<HardDiskAWS>(item);
        std::string bucket = disk ? ToUtf8(disk->m_bucketName) : std::string();
        std::string key = ToUtf8(item->m_fileName);
        std::string id;
        if (item->m_isOsDisk) {
            id = importOsDisk(bucket, key, os, role, cancel, report);
        } else {
            // An EBS volume can be attached only to an instance in its own availability zone, so
            // the zone of a data disk follows from the subnet.
            std::string zone = GetAvailabilityZoneFromSubnet(ToUtf8(subnet));
            id = importDataDisk(bucket, key, role, zone, cancel, report);
        }
        // An empty id is the only sign of failure. The first one ends the loop, and disks imported
        // earlier keep their m_importedId.
        if (id.empty()) {
            report_error(LogLevel::Error, -1, "ERROR: " IE "Import of %s failed.", ToUtf8(item->m_path).c_str());
            report_error(LogLevel::Error, -1, "ERROR: " IE "importImage is fail - %s", m_lastError.c_str());
            // The role grants the service access to the bucket: it does not outlive the import.
            std::string failure = m_lastError;
            // A failed deleteRole may put its own text into m_lastError, so the import's text is
            // saved before and put back after; GetLastError then still tells why the import
            // failed.
            if (!deleteRole(role))
                report_error(LogLevel::Warning, -1, "WARNING: " IE "deleteRole is fail - %s", m_lastError.c_str());
            m_lastError = failure;
            return false;
        }
        if (disk)
            disk->m_importedId = FromUtf8(id);
    }
    report(1, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_DELETE_ROLE"), 0);
    // By now every disk is imported, so a role that cannot be deleted is reported and logged but
    // does not turn the result into a failure.
    if (!deleteRole(role)) {
        report(2, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_DELETE_ROLE_ERROR"), 0);
        report_error(LogLevel::Warning, -1, "WARNING: " IE "deleteRole is fail - %s", m_lastError.c_str());
    }
    report(1, PhraseText("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"), 0);
    return true;
#undef IE
}

} // namespace VMConverter
