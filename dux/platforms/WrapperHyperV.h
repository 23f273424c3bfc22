// The converters' session with one Hyper-V host over WMI: the connection to
// root\virtualization\v2, the helpers every Hyper-V operation is built from
// (queries, classes, method parameters, default settings, object texts, job
// waits, result texts) and the host's inventory. Every operation returns a
// signed 32-bit code: negative a COM or WMI code, or -1 for a condition the
// session finds itself; 0 or positive success (1: a query ran to its end).
#pragma once

#include "dux/kit/ConverterKit.h"

#include <wbemidl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Counted WMI objects in the order the enumerator gave them; the caller
// releases every one (ReleaseObjects).
using WmiObjectList = std::vector<IWbemClassObject*>;
void ReleaseObjects(WmiObjectList& list);

struct HyperVVmEntry {
    std::wstring elementName;
    std::wstring hostName;
    int32_t enabledState = 0;
};

// The VM table's order: the platform's text comparison (VarBstrCmp).
struct HyperVNameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using HyperVVmTable = std::map<std::wstring, HyperVVmEntry, HyperVNameLess>;

struct HyperVDriveEntry {
    std::wstring path;
    int32_t address = 0;
    std::wstring instanceId; // of the drive's settings
};

struct HyperVDiskInfo {
    std::wstring elementName;
    uint64_t fileSize = 0;
    uint64_t maxInternalSize = 0;
    int32_t logicalSectorSize = 0;
    std::wstring path;
    int32_t type = 1; // 2 fixed, 3 dynamically expanding, 4 differencing
    int32_t format = 1; // 2 VHD, 3 VHDX
};

// Switch name -> switch path, in the VM table's order.
using HyperVSwitchMap = std::map<std::wstring, std::wstring, HyperVNameLess>;

struct HyperVVolumeEntry {
    std::wstring name;
    uint64_t capacity = 0;
    uint64_t freeSpace = 0;
};

class WrapperHyperV {
public:
    using ProgressHook = std::function<void(int percent)>;
    using CancelHook = std::function<bool()>;

    WrapperHyperV();
    ~WrapperHyperV();
    WrapperHyperV(const WrapperHyperV&) = delete;
    WrapperHyperV& operator=(const WrapperHyperV&) = delete;

    // Session (connection, helpers).
    int32_t connect(const std::wstring& host, const std::wstring& user, const std::wstring& password,
                    bool useCredentials, std::wstring& hostSystemName);
    int32_t disconnect();
    int32_t init_version(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    int32_t connectToCIMV2(const std::wstring& host, const std::wstring& user, const std::wstring& password,
                           const std::wstring& wql, IEnumWbemClassObject** enumerator);
    int32_t query(const std::wstring& wql, WmiObjectList& list);
    int32_t getObject(const std::wstring& className, IWbemClassObject** instance);
    int32_t getMethod(const std::wstring& className, const std::wstring& methodName, IWbemClassObject** inParams);
    int32_t getDefaultSettings(const std::wstring& resourceSubType, IWbemClassObject** settings);
    int32_t objectToText(IWbemClassObject* object, std::wstring& text);
    static void getPropertyFromText(const std::wstring& text, const std::wstring& name, const std::wstring& cimType,
                                    std::wstring& value);
    int32_t waitJob(IWbemClassObject* outParams, const std::wstring& jobClass, const ProgressHook& progress,
                    const CancelHook& cancel, int32_t& jobError);
    int32_t killJob(const std::wstring& jobPath);
    int32_t getMaxMemory(uint32_t& megabytes);
    void failResultToStr(HRESULT code);

    // Inventory.
    int32_t get_host_list(std::vector<std::wstring>& hosts);
    int32_t get_vms_list(HyperVVmTable& vms);
    int32_t get_SCSI_controllers(const std::wstring& vm, std::vector<std::wstring>& controllers);
    int32_t get_IDE_controllers(const std::wstring& vm, std::vector<std::wstring>& controllers);
    int32_t get_disks_connected_to_controller(const std::wstring& controllerPath, std::vector<HyperVDriveEntry>& disks,
                                              std::vector<HyperVDriveEntry>& dvds);
    int32_t get_disk_info(const std::wstring& imagePath, HyperVDiskInfo& info);
    int32_t getFileSize(const std::wstring& imagePath, uint64_t& size);
    int32_t get_root_folder(const std::wstring& vm, std::wstring& folder);
    int32_t get_virtual_system_setting_data(const std::wstring& vm, int32_t& generation, uint8_t& secureBoot,
                                            std::wstring& templateId);
    int32_t get_path_synthetic_ethernets(const std::wstring& vm, std::vector<std::wstring>& adapters);
    int32_t get_cpu_info(const std::wstring& vm, int32_t& processors);
    int32_t get_memory_info(const std::wstring& vm, int64_t& megabytes);
    int32_t get_datastore_list(const std::wstring& host, const std::wstring& user, const std::wstring& password,
                               std::vector<HyperVVolumeEntry>& volumes);

    // A new VM and its equipment. A method the host answers with a job
    // succeeds when the job completes with error code 0; a job that fails
    // gives a negative status.
    int32_t create_virtual_machine(const std::wstring& name, const std::wstring& location, uint64_t scsiControllers,
                                   uint64_t adapters, int generation, bool secureBoot, const std::wstring& templateId,
                                   bool& created, std::wstring& vmId);
    int32_t modify_cpu_and_memory(const std::wstring& vmId, int32_t processors, uint64_t memoryMB, bool& done);
    int32_t get_path_virtual_system(const std::wstring& vmId, std::wstring& settingsPath);
    int32_t add_disk_synthetic(const std::wstring& settingsPath, const std::wstring& controllerPath,
                               const std::wstring& subtype, int32_t address, bool& added, std::wstring& drivePath);
    int32_t add_disk_virtual(const std::wstring& settingsPath, const std::wstring& drivePath,
                             const std::wstring& subtype, const std::wstring& filePath, bool& attached);
    int32_t get_ethernet_switchs(HyperVSwitchMap& switches);
    int32_t add_ethernet_connection(const std::wstring& settingsPath, const std::wstring& adapterPath,
                                    const std::wstring& switchPath, bool& connected);
    int32_t get_info_ethernet_connection(const std::wstring& adapterPath, uint16_t& enabledState,
                                         std::wstring& switchName);

    // Snapshots and boot order. destroy_snapshot removes exactly the snapshot
    // that create_snapshot made of that VM in this session.
    int32_t create_snapshot(const std::wstring& vmId, bool& created);
    int32_t destroy_snapshot(const std::wstring& vmId, bool& destroyed);
    int32_t reoder_boot_source(const std::wstring& vmId);
    // The InstanceIDs of the VM's boot sources, in its boot source order
    // (a machine of generation 2; empty for one without).
    int32_t get_boot_source_order(const std::wstring& vmId, std::vector<std::wstring>& instanceIds);

    // The clock of the job waits and their overall limit (tests replace both).
    void SetClock(VMConverter::Clock& clock) { m_clock = &clock; }
    void SetJobWaitLimit(std::chrono::milliseconds limit) { m_jobWaitLimit = limit; }
    // The version code 10 * major + minor (63 for 6.3, 100 for 10.0).
    int32_t versionCode() const { return 10 * m_versionMajor + m_versionMinor; }

    std::wstring m_primaryBootSource;
    IWbemServices* m_pSvc = nullptr;
    IWbemObjectTextSrc* m_pTextSrc = nullptr;
    std::wstring m_pathManagementService;
    std::wstring m_pathImageService;
    COAUTHIDENTITY* m_pAuthIdentity = nullptr;
    HMODULE m_hWmiUtils = nullptr;
    std::wstring m_lastError;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    int32_t m_versionBuild = 0;
    // The host's computer name as the management service reports it; the
    // host's own computer system is the one of that Name.
    std::wstring m_hostSystemName;

    // The snapshot paths each VM id's create_snapshot made, oldest first
    // (each until destroyed).
    std::map<std::wstring, std::vector<std::wstring>> m_snapshotsMade;

private:
    // Executes method of the object at path with in: the ReturnValue 0, or
    // 4096 and a job that completed with error code 0, sets done. Lines of
    // operation; info logs the whole ReturnValue as an information line
    // instead of the error line for a value other than 0.
    int32_t runMethod(const char* operation, const std::wstring& path, const wchar_t* method, IWbemClassObject* in,
                      IWbemClassObject** out, bool& done, bool info = false);
    // getMethod, getDefaultSettings and query with the lines of operation
    // (a missing object, and with emptyFails an empty answer: -1).
    int32_t params(const char* operation, const wchar_t* className, const wchar_t* method, IWbemClassObject** in);
    int32_t defaults(const char* operation, const std::wstring& subtype, const char* name, IWbemClassObject** settings);
    int32_t queryFrom(const char* operation, const char* from, const std::wstring& wql, WmiObjectList& list,
                      bool emptyFails);
    int32_t addResource(const char* operation, const std::wstring& settingsPath, const std::wstring& text, bool& done,
                        std::wstring& resulting);
    int32_t snapshotService(const char* operation, std::wstring& path);
    // The settings object of a VM (the first of the query), -1 when none.
    int32_t systemSettings(const char* operation, const std::wstring& wql, IWbemClassObject** settings);
    // Runs wql and appends property of every object ("<line> - 0x.." for a
    // failed query, "<line> Get <property> - 0x.." for a skipped object).
    int32_t collect(const std::wstring& wql, const std::string& line, const wchar_t* property,
                    std::vector<std::wstring>& out);
    // Runs wql in ROOT\CIMV2 and hands each object to each; the code of the
    // last step, or the failure of the connection ("<operation>: connectToCIMV2").
    int32_t walkCimv2(const char* operation, const std::wstring& host, const std::wstring& user,
                      const std::wstring& password, const std::wstring& wql,
                      const std::function<void(IWbemClassObject*)>& each);
    int32_t imageMethod(const char* operation, const wchar_t* method, const char* inName, const std::wstring& path,
                        const wchar_t* outProperty, std::wstring& outText);
    void setPhrase(const char* id);
    // The first object of a query and one property of it, with the lines of
    // operation ("FROM <from> ..."); -1 for an empty answer.
    int32_t firstValue(const char* operation, const char* from, const std::wstring& wql, const wchar_t* property,
                       VARIANT* value);

    COAUTHIDENTITY* m_cimv2Identity = nullptr; // of the last CIMV2 query, alive while its enumerator is
    VMConverter::Clock* m_clock;
    std::chrono::milliseconds m_jobWaitLimit{std::chrono::hours(12)};
};
