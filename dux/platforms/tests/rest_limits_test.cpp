// What a REST client reads of a hostile reply: endless headers, too many
// header names, a body larger than it declares room for, one chunk larger
// than the bound. Each is refused as "reply too large" while the process's
// peak memory stays near the bound, not near what the peer sends.
#include "support/RestClient.h"

#include "httpfake/raw.h"
#include "httpfake/server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The process's resident size (VmRSS) or its peak (VmHWM), in bytes.
std::uint64_t Resident(const char* field = "VmHWM:")
{
    std::ifstream status("/proc/self/status");
    const std::string key = field;
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

std::uint64_t PeakResident() { return Resident(); }

// How far the peak rose above `before` (what ResetPeak returned). The kernel
// keeps the resident count per processor and reads it roughly, so the peak
// read later can be some pages below the resident size read at the reset:
// that is no growth, not a wrap-around to 16 EiB.
std::uint64_t PeakGrowth(std::uint64_t before)
{
    const std::uint64_t peak = PeakResident();
    return peak > before ? peak - before : 0;
}

// Brings the peak down to what is resident now, so that a case's growth is
// its own and not hidden under the peak of an earlier one; returns it.
std::uint64_t ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return Resident("VmRSS:");
}

constexpr std::uint64_t kLimit = std::uint64_t(8) << 20; // the test clients' bound on a body
constexpr std::uint64_t kSent = std::uint64_t(256) << 20; // what a hostile peer sends at most

// Sends the head, then repeat again and again until kSent bytes are out or
// the client has gone.
httpfake::RawScript Reply(std::string head, std::string repeat)
{
    return [head, repeat](httpfake::RawConnection& c) {
        c.readRequest();
        if (!c.write(head))
            return;
        for (std::uint64_t sent = head.size(); sent < kSent && !repeat.empty(); sent += repeat.size())
            if (!c.write(repeat))
                return;
        c.close();
    };
}

// The reply to a GET of the client bounded at kLimit: its status and body,
// or the reason of its failure.
struct ReplyRead {
    int status = 0;
    std::string body;
    std::string failure;
};

enum class Transport { https, http };

const char* Name(Transport t) { return t == Transport::https ? "https" : "http"; }

ReplyRead Get(std::uint16_t port, Transport transport = Transport::https, std::uint64_t bound = kLimit)
{
    ReplyRead out;
    web::http::client::http_client_config config;
    config.set_timeout(std::chrono::seconds(60));
    const std::string ca = httpfake::TestCa::Get().caFile;
    config.set_ssl_context_callback([ca](boost::asio::ssl::context& ctx) { ctx.load_verify_file(ca); });
    auto client = support::NewRestClient(
        web::uri(std::string(Name(transport)) + "://127.0.0.1:" + std::to_string(port)), config, bound);
    web::http::http_request get(web::http::methods::GET);
    try {
        auto sent = support::SendBounded(client, get, bound);
        web::http::http_response response = sent.response.get();
        response.content_ready().get();
        out.status = response.status_code();
        out.body.assign(sent.body->bytes.begin(), sent.body->bytes.end());
    } catch (const std::exception& e) {
        out.failure = support::RestFailureReason(e);
    }
    return out;
}

std::string ManyHeaders(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "X-Header-" + std::to_string(i) + ": a\r\n";
    return text;
}

TEST(RestLimits, AHostileReplyIsRefusedWithinTheBound)
{
    const std::string line = "X-Endless: " + std::string(1000, 'h') + "\r\n";
    const std::string block(64 << 10, 'b');
    struct Case {
        const char* name;
        std::string head;
        std::string repeat;
    };
    const Case cases[] = {
        {"endless headers", "HTTP/1.1 200 OK\r\n", line},
        {"too many header names", "HTTP/1.1 200 OK\r\n" + ManyHeaders(1000) + "Content-Length: 2\r\n\r\n{}", ""},
        {"a declared body beyond the bound",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 629145600\r\n\r\n", block},
        {"a body beyond the bound without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", block},
        {"one chunk beyond the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000\r\n", block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httpfake::RawServer peer(Reply(c.head, c.repeat));
        ASSERT_TRUE(peer.start());
        const std::uint64_t before = ResetPeak();
        const ReplyRead out = Get(peer.port());
        const std::uint64_t growth = PeakGrowth(before);
        peer.stop();
        EXPECT_EQ(out.failure.rfind("reply too large (", 0), 0u) << out.failure << " status " << out.status;
        // The bound and the library's buffers around it, far below what was sent.
        EXPECT_LT(growth, std::uint64_t(64) << 20) << "peak grew by " << growth;
    }
}

TEST(RestLimits, RepliesWithinTheBoundAreRead)
{
    const std::string json = "{\"a\":\"" + std::string(3 << 20, 'x') + "\"}";
    char size[32];
    snprintf(size, sizeof size, "%zx", json.size());
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(json.size()) + "\r\n" + ManyHeaders(200) + "\r\n" + json},
        {"in chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + json + "\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httpfake::RawServer peer(Reply(c.reply, ""));
        ASSERT_TRUE(peer.start());
        const ReplyRead out = Get(peer.port());
        peer.stop();
        EXPECT_EQ(out.failure, "");
        EXPECT_EQ(out.status, 200);
        EXPECT_EQ(out.body, json);
    }
}

// The status line and headers are bounded by kRestHeaderMaxBytes and
// kRestHeaderMaxCount whatever the body's bound, on each transport. Endless
// headers over plain HTTP are not in the table: the library reads a plain
// socket itself, with no layer of ours below it (docs/ovirt.md).
TEST(RestLimits, HeadersAreBoundedWhateverTheBodyBound)
{
    const std::string line = "X-Endless: " + std::string(1000, 'h') + "\r\n";
    std::string names;
    for (int i = 0; i < 4096; ++i)
        names += "X-Name-" + std::to_string(i) + ": n\r\n";
    struct Case {
        const char* name;
        std::string head;
        std::string repeat;
        bool overPlainHttp;
        const char* reason;
    };
    // clang-format off
    const Case cases[] = {
        {"endless headers", "HTTP/1.1 200 OK\r\n", line, false, "status line and headers"},
        {"endless header names", "HTTP/1.1 200 OK\r\n", names, false, "status line and headers"},
        {"too many header names before a body",
         "HTTP/1.1 200 OK\r\n" + ManyHeaders(300) + "Content-Length: 268435456\r\n\r\n", std::string(64 << 10, 'b'),
         true, "header names"},
    };
    // clang-format on
    for (const Transport transport : {Transport::https, Transport::http})
        for (const std::uint64_t bound : {support::kRestReplyMaxBytes, support::kRestFileMaxBytes})
            for (const Case& c : cases) {
                if (transport == Transport::http && !c.overPlainHttp)
                    continue;
                SCOPED_TRACE(std::string(Name(transport)) + ", bound " + std::to_string(bound) + ": " + c.name);
                httpfake::RawServer peer(Reply(c.head, c.repeat), transport == Transport::https);
                ASSERT_TRUE(peer.start());
                const std::uint64_t before = ResetPeak();
                const ReplyRead out = Get(peer.port(), transport, bound);
                const std::uint64_t growth = PeakGrowth(before);
                peer.stop();
                EXPECT_EQ(out.failure.rfind("reply too large (", 0), 0u) << out.failure << " status " << out.status;
                EXPECT_NE(out.failure.find(c.reason), std::string::npos) << out.failure;
                // A megabyte of headers and the library's buffers and maps
                // around it; the peer sent 256 MiB.
                EXPECT_LT(growth, std::uint64_t(32) << 20) << "peak grew by " << growth;
            }
}

// Good replies still read whole under the two-phase budget: headers close to
// their bound, a body much larger than the headers' share that starts in the
// same write as the headers (a read-ahead past the headers would be refused
// if the body's share came late), a body in many chunks and in one large one.
TEST(RestLimits, GoodRepliesReadOnEveryTransport)
{
    std::string bigHeaders;
    for (int i = 0; i < 240; ++i)
        bigHeaders += "X-Big-" + std::to_string(i) + ": " + std::string(3900, 'v') + "\r\n";
    std::string large(12 << 20, 'x');
    for (size_t i = 0; i < large.size(); i += 4093)
        large[i] = char('a' + i % 26);
    std::string chunked;
    for (size_t at = 0; at < large.size(); at += 65536) {
        char size[32];
        const size_t n = std::min<size_t>(65536, large.size() - at);
        snprintf(size, sizeof size, "%zx\r\n", n);
        chunked += size + large.substr(at, n) + "\r\n";
    }
    char oneSize[32];
    snprintf(oneSize, sizeof oneSize, "%zx\r\n", large.size());
    const std::string length = "Content-Length: " + std::to_string(large.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"headers near their bound", "HTTP/1.1 200 OK\r\n" + bigHeaders + length + "\r\n" + large},
        {"a large body right after the headers", "HTTP/1.1 200 OK\r\n" + length + "\r\n" + large},
        {"a body in many chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n"},
        {"a body in one chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(oneSize) + large + "\r\n0\r\n\r\n"},
    };
    for (const Transport transport : {Transport::https, Transport::http})
        for (const std::uint64_t bound : {support::kRestReplyMaxBytes, support::kRestFileMaxBytes})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(Name(transport)) + ", bound " + std::to_string(bound) + ": " + c.name);
                httpfake::RawServer peer(Reply(c.reply, ""), transport == Transport::https);
                ASSERT_TRUE(peer.start());
                const ReplyRead out = Get(peer.port(), transport, bound);
                peer.stop();
                EXPECT_EQ(out.failure, "");
                EXPECT_EQ(out.status, 200);
                EXPECT_TRUE(out.body == large) << "body of " << out.body.size() << " bytes";
            }
}

} // namespace
