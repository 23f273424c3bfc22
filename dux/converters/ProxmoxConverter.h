// The converter of a Proxmox VE host or cluster: nodes become hosts, VMs
// (keyed by their VM id) become ProxmoxVM records, and on the target side it
// creates a VM with its disks, adds single disks and learns the file paths the
// node gave them, so that the disk endpoint can write them over SFTP.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/platforms/WrapperProxmox.h"

namespace VMConverter {

class ProxmoxHost : public Host {
public:
    PlatformType getType() const override { return ProxmoxConnect::Records(); }
    std::wstring m_node; // the node's second text (its version)
};

class ProxmoxHardDisk : public HardDisk {
public:
    PlatformType getType() const override { return ProxmoxConnect::Records(); }
    std::wstring m_storage; // storage of a disk added with AddVirtualDisk
    int32_t m_diskNumber = 0; // position in the new VM: its bus slot
};

class ProxmoxVM : public VM {
public:
    PlatformType getType() const override { return ProxmoxConnect::Records(); }
    int32_t m_vmId = 0;
    std::wstring m_osType = L"l26"; // identifier for a new VM; the label for a listed one
    std::wstring m_storage;
    std::wstring m_node;
    std::wstring m_diskFormat; // "qcow2" or "raw"
};

class ProxmoxConverter : public IVMConverter {
public:
    explicit ProxmoxConverter(const Proxmox::ClientSettings& settings = Proxmox::DefaultClientSettings());
    ~ProxmoxConverter() override;
    ProxmoxConverter(const ProxmoxConverter&) = delete;
    ProxmoxConverter& operator=(const ProxmoxConverter&) = delete;

    bool Connection(const std::shared_ptr<Connect>& inConnectInfo) override;
    bool Disconnection() override { return false; }
    std::shared_ptr<Connect> GetConnectInfo() override { return {}; }
    bool IsConnected() override { return m_connected; }
    bool Reconnect() override { return false; }
    bool GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo) override;
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo) override;
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>&) override { return false; }
    bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>&) override { return false; }
    bool CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId) override;
    bool AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create) override;
    bool RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>&, bool) override { return false; }
    PlatformType GetType() override { return ProxmoxConnect::Records(); }
    // After a failed Connection: why the node could not be reached.
    bool GetLastError(std::wstring& outText) override;
    bool CheckTargetPlace(const VM& vm) override;

    Proxmox::OsTypeTable GetOperatingSystems() const;
    std::vector<std::wstring> GetNodeStorages(const std::wstring& node) const;
    // Copies the file paths the node gave the created VM's disks into its records.
    void UpdateDiskPaths(ProxmoxVM& vm);
    // Takes a disk added with AddVirtualDisk off the VM and destroys its
    // volume; false when that failed (the disk is then still there).
    bool RemoveVirtualDisk(const std::wstring& vmId, const std::wstring& path);
    // Removes a VM this converter made, with its volumes (a failed or
    // cancelled run); false when the node refused (the VM is then still there).
    bool RemoveVM(const ProxmoxVM& vm);
    // Ends the client's SSH session ("Normal shutdown"); nothing when none is open.
    void CloseSSH();

    // The client; the disk endpoint uses its SSH, SFTP and rescan operations.
    Proxmox::WrapperProxmox::WrapperProxmoxImpl& Client() const { return *m_client.Impl(); }
    Proxmox::WrapperProxmox& Facade() { return m_client; }

private:
    std::shared_ptr<Proxmox::VirtualMachine> ClientRecord(const ProxmoxVM& vm, bool sizesInGiB) const;

    Proxmox::WrapperProxmox m_client;
    std::shared_ptr<ProxmoxConnect> m_connectInfo;
    bool m_connected = false;
    std::string m_createFailure; // why the last CreateVM failed
};

} // namespace VMConverter
