#include "dux/platforms/WrapperAWS.h"

#include "dux/texts/Logger.h"
#include "dux/platforms/AWSQuery.h"
#include "dux/platforms/AWSTables.h"

#include "aws/aws.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <optional>

namespace {

// Number of WrapperAWS objects alive in the process. The SDK is started and stopped on its 0 to 1
// and 1 to 0 steps, so several wrappers can exist side by side.
std::atomic<int> g_live{0};
// Shared by InitAPI and ShutdownAPI, which have to be given the same options; hence one object for
// the process and not one in each wrapper.
aws::SDKOptions g_options;

// A macro and not a constant, because the log formats are built by joining adjacent string
// literals at compile time.
#define AWSW "WrapperAWS::"

using awsquery::ItemsOf;
using awsquery::PhraseText;

const aws::XmlElement* Items(const aws::XmlElement& root, const char* set) { return root.child(set); }

} // namespace

WrapperAWS::WrapperAWS()
{
    // fetch_add returns the count before the addition, so 0 means that this is the first live
    // object. It runs before any client can be made through this object.
    if (g_live.fetch_add(1) == 0)
        aws::InitAPI(g_options);
}

WrapperAWS::~WrapperAWS()
{
    // The clients must go before ShutdownAPI. Left to the automatic destruction of the members,
    // they would be released after this body, when the SDK is already shut down.
    m_s3.reset();
    m_iam.reset();
    m_ec2.reset();
    // fetch_sub returns the old count: 1 means that this was the last live object. With two
    // wrappers alive, the first to go sees 2 and leaves the SDK running for the other.
    if (g_live.fetch_sub(1) == 1)
        aws::ShutdownAPI(g_options);
}

int WrapperAWS::LiveCount() { return g_live.load(); }

// Only stores the values; configuration() reads them when a client is built. Clients that already
// exist keep their old endpoint until createEC2Client is called again, while getRegions picks up
// the change on its next call.
void WrapperAWS::setEndpoint(const std::string& endpointOverride, const std::string& caFile)
{
    m_endpoint = endpointOverride;
    m_caFile = caFile;
}

aws::ClientConfiguration WrapperAWS::configuration(const std::string& region) const
{
    aws::ClientConfiguration config;
    config.scheme = "https";
    config.region = region;
    config.endpointOverride = m_endpoint;
    config.caFile = m_caFile;
    return config;
}

// Replaces all three clients, so calling it again switches account or region. Nothing here tests
// the keys and the result is true in each case; wrong keys show up as the error of the first
// request.
bool WrapperAWS::createEC2Client(const std::string& accessKeyId, const std::string& secretKey,
                                 const std::string& region)
{
    aws::Credentials credentials{accessKeyId, secretKey};
    aws::ClientConfiguration config = configuration(region);
    m_ec2 = std::make_unique<aws::EC2Client>(credentials, config);
    m_s3 = std::make_unique<aws::S3Client>(credentials, config);
    m_iam = std::make_unique<aws::IAMClient>(credentials, configuration(""));
    report_error(LogLevel::Info, -1, "INFO: " AWSW "createEC2Client: Created clients to region - %s", region.c_str());
    return true;
}

// Appends to out without clearing it, and leaves it untouched when the request fails. EC2 groups
// instances by the launch that made them, so the answer is walked in two levels, reservations and
// then their instances, and flattened into one list.
bool WrapperAWS::describeInstances(std::vector<InstanceInfo>& out)
{
    if (!m_ec2) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "describeInstances: Don't initialized EC2 client");
        return false;
    }
    auto outcome = m_ec2->Query("DescribeInstances", {});
    if (!outcome.IsSuccess()) {
        m_lastError = outcome.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "describeInstances: DescribeInstances is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    for (const auto* reservation : ItemsOf(Items(outcome.GetResult(), "reservationSet")))
        for (const auto* item : ItemsOf(reservation->child("instancesSet"))) {
            InstanceInfo info;
            info.instanceId = item->childText("instanceId");
            info.instanceType = item->childText("instanceType");
            info.platform = item->childText("platform");
            info.rootDeviceName = item->childText("rootDeviceName");
            const aws::XmlElement* state = item->find("instanceState/name");
            info.state = state ? state->text : "";
            info.subnetId = item->childText("subnetId");
            // Only the exact value "uefi" counts. An instance with "uefi-preferred", "legacy-bios"
            // or no boot mode at all gets 0.
            info.uefi = item->childText("bootMode") == "uefi" ? 1 : 0;
            for (const auto* tag : ItemsOf(item->child("tagSet")))
                if (tag->childText("key") == "Name")
                    info.name = tag->childText("value");
            // The cast matters where char is signed: the byte 0xC3 of a UTF-8 letter would be
            // negative there and would never compare as 0x80 or more.
            bool plain = std::none_of(info.name.begin(), info.name.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
            // The instance id stands in for a missing Name tag and also for a name with any
            // non-ASCII byte, so info.name is filled whenever the id is.
            if (info.name.empty() || !plain)
                info.name = info.instanceId;
            // Adds one entry for each mapping, empty where no EBS volume id is given, so volumeIds
            // keeps the order and length of the instance's device mappings.
            for (const auto* mapping : ItemsOf(item->child("blockDeviceMapping"))) {
                const aws::XmlElement* volume = mapping->find("ebs/volumeId");
                info.volumeIds.push_back(volume ? volume->text : "");
            }
            for (const auto* nic : ItemsOf(item->child("networkInterfaceSet")))
                info.networkInterfaceIds.push_back(nic->childText("networkInterfaceId"));
            // Types that are not in the built-in table are still listed, with 2 vCPUs and 4096 MB
            // assumed. Those figures are then a fallback and not what EC2 reported.
            const VMConverter::AWSInstanceTypeInfo* type = VMConverter::FindAWSInstanceType(info.instanceType);
            info.vcpus = type ? type->vcpus : 2;
            info.memoryMB = type ? type->memoryMB : 4096;
            out.push_back(std::move(info));
        }
    return true;
}

// Adds a label for each type of the region and returns the index of the best match, or -1 when the
// region has no types. vCPUs decide first and memory only breaks ties. The index counts from the
// region's first type, so it fits labels only if labels was empty on entry.
int64_t WrapperAWS::formatInstanceTypeLabel(const std::string& region, int32_t vcpus, uint64_t memoryMB,
                                            std::vector<std::string>& labels)
{
    const std::vector<std::string>* types = VMConverter::FindAWSRegionTypes(region);
    if (!types || types->empty())
        return -1;
    std::vector<const VMConverter::AWSInstanceTypeInfo*> infos;
    int64_t nearest = INT64_MAX;
    for (const auto& name : *types) {
        // A type added to a region's list needs an entry in the instance type table as well, since
        // info is read directly below.
        const VMConverter::AWSInstanceTypeInfo* info = VMConverter::FindAWSInstanceType(name);
        infos.push_back(info);
        labels.push_back(name + "(CPU - " + std::to_string(info->vcpus) + ", memory - " +
                         std::to_string(info->memoryMB) + " MB)");
        // The first pass finds the smallest vCPU difference, up or down. Asked for 3 vCPUs, types
        // with 2 and with 4 both differ by 1, and both stay candidates.
        nearest = std::min<int64_t>(nearest, std::llabs(int64_t(info->vcpus) - vcpus));
    }
    int64_t best = -1;
    uint64_t bestDistance = UINT64_MAX;
    for (size_t i = 0; i < infos.size(); ++i) {
        if (std::llabs(int64_t(infos[i]->vcpus) - vcpus) != nearest)
            continue;
        uint64_t memory = uint64_t(infos[i]->memoryMB);
        // The smaller value is taken from the larger because both are unsigned: 4096 - 6000 would
        // wrap round to a huge distance.
        uint64_t distance = memory > memoryMB ? memory - memoryMB : memoryMB - memory;
        // With 3 vCPUs and 6000 MB wanted, 2 vCPUs/4096 MB is 1904 away and 4 vCPUs/8192 MB is
        // 2192 away, so the first wins. The strict comparison keeps the earlier type when
        // distances are equal.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int64_t(i);
        }
    }
    return best;
}

bool WrapperAWS::getRegions(const std::string& accessKeyId, const std::string& secretKey, std::vector<std::string>& out)
{
    // A client of its own, so that the regions can be listed before one has been chosen and
    // createEC2Client called. m_ec2 is neither used nor changed.
    aws::EC2Client client(aws::Credentials{accessKeyId, secretKey}, configuration("us-east-1"));
    auto outcome = client.Query("DescribeRegions", {});
    if (!outcome.IsSuccess()) {
        m_lastError = outcome.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "getRegions: DescribeRegions is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    for (const auto* item : ItemsOf(Items(outcome.GetResult(), "regionInfo")))
        out.push_back(item->childText("regionName"));
    return true;
}

// One EC2 listing without filter: one field of every item (of the available ones when asked);
// the error message of a failed request in place of the values.
std::optional<std::string> WrapperAWS::listEc2(const char* action, const char* set, const char* field,
                                               bool availableOnly, std::vector<std::string>& out)
{
    // Uses m_ec2 without a check, so callers test it first. An empty result means success and a
    // filled one is the error text; storing it in m_lastError and logging it are left to the
    // caller.
    auto outcome = m_ec2->Query(action, {});
    if (!outcome.IsSuccess())
        return outcome.GetError().message;
    for (const auto* item : ItemsOf(Items(outcome.GetResult(), set)))
        if (!availableOnly || item->childText("state") == "available")
            out.push_back(item->childText(field));
    return std::nullopt;
}

// Defines one public listing method: client check, listEc2, then error handling. action has to be
// a string literal, because it is pasted into the log format, and #op puts the method's own name
// there.
#define AWS_LISTING(op, action, set, field, availableOnly)                                                             \
    bool WrapperAWS::op(std::vector<std::string>& out)                                                                 \
    {                                                                                                                  \
        if (!m_ec2) {                                                                                                  \
            m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");                                                \
            report_error(LogLevel::Error, -1, "ERROR: " AWSW #op ": Don't initialized EC2 client");                    \
            return false;                                                                                              \
        }                                                                                                              \
        if (auto error = listEc2(action, set, field, availableOnly, out)) {                                            \
            m_lastError = *error;                                                                                      \
            report_error(LogLevel::Error, -1, "ERROR: " AWSW #op ": " action " is fail - %s", m_lastError.c_str());    \
            return false;                                                                                              \
        }                                                                                                              \
        return true;                                                                                                   \
    }

// Subnets alone are filtered by state, so one that is still pending is not offered. The other two
// listings pass false and take each item.
AWS_LISTING(getSubnets, "DescribeSubnets", "subnetSet", "subnetId", true)
AWS_LISTING(getKeyPairs, "DescribeKeyPairs", "keySet", "keyName", false)
AWS_LISTING(getSecurityGroups, "DescribeSecurityGroups", "securityGroupInfo", "groupId", false)

bool WrapperAWS::describeVolumes(const InstanceInfo& instance, const std::vector<std::string>& volumeIds,
                                 std::vector<VolumeInfo>& out)
{
    if (!m_ec2) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "describeVolumes: Don't initialized EC2 client");
        return false;
    }
    // Has to return before the request: DescribeVolumes without any VolumeId describes all volumes
    // of the region, not none. No volumes is a warning and still a success.
    if (volumeIds.empty()) {
        report_error(LogLevel::Warning, -1, "WARNING: " AWSW "describeVolumes: Volumes is empty, instanceId - %s",
                     instance.instanceId.c_str());
        return true;
    }
    aws::Params params;
    // EC2 list parameters count from 1, so two ids become VolumeId.1 and VolumeId.2.
    for (size_t i = 0; i < volumeIds.size(); ++i)
        params.emplace_back("VolumeId." + std::to_string(i + 1), volumeIds[i]);
    auto outcome = m_ec2->Query("DescribeVolumes", params);
    if (!outcome.IsSuccess()) {
        m_lastError = outcome.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "describeVolumes: DescribeVolumes is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    for (const auto* item : ItemsOf(Items(outcome.GetResult(), "volumeSet"))) {
        VolumeInfo info;
        info.volumeId = item->childText("volumeId");
        info.sizeGiB = awsquery::ParseDecimal(item->childText("size"));
        // A multi-attach volume can be attached to several instances under different device names,
        // so only the attachment to this instance counts. Without one, device keeps its initial
        // value.
        for (const auto* attachment : ItemsOf(item->child("attachmentSet")))
            if (attachment->childText("instanceId") == instance.instanceId) {
                info.device = attachment->childText("device");
                break;
            }
        // Entries follow the order of the answer, not that of volumeIds, so match them by volumeId
        // and not by position.
        out.push_back(std::move(info));
    }
    return true;
}

bool WrapperAWS::createInstance(const std::shared_ptr<VMConverter::VM_AWS>& vm, std::wstring& instanceId)
{
    using VMConverter::ToUtf8;
    if (!m_ec2) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "createInstance: Don't initialized EC2 client");
        return false;
    }
    // The first value of a listing when the record leaves it empty.
    auto pick = [&](std::string value, const char* action, const char* set, const char* field, bool availableOnly,
                    const char* failLine, const char* noneLine, const char* nonePhrase) -> std::optional<std::string> {
        // A value set in the record is used as it is, without asking EC2 whether it exists; a
        // wrong one fails later in RunInstances. Only an empty value costs a request.
        if (!value.empty())
            return value;
        std::vector<std::string> found;
        if (auto error = listEc2(action, set, field, availableOnly, found)) {
            m_lastError = *error;
            // failLine serves as the format here and must hold exactly one %s for the error text,
            // whereas noneLine below is printed as plain text.
            report_error(LogLevel::Error, -1, failLine, m_lastError.c_str());
            return std::nullopt;
        }
        if (found.empty()) {
            m_lastError = PhraseText(nonePhrase);
            report_error(LogLevel::Error, -1, "%s", noneLine);
            return std::nullopt;
        }
        return found.front();
    };
    auto subnet = pick(ToUtf8(vm->m_subnet), "DescribeSubnets", "subnetSet", "subnetId", true,
                       "ERROR: " AWSW "createInstance: DescribeSubnets is fail - %s",
                       "ERROR: " AWSW "createInstance: Don't found subnet", "IDS_IMAGE_CONVERTER_ERROR_SUBNET");
    if (!subnet)
        return false;
    auto key = pick(ToUtf8(vm->m_keyPair), "DescribeKeyPairs", "keySet", "keyName", false,
                    "ERROR: " AWSW "createInstance: DescribeKeyPairs is fail - %s",
                    "ERROR: " AWSW "createInstance: Don't found key pair", "IDS_IMAGE_CONVERTER_ERROR_KEY_PAIR");
    if (!key)
        return false;
    auto group =
        pick(ToUtf8(vm->m_securityGroup), "DescribeSecurityGroups", "securityGroupInfo", "groupId", false,
             "ERROR: " AWSW "createInstance: DescribeSecurityGroups is fail - %s",
             "ERROR: " AWSW "createInstance: Don't found security group", "IDS_IMAGE_CONVERTER_ERROR_SECURITY_GROUP");
    if (!group)
        return false;
    std::string type = ToUtf8(vm->m_instanceType);
    report_error(LogLevel::Info, -1, "INFO: " AWSW "createInstance: type - %s.", type.c_str());
    report_error(LogLevel::Info, -1, "INFO: " AWSW "createInstance: keyName - %s.", key->c_str());
    report_error(LogLevel::Info, -1, "INFO: " AWSW "createInstance: subnetId - %s.", subnet->c_str());
    report_error(LogLevel::Info, -1, "INFO: " AWSW "createInstance: groupId - %s.", group->c_str());

    std::string image;
    // m_importedId has two meanings: for the OS disk it is the image to launch from, for the data
    // disks further down it is a volume to attach. The search stops at the first OS disk.
    for (const auto& disk : vm->m_disks)
        if (disk->m_isOsDisk) {
            if (auto aws = std::dynamic_pointer_cast<VMConverter::HardDiskAWS>(disk))
                image = ToUtf8(aws->m_importedId);
            break;
        }
    // MinCount and MaxCount of 1 make the launch all or nothing for a single instance, which is
    // why only the front item of the answer is read. The tag is the same Name that
    // describeInstances reads back.
    aws::Params params{{"ImageId", image},
                       {"InstanceType", type},
                       {"KeyName", *key},
                       {"MinCount", "1"},
                       {"MaxCount", "1"},
                       {"SubnetId", *subnet},
                       {"SecurityGroupId.1", *group},
                       {"TagSpecification.1.ResourceType", "instance"},
                       {"TagSpecification.1.Tag.1.Key", "Name"},
                       {"TagSpecification.1.Tag.1.Value", ToUtf8(vm->m_name)}};
    auto outcome = m_ec2->Query("RunInstances", params);
    if (!outcome.IsSuccess()) {
        m_lastError = outcome.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "createInstance: RunInstances is fail - %s",
                     m_lastError.c_str());
        return false;
    }
    auto instances = ItemsOf(Items(outcome.GetResult(), "instancesSet"));
    if (instances.empty()) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "createInstance: Instances outcome is empty");
        return false;
    }
    std::string id = instances.front()->childText("instanceId");
    // Set before any volume is attached. When the method later returns false because of a volume,
    // the instance exists all the same and the caller has its id.
    instanceId = VMConverter::FromUtf8(id);
    report_error(LogLevel::Info, -1, "INFO: " AWSW "createInstance: instanceId - %s", id.c_str());
    // EC2 may list a new instance only after a short delay, and AttachVolume gives up at once when
    // the id is not in the list. Without this pause the first data disk could fail for that reason
    // alone.
    clock().Sleep(std::chrono::seconds(20));
    // A data volume that could not be attached fails the launch: the instance would lack it.
    bool attached = true;
    for (const auto& disk : vm->m_disks) {
        if (disk->m_isOsDisk)
            continue;
        auto aws = std::dynamic_pointer_cast<VMConverter::HardDiskAWS>(disk);
        std::string volume = aws ? ToUtf8(aws->m_importedId) : std::string();
        // A failure does not end the loop: the remaining disks are still tried. m_lastError then
        // names the last volume that failed, while the log has a line for each.
        if (!AttachVolume(id, volume)) {
            attached = false;
            m_lastError = "Failed to attach volume " + volume + " to instance " + id;
        }
    }
    return attached;
}

// Finds the instance, waits until it can take a volume, picks a free device name, waits for the
// volume and sends the request. True means that EC2 accepted the request, not that the volume is
// already in use. Errors are only logged; createInstance sets m_lastError.
bool WrapperAWS::AttachVolume(const std::string& instanceId, const std::string& volumeId)
{
    if (!m_ec2)
        return false;
#define AV "ERROR: " AWSW "AttachVolume: [AttachVolume] "
    try {
        // Asks for all instances and searches the answer. Asked for an unknown id directly, EC2
        // would fail the request instead of returning an empty list.
        auto all = m_ec2->Query("DescribeInstances", {});
        if (!all.IsSuccess()) {
            report_error(LogLevel::Error, -1, AV "DescribeInstances failed: %s", all.GetError().message.c_str());
            return false;
        }
        // Points into the result held by all, which therefore has to live until the device
        // mappings have been read further down.
        const aws::XmlElement* instance = nullptr;
        for (const auto* reservation : ItemsOf(Items(all.GetResult(), "reservationSet")))
            for (const auto* item : ItemsOf(reservation->child("instancesSet")))
                if (!instance && item->childText("instanceId") == instanceId)
                    instance = item;
        if (!instance) {
            report_error(LogLevel::Error, -1, AV "Instance %s not found", instanceId.c_str());
            return false;
        }
        const aws::XmlElement* stateName = instance->find("instanceState/name");
        std::string state = stateName ? stateName->text : "";
        int waited = 0;
        // Polls every 5 seconds for at most 300 seconds, that is 60 requests. An instance that is
        // already running or stopped skips the loop. If an answer lacks the state, the previous
        // one is kept and polling goes on.
        while (state != "running" && state != "stopped" && waited < 300) {
            clock().Sleep(std::chrono::seconds(5));
            waited += 5;
            auto one = m_ec2->Query("DescribeInstances", {{"InstanceId.1", instanceId}});
            if (!one.IsSuccess()) {
                report_error(LogLevel::Error, -1, AV "DescribeInstances failed while waiting: %s",
                             one.GetError().message.c_str());
                return false;
            }
            if (const aws::XmlElement* name =
                    one.GetResult().find("reservationSet/item/instancesSet/item/instanceState/name"))
                state = name->text;
            report_error(LogLevel::Info, -1,
                         "INFO: " AWSW "AttachVolume: [AttachVolume] Waiting for instance %s to reach running or "
                         "stopped state. Current state: %s",
                         instanceId.c_str(), state.c_str());
        }
        if (state != "running" && state != "stopped") {
            report_error(LogLevel::Error, -1, AV "Timeout reached - instance %s state: %s", instanceId.c_str(),
                         state.c_str());
            return false;
        }
        report_error(LogLevel::Info, -1,
                     "INFO: " AWSW "AttachVolume: [AttachVolume] Instance %s is now in acceptable state: %s",
                     instanceId.c_str(), state.c_str());

        // One flag for each letter a to z. Partition digits do not matter, since only the
        // character after "/dev/sd" is read: "/dev/sda1" marks a, and "/dev/sdf" marks f.
        bool used[26] = {};
        for (const auto* mapping : ItemsOf(instance->child("blockDeviceMapping"))) {
            std::string device = mapping->childText("deviceName");
            if (device.size() >= 8 && device.compare(0, 7, "/dev/sd") == 0 && device[7] >= 'a' && device[7] <= 'z')
                used[device[7] - 'a'] = true;
        }
        char letter = 0;
        // The range f to p is the one AWS recommends for EBS data volumes, which gives 11 names.
        // The first free letter wins: with sda1 and sdf in use, the volume becomes /dev/sdg.
        for (char c = 'f'; c <= 'p' && !letter; ++c)
            if (!used[c - 'a'])
                letter = c;
        if (!letter) {
            report_error(LogLevel::Error, -1, AV "No available device letters for instance %s", instanceId.c_str());
            return false;
        }
        std::string device = std::string("/dev/sd") + letter;

        bool available = false;
        // A volume that is still being created or is attached elsewhere cannot be attached, so its
        // status is polled up to 60 times, 5 seconds apart, about 300 seconds in all. An answer
        // without the volume counts as not ready, but a failed request ends the wait at once.
        for (int poll = 0; poll < 60 && !available; ++poll) {
            auto volumes = m_ec2->Query("DescribeVolumes", {{"VolumeId.1", volumeId}});
            if (!volumes.IsSuccess()) {
                report_error(LogLevel::Error, -1, AV "DescribeVolumes failed: %s", volumes.GetError().message.c_str());
                return false;
            }
            const aws::XmlElement* first = volumes.GetResult().find("volumeSet/item");
            if (first && first->childText("status") == "available")
                available = true;
            else
                clock().Sleep(std::chrono::seconds(5));
        }
        if (!available) {
            report_error(LogLevel::Error, -1, AV "Timeout waiting for volume %s to become available.",
                         volumeId.c_str());
            return false;
        }
        auto attach =
            m_ec2->Query("AttachVolume", {{"Device", device}, {"InstanceId", instanceId}, {"VolumeId", volumeId}});
        if (!attach.IsSuccess()) {
            report_error(LogLevel::Error, -1, AV "Failed to attach volume %s: %s", volumeId.c_str(),
                         attach.GetError().message.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Turning exceptions into false lets createInstance carry on with its next disk, although
        // the instance is already launched.
        report_error(LogLevel::Error, -1, AV "Exception: %s", e.what());
        return false;
    }
#undef AV
}

bool WrapperAWS::createBucket(const std::string& bucket, const std::string& region)
{
    if (!m_s3)
        return false;
    // BucketOwnerPreferred keeps ACLs usable on the bucket; under BucketOwnerEnforced, the S3
    // default for new buckets, they are disabled.
    auto created = m_s3->CreateBucket(bucket, aws::BucketLocationConstraintForRegion(region), "BucketOwnerPreferred");
    if (!created.IsSuccess()) {
        m_lastError = created.GetError().message;
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "createBucket: CreateBucket failed for '%s' - %s",
                     bucket.c_str(), m_lastError.c_str());
        return false;
    }
    // Success is reported only once the bucket answers, so callers can use it straight away. There
    // are 12 checks, 10 seconds apart, about 120 seconds in all. After a timeout the bucket is not
    // removed again.
    for (int check = 0; check < 12; ++check) {
        if (m_s3->HeadBucket(bucket).IsSuccess())
            return true;
        clock().Sleep(std::chrono::seconds(10));
    }
    report_error(LogLevel::Error, -1,
                 "ERROR: " AWSW "createBucket: Bucket '%s' did not become available after timeout.", bucket.c_str());
    return false;
}

bool WrapperAWS::deleteBucket(const std::string& bucket)
{
    if (!m_s3) {
        m_lastError = PhraseText("IDS_IMAGE_CONVERTER_ERROR_INIT");
        report_error(LogLevel::Error, -1, "ERROR: " AWSW "deleteBucket: Don't initialized S3 client");
        return false;
    }
    // S3 refuses to delete a bucket that still holds objects, so a plain delete request would not
    // be enough here.
    return awsquery::DeleteBucketWithObjects(*m_s3, bucket, "WrapperAWS", m_lastError);
}
