// The changing operations of the Hyper-V session: a new VM with its
// controllers and adapters, processors and memory, drives and their disk
// files, switch connections, snapshots and the boot order.
#include "dux/platforms/WrapperHyperV.h"

#include "dux/formats/Guid.h"
#include "dux/texts/Logger.h"
#include "dux/platforms/HyperVCom.h"
#include "dux/platforms/HyperVText.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

using hyperv::Bstr;
using hyperv::Ref;
using hyperv::Var;
using VMConverter::ToUtf8;

namespace {

// The low 16 bits of a ReturnValue when the host has started a job instead of finishing the work;
// runMethod then waits for that job.
constexpr int kJobStarted = 4096;
// These class names serve to look up a method's input parameters through params. The call itself
// goes to an object path: m_pathManagementService, or the path snapshotService finds.
const wchar_t* const kManagement = L"Msvm_VirtualSystemManagementService";
const wchar_t* const kSnapshotService = L"Msvm_VirtualSystemSnapshotService";

std::string u8(const std::wstring& s) { return ToUtf8(s); }

// Like the other put helpers, this changes only the local copy of the object. Nothing reaches the
// host until the object, or its text from objectToText, is handed to a method.
HRESULT putText(IWbemClassObject* o, const wchar_t* name, const std::wstring& text)
{
    Var v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    // The CIM type argument stays 0 in all these helpers because the property already exists in
    // the class and keeps its declared type; a type is needed only to add a new property.
    return o->Put(name, 0, &v, 0);
}

HRESULT putInt(IWbemClassObject* o, const wchar_t* name, int32_t value)
{
    Var v;
    v.v.vt = VT_I4;
    v.v.lVal = value;
    return o->Put(name, 0, &v, 0);
}

HRESULT putBool(IWbemClassObject* o, const wchar_t* name, bool value)
{
    Var v;
    v.v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so a C++ bool can't be stored in boolVal unconverted.
    v.v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return o->Put(name, 0, &v, 0);
}

HRESULT putNull(IWbemClassObject* o, const wchar_t* name)
{
    Var v;
    // VT_NULL leaves the property in place but without a value, which differs from an empty text
    // or a zero.
    v.v.vt = VT_NULL;
    return o->Put(name, 0, &v, 0);
}

// A list of texts indexed from 0; an empty list is written as null.
HRESULT putList(IWbemClassObject* o, const wchar_t* name, const std::vector<std::wstring>& items)
{
    if (items.empty())
        return putNull(o, name);
    Var v;
    v.v.vt = VT_ARRAY | VT_BSTR;
    v.v.parray = SafeArrayCreateVector(VT_BSTR, 0, ULONG(items.size()));
    if (!v.v.parray)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < LONG(items.size()); ++i) {
        // SafeArrayPutElement stores its own copy of a BSTR, so item stays the owner of its text
        // and must outlive only this pass of the loop.
        Bstr item(items[size_t(i)]);
        HRESULT hr = SafeArrayPutElement(v.v.parray, &i, (BSTR)item);
        if (FAILED(hr))
            return hr;
    }
    return o->Put(name, 0, &v, 0);
}

// The texts of a list value from its lower to its upper bound (entries that
// cannot be read are left out); false for a value that is no list.
bool readList(const VARIANT& v, std::vector<std::wstring>& items)
{
    // The type must match exactly. A property that is null arrives as VT_NULL and gives false with
    // items untouched, so callers that ignore the result see an empty list.
    if (v.vt != (VT_ARRAY | VT_BSTR) || !v.parray)
        return false;
    // The starting bounds 0 and -1 describe an empty range, so the loop does nothing if the bounds
    // can't be read.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(v.parray, 1, &low);
    SafeArrayGetUBound(v.parray, 1, &high);
    for (LONG i = low; i <= high; ++i) {
        BSTR item = nullptr;
        // A null element is left out. The length comes from SysStringLen rather than from a search
        // for the terminator.
        if (SUCCEEDED(SafeArrayGetElement(v.parray, &i, &item)) && item)
            items.emplace_back(item, SysStringLen(item));
        // SafeArrayGetElement hands out a copy that belongs to the caller, so it is freed in each
        // pass; SysFreeString accepts null.
        SysFreeString(item);
    }
    return true;
}

// Compares with the platform's text comparison under the user's locale. Flags 0 keep the
// comparison case-sensitive.
bool sameText(const std::wstring& a, const std::wstring& b)
{
    Bstr x(a), y(b);
    return VarBstrCmp(x, y, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// The text of id between the end of the first marker and the last double
// quote; empty when either is missing or nothing lies between.
std::wstring between(const std::wstring& text, const std::wstring& marker)
{
    // The search for the end runs from the back, so the wanted value must be the last quoted one
    // in the text. For X,Name="AB" the 7-character marker starts at 1 and the last quote is at 10,
    // so substr(8, 2) gives AB. For X,Name="" the last quote is at 8, which is not beyond 1 + 7,
    // and the result is empty.
    size_t start = text.find(marker), end = text.rfind(L'"');
    if (start == std::wstring::npos || end == std::wstring::npos || end <= start + marker.size())
        return {};
    return text.substr(start + marker.size(), end - start - marker.size());
}

// The switch connections of an adapter.
std::wstring connectionsOf(const std::wstring& adapterPath)
{
    // An object path itself contains quotes and backslashes, so it is escaped before it goes
    // between the double quotes of the query.
    return L"SELECT * FROM Msvm_EthernetPortAllocationSettingData WHERE Parent=\"" + hyperv::EscapeForWql(adapterPath) +
           L"\"";
}

std::wstring settingsQuery(const std::wstring& vmId)
{
    // Expects the bare id that create_virtual_machine returns, without the Microsoft: prefix. The
    // exact match finds the VM's own settings; a snapshot has settings under an id of its own.
    return L"SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID = \"Microsoft:" + vmId + L"\"";
}

} // namespace

// Fetches the empty input parameters of a method, ready to be filled with Put. A result of 0 or
// more guarantees that *in is not null, so callers test only the code and then use the object;
// they own the reference.
int32_t WrapperHyperV::params(const char* op, const wchar_t* className, const wchar_t* method, IWbemClassObject** in)
{
    int32_t rc = getMethod(className, method, in);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: getMethod - 0x%x", op, unsigned(rc));
        return rc;
    }
    // getMethod can succeed without giving an object. Turning that into -1 here keeps the null
    // check out of each caller.
    if (!*in) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: pInParams is null", op);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    return rc;
}

// Gives the same guarantee as params for the default settings of a resource subtype: no negative
// code means a usable object. The name argument appears only in the log line.
int32_t WrapperHyperV::defaults(const char* op, const std::wstring& subtype, const char* name,
                                IWbemClassObject** settings)
{
    int32_t rc = getDefaultSettings(subtype, settings);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: getDefaultSettings - 0x%x", op, unsigned(rc));
        return rc;
    }
    if (!*settings) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s is null", op, name);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    return rc;
}

// On success the list belongs to the caller, who must release it. With emptyFails set, success
// also means that list[0] exists, which callers rely on without checking.
int32_t WrapperHyperV::queryFrom(const char* op, const char* from, const std::wstring& wql, WmiObjectList& list,
                                 bool emptyFails)
{
    int32_t rc = query(wql, list);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: FROM %s - 0x%x", op, from, unsigned(rc));
        // Objects may have been collected before the query failed. Releasing them here lets
        // callers return at once on a negative code.
        ReleaseObjects(list);
        return rc;
    }
    if (emptyFails && list.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: FROM %s empty", op, from);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    return rc;
}

// Callers need both results. A negative code means that the call, its answer or the job failed;
// done tells whether the host carried the method out. A refusal gives 0 with done false:
// ReturnValue 32773 is logged as -32763 and ends that way. The object in *out belongs to the
// caller in either case.
int32_t WrapperHyperV::runMethod(const char* op, const std::wstring& path, const wchar_t* method, IWbemClassObject* in,
                                 IWbemClassObject** out, bool& done, bool info)
{
    // Both outputs are reset before the call, so each early return leaves done false and *out
    // either null or a valid object.
    done = false;
    *out = nullptr;
    const std::string name = u8(method);
    Bstr target(path), methodName(method);
    // With flags 0 the call is synchronous and returns when the host has answered. Work that takes
    // longer continues as a job, which the answer in *out describes.
    HRESULT hr = m_pSvc->ExecMethod(target, methodName, 0, nullptr, in, out, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: m_pSvc->ExecMethod %s - 0x%x", op, name.c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!*out) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: pOutParams is null", op);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Var value;
    hr = (*out)->Get(L"ReturnValue", 0, &value, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: pOutParams Get ReturnValue - 0x%x", op, unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    // An integer is taken directly; a value of another type goes through its text form.
    const long returned = value.v.vt == VT_I4 ? long(value.v.lVal) : long(hyperv::LeadingNumber(value.text()));
    if (info)
        DUX_LOG_INFO("INFO: WrapperHyperV::%s: %s returnValue.iVal = %d", op, name.c_str(), int(returned));
    // Success is judged on the low 16 bits, read as a signed number: 4096 stays 4096, 32773
    // becomes -32763, and 65536 counts as 0.
    const int low = int(int16_t(uint16_t(returned)));
    if (low == 0) {
        done = true;
        return 0;
    }
    // This comes before the test for a job, so 4096 is logged as well. The line alone doesn't show
    // that the operation failed; the job may still complete.
    if (!info)
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s returnValue.iVal = %d", op, name.c_str(), low);
    // Neither finished nor started: the host has refused. The code stays 0 and done stays false,
    // so the caller has to decide what the refusal means.
    if ((returned & 0xFFFF) != kJobStarted)
        return 0;
    // Starts as a failure, so a wait that returns without setting the job's error code is not
    // taken for success.
    int32_t jobError = -1;
    // The two null hooks mean that these operations report no progress and can't be cancelled by
    // their caller while the job runs.
    int32_t rc = waitJob(*out, L"Msvm_ConcreteJob", nullptr, nullptr, jobError);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: %s waitJob - 0x%x", op, name.c_str(), unsigned(rc));
        return rc;
    }
    if (jobError != 0)
        return -1; // the wait took the job's error code into m_lastError
    done = true;
    return 0;
}

// Hands the first object of the answer to the caller and releases the rest. A result of 0 or more
// means that *settings is not null.
int32_t WrapperHyperV::systemSettings(const char* op, const std::wstring& wql, IWbemClassObject** settings)
{
    *settings = nullptr;
    WmiObjectList list;
    int32_t rc = queryFrom(op, "Msvm_VirtualSystemSettingData", wql, list, true);
    if (rc < 0)
        return rc;
    *settings = list[0];
    // The reference now belongs to the caller. Clearing the slot keeps ReleaseObjects from
    // releasing it a second time.
    list[0] = nullptr;
    ReleaseObjects(list);
    return rc;
}

// Builds the system settings and one text for each controller and adapter, then hands them all to
// DefineSystem in a single call. Once the host names the new VM, created and vmId are set and stay
// set even if reading the boot order fails afterwards. A negative code can therefore come with
// created true, and the caller then has an existing VM to deal with.
int32_t WrapperHyperV::create_virtual_machine(const std::wstring& name, const std::wstring& location,
                                              uint64_t scsiControllers, uint64_t adapters, int generation,
                                              bool secureBoot, const std::wstring& templateId, bool& created,
                                              std::wstring& vmId)
{
    const char* op = "create_virtual_machine";
    created = false;
    vmId.clear();
    Ref<IWbemClassObject> in, system;
    int32_t rc = params(op, kManagement, L"DefineSystem", in.put());
    if (rc < 0)
        return rc;
    rc = getObject(L"Msvm_VirtualSystemSettingData", system.put());
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: getObject - 0x%x", unsigned(rc));
        return rc;
    }
    if (!system) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: pSystemSettingData is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    // Logs the step, takes the code into the result text and returns it as int32_t, so each
    // failing step can end with one return statement.
    auto failed = [&](HRESULT hr, const std::string& line) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: %s - 0x%x", line.c_str(), unsigned(hr));
        failResultToStr(hr);
        return int32_t(hr);
    };
    HRESULT hr = putText(system.get(), L"ElementName", name);
    if (FAILED(hr))
        return failed(hr, "pSystemSettingData Put ElementName " + u8(name));
    // The VM gets a folder of its own below location: D:\VMs and the name web1 give D:\VMs\web1.
    const std::wstring root = location + L"\\" + name;
    hr = putText(system.get(), L"ConfigurationDataRoot", root);
    if (FAILED(hr))
        return failed(hr, "pSystemSettingData Put ConfigurationDataRoot " + u8(root));
    // The generation 2 settings are written only from version 6.3 on (code 63). For 6.2 the code
    // is 62, and the VM is defined with the class's default subtype even when generation is 2.
    if (versionCode() >= 63 && generation == 2) {
        hr = putText(system.get(), L"VirtualSystemSubType", L"Microsoft:Hyper-V:SubType:2");
        if (FAILED(hr))
            return failed(hr, "pSystemSettingData Put VirtualSystemSubType");
        hr = putBool(system.get(), L"SecureBootEnabled", secureBoot);
        if (FAILED(hr))
            return failed(hr, "pSystemSettingData Put SecureBootEnabled");
        // The template is written only from 10.0 on (code 100) and only with secure boot switched
        // on; otherwise templateId is ignored.
        if (versionCode() >= 100 && secureBoot) {
            hr = putText(system.get(), L"SecureBootTemplateId", templateId);
            if (FAILED(hr))
                return failed(hr, "pSystemSettingData Put SecureBootTemplateId");
        }
    }
    std::wstring systemText;
    // The text is a copy of the object's present state, so it has to be taken after the last Put
    // on system.
    rc = objectToText(system.get(), systemText);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: objectToText pSystemSettingData - 0x%x",
                      unsigned(rc));
        return rc;
    }
    std::vector<std::wstring> resources;
    if (scsiControllers > 0) {
        Ref<IWbemClassObject> scsi;
        if ((rc = defaults(op, L"Microsoft:Hyper-V:Synthetic SCSI Controller", "pSettingSCSIControler", scsi.put())) <
            0)
            return rc;
        std::wstring text;
        rc = objectToText(scsi.get(), text);
        if (rc < 0) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: objectToText pSettingSCSIControler - 0x%x",
                          unsigned(rc));
            return rc;
        }
        // The controllers need nothing to tell them apart, so the same text is repeated: a count
        // of 2 gives two equal entries, and the host creates a controller for each.
        resources.insert(resources.end(), size_t(scsiControllers), text);
    }
    // One settings object serves all adapters. Name and MAC setting are written once, and only the
    // identifier changes from one pass to the next.
    if (adapters > 0) {
        Ref<IWbemClassObject> nic;
        if ((rc = defaults(op, L"Microsoft:Hyper-V:Synthetic Ethernet Port", "pSettingEthernet", nic.put())) < 0)
            return rc;
        hr = putText(nic.get(), L"ElementName", L"Network Adapter");
        if (FAILED(hr))
            return failed(hr, "pSettingEthernet Put ElementName FALSE");
        // 0 stands for false here: the adapter has no fixed MAC address, and the host assigns one.
        hr = putInt(nic.get(), L"StaticMacAddress", 0);
        if (FAILED(hr))
            return failed(hr, "pSettingEthernet Put StaticMacAddress FALSE");
        for (uint64_t i = 0; i < adapters; ++i) {
            // Every adapter gets a new GUID. Without it, all adapters made from this object would
            // carry the same identifier.
            dux_formats::Guid guid;
            if (!dux_formats::Guid::Create(&guid))
                return failed(E_FAIL, "CoCreateGuid is fail");
            // 39 characters hold the 38 of a GUID in braces (32 digits, 4 hyphens, 2 braces) and
            // the terminator. swprintf doesn't count the terminator, hence the comparison with 38
            // below.
            wchar_t id[39] = L"{00000000-0000-0000-0000-000000000000}";
            int n = swprintf(id, 39, L"{%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.data1),
                             guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                             guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
            if (n != 38)
                DUX_LOG_WARNING("WARNING: WrapperHyperV::create_virtual_machine: Fill up GUID is fail");
            // Put replaces the list of the previous pass, so the text made next carries this
            // adapter's identifier alone.
            hr = putList(nic.get(), L"VirtualSystemIdentifiers", {id});
            if (FAILED(hr))
                return failed(hr, "pSettingEthernet Put VirtualSystemIdentifiers FALSE");
            std::wstring text;
            rc = objectToText(nic.get(), text);
            if (rc < 0) {
                DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: objectToText pSettingEthernet - 0x%x",
                              unsigned(rc));
                return rc;
            }
            resources.push_back(text);
        }
    }
    // With no controllers and no adapters the list is empty, and putList writes the parameter as
    // null.
    hr = putList(in.get(), L"ResourceSettings", resources);
    if (FAILED(hr))
        return failed(hr, "pInParams Put ResourceSettings size " + std::to_string(resources.size()));
    hr = putText(in.get(), L"SystemSettings", systemText);
    if (FAILED(hr))
        return failed(hr, "pInParams Put SystemSettings " + u8(systemText));
    // No existing configuration serves as a model for the new VM; what it gets comes from the two
    // parameters above.
    hr = putNull(in.get(), L"ReferenceConfiguration");
    if (FAILED(hr))
        return failed(hr, "pInParams Put ReferenceConfiguration NULL");
    Ref<IWbemClassObject> out;
    bool done = false;
    rc = runMethod(op, m_pathManagementService, L"DefineSystem", in.get(), out.put(), done);
    if (rc < 0)
        return rc;
    // runMethod gives 0 for a refusal. Here that has to be a failure, because there is no system
    // to read from the answer.
    if (!done)
        return -1;
    Var resulting;
    hr = out->Get(L"ResultingSystem", 0, &resulting, nullptr, nullptr);
    if (FAILED(hr))
        return failed(hr, "pOutParams Get ResultingSystem");
    const std::wstring path = resulting.text();
    // The path has the form ...CreationClassName="Msvm_ComputerSystem",Name="<id>". The comma in
    // the marker keeps the search from stopping at CreationClassName, and Name must be the last
    // key because between reads up to the last quote.
    std::wstring id = between(path, L",Name=\"");
    if (id.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: Invalid parameters %s", u8(path).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return -1;
    }
    // From here on the VM exists on the host, so the outputs are set before the remaining steps,
    // which can still fail.
    created = true;
    vmId = id;
    Ref<IWbemClassObject> settings;
    rc = systemSettings(op, settingsQuery(vmId), settings.put());
    if (rc < 0)
        return rc;
    Var order;
    hr = settings->Get(L"BootSourceOrder", 0, &order, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_virtual_machine: Failed to get BootSourceOrder: 0x%x",
                      unsigned(hr));
        return hr;
    }
    std::vector<std::wstring> entries;
    // A single entry is the one boot source the VM has before any drive is added. It is kept so
    // that reoder_boot_source can later move it behind the drives. With no entry or several there
    // is no single one to move, and nothing is recorded.
    if (readList(order.v, entries) && entries.size() == 1)
        m_primaryBootSource = entries[0];
    return rc;
}

// Only raises values, never lowers them. A text goes into the request just for what is below the
// wanted amount, and processors and memory are changed in one call. If the VM already has enough
// of both, done is set without changing anything on the host.
int32_t WrapperHyperV::modify_cpu_and_memory(const std::wstring& vmId, int32_t processors, uint64_t memoryMB,
                                             bool& done)
{
    const char* op = "modify_cpu_and_memory";
    done = false;
    Ref<IWbemClassObject> in;
    int32_t rc = params(op, kManagement, L"ModifyResourceSettings", in.put());
    if (rc < 0)
        return rc;
    auto failed = [&](HRESULT hr, const std::string& line) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::modify_cpu_and_memory: %s - 0x%x", line.c_str(), unsigned(hr));
        failResultToStr(hr);
        return int32_t(hr);
    };
    // The first object of a settings query, -1 for none.
    auto first = [&](const char* from, const std::wstring& wql, Ref<IWbemClassObject>& object) {
        WmiObjectList list;
        int32_t r = queryFrom(op, from, wql, list, true);
        if (r < 0)
            return r;
        *object.put() = list[0];
        list[0] = nullptr;
        ReleaseObjects(list);
        return r;
    };
    // WMI delivers 64-bit integers as text in a VARIANT, so a value that is not VT_I4 is read from
    // its leading digits. On failure value keeps what it had.
    auto readNumber = [&](IWbemClassObject* o, const char* from, const wchar_t* name, int32_t& value) {
        Var v;
        HRESULT hr = o->Get(name, 0, &v, nullptr, nullptr);
        if (FAILED(hr))
            return failed(hr, std::string("FROM ") + from + " Get " + u8(name));
        value = v.v.vt == VT_I4 ? int32_t(v.v.lVal) : int32_t(hyperv::LeadingNumber(v.text()));
        return int32_t(0);
    };
    std::vector<std::wstring> resources;
    // The four backslashes of the literal are two in the query, where they stand for one. The
    // pattern therefore matches ids of the form Microsoft:<vmId>\..., which are the parts of this
    // VM, and not the bare id of the VM itself.
    const std::wstring like = L" AND InstanceID LIKE 'Microsoft:" + vmId + L"\\\\%'";
    Ref<IWbemClassObject> cpu;
    rc = first("Msvm_ProcessorSettingData", L"SELECT * FROM Msvm_ProcessorSettingData WHERE ResourceType='3'" + like,
               cpu);
    if (rc < 0)
        return rc;
    int32_t current = 0;
    if ((rc = readNumber(cpu.get(), "Msvm_ProcessorSettingData", L"VirtualQuantity", current)) < 0)
        return rc;
    if (current < processors) {
        int32_t perNode = 0, nodes = 0;
        if ((rc = readNumber(cpu.get(), "Msvm_ProcessorSettingData", L"MaxProcessorsPerNumaNode", perNode)) < 0 ||
            (rc = readNumber(cpu.get(), "Msvm_ProcessorSettingData", L"MaxNumaNodesPerSocket", nodes)) < 0)
            return rc;
        // The limit is the product of two values in the VM's own processor settings. With 16
        // processors per node and 4 nodes it is 64: a request for 80 is written as 64, a request
        // for 8 stays 8.
        const int32_t max = perNode * nodes;
        DUX_LOG_INFO("INFO: WrapperHyperV::modify_cpu_and_memory: MaxCPU - %d", int(max));
        HRESULT hr = putInt(cpu.get(), L"VirtualQuantity", std::min(processors, max));
        if (FAILED(hr))
            return failed(hr, "pSettingCPU Put VirtualQuantity " + std::to_string(processors));
        std::wstring text;
        if ((rc = objectToText(cpu.get(), text)) < 0) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::modify_cpu_and_memory: objectToText pSettingCPU - 0x%x", unsigned(rc));
            return rc;
        }
        resources.push_back(text);
    }
    Ref<IWbemClassObject> memory;
    rc = first("Msvm_MemorySettingData", L"SELECT * FROM Msvm_MemorySettingData WHERE ResourceType='4'" + like, memory);
    if (rc < 0)
        return rc;
    int32_t currentMemory = 0;
    if ((rc = readNumber(memory.get(), "Msvm_MemorySettingData", L"VirtualQuantity", currentMemory)) < 0)
        return rc;
    // The comparison is made in unsigned 64 bits. A negative reading turns into a very large
    // number there, so the memory is then left as it is.
    if (uint64_t(int64_t(currentMemory)) < memoryMB) {
        uint32_t maxMemory = 0;
        // The host is asked for its limit only when the memory has to grow.
        int32_t r = getMaxMemory(maxMemory);
        if (r < 0) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::modify_cpu_and_memory: getMaxMemory - 0x%x", unsigned(r));
            return r;
        }
        // The request is capped, not rejected: 8192 wanted with a limit of 4096 writes 4096, and
        // the operation still counts as done.
        HRESULT hr = putInt(memory.get(), L"VirtualQuantity", std::min(int32_t(memoryMB), int32_t(maxMemory)));
        if (FAILED(hr))
            return failed(hr, "pSettingMemory Put VirtualQuantity " + std::to_string(memoryMB));
        std::wstring text;
        if ((rc = objectToText(memory.get(), text)) < 0) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::modify_cpu_and_memory: objectToText pSettingMemory - 0x%x",
                          unsigned(rc));
            return rc;
        }
        resources.push_back(text);
    }
    // Nothing is below the wanted values, so there is nothing to send. An empty list would reach
    // the host as a null parameter.
    if (resources.empty()) {
        done = true;
        return rc;
    }
    HRESULT hr = putList(in.get(), L"ResourceSettings", resources);
    if (FAILED(hr))
        return failed(hr, "pInParams Put ResourceSettings size " + std::to_string(resources.size()));
    Ref<IWbemClassObject> out;
    rc = runMethod(op, m_pathManagementService, L"ModifyResourceSettings", in.get(), out.put(), done);
    if (rc < 0)
        return rc;
    // A refusal leaves done false with code 0; it becomes -1 here, so for this operation the code
    // alone tells success from failure.
    return done ? 0 : -1;
}

// Gives the path that the add operations take as settingsPath, which addResource passes on as the
// configuration to change. On failure settingsPath keeps its old content.
int32_t WrapperHyperV::get_path_virtual_system(const std::wstring& vmId, std::wstring& settingsPath)
{
    Var path;
    int32_t rc = firstValue("get_path_virtual_system", "Msvm_VirtualSystemSettingData",
                            L"SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID = 'Microsoft:" + vmId + L"'",
                            L"__PATH", &path);
    if (rc >= 0)
        settingsPath = path.text();
    return rc;
}

// The common last step of adding drives, disk files and switch connections. It sends one resource
// text, so at most the first path of the answer matters, and returns it in resulting. done needs
// both a completed method and a path in the answer. Code 0 with done false therefore means that
// the host refused or named no resource.
int32_t WrapperHyperV::addResource(const char* op, const std::wstring& settingsPath, const std::wstring& text,
                                   bool& done, std::wstring& resulting)
{
    done = false;
    Ref<IWbemClassObject> in;
    int32_t rc = params(op, kManagement, L"AddResourceSettings", in.put());
    if (rc < 0)
        return rc;
    HRESULT hr = putList(in.get(), L"ResourceSettings", {text});
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: pInParams Put ResourceSettings %s - 0x%x", op, u8(text).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    hr = putText(in.get(), L"AffectedConfiguration", settingsPath);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: pInParams Put AffectedConfiguration %s - 0x%x", op,
                      u8(settingsPath).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    Ref<IWbemClassObject> out;
    bool completed = false;
    rc = runMethod(op, m_pathManagementService, L"AddResourceSettings", in.get(), out.put(), completed);
    // A refusal passes through as 0 with done still false, and resulting is not touched.
    if (rc < 0 || !completed)
        return rc;
    Var list;
    hr = out->Get(L"ResultingResourceSettings", 0, &list, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: pOutParams Get ResultingResourceSettings - 0x%x", op, unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    std::vector<std::wstring> items;
    // The result of readList can be ignored: a null answer leaves items empty, and the empty path
    // then keeps done false.
    readList(list.v, items);
    resulting = items.empty() ? std::wstring() : items[0];
    done = !resulting.empty();
    return 0;
}

// Adds an empty drive of the given subtype at one address of a controller. This comes before
// add_disk_virtual, which needs the drivePath returned here as the parent of the disk file.
int32_t WrapperHyperV::add_disk_synthetic(const std::wstring& settingsPath, const std::wstring& controllerPath,
                                          const std::wstring& subtype, int32_t address, bool& added,
                                          std::wstring& drivePath)
{
    const char* op = "add_disk_synthetic";
    added = false;
    drivePath.clear();
    Ref<IWbemClassObject> setting;
    int32_t rc = defaults(op, subtype, "pSetting", setting.put());
    if (rc < 0)
        return rc;
    HRESULT hr = putText(setting.get(), L"Parent", controllerPath);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_disk_synthetic: pSetting Put Parent %s - 0x%x",
                      u8(controllerPath).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    // AddressOnParent is a text property, so the number is written in decimal form: address 1
    // becomes the text 1.
    hr = putText(setting.get(), L"AddressOnParent", std::to_wstring(address));
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_disk_synthetic: pSetting Put AddressOnParent %d - 0x%x", int(address),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    std::wstring text;
    if ((rc = objectToText(setting.get(), text)) < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_disk_synthetic: objectToText pSetting - 0x%x", unsigned(rc));
        return rc;
    }
    return addResource(op, settingsPath, text, added, drivePath);
}

// Puts a disk or image file into an existing drive. The file is a resource of its own whose Parent
// is the drive, so drivePath has to be the path add_disk_synthetic returned, and settingsPath that
// of the same VM.
int32_t WrapperHyperV::add_disk_virtual(const std::wstring& settingsPath, const std::wstring& drivePath,
                                        const std::wstring& subtype, const std::wstring& filePath, bool& attached)
{
    const char* op = "add_disk_virtual";
    Ref<IWbemClassObject> setting;
    int32_t rc = defaults(op, subtype, "pSetting", setting.put());
    if (rc < 0)
        return rc;
    // HostResource is an array property, so even a single file path is written as a list of one.
    HRESULT hr = putList(setting.get(), L"HostResource", {filePath});
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_disk_virtual: pSetting Put HostResource %s - 0x%x",
                      u8(filePath).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    hr = putText(setting.get(), L"Parent", drivePath);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_disk_virtual: pSetting Put Parent %s - 0x%x", u8(drivePath).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    std::wstring text, resulting;
    if ((rc = objectToText(setting.get(), text)) < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_disk_virtual: objectToText pSetting - 0x%x", unsigned(rc));
        return rc;
    }
    bool done = false;
    rc = addResource(op, settingsPath, text, done, resulting);
    if (done || rc < 0)
        attached = done;
    return rc;
}

// Adds to the map without clearing it first. A switch whose name or path can't be read is logged
// and left out while the others are still listed, so 0 doesn't promise a complete map.
int32_t WrapperHyperV::get_ethernet_switchs(HyperVSwitchMap& switches)
{
    WmiObjectList list;
    int32_t rc = query(L"SELECT * FROM Msvm_VirtualEthernetSwitch", list);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::get_ethernet_switchs: FROM Msvm_VirtualEthernetSwitch - 0x%x",
                      unsigned(rc));
        ReleaseObjects(list);
        return rc;
    }
    for (auto* o : list) {
        Var name, path;
        HRESULT hr = o->Get(L"ElementName", 0, &name, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR(
                "ERROR: WrapperHyperV::get_ethernet_switchs: FROM Msvm_VirtualEthernetSwitch Get ElementName - "
                "0x%x",
                unsigned(hr));
            continue;
        }
        hr = o->Get(L"__PATH", 0, &path, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR(
                "ERROR: WrapperHyperV::get_ethernet_switchs: FROM Msvm_VirtualEthernetSwitch Get __PATH - 0x%x",
                unsigned(hr));
            continue;
        }
        // Names need not be unique on a host. For two switches of equal name the later one in the
        // enumerator's order replaces the path of the earlier.
        switches[name.text()] = path.text();
    }
    ReleaseObjects(list);
    return 0;
}

// Starts from the adapter's present connection settings if there are any, else from the defaults
// for a connection. Both ways then share the same steps: the switch goes into HostResource, the
// adapter into Parent, and addResource sends the text.
int32_t WrapperHyperV::add_ethernet_connection(const std::wstring& settingsPath, const std::wstring& adapterPath,
                                               const std::wstring& switchPath, bool& connected)
{
    const char* op = "add_ethernet_connection";
    WmiObjectList list;
    // An adapter without a connection is an ordinary case here, so an empty answer is not treated
    // as an error.
    int32_t rc = queryFrom(op, "Msvm_EthernetPortAllocationSettingData", connectionsOf(adapterPath), list, false);
    if (rc < 0)
        return rc;
    Ref<IWbemClassObject> setting;
    if (list.empty()) {
        rc = getDefaultSettings(L"Microsoft:Hyper-V:Ethernet Connection", setting.put());
        if (rc < 0) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::add_ethernet_connection: getDefaultSettings - 0x%x", unsigned(rc));
            return rc;
        }
    } else {
        *setting.put() = list[0];
        // setting has taken over this reference, so the slot is cleared before the rest of the
        // list is released.
        list[0] = nullptr;
        ReleaseObjects(list);
    }
    // getDefaultSettings is called directly above rather than through defaults, so a success
    // without an object has to be caught here.
    if (!setting) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_ethernet_connection: pSettingEthernetConnection is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    HRESULT hr = putList(setting.get(), L"HostResource", {switchPath});
    if (FAILED(hr)) {
        DUX_LOG_ERROR(
            "ERROR: WrapperHyperV::add_ethernet_connection: pSettingEthernetConnection Put HostResource %s - 0x%x",
            u8(switchPath).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    hr = putText(setting.get(), L"Parent", adapterPath);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_ethernet_connection: pSettingEthernetConnection Put Parent %s - 0x%x",
                      u8(adapterPath).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    std::wstring text, resulting;
    if ((rc = objectToText(setting.get(), text)) < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::add_ethernet_connection: objectToText pSettingEthernetConnection - 0x%x",
                      unsigned(rc));
        return rc;
    }
    bool done = false;
    rc = addResource(op, settingsPath, text, done, resulting);
    if (done || rc < 0)
        connected = done;
    return rc;
}

// Reads the first connection of the adapter. The outputs are set to 1 and empty beforehand and
// stay so when there is no connection, which gives -1.
int32_t WrapperHyperV::get_info_ethernet_connection(const std::wstring& adapterPath, uint16_t& enabledState,
                                                    std::wstring& switchName)
{
    enabledState = 1;
    switchName.clear();
    WmiObjectList list;
    int32_t rc = queryFrom("get_info_ethernet_connection", "Msvm_EthernetPortAllocationSettingData",
                           connectionsOf(adapterPath), list, true);
    if (rc < 0)
        return rc;
    Var state;
    HRESULT hr = list[0]->Get(L"EnabledState", 0, &state, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR(
            "ERROR: WrapperHyperV::get_info_ethernet_connection: FROM Msvm_EthernetPortAllocationSettingData Get "
            "EnabledState - 0x%x",
            unsigned(hr));
        failResultToStr(hr);
        ReleaseObjects(list);
        return hr;
    }
    enabledState = uint16_t(state.v.vt == VT_I4 ? state.v.lVal : long(hyperv::LeadingNumber(state.text())));
    // The switch name is read only from version 10.0 on and only in state 2; otherwise switchName
    // stays empty and the code is still a success.
    if (versionCode() >= 100 && enabledState == 2) {
        Var name;
        hr = list[0]->Get(L"LastKnownSwitchName", 0, &name, nullptr, nullptr);
        if (FAILED(hr))
            DUX_LOG_WARNING("WARNING: WrapperHyperV::get_info_ethernet_connection: FROM "
                            "Msvm_EthernetPortAllocationSettingData Get LastKnownSwitchName - 0x%x",
                            unsigned(hr));
        else if (!name.isNull())
            switchName = name.text();
        // A name that can't be read gives only a warning in the log, but its code is returned. The
        // caller can then get a negative code together with a valid enabledState.
        rc = hr;
    }
    ReleaseObjects(list);
    return rc;
}

// Looks up the path of the snapshot service, on which both snapshot operations execute their
// methods. Its first object is used.
int32_t WrapperHyperV::snapshotService(const char* op, std::wstring& path)
{
    WmiObjectList list;
    int32_t rc = queryFrom(op, "Msvm_VirtualSystemSnapshotService", L"SELECT * FROM Msvm_VirtualSystemSnapshotService",
                           list, true);
    if (rc < 0) {
        // An empty answer replaces the general phrase queryFrom has just set with the one for this
        // case, so the order of the two calls matters. Other failures keep the text they have.
        if (rc == -1 && list.empty()) // the host has no snapshot service
            setPhrase("IDS_IMAGE_CONVERTER_ERROR_HYPERV_DISABLE");
        return rc;
    }
    Var value;
    HRESULT hr = list[0]->Get(L"__PATH", 0, &value, nullptr, nullptr);
    // Get has put its own copy of the path into value, so the list can be released before hr is
    // tested, and both outcomes need only this one release.
    ReleaseObjects(list);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: FROM Msvm_VirtualSystemSnapshotService Get __PATH - 0x%x", op,
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    path = value.text();
    return 0;
}

// Finds the computer system whose Name is vmId, passes its path to CreateSnapshot and records the
// path of the new snapshot under vmId. created is set only after that record exists, because
// destroy_snapshot works from it alone.
int32_t WrapperHyperV::create_snapshot(const std::wstring& vmId, bool& created)
{
    const char* op = "create_snapshot";
    created = false;
    Ref<IWbemClassObject> in;
    int32_t rc = params(op, kSnapshotService, L"CreateSnapshot", in.put());
    if (rc < 0)
        return rc;
    WmiObjectList systems;
    rc = query(L"SELECT * FROM Msvm_ComputerSystem", systems);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_snapshot: FROM Msvm_ComputerSystem - 0x%x", unsigned(rc));
        ReleaseObjects(systems);
        return rc;
    }
    Var affected;
    for (auto* o : systems) {
        Var name;
        HRESULT hr = o->Get(L"Name", 0, &name, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::create_snapshot: FROM Msvm_ComputerSystem Get Name- 0x%x",
                          unsigned(hr));
            continue;
        }
        // This is an exact comparison, unlike sameText, so vmId must be spelled as the host
        // reports it, letter case included.
        if (name.text() != vmId)
            continue;
        hr = o->Get(L"__PATH", 0, &affected, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::create_snapshot: FROM Msvm_ComputerSystem Get __PATH - 0x%x",
                          unsigned(hr));
            // The wanted VM has been found but has no readable path, so the operation ends here.
            // An unreadable name above skips just that one system, since it may belong to another
            // VM.
            failResultToStr(hr);
            ReleaseObjects(systems);
            return hr;
        }
        break;
    }
    ReleaseObjects(systems);
    HRESULT hr = in->Put(L"AffectedSystem", 0, &affected, 0);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_snapshot: pInParams Put AffectedSystem %s - 0x%x",
                      u8(affected.text()).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    hr = putText(in.get(), L"SnapshotSettings", L"");
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_snapshot: pInParams Put SnapshotSettings \"\" - 0x%x",
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    hr = putInt(in.get(), L"SnapshotType", 2);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_snapshot: pInParams Put SnapshotType \"\" - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    std::wstring service;
    if ((rc = snapshotService(op, service)) < 0)
        return rc;
    Ref<IWbemClassObject> out;
    bool done = false;
    rc = runMethod(op, service, L"CreateSnapshot", in.get(), out.put(), done, true);
    // A refusal returns 0 with created false, so the caller has to look at created as well as the
    // code.
    if (rc < 0 || !done)
        return rc;
    // The snapshot made: the host's answer, else the one the VM now rests on.
    Var resulting;
    std::wstring snapshot;
    if (SUCCEEDED(out->Get(L"ResultingSnapshot", 0, &resulting, nullptr, nullptr)))
        snapshot = resulting.text();
    if (snapshot.empty()) {
        Ref<IWbemClassObject> settings;
        Var parent;
        if ((rc = systemSettings(op, settingsQuery(vmId), settings.put())) < 0)
            return rc;
        if (SUCCEEDED(settings->Get(L"Parent", 0, &parent, nullptr, nullptr)))
            snapshot = parent.text();
    }
    // Without a path destroy_snapshot could not find the snapshot again, so this is reported as a
    // failure although the host's method succeeded.
    if (snapshot.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::create_snapshot: ResultingSnapshot empty");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    // The newest path goes to the back, where destroy_snapshot takes it from. The first snapshot
    // of a VM creates its list.
    m_snapshotsMade[vmId].push_back(snapshot);
    created = true;
    return 0;
}

// Undoes the latest create_snapshot of this VM. Several snapshots are removed by repeated calls,
// newest first, and a call with none left gives -1 without asking the host.
int32_t WrapperHyperV::destroy_snapshot(const std::wstring& vmId, bool& destroyed)
{
    const char* op = "destroy_snapshot";
    destroyed = false;
    // Only a snapshot this session made of the VM is destroyed, whatever the
    // VM rests on by now: the latest of them, so that a second snapshot
    // taken before the first one's end leaves the first one recorded.
    auto made = m_snapshotsMade.find(vmId);
    // From a path that ends in InstanceID="Microsoft:ABC" this takes ABC. No record, or a path of
    // another form, gives an empty id and ends in the error below.
    const std::wstring id =
        made == m_snapshotsMade.end() || made->second.empty()
            ? std::wstring()
            : between(made->second.back(), L"Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:");
    if (id.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::destroy_snapshot: ");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return -1;
    }
    Var path;
    // The condition on VirtualSystemType lets only a snapshot match, so the settings of a VM
    // itself can't be picked. If the snapshot no longer exists the answer is empty, the result is
    // -1 and the record stays.
    int32_t rc = firstValue(op, "Msvm_VirtualSystemSettingData",
                            L"SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID = 'Microsoft:" + id +
                                L"' AND VirtualSystemType='Microsoft:Hyper-V:Snapshot:Realized'",
                            L"__PATH", &path);
    if (rc < 0)
        return rc;
    Ref<IWbemClassObject> in;
    if ((rc = params(op, kSnapshotService, L"DestroySnapshot", in.put())) < 0)
        return rc;
    HRESULT hr = in->Put(L"AffectedSnapshot", 0, &path, 0);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::destroy_snapshot: pInParams Put AffectedSnapshot %s - 0x%x",
                      u8(path.text()).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    std::wstring service;
    if ((rc = snapshotService(op, service)) < 0)
        return rc;
    Ref<IWbemClassObject> out;
    rc = runMethod(op, service, L"DestroySnapshot", in.get(), out.put(), destroyed, true);
    // The record goes only once the host has carried out the removal, so a failed or refused
    // attempt can be repeated. The iterator is still valid because nothing has changed the map
    // since the lookup.
    if (destroyed) {
        made->second.pop_back();
        // An empty list is removed together with its VM id, so the map holds only VMs with
        // snapshots still to be destroyed.
        if (made->second.empty())
            m_snapshotsMade.erase(made);
    }
    return rc;
}

// Reads the order from the VM's own settings and reduces each entry, an object path, to its
// InstanceID.
int32_t WrapperHyperV::get_boot_source_order(const std::wstring& vmId, std::vector<std::wstring>& instanceIds)
{
    instanceIds.clear();
    Ref<IWbemClassObject> settings;
    int32_t rc = systemSettings("get_boot_source_order", settingsQuery(vmId), settings.put());
    if (rc < 0)
        return rc;
    Var order;
    HRESULT hr = settings->Get(L"BootSourceOrder", 0, &order, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::get_boot_source_order: Failed to get BootSourceOrder: 0x%x", unsigned(hr));
        return hr;
    }
    std::vector<std::wstring> entries;
    // A VM without the list has a null property. readList then adds nothing, and the result is an
    // empty order with code 0.
    readList(order.v, entries);
    for (const auto& path : entries) {
        std::wstring id;
        // An entry without a readable InstanceID is left out, so the result can be shorter than
        // the host's list; the order of the others is kept.
        if (hyperv::PathKeyValue(path, L"InstanceID", id))
            instanceIds.push_back(id);
    }
    return 0;
}

// Moves the boot source recorded by create_virtual_machine to the end, so that drives added since
// then come first. With the recorded entry N, the order N, disk, DVD becomes disk, DVD, N. It has
// to run after the drives are added, because a success clears the record and later calls change
// nothing.
int32_t WrapperHyperV::reoder_boot_source(const std::wstring& vmId)
{
    const char* op = "reoder_boot_source";
    if (m_primaryBootSource.empty()) {
        DUX_LOG_INFO("INFO: WrapperHyperV::reoder_boot_source: Primary boot device is empty or already set.");
        return 0;
    }
    Ref<IWbemClassObject> settings;
    int32_t rc = systemSettings(op, settingsQuery(vmId), settings.put());
    if (rc < 0)
        return rc;
    Var order;
    HRESULT hr = settings->Get(L"BootSourceOrder", 0, &order, nullptr, nullptr);
    std::vector<std::wstring> entries;
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::reoder_boot_source: Failed to get BootSourceOrder: 0x%x", unsigned(hr));
    } else if (readList(order.v, entries)) {
        std::vector<std::wstring> moved;
        // All entries equal to the recorded one are dropped and it is appended once, so it can't
        // appear twice. If the list no longer holds it, it is added again.
        for (const auto& e : entries)
            if (!sameText(e, m_primaryBootSource))
                moved.push_back(e);
        moved.push_back(m_primaryBootSource);
        hr = putList(settings.get(), L"BootSourceOrder", moved);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::reoder_boot_source: Failed to set BootSourceOrder: 0x%x",
                          unsigned(hr));
            return hr;
        }
    }
    Ref<IWbemClassObject> in;
    if ((rc = params(op, kManagement, L"ModifySystemSettings", in.put())) < 0)
        return rc;
    std::wstring text;
    // Taken after the new order is in the object, since the host receives only this text.
    if ((rc = objectToText(settings.get(), text)) < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::reoder_boot_source: objectToText pSystemSettingData - 0x%x", unsigned(rc));
        return rc;
    }
    hr = putText(in.get(), L"SystemSettings", text);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::reoder_boot_source: pInParams Put SystemSettings - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    Ref<IWbemClassObject> out;
    bool done = false;
    rc = runMethod(op, m_pathManagementService, L"ModifySystemSettings", in.get(), out.put(), done);
    // Cleared only when the host has applied the settings. After a failure or a refusal the entry
    // is kept, and the call can be repeated.
    if (done)
        m_primaryBootSource.clear();
    return rc;
}
