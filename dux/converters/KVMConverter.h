// The converter of an oVirt engine: clusters become hosts, the engine's VMs
// (keyed by their id) become KVM_VM records with KVMHardDisk disks, and on
// the target side it creates a VM and adds disks to it or to a storage
// domain, each with an upload transfer open for the job to write.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/platforms/WrapperKVM.h"

namespace VMConverter {

class KVMHost : public Host {
public:
    PlatformType getType() const override { return KVMConnect::Records(); }
    std::wstring m_engineVersion;
};

class KVMHardDisk : public HardDisk {
public:
    PlatformType getType() const override { return KVMConnect::Records(); }
    std::wstring m_storageDomain;
    bool m_sparse = false;
};

class KVM_VM : public VM {
public:
    PlatformType getType() const override { return KVMConnect::Records(); }
    std::wstring m_cluster;
    std::wstring m_description;
    std::wstring m_template;
    std::wstring m_osType;
    std::wstring m_storageDomain;
    int64_t m_memory = 0; // bytes
    int32_t m_cpuCores = 0;
    bool m_installVirtio = false;
};

class KVMConverter : public IVMConverter {
public:
    explicit KVMConverter(const WrapperKVM::ClientSettings& settings = WrapperKVM::DefaultClientSettings());
    ~KVMConverter() override;
    KVMConverter(const KVMConverter&) = delete;
    KVMConverter& operator=(const KVMConverter&) = delete;

    bool Connection(const std::shared_ptr<Connect>& inConnectInfo) override;
    bool Disconnection() override { return false; }
    std::shared_ptr<Connect> GetConnectInfo() override { return m_connectInfo; }
    bool IsConnected() override { return m_connected; }
    bool Reconnect() override { return false; }
    bool GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo) override;
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo) override;
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>&) override { return false; }
    bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>&) override { return false; }
    // outId receives the engine's id of the new VM.
    bool CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId) override;
    bool AddVirtualDisk(const std::wstring& vmName, const std::shared_ptr<HardDisk>& inInfo, bool create) override;
    bool RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>&, bool) override { return false; }
    // Deletes the disk the last AddVirtualDisk created (a disk a failed or
    // cancelled run could not fill), with its name in name; true when it is
    // gone or that call created none, false when the engine kept it.
    bool RemoveAddedDisk(std::wstring& name);
    PlatformType GetType() override { return KVMConnect::Records(); }
    // After a failed Connection: why the engine could not be reached.
    bool GetLastError(std::wstring& outText) override;
    bool CheckTargetPlace(const VM& vm) override;

    std::map<std::string, std::string> GetStorageDomains() const { return m_client.GetStorageDomains(); }
    std::map<std::string, std::string> GetTemplates() const { return m_client.GetTemplates(); }
    std::vector<std::pair<std::string, std::string>> GetClusters() const;
    std::map<std::string, std::string> GetOperatingSystems() const { return m_client.GetOperatingSystems(); }

    // Installs the virtio drivers into the created VM over the SSH login in
    // m_virtioConnect (false when none is set).
    bool InstallWinVirtioDrivers(const KVM_VM& vm, WrapperKVM::Progress progress);

    // The client; the disk endpoint and the job use its transfers.
    WrapperKVM::KVMWrapper::KVMWrapperImpl& Client() const { return *m_client.Impl(); }
    WrapperKVM::KVMWrapper& Facade() { return m_client; }

    // The SSH login of the engine's host for the driver installation.
    std::shared_ptr<KVMConnect> m_virtioConnect;

private:
    WrapperKVM::KVMWrapper m_client;
    std::shared_ptr<KVMConnect> m_connectInfo;
    bool m_connected = false;
    std::wstring m_lastError; // why the last check or disk failed, once connected
};

} // namespace VMConverter
