// What the stand-in's sources share.
#pragma once

#include <wmi/provider.h>

#include <atomic>
#include <memory>
#include <string>

namespace wmi {

// A reference-counted COM object of this stand-in.
template <class Interface> class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == interfaceId()) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual const IID& interfaceId() const = 0;

private:
    std::atomic<ULONG> refs_{1};
};

// A failure set by wmi/hooks.h for call: true when it applies (code and
// nullObject filled).
bool TakeFailure(const std::string& call, HRESULT& code, bool& nullObject);

// A connection to a provider: in this process or in a provider host.
class Channel {
public:
    virtual ~Channel() = default;
    virtual HRESULT setBlanket(const Blanket& blanket) = 0;
    virtual HRESULT execQuery(const std::string& language, const std::string& query, long flags,
                              QueryResult& result) = 0;
    virtual HRESULT getObject(const std::string& path, Object& object) = 0;
    virtual HRESULT execMethod(const std::string& path, const std::string& method, const Object* in, Object& out,
                               bool& hasOut) = 0;
};

// Connects to namespace of host as user (empty: the caller): the
// in-process provider of host, else its provider host process.
HRESULT OpenChannel(const std::string& host, const Session& session, const std::string& password,
                    std::unique_ptr<Channel>& channel);

// Lower-case ASCII.
std::string Lower(std::string text);

// The services or enumerator behind a proxy of this stand-in, for
// CoSetProxyBlanket: its channel and what kind of proxy it is.
struct ProxyInfo {
    std::shared_ptr<Channel> channel;
    const char* target = "";
    std::string password; // of the connection
};
bool ProxyOf(IUnknown* proxy, ProxyInfo& info);

} // namespace wmi
