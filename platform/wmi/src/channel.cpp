// The ways to a provider: registered in this process, or a provider host
// process serving devices/wmi.<host> of the runtime folder. Calls cross the
// socket as JSON, one request and one reply each (docs/wmi.md).
#include "internal.hpp"

#include <w32/device_server.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <mutex>

namespace wmi {

using json = nlohmann::json;

namespace {

// Finds the way to a host's provider and carries calls over it. OpenChannel tries the registry of
// this process first and otherwise opens the host's device and sends a connect request; either way
// the caller gets a Channel with the same methods. On the remote way RemoteChannel::call sends
// JSON to the dispatch of a ProviderHost, where serve runs the operation on the provider, so the
// writers and readers of JSON must change together. Each open of the device has its own
// Connection, which refuses other operations until connect has succeeded and keeps an oversized
// reply until it is fetched.
constexpr ULONG kIoctlCall = 0x00220004; // a request in, its reply (or its size) out
constexpr ULONG kIoctlFetch = 0x00220008; // the reply that did not fit
constexpr ULONG kReplyBuffer = 64 * 1024;
// The largest reply the client allocates a buffer for on the host's word: 67108864 bytes.
constexpr size_t kMaxMessage = 64u << 20;

// Guards g_registry, whose keys are lowered host names. OpenChannel holds it for the lookup alone,
// not while a provider runs.
std::mutex g_registryLock;
std::map<std::string, std::shared_ptr<Provider>> g_registry;

// The host becomes part of a device name, so separators and a leading dot are refused. The ranges
// are spelled out to keep the answer independent of the locale.
bool validHost(const std::string& host)
{
    if (host.empty() || host.size() > 200 || host[0] == '.')
        return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

// Server and client both build the name here, so "HV01" and "hv01" meet at wmi.hv01.
std::string deviceName(const std::string& host) { return "wmi." + Lower(host); }

json toJson(const Value& v) { return json{{"null", v.null}, {"array", v.array}, {"items", v.items}}; }

Value valueFrom(const json& j)
{
    Value v;
    v.null = j.at("null").get<bool>();
    v.array = j.at("array").get<bool>();
    v.items = j.at("items").get<std::vector<std::string>>();
    // Code that reads a scalar counts on exactly one item. This throw, like those of at() and
    // get(), ends as WBEM_E_CRITICAL_ERROR on the client and as WBEM_E_INVALID_PARAMETER in a
    // host's reply.
    if (!v.null && !v.array && v.items.size() != 1)
        throw std::runtime_error("scalar without one value");
    return v;
}

// Calls itself for the parameter objects of methods; an absent one is written as JSON null, which
// objectFrom turns back into a null pointer.
json toJson(const Object& o)
{
    json props = json::array();
    for (const auto& p : o.properties)
        props.push_back({{"name", p.name}, {"type", p.type}, {"value", toJson(p.value)}, {"getFails", p.getFails}});
    json methods = json::array();
    for (const auto& m : o.methods)
        methods.push_back(
            {{"name", m.name}, {"in", m.in ? toJson(*m.in) : json()}, {"out", m.out ? toJson(*m.out) : json()}});
    return {{"class", o.className}, {"isClass", o.isClass}, {"server", o.server}, {"ns", o.nameSpace},
            {"relPath", o.relPath}, {"properties", props},  {"methods", methods}};
}

Object objectFrom(const json& j, int depth = 0)
{
    // A class is depth 0 and its methods' parameter objects are depth 1; depth 3 throws. This
    // bounds the recursion whatever the other process sends.
    if (depth > 2)
        throw std::runtime_error("objects nested too deep");
    Object o;
    o.className = j.at("class").get<std::string>();
    o.isClass = j.at("isClass").get<bool>();
    o.server = j.at("server").get<std::string>();
    o.nameSpace = j.at("ns").get<std::string>();
    o.relPath = j.at("relPath").get<std::string>();
    for (const auto& p : j.at("properties"))
        o.properties.push_back({p.at("name").get<std::string>(), p.at("type").get<CIMTYPE>(), valueFrom(p.at("value")),
                                p.at("getFails").get<HRESULT>()});
    for (const auto& m : j.at("methods")) {
        Method method{m.at("name").get<std::string>(), nullptr, nullptr};
        if (!m.at("in").is_null())
            method.in = std::make_shared<Object>(objectFrom(m.at("in"), depth + 1));
        if (!m.at("out").is_null())
            method.out = std::make_shared<Object>(objectFrom(m.at("out"), depth + 1));
        o.methods.push_back(std::move(method));
    }
    return o;
}

// Carries the length of the identity's password and whether it matches, not the password.
// blanketFrom requires each of these keys, so a new field goes into both.
json toJson(const Blanket& b)
{
    return {{"target", b.target},
            {"authn", b.authnService},
            {"authz", b.authzService},
            {"level", b.authnLevel},
            {"imp", b.impLevel},
            {"caps", b.capabilities},
            {"defaultPrincipal", b.defaultPrincipal},
            {"identity", b.identity},
            {"user", b.user},
            {"domain", b.domain},
            {"passwordLength", b.passwordLength},
            {"passwordMatches", b.passwordMatches}};
}

Blanket blanketFrom(const json& j)
{
    Blanket b;
    b.target = j.at("target").get<std::string>();
    b.authnService = j.at("authn").get<DWORD>();
    b.authzService = j.at("authz").get<DWORD>();
    b.authnLevel = j.at("level").get<DWORD>();
    b.impLevel = j.at("imp").get<DWORD>();
    b.capabilities = j.at("caps").get<DWORD>();
    b.defaultPrincipal = j.at("defaultPrincipal").get<bool>();
    b.identity = j.at("identity").get<bool>();
    b.user = j.at("user").get<std::string>();
    b.domain = j.at("domain").get<std::string>();
    b.passwordLength = j.at("passwordLength").get<size_t>();
    b.passwordMatches = j.at("passwordMatches").get<bool>();
    return b;
}

// Calls the provider directly. Sharing ownership keeps the provider alive for this channel even
// after RegisterProvider has replaced or removed it.
class LocalChannel : public Channel {
public:
    LocalChannel(std::shared_ptr<Provider> provider, Session session)
        : provider_(std::move(provider)), session_(std::move(session))
    { }
    HRESULT setBlanket(const Blanket& b) override { return provider_->setBlanket(session_, b); }
    HRESULT execQuery(const std::string& language, const std::string& query, long flags, QueryResult& r) override
    {
        return provider_->execQuery(session_, language, query, flags, r);
    }
    HRESULT getObject(const std::string& path, Object& o) override { return provider_->getObject(session_, path, o); }
    HRESULT execMethod(const std::string& path, const std::string& method, const Object* in, Object& out,
                       bool& hasOut) override
    {
        return provider_->execMethod(session_, path, method, in, out, hasOut);
    }

private:
    std::shared_ptr<Provider> provider_;
    Session session_;
};

// One open of a provider host's device; one call at a time.
class RemoteChannel : public Channel {
public:
    // Takes over the handle, which the destructor closes.
    explicit RemoteChannel(HANDLE h) : h_(h) { }
    ~RemoteChannel() override { CloseHandle(h_); }

    // Sends one request and returns the hr of its reply. Transport trouble gives
    // HRESULT_RPC_SERVER_UNAVAILABLE, and a reply that is not JSON or has no usable hr gives
    // WBEM_E_CRITICAL_ERROR.
    HRESULT call(const json& request, json& reply)
    {
        // Held over both device calls: the host keeps a single pending reply per open, and another
        // request in between could replace the one still to be fetched.
        std::lock_guard<std::mutex> lock(lock_);
        std::string in = request.dump();
        std::string out(kReplyBuffer, '\0');
        DWORD got = 0;
        if (!DeviceIoControl(h_, kIoctlCall, in.data(), DWORD(in.size()), out.data(), DWORD(out.size()), &got,
                             nullptr)) {
            // ERROR_MORE_DATA is the host's sign that the reply waits, with its full size in got.
            // A reply of 100000 bytes does not fit the 65536 offered, so a buffer of 100000 is
            // made and the fetch fills it.
            if (GetLastError() != ERROR_MORE_DATA || got > kMaxMessage)
                return HRESULT_RPC_SERVER_UNAVAILABLE;
            out.assign(got, '\0');
            if (!DeviceIoControl(h_, kIoctlFetch, nullptr, 0, out.data(), got, &got, nullptr))
                return HRESULT_RPC_SERVER_UNAVAILABLE;
        }
        // Cuts off the unused zero bytes, which would not parse as JSON.
        out.resize(got);
        try {
            reply = json::parse(out);
            return reply.at("hr").get<HRESULT>();
        } catch (const std::exception&) {
            return WBEM_E_CRITICAL_ERROR;
        }
    }

    HRESULT setBlanket(const Blanket& b) override
    {
        json reply;
        return call({{"op", "blanket"}, {"blanket", toJson(b)}}, reply);
    }
    HRESULT execQuery(const std::string& language, const std::string& query, long flags, QueryResult& r) override
    {
        json reply;
        HRESULT hr = call({{"op", "query"}, {"language", language}, {"query", query}, {"flags", flags}}, reply);
        // Objects sent along with a failed hr are dropped. A failure partway through the results
        // comes with a successful hr and is told by failAt and failCode.
        if (FAILED(hr))
            return hr;
        try {
            // Objects are added as they are read, so after a bad one r keeps those before it; r is
            // only meaningful on success.
            for (const auto& o : reply.at("objects"))
                r.objects.push_back(objectFrom(o));
            r.failAt = reply.at("failAt").get<size_t>();
            r.failCode = reply.at("failCode").get<HRESULT>();
        } catch (const std::exception&) {
            return WBEM_E_CRITICAL_ERROR;
        }
        return hr;
    }
    HRESULT getObject(const std::string& path, Object& o) override
    {
        json reply;
        HRESULT hr = call({{"op", "get"}, {"path", path}}, reply);
        if (FAILED(hr))
            return hr;
        try {
            o = objectFrom(reply.at("object"));
        } catch (const std::exception&) {
            return WBEM_E_CRITICAL_ERROR;
        }
        return hr;
    }
    HRESULT execMethod(const std::string& path, const std::string& method, const Object* in, Object& out,
                       bool& hasOut) override
    {
        json reply;
        HRESULT hr =
            call({{"op", "method"}, {"path", path}, {"method", method}, {"in", in ? toJson(*in) : json()}}, reply);
        if (FAILED(hr))
            return hr;
        try {
            // A null "out" means that the method gave no output object, and out is then left as it
            // was.
            hasOut = !reply.at("out").is_null();
            if (hasOut)
                out = objectFrom(reply.at("out"));
        } catch (const std::exception&) {
            return WBEM_E_CRITICAL_ERROR;
        }
        return hr;
    }

private:
    HANDLE h_;
    std::mutex lock_;
};

// The serving side: one connection per open.
struct Connection {
    // Follows the latest connect, so a failed second connect shuts the connection again.
    bool connected = false;
    Session session;
    std::string pending; // a reply larger than the caller's buffer
};

// Runs one request and returns its reply. A missing or mistyped field throws, and dispatch makes
// an error reply of it.
json serve(Provider& provider, Connection& c, const json& request)
{
    const std::string op = request.at("op").get<std::string>();
    json reply;
    if (op == "connect") {
        // The session is stored even if connect then fails, but the connected flag keeps other
        // operations from using it.
        c.session = {request.at("ns").get<std::string>(), request.at("user").get<std::string>()};
        HRESULT hr = provider.connect(c.session, request.at("password").get<std::string>());
        c.connected = SUCCEEDED(hr);
        return {{"hr", hr}};
    }
    if (!c.connected)
        return {{"hr", WBEM_E_INVALID_CONTEXT}};
    if (op == "blanket")
        return {{"hr", provider.setBlanket(c.session, blanketFrom(request.at("blanket")))}};
    if (op == "query") {
        QueryResult r;
        HRESULT hr = provider.execQuery(c.session, request.at("language").get<std::string>(),
                                        request.at("query").get<std::string>(), request.at("flags").get<long>(), r);
        json objects = json::array();
        for (const auto& o : r.objects)
            objects.push_back(toJson(o));
        // The reply has the same shape for a failed query; the client looks at hr before the rest.
        return {{"hr", hr}, {"objects", objects}, {"failAt", r.failAt}, {"failCode", r.failCode}};
    }
    if (op == "get") {
        Object o;
        HRESULT hr = provider.getObject(c.session, request.at("path").get<std::string>(), o);
        return {{"hr", hr}, {"object", toJson(o)}};
    }
    if (op == "method") {
        Object in, out;
        // "in" must be present: JSON null stands for no parameters, a missing key throws.
        bool hasIn = !request.at("in").is_null(), hasOut = false;
        if (hasIn)
            in = objectFrom(request.at("in"));
        HRESULT hr = provider.execMethod(c.session, request.at("path").get<std::string>(),
                                         request.at("method").get<std::string>(), hasIn ? &in : nullptr, out, hasOut);
        return {{"hr", hr}, {"out", hasOut ? toJson(out) : json()}};
    }
    return {{"hr", WBEM_E_NOT_SUPPORTED}};
}

// Copies without a check, so callers first make sure that data fits OutputLength.
void give(W32_DEVICE_REQUEST* r, const std::string& data)
{
    std::memcpy(r->Buffer, data.data(), data.size());
    W32CompleteDeviceRequest(r, STATUS_SUCCESS, data.size(), ULONG(data.size()));
}

} // namespace

struct ProviderHost::Impl {
    std::shared_ptr<Provider> provider;
    W32_DEVICE_SERVER* server = nullptr;

    // Callback of the device server; context is the Impl given to W32CreateDeviceServer.
    // FileContext holds the Connection from create to close, which deletes it. Every path
    // completes the request once.
    static void dispatch(void* context, W32_DEVICE_REQUEST* r)
    {
        auto* self = static_cast<Impl*>(context);
        auto* c = static_cast<Connection*>(r->FileContext);
        switch (r->MajorFunction) {
        case W32_DEVICE_CREATE:
            r->FileContext = new Connection;
            W32CompleteDeviceRequest(r, STATUS_SUCCESS, 0, 0);
            return;
        case W32_DEVICE_CLOSE:
            delete c;
            W32CompleteDeviceRequest(r, STATUS_SUCCESS, 0, 0);
            return;
        case W32_DEVICE_IOCTL: break;
        default: W32CompleteDeviceRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, 0); return;
        }
        if (r->IoControlCode == kIoctlFetch) {
            // A buffer that is too small is refused and the reply stays pending, so the fetch can
            // be repeated with a larger one.
            if (c->pending.empty() || c->pending.size() > r->OutputLength) {
                W32CompleteDeviceRequest(r, STATUS_INVALID_PARAMETER, 0, 0);
                return;
            }
            std::string reply = std::move(c->pending);
            // A moved-from string has no defined content, so it is emptied explicitly; a second
            // fetch then finds nothing and is refused.
            c->pending.clear();
            give(r, reply);
            return;
        }
        if (r->IoControlCode != kIoctlCall) {
            W32CompleteDeviceRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0, 0);
            return;
        }
        std::string reply;
        try {
            // The text is copied out of Buffer before the reply is later written into that same
            // buffer.
            json request = json::parse(std::string(static_cast<const char*>(r->Buffer), r->InputLength));
            reply = serve(*self->provider, *c, request).dump();
        } catch (const std::exception&) {
            // The error travels as an ordinary reply, so the device call itself succeeds and no
            // such exception leaves the callback.
            reply = json{{"hr", WBEM_E_INVALID_PARAMETER}}.dump();
        }
        if (reply.size() > r->OutputLength) {
            // Stored before the request completes, as the client may fetch right after that. The
            // completion reports the full size and passes no data.
            c->pending = std::move(reply);
            W32CompleteDeviceRequest(r, STATUS_BUFFER_OVERFLOW, c->pending.size(), 0);
            return;
        }
        give(r, reply);
    }
};

ProviderHost::ProviderHost() : impl_(std::make_unique<Impl>()) { }
// The server holds a raw pointer to Impl, so it is deleted here before impl_ goes.
ProviderHost::~ProviderHost() { stop(); }

bool ProviderHost::start(const std::string& host, std::shared_ptr<Provider> provider)
{
    if (impl_->server) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    if (!validHost(host) || !provider) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Set before the server is created, because dispatch uses it from the first request on.
    impl_->provider = std::move(provider);
    impl_->server = W32CreateDeviceServer(deviceName(host).c_str(), &Impl::dispatch, impl_.get());
    return impl_->server != nullptr;
}

// Does nothing when no server runs. Clearing the pointer lets start be called again.
void ProviderHost::stop()
{
    if (impl_->server)
        W32DeleteDeviceServer(impl_->server);
    impl_->server = nullptr;
}

// Host names are not checked with validHost here, so a name such as "." can have a provider in
// this process. Open channels keep the provider they began with.
void RegisterProvider(const std::string& host, std::shared_ptr<Provider> provider)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    if (provider)
        g_registry[Lower(host)] = std::move(provider);
    else
        g_registry.erase(Lower(host));
}

// Sets channel only when connect succeeds; otherwise it stays as it was and the result tells why.
HRESULT OpenChannel(const std::string& host, const Session& session, const std::string& password,
                    std::unique_ptr<Channel>& channel)
{
    // The pointer is copied out under the lock so that connect runs without it.
    std::shared_ptr<Provider> local;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        auto it = g_registry.find(Lower(host));
        if (it != g_registry.end())
            local = it->second;
    }
    // A registered provider decides alone: if its connect fails, the device is not tried.
    if (local) {
        HRESULT hr = local->connect(session, password);
        if (SUCCEEDED(hr))
            channel = std::make_unique<LocalChannel>(local, session);
        return hr;
    }
    if (!validHost(host))
        return HRESULT_RPC_SERVER_UNAVAILABLE;
    HANDLE h = CreateFileA(("\\\\.\\" + deviceName(host)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return HRESULT_RPC_SERVER_UNAVAILABLE;
    // Owns the handle from here on, so a refused connect closes it on return.
    auto remote = std::make_unique<RemoteChannel>(h);
    json reply;
    HRESULT hr = remote->call(
        {{"op", "connect"}, {"ns", session.nameSpace}, {"user", session.user}, {"password", password}}, reply);
    if (SUCCEEDED(hr))
        channel = std::move(remote);
    return hr;
}

} // namespace wmi
