// The AWS session: EC2, IAM and S3 clients of one region from one key pair, the inventory
// listings, the instance launch, volume attachment and the bucket of the uploads.
#pragma once
#include "dux/kit/ConverterKit.h"
#include "dux/platforms/AWSRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aws {
class EC2Client;
class IAMClient;
class S3Client;
struct ClientConfiguration;
} // namespace aws

class WrapperAWS {
public:
    struct VolumeInfo {
        std::string volumeId;
        std::string device; // where it is attached to the instance asked about, else ""
        int32_t sizeGiB = 0;
    };
    struct InstanceInfo {
        std::string instanceId;
        std::string name;
        std::string instanceType;
        int32_t vcpus = 0;
        int64_t memoryMB = 0;
        std::string platform;
        std::string rootDeviceName;
        std::string state;
        std::string subnetId;
        std::vector<std::string> volumeIds;
        std::vector<std::string> networkInterfaceIds;
        int32_t uefi = 0;
    };

    // (level, text, percent): 0 a percentage only, 1 an information line, 2 an error line.
    using ReportCallback = std::function<void(int, const std::string&, int)>;
    // True once the user asked to cancel.
    using CancelCheck = std::function<bool()>;

    WrapperAWS();
    virtual ~WrapperAWS();
    WrapperAWS(const WrapperAWS&) = delete;
    WrapperAWS& operator=(const WrapperAWS&) = delete;

    bool createEC2Client(const std::string& accessKeyId, const std::string& secretKey, const std::string& region);
    bool describeInstances(std::vector<InstanceInfo>& out);
    bool getRegions(const std::string& accessKeyId, const std::string& secretKey, std::vector<std::string>& out);
    bool getSubnets(std::vector<std::string>& out);
    bool getKeyPairs(std::vector<std::string>& out);
    bool getSecurityGroups(std::vector<std::string>& out);
    bool describeVolumes(const InstanceInfo& instance, const std::vector<std::string>& volumeIds,
                         std::vector<VolumeInfo>& out);

    // The labels "name(CPU - n, memory - m MB)" of the region's types, appended; the index of
    // the type closest to the wanted CPU count (then memory; the first on a tie), or -1.
    static int64_t formatInstanceTypeLabel(const std::string& region, int32_t vcpus, uint64_t memoryMB,
                                           std::vector<std::string>& labels);

    bool createInstance(const std::shared_ptr<VMConverter::VM_AWS>& vm, std::wstring& instanceId);
    bool AttachVolume(const std::string& instanceId, const std::string& volumeId);
    bool createBucket(const std::string& bucket, const std::string& region);
    bool deleteBucket(const std::string& bucket);

    // Export and import through S3 (the VM Import role lets the service read the bucket).
    bool exportInstanceToS3(const std::string& instanceId, const std::string& bucket, const CancelCheck& cancel,
                            const ReportCallback& report, std::vector<std::wstring>& exportedDisks);
    bool createRole(const std::string& roleName, const std::string& bucket);
    bool deleteRole(const std::string& roleName);
    // The image id, empty on failure.
    std::string importOsDisk(const std::string& bucket, const std::string& key, const std::string& platform,
                             const std::string& roleName, const CancelCheck& cancel, const ReportCallback& report);
    // The volume id, empty on failure.
    std::string importDataDisk(const std::string& bucket, const std::string& key, const std::string& roleName,
                               const std::string& availabilityZone, const CancelCheck& cancel,
                               const ReportCallback& report);
    std::string GetAvailabilityZoneFromSubnet(const std::string& subnetId);
    // "vmimport-for-" and the bucket, cut to 64 characters.
    static std::string RoleNameFor(const std::string& bucket);
    // The role's trust policy and its inline policy for the bucket.
    std::string trustPolicy() const;
    static std::string rolePolicy(const std::string& bucket);
    // The service principal of VM Import in the trust policy (a JSON string).
    void setImportServicePrincipal(const std::string& jsonString) { m_importPrincipal = jsonString; }

    std::string getLastError() const { return m_lastError; }

    // Where the clients send their requests ("http://127.0.0.1:port" for the emulator of the
    // tests; empty: the services' own hosts over HTTPS), and trusted roots; set before
    // createEC2Client.
    void setEndpoint(const std::string& endpointOverride, const std::string& caFile = "");
    const std::string& endpoint() const { return m_endpoint; }
    const std::string& caFile() const { return m_caFile; }
    // Every wait of the session sleeps on this clock (default: the system clock).
    void setClock(VMConverter::Clock* clock) { m_clock = clock; }
    static int LiveCount();

protected:
    aws::ClientConfiguration configuration(const std::string& region) const;
    std::optional<std::string> listEc2(const char* action, const char* set, const char* field, bool availableOnly,
                                       std::vector<std::string>& out);
    VMConverter::Clock& clock() { return m_clock ? *m_clock : VMConverter::SystemClock(); }

    std::unique_ptr<aws::EC2Client> m_ec2;
    std::unique_ptr<aws::IAMClient> m_iam;
    std::unique_ptr<aws::S3Client> m_s3;
    std::string m_lastError;
    std::string m_endpoint;
    std::string m_caFile;
    VMConverter::Clock* m_clock = nullptr;
    std::string m_importPrincipal = "\"vmie.amazonaws.com\"";
};
