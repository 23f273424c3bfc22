// The converter for a VirtualBox host reached through its web service. It
// owns the VirtualBox client (which loads the bridge library) and turns the
// wide-text records of the converters into the bridge's records and back;
// the VirtualBox disk endpoint reads and writes media through it.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/platforms/WrapperOracleVBox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VMConverter {

class OracleVM : public VM {
public:
    PlatformType getType() const override { return OracleVBoxConnect::Records(); }
    std::string m_osTypeId; // VirtualBox guest OS type id
};

// m_path: the medium's location on the host; m_fileName: its name;
// m_allocatedSize: the size of a medium to create; m_provisioning 2 dynamic, 1 fixed.
class OracleHardDisk : public HardDisk {
public:
    OracleHardDisk() = default;
    explicit OracleHardDisk(const HardDisk& base) : HardDisk(base) { }
    PlatformType getType() const override { return OracleVBoxConnect::Records(); }
};

class OracleHost : public Host {
public:
    PlatformType getType() const override { return OracleVBoxConnect::Records(); }
    std::wstring m_hostRef; // the service's reference of the host
    std::wstring m_version;
};

// One entry per VM of the host; the base's name stays empty.
class DatastoreOracle : public Datastore {
public:
    PlatformType getType() const override { return OracleVBoxConnect::Records(); }
    std::string m_hostAddress;
    std::string m_vmName;
    std::vector<std::string> m_diskNames;
    uint64_t m_firstSize = 0; // the VM's memory value, as the bridge gives it
    uint64_t m_secondSize = 0; // the same
};

class OracleVBoxConverter : public IVMConverter {
public:
    OracleVBoxConverter();
    // With the bridge library at libraryPath (tests).
    explicit OracleVBoxConverter(const std::string& libraryPath);
    ~OracleVBoxConverter() override;

    bool Connection(const std::shared_ptr<Connect>& inConnectInfo) override;
    bool Disconnection() override { return false; }
    std::shared_ptr<Connect> GetConnectInfo() override { return nullptr; }
    bool IsConnected() override { return true; }
    bool Reconnect() override { return false; }
    bool GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo) override;
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo) override;
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& outInfo) override;
    bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>&) override { return false; }
    bool CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId) override;
    // Always creates a medium named after m_fileName, of m_allocatedSize bytes.
    bool AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create) override;
    // Opens the existing medium at m_path for reading; nothing is taken off a VM.
    bool RestoreVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo,
                            bool deleteFile) override;
    PlatformType GetType() override { return OracleVBoxConnect::Records(); }
    // A SOAP fault is reported as its fault text up to the first dot.
    bool GetLastError(std::wstring& outText) override;
    // Its new VMs go where its own calls put them: nothing to check.
    bool CheckTargetPlace(const VM&) override { return true; }

    // Medium I/O for the disk endpoint; data is Base64 text.
    bool ReadBuffer(std::string& data, uint32_t size, int64_t offset);
    bool WriteBuffer(const std::string& data, uint32_t size, int64_t offset);
    bool CloseIO();

    Oracle::WrapperOracleVBox& GetClient() { return m_client; }

private:
    Oracle::WrapperOracleVBox m_client;
};

} // namespace VMConverter
