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
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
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

// Replies of the REST services (JSON and XML texts) and files they serve.
constexpr std::uint64_t kRestReplyMaxBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t kRestFileMaxBytes = std::uint64_t(1) << 46;

// The status line and headers of one reply, and the number of header names
// it may give.
constexpr std::uint64_t kRestHeaderMaxBytes = std::uint64_t(1) << 20;
constexpr size_t kRestHeaderMaxCount = 256;

namespace rest_detail {

// What one TLS connection may still read for the request under way, in
// bytes as they come off the wire.
struct WireBudget {
    std::atomic<std::uint64_t> left{0};
};

// The OpenSSL error a read beyond the budget fails with; the library hands
// its code on in the request's exception.
constexpr int kBudgetReason = 0x5242;
inline int BudgetErrorValue() { return int(ERR_PACK(ERR_LIB_USER, 0, kBudgetReason)); }

// The connection's budget, kept with its TLS session (not owned there: the
// filter below owns it).
inline int BudgetIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A filter below the TLS layer, over the library's own input: it counts what
// the connection reads and fails the read that goes past the budget.
inline BIO_METHOD* BudgetFilter()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "reply budget");
        BIO_meth_set_read(m, [](BIO* b, char* out, int size) -> int {
            BIO* next = BIO_next(b);
            if (!next)
                return 0;
            const int n = BIO_read(next, out, size);
            BIO_clear_retry_flags(b);
            BIO_copy_next_retry(b);
            auto* budget = static_cast<WireBudget*>(BIO_get_data(b));
            if (n > 0) {
                if (std::uint64_t(n) > budget->left.load(std::memory_order_relaxed)) {
                    budget->left.store(0, std::memory_order_relaxed);
                    ERR_raise(ERR_LIB_USER, kBudgetReason);
                    return -1;
                }
                budget->left.fetch_sub(std::uint64_t(n), std::memory_order_relaxed);
            }
            return n;
        });
        BIO_meth_set_write(m, [](BIO* b, const char* in, int size) -> int {
            BIO* next = BIO_next(b);
            if (!next)
                return 0;
            const int n = BIO_write(next, in, size);
            BIO_clear_retry_flags(b);
            BIO_copy_next_retry(b);
            return n;
        });
        BIO_meth_set_ctrl(m, [](BIO* b, int cmd, long num, void* ptr) -> long {
            BIO* next = BIO_next(b);
            return next ? BIO_ctrl(next, cmd, num, ptr) : 0;
        });
        BIO_meth_set_create(m, [](BIO* b) {
            BIO_set_data(b, new WireBudget);
            BIO_set_init(b, 1);
            return 1;
        });
        BIO_meth_set_destroy(m, [](BIO* b) {
            delete static_cast<WireBudget*>(BIO_get_data(b));
            BIO_set_data(b, nullptr);
            return 1;
        });
        return m;
    }();
    return method;
}

// The hook the library calls with a connection's TLS stream before each
// request on it: the connection gets the filter once, and its budget anew.
inline void BoundConnection(void* handle, std::uint64_t budget)
{
    auto* stream = static_cast<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>*>(handle);
    SSL* ssl = stream->native_handle();
    auto* wire = static_cast<WireBudget*>(SSL_get_ex_data(ssl, BudgetIndex()));
    if (!wire) {
        BIO* filter = BIO_new(BudgetFilter());
        BIO* inner = SSL_get_rbio(ssl);
        if (!filter || !inner || BIO_up_ref(inner) != 1) {
            BIO_free(filter);
            throw std::runtime_error("the reply bound could not be set on the connection");
        }
        // The filter's chain holds the reference taken; the session's
        // reading end is the filter from now on, its writing end unchanged.
        BIO_push(filter, inner);
        SSL_set0_rbio(ssl, filter);
        wire = static_cast<WireBudget*>(BIO_get_data(filter));
        SSL_set_ex_data(ssl, BudgetIndex(), wire);
    }
    wire->left.store(budget, std::memory_order_relaxed);
}

} // namespace rest_detail

// What one request may read off the wire: its headers, a body of maxBytes
// and the framing around them (TLS records, chunk lines).
constexpr std::uint64_t RestWireBudget(std::uint64_t maxBytes)
{
    return kRestHeaderMaxBytes + maxBytes + maxBytes / 16 + (std::uint64_t(64) << 10);
}

// A client of base; see above for why every client is made here. Over TLS
// (every service the converters reach but a local test's plain endpoint),
// each request may read RestWireBudget(maxReplyBytes) bytes: the library
// reads the status line, the headers and each chunk of a chunked body whole
// into buffers of its own, without a bound, before any code of ours sees
// them, so the bound is kept below it, on the connection's input. A reply
// beyond it fails as "reply too large" (RestFailureReason).
inline web::http::client::http_client NewRestClient(const web::uri& base,
                                                    const web::http::client::http_client_config& config = {},
                                                    std::uint64_t maxReplyBytes = kRestReplyMaxBytes)
{
    static_cast<void>(kTlsSetUpWithoutExitCleanUp);
    if (base.scheme() != U("https") || config.proxy().is_specified())
        return web::http::client::http_client(base, config);
    // Only a direct TLS connection hands the hook its TLS stream.
    web::http::client::http_client_config bounded = config;
    const std::uint64_t budget = RestWireBudget(maxReplyBytes);
    bounded.set_nativehandle_options(
        [budget](web::http::client::native_handle handle) { rest_detail::BoundConnection(handle, budget); });
    return web::http::client::http_client(base, bounded);
}

struct RestReplyTooLarge : std::length_error {
    explicit RestReplyTooLarge(std::uint64_t limit, const char* unit = "bytes")
        : std::length_error("the reply is larger than " + std::to_string(limit) + " " + unit +
                            " or declares a wrong size")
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
    std::uint64_t limit() const { return limit_; }
    // No byte more is kept: the next write fails the reply.
    void Refuse() { refused_ = true; }

    std::uint8_t* _alloc(size_t) override { return nullptr; }

protected:
    pplx::task<size_t> _putn(const std::uint8_t* data, size_t count) override
    {
        if (refused_ || count > limit_ - total_)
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
    std::atomic<bool> refused_{false};
    Writer write_;
};

// Sends the reply's body of request into a new bounded body; read it after
// the response's content_ready() and CheckReplyHead. The headers are read by
// the client's transport before any of this; NewRestClient bounds what it
// reads (see there).
inline std::shared_ptr<RestReplyBody> LimitReply(web::http::http_request& request,
                                                 std::uint64_t maxBytes = kRestReplyMaxBytes,
                                                 RestReplyBody::Writer write = {})
{
    auto body = std::make_shared<RestReplyBody>(maxBytes, std::move(write));
    request.set_response_stream(concurrency::streams::streambuf<std::uint8_t>(body).create_ostream());
    return body;
}

// Refuses a reply whose headers give more than kRestHeaderMaxCount names or
// declare a body larger than body's bound, as soon as its headers are in:
// the body keeps no byte more and the library stops reading it.
inline void CheckReplyHead(const web::http::http_response& response, RestReplyBody& body)
{
    const auto& headers = response.headers();
    std::uint64_t declared = 0;
    const bool tooMany = headers.size() > kRestHeaderMaxCount;
    if (tooMany || (headers.match(web::http::header_names::content_length, declared) && declared > body.limit())) {
        body.Refuse();
        throw RestReplyTooLarge(tooMany ? kRestHeaderMaxCount : body.limit(), tooMany ? "header names" : "bytes");
    }
}

// A request sent with its reply bounded: body is LimitReply's, and response
// comes once its headers passed CheckReplyHead.
struct BoundedReply {
    pplx::task<web::http::http_response> response;
    std::shared_ptr<RestReplyBody> body;
};

inline BoundedReply SendBounded(web::http::client::http_client& client, web::http::http_request& request,
                                std::uint64_t maxBytes = kRestReplyMaxBytes, RestReplyBody::Writer write = {})
{
    auto body = LimitReply(request, maxBytes, std::move(write));
    auto response = client.request(request).then([body](web::http::http_response response) {
        CheckReplyHead(response, *body);
        return response;
    });
    return {std::move(response), std::move(body)};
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
        if (code.value() == rest_detail::BudgetErrorValue())
            return "reply too large (" + text + ": its headers and body are larger than the bound of the request)";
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
