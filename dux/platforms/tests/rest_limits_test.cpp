// What a REST client reads of a hostile reply: endless headers, too many
// header names, a body larger than it declares room for, one chunk larger
// than the bound. Each is refused as "reply too large" while the process's
// peak memory stays near the bound, not near what the peer sends.
#include "support/RestClient.h"

#include <httpfake/raw.h>
#include <httpfake/server.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The peak resident size of this process (VmHWM), in bytes.
std::uint64_t PeakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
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
struct Outcome {
    int status = 0;
    std::string body;
    std::string failure;
};

Outcome Get(std::uint16_t port)
{
    Outcome out;
    web::http::client::http_client_config config;
    config.set_timeout(std::chrono::seconds(60));
    const std::string ca = httpfake::TestCa::Get().caFile;
    config.set_ssl_context_callback([ca](boost::asio::ssl::context& ctx) { ctx.load_verify_file(ca); });
    auto client = support::NewRestClient(web::uri("https://127.0.0.1:" + std::to_string(port)), config, kLimit);
    web::http::http_request get(web::http::methods::GET);
    try {
        auto sent = support::SendBounded(client, get, kLimit);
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
        const std::uint64_t before = PeakResident();
        const Outcome out = Get(peer.port());
        const std::uint64_t growth = PeakResident() - before;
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
        const Outcome out = Get(peer.port());
        peer.stop();
        EXPECT_EQ(out.failure, "");
        EXPECT_EQ(out.status, 200);
        EXPECT_EQ(out.body, json);
    }
}

} // namespace
