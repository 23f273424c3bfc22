// The WinHTTP stand-in against the fake HTTPS server: a request and its
// reply, the CA and TLS checks, and the failures of each step.
#include <winhttp.h>

#include "httpfake/raw.h"
#include "httpfake/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

using httpfake::RawConnection;
using httpfake::RawServer;
using httpfake::Request;
using httpfake::Server;
using httpfake::TestCa;

namespace {

// Widens byte by byte, which is right for ASCII text only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The outcome of one Post. error belongs to the step that failed: the send if sent is false,
// otherwise the receive.
struct Result {
    bool sent = false, received = false;
    DWORD error = 0, status = 0;
    std::string body;
};

// One POST the way the login makes it; reads the body in small pieces.
// receiveTimeoutMs 0 keeps the default; padding makes the body that long.
Result Post(uint16_t port, const std::string& caFile, DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2,
            const wchar_t* host = L"127.0.0.1", DWORD receiveTimeoutMs = 0, size_t padding = 0)
{
    Result r;
    HINTERNET session = WinHttpOpen(L"ProxmoxClient/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    // The options are set on the session before the connection and request are made from it.
    EXPECT_TRUE(WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols));
    if (receiveTimeoutMs) {
        EXPECT_TRUE(
            WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveTimeoutMs, sizeof receiveTimeoutMs));
    }
    std::wstring ca = Wide(caFile);
    // An empty name leaves the option unset, so the default trust applies; one of the tests relies
    // on that.
    if (!ca.empty()) {
        EXPECT_TRUE(WinHttpSetOption(session, WINHTTP_OPTION_CA_FILE, ca.data(), DWORD(ca.size())));
    }
    HINTERNET connect = WinHttpConnect(session, host, port, 0);
    HINTERNET request = WinHttpOpenRequest(connect, L"POST", L"/api2/extjs/access/ticket", nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    std::string body = "username=a%26b&password=p";
    // The max keeps the form data from being cut: with padding 0 the body stays at its 25
    // characters.
    body.resize(std::max(body.size(), padding), 'x');
    r.sent =
        WinHttpSendRequest(request, L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n",
                           DWORD(-1), body.data(), DWORD(body.size()), DWORD(body.size()), 0);
    // Read straight after the failed call, before the closing calls below can touch the last
    // error.
    if (!r.sent)
        r.error = GetLastError();
    if (r.sent) {
        r.received = WinHttpReceiveResponse(request, nullptr);
        if (!r.received)
            r.error = GetLastError();
        DWORD length = sizeof r.status;
        if (r.received)
            WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &r.status,
                                &length, nullptr);
        DWORD available = 0;
        // A failed receive skips the loop. The seven-byte buffer is smaller than most of what is
        // announced, so the reader must keep its place across many partial reads.
        while (r.received && WinHttpQueryDataAvailable(request, &available) && available) {
            char piece[7];
            DWORD got = 0;
            if (!WinHttpReadData(request, piece, std::min<DWORD>(available, sizeof piece), &got))
                break;
            r.body.append(piece, got);
        }
    }
    // Closed on the failure paths too, children before their parents.
    EXPECT_TRUE(WinHttpCloseHandle(request));
    EXPECT_TRUE(WinHttpCloseHandle(connect));
    EXPECT_TRUE(WinHttpCloseHandle(session));
    return r;
}

// Starts a fresh server for each test. Its one route echoes the request body, so a test can see
// what arrived, and adds 40000 characters so that the reply takes thousands of the seven-byte
// reads in Post.
class WinHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the generated CA no handshake could succeed, so the test stops here rather than
        // fail later for an unclear reason.
        ASSERT_FALSE(TestCa::Get().caFile.empty());
        server.route("POST", "/api2/extjs/access/ticket", [](const Request& r) {
            return httpfake::json(401, "{\"data\":{\"echo\":\"" + r.body + "\"},\"long\":\"" + std::string(40000, 'x') +
                                           "\"}");
        });
        ASSERT_TRUE(server.start());
    }
    Server server;
};

TEST_F(WinHttp, SendsTheRequestAndReadsTheWholeReply)
{
    Result r = Post(server.port(), TestCa::Get().caFile);
    ASSERT_TRUE(r.sent) << r.error;
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.status, 401u);
    // The prefix is 17 characters of JSON, the 25 of the form data and 3 that close the object, 45
    // in all. The size below adds 8 for the key of the long value, its 40000 characters and 2 to
    // close.
    EXPECT_EQ(r.body.substr(0, 45), "{\"data\":{\"echo\":\"username=a%26b&password=p\"},");
    EXPECT_EQ(r.body.size(), 45u + 8 + 40000 + 2);
    auto log = server.log();
    // One Post must reach the server as exactly one request, with no silent repeat.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("user-agent"), "ProxmoxClient/1.0");
    EXPECT_EQ(log[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[0].header("accept"), "application/json");
    // The port differs from the HTTPS default, so the Host header has to carry it.
    EXPECT_EQ(log[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
    // The host name in the certificate works as well as the address.
    EXPECT_TRUE(Post(server.port(), TestCa::Get().caFile, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, L"localhost").received);
}

TEST_F(WinHttp, RefusesUntrustedServersOldProtocolsPlainServersAndClosedPorts)
{
    // The handshake is part of WinHttpSendRequest, so a certificate that is not trusted shows as a
    // failed send, not as a failed receive.
    Result untrusted = Post(server.port(), TestCa::Get().untrustedCaFile);
    EXPECT_FALSE(untrusted.sent);
    EXPECT_EQ(untrusted.error, DWORD(ERROR_WINHTTP_SECURE_INVALID_CA));
    // Without a CA file the system's roots decide, and they do not know the test CA.
    EXPECT_FALSE(Post(server.port(), "").sent);
    Result old = Post(server.port(), TestCa::Get().caFile, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1);
    EXPECT_FALSE(old.sent);
    EXPECT_EQ(old.error, DWORD(ERROR_WINHTTP_SECURE_FAILURE));
    // The three refusals above must come before any request data is sent; a logged request would
    // mean that the form data, password included, had gone out.
    EXPECT_TRUE(server.log().empty());

    Server plain(false);
    ASSERT_TRUE(plain.start());
    Result noTls = Post(plain.port(), TestCa::Get().caFile);
    EXPECT_FALSE(noTls.sent);
    EXPECT_EQ(noTls.error, DWORD(ERROR_WINHTTP_SECURE_FAILURE));
    // The port is read while the server still runs; once stopped, it gives a port on which nothing
    // listens.
    uint16_t closed = plain.port();
    plain.stop();
    EXPECT_EQ(Post(closed, TestCa::Get().caFile).error, DWORD(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST(WinHttpHandles, WrongHandlesAndStatesFail)
{
    HINTERNET session = WinHttpOpen(L"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    // A session handle where a connection is required: valid, but of the wrong type.
    EXPECT_EQ(WinHttpOpenRequest(session, L"GET", L"/", nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
    HINTERNET connect = WinHttpConnect(session, L"127.0.0.1", 1, 0);
    // This request is never sent, so nothing has to listen on port 1. Asking for data must then
    // fail because of the request's state.
    HINTERNET request = WinHttpOpenRequest(connect, L"GET", L"/", nullptr, nullptr, nullptr, 0);
    DWORD n = 0;
    EXPECT_FALSE(WinHttpQueryDataAvailable(request, &n));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
    // The protocols belong to the session, as in Post; a request handle must refuse the option.
    EXPECT_FALSE(WinHttpSetOption(request, WINHTTP_OPTION_SECURE_PROTOCOLS, &n, sizeof n));
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
    EXPECT_FALSE(WinHttpCloseHandle(nullptr));
}

// A peer that answers with atOnce, then sends slowly and more bytes ("a"),
// 400 in all, one every 25 ms.
httpfake::RawScript Drip(std::string atOnce, std::string slowly)
{
    // Captures copies, because the script runs after Drip has returned. It reads the request
    // first, so the failure falls on the reply.
    return [atOnce, slowly](RawConnection& c) {
        c.readRequest();
        if (!c.write(atOnce))
            return;
        // 400 bytes at 25 ms take about 10 seconds, against a time-out of 1 second in the test.
        // Each gap is far shorter than that, so a time-out restarted by every byte would not fire:
        // the limit has to cover the whole reply.
        for (size_t i = 0; i < 400 && c.write(std::string(1, i < slowly.size() ? slowly[i] : 'a')); ++i)
            if (!c.pause(std::chrono::milliseconds(25)))
                return;
    };
}

// Peers that misbehave after the handshake: each request fails with the
// right error, in about the time the receive time-out gives, and the program
// lives on (a write to a peer that has gone raises no SIGPIPE).
TEST(WinHttpHostilePeers, EndEachRequestWithAnError)
{
    ASSERT_FALSE(TestCa::Get().caFile.empty());
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        httpfake::RawScript script;
        size_t padding;
        bool sent; // whether the failure comes with the reply rather than the request
        DWORD error;
    };
    // The first case sends 16 MiB so that the client is still writing when the peer closes. The
    // others fail while the reply is read, hence sent is true for them.
    const Case cases[] = {
        {"closes before reading a large request", [](RawConnection& c) { c.close(); }, 16u << 20, false,
         DWORD(ERROR_WINHTTP_CONNECTION_ERROR)},
        {"sends its header a byte at a time", Drip("", "HTTP/1.1 200 OK\r\nX-Slow: "), 0, true,
         DWORD(ERROR_WINHTTP_TIMEOUT)},
        {"sends its body a byte at a time", Drip("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", ""), 0, true,
         DWORD(ERROR_WINHTTP_TIMEOUT)},
        {"gives a chunk size of -1",
         [](RawConnection& c) {
             c.readRequest();
             // A signed parse would accept -1, or turn it into a huge size; it has to be refused
             // as malformed.
             c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\nabc\r\n0\r\n\r\n");
             // Keeps the connection open beyond the 1 second time-out, so the expected error must
             // come from parsing and not from a close.
             c.pause(5s);
         },
         0, true, DWORD(ERROR_WINHTTP_INVALID_SERVER_RESPONSE)},
        {"gives more header lines than a reply may have",
         [](RawConnection& c) {
             c.readRequest();
             std::string head = "HTTP/1.1 200 OK\r\n";
             // Every line is well formed and the reply is otherwise complete, which leaves the
             // number of lines as the only reason to refuse it.
             for (int i = 0; i < 300; ++i)
                 head += "X-Line-" + std::to_string(i) + ": a\r\n";
             c.write(head + "Content-Length: 2\r\n\r\n{}");
             c.pause(5s);
         },
         0, true, DWORD(ERROR_WINHTTP_INVALID_SERVER_RESPONSE)},
        {"sends headers without end",
         [](RawConnection& c) {
             c.readRequest();
             const std::string line = "X-Endless: " + std::string(1000, 'h') + "\r\n";
             if (!c.write("HTTP/1.1 200 OK\r\n"))
                 return;
             // At 1013 bytes a line this stops after about 66 million bytes, so the script ends
             // even if the client keeps reading. Normally the write fails first, once the client
             // has given up.
             for (int i = 0; i < 64 * 1024 && c.write(line); ++i) { }
         },
         0, true, DWORD(ERROR_WINHTTP_INVALID_SERVER_RESPONSE)},
        {"gives a chunk larger than a reply may be",
         [](RawConnection& c) {
             c.readRequest();
             // The size line announces 2^48 - 1 bytes and three follow. The client must refuse on
             // the size itself; waiting for the data would end in a time-out, a different error.
             c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffff\r\nabc");
             c.pause(5s);
         },
         0, true, DWORD(ERROR_WINHTTP_INVALID_SERVER_RESPONSE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer peer(c.script);
        ASSERT_TRUE(peer.start());
        // The 1000 ms time-out keeps the slow cases short and lies well below the 5 second pauses
        // of the scripts.
        Result r =
            Post(peer.port(), TestCa::Get().caFile, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, L"127.0.0.1", 1000, c.padding);
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_FALSE(r.received);
        EXPECT_EQ(r.error, c.error);
        peer.stop();
    }
}

// The peak resident size of this process (VmHWM), in bytes.
static uint64_t PeakResident()
{
    std::ifstream status("/proc/self/status");
    // The line looks like "VmHWM: 2048 kB". After the six characters of the label stoull skips the
    // blanks and stops at the unit, giving 2048 * 1024 = 2097152. Without such a line the result
    // is 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A reply of 600 MiB without a length is refused at the 256 MiB limit, the
// body grown only up to it (doubling past it reached 512 MiB and more).
TEST(WinHttpHostilePeers, ABodyBeyondTheLimitIsRefusedAtIt)
{
    RawServer peer([](RawConnection& c) {
        c.readRequest();
        if (!c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            return;
        const std::string block(1 << 20, 'b');
        for (int i = 0; i < 600 && c.write(block); ++i) { }
        c.close();
    });
    ASSERT_TRUE(peer.start());
    const uint64_t before = PeakResident();
    Result r = Post(peer.port(), TestCa::Get().caFile, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, L"127.0.0.1", 30000, 0);
    // The kernel reads the resident count roughly: a later peak can read some pages lower.
    const uint64_t after = PeakResident();
    const uint64_t growth = after > before ? after - before : 0;
    peer.stop();
    EXPECT_FALSE(r.received);
    EXPECT_EQ(r.error, DWORD(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
    EXPECT_LT(growth, uint64_t(420) << 20) << "peak grew by " << growth;
}

} // namespace
