// The session with a VMware ESXi host over the vim25 SOAP API: connect and
// disconnect, the keep-alive pass, and the services the inventory and the
// creation operations share (one-object property reads, the response check,
// the task wait, the fault text). Not safe for concurrent use: the ESXi
// converter serialises every call under its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct soap;
class VimBindingProxy;
class ns1__ManagedObjectReference;
class ns1__ServiceContent;
class ns1__RetrieveResult;
class xsd__anyType;
class _ns1__RetrievePropertiesExResponse;

// Where the session trusts the host's certificate from, and its time bounds.
struct EsxiSettings {
    // PEM file of the CAs trusted for the host's certificate; "" for the
    // system's roots.
    std::string caFile;
    // The SHA-1 thumbprint ("AA:BB:...") of the host certificate the user
    // confirmed; when set, a certificate with this thumbprint is accepted
    // without a CA, and any other is refused.
    std::string thumbprint;
    int connectSeconds = 10;
    int sendSeconds = 10;
    int receiveSeconds = 30;
    // The longest one request or reply may take as a whole (seconds), so a
    // host that sends a byte now and then ends the call; above waitSeconds.
    int transferSeconds = 300;
    // WaitForUpdatesEx asks the host to answer within this many seconds (no
    // change: an empty answer), below receiveSeconds.
    int waitSeconds = 20;
    // The longest a task wait lasts in all (seconds); 0: no limit.
    int taskLimitSeconds = 6 * 3600;
};

// The settings of a session: the defaults, with DUX_ESXI_CA_FILE and
// DUX_ESXI_THUMBPRINT taken from the environment.
EsxiSettings DefaultEsxiSettings();

class WrapperESXI {
public:
    struct MorPair {
        std::string type;
        std::string value;
        bool operator==(const MorPair& o) const { return type == o.type && value == o.value; }
    };

    struct HostEntry {
        std::wstring name;
        int port = 0;
        std::wstring version;
        std::wstring fullName;
        MorPair datacenter, computeResource, host;
    };
    struct DatastoreEntry {
        std::wstring name;
        int64_t capacity = 0;
        int64_t freeSpace = 0;
        MorPair datastore, browser, host;
    };
    struct NetworkEntry {
        std::wstring name;
        MorPair network;
        bool connected = false;
        MorPair host;
    };
    struct DiskEntry {
        int64_t usedSize = 0;
        int64_t capacity = 0;
        std::wstring path;
        std::wstring fileName;
        std::wstring extension;
        int provisioning = 0; // 0 none, 1 thick, 2 thin
        int unitNumber = 0;
        int controllerKey = 0; // the device key of its controller
    };
    struct ControllerEntry {
        std::set<int> deviceKeys;
        int kind = 0; // a controller kind, 4 for IDE
        int key = 0; // its device key
        int busNumber = 0; // its number among the controllers of its kind
    };
    struct VMEntry {
        std::wstring name;
        std::wstring hostName;
        MorPair datacenter, computeResource, host;
        std::wstring datastoreName;
        std::wstring vmxPath;
        int cpuCount = 0;
        int coresPerSocket = 1;
        int64_t memoryMB = 0;
        bool poweredOn = false;
        int64_t videoRamKB = 0;
        int displays = 0;
        int firmware = 0;
        bool secureBoot = false;
        std::string guestId;
        std::string guestFamily;
        std::map<int, ControllerEntry> controllers;
        std::map<int, int> cdromUnits;
        std::map<int, DiskEntry> disks;
        std::vector<NetworkEntry> networks;
        std::vector<int> bootDiskKeys; // the disks of its boot options' order, by device key
    };

    WrapperESXI();
    explicit WrapperESXI(const EsxiSettings& settings);
    virtual ~WrapperESXI();
    WrapperESXI(const WrapperESXI&) = delete;
    WrapperESXI& operator=(const WrapperESXI&) = delete;

    // host: a name or address, optionally ":port" (443 otherwise).
    uint32_t connect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    void disconnect();
    bool isConnected() const { return m_pServiceContent != nullptr; }
    // One keep-alive pass.
    uint32_t performUpdates();

    uint32_t setLastError(const std::wstring& text);
    const std::wstring& lastError() const { return m_lastError; }
    void clearLastError() { m_lastError.clear(); }
    static void getErrorFromSOAP(struct soap* soap, std::wstring& text);

    // Properties paths of one object (no traversal).
    uint32_t RetrievePropertiesEx(const ns1__ManagedObjectReference* mor, const std::vector<std::string>& paths,
                                  _ns1__RetrievePropertiesExResponse& response);
    // One object with one property of vim25 type typeId (SOAP_TYPE_...).
    bool IsValidResponse(const _ns1__RetrievePropertiesExResponse& response, int typeId);
    // Waits for the task to end; result: its managed-object or search result.
    uint32_t Wait(const ns1__ManagedObjectReference* task, bool& success, xsd__anyType** result);

    // The inventory (appended to the lists).
    uint32_t getHostInfo(std::vector<HostEntry>& hosts);
    uint32_t getDatastoreInfo(std::vector<DatastoreEntry>& datastores);
    uint32_t getEthernets(std::vector<NetworkEntry>& networks);
    uint32_t getVMList(std::map<std::wstring, VMEntry>& vms);
    uint32_t getBrowser(const MorPair& browser, const std::string& path, bool& success,
                        std::vector<std::string>& folders, std::vector<std::string>& disks);
    // Changes of the host; each waits for its task.
    uint32_t createVM(const VMEntry& vm, bool& success, std::wstring& vmId);
    uint32_t addDisk(const std::wstring& vmId, int controllerIndex, int unitNumber, const std::wstring& diskPath,
                     bool& success, int64_t capacity, int diskType);
    uint32_t restoreDisk(const std::wstring& vmId, const std::wstring& diskPath, bool destroyFile, bool& success);
    uint32_t createSnapshot(const std::string& vmId, const std::string& name, bool& success, std::wstring& snapshotId);
    uint32_t removeSnapshot(const std::string& snapshotId, bool& success);
    // Removes a VM from the host with its files.
    uint32_t destroyVM(const std::wstring& vmId, bool& success);
    // The API level of a version text: 6.7 and 6.7.3 give 67, no dot 0.
    static int apiLevel(const std::string& version);

    // The SOAP exchanges made so far by this session (the benchmark).
    uint64_t exchanges() const { return m_exchanges; }

    const std::map<std::wstring, int>& controllerNames() const { return m_controllerNames; }
    const std::map<std::string, std::map<std::string, std::string>>& guestOsTable() const { return m_guestOsTable; }

    const EsxiSettings& settings() const { return m_settings; }
    // Pins the host certificate the user confirmed (next connect).
    void setThumbprint(const std::string& thumbprint) { m_settings.thumbprint = thumbprint; }
    // The certificate the host ("name[:port]") presents: its SHA-1 thumbprint
    // ("AA:BB:...") and whether it verifies against the session's trust (the
    // CA file or the system's roots, and the host name). False when no TLS
    // handshake could be made. Nothing but the handshake is sent.
    bool presentedCertificate(const std::wstring& host, std::string& thumbprint, bool& trusted) const;
    const std::string& url() const { return m_url; }

protected:
    void setPhrase(const char* id);
    ns1__ManagedObjectReference* newMor(const MorPair& pair);
    static MorPair pairOf(const ns1__ManagedObjectReference* mor);
    void setTimeouts();
    // The walk of the inventory: one property of one object per exchange.
    uint32_t getArrayMorDatacenter(std::vector<MorPair>& out);
    uint32_t getArrayMorComputeResource(const MorPair& datacenter, std::vector<MorPair>& out);
    uint32_t getArrayMorHost(const MorPair& computeResource, std::vector<MorPair>& out);
    uint32_t getMorName(const MorPair& mor, std::wstring& name);
    uint32_t getGuestOS(const MorPair& computeResource);
    // One property of one object that must be of typeId; value set on success.
    uint32_t readOne(const MorPair& mor, const std::string& path, int typeId, xsd__anyType*& value,
                     const char* failLine, const char* shapeLine, bool shapeIsWarning = false);
    uint32_t readArray(const MorPair& mor, const std::string& path, std::vector<MorPair>& out, const char* failLine,
                       const char* shapeLine);
    // The walk's three levels for each host, with the step messages of op.
    using HostVisitor = std::function<uint32_t(const MorPair& dc, const MorPair& cr, const MorPair& host)>;
    uint32_t forEachHost(const char* op, const HostVisitor& visit);
    int firmwareCode(const std::string& text);
    // "config" of a VM with its hardware; null (and the lines of op) otherwise.
    class ns1__VirtualMachineConfigInfo* readConfig(const MorPair& vm, const char* op, uint32_t& rc);
    uint32_t reconfigure(const MorPair& vm, class ns1__VirtualDeviceConfigSpec* change, const char* op, bool& success);
    // The steps of createVM: where the VM goes (the compute resource's
    // environment browser and resource pool), the host's API level (0 when
    // the host does not say) and the VM's own settings by that level.
    uint32_t placementOf(const VMEntry& vm, ns1__ManagedObjectReference*& browser, ns1__ManagedObjectReference*& pool);
    uint32_t hostApiLevel(const MorPair& host, int& level);
    class ns1__VirtualMachineConfigSpec* newVmSpec(const VMEntry& vm, int level);
    // The steps of getVMList: a VM's configuration, file layout and run-time
    // state (each null where the host gives none of the kind), the settings of
    // its configuration and its hardware.
    uint32_t readVmProperties(const MorPair& vm, class ns1__VirtualMachineConfigInfo*& config,
                              class ns1__VirtualMachineFileLayoutEx*& layout,
                              class ns1__VirtualMachineRuntimeInfo*& runtime);
    void readVmSettings(const class ns1__VirtualMachineConfigInfo& config, VMEntry& e);
    static void readVmHardware(const class ns1__VirtualHardware& hardware, const MorPair& host, VMEntry& e);

    uint64_t m_exchanges = 0;

    EsxiSettings m_settings;
    std::string m_url;
    struct soap* m_soap = nullptr;
    VimBindingProxy* m_proxy = nullptr;
    ns1__ServiceContent* m_pServiceContent = nullptr;
    std::string m_updateVersion;
    std::wstring m_lastError;
    std::map<std::string, std::map<std::string, std::string>> m_guestOsTable;
    std::map<std::wstring, int> m_controllerNames;
    std::map<std::string, int> m_firmwareCodes;
    std::map<int, std::string> m_firmwareNames;
};
