// One reading of a host address for every platform client: "host",
// "host:port", "[v6]:port" or a bare IPv6 address, the platform's own port
// where none is given. Each client is pointed at a peer of this test and
// must contact it on the port the address (or, without one, its own setting)
// names, and say so in its address texts.
#include "dux/platforms/WrapperESXI.h"
#include "dux/platforms/WrapperKVM.h"
#include "dux/platforms/WrapperOracleVBox.h"
#include "dux/platforms/WrapperProxmox.h"

#include "support/HostAddress.h"

#include "httpfake/raw.h"
#include "httpfake/server.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <memory>
#include <string>

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A peer that reads a request and closes: enough to show where a client went.
std::unique_ptr<httpfake::RawServer> Listener(bool tls)
{
    auto server = std::make_unique<httpfake::RawServer>(
        [](httpfake::RawConnection& c) {
            c.readRequest();
            c.close();
        },
        tls);
    EXPECT_TRUE(server->start());
    return server;
}

// A port where nobody listens.
uint16_t ClosedPort()
{
    auto server = Listener(false);
    const uint16_t port = server->port();
    server->stop();
    return port;
}

TEST(HostAddress, OneReadingOfHostAndPort)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
        const char* authority;
        const char* asGiven;
    };
    const Case cases[] = {
        {"pve", true, "pve", 8006, "pve:8006", "pve"},
        {"pve:18006", true, "pve", 18006, "pve:18006", "pve:18006"},
        {"10.0.0.5:1", true, "10.0.0.5", 1, "10.0.0.5:1", "10.0.0.5:1"},
        {"[fe80::2]:8443", true, "fe80::2", 8443, "[fe80::2]:8443", "[fe80::2]:8443"},
        {"[::1]", true, "::1", 8006, "[::1]:8006", "[::1]"},
        {"::1", true, "::1", 8006, "[::1]:8006", "[::1]"},
        {"2001:db8::7", true, "2001:db8::7", 8006, "[2001:db8::7]:8006", "[2001:db8::7]"},
        {"", false, "", 0, "", ""},
        {":8006", false, "", 0, "", ""},
        {"pve:", false, "", 0, "", ""},
        {"pve:0", false, "", 0, "", ""},
        {"pve:65536", false, "", 0, "", ""},
        {"pve:80x", false, "", 0, "", ""},
        {"pve:+80", false, "", 0, "", ""},
        {"[::1", false, "", 0, "", ""},
        {"[::1]8006", false, "", 0, "", ""},
        {"[]:8006", false, "", 0, "", ""},
        {"a b:8006", false, "", 0, "", ""},
        {"pve/x:8006", false, "", 0, "", ""},
        {"127.0.0.1:8006:1", false, "", 0, "", ""},
        {"[pve]:8006", false, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = support::ParseHostAddress(c.text, 8006);
        ASSERT_EQ(address.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->Authority(), c.authority);
        EXPECT_EQ(address->AuthorityAsGiven(), c.asGiven);
    }
}

enum class Host { kEsxi, kOvirt, kProxmox, kVbox };

const char* Name(Host host)
{
    switch (host) {
    case Host::kEsxi: return "ESXi";
    case Host::kOvirt: return "oVirt";
    case Host::kProxmox: return "Proxmox";
    case Host::kVbox: return "VirtualBox";
    }
    return "";
}

// What the client of host made of address: the address text it keeps (its
// URL) and, for those that have one, its connection failure.
struct Outcome {
    std::string url;
    std::string failure;
};

// Connects the client of host to address, its own port setting at
// ownPort where it has one (ESXi and oVirt use the platform's 443).
Outcome ConnectTo(Host host, const std::string& address, uint16_t ownPort)
{
    Outcome out;
    const std::string ca = httpfake::TestCa::Get().caFile;
    switch (host) {
    case Host::kEsxi: {
        EsxiSettings settings = DefaultEsxiSettings();
        settings.caFile = ca;
        WrapperESXI session(settings);
        EXPECT_NE(session.connect(Wide(address), L"user", L"pass"), 0u);
        out.url = session.url();
        break;
    }
    case Host::kOvirt: {
        WrapperKVM::KVMWrapper client;
        WrapperKVM::ClientSettings settings = WrapperKVM::DefaultClientSettings();
        settings.caFile = ca;
        client.CreateKVMWrapperImpl(settings);
        EXPECT_FALSE(client.Impl()->Connect(Wide(address), L"admin@internal", L"pw"));
        out.url = client.Impl()->EngineUrl();
        out.failure = client.Impl()->ConnectFailure();
        break;
    }
    case Host::kProxmox: {
        Proxmox::WrapperProxmox client;
        Proxmox::ClientSettings settings;
        settings.restPort = ownPort;
        settings.caFile = ca;
        client.CreateWrapperProxmoxImpl(settings);
        EXPECT_FALSE(client.Impl()->Connect(Wide(address), L"root", L"pw"));
        const std::wstring& url = client.Impl()->baseUrl;
        out.url.assign(url.begin(), url.end());
        out.failure = client.Impl()->connectFailure;
        break;
    }
    case Host::kVbox: {
        w32::testing::ScopedEnv port("VBOXBRIDGE_PORT", std::to_string(ownPort));
        Oracle::WrapperOracleVBox wrapper;
        EXPECT_NE(wrapper.GetHandler(), nullptr) << Oracle::DefaultBridgePath();
        EXPECT_FALSE(wrapper.Connect(Wide(address), L"user", L"pw"));
        out.failure = wrapper.GetLastError();
        break;
    }
    }
    return out;
}

TEST(HostAddress, EveryClientContactsThePortOfTheAddressOrItsOwn)
{
    for (Host host : {Host::kEsxi, Host::kOvirt, Host::kProxmox, Host::kVbox}) {
        SCOPED_TRACE(Name(host));
        const bool tls = host != Host::kVbox;
        const bool ownPortSettable = host == Host::kProxmox || host == Host::kVbox;
        // With a port: that port is contacted, whatever the client's own.
        {
            auto peer = Listener(tls);
            const std::string authority = "127.0.0.1:" + std::to_string(peer->port());
            const Outcome out = ConnectTo(host, authority, ClosedPort());
            EXPECT_GE(peer->accepted(), 1);
            const std::string url = host == Host::kEsxi    ? "https://" + authority + "/sdk"
                                    : host == Host::kOvirt ? "https://" + authority + "/ovirt-engine"
                                    : host == Host::kVbox  ? "http://" + authority + "/"
                                                           : "https://" + authority;
            if (host == Host::kVbox)
                EXPECT_NE(out.failure.find(url), std::string::npos) << out.failure;
            else
                EXPECT_EQ(out.url, url);
            EXPECT_EQ(out.failure.find(authority + ":"), std::string::npos) << out.failure;
        }
        // Without one: the client's own port.
        if (ownPortSettable) {
            auto peer = Listener(tls);
            const Outcome out = ConnectTo(host, "127.0.0.1", peer->port());
            EXPECT_GE(peer->accepted(), 1);
            const std::string authority = "127.0.0.1:" + std::to_string(peer->port());
            if (host == Host::kVbox)
                EXPECT_NE(out.failure.find("http://" + authority + "/"), std::string::npos) << out.failure;
            else
                EXPECT_EQ(out.url, "https://" + authority);
        } else {
            const Outcome out = ConnectTo(host, "127.0.0.1", 0);
            EXPECT_EQ(out.url, host == Host::kEsxi ? "https://127.0.0.1/sdk" : "https://127.0.0.1/ovirt-engine");
        }
        // An IPv6 address with a port goes into the URL in brackets.
        if (host != Host::kVbox) {
            const uint16_t closed = ClosedPort();
            const std::string authority = "[::1]:" + std::to_string(closed);
            const Outcome out = ConnectTo(host, authority, closed);
            const std::string url = host == Host::kEsxi    ? "https://" + authority + "/sdk"
                                    : host == Host::kOvirt ? "https://" + authority + "/ovirt-engine"
                                                           : "https://" + authority;
            EXPECT_EQ(out.url, url);
        }
    }
}

TEST(HostAddress, AnAddressThatIsNoHostAndPortIsRefusedBeforeAnyContact)
{
    Proxmox::WrapperProxmox client;
    Proxmox::ClientSettings settings;
    client.CreateWrapperProxmoxImpl(settings);
    EXPECT_FALSE(client.Impl()->Connect(L"127.0.0.1:8006:1", L"root", L"pw"));
    EXPECT_EQ(client.Impl()->connectFailure,
              "the host address '127.0.0.1:8006:1' is no host name or address with an optional :port");
}

} // namespace
