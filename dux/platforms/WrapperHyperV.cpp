// The Hyper-V session over WMI: connection, queries, classes and methods,
// default settings, object texts, job waits and result texts.
#include "dux/platforms/WrapperHyperV.h"

#include "dux/texts/Logger.h"
#include "dux/platforms/HyperVCom.h"
#include "dux/platforms/HyperVText.h"
#include "dux/texts/LanguageManager.h"
#include "support/TextTrim.h"

#include <wmi/messages.h>

#include <cstring>
#include <cwchar>

using hyperv::Bstr;
using hyperv::Ref;
using hyperv::Var;
using VMConverter::ToUtf8;

namespace {

// Log calls format narrow text, so wide strings pass through here first. The returned string is a
// temporary: its c_str() may be used inside the same log statement but must not be stored.
std::string u8(const std::wstring& s) { return ToUtf8(s); }

// An identity record whose three texts each sit in a buffer of their own,
// sized to the text.
COAUTHIDENTITY* newIdentity(const std::wstring& user, const std::wstring* domain, const std::wstring& password)
{
    // The size is taken plus one so that the terminating null is copied too, while the length
    // fields below count only the characters before it. For "admin" the buffer holds 6 characters
    // and UserLength is 5.
    auto copy = [](const std::wstring& s) {
        auto* b = new WCHAR[s.size() + 1];
        std::wmemcpy(b, s.c_str(), s.size() + 1);
        return b;
    };
    auto* id = new COAUTHIDENTITY{};
    id->User = copy(user);
    id->UserLength = ULONG(user.size());
    // A null domain, as opposed to an empty one, marks a user text in which no domain was found.
    id->Domain = domain ? copy(*domain) : nullptr;
    id->DomainLength = domain ? ULONG(domain->size()) : 0;
    id->Password = copy(password);
    id->PasswordLength = ULONG(password.size());
    id->Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    return id;
}

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
// Any proxy that was given this record must be released first, because COM keeps the pointer
// rather than a copy.
void freeIdentity(COAUTHIDENTITY*& id)
{
    if (!id)
        return;
    // Has to run before the buffers are deleted. PasswordLength and wmemset both count characters,
    // not bytes, so the whole text is covered.
    if (id->Password)
        std::wmemset(id->Password, 0, id->PasswordLength);
    for (WCHAR* b : {id->User, id->Domain, id->Password})
        delete[] b;
    delete id;
    id = nullptr;
}

} // namespace

// Drops the one reference the list holds on each object. Null slots are allowed, which waitJob
// relies on when it takes an object out of a list, and the final clear leaves the list ready for
// another query.
void ReleaseObjects(WmiObjectList& list)
{
    for (auto* o : list)
        if (o)
            o->Release();
    list.clear();
}

// Orders names by the user's locale rather than by character code. The result must be compared
// with VARCMP_LT and not used as a truth value: VARCMP_LT is 0, while equal and greater are
// nonzero.
bool HyperVNameLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    Bstr x(a), y(b);
    return VarBstrCmp(x, y, LOCALE_USER_DEFAULT, 0) == VARCMP_LT;
}

// Loads the library that holds the message texts for WMI codes, which failResultToStr reads later.
// Failing to load it does not stop construction; such codes then get the general "unknown" phrase.
// The clock set here drives the waits and the time limit in waitJob.
WrapperHyperV::WrapperHyperV() : m_clock(&VMConverter::SystemClock())
{
    char dir[260];
    // GetSystemDirectoryA returns 0 on failure and the needed size when the buffer is too small,
    // so a result of 260 or more means dir holds no usable path.
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return;
    // The full path keeps the loader from searching other directories for a library of the same
    // name.
    std::string path = std::string(dir) + "\\wbem\\wmiutils.dll";
    m_hWmiUtils = LoadLibraryA(path.c_str());
    DUX_LOG_INFO("INFO: WrapperHyperV::WrapperHyperV: LoadLibrary %s - %x", path.c_str(),
                 unsigned(reinterpret_cast<uintptr_t>(m_hWmiUtils)));
}

WrapperHyperV::~WrapperHyperV()
{
    // The references and the identity record go too: nothing else would free them.
    disconnect();
    freeIdentity(m_cimv2Identity);
    if (m_hWmiUtils)
        FreeLibrary(m_hWmiUtils);
}

// Used for failures that have no system message of their own, such as an empty answer or a null
// pointer. Like failResultToStr it overwrites m_lastError, so the last call before returning
// decides what the user reads.
void WrapperHyperV::setPhrase(const char* id) { m_lastError = Phrase(id); }

// Builds the session in a fixed order: text source, locator, service connection, proxy security,
// then two queries that fetch the paths of the management services. It returns 0 or a negative
// code with the text in m_lastError. COM must already be initialised on the calling thread. A
// failure part way leaves what was created so far in the members until disconnect or the next
// connect.
int32_t WrapperHyperV::connect(const std::wstring& host, const std::wstring& user, const std::wstring& password,
                               bool useCredentials, std::wstring& hostSystemName)
{
    // A repeated connect replaces the earlier objects, so the old reference is dropped and the
    // pointer nulled before the create call can fail and return.
    if (m_pTextSrc)
        m_pTextSrc->Release();
    m_pTextSrc = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WbemObjectTextSrc, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemObjectTextSrc,
                                  reinterpret_cast<void**>(&m_pTextSrc));
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: CoCreateInstance m_pTextSrc - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!m_pTextSrc) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: m_pTextSrc is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY");
        return -1;
    }
    Ref<IWbemLocator> locator;
    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          reinterpret_cast<void**>(locator.put()));
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: CoCreateInstance pLoc - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!locator) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: pLoc is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY");
        return -1;
    }
    std::wstring ns = L"\\\\" + host + L"\\root\\virtualization\\v2";
    DUX_LOG_INFO("INFO: WrapperHyperV::connect: Host - %s", u8(ns).c_str());
    if (m_pSvc)
        m_pSvc->Release();
    m_pSvc = nullptr;
    // The COM call needs real BSTRs, and these locals keep them alive for its duration. Without
    // credentials null is passed for both user and password, which makes WMI use the current
    // logon.
    Bstr resource(ns), userText(user), passwordText(password);
    hr = locator->ConnectServer(resource, useCredentials ? (BSTR)userText : nullptr,
                                useCredentials ? (BSTR)passwordText : nullptr, nullptr, 0, nullptr, nullptr, &m_pSvc);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: pLoc->ConnectServer %s - 0x%x", u8(ns).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!m_pSvc) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: m_pSvc is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY");
        return -1;
    }
    if (useCredentials) {
        DUX_LOG_INFO("INFO: WrapperHyperV::connect: user: %s", u8(user).c_str());
        std::wstring name, domain;
        // The split parts serve only the identity record; ConnectServer above was given the user
        // text whole. A missing domain is only a warning, and the record then carries a null
        // domain.
        bool hasDomain = hyperv::SplitUser(user, name, domain);
        if (!hasDomain)
            DUX_LOG_WARNING("WARNING: WrapperHyperV::connect: Domain not found - %s", u8(user).c_str());
        // The service proxy that used the earlier record was released before ConnectServer, so the
        // record can be replaced here.
        freeIdentity(m_pAuthIdentity);
        // Kept in a member because the proxy refers to the record for as long as it lives, and
        // because query applies the same record to each enumerator it opens.
        m_pAuthIdentity = newIdentity(name, hasDomain ? &domain : nullptr, password);
        hr = CoSetProxyBlanket(m_pSvc, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, COLE_DEFAULT_PRINCIPAL,
                               RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, m_pAuthIdentity, EOAC_NONE);
    } else {
        hr = CoSetProxyBlanket(m_pSvc, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    }
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: CoSetProxyBlanket - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }

    // The queries go through m_pSvc, so they can run only after its security has been set.
    WmiObjectList list;
    int32_t rc = query(L"SELECT * FROM Msvm_VirtualSystemManagementService", list);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: FROM Msvm_VirtualSystemManagementService - 0x%x", unsigned(rc));
        // Needed even after a failure: query may have added objects before the enumeration broke
        // off.
        ReleaseObjects(list);
        return rc;
    }
    // The namespace answered but holds no management service, which is reported as Hyper-V being
    // disabled rather than as a connection error.
    if (list.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: FROM Msvm_VirtualSystemManagementService empty");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_HYPERV_DISABLE");
        return -1;
    }
    {
        Var path, name;
        hr = list[0]->Get(L"__PATH", 0, &path, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: FROM Msvm_VirtualSystemManagementService Get __PATH - 0x%x",
                          unsigned(hr));
            failResultToStr(hr);
            ReleaseObjects(list);
            return hr;
        }
        m_pathManagementService = path.text();
        hr = list[0]->Get(L"SystemName", 0, &name, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR(
                "ERROR: WrapperHyperV::connect: FROM Msvm_VirtualSystemManagementService Get SystemName - 0x%x",
                unsigned(hr));
            failResultToStr(hr);
            ReleaseObjects(list);
            return hr;
        }
        // The name goes both to the caller and into the member, and neither is touched unless the
        // property could be read.
        hostSystemName = name.text();
        m_hostSystemName = hostSystemName;
    }
    // query appends to its list, so the list must be emptied here. Otherwise list[0] below would
    // still be the virtual system service and its path would be stored as the image service's.
    ReleaseObjects(list);
    rc = query(L"SELECT * FROM Msvm_ImageManagementService", list);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: FROM Msvm_ImageManagementService - 0x%x", unsigned(rc));
        ReleaseObjects(list);
        return rc;
    }
    if (list.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: FROM Msvm_ImageManagementService empty");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Var path;
    hr = list[0]->Get(L"__PATH", 0, &path, nullptr, nullptr);
    // The variant holds its own copy of the path, so the objects can go before the result is
    // checked, and one release serves both outcomes.
    ReleaseObjects(list);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connect: FROM Msvm_ImageManagementService Get __PATH - 0x%x",
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    m_pathImageService = path.text();
    return 0;
}

// Returns the object to its unconnected state and may be called repeatedly, since each pointer is
// nulled after its release. The service proxy goes before the identity record it refers to. The
// version numbers are reset as well, so init_version has to run again after a new connect. The
// CIMV2 record is left alone; the destructor frees that one.
int32_t WrapperHyperV::disconnect()
{
    if (m_pSvc)
        m_pSvc->Release();
    m_pSvc = nullptr;
    if (m_pTextSrc)
        m_pTextSrc->Release();
    m_pTextSrc = nullptr;
    freeIdentity(m_pAuthIdentity);
    m_versionMajor = m_versionMinor = m_versionBuild = 0;
    return 0;
}

// Runs one query in the CIMV2 namespace over a connection of its own, so the session in m_pSvc is
// neither needed nor changed. On success the caller owns the enumerator; it stays usable after the
// local service reference is gone.
int32_t WrapperHyperV::connectToCIMV2(const std::wstring& host, const std::wstring& user, const std::wstring& password,
                                      const std::wstring& wql, IEnumWbemClassObject** enumerator)
{
    *enumerator = nullptr;
    Ref<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(locator.put()));
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connectToCIMV2: CoCreateInstance pLoc - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!locator) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connectToCIMV2: pLoc is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY");
        return -1;
    }
    // Both texts must be filled in for them to be used. A user with an empty password therefore
    // connects as the current logon, without an error.
    bool credentials = !user.empty() && !password.empty();
    std::wstring ns = L"\\\\" + host + L"\\ROOT\\CIMV2";
    Ref<IWbemServices> svc;
    Bstr resource(ns), userText(user), passwordText(password);
    hr = locator->ConnectServer(resource, credentials ? (BSTR)userText : nullptr,
                                credentials ? (BSTR)passwordText : nullptr, nullptr, 0, nullptr, nullptr, svc.put());
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connectToCIMV2: pLoc->ConnectServer %s - 0x%x", u8(ns).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!svc) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connectToCIMV2: pSvc is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY");
        return -1;
    }
    // Security is set per proxy, so the enumerator does not take it over from the service and both
    // have to pass through here. The lambda reads m_cimv2Identity when it is called, which is why
    // it can be defined before the record is created.
    auto secure = [&](IUnknown* proxy) {
        if (credentials)
            return CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, COLE_DEFAULT_PRINCIPAL,
                                     RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE, m_cimv2Identity,
                                     EOAC_NONE);
        return CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    };
    if (credentials) {
        DUX_LOG_INFO("INFO: WrapperHyperV::connectToCIMV2: user: %s", u8(user).c_str());
        std::wstring name, domain;
        bool hasDomain = hyperv::SplitUser(user, name, domain);
        if (!hasDomain)
            DUX_LOG_WARNING("WARNING: WrapperHyperV::connectToCIMV2: Domain not found - %s", u8(user).c_str());
        // Kept until the next query: the enumerator's proxy uses it.
        freeIdentity(m_cimv2Identity);
        // A separate member from the session's record, so a CIMV2 query never frees the identity
        // that m_pSvc still refers to.
        m_cimv2Identity = newIdentity(name, hasDomain ? &domain : nullptr, password);
    }
    hr = secure(svc.get());
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connectToCIMV2: CoSetProxyBlanket 1 - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    Bstr language(L"WQL"), text(wql);
    Ref<IEnumWbemClassObject> e;
    // With these flags the call returns before the query has finished, so an error in the query
    // may show only at the first Next. Forward-only means the results can be read just once.
    hr = svc->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, e.put());
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connectToCIMV2: pSvc->ExecQuery - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!e) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::connectToCIMV2: pEnum is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY");
        return -1;
    }
    // A failure here is returned together with the enumerator. walkCimv2 holds it in a Ref, so it
    // is released all the same, and makes the error text from the code.
    hr = secure(e.get());
    *enumerator = e.release();
    return hr;
}

// Calls each once per result object, in the order WMI delivers them. The object is released after
// the callback returns, so a callback that wants to keep it must add its own reference. The normal
// end returns the final Next result, WBEM_S_FALSE, which is 1: callers must test for a negative
// value, not for nonzero.
int32_t WrapperHyperV::walkCimv2(const char* operation, const std::wstring& host, const std::wstring& user,
                                 const std::wstring& password, const std::wstring& wql,
                                 const std::function<void(IWbemClassObject*)>& each)
{
    Ref<IEnumWbemClassObject> e;
    int32_t rc = connectToCIMV2(host, user, password, wql, e.put());
    if (rc < 0 || !e) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: connectToCIMV2 - 0x%x", operation, unsigned(rc));
        failResultToStr(rc);
        return rc;
    }
    for (;;) {
        Ref<IWbemClassObject> obj;
        // Objects are fetched singly and without a time limit. Anything but one object delivered
        // with WBEM_S_NO_ERROR ends the walk, whether that is the end of the results or an error.
        ULONG n = 0;
        HRESULT hr = e->Next(WBEM_INFINITE, 1, obj.put(), &n);
        if (hr != WBEM_S_NO_ERROR || n != 1)
            return hr;
        each(obj.get());
    }
}

int32_t WrapperHyperV::init_version(const std::wstring& host, const std::wstring& user, const std::wstring& password)
{
    // Cleared first, so a failed query or an unreadable version leaves 0.0.0 instead of the
    // numbers of an earlier host.
    m_versionMajor = m_versionMinor = m_versionBuild = 0;
    return walkCimv2(
        "init_version", host, user, password, L"SELECT Version FROM Win32_OperatingSystem", [&](IWbemClassObject* obj) {
            Var version;
            HRESULT g = obj->Get(L"Version", 0, &version, nullptr, nullptr);
            if (FAILED(g)) {
                DUX_LOG_WARNING("WARNING: WrapperHyperV::init_version: obj Get Version - 0x%x", unsigned(g));
                return;
            }
            std::wstring v = version.text();
            // For "10.0.17763" the first dot is at 2 and the last at 4. The major number is read
            // from "10", the minor from "0.17763", where reading stops at the dot, and the build
            // from "17763". A text without a dot changes nothing.
            size_t first = v.find(L'.');
            if (first == std::wstring::npos)
                return;
            size_t last = v.rfind(L'.');
            m_versionMajor = int32_t(hyperv::LeadingNumber(v.substr(0, first)));
            m_versionMinor = int32_t(hyperv::LeadingNumber(v.substr(first + 1)));
            m_versionBuild = int32_t(hyperv::LeadingNumber(v.substr(last + 1)));
            DUX_LOG_INFO("INFO: WrapperHyperV::init_version: HyperV version: %d.%d.%d", m_versionMajor, m_versionMinor,
                         m_versionBuild);
        });
}

// Appends the results to list without clearing it; the caller owns them and must pass the list to
// ReleaseObjects, also when the return value is negative. A complete enumeration returns
// WBEM_S_FALSE, which is 1, so success means "not negative". No match is a success with nothing
// added, and callers check for that themselves.
int32_t WrapperHyperV::query(const std::wstring& wql, WmiObjectList& list)
{
    if (!m_pSvc) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::query: m_pSvc->ExecQuery %s pEnum", u8(wql).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Bstr language(L"WQL"), text(wql);
    Ref<IEnumWbemClassObject> e;
    HRESULT hr =
        m_pSvc->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, e.put());
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::query: m_pSvc->ExecQuery %s - 0x%x", u8(wql).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!e) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::query: m_pSvc->ExecQuery %s pEnum", u8(wql).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    // The enumerator is a new proxy and does not inherit the security of m_pSvc, so a session with
    // explicit credentials must apply its record again or Next would call under another identity.
    if (m_pAuthIdentity) {
        hr = CoSetProxyBlanket(e.get(), RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, COLE_DEFAULT_PRINCIPAL,
                               RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, m_pAuthIdentity, EOAC_NONE);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::query: CoSetProxyBlanket %s - 0x%x", u8(wql).c_str(), unsigned(hr));
            failResultToStr(hr);
            return hr;
        }
    }
    for (;;) {
        // A raw pointer, because the reference returned by Next passes straight into the list.
        IWbemClassObject* obj = nullptr;
        ULONG n = 0;
        hr = e->Next(WBEM_INFINITE, 1, &obj, &n);
        if (hr != WBEM_S_NO_ERROR || n != 1) {
            if (obj)
                obj->Release();
            return hr;
        }
        list.push_back(obj);
    }
}

// Fetches the class definition and spawns an empty instance of it for the caller to fill in and
// release. The instance exists only locally; nothing is created on the host.
int32_t WrapperHyperV::getObject(const std::wstring& className, IWbemClassObject** instance)
{
    *instance = nullptr;
    Ref<IWbemClassObject> cls;
    Bstr name(className);
    HRESULT hr = m_pSvc ? m_pSvc->GetObject(name, 0, nullptr, cls.put(), nullptr) : S_OK;
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getObject: m_pSvc->GetObjectW %s - 0x%x", u8(className).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!cls) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getObject: m_pSvc->GetObjectW %s pObject", u8(className).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return hr;
    }
    hr = cls->SpawnInstance(0, instance);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getObject: pObject->SpawnInstance %s - 0x%x", u8(className).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
    }
    return hr;
}

// Produces the object that carries a method's input parameters: class definition, then the
// method's input signature, then an instance of that signature. The caller sets the parameters,
// passes it to ExecMethod and releases it. Without a session the class stays null and the call
// ends with -1.
int32_t WrapperHyperV::getMethod(const std::wstring& className, const std::wstring& methodName,
                                 IWbemClassObject** inParams)
{
    *inParams = nullptr;
    Ref<IWbemClassObject> cls;
    Bstr name(className);
    HRESULT hr = m_pSvc ? m_pSvc->GetObject(name, 0, nullptr, cls.put(), nullptr) : S_OK;
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getMethod: m_pSvc->GetObjectW %s - 0x%x", u8(className).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!cls) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getMethod: m_pSvc->GetObjectW %s pSvcMgr", u8(className).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Ref<IWbemClassObject> definition;
    hr = cls->GetMethod(methodName.c_str(), 0, definition.put(), nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getMethod: pSvcMgr->GetMethod %s name %s - 0x%x", u8(className).c_str(),
                      u8(methodName).c_str(), unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    // WMI gives a null signature for a method that takes no input parameters, so this function
    // serves only methods that have some.
    if (!definition) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getMethod: pSvcMgr->GetMethod %s name %s pInParams", u8(className).c_str(),
                      u8(methodName).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    // Values belong in an instance, not in the signature itself, which is only the definition.
    hr = definition->SpawnInstance(0, inParams);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getMethod: pInParams->SpawnInstance %s name %s - 0x%x",
                      u8(className).c_str(), u8(methodName).c_str(), unsigned(hr));
        failResultToStr(hr);
    }
    return hr;
}

// Follows a chain in which each answer is the key for the next query: the primordial pool of the
// subtype gives an InstanceID, that finds the allocation capabilities, and their path finds the
// association whose PartComponent is the path of a settings object. Each step takes the first
// match, and an empty answer at any step ends the chain with an error.
int32_t WrapperHyperV::getDefaultSettings(const std::wstring& subtype, IWbemClassObject** settings)
{
    *settings = nullptr;
    const char* op = "getDefaultSettings";
    Var instanceId, capabilities, part;
    int32_t rc =
        firstValue(op, "Msvm_ResourcePool",
                   L"SELECT * FROM Msvm_ResourcePool WHERE ResourceSubType='" + subtype + L"' AND Primordial='TRUE'",
                   L"InstanceID", &instanceId);
    if (rc < 0)
        return rc;
    rc = firstValue(op, "Msvm_AllocationCapabilities",
                    L"SELECT * FROM Msvm_AllocationCapabilities WHERE InstanceID='" + instanceId.text() + L"'",
                    L"__PATH", &capabilities);
    if (rc < 0)
        return rc;
    // The capabilities path contains backslashes and double quotes of its own, so it must be
    // escaped before it stands inside a quoted WQL text; unescaped, its first quote would end the
    // literal.
    rc = firstValue(op, "Msvm_SettingsDefineCapabilities",
                    L"SELECT * FROM Msvm_SettingsDefineCapabilities WHERE GroupComponent=\"" +
                        hyperv::EscapeForWql(capabilities.text()) + L"\"",
                    L"PartComponent", &part);
    if (rc < 0)
        return rc;
    const std::wstring setting = part.text();
    Ref<IWbemClassObject> object;
    Bstr path(setting);
    // m_pSvc needs no test here, because the queries above would already have failed without a
    // session.
    HRESULT hr = m_pSvc->GetObject(path, 0, nullptr, object.put(), nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getDefaultSettings: m_pSvc->GetObjectW %s - 0x%x", u8(setting).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!object) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getDefaultSettings: m_pSvc->GetObjectW %s pSettingsObj",
                      u8(setting).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return hr;
    }
    // The caller gets its own copy to modify and must release it.
    hr = object->Clone(settings);
    if (FAILED(hr))
        DUX_LOG_ERROR("ERROR: WrapperHyperV::getDefaultSettings: pSettingsObj->Clone %s - 0x%x", u8(setting).c_str(),
                      unsigned(hr));
    return hr;
}

// Turns an object into CIM DTD 2.0 XML, the form in which WMI methods take embedded instances. The
// text source is created by connect, so this works only while connected.
int32_t WrapperHyperV::objectToText(IWbemClassObject* object, std::wstring& text)
{
    if (!object) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::objectToText: pObject is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return -1;
    }
    BSTR out = nullptr;
    HRESULT hr = m_pTextSrc->GetText(0, object, WMI_OBJ_TEXT_CIM_DTD_2_0, nullptr, &out);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::objectToText: m_pTextSrc->GetText - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    // SysStringLen gives the stored length and returns 0 for null, so a null result becomes an
    // empty text.
    text.assign(out ? out : L"", SysStringLen(out));
    SysFreeString(out);
    return hr;
}

void WrapperHyperV::getPropertyFromText(const std::wstring& text, const std::wstring& name, const std::wstring& cimType,
                                        std::wstring& value)
{
    hyperv::PropertyFromText(text, name, cimType, value);
}

// Polls a job about once a second until it leaves its running states, the time limit passes or a
// query fails. The return value says whether the waiting worked, while jobError carries the job's
// own outcome: a job that ended with an error still returns 0, so callers must check both.
// jobError is not written when the wait fails before the first ErrorCode is read.
int32_t WrapperHyperV::waitJob(IWbemClassObject* outParams, const std::wstring& jobClass, const ProgressHook& progress,
                               const CancelHook& cancel, int32_t& jobError)
{
    if (!outParams) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: pObject is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return -1;
    }
    Var job;
    HRESULT hr = outParams->Get(L"Job", 0, &job, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: pObject Get Job - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    // The Job property is an object path. The instance ID is taken from it because polling is done
    // by query on jobClass, so a path that does not fit that class is refused.
    std::wstring jobPath = job.text(), instanceId;
    if (!hyperv::JobInstanceId(jobPath, jobClass, instanceId)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: Invalid parameters %s", u8(jobPath).c_str());
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return -1;
    }
    const std::wstring poll = L"SELECT * FROM " + jobClass + L" WHERE InstanceID='" + instanceId + L"'";
    const std::string from = u8(jobClass);
    // Fixed once before the loop, so the limit covers the whole job and is not extended by
    // progress.
    const auto deadline = m_clock->Now() + m_jobWaitLimit;
    int reported = 0;
    bool cancelled = false;
    int32_t killResult = 0;
    for (;;) {
        // The pause comes before the query, so even a job that is already finished costs one
        // second, and no path through the loop can poll without a pause.
        m_clock->Sleep(std::chrono::seconds(1));
        WmiObjectList list;
        int32_t rc = query(poll, list);
        if (rc < 0) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: FROM %s - 0x%x", from.c_str(), unsigned(rc));
            ReleaseObjects(list);
            return rc;
        }
        if (list.empty()) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: FROM %s empty", from.c_str());
            setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
            return -1;
        }
        Ref<IWbemClassObject> obj;
        *obj.put() = list[0];
        // The reference has moved into obj. Clearing the slot makes ReleaseObjects skip it while
        // still releasing any further results; without this the object would be released twice.
        list[0] = nullptr;
        ReleaseObjects(list);
        Var v;
        if (progress) {
            hr = obj->Get(L"PercentComplete", 0, &v, nullptr, nullptr);
            if (FAILED(hr)) {
                DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: FROM %s Get PercentComplete - 0x%x", from.c_str(),
                              unsigned(hr));
                failResultToStr(hr);
                return hr;
            }
            // WMI normally delivers small integers as VT_I4; other types are read through their
            // text.
            int percent = v.v.vt == VT_I4 ? int(v.v.lVal) : int(hyperv::LeadingNumber(v.text()));
            // Only a rise is passed on. Readings of 0, 10, 10, 8 and 40 call the hook with 10 and
            // 40, so a progress bar never runs backwards and 0 is not reported.
            if (percent > reported) {
                reported = percent;
                progress(percent);
            }
        }
        Var state;
        hr = obj->Get(L"JobState", 0, &state, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: FROM %s Get JobState - 0x%x", from.c_str(), unsigned(hr));
            failResultToStr(hr);
            return hr;
        }
        int jobState = state.v.vt == VT_I4 ? int(state.v.lVal) : int(hyperv::LeadingNumber(state.text()));
        Var error;
        hr = obj->Get(L"ErrorCode", 0, &error, nullptr, nullptr);
        if (FAILED(hr)) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: FROM %s Get ErrorCode - 0x%x", from.c_str(), unsigned(hr));
            failResultToStr(hr);
            return hr;
        }
        jobError = error.v.vt == VT_I4 ? int32_t(error.v.lVal) : int32_t(hyperv::LeadingNumber(error.text()));
        // An error code alone does not end the wait; only the job state does. The full object text
        // is logged on each pass that shows an error, and m_lastError becomes the phrase followed
        // by the number, for instance 32768.
        if (jobError != 0) {
            BSTR mof = nullptr;
            if (SUCCEEDED(obj->GetObjectText(0, &mof)) && mof)
                DUX_LOG_INFO("INFO: WrapperHyperV::waitJob: %s", u8(std::wstring(mof, SysStringLen(mof))).c_str());
            SysFreeString(mof);
            wchar_t code[32];
            swprintf(code, 32, L"%ld", long(jobError));
            m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CODE") + L" " + code;
        }
        // The flag is tested before the hook and set before the request, so the hook is not asked
        // again and the job is told to stop only once. The loop then keeps polling, because the
        // job needs time to reach an end state.
        if (cancel && !cancelled && cancel()) {
            cancelled = true;
            Var path;
            hr = obj->Get(L"__PATH", 0, &path, nullptr, nullptr);
            if (FAILED(hr)) {
                DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: FROM %s Get __PATH - 0x%x", from.c_str(), unsigned(hr));
                failResultToStr(hr);
                return hr;
            }
            killResult = killJob(path.text());
        }
        // New, Starting, Running, Suspended and Shutting Down are on the way;
        // Completed, Terminated, Killed, Exception and unknown states end it.
        if (jobState < 2 || jobState > 6) {
            DUX_LOG_INFO("INFO: WrapperHyperV::waitJob: JobState %d", jobState);
            // After a cancel this is the result of the stop request, so 0 does not distinguish a
            // cancelled job from a completed one. The caller has to remember that its own hook
            // asked for the cancel.
            return cancelled ? killResult : 0;
        }
        // Tested after the state, so a job found finished in the last pass still counts as
        // finished. On a timeout only the waiting stops; no stop request is sent to the job.
        if (m_clock->Now() >= deadline) {
            DUX_LOG_ERROR("ERROR: WrapperHyperV::waitJob: FROM %s JobState %d - 0x%x", from.c_str(), jobState,
                          unsigned(WBEM_E_TIMED_OUT));
            failResultToStr(WBEM_E_TIMED_OUT);
            return WBEM_E_TIMED_OUT;
        }
    }
}

// Asks a job to terminate through RequestStateChange. The parameters come from the general class
// CIM_ConcreteJob, while the call goes to the path of the actual job, so one routine serves
// different job classes. It does not wait for the job to end; waitJob sees that in its next polls.
int32_t WrapperHyperV::killJob(const std::wstring& jobPath)
{
    Ref<IWbemClassObject> in;
    int32_t rc = getMethod(L"CIM_ConcreteJob", L"RequestStateChange", in.put());
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::killJob: getMethod - 0x%x", unsigned(rc));
        failResultToStr(rc);
        return rc;
    }
    if (!in) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::killJob: pInParams is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Var state, timeout;
    // Automation has no separate variant type for WMI's 16-bit unsigned integers; they are passed
    // as VT_I4.
    state.v.vt = VT_I4;
    state.v.lVal = 4; // Terminate
    // A null value leaves the transition without a time limit.
    timeout.v.vt = VT_NULL;
    HRESULT hr = in->Put(L"RequestedState", 0, &state, 0);
    if (SUCCEEDED(hr))
        hr = in->Put(L"TimeoutPeriod", 0, &timeout, 0);
    if (FAILED(hr)) {
        failResultToStr(hr);
        return hr;
    }
    Ref<IWbemClassObject> out;
    Bstr path(jobPath), method(L"RequestStateChange");
    hr = m_pSvc->ExecMethod(path, method, 0, nullptr, in.get(), out.put(), nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::killJob: m_pSvc->ExecMethod RequestStateChange - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    if (!out) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::killJob: pOutParams is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    Var value;
    hr = out->Get(L"ReturnValue", 0, &value, nullptr, nullptr);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::killJob: pOutParams Get ReturnValue - 0x%x", unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    // The method's own return value is only logged. The 0 returned below means that the request
    // was delivered and answered.
    DUX_LOG_INFO("INFO: WrapperHyperV::killJob: RequestStateChange for Terminate returnValue.lVal = %d",
                 int(value.v.lVal));
    return 0;
}

// Runs a query and copies one property of the first result into value, ignoring further results.
// operation and from serve only the log texts. value should be a fresh variant, since Get writes
// over it without freeing earlier contents. Success returns query's code, which may be 1, so
// callers test for a negative value.
int32_t WrapperHyperV::firstValue(const char* operation, const char* from, const std::wstring& wql,
                                  const wchar_t* property, VARIANT* value)
{
    WmiObjectList list;
    int32_t rc = query(wql, list);
    if (rc < 0) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: FROM %s - 0x%x", operation, from, unsigned(rc));
        ReleaseObjects(list);
        return rc;
    }
    // query treats no match as success, but here a value is required, so an empty list becomes an
    // error.
    if (list.empty()) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: FROM %s empty", operation, from);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return -1;
    }
    HRESULT hr = list[0]->Get(property, 0, value, nullptr, nullptr);
    ReleaseObjects(list);
    if (FAILED(hr)) {
        DUX_LOG_ERROR("ERROR: WrapperHyperV::%s: FROM %s Get %s - 0x%x", operation, from, u8(property).c_str(),
                      unsigned(hr));
        failResultToStr(hr);
        return hr;
    }
    return rc;
}

// Reads the limit from the memory resource pool. megabytes keeps its old value when the query
// fails.
int32_t WrapperHyperV::getMaxMemory(uint32_t& megabytes)
{
    Var v;
    int32_t rc = firstValue("getMaxMemory", "Msvm_ResourcePool",
                            L"SELECT * FROM Msvm_ResourcePool WHERE ResourceSubType='Microsoft:Hyper-V:Memory'",
                            L"MaxConsumableResource", &v);
    if (rc < 0)
        return rc;
    // WMI hands over 64-bit integers as text, so the number is parsed from the string and then
    // narrowed to 32 bits.
    megabytes = uint32_t(hyperv::LeadingNumber(v.text()));
    DUX_LOG_INFO("INFO: WrapperHyperV::getMaxMemory: MaxRAM - %d", int(megabytes));
    return rc;
}

// Makes m_lastError from a result code: message text, then the code in hexadecimal. The code stays
// in the text even if no message is found.
void WrapperHyperV::failResultToStr(HRESULT code)
{
    const uint32_t c = uint32_t(code);
    // Decides whose message table to ask. 0x80070005 has bits in 0x30000 and goes to the system;
    // 0x80040154 has none, but masked with 0x4f000 it gives 0x40000, so it goes there too.
    // 0x80041003 gives 0x41000 and goes to the WMI library.
    const bool system = (c & 0x30000) != 0 || (c & 0x4f000) == 0x40000;
    wchar_t buffer[1024];
    DWORD n = 0;
    if (system)
        n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c, LANG_USER_DEFAULT,
                           buffer, 1024, nullptr);
    else if (m_hWmiUtils)
        n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, m_hWmiUtils, c,
                           LANG_USER_DEFAULT, buffer, 1024, nullptr);
    wchar_t suffix[32];
    swprintf(suffix, 32, L" (0x%x)", c);
    // The system's messages end with a line end (and the library's with a
    // blank before it): the text is one line, the code after it.
    n = DWORD(support::trim_line_end(std::wstring_view(buffer, n)).size());
    // n is 0 when no lookup was made or it failed, and the general phrase then stands in. With a
    // message, 0x80070005 gives "Access is denied. (0x80070005)" on an English system.
    m_lastError = (n ? std::wstring(buffer, n) : Phrase("IDS_IMAGE_CONVERTER_ERROR_UNKNOWN")) + suffix;
    DUX_LOG_ERROR("ERROR: WrapperHyperV::failResultToStr: Last Error - %s", u8(m_lastError).c_str());
}
