// The converters' session with one Hyper-V host over WMI: the connection to
// root\virtualization\v2, the helpers every Hyper-V operation is built from
// (queries, classes, method parameters, default settings, object texts, job
// waits, result texts) and the host's inventory. Every operation returns a
// signed 32-bit code: negative a COM or WMI code, or -1 for a condition the
// session finds itself; 0 or positive success (1: a query ran to its end).
#pragma once

#include "dux/converters/ConverterKit.h"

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

private:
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
