// The boot configuration repair (BootRepair.h).
#include "dux/endpoints/BootRepair.h"

#include "dux/formats/Guid.h"
#include "dux/formats/Helpers.h"
#include "dux/endpoints/IDisk.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/TextCodec.h"
#include "dux/formats/VmwareFile.h"

#include <objbase.h>
#include <oleauto.h>
#include <wmi/bcd.h>
#include <wmi/provider.h>

#include <windows.h>
#include <w32/paths.h>

#include <cstdarg>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace {

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif
#ifndef ERROR_NOT_A_REPARSE_POINT
#define ERROR_NOT_A_REPARSE_POINT 4390L
#endif

const uint32_t kLoaderType = 0x10200003;
const uint32_t kBootMgrType = 0x10100002;
const uint32_t kDescriptionElement = 0x12000004;
const uint32_t kBootSequenceElement = 0x24000002;
// Just the first size of the copy buffer, 51200 bytes: ActivateRepairMode enlarges it when a store
// needs more.
const uint32_t kStoreBuffer = 50 * 1024;

// A progress or failure line: standard error, no time prefix, no line end.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

// A BSTR freed on scope exit.
struct Bstr {
    // Null text stays a null BSTR, which Connect relies on to pass no credentials at all.
    explicit Bstr(const wchar_t* text) : value(text ? SysAllocString(text) : nullptr) { }
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR value;
};

// Clears the pointer too, so a second Release of the same variable does nothing.
template <class T> void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// Owns what the VARIANT holds: VariantClear frees a string or array and releases an interface, on
// early returns as well.
struct Variant {
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT v;
};

void SetInt(VARIANT& v, uint32_t value)
{
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = LONG(value);
}

// The object behind an object-valued VARIANT element, with a reference.
IWbemClassObject* QueryObject(IUnknown* unknown)
{
    // The caller owns the reference in the result and must release it. A null input or another
    // kind of object gives null.
    IWbemClassObject* object = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&object))))
        return nullptr;
    return object;
}

std::string Win32Text(DWORD code) { return format_error(code); }

std::wstring CurrentDirectory()
{
    char buffer[260];
    // On success the count is below the buffer size. A count of 260 or more is the room that would
    // be needed, with no usable path in the buffer, so it counts as a failure like 0.
    DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (n == 0 || n >= sizeof buffer)
        return L"";
    return dux_formats::Utf8ToWide(std::string(buffer, n));
}

// The fresh GUID keeps the names of separate runs apart. The text has 47 characters, which fits
// the 64. With folder set a backslash follows, and GetBcdPathOnVolume needs it because it appends
// its path directly.
std::wstring MakeMountPoint(bool folder)
{
    dux_formats::Guid g;
    if (!dux_formats::Guid::Create(&g))
        return L"";
    wchar_t text[64];
    std::swprintf(text, 64, L"MountPoint_%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return std::wstring(text) + (folder ? L"\\" : L"");
}

std::string LinuxPath(const std::wstring& windowsPath)
{
    std::string buffer(4096, '\0');
    DWORD n = W32ResolvePathA(dux_formats::WideToUtf8(windowsPath).c_str(), buffer.data(), DWORD(buffer.size()));
    if (n == 0 || n >= buffer.size())
        return "";
    buffer.resize(n);
    return buffer;
}

std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c + 32);
    return text;
}

// The disks that hold a volume (its extents' disks).
std::vector<uint32_t> DisksOfVolume(const PhysicalInfo::PhysicalDisksInfo& info, const std::wstring& volume,
                                    std::wstring* mountPath)
{
    // A volume that spans disks is found under each of them and gives one number per disk, which
    // lets IsVolumeOnDisk tell such volumes apart. mountPath keeps the name of the last match.
    std::vector<uint32_t> out;
    for (const auto& [number, disk] : info.disks) {
        for (const auto& [path, v] : disk->volumes) {
            if (Lower(path) != Lower(volume))
                continue;
            out.push_back(number);
            if (mountPath)
                *mountPath = v->name;
        }
    }
    return out;
}

// The volume mount points of this system: the mount folder stands for the
// volume's file system as a link to the place it is mounted at.
BOOL SetVolumeMountPoint(const std::wstring& mountFolder, const std::wstring& volume)
{
    PhysicalInfo::PhysicalDisksInfo info;
    std::wstring mountPath;
    if (!info.InitDisks() || DisksOfVolume(info, volume, &mountPath).empty() || mountPath.rfind(L"\\\\?\\", 0) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string folder = LinuxPath(CurrentDirectory() + L"\\" + mountFolder);
    // With a slash at the end, the calls below could act on a link's target and not on the link
    // itself.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    std::error_code ec;
    // symlink_status does not follow links, so a folder that is mounted already is refused here.
    // It must be empty because it is removed next to make way for the link.
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec)) {
        SetLastError(ERROR_DIR_NOT_EMPTY);
        return FALSE;
    }
    fs::remove(folder, ec);
    fs::create_directory_symlink(dux_formats::WideToUtf8(mountPath), folder, ec);
    if (ec) {
        // Puts the plain folder back, so that a failed mount leaves the state it found and the
        // caller can still remove the directory.
        fs::create_directory(folder);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteVolumeMountPoint(const std::wstring& mountFolder)
{
    std::string folder = LinuxPath(CurrentDirectory() + L"\\" + mountFolder);
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    std::error_code ec;
    // Undoes SetVolumeMountPoint: remove() takes away the link and leaves the volume behind it
    // alone, then an empty folder returns, ready for the next volume.
    if (!fs::is_symlink(fs::symlink_status(folder, ec)) || !fs::remove(folder, ec) ||
        !fs::create_directory(folder, ec)) {
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return FALSE;
    }
    return TRUE;
}

} // namespace

// ---------------------------------------------------------------- WMI objects

NBL_WMIObject::NBL_WMIObject(IWbemClassObject* object, IWbemServices* services) : m_object(object), m_services(services)
{
    // Takes references of its own, so the caller keeps and must still release those it passed in.
    if (m_object)
        m_object->AddRef();
    if (m_services)
        m_services->AddRef();
}

NBL_WMIObject::NBL_WMIObject(const NBL_WMIObject& other) : NBL_WMIObject(other.m_object, other.m_services) { }

NBL_WMIObject& NBL_WMIObject::operator=(const NBL_WMIObject& other)
{
    if (this != &other) {
        // The swap leaves the old pointers in copy, whose destructor releases them once the new
        // ones are held.
        NBL_WMIObject copy(other);
        std::swap(m_object, copy.m_object);
        std::swap(m_services, copy.m_services);
    }
    return *this;
}

NBL_WMIObject::~NBL_WMIObject()
{
    Release(m_object);
    Release(m_services);
}

// Reads one property as text, converting numbers and the like. code mixes HRESULTs with Win32
// codes: ERROR_NOT_READY (21) passes SUCCEEDED, so callers must compare with zero. A value that
// cannot be turned into text gives an empty string with code 0.
std::wstring NBL_WMIObject::GetProperty(const wchar_t* name, HRESULT* code) const
{
    HRESULT hr = 0;
    std::wstring text;
    if (IsEmpty()) {
        hr = ERROR_NOT_READY;
    } else {
        Variant value;
        hr = m_object->Get(name, 0, &value.v, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            if (value.v.vt == VT_BSTR) {
                text.assign(value.v.bstrVal ? value.v.bstrVal : L"", SysStringLen(value.v.bstrVal));
            } else {
                Variant converted;
                if (SUCCEEDED(VariantChangeType(&converted.v, &value.v, 0, VT_BSTR)) && converted.v.bstrVal)
                    text.assign(converted.v.bstrVal, SysStringLen(converted.v.bstrVal));
            }
            hr = 0;
        }
    }
    if (code)
        *code = hr;
    return text;
}

// Calls a WMI method by way of its class: the class definition supplies the signature, an instance
// of that takes the arguments, and the call itself goes to this object's own path. returnValue
// gets ReturnValue, output the first other result. 0 is success; a failure is an HRESULT or a
// Win32 code, so test against zero.
HRESULT NBL_WMIObject::ExecMethod(const wchar_t* method, VARIANT* returnValue, VARIANT* output, const wchar_t* name1,
                                  const VARIANT* value1, const wchar_t* name2, const VARIANT* value2) const
{
    if (IsEmpty())
        return ERROR_NOT_READY;
    HRESULT hr = 0;
    std::wstring className = GetProperty(L"__CLASS", &hr);
    if (hr)
        return hr;
    IWbemClassObject* klass = nullptr;
    IWbemClassObject* signature = nullptr;
    IWbemClassObject* in = nullptr;
    IWbemClassObject* out = nullptr;
    // The exits after this point go through done, which releases those of the four objects that
    // exist.
    auto done = [&](HRESULT code) {
        Release(out);
        Release(in);
        Release(signature);
        Release(klass);
        return code;
    };
    {
        Bstr name(className.c_str());
        hr = m_services->GetObject(name.value, 0, nullptr, &klass, nullptr);
    }
    if (FAILED(hr) || !klass)
        return done(FAILED(hr) ? hr : WBEM_E_NOT_FOUND);
    hr = klass->GetMethod(method, 0, &signature, nullptr);
    if (FAILED(hr))
        return done(hr);
    // A method without input parameters has no signature object; in stays null then and the
    // arguments are skipped.
    if (signature && FAILED(hr = signature->SpawnInstance(0, &in)))
        return done(hr);
    const wchar_t* names[2] = {name1, name2};
    const VARIANT* values[2] = {value1, value2};
    for (int i = 0; i < 2; ++i) {
        if (!names[i] || !values[i] || !in)
            continue;
        // A plain copy without ownership, since Put wants a non-const pointer; the caller's
        // VARIANT still owns the content.
        VARIANT value = *values[i];
        hr = in->Put(names[i], 0, &value, 0);
        // Two more tries follow a type mismatch: first with the type the parameter is declared
        // with, then with the value as text.
        if (hr == WBEM_E_TYPE_MISMATCH) {
            CIMTYPE declared = 0;
            in->Get(names[i], 0, nullptr, &declared, nullptr);
            hr = in->Put(names[i], 0, &value, declared);
            if (hr == WBEM_E_TYPE_MISMATCH) {
                Variant text;
                VariantChangeType(&text.v, values[i], 0, VT_BSTR);
                hr = in->Put(names[i], 0, &text.v, 0);
            }
        }
        if (FAILED(hr))
            return done(hr);
    }
    std::wstring relPath = GetProperty(L"__RELPATH", &hr);
    if (hr)
        return done(hr);
    {
        Bstr path(relPath.c_str()), name(method);
        hr = m_services->ExecMethod(path.value, name.value, 0, nullptr, in, &out, nullptr);
    }
    if (FAILED(hr))
        return done(hr);
    if (returnValue && out)
        out->Get(L"ReturnValue", 0, returnValue, nullptr, nullptr);
    if (output && out && SUCCEEDED(out->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) {
        Bstr returnName(L"ReturnValue");
        for (;;) {
            BSTR name = nullptr;
            Variant value;
            if (out->Next(0, &name, &value.v, nullptr, nullptr) != S_OK) {
                SysFreeString(name);
                break;
            }
            // ReturnValue is among the listed properties and has to be passed over by name, or it
            // could be taken for the result. VariantCopy gives the caller a value that outlives
            // the loop's own.
            bool isReturn = VarBstrCmp(name, returnName.value, 0, 0) == VARCMP_EQ;
            SysFreeString(name);
            if (!isReturn) {
                VariantCopy(output, &value.v);
                break;
            }
        }
        out->EndEnumeration();
    }
    return done(0);
}

WmiConnection::~WmiConnection()
{
    Release(m_services);
    Release(m_locator);
}

int WmiConnection::Connect(const wchar_t* server, const wchar_t* user, const wchar_t* password,
                           const wchar_t* nameSpace)
{
    // Server and namespace are joined without a separator: "pc1" with "\root\wmi" gives
    // "\\pc1\root\wmi", while an empty server leaves a local "root\wmi" as it is.
    std::wstring path = std::wstring(server ? server : L"") + (nameSpace ? nameSpace : L"");
    if (server && *server && path.rfind(L"\\\\", 0) != 0)
        path = L"\\\\" + path;
    bool withUser = user && *user;
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(&m_locator));
    if (SUCCEEDED(hr) && m_locator) {
        // Without a user both credentials are null, even if a password was given, and the
        // connection uses the caller's own identity.
        Bstr resource(path.c_str()), account(withUser ? user : nullptr), secret(withUser ? password : nullptr);
        hr = m_locator->ConnectServer(resource.value, account.value, secret.value, nullptr, 0, nullptr, nullptr,
                                      &m_services);
    }
    if (SUCCEEDED(hr) && m_services)
        hr = CoSetProxyBlanket(m_services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr) || !m_locator || !m_services) {
        Release(m_services);
        Release(m_locator);
        return -1;
    }
    return 0;
}

NBL_WMIObject WmiConnection::GetClassObject() const
{
    if (!m_services)
        return {};
    IWbemClassObject* klass = nullptr;
    Bstr name(L"BCDStore");
    if (FAILED(m_services->GetObject(name.value, 0, nullptr, &klass, nullptr)) || !klass)
        return {};
    // The wrapper has added a reference of its own, so the one from GetObject is given back.
    NBL_WMIObject object(klass, m_services);
    klass->Release();
    return object;
}

// ---------------------------------------------------------------- BCD classes

namespace BCD {

BCDStore::BCDStore(const std::wstring& path)
{
    // The connection ends with this constructor; the services live on through the reference in the
    // wrapped store object. An early return leaves the store empty, which is how
    // ActivateRepairModeInBCD learns of a failure.
    WmiConnection connection;
    if (connection.Connect(L"", L"", L"", L"root\\wmi") != 0)
        return;
    NBL_WMIObject klass = connection.GetClassObject();
    if (klass.IsEmpty())
        return;
    Variant file, output;
    file.v.vt = VT_BSTR;
    file.v.bstrVal = SysAllocString(path.c_str());
    if (klass.ExecMethod(L"OpenStore", nullptr, &output.v, L"File", &file.v) != 0 || output.v.vt != VT_UNKNOWN)
        return;
    IWbemClassObject* store = QueryObject(output.v.punkVal);
    if (!store)
        return;
    *static_cast<NBL_WMIObject*>(this) = NBL_WMIObject(store, klass.Services());
    store->Release();
}

// Fills m_objects with the store's objects of one type. The kept list does not record its type:
// without refresh, a list that holds anything is left as it stands, so a caller that changes the
// type must pass true.
HRESULT BCDStore::EnumerateObjects(uint32_t type, bool refresh)
{
    if (!m_objects.empty() && !refresh)
        return 0;
    VARIANT typeValue;
    SetInt(typeValue, type);
    Variant output;
    HRESULT hr = ExecMethod(L"EnumerateObjects", nullptr, &output.v, L"Type", &typeValue);
    if (hr)
        return hr;
    if (output.v.vt != (VT_ARRAY | VT_UNKNOWN) || !output.v.parray)
        return ERROR_GEN_FAILURE;
    m_objects.clear();
    SAFEARRAY* list = output.v.parray;
    for (ULONG i = 0; i < list->rgsabound[0].cElements; ++i) {
        // SAFEARRAY indexes start at the array's own lower bound, which need not be 0.
        LONG index = list->rgsabound[0].lLbound + LONG(i);
        IUnknown* element = nullptr;
        SafeArrayGetElement(list, &index, &element);
        IWbemClassObject* object = QueryObject(element);
        if (element)
            element->Release();
        if (!object)
            return ERROR_GEN_FAILURE;
        m_objects.emplace_back(object, m_services);
        object->Release();
    }
    return 0;
}

BCDObject BCDStore::GetBootMgr()
{
    // Replaces the store's list. If the enumeration fails early, the old entries are still there,
    // so the type check below keeps a loader from being taken for the boot manager.
    EnumerateObjects(kBootMgrType, true);
    for (const auto& object : m_objects)
        if (uint32_t(object.GetType()) == kBootMgrType)
            return object;
    return {};
}

int32_t BCDObject::GetType() const
{
    if (IsEmpty())
        return 0;
    Variant value, number;
    if (FAILED(m_object->Get(L"Type", 0, &value.v, nullptr, nullptr)) ||
        FAILED(VariantChangeType(&number.v, &value.v, 0, VT_I4)))
        return 0;
    return number.v.lVal;
}

std::wstring BCDObject::GetId() const { return GetProperty(L"Id"); }

BCDElement BCDObject::GetElement() const
{
    if (IsEmpty())
        return {};
    VARIANT typeValue;
    // The type is fixed to the description element, although the method's name is general.
    SetInt(typeValue, kDescriptionElement);
    Variant output;
    if (ExecMethod(L"GetElement", nullptr, &output.v, L"Type", &typeValue) != 0 || output.v.vt != VT_UNKNOWN)
        return {};
    IWbemClassObject* element = QueryObject(output.v.punkVal);
    if (!element)
        return {};
    BCDElement result(element, m_services, kDescriptionElement, *this);
    element->Release();
    return result;
}

HRESULT BCDObject::SetObjectElement(const std::wstring& id) const
{
    if (IsEmpty())
        return ERROR_NOT_READY;
    VARIANT typeValue;
    SetInt(typeValue, kBootSequenceElement);
    Variant idValue, returnValue;
    idValue.v.vt = VT_BSTR;
    idValue.v.bstrVal = SysAllocString(id.c_str());
    HRESULT hr = ExecMethod(L"SetObjectElement", &returnValue.v, nullptr, L"Type", &typeValue, L"Id", &idValue.v);
    if (hr)
        return hr;
    // The provider answers a boolean: only true is success.
    return returnValue.v.vt == VT_BOOL && returnValue.v.boolVal ? 0 : ERROR_GEN_FAILURE;
}

HRESULT BCDObject::AddBootSequence(const BCDObject& other) const
{
    // The existing sequence is not read: the id goes to SetObjectElement as the one value.
    std::wstring id = other.GetId();
    if (id.empty())
        return ERROR_INVALID_PARAMETER;
    return SetObjectElement(id);
}

BCDElement::BCDElement(IWbemClassObject* object, IWbemServices* services, uint32_t type, const BCDObject& owner)
    : NBL_WMIObject(object, services), m_type(type), m_owner(owner)
{ }

std::wstring BCDElement::GetString() const
{
    if (!m_object)
        return L"";
    Variant value;
    if (FAILED(m_object->Get(L"String", 0, &value.v, nullptr, nullptr)) || value.v.vt == VT_NULL)
        return L"";
    if (value.v.vt == VT_BSTR)
        return std::wstring(value.v.bstrVal ? value.v.bstrVal : L"", SysStringLen(value.v.bstrVal));
    Variant text;
    if (FAILED(VariantChangeType(&text.v, &value.v, 0, VT_BSTR)) || !text.v.bstrVal)
        return L"";
    return std::wstring(text.v.bstrVal, SysStringLen(text.v.bstrVal));
}

} // namespace BCD

// ---------------------------------------------------------------- repairs

int32_t ActivateRepairModeInBCD(const std::wstring& storePath)
{
    BCD::BCDStore store(storePath);
    if (store.IsEmpty()) {
        Say("Failed to get BcdStore class.");
        return ERROR_OPEN_FAILED;
    }
    // The store is new and its list empty, so false still causes an enumeration.
    store.EnumerateObjects(kLoaderType, false);
    // A copy is needed, as GetBootMgr refills the store's list during the loop.
    std::vector<BCD::BCDObject> loaders = store.Objects();
    for (const auto& loader : loaders) {
        BCD::BCDElement description = loader.GetElement();
        if (description.IsEmpty())
            return ERROR_NOT_FOUND;
        // The search is for an exact, case-sensitive part of the description. The first match
        // settles the outcome, success or failure; later loaders are not tried.
        if (description.GetString().find(L"Recovery") == std::wstring::npos)
            continue;
        BCD::BCDObject bootMgr = store.GetBootMgr();
        if (bootMgr.IsEmpty()) {
            Say("Failed to get BootMgr object.");
            return -1;
        }
        if (bootMgr.AddBootSequence(loader) == 0)
            return 0;
        Say("Failed to add BootSequence element to BootMgr object.");
        return -1;
    }
    Say("Failed to get System Recovery Loader object.");
    return -1;
}

std::wstring MakeMountPointDir() { return MakeMountPoint(true); }
std::wstring MakeMountPointName() { return MakeMountPoint(false); }

std::wstring GetBcdPathOnVolume(const std::wstring& mountFolder, bool uefi)
{
    std::wstring current = CurrentDirectory();
    if (current.empty())
        return L"";
    // mountFolder has to end in a backslash, since the next part follows directly: "M\" gives
    // "M\Boot\BCD", or "M\EFI\Microsoft\Boot\BCD" with uefi. The file is looked up by its local
    // path, but the Windows path is returned, because that is what the store is opened by.
    std::wstring path = current + L"\\" + mountFolder + (uefi ? L"EFI\\Microsoft\\" : L"") + L"Boot\\BCD";
    std::string local = LinuxPath(path);
    std::error_code ec;
    return !local.empty() && fs::exists(local, ec) ? path : L"";
}

bool IsVolumeOnDisk(const std::wstring& volumePath, const std::wstring& diskPath)
{
    PhysicalInfo::PhysicalDisksInfo info;
    if (!info.InitDisks())
        return false;
    std::vector<uint32_t> disks = DisksOfVolume(info, volumePath, nullptr);
    // A volume on several disks belongs to none here. The name compared below is
    // "\\.\physicaldrive0" in small letters and case counts, so diskPath must be lowered first, as
    // GetDiskVolumes does.
    if (disks.size() != 1)
        return false;
    wchar_t name[64];
    std::swprintf(name, 64, L"\\\\.\\physicaldrive%d", int(disks[0]));
    return name == diskPath;
}

int32_t GetDiskVolumes(const std::wstring& diskPath, std::vector<std::wstring>& volumes)
{
    std::wstring disk = Lower(diskPath);
    PhysicalInfo::PhysicalDisksInfo info;
    if (!info.InitDisks())
        return ERROR_PATH_NOT_FOUND;
    for (const auto& [number, d] : info.disks)
        for (const auto& [path, v] : d->volumes)
            if (IsVolumeOnDisk(path, disk))
                volumes.push_back(path.back() == L'\\' ? path : path + L"\\");
    return 0;
}

int32_t ActivateRepairModeOnDisk(const std::wstring& diskPath)
{
    std::wstring folder = MakeMountPointDir();
    if (folder.empty())
        return ERROR_OPEN_FAILED;
    // The trailing backslash is cut for the directory calls; folder keeps it for the store paths.
    std::string folderPath = dux_formats::WideToUtf8(folder.substr(0, folder.size() - 1));
    if (!CreateDirectoryA(folderPath.c_str(), nullptr))
        return ERROR_OPEN_FAILED;
    std::vector<std::wstring> volumes;
    if (GetDiskVolumes(diskPath, volumes) != 0)
        volumes.clear();
    bool repaired = false, unmounted = true;
    // The volumes are linked to the same folder one at a time; each must be unlinked before the
    // next, or SetVolumeMountPoint would refuse the folder.
    for (const auto& volume : volumes) {
        if (!SetVolumeMountPoint(folder, volume))
            break;
        // The plain Boot folder comes first, then the EFI one; the second is tried also when the
        // first store exists but could not be changed.
        std::wstring store = GetBcdPathOnVolume(folder, false);
        repaired = !store.empty() && ActivateRepairModeInBCD(store) == 0;
        if (!repaired) {
            store = GetBcdPathOnVolume(folder, true);
            repaired = !store.empty() && ActivateRepairModeInBCD(store) == 0;
        }
        if (!DeleteVolumeMountPoint(folder)) {
            unmounted = false;
            break;
        }
        if (repaired)
            break;
    }
    // After a failed unmount the folder may still be a link to the volume's files, so it is left
    // in place.
    if (unmounted)
        RemoveDirectoryA(folderPath.c_str());
    if (!repaired)
        return ERROR_NOT_FOUND;
    return unmounted ? 0 : ERROR_OPEN_FAILED;
}

// Works on VMware images: another kind of image, or null, gives a null cast and is refused. The
// store is copied from the volume to a temporary file in the current directory, changed there, and
// copied back.
int32_t ActivateRepairMode(IImageFile* image)
{
    auto* vmdk = dynamic_cast<VMwareFile*>(image);
    if (!vmdk)
        return ERROR_INVALID_PARAMETER;
    std::wstring name = MakeMountPointName();
    if (name.empty()) {
        Say("GetTmpFilename is fail");
        return ERROR_GEN_FAILURE;
    }
    std::string tempName = dux_formats::WideToUtf8(name);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kStoreBuffer);
    } catch (const std::bad_alloc&) {
        Say("FileBuffer out of memory (50 * 1024)");
        return ERROR_OUTOFMEMORY;
    }
    std::vector<std::string> volumes;
    if (vmdk->MountVolumes(volumes) != 0) {
        Say("MountVolumes is fail");
        vmdk->DismountVolumes(volumes.size());
        return ERROR_OPEN_FAILED;
    }
    if (volumes.empty()) {
        Say("Volumes is empty");
        vmdk->DismountVolumes(0);
        return ERROR_EMPTY;
    }
    int32_t result = ERROR_GEN_FAILURE;
    bool written = false;
    for (const auto& volume : volumes) {
        uint32_t bytes = 0;
        int32_t status = vmdk->ReadFileFromVolume(volume, buffer.data(), uint32_t(buffer.size()), &bytes);
        // The value in bytes is then the size needed; the buffer grows to it and the read is made
        // once more. Another failure of the first read passes on to the next volume, while one of
        // the second ends the search.
        if (status == ImageStatus::BufferTooSmall) {
            try {
                buffer.assign(bytes, 0);
            } catch (const std::bad_alloc&) {
                Say("FileBuffer out of memory");
                result = ERROR_OUTOFMEMORY;
                break;
            }
            status = vmdk->ReadFileFromVolume(volume, buffer.data(), uint32_t(buffer.size()), &bytes);
            if (status != 0) {
                Say("ReadFileFromVolume is fail - %d", status);
                result = ERROR_GEN_FAILURE;
                break;
            }
        } else if (status != 0) {
            result = ERROR_GEN_FAILURE;
            continue;
        }
        HANDLE file =
            CreateFileA(tempName.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            Say("CreateFile CREATE_ALWAYS - %ld. %s", long(code), Win32Text(code).c_str());
            result = ERROR_OPEN_FAILED;
            break;
        }
        DWORD done = 0;
        // A short write counts as a failure, as a cut store must not be edited and copied back.
        // The error code is fetched before CloseHandle can change it.
        BOOL wrote = WriteFile(file, buffer.data(), bytes, &done, nullptr) && done == bytes;
        DWORD writeCode = GetLastError();
        CloseHandle(file);
        if (!wrote) {
            Say("WriteFile - %ld. %s", long(writeCode), Win32Text(writeCode).c_str());
            result = ERROR_IO_DEVICE;
            break;
        }
        std::wstring current = CurrentDirectory();
        if (current.empty()) {
            DWORD code = GetLastError();
            Say("GetCurrentDirectory - %ld. %s", long(code), Win32Text(code).c_str());
            result = ERROR_GEN_FAILURE;
            break;
        }
        // The store is given by its full path, while the file calls use the bare name; both mean
        // the current directory.
        if (ActivateRepairModeInBCD(current + L"\\" + name) != 0) {
            Say("ActivateRepairModeInBCD is fail");
            result = ERROR_GEN_FAILURE;
            break;
        }
        // Share mode 0 makes this open fail while something still holds the file open; the
        // BCDStore is gone by now, as it was local to the call above.
        file = CreateFileA(tempName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            Say("CreateFile OPEN_EXISTING - %ld. %s", long(code), Win32Text(code).c_str());
            result = ERROR_OPEN_FAILED;
            break;
        }
        DWORD size = GetFileSize(file, nullptr);
        // The edit can enlarge the store, so the buffer follows its size; got, not the buffer
        // size, is what goes back to the volume.
        if (size != INVALID_FILE_SIZE && size > buffer.size()) {
            try {
                buffer.assign(size, 0);
            } catch (const std::bad_alloc&) {
                CloseHandle(file);
                Say("FileBuffer out of memory after GetFileSize");
                result = ERROR_OUTOFMEMORY;
                break;
            }
        }
        DWORD got = 0;
        BOOL read = ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr);
        DWORD readCode = GetLastError();
        CloseHandle(file);
        if (!read) {
            Say("ReadFile - %ld. %s", long(readCode), Win32Text(readCode).c_str());
            result = ERROR_IO_DEVICE;
            break;
        }
        uint32_t put = 0;
        status = vmdk->WriteFileFromVolume(volume, buffer.data(), got, &put);
        if (status != 0) {
            Say("WriteFileFromVolume is fail - %d", status);
            result = ERROR_GEN_FAILURE;
            break;
        }
        result = 0;
        written = true;
        break;
    }
    vmdk->DismountVolumes(volumes.size());
    // The temporary store and whatever the store's writer left beside it.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::current_path(ec), ec)) {
        std::string file = entry.path().filename().string();
        // The dot after the name matters: "name.LOG1" goes, while a longer name that merely begins
        // the same stays.
        if (!file.empty() && file[0] != '.' && (file == tempName || file.rfind(tempName + ".", 0) == 0))
            fs::remove(entry.path(), ec);
    }
    if (written)
        return 0;
    return result == 0 ? ERROR_GEN_FAILURE : result;
}

void InstallBootRepair()
{
    static std::once_flag once;
    // The provider is registered once per process, however often this runs; the hooks are set
    // again on each call.
    std::call_once(once, [] { wmi::RegisterProvider(".", wmi::MakeBcdProvider()); });
    SetBootRepairHooks({ActivateRepairMode, ActivateRepairModeOnDisk});
}
