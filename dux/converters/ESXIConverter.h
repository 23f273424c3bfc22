// The converter of a VMware ESXi host or vCenter server: the vSphere
// session's inventory as the converters' records, a VM_ESX description
// created on the host, disks placed and attached, snapshots, the listing of
// a datastore folder, and a worker that keeps the session alive while
// connected. Every platform call holds the converter's mutex.
#pragma once

#include "dux/kit/ConverterKit.h"
#include "dux/kit/IVMConverter.h"
#include "dux/platforms/WrapperESXI.h"

#include <mutex>
#include <thread>
#include <utility>

namespace VMConverter {

using MoRef = WrapperESXI::MorPair;

class HostESX : public Host {
public:
    PlatformType getType() const override { return ConnectESX::Records(); }
    int32_t m_port = 0;
    std::wstring m_version;
    std::wstring m_productName;
    MoRef m_morDatacenter, m_morComputeResource, m_morHost;
};

class DatastoreESX : public Datastore {
public:
    PlatformType getType() const override { return ConnectESX::Records(); }
    uint64_t m_capacity = 0;
    uint64_t m_freeSpace = 0;
    MoRef m_morDatastore, m_morBrowser, m_morHost;
};

class HardDiskESX : public HardDisk {
public:
    PlatformType getType() const override { return ConnectESX::Records(); }
    // Key into the VM's controllers; kAnyPlace lets the converter choose.
    int32_t m_controllerKey = 0;
    int32_t m_unitNumber = 0;
    static constexpr int32_t kAnyPlace = 1000;
};

class NetworkESX : public Network {
public:
    PlatformType getType() const override { return ConnectESX::Records(); }
    MoRef m_morNetwork, m_morHost;
};

class VM_ESX : public VM {
public:
    PlatformType getType() const override { return ConnectESX::Records(); }
    std::wstring m_datastoreName;
    std::wstring m_vixReference; // "moref=<id>" for VMs read from the host
    std::wstring m_datastorePath; // "[datastore] folder/"
    std::string m_guestId;
    int32_t m_coresPerSocket = 1;
    int64_t m_videoRamKB = 4096;
    int32_t m_displayCount = 1;
    // Controller key -> type: 0 and 1 the IDE buses, 2 and up SCSI; types 0
    // LSI Logic SAS, 1 LSI Logic parallel, 2 BusLogic, 3 paravirtual, 4 IDE.
    std::map<int32_t, int32_t> m_controllers;
    MoRef m_morDatacenter, m_morComputeResource, m_morHost;
};

// The host's guest id for a new VM of a guest family (1 Windows, 2 Linux, 0
// other) from a source that names its guest another way (a VirtualBox type
// such as "Windows10_64", a Proxmox type such as "win10" or "l26", an oVirt
// system such as "other_linux"): the id of the named system when the text
// names one of that family, else the family's general 64-bit id.
std::string EsxiGuestIdFor(int32_t family, const std::string& sourceType = {});

class ESXIConverter : public WrapperESXI, public IVMConverter {
public:
    explicit ESXIConverter(const EsxiSettings& settings = DefaultEsxiSettings(), Clock& clock = SystemClock());
    ~ESXIConverter() override;
    ESXIConverter(const ESXIConverter&) = delete;
    ESXIConverter& operator=(const ESXIConverter&) = delete;

    bool Connection(const std::shared_ptr<Connect>& inConnectInfo) override;
    bool Disconnection() override;
    std::shared_ptr<Connect> GetConnectInfo() override;
    bool IsConnected() override { return m_connected; }
    bool Reconnect() override;
    bool GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo) override;
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo) override;
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& outInfo) override;
    bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>& outInfo) override;
    bool CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId) override;
    bool AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create) override;
    bool RestoreVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo,
                            bool deleteFile) override;
    PlatformType GetType() override { return ConnectESX::Records(); }
    bool GetLastError(std::wstring& outText) override;
    bool CheckTargetPlace(const VM& vm) override;

    bool CreateSnapshot(const std::wstring& vmId, const std::wstring& name, std::wstring& outSnapshotId);
    bool DeleteSnapshot(const std::wstring& snapshotId);
    // Removes a VM (one a failed run made) from the host with its files.
    bool DeleteVM(const std::wstring& vmId);
    // Folders (kind 0) and then disk files (kind 1) of a datastore folder.
    bool GetBrowser(const std::shared_ptr<Datastore>& datastore, const std::wstring& path,
                    std::vector<std::pair<int, std::wstring>>& outEntries);

    // The keep-alive passes run so far (tests).
    int keepAlivePasses() const { return m_passes; }
    static constexpr std::chrono::seconds kKeepAlivePeriod{300};

private:
    void worker();

    Clock& m_clock;
    std::shared_ptr<ConnectESX> m_connectInfo;
    bool m_connected = false;
    std::thread m_worker;
    std::mutex m_apiMutex;
    ManualResetEvent m_stopWorker;
    std::atomic<int> m_passes{0};
};

} // namespace VMConverter
