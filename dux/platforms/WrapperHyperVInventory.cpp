// The read-only operations of the Hyper-V session: hosts, VMs, controllers
// and drives, disk images and their chains, VM settings, adapters,
// processors, memory and the host's volumes.
#include "dux/platforms/WrapperHyperV.h"

#include "dux/texts/Logger.h"
#include "dux/platforms/HyperVCom.h"
#include "dux/platforms/HyperVText.h"
#include "dux/texts/LanguageManager.h"

#include <cwchar>

using hyperv::Bstr;
using hyperv::Ref;
using hyperv::Var;
using VMConverter::ToUtf8;

namespace {

std::string u8(const std::wstring& s) { return ToUtf8(s); }

// A numeric property as its value: VT_I4 and friends as they are, texts by
// their leading digits.
long long number(const Var& v)
{
    // The variant's own type picks the branch, so callers need not know how the provider chose to
    // deliver a property.
    switch (v.v.vt) {
    case VT_I4: return v.v.lVal;
    case VT_I2: return v.v.iVal;
    case VT_UI1: return v.v.bVal;
    // A true VARIANT_BOOL is stored as -1, so it is turned into 1 here instead of being returned
    // raw.
    case VT_BOOL: return v.v.boolVal ? 1 : 0;
    // This branch also serves 64-bit WMI integers, which arrive as strings: a text "4096" gives
    // 4096.
    default: return (long long)hyperv::LeadingNumber(v.text());
    }
}

// Reads each property in turn; the first that fails is logged as
// "<line> Get <name><dash> 0x<code>" at level and ends the reads.
bool readEach(IWbemClassObject* o, int level, const std::string& line, const char* dash,
              std::initializer_list<std::pair<const wchar_t*, VARIANT*>> reads)
{
    // The order of the list matters: values read before a failure stay filled, later ones are
    // never asked for. With line "X", dash " -" and a failing Name the log reads "X Get Name -
    // 0x80041002"; with dash "-" the blank before the dash is missing.
    for (const auto& [name, value] : reads) {
        HRESULT hr = o->Get(name, 0, value, nullptr, nullptr);
        if (FAILED(hr)) {
            report_error(level, -1, "%s Get %s%s 0x%x", line.c_str(), u8(name).c_str(), dash, unsigned(hr));
            return false;
        }
    }
    // Reached only when each listed property was read, so after true the caller may use all of the
    // values.
    return true;
}

// Begins with AND, so it can only be appended to a query that already has a WHERE condition. For
// vm "AB12" the WQL text ends in LIKE 'Microsoft:AB12\\%', where the doubled backslash stands for
// a single one. That separator closes the id, so a longer id which merely starts with "AB12" does
// not match.
std::wstring like(const std::wstring& vm) { return L" AND InstanceID LIKE 'Microsoft:" + vm + L"\\\\%'"; }

} // namespace

// Runs the query and appends one property of each returned object to out. Since out is never
// cleared, a caller can gather several queries into one list, as get_path_synthetic_ethernets
// does. An answer without rows is a success that adds nothing.
int32_t WrapperHyperV::collect(const std::wstring& wql, const std::string& line, const wchar_t* property,
                               std::vector<std::wstring>& out)
{
    WmiObjectList list;
    int32_t rc = query(wql, list);
    if (rc < 0) {
        DUX_LOG_ERROR("%s - 0x%x", line.c_str(), unsigned(rc));
        // The list is released on the failure path too, so objects already placed in it do not
        // leak.
        ReleaseObjects(list);
        return rc;
    }
    // A row whose property cannot be read is logged and left out while the remaining rows are
    // still collected, so a result of 0 does not promise one entry per object.
    for (auto* o : list) {
        Var value;
        if (readEach(o, LogLevel::Error, line, " -", {{property, &value}}))
            out.push_back(value.text());
    }
    ReleaseObjects(list);
    return 0;
}

// Takes the host names from the SystemName of the image management service rather than from the
// computer systems, which would mix hosts with their VMs.
int32_t WrapperHyperV::get_host_list(std::vector<std::wstring>& hosts)
{
    return collect(L"SELECT SystemName FROM Msvm_ImageManagementService",
                   "ERROR: WrapperHyperV::get_host_list: FROM Msvm_ImageManagementService", L"SystemName", hosts);
}

// Sorts the computer systems into the host and its VMs, then adds the VMs to the table under their
// Name, with ElementName as the display text. Rows that cannot be read are logged and skipped
// without failing the call.
int32_t WrapperHyperV::get_vms_list(HyperVVmTable& vms)
{
    WmiObjectList list;
    int32_t rc = query(L"SELECT * FROM Msvm_ComputerSystem", list);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::get_vms_list: FROM Msvm_ComputerSystem - 0x%x", unsigned(rc));
        ReleaseObjects(list);
        return rc;
    }
    // The host's own computer system is the one named as the management
    // service's SystemName, wherever the answer lists it (without that name,
    // the first object).
    std::wstring hostName;
    // The host's row may come after some of its VMs, so entries wait here with a blank host name
    // until the whole answer has been seen.
    std::vector<std::pair<std::wstring, HyperVVmEntry>> found;
    for (size_t i = 0; i < list.size(); ++i) {
        IWbemClassObject* o = list[i];
        Var element, name, health, enabled;
        // Without a known system name the position decides: object 0 counts as the host and is
        // never listed as a VM, even if its ElementName cannot be read, in which case hostName
        // stays empty.
        if (m_hostSystemName.empty() && i == 0) {
            if (SUCCEEDED(o->Get(L"ElementName", 0, &element, nullptr, nullptr)))
                hostName = element.text();
            continue;
        }
        const std::string line = "ERROR: WrapperHyperV::get_vms_list: FROM Msvm_ComputerSystem";
        // Only the two names are read before the host test, so recognising the host does not
        // depend on its health or state being readable.
        if (!readEach(o, LogLevel::Error, line, "-", {{L"ElementName", &element}, {L"Name", &name}}))
            continue;
        // The comparison ignores case, so "HOST1" and "host1" count as the same computer. The
        // continue keeps the host out of the VM table.
        if (!m_hostSystemName.empty() && wcscasecmp(name.text().c_str(), m_hostSystemName.c_str()) == 0) {
            hostName = element.text();
            continue;
        }
        if (!readEach(o, LogLevel::Error, line, "-", {{L"HealthState", &health}, {L"EnabledState", &enabled}}))
            continue;
        // VMs with any other HealthState are dropped without a log line, so a VM absent from the
        // table is not necessarily absent from the host.
        if (number(health) != 5)
            continue;
        found.push_back({name.text(), {element.text(), L"", int32_t(number(enabled))}});
    }
    ReleaseObjects(list);
    // The host name is now final and goes into each entry. The table is not cleared first: an
    // entry with the same key is replaced, others stay.
    for (auto& [key, entry] : found) {
        entry.hostName = hostName;
        vms[key] = entry;
    }
    return 0;
}

// Returns object paths, not names, because get_disks_connected_to_controller finds drives by
// comparing their Parent with such a path.
int32_t WrapperHyperV::get_SCSI_controllers(const std::wstring& vm, std::vector<std::wstring>& list)
{
    return collect(L"SELECT * FROM Msvm_ResourceAllocationSettingData WHERE ResourceSubType='Microsoft:Hyper-V:"
                   L"Synthetic SCSI Controller' AND ResourceType='6'" +
                       like(vm),
                   "ERROR: WrapperHyperV::get_SCSI_controllers: FROM Msvm_ResourceAllocationSettingData", L"__PATH",
                   list);
}

// Works like get_SCSI_controllers with the IDE subtype and resource type, and its paths go to the
// same drive lookup.
int32_t WrapperHyperV::get_IDE_controllers(const std::wstring& vm, std::vector<std::wstring>& list)
{
    return collect(L"SELECT * FROM Msvm_ResourceAllocationSettingData WHERE ResourceSubType='Microsoft:Hyper-V:"
                   L"Emulated IDE Controller' AND ResourceType='5'" +
                       like(vm),
                   "ERROR: WrapperHyperV::get_IDE_controllers: FROM Msvm_ResourceAllocationSettingData", L"__PATH",
                   list);
}

// Walks two levels of Parent links: drives whose Parent is the controller, then the storage
// settings whose Parent is the drive. The first level gives address and instance id, the second
// the path of the image. Results are appended to disks or dvds by subtype.
int32_t WrapperHyperV::get_disks_connected_to_controller(const std::wstring& controllerPath,
                                                         std::vector<HyperVDriveEntry>& disks,
                                                         std::vector<HyperVDriveEntry>& dvds)
{
    WmiObjectList drives;
    // An object path contains quotes and backslashes of its own, so it has to be escaped before it
    // is placed between the double quotes of the WQL literal.
    int32_t rc = query(L"SELECT * FROM Msvm_ResourceAllocationSettingData WHERE Parent=\"" +
                           hyperv::EscapeForWql(controllerPath) + L"\"",
                       drives);
    if (rc < 0) {
        DUX_LOG_ERROR(
            "ERROR: WrapperHyperV::get_disks_connected_to_controller: FROM Msvm_ResourceAllocationSettingData - 0x%x",
            unsigned(rc));
        ReleaseObjects(drives);
        return rc;
    }
    for (auto* d : drives) {
        Var address, path, subtype, instance;
        if (!readEach(
                d, LogLevel::Error,
                "ERROR: WrapperHyperV::get_disks_connected_to_controller: FROM Msvm_ResourceAllocationSettingData",
                " -",
                {{L"AddressOnParent", &address},
                 {L"__PATH", &path},
                 {L"ResourceSubType", &subtype},
                 {L"InstanceID", &instance}}))
            continue;
        WmiObjectList storage;
        rc = query(L"SELECT * FROM Msvm_StorageAllocationSettingData WHERE Parent=\"" +
                       hyperv::EscapeForWql(path.text()) + L"\"",
                   storage);
        // A failed storage query costs only this drive: it is logged, the loop goes on, and the
        // function can still return 0.
        if (rc < 0) {
            DUX_LOG_ERROR(
                "ERROR: WrapperHyperV::get_disks_connected_to_controller: FROM Msvm_StorageAllocationSettingData "
                "- 0x%x",
                unsigned(rc));
            ReleaseObjects(storage);
            continue;
        }
        HyperVDriveEntry entry;
        entry.address = int32_t(hyperv::LeadingNumber(address.text()));
        entry.instanceId = instance.text();
        // A drive without storage settings, such as a DVD drive with no disc, is still reported,
        // but its path is not filled in.
        if (!storage.empty()) {
            Var host;
            // HostResource is an array of strings. Its type, pointer and element count are checked
            // before the array is touched, because the property may be null or empty. Only the
            // first storage object and its first element supply the path.
            if (SUCCEEDED(storage[0]->Get(L"HostResource", 0, &host, nullptr, nullptr)) &&
                host.v.vt == (VT_ARRAY | VT_BSTR) && host.v.parray && host.v.parray->rgsabound[0].cElements > 0) {
                // A SAFEARRAY need not start at index 0, so the first element is addressed by the
                // lower bound: with a bound of 1 it is index 1.
                LONG first = host.v.parray->rgsabound[0].lLbound;
                BSTR item = nullptr;
                if (SUCCEEDED(SafeArrayGetElement(host.v.parray, &first, &item)) && item)
                    entry.path.assign(item, SysStringLen(item));
                // SafeArrayGetElement hands out a copy of the string that the caller owns, so it
                // is freed here after being copied into the entry. SysFreeString accepts null,
                // which covers a failed read.
                SysFreeString(item);
            }
        }
        ReleaseObjects(storage);
        // Children of the controller with any other subtype are ignored, although their storage
        // has already been queried by then.
        if (subtype.text() == L"Microsoft:Hyper-V:Synthetic Disk Drive")
            disks.push_back(entry);
        else if (subtype.text() == L"Microsoft:Hyper-V:Synthetic DVD Drive")
            dvds.push_back(entry);
    }
    ReleaseObjects(drives);
    return 0;
}

// One image-management method on a path, giving the named output text.
int32_t WrapperHyperV::imageMethod(const char* operation, const wchar_t* method, const char* inName,
                                   const std::wstring& path, const wchar_t* outProperty, std::wstring& outText)
{
    // Fetches the method's input object, sets Path on it, executes the method on the image service
    // and reads one output property as text. The arguments operation and inName only shape the log
    // lines; method and outProperty steer the call. outText is written only on success, so callers
    // see it unchanged after an error.
    Ref<IWbemClassObject> in;
    int32_t rc = getMethod(L"Msvm_ImageManagementService", method, in.put());
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: getMethod - 0x%x", operation, unsigned(rc));
        return rc;
    }
    // getMethod can succeed and still give no input object. With nowhere to put the path, that is
    // reported as a bad response.
    if (!in) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s is null", operation, inName);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Var value;
    value.v.vt = VT_BSTR;
    value.v.bstrVal = SysAllocStringLen(path.data(), UINT(path.size()));
    HRESULT hr = in->Put(L"Path", 0, &value, 0);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s Put Path %s - 0x%x", operation, inName, u8(path).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    const std::string m = u8(method);
    // Derived only so that log lines name the output object to match the input: "pInParams" pairs
    // with "pOutParams", anything else with "pOutParamsState".
    const std::string outName = std::string(inName) == "pInParams" ? "pOutParams" : "pOutParamsState";
    Ref<IWbemClassObject> out;
    Bstr service(m_pathImageService), name(method);
    hr = m_pSvc->ExecMethod(service, name, 0, nullptr, in.get(), out.put(), nullptr);
    // This covers only the call itself; the method's own verdict comes later in ReturnValue, so
    // both have to be checked.
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: m_pSvc->ExecMethod %s - 0x%x", operation, m.c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!out) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s is null", operation, outName.c_str());
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Var ret;
    hr = out->Get(L"ReturnValue", 0, &ret, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s Get ReturnValue - 0x%x", operation, outName.c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    // Going through uint16_t keeps codes above 32767 positive: a stored 16-bit value of -32768 is
    // compared and logged as 32768.
    int returnValue = int(uint16_t(ret.v.iVal));
    if (returnValue != 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s returnValue.iVal = %d", operation, m.c_str(), returnValue);
        if (returnValue == 4096) {
            int32_t jobError = 0;
            int32_t w = waitJob(out.get(), L"Msvm_StorageJob", nullptr, nullptr, jobError);
            if (w < 0)
                DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s waitJob - 0x%x", operation, m.c_str(), unsigned(w));
        }
        return -1;
    }
    Var text;
    hr = out->Get(outProperty, 0, &text, nullptr, nullptr);
    // A property that is neither text nor null, for example a number, is converted so that callers
    // deal with strings alone. Null skips the conversion and goes through text() below.
    if (SUCCEEDED(hr) && text.v.vt != VT_BSTR && !text.isNull()) {
        Var converted;
        hr = VariantChangeType(&converted, &text, 0, VT_BSTR);
        if (SUCCEEDED(hr))
            outText = converted.text();
    } else if (SUCCEEDED(hr)) {
        outText = text.text();
    }
    // hr holds the outcome of either the Get or the conversion, so this one check reports both
    // kinds of failure.
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s Get %s - 0x%x", operation, outName.c_str(), u8(outProperty).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    return 0;
}

// Asks for the image's state, which comes back as one text, and picks FileSize out of it. If the
// property is absent, size is left alone and the result is still 0, so callers should set size
// beforehand.
int32_t WrapperHyperV::getFileSize(const std::wstring& imagePath, uint64_t& size)
{
    std::wstring state;
    int32_t rc = imageMethod("getFileSize", L"GetVirtualHardDiskState", "pInParamsState", imagePath, L"State", state);
    if (rc < 0)
        return rc;
    std::wstring value;
    getPropertyFromText(state, L"FileSize", L"uint64", value);
    if (!value.empty())
        size = hyperv::LeadingNumber(value);
    return 0;
}

// Reads the settings of the image, then its file size, then follows the parents of a differencing
// disk to add up the chain. Fields whose property is missing keep the value the caller passed in.
// After an error info may be partly filled.
int32_t WrapperHyperV::get_disk_info(const std::wstring& imagePath, HyperVDiskInfo& info)
{
    std::wstring settings;
    int32_t rc = imageMethod("get_disk_info", L"GetVirtualHardDiskSettingData", "pInParams", imagePath, L"SettingData",
                             settings);
    if (rc < 0)
        return rc;
    std::wstring v, parent;
    bool present;
    // For the numeric properties an empty v means "not found", so v is cleared before each read.
    // Otherwise a value left from the previous property could be taken for the next one.
    v.clear();
    getPropertyFromText(settings, L"MaxInternalSize", L"uint64", v);
    if (!v.empty())
        info.maxInternalSize = hyperv::LeadingNumber(v);
    v.clear();
    getPropertyFromText(settings, L"LogicalSectorSize", L"uint32", v);
    if (!v.empty())
        info.logicalSectorSize = int32_t(hyperv::LeadingNumber(v));
    // The two text properties go by the returned flag instead of by emptiness, so a name that is
    // present but empty is still copied.
    present = hyperv::PropertyFromText(settings, L"ElementName", L"string", v);
    if (present)
        info.elementName = v;
    present = hyperv::PropertyFromText(settings, L"Path", L"string", v);
    if (present)
        info.path = v;
    v.clear();
    getPropertyFromText(settings, L"Type", L"uint16", v);
    if (!v.empty())
        info.type = int32_t(hyperv::LeadingNumber(v));
    v.clear();
    getPropertyFromText(settings, L"Format", L"uint16", v);
    if (!v.empty())
        info.format = int32_t(hyperv::LeadingNumber(v));
    getPropertyFromText(settings, L"ParentPath", L"string", parent);

    // Starts the total with the image's own file; the loop below adds the parents to it.
    rc = getFileSize(imagePath, info.fileSize);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::get_disk_info: getFileSize - 0x%x", unsigned(rc));
        return rc;
    }
    // Type 4 marks a disk that depends on a parent. Each pass reads one parent, overwrites
    // info.type with that parent's type and moves up, so the walk stops at the first disk of
    // another type or when no parent path is left. Afterwards info.type describes the last disk
    // reached, while path, name, format and sizes other than fileSize still describe the image
    // asked for.
    while (info.type == 4 && !parent.empty()) {
        std::wstring parentSettings;
        rc = imageMethod("get_disk_info", L"GetVirtualHardDiskSettingData", "pInParams", parent, L"SettingData",
                         parentSettings);
        if (rc < 0)
            return rc;
        std::wstring next;
        getPropertyFromText(parentSettings, L"ParentPath", L"string", next);
        v.clear();
        getPropertyFromText(parentSettings, L"Type", L"uint16", v);
        if (!v.empty())
            info.type = int32_t(hyperv::LeadingNumber(v));
        // Zero is the fallback for getFileSize, which leaves its argument untouched when the state
        // has no FileSize; such a parent then adds nothing.
        uint64_t parentSize = 0;
        rc = getFileSize(parent, parentSize);
        if (rc < 0) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::get_disk_info: getFileSize - 0x%x", unsigned(rc));
            return rc;
        }
        uint64_t sum = info.fileSize + parentSize;
        // The total is capped at the capacity of the requested image, since blocks overwritten in
        // a child exist in its parent as well. With a capacity of 100, files of 30 and 50 give 80;
        // a further parent of 40 makes 120, which is stored as 100.
        info.fileSize = sum > info.maxInternalSize ? info.maxInternalSize : sum;
        parent = next;
    }
    return 0;
}

// Matches the InstanceID exactly, without the trailing backslash and wildcard of like(), so it
// selects the VM's own settings object and not those of its devices. folder changes only on
// success.
int32_t WrapperHyperV::get_root_folder(const std::wstring& vm, std::wstring& folder)
{
    Var v;
    int32_t rc = firstValue("get_root_folder", "Msvm_VirtualSystemSettingData",
                            L"SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID='Microsoft:" + vm +
                                L"' AND ConfigurationID='" + vm + L"'",
                            L"ConfigurationDataRoot", &v);
    if (rc >= 0)
        folder = v.text();
    return rc;
}

int32_t WrapperHyperV::get_virtual_system_setting_data(const std::wstring& vm, int32_t& generation, uint8_t& secureBoot,
                                                       std::wstring& templateId)
{
    // The defaults are set before anything can fail, so every early return leaves defined outputs:
    // generation 1, secure boot off, no template.
    generation = 1;
    secureBoot = 0;
    templateId.clear();
    WmiObjectList list;
    int32_t rc = query(L"SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID = 'Microsoft:" + vm + L"'", list);
    const char* from = "Msvm_VirtualSystemSettingData";
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::get_virtual_system_setting_data: FROM %s - 0x%x", from, unsigned(rc));
        ReleaseObjects(list);
        return rc;
    }
    // Unlike in collect, an empty answer is an error here, because the settings of one particular
    // VM were asked for.
    if (list.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::get_virtual_system_setting_data: FROM %s empty", from);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    // obj takes over the reference held by the list, without an AddRef. The slot is then set to
    // null so that ReleaseObjects does not release the same object as well.
    Ref<IWbemClassObject> obj;
    *obj.put() = list[0];
    list[0] = nullptr;
    ReleaseObjects(list);
    // Below version code 63 the subtype is not asked for and the defaults stand as a successful
    // result.
    if (versionCode() < 63)
        return rc;
    // Shared by the three reads below: it logs a failure, records its error text and leaves the
    // decision to return to the caller.
    auto read = [&](const wchar_t* name, Var& v) -> HRESULT {
        HRESULT hr = obj->Get(name, 0, &v, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::get_virtual_system_setting_data: FROM %s Get %s - 0x%x", from,
                          u8(name).c_str(), unsigned(hr));
            failResultToStr(hr);
        }
        return hr;
    };
    Var subtype;
    HRESULT hr = read(L"VirtualSystemSubType", subtype);
    if (FAILED(hr))
        return hr;
    // Any other subtype, including an empty one, keeps generation 1 and is a success; secure boot
    // is not looked at.
    if (subtype.text() != L"Microsoft:Hyper-V:SubType:2")
        return hr;
    generation = 2;
    // generation is already 2 at this point, so a failed read here returns an error with that
    // output changed.
    Var secure;
    hr = read(L"SecureBootEnabled", secure);
    if (FAILED(hr))
        return hr;
    secureBoot = number(secure) != 0 ? 1 : 0;
    // The template is read only from version code 100 on and only with secure boot enabled. With
    // code 63 and secure boot on, the result is generation 2, secureBoot 1 and an empty
    // templateId.
    if (versionCode() < 100 || !secureBoot)
        return hr;
    Var id;
    hr = read(L"SecureBootTemplateId", id);
    if (FAILED(hr))
        return hr;
    if (!id.isNull())
        templateId = id.text();
    return hr;
}

// Gathers the paths of both adapter kinds into one list, synthetic ones first, then emulated ones.
int32_t WrapperHyperV::get_path_synthetic_ethernets(const std::wstring& vm, std::vector<std::wstring>& adapters)
{
    struct Step {
        const char* from;
        std::wstring wql;
    } steps[] = {
        {"Msvm_SyntheticEthernetPortSettingData",
         L"SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE ResourceSubType='Microsoft:Hyper-V:Synthetic "
         L"Ethernet Port' AND ResourceType='10'" +
             like(vm)},
        {"Msvm_EmulatedEthernetPortSettingData",
         L"SELECT * FROM Msvm_EmulatedEthernetPortSettingData WHERE ResourceSubType = 'Microsoft:Hyper-V:Emulated "
         L"Ethernet Port' AND ResourceType = '10'" +
             like(vm)},
    };
    for (const auto& step : steps) {
        int32_t rc =
            collect(step.wql, std::string("ERROR: WrapperHyperV::get_path_synthetic_ethernets: FROM ") + step.from,
                    L"__PATH", adapters);
        // Stops at the first query that fails. If that is the second, the synthetic adapters
        // already added remain in the list.
        if (rc < 0)
            return rc;
    }
    return 0;
}

// Takes VirtualQuantity from the VM's processor settings; processors is written only when
// firstValue succeeds, so a caller's default survives an error.
int32_t WrapperHyperV::get_cpu_info(const std::wstring& vm, int32_t& processors)
{
    Var v;
    int32_t rc = firstValue("get_cpu_info", "Msvm_ProcessorSettingData",
                            L"SELECT * FROM Msvm_ProcessorSettingData WHERE ResourceType='3'" + like(vm),
                            L"VirtualQuantity", &v);
    if (rc >= 0)
        processors = int32_t(hyperv::LeadingNumber(v.text()));
    return rc;
}

// Works like get_cpu_info on the memory settings. The quantity is passed on as the provider gives
// it, with no conversion of units.
int32_t WrapperHyperV::get_memory_info(const std::wstring& vm, int64_t& megabytes)
{
    Var v;
    int32_t rc =
        firstValue("get_memory_info", "Msvm_MemorySettingData",
                   L"SELECT * FROM Msvm_MemorySettingData WHERE ResourceType='4'" + like(vm), L"VirtualQuantity", &v);
    if (rc >= 0)
        megabytes = int64_t(int32_t(hyperv::LeadingNumber(v.text())));
    return rc;
}

int32_t WrapperHyperV::get_datastore_list(const std::wstring& host, const std::wstring& user,
                                          const std::wstring& password, std::vector<HyperVVolumeEntry>& volumes)
{
    // walkCimv2 gets the host and credentials and calls the lambda with volume objects. A return
    // inside the lambda skips just that volume and has no influence on the result of the walk.
    return walkCimv2(
        "get_datastore_list", host, user, password,
        L"SELECT Name,DeviceID,Capacity,FreeSpace FROM Win32_Volume WHERE DriveType='3'", [&](IWbemClassObject* obj) {
            Var name, device, capacity, free;
            const std::string line = "WARNING: WrapperHyperV::get_datastore_list: obj";
            // The names are read first because they decide whether the volume is wanted; the sizes
            // of a rejected one are never fetched.
            if (!readEach(obj, LogLevel::Warning, line, " -", {{L"Name", &name}, {L"DeviceID", &device}}))
                return;
            // Name equal to DeviceID: neither drive letter nor mount folder.
            if (name.v.vt == device.v.vt && (name.isNull() || (name.v.vt == VT_BSTR && name.text() == device.text())))
                return;
            if (!readEach(obj, LogLevel::Warning, line, " -", {{L"Capacity", &capacity}, {L"FreeSpace", &free}}))
                return;
            // A volume may report null sizes, which become 0 so that it is still listed. Otherwise
            // the 64-bit sizes arrive as text and are parsed from their digits.
            volumes.push_back({name.text(), capacity.isNull() ? 0 : hyperv::LeadingNumber(capacity.text()),
                               free.isNull() ? 0 : hyperv::LeadingNumber(free.text())});
        });
}
