// The converter of the AWS platform: instances of one region as source VMs, their export to
// S3 as VHD objects, and on the target side the bucket of the uploads, their import as an
// image and volumes and the instance made of them. Every AWS call goes through WrapperAWS.
#pragma once
#include "dux/kit/IVMConverter.h"
#include "dux/platforms/AWSRecords.h"
#include "dux/platforms/WrapperAWS.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace VMConverter {

// "dux-converter-bucket-" and a new GUID, in lower case (57 characters); empty when no GUID
// can be made. The buckets of the new-VM dialog and of the conversion job.
std::wstring GenerateBucketName();

class AWSConverter : public WrapperAWS, public IVMConverter {
public:
    AWSConverter() = default;
    // Deletes the bucket this converter created, if any.
    ~AWSConverter() override;

    bool Connection(const std::shared_ptr<Connect>& inConnectInfo) override;
    bool Disconnection() override;
    std::shared_ptr<Connect> GetConnectInfo() override { return m_connectInfo; }
    bool IsConnected() override { return m_connected; }
    bool Reconnect() override { return true; }
    bool GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo) override;
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo) override;
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>&) override { return true; }
    bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>&) override { return true; }
    bool CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId) override;
    bool AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create) override;
    bool RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>&, bool) override { return false; }
    PlatformType GetType() override { return ConnectAWS::Records(); }
    bool GetLastError(std::wstring& outText) override;
    // Its new VMs go where its own calls put them: nothing to check.
    bool CheckTargetPlace(const VM&) override { return true; }

    void GetRegions(const std::wstring& accessKeyId, const std::wstring& secretKey, std::vector<std::wstring>& out);
    std::wstring GetRegion();
    bool GetSubnets(std::vector<std::wstring>& out);
    bool GetKeyPairs(std::vector<std::wstring>& out);
    bool GetSecurityGroups(std::vector<std::wstring>& out);
    // The labels of the region's types; the index of the best fit, or -1.
    int64_t GetInstanceTypes(int32_t vcpus, uint64_t memoryMB, std::vector<std::wstring>& labels);

    bool CreateBucket(const std::wstring& name);
    bool DeleteBucket(const std::wstring& name);
    // True when name is the bucket this converter created (and so may delete with its objects).
    bool IsOwnBucket(const std::wstring& name) const;

    bool InstanceExport(const std::wstring& instanceId, const std::wstring& bucket, const ReportCallback& report,
                        const CancelCheck& cancel, std::vector<std::wstring>& paths);
    // Imports the uploaded disks: the system disk as an image, every other one as a volume in
    // the subnet's zone; each disk's m_importedId receives the id. osType 1 is Windows.
    bool ImportS3DisksToEBS(const std::vector<std::shared_ptr<HardDisk>>& disks, const std::wstring& subnet,
                            int32_t osType, const ReportCallback& report, const CancelCheck& cancel);

private:
    std::shared_ptr<ConnectAWS> m_connectInfo;
    std::string m_bucketName;
    bool m_connected = false;
};

} // namespace VMConverter
