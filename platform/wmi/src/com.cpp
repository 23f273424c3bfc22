// COM set-up, class creation and proxy security; the WMI locator, services,
// enumerators and object-text source over the providers' channels.
#include "internal.hpp"

#include <wmi/hooks.h>

#include <cstring>
#include <map>
#include <mutex>

extern "C" {
// Implements the COM entry points and the objects behind them. CoCreateInstance makes a Locator or
// a TextSource; ConnectServer on the locator opens a Channel and wraps it in a Services, whose
// ExecQuery fetches a whole result and hands it to an Enumerator. Services and its enumerators
// share one channel through shared_ptr, so an enumerator outlives the services object that made
// it. Both also carry the connection's password, which CoSetProxyBlanket compares with the
// identity it is given. Planned failures sit in one global map, filled by the hooks and consulted
// by the Co functions before they do their work.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const CLSID CLSID_WbemObjectTextSrc = {0x8d1c559d, 0x84f0, 0x4bb3, {0xa7, 0xd5, 0x56, 0xa7, 0x43, 0x5a, 0x9b, 0xa6}};
const IID IID_IWbemLocator = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemServices = {0x9556dc99, 0x828c, 0x11cf, {0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7}};
const IID IID_IWbemClassObject = {0xdc12a681, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IEnumWbemClassObject = {0x027947e1, 0xd731, 0x11ce, {0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemObjectTextSrc = {0xbfbf883a, 0xcad7, 0x11d3, {0xa1, 0x1b, 0x00, 0x10, 0x5a, 0x1f, 0x51, 0x5a}};
}

namespace wmi {

namespace {

// One planned failure, stored under the name of the call. A positive times counts down as the
// failure is used; zero or a negative number keeps it in force until it is replaced or cleared.
struct Failure {
    HRESULT code;
    bool nullObject;
    int times;
};
// Held for every access to g_failures, because even the lookup in TakeFailure may change or erase
// an entry.
std::mutex g_failuresLock;
std::map<std::string, Failure> g_failures;

// Returns null when the allocation fails, which GetText reports as E_OUTOFMEMORY. The caller owns
// the string.
BSTR allocBstr(const std::string& utf8)
{
    std::wstring w = Widen(utf8);
    return SysAllocStringLen(w.data(), UINT(w.size()));
}

// Takes the length from the BSTR itself, not from a terminator, and reads a null BSTR as an empty
// string.
std::string text(const BSTR s) { return s ? Narrow(std::wstring(s, SysStringLen(s))) : std::string(); }

class Enumerator : public ComObject<IEnumWbemClassObject> {
public:
    Enumerator(std::shared_ptr<Channel> channel, std::string password, QueryResult result)
        : channel_(std::move(channel)), password_(std::move(password)), result_(std::move(result))
    { }

    // Hands out the stored objects from next_ on, each with a reference the caller must release.
    // WBEM_S_FALSE means the result ran out before count was reached; *returned still tells how
    // many slots were filled, and that holds for a failure part-way too.
    HRESULT STDMETHODCALLTYPE Next(long, ULONG count, IWbemClassObject** objects, ULONG* returned) override
    {
        if (!objects || !returned)
            return WBEM_E_INVALID_PARAMETER;
        *returned = 0;
        for (ULONG k = 0; k < count; ++k) {
            // Tested before the end of the list, so a failure can also be placed just after the
            // last object. Stepping past it makes it happen once: with five objects, failAt 2 and
            // count 10, the first call yields objects 0 and 1 and failCode, the second objects 3
            // and 4 and WBEM_S_FALSE.
            if (next_ == result_.failAt) {
                ++next_;
                return result_.failCode;
            }
            if (next_ >= result_.objects.size())
                return WBEM_S_FALSE;
            objects[k] = MakeObject(result_.objects[next_++]);
            ++*returned;
        }
        return WBEM_S_NO_ERROR;
    }

    const std::shared_ptr<Channel>& channel() const { return channel_; }
    const std::string& password() const { return password_; }

protected:
    const IID& interfaceId() const override { return IID_IEnumWbemClassObject; }

private:
    std::shared_ptr<Channel> channel_;
    std::string password_;
    QueryResult result_;
    size_t next_ = 0;
};

class Services : public ComObject<IWbemServices> {
public:
    Services(std::shared_ptr<Channel> channel, std::string password)
        : channel_(std::move(channel)), password_(std::move(password))
    { }

    // Runs the query to completion on the channel; the enumerator then only walks the finished
    // result. A success code from the channel is passed on unchanged.
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, long flags, IWbemContext*,
                                        IEnumWbemClassObject** out) override
    {
        if (!out || !language || !query)
            return WBEM_E_INVALID_PARAMETER;
        *out = nullptr;
        QueryResult result;
        HRESULT hr = channel_->execQuery(text(language), text(query), flags, result);
        if (FAILED(hr))
            return hr;
        *out = new Enumerator(channel_, password_, std::move(result));
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, long, IWbemContext*, IWbemClassObject** out,
                                        IWbemCallResult**) override
    {
        if (out)
            *out = nullptr;
        // The object is fetched even when out is null, so the caller still learns whether the path
        // exists. A null path reaches the channel as an empty string.
        Object object;
        HRESULT hr = channel_->getObject(text(path), object);
        if (FAILED(hr))
            return hr;
        if (out)
            *out = MakeObject(object);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR path, const BSTR method, long, IWbemContext*, IWbemClassObject* in,
                                         IWbemClassObject** out, IWbemCallResult**) override
    {
        if (!path || !method)
            return WBEM_E_INVALID_PARAMETER;
        if (out)
            *out = nullptr;
        // A null in means no input parameters. A non-null one that ObjectOf doesn't recognise has
        // no Object to send, so it is refused rather than treated as absent.
        const Object* inData = in ? ObjectOf(in) : nullptr;
        if (in && !inData)
            return WBEM_E_INVALID_PARAMETER;
        Object result;
        bool hasOut = false;
        HRESULT hr = channel_->execMethod(text(path), text(method), inData, result, hasOut);
        if (FAILED(hr))
            return hr;
        // A method that gives no output leaves *out null although the call succeeded, so callers
        // must test the pointer as well as the result.
        if (out && hasOut)
            *out = MakeObject(result);
        return hr;
    }

    const std::shared_ptr<Channel>& channel() const { return channel_; }
    const std::string& password() const { return password_; }

protected:
    const IID& interfaceId() const override { return IID_IWbemServices; }

private:
    std::shared_ptr<Channel> channel_;
    std::string password_;
};

// Splits "\\HOST\namespace" (or "//HOST/namespace", or a namespace of this
// machine) into host and namespace.
bool splitResource(const std::string& resource, std::string& host, std::string& ns)
{
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    // For "//HOST/root/cimv2" the scan stops at end 6, giving host "HOST" and namespace
    // "root\cimv2". "//HOST" alone has no namespace and fails; "root/cimv2" takes the other branch
    // with host ".".
    if (resource.size() > 2 && sep(resource[0]) && sep(resource[1])) {
        size_t end = 2;
        while (end < resource.size() && !sep(resource[end]))
            ++end;
        host = resource.substr(2, end - 2);
        if (end >= resource.size())
            return false;
        ns = resource.substr(end + 1);
    } else {
        host = ".";
        ns = resource;
    }
    for (auto& c : ns)
        if (c == '/')
            c = '\\';
    return !host.empty() && !ns.empty();
}

class Locator : public ComObject<IWbemLocator> {
public:
    // Splits the resource, opens the channel and returns a Services holding one reference for the
    // caller. A null user or password becomes an empty string; an empty user means the caller's
    // own account.
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user, const BSTR password, const BSTR, long,
                                            const BSTR, IWbemContext*, IWbemServices** out) override
    {
        if (!out || !resource)
            return WBEM_E_INVALID_PARAMETER;
        *out = nullptr;
        std::string host, ns;
        if (!splitResource(text(resource), host, ns))
            return WBEM_E_INVALID_NAMESPACE;
        Session session{ns, text(user)};
        std::string secret = text(password);
        std::unique_ptr<Channel> channel;
        HRESULT hr = OpenChannel(host, session, secret, channel);
        if (FAILED(hr))
            return hr;
        *out = new Services(std::shared_ptr<Channel>(std::move(channel)), secret);
        return hr;
    }

protected:
    const IID& interfaceId() const override { return IID_IWbemLocator; }
};

class TextSource : public ComObject<IWbemObjectTextSrc> {
public:
    HRESULT STDMETHODCALLTYPE GetText(long, IWbemClassObject* object, ULONG format, IWbemContext*, BSTR* out) override
    {
        if (!out || !object)
            return WBEM_E_INVALID_PARAMETER;
        *out = nullptr;
        if (format != WMI_OBJ_TEXT_CIM_DTD_2_0 && format != WMI_OBJ_TEXT_WMI_DTD_2_0)
            return WBEM_E_INVALID_PARAMETER;
        // Null for an IWbemClassObject that is not a ClassObject, since only that class exposes
        // its data.
        const Object* data = ObjectOf(object);
        if (!data)
            return WBEM_E_INVALID_OBJECT;
        *out = allocBstr(CimXml(*data));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE CreateFromText(long, BSTR textIn, ULONG format, IWbemContext*,
                                             IWbemClassObject** out) override
    {
        if (!out || !textIn)
            return WBEM_E_INVALID_PARAMETER;
        *out = nullptr;
        if (format != WMI_OBJ_TEXT_CIM_DTD_2_0 && format != WMI_OBJ_TEXT_WMI_DTD_2_0)
            return WBEM_E_INVALID_PARAMETER;
        Object object;
        if (!ParseCimXml(text(textIn), object))
            return WBEM_E_INVALID_SYNTAX;
        *out = MakeObject(object);
        return S_OK;
    }

protected:
    const IID& interfaceId() const override { return IID_IWbemObjectTextSrc; }
};

// Reads a counted string that need not be null-terminated; length is in characters.
std::string wideRecord(const WCHAR* text, ULONG length)
{
    return text ? Narrow(std::wstring(text, length)) : std::string();
}

} // namespace

// Looks up the exact call name and uses up one occurrence. When it returns false, code and
// nullObject are left untouched, so callers may read them only after true.
bool TakeFailure(const std::string& call, HRESULT& code, bool& nullObject)
{
    std::lock_guard<std::mutex> lock(g_failuresLock);
    auto it = g_failures.find(call);
    if (it == g_failures.end())
        return false;
    code = it->second.code;
    nullObject = it->second.nullObject;
    // With times 2 the first call leaves 1, the second reaches 0 and erases the entry, and the
    // third finds nothing. The fields are copied out above because the erase invalidates it.
    if (it->second.times > 0 && --it->second.times == 0)
        g_failures.erase(it);
    return true;
}

// Only Services and Enumerator have a channel; for a locator, text source or class object this
// returns false and info stays as it was.
bool ProxyOf(IUnknown* proxy, ProxyInfo& info)
{
    if (auto* s = dynamic_cast<Services*>(proxy)) {
        info = {s->channel(), "services", s->password()};
        return true;
    }
    if (auto* e = dynamic_cast<Enumerator*>(proxy)) {
        info = {e->channel(), "enumerator", e->password()};
        return true;
    }
    return false;
}

namespace hooks {

// Replaces an earlier failure for the same call, including its remaining count.
void FailCall(const std::string& call, HRESULT code, bool nullObject, int times)
{
    std::lock_guard<std::mutex> lock(g_failuresLock);
    g_failures[call] = {code, nullObject, times};
}

void ClearFailures()
{
    std::lock_guard<std::mutex> lock(g_failuresLock);
    g_failures.clear();
}

} // namespace hooks

} // namespace wmi

using namespace wmi;

extern "C" {

HRESULT CoInitializeEx(void*, DWORD)
{
    HRESULT code;
    bool none;
    return TakeFailure("CoInitializeEx", code, none) ? code : S_OK;
}

void CoUninitialize(void) { }

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*)
{
    HRESULT code;
    bool none;
    return TakeFailure("CoInitializeSecurity", code, none) ? code : S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // The name completes the key for the failure lookup, as in "CoCreateInstance:WbemLocator".
    // Unknown classes are turned away before any planned failure is used up.
    const char* name = clsid == CLSID_WbemLocator         ? "WbemLocator"
                       : clsid == CLSID_WbemObjectTextSrc ? "WbemObjectTextSrc"
                                                          : nullptr;
    if (!name)
        return REGDB_E_CLASSNOTREG;
    HRESULT code;
    bool nullObject = false;
    // A success code combined with nullObject returns success with *out still null. A success code
    // without it is counted as used, but the object is created normally.
    if (TakeFailure(std::string("CoCreateInstance:") + name, code, nullObject) && (FAILED(code) || nullObject))
        return code;
    IUnknown* object =
        clsid == CLSID_WbemLocator ? static_cast<IUnknown*>(new Locator) : static_cast<IUnknown*>(new TextSource);
    // The new object starts with one reference and QueryInterface adds the caller's. Release drops
    // the first, which leaves one on success and destroys the object when iid is not supported.
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn, DWORD authz, OLECHAR* principal, DWORD level, DWORD imp,
                          RPC_AUTH_IDENTITY_HANDLE identity, DWORD capabilities)
{
    if (!proxy)
        return E_INVALIDARG;
    ProxyInfo info;
    if (!ProxyOf(proxy, info))
        return E_NOINTERFACE;
    HRESULT code;
    bool none;
    // Services use the plain key and enumerators the one ending in ":enumerator", so each can be
    // made to fail alone. A planned code returns here, before the channel sees the blanket.
    if (TakeFailure(std::string("CoSetProxyBlanket") +
                        (std::strcmp(info.target, "enumerator") == 0 ? ":enumerator" : ""),
                    code, none))
        return code;
    Blanket b;
    b.target = info.target;
    b.authnService = authn;
    b.authzService = authz;
    // COLE_DEFAULT_PRINCIPAL is a marker pointer, so it is compared by address and never read as a
    // string.
    b.defaultPrincipal = principal == COLE_DEFAULT_PRINCIPAL;
    b.authnLevel = level;
    b.impLevel = imp;
    b.capabilities = capabilities;
    if (identity) {
        const auto* id = static_cast<const COAUTHIDENTITY*>(identity);
        b.identity = true;
        b.user = wideRecord(id->User, id->UserLength);
        b.domain = wideRecord(id->Domain, id->DomainLength);
        b.passwordLength = id->PasswordLength;
        // The channel gets only the length of the password and whether it equals the one used to
        // connect, not the text itself.
        b.passwordMatches = wideRecord(id->Password, id->PasswordLength) == info.password;
    }
    return info.channel->setBlanket(b);
}

} // extern "C"
