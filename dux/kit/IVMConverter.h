// The one interface over every platform that can be the source or the target
// of a whole-VM conversion, and the description records that cross its calls:
// connections, VMs, their disks and networks, hosts and datastores. Each
// platform derives its own records from these bases; the base part is what
// every caller may rely on.
#pragma once

#include "dux/texts/Error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VMConverter {

// The same values in IVMConverter::GetType, Connect::getType and the
// getType of every record. The units of the programs, the job and its flows
// (DUX_RECORDS_ARE_KEYS, below) see the type without its values: they name a
// platform's records by its connection record (ConnectESX::Records(), ...),
// which is no constant, so that no case label names a platform there.
#ifdef DUX_RECORDS_ARE_KEYS
enum PlatformType : int32_t;
#else
enum PlatformType : int32_t {
    ESXI = 0,
    HYPER_V = 1,
    AZURE = 2,
    AWS = 3,
    KVM = 4,
    VBOX = 5,
    PROXMOX = 6,
};
#endif
// In the units of the programs, the job and its flows (their targets define
// DUX_RECORDS_ARE_KEYS) a records type is the key of its platform's row
// (dux/hosts/Platforms.h: FindPlatformByRecords, Platform::OwnsRecords) or of
// a table of the caller's (FindByRecords) and compared by nothing: what a
// comparison would ask is a field of the row.
#ifdef DUX_RECORDS_ARE_KEYS
bool operator==(PlatformType, PlatformType) = delete;
bool operator!=(PlatformType, PlatformType) = delete;
#endif

// ------------------------------------------------------------ connections

class Connect {
public:
    virtual ~Connect();
    virtual PlatformType getType() const = 0;
};

class ConnectESX : public Connect {
public:
    ConnectESX(const wchar_t* host, const wchar_t* user, const wchar_t* password);
    // The records type of the platform.
    static PlatformType Records();
    PlatformType getType() const override { return Records(); }
    const std::wstring m_host;
    const std::wstring m_user;
    const std::wstring m_password;
    // The session's trust in the host's certificate (its CA file, the
    // thumbprint the user accepted), filled by the ESXi converter when it
    // connects, so that the disks are opened on the same trust.
    std::string m_caFile;
    std::string m_thumbprint;
};

class ConnectHyperV : public Connect {
public:
    ConnectHyperV(const wchar_t* host, const wchar_t* user, const wchar_t* password);
    // The records type of the platform.
    static PlatformType Records();
    PlatformType getType() const override { return Records(); }
    const std::wstring m_host;
    std::wstring m_hostComputerName; // filled by the Hyper-V converter when it connects
    const std::wstring m_user;
    const std::wstring m_password;
};

class ConnectAzure : public Connect {
public:
    ConnectAzure(const wchar_t* tenantId, const wchar_t* clientId, const wchar_t* clientSecret);
    // The records type of the platform.
    static PlatformType Records();
    PlatformType getType() const override { return Records(); }
    const std::wstring m_tenantId;
    const std::wstring m_clientId;
    const std::wstring m_clientSecret;
};

class ConnectAWS : public Connect {
public:
    ConnectAWS(const wchar_t* accessKeyId, const wchar_t* secretKey, const wchar_t* region);
    // The records type of the platform.
    static PlatformType Records();
    PlatformType getType() const override { return Records(); }
    const std::wstring m_accessKeyId;
    const std::wstring m_secretKey;
    const std::wstring m_region;
};

class KVMConnect : public Connect {
public:
    KVMConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    // The records type of the platform.
    static PlatformType Records();
    PlatformType getType() const override { return Records(); }
    const std::wstring m_host;
    const std::wstring m_user;
    const std::wstring m_password;
};

class OracleVBoxConnect : public Connect {
public:
    OracleVBoxConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    // The records type of the platform.
    static PlatformType Records();
    PlatformType getType() const override { return Records(); }
    const std::wstring m_host;
    const std::wstring m_user;
    const std::wstring m_password;
};

class ProxmoxConnect : public Connect {
public:
    ProxmoxConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    // The records type of the platform.
    static PlatformType Records();
    PlatformType getType() const override { return Records(); }
    const std::wstring m_host;
    const std::wstring m_user;
    const std::wstring m_password;
};

// ------------------------------------------------------------ descriptions

// The kinds of controller a disk can hang on, in the order a VM's firmware
// looks for its boot disk among them.
enum class DiskBus : int32_t { Ide, Sata, Scsi, Virtio, Nvme, Unknown };

// Where a disk sits in its VM: the kind of its controller, the controller's
// number among those of its kind, and the disk's unit on it (its address,
// port, LUN or letter). A disk whose platform names no place is Unknown.
struct DiskSlot {
    DiskBus bus = DiskBus::Unknown;
    int32_t controller = 0;
    int32_t unit = 0;
    bool operator==(const DiskSlot&) const = default;
};

class HardDisk {
public:
    HardDisk() = default;
    HardDisk(const HardDisk&) = default;
    HardDisk& operator=(const HardDisk&) = default;
    virtual ~HardDisk();
    virtual PlatformType getType() const = 0;

    std::wstring m_path; // the disk's location on its platform; the key to find it
    std::wstring m_fileName; // last component of the path
    std::wstring m_extension; // without the dot
    bool m_isOsDisk = false;
    uint64_t m_allocatedSize = 0; // bytes in use
    uint64_t m_capacity = 0; // virtual size in bytes
    int32_t m_provisioning = 0; // 0 unknown, 1 thick, 2 thin
    bool m_synchronize = false;
    DiskSlot m_slot; // its place in the VM it was listed in
};

// What a source platform records about the disk its VM starts from: the
// places its firmware tries, in its order; the first that holds one of the
// VM's disks is the boot disk. Empty: the platform records none (each
// platform's reader is in DiskSlots.h).
struct BootStatement {
    std::vector<DiskSlot> order;
};

class Network {
public:
    virtual ~Network();
    virtual PlatformType getType() const = 0;

    std::wstring m_name;
    // Listings set it from the platform; a choice made in a new-VM dialog
    // starts connected.
    bool m_startConnected = true;
};

class Host {
public:
    virtual ~Host();
    virtual PlatformType getType() const = 0;
    std::wstring m_name;
};

class Datastore {
public:
    virtual ~Datastore();
    virtual PlatformType getType() const = 0;
    std::wstring m_name;
};

class VM {
public:
    virtual ~VM();
    virtual PlatformType getType() const = 0;

    bool m_isExisting = false; // read from the platform, not a description to create
    std::wstring m_name;
    std::wstring m_location;
    int32_t m_guestFamily = 0; // 0 unknown, 1 Windows, 2 Linux
    int32_t m_firmware = 0; // 0 BIOS, 1 UEFI
    bool m_secureBoot = false;
    bool m_shrinkDisks = true;
    int32_t m_powerState = 0; // 0 or 1 running, 2 or 3 stopped, else unknown
    int32_t m_cpuCount = 0;
    int64_t m_memoryMB = 0;
    std::vector<std::shared_ptr<HardDisk>> m_disks;
    std::vector<std::shared_ptr<Network>> m_networks;
    // A listed VM: whether its platform said which disk boots (PutInBootOrder);
    // when it did not, a run says which disk the new VM boots from.
    bool m_bootDiskStated = false;
};

// Puts a listed VM's disks in the order a new VM gets them: the boot disk the
// source states first, then by controller kind, controller number and unit,
// disks without a place last in the order they were listed. The boot disk is
// the one marked m_isOsDisk, the others are not; when the statement names
// none of the disks, the first by place is, and m_bootDiskStated is false.
// Every source's listing passes its VMs through it, with what its platform
// records, so that a new VM's first disk is the one its source boots from.
void PutInBootOrder(VM& vm, const BootStatement& boot);

// The line a run shows for a source VM whose platform did not say which disk
// boots: the disk the new VM boots from. Empty when it did say or has no disk.
std::wstring UnstatedBootDiskLine(const VM& vm);

// The space a VM needs on a target: per disk its allocated size when it is
// thin (2), else its capacity.
uint64_t RequiredSize(const VM& vm);

// ------------------------------------------------------------ the interface

// Operations a platform does not support are fixed-result stubs: callers take
// a stub's false as "not available" and its true as "nothing to do".
class IVMConverter {
public:
    virtual ~IVMConverter();
    virtual bool Connection(const std::shared_ptr<Connect>& inConnectInfo) = 0;
    virtual bool Disconnection() = 0;
    virtual std::shared_ptr<Connect> GetConnectInfo() = 0;
    virtual bool IsConnected() = 0;
    virtual bool Reconnect() = 0;
    // Appends one entry per host (or region, node, cluster).
    virtual bool GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo) = 0;
    // One entry per VM under the platform's id; an entry already there is replaced.
    virtual bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo) = 0;
    virtual bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& outInfo) = 0;
    virtual bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>& outInfo) = 0;
    virtual bool CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId) = 0;
    virtual bool AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create) = 0;
    virtual bool RestoreVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo,
                                    bool deleteFile) = 0;
    // Whether the host has the place a new VM of this description is written
    // to (a Hyper-V host's volume, an ESXi datastore, an oVirt storage
    // domain, a Proxmox node's storage) and it can take the VM; asked before
    // anything of the VM is written. False, with the reason as the last
    // error, when it cannot. A platform whose new VMs have no such place
    // answers true.
    virtual bool CheckTargetPlace(const VM& vm) = 0;
    virtual PlatformType GetType() = 0;
    // Copies the last-error text; true when it is not empty.
    virtual bool GetLastError(std::wstring& outText) = 0;

    // The failure of the call that just returned false, as the programs print
    // it (dux::ShowError): the code given, with the last-error text (the
    // platform's words) as its reason.
    dux::Error LastFailure(int32_t code = -1);
};

} // namespace VMConverter
