// What the units that use the REST client share: how a client is made, a
// bound on what one reply may bring, and the reason of a failed request in
// words. Only for units that use the REST client already.
//
// How a client is made: the library's thread pool registers the join of
// its threads at exit when the library is loaded, before any code of ours
// runs, and OpenSSL registers its clean-up when it is first set up, later;
// exit handlers run last first. OpenSSL was therefore cleaned up while a pool
// thread still freed a TLS connection, and the program crashed or hung on its
// way out after its work was done. OpenSSL is set up as the program is
// loaded, without a clean-up at exit (the system takes back its memory with
// the process), in every program that holds a unit that makes a client
// through NewRestClient.
#pragma once

#include <cpprest/http_client.h>
#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <cpprest/producerconsumerstream.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace support {

// Set as the program is loaded, before anything else sets OpenSSL up (see
// above).
inline const bool kTlsSetUpWithoutExitCleanUp = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// A client of base; see above for why every client is made here.
inline web::http::client::http_client NewRestClient(const web::uri& base,
                                                    const web::http::client::http_client_config& config = {})
{
    static_cast<void>(kTlsSetUpWithoutExitCleanUp);
    return web::http::client::http_client(base, config);
}

// Replies of the REST services (JSON and XML texts) and files they serve.
constexpr std::uint64_t kRestReplyMaxBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t kRestFileMaxBytes = std::uint64_t(1) << 46;

struct RestReplyTooLarge : std::length_error {
    explicit RestReplyTooLarge(std::uint64_t limit)
        : std::length_error("the reply is larger than " + std::to_string(limit) + " bytes or declares a wrong size")
    { }
};

// The body of one reply: kept in bytes, or handed to write (a file) when
// one is given. Only the client's writes are served; nothing reads it back
// through the stream.
class RestReplyBody : public concurrency::streams::details::basic_producer_consumer_buffer<std::uint8_t> {
public:
    using Writer = std::function<bool(const std::uint8_t*, size_t)>;
    explicit RestReplyBody(std::uint64_t limit, Writer write = {})
        : basic_producer_consumer_buffer<std::uint8_t>(512), limit_(limit), write_(std::move(write))
    { }

    std::vector<unsigned char> bytes;
    std::uint64_t size() const { return total_; }

    std::uint8_t* _alloc(size_t) override { return nullptr; }

protected:
    pplx::task<size_t> _putn(const std::uint8_t* data, size_t count) override
    {
        if (count > limit_ - total_)
            return pplx::task_from_exception<size_t>(RestReplyTooLarge(limit_));
        if (write_) {
            if (!write_(data, count))
                return pplx::task_from_exception<size_t>(std::runtime_error("the reply could not be stored"));
        } else {
            // Grown by doubling, but never past the bound: a reply near it
            // costs about its size, not twice.
            const size_t need = bytes.size() + count;
            if (need > bytes.capacity())
                bytes.reserve(size_t(std::min<std::uint64_t>(std::max<std::uint64_t>(need, 2 * bytes.capacity()),
                                                             std::max<std::uint64_t>(need, limit_))));
            bytes.insert(bytes.end(), data, data + count);
        }
        total_ += count;
        return pplx::task_from_result(count);
    }
    pplx::task<int_type> _putc(std::uint8_t c) override
    {
        return _putn(&c, 1).then([c](size_t) { return int_type(c); });
    }

private:
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    Writer write_;
};

// Sends the reply's body of request into a new bounded body; read it after
// the response's content_ready(). The headers are read by the client's
// transport before any of this: it has no setting that bounds their size or
// count (its configuration bounds only the time a request takes), so they
// are bounded by the request's time-out alone.
inline std::shared_ptr<RestReplyBody> LimitReply(web::http::http_request& request,
                                                 std::uint64_t maxBytes = kRestReplyMaxBytes,
                                                 RestReplyBody::Writer write = {})
{
    auto body = std::make_shared<RestReplyBody>(maxBytes, std::move(write));
    request.set_response_stream(concurrency::streams::streambuf<std::uint8_t>(body).create_ostream());
    return body;
}

// The JSON value of a bounded body, read as the client's own extract_json
// reads it: null for an empty body or one without a content type, an
// http_exception for another content type.
inline web::json::value JsonOfReply(const web::http::http_response& response, const RestReplyBody& body)
{
    std::string type = response.headers().content_type();
    type = type.substr(0, type.find(';'));
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    type.erase(0, type.find_first_not_of(' '));
    type.erase(type.find_last_not_of(' ') + 1);
    if (type.empty() || body.bytes.empty())
        return web::json::value();
    static const char* const kJsonTypes[] = {"application/json",
                                             "application/x-json",
                                             "text/json",
                                             "text/x-json",
                                             "text/javascript",
                                             "text/x-javascript",
                                             "application/javascript",
                                             "application/x-javascript"};
    if (std::none_of(std::begin(kJsonTypes), std::end(kJsonTypes), [&](const char* t) { return type == t; }))
        throw web::http::http_exception(
            "Incorrect Content-Type: must be textual to extract_string, JSON to extract_json.");
    return web::json::value::parse(std::string(body.bytes.begin(), body.bytes.end()));
}

// "certificate problem", "refused connection", "time-out", "reply too large"
// or "no connection", followed by the client's own text.
inline std::string RestFailureReason(const std::exception& e)
{
    std::string text = e.what();
    std::string reason = "no connection";
    if (dynamic_cast<const RestReplyTooLarge*>(&e)) {
        reason = "reply too large";
    } else if (const auto* h = dynamic_cast<const web::http::http_exception*>(&e)) {
        const std::error_code code = h->error_code();
        if (code == std::errc::connection_refused || text.find("refused") != std::string::npos ||
            text.find("Failed to connect") != std::string::npos)
            reason = "refused connection";
        else if (code == std::errc::timed_out || text.find("timed out") != std::string::npos)
            reason = "time-out";
        else if (text.find("SSL") != std::string::npos || text.find("certificate") != std::string::npos ||
                 text.find("handshake") != std::string::npos)
            reason = "certificate problem";
    } else {
        reason = "failed request";
    }
    return reason + " (" + text + ")";
}

} // namespace support
