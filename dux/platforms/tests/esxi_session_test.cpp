// The ESXi session against the simulated host over TLS: login and its
// faults, the certificate checks, the property read with its type check, and
// the task wait.
#include "dux/platforms/WrapperESXI.h"

#include "dux/converters/testing/ConverterTesting.h"

#include "dux/platforms/vim25/VimBindingProxy.h"
#include "soapH.h"

#include "httpfake/raw.h"
#include "httpfake/server.h"
#include <vcsim/vcsim.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

using VMConverter::testing::LogCapture;

// The session with its protected parts open to the test.
class EsxiClient : public WrapperESXI {
public:
    using WrapperESXI::m_proxy;
    using WrapperESXI::m_pServiceContent;
    using WrapperESXI::m_soap;
    using WrapperESXI::newMor;
    using WrapperESXI::WrapperESXI;

    // The references of one property that holds an array of them.
    std::vector<MorPair> children(const ns1__ManagedObjectReference* mor, const std::string& path)
    {
        _ns1__RetrievePropertiesExResponse r;
        std::vector<MorPair> out;
        if (RetrievePropertiesEx(mor, {path}, r) != 0 ||
            !IsValidResponse(r, SOAP_TYPE_ns1__ArrayOfManagedObjectReference))
            return out;
        for (auto* m : static_cast<ns1__ArrayOfManagedObjectReference*>(r.returnval->objects[0]->propSet[0]->val)
                           ->ManagedObjectReference)
            out.push_back({m->type, m->__item});
        return out;
    }
    MorPair reference(const ns1__ManagedObjectReference* mor, const std::string& path)
    {
        _ns1__RetrievePropertiesExResponse r;
        if (RetrievePropertiesEx(mor, {path}, r) != 0 || !IsValidResponse(r, SOAP_TYPE_ns1__ManagedObjectReference))
            return {};
        auto* m = static_cast<ns1__ManagedObjectReference*>(r.returnval->objects[0]->propSet[0]->val);
        return {m->type, m->__item};
    }
    // The first VM of the first datacenter.
    MorPair firstVm()
    {
        auto dcs = children(m_pServiceContent->rootFolder, "childEntity");
        if (dcs.empty())
            return {};
        MorPair folder = reference(newMor(dcs[0]), "vmFolder");
        auto vms = children(newMor(folder), "childEntity");
        return vms.empty() ? MorPair{} : vms[0];
    }
};

EsxiSettings trusted()
{
    EsxiSettings s;
    s.caFile = vcsim::Simulator::caFile();
    s.taskLimitSeconds = 60;
    s.waitSeconds = 1;
    return s;
}

// The SHA-1 thumbprint of the simulator's certificate, as "AA:BB:...".
std::string simThumbprint()
{
    std::string cmd = "openssl x509 -noout -fingerprint -sha1 -in '" + httpfake::TestCa::Get().certFile + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256] = {};
    if (p) {
        if (!fgets(buf, sizeof buf, p))
            buf[0] = 0;
        pclose(p);
    }
    std::string line = buf;
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return {};
    line = line.substr(eq + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::wstring hostOf(const vcsim::Simulator& sim) { return L"127.0.0.1:" + std::to_wstring(sim.port()); }

class EsxiSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new vcsim::Simulator;
        ASSERT_TRUE(sim->start()) << sim->error();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static vcsim::Simulator* sim;
};
vcsim::Simulator* EsxiSession::sim = nullptr;

TEST_F(EsxiSession, ConnectsLogsOutAndReconnects)
{
    EsxiClient s(trusted());
    LogCapture log;
    ASSERT_EQ(s.connect(hostOf(*sim), L"user", L"pass"), 0u) << std::string(s.lastError().begin(), s.lastError().end());
    EXPECT_TRUE(s.isConnected());
    EXPECT_EQ(s.url(), "https://127.0.0.1:" + std::to_string(sim->port()) + "/sdk");
    EXPECT_TRUE(log.Has("INFO: WrapperESXI::connect: m_url - " + s.url()));
    // connect again disconnects first.
    ASSERT_EQ(s.connect(hostOf(*sim), L"user", L"pass"), 0u);
    s.disconnect();
    s.disconnect();
    EXPECT_FALSE(s.isConnected());
    EXPECT_TRUE(s.url().empty());
    EXPECT_FALSE(log.HasPart("Logout fail"));
}

TEST_F(EsxiSession, WrongPasswordLeavesTheFaultString)
{
    EsxiClient s(trusted());
    LogCapture log;
    uint32_t rc = s.connect(hostOf(*sim), L"user", L"wrong");
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, 0xFFFFFFFFu);
    EXPECT_TRUE(log.Has("ERROR: WrapperESXI::connect: m_proxy->Login fail - " + std::to_string(rc)));
    // The quoted fault string of the host, not the whole printed fault.
    EXPECT_FALSE(s.lastError().empty());
    EXPECT_EQ(s.lastError().find(L'\n'), std::wstring::npos);
    EXPECT_EQ(s.lastError(), L"Login failure") << std::string(s.lastError().begin(), s.lastError().end());
}

// A host that sends its reply a byte at a time holds the session for as
// long as the whole-message limit (here 2 s), not for a wait per byte: the
// call ends long before the host's 10 s of bytes are through.
TEST(EsxiHostileHost, ASlowReplyEndsAtTheTransferLimit)
{
    using namespace std::chrono_literals;
    std::atomic<size_t> sent{0};
    httpfake::RawServer host([&](httpfake::RawConnection& c) {
        c.readRequest();
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n<";
        for (size_t i = 0; i < 200 && c.write(std::string(1, i < head.size() ? head[i] : ' ')); ++i) {
            sent = i + 1;
            if (!c.pause(50ms))
                return;
        }
    });
    ASSERT_TRUE(host.start());
    EsxiSettings s = trusted();
    s.caFile = httpfake::TestCa::Get().caFile;
    s.transferSeconds = 2;
    EsxiClient session(s);
    LogCapture log;
    EXPECT_NE(session.connect(L"127.0.0.1:" + std::to_wstring(host.port()), L"user", L"pass"), 0u);
    EXPECT_FALSE(session.isConnected());
    // The call ended while the host was still sending.
    EXPECT_LT(sent.load(), 200u);
    host.stop();
}

TEST_F(EsxiSession, CertificateIsVerifiedOrPinned)
{
    // The system's roots do not know the test CA: refused before any login.
    {
        EsxiSettings s = trusted();
        s.caFile.clear();
        EsxiClient session(s);
        EXPECT_NE(session.connect(hostOf(*sim), L"user", L"pass"), 0u);
        EXPECT_FALSE(session.isConnected());
    }
    // Another CA: refused.
    {
        EsxiSettings s = trusted();
        s.caFile = httpfake::TestCa::Get().untrustedCaFile;
        EsxiClient session(s);
        EXPECT_NE(session.connect(hostOf(*sim), L"user", L"pass"), 0u);
    }
    // Pinned to the host's thumbprint (lower case as well): accepted without
    // any CA; another thumbprint is refused.
    const std::string pin = simThumbprint();
    ASSERT_EQ(pin.size(), 59u) << pin;
    for (const std::string& tp : {pin, std::string(pin).replace(0, 2, "00")}) {
        EsxiSettings s = trusted();
        s.caFile = httpfake::TestCa::Get().untrustedCaFile;
        s.thumbprint = tp;
        EsxiClient session(s);
        const bool good = tp == pin;
        EXPECT_EQ(session.connect(hostOf(*sim), L"user", L"pass") == 0, good)
            << tp << " " << VMConverter::ToUtf8(session.lastError());
    }
}

// The certificate a host presents, asked of a host that accepts the
// connection and never says a word: the question ends, unanswered.
TEST(EsxiCertificate, AHostThatNeverAnswersDoesNotHoldTheCaller)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);

    EsxiSettings s = trusted();
    s.sendSeconds = s.receiveSeconds = 1;
    EsxiClient session(s);
    std::string thumbprint = "unchanged";
    bool trustedCertificate = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.presentedCertificate(L"127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)), thumbprint,
                                              trustedCertificate));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(thumbprint, "");
    EXPECT_FALSE(trustedCertificate);
    close(listener);
}

TEST_F(EsxiSession, PropertyReadChecksTheTypeAndTheWaitFollowsATask)
{
    EsxiClient s(trusted());
    ASSERT_EQ(s.connect(hostOf(*sim), L"user", L"pass"), 0u);
    LogCapture log;
    // The root folder's children come back as an array of references
    // (xsi:type decoded), not as a single reference.
    _ns1__RetrievePropertiesExResponse r;
    ASSERT_EQ(s.RetrievePropertiesEx(s.m_pServiceContent->rootFolder, {"childEntity"}, r), 0u);
    EXPECT_TRUE(s.IsValidResponse(r, SOAP_TYPE_ns1__ArrayOfManagedObjectReference));
    EXPECT_FALSE(s.IsValidResponse(r, SOAP_TYPE_ns1__ManagedObjectReference));
    EXPECT_TRUE(log.Has("WARNING: WrapperESXI::IsValidResponse: object id - 0"));
    // Two properties: not valid, one warning per property.
    log.Clear();
    _ns1__RetrievePropertiesExResponse two;
    ASSERT_EQ(s.RetrievePropertiesEx(s.m_pServiceContent->rootFolder, {"childEntity", "name"}, two), 0u);
    EXPECT_FALSE(s.IsValidResponse(two, SOAP_TYPE_ns1__ArrayOfManagedObjectReference));
    EXPECT_TRUE(log.HasPart("WARNING: WrapperESXI::IsValidResponse: propSet id - 1, type - "));
    // No reference: refused before any exchange.
    EXPECT_EQ(s.RetrievePropertiesEx(nullptr, {"name"}, r), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Has("ERROR: WrapperESXI::RetrievePropertiesEx: in mor is fail"));

    // A snapshot task, waited for to its end; its result is the snapshot.
    WrapperESXI::MorPair vm = s.firstVm();
    ASSERT_EQ(vm.type, "VirtualMachine");
    _ns1__CreateSnapshot_USCORETask snap;
    snap._USCOREthis = s.newMor(vm);
    snap.name = "before copy";
    snap.quiesce = true;
    _ns1__CreateSnapshot_USCORETaskResponse task;
    ASSERT_EQ(s.m_proxy->CreateSnapshot_USCORETask(&snap, task), SOAP_OK);
    ASSERT_NE(task.returnval, nullptr);
    bool success = false;
    xsd__anyType* result = nullptr;
    EXPECT_EQ(s.Wait(task.returnval, success, &result), 0u);
    EXPECT_TRUE(success);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->soap_type(), SOAP_TYPE_ns1__ManagedObjectReference);
    EXPECT_EQ(static_cast<ns1__ManagedObjectReference*>(result)->type, "VirtualMachineSnapshot");

    // A task that fails: success false, its message as the last error.
    _ns1__RemoveSnapshot_USCORETask remove;
    remove._USCOREthis = s.newMor({"VirtualMachineSnapshot", "snapshot-none"});
    remove.removeChildren = true;
    _ns1__RemoveSnapshot_USCORETaskResponse removed;
    int rc = s.m_proxy->RemoveSnapshot_USCORETask(&remove, removed);
    if (rc == SOAP_OK && removed.returnval) {
        EXPECT_EQ(s.Wait(removed.returnval, success, &result), 0u);
        EXPECT_FALSE(success);
    } else {
        EXPECT_NE(rc, SOAP_OK);
    }
    // The keep-alive pass answers within its wait time.
    EXPECT_EQ(s.performUpdates(), 0u) << VMConverter::ToUtf8(s.lastError());
}

// A task of the simulated host that is queued, then running, then done.
std::string slowTask(const vcsim::Simulator& sim, int queuedMs, int runningMs)
{
    std::string cmd = "curl -s --cacert '" + vcsim::Simulator::caFile() +
                      "' 'https://127.0.0.1:" + std::to_string(sim.port()) +
                      "/slowtask?queued=" + std::to_string(queuedMs) + "&running=" + std::to_string(runningMs) + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[128] = {};
    if (p) {
        if (!fgets(buf, sizeof buf, p))
            buf[0] = 0;
        pclose(p);
    }
    return buf;
}

TEST_F(EsxiSession, QueuedThenRunningTaskIsWaitedFor)
{
    EsxiClient s(trusted());
    ASSERT_EQ(s.connect(hostOf(*sim), L"user", L"pass"), 0u);
    // Each stage outlasts the host's answer time (1 s): the wait also sees
    // answers without a change.
    const std::string task = slowTask(*sim, 1500, 1500);
    ASSERT_EQ(task.rfind("task-", 0), 0u) << task;
    bool success = false;
    xsd__anyType* result = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Wait(s.newMor({"Task", task}), success, &result), 0u);
    EXPECT_TRUE(success) << VMConverter::ToUtf8(s.lastError());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(EsxiSession, TaskWaitEndsAtItsLimit)
{
    EsxiSettings settings = trusted();
    settings.taskLimitSeconds = 1;
    EsxiClient s(settings);
    ASSERT_EQ(s.connect(hostOf(*sim), L"user", L"pass"), 0u);
    const std::string task = slowTask(*sim, 4000, 100);
    ASSERT_EQ(task.rfind("task-", 0), 0u) << task;
    LogCapture log;
    bool success = true;
    EXPECT_EQ(s.Wait(s.newMor({"Task", task}), success, nullptr), 0u);
    EXPECT_FALSE(success);
    EXPECT_TRUE(log.Has("ERROR: WrapperESXI::Wait: the task did not end within 1 s"));
}

} // namespace

// A fault whose text lies outside Latin-1 reaches the caller whole: the
// session reads the host's texts as UTF-8.
TEST(EsxiHostileHost, AFaultOutsideLatin1IsReadAsUtf8)
{
    const std::string text = "für ŁAB サーバ";
    httpfake::RawServer host([&](httpfake::RawConnection& c) {
        c.readRequest();
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><soapenv:Fault>"
            "<faultcode>ServerFaultCode</faultcode><faultstring>" +
            text + "</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>";
        c.write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        c.close();
    });
    ASSERT_TRUE(host.start());
    EsxiSettings s = trusted();
    s.caFile = httpfake::TestCa::Get().caFile;
    EsxiClient session(s);
    EXPECT_NE(session.connect(L"127.0.0.1:" + std::to_wstring(host.port()), L"user", L"pass"), 0u);
    EXPECT_EQ(session.lastError(), L"für ŁAB サーバ") << VMConverter::ToUtf8(session.lastError());
    host.stop();
}
