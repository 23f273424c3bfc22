// The converter of a Hyper-V host reached through WMI: the host, its VMs
// (details loaded on demand), its fixed volumes as datastores and its
// virtual switches as networks; on the target side a new VM with processors,
// memory, controllers, adapters and disks, single disks attached to a VM,
// and the snapshot of a running source VM.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/platforms/WrapperHyperV.h"

#include <functional>

namespace VMConverter {

class HostHyperV : public Host {
public:
    PlatformType getType() const override { return ConnectHyperV::Records(); }
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    int32_t m_versionBuild = 0;
};

class DatastoreHyperV : public Datastore {
public:
    PlatformType getType() const override { return ConnectHyperV::Records(); }
    uint64_t m_capacity = 0;
    uint64_t m_freeSpace = 0;
};

class NetworkHyperV : public Network {
public:
    PlatformType getType() const override { return ConnectHyperV::Records(); }
    std::wstring m_objectPath; // the switch (host list) or the adapter (VM details)
};

class HardDiskHyperV : public HardDisk {
public:
    PlatformType getType() const override { return ConnectHyperV::Records(); }
    // 0, 1: IDE controller; 2 and above: SCSI controller number - 2; 1000: any free place.
    int32_t m_controllerNumber = 0;
    int32_t m_location = 0;
    int32_t m_logicalSectorSize = 512;
    int32_t m_generation = 0;
};

class VM_HyperV : public VM {
public:
    PlatformType getType() const override { return ConnectHyperV::Records(); }
    std::function<void()> m_detailsLoader; // empty for records built by the dialog
    std::wstring m_rootFolder;
    int32_t m_generation = 1;
    int32_t m_ideControllerCount = 0;
    int32_t m_scsiControllerCount = 0;
};

// The secure-boot templates of the guest families (empty for others).
std::wstring HyperVTemplateId(int32_t guestFamily);
extern const wchar_t* const kHyperVWindowsTemplate;
extern const wchar_t* const kHyperVUefiTemplate;
// m_powerState of a listed VM from its EnabledState.
int32_t HyperVPowerState(int32_t enabledState);
// Gives a VM record another name: the disks in its own folder (the asked
// name's, under the root) move with it to the new name's folder.
void RenameHyperVVm(VM& vm, const std::wstring& name);

class HyperVConverter : public IVMConverter, public WrapperHyperV {
public:
    HyperVConverter();
    ~HyperVConverter() override;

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
    bool RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>&, bool) override { return false; }
    PlatformType GetType() override { return ConnectHyperV::Records(); }
    bool GetLastError(std::wstring& outText) override;
    bool CheckTargetPlace(const VM& vm) override;

    bool CreateSnapshot(const std::wstring& vmId);
    void getVMInfo(const std::wstring& vmId, VM_HyperV* vm);
    bool findRandomController(const std::wstring& vmId, std::wstring& controller, int32_t& location);

private:
    // The controller of a disk's controller number (its location may change
    // for 1000); false when the step fails.
    bool chooseController(const char* operation, const std::wstring& vmId, const HardDiskHyperV& disk,
                          std::wstring& controller, int32_t& location);

    std::shared_ptr<ConnectHyperV> m_connectInfo;
    bool m_connected = false;
};

} // namespace VMConverter
