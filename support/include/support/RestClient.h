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

#include "support/BufferGrowth.h"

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
#include <condition_variable>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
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

// What SendBounded knows of its request while the library reads the reply:
// whether all of the reply's headers are in. The library completes the
// response's task when it has read them, on its own thread and before it
// asks for a byte of the body, so a read that finds the task done reads
// body. The task is published as soon as the library has it.
class HeadWatch {
public:
    using Task = pplx::task<web::http::http_response>;
    void Publish(const Task* task)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (task)
            task_ = *task;
        published_ = true;
        ready_.notify_all();
    }
    // Called once the headers are known to be in; the task (and the reply it
    // holds) is no longer kept.
    void HeadersSeen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_ = true;
        task_.reset();
    }
    // Waits for the publication (a read may come before the sender has it).
    bool HeadersIn()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return published_; });
        return seen_ || (task_ && task_->is_done());
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool published_ = false;
    bool seen_ = false;
    std::optional<Task> task_;
};

// The requests of SendBounded under way on one client of NewRestClient.
// The library sends a request from a task of its own and calls the hook
// there, with no word of the request: the hook can tell it only when it is
// the client's one request under way.
class ClientWatches {
public:
    void Add(const std::shared_ptr<HeadWatch>& watch)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watches_.erase(std::remove_if(watches_.begin(), watches_.end(), [](auto& w) { return w.expired(); }),
                       watches_.end());
        watches_.push_back(watch);
    }
    // The watch of the one request under way, or none.
    std::shared_ptr<HeadWatch> Sole()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<HeadWatch> sole;
        for (auto& w : watches_)
            if (auto live = w.lock()) {
                if (sole)
                    return nullptr;
                sole = std::move(live);
            }
        return sole;
    }

    // The watches of client (found by its configuration, which every copy of
    // the client shares), if NewRestClient made it.
    static std::shared_ptr<ClientWatches> Of(const web::http::client::http_client& client)
    {
        std::lock_guard<std::mutex> lock(MapMutex());
        auto it = Map().find(&client.client_config());
        return it == Map().end() ? nullptr : it->second.lock();
    }
    static void Register(const web::http::client::http_client& client, const std::shared_ptr<ClientWatches>& watches)
    {
        std::lock_guard<std::mutex> lock(MapMutex());
        for (auto it = Map().begin(); it != Map().end();)
            it = it->second.expired() ? Map().erase(it) : std::next(it);
        Map()[&client.client_config()] = watches;
    }

private:
    static std::mutex& MapMutex()
    {
        static std::mutex m;
        return m;
    }
    static std::map<const void*, std::weak_ptr<ClientWatches>>& Map()
    {
        static std::map<const void*, std::weak_ptr<ClientWatches>> m;
        return m;
    }
    std::mutex mutex_;
    std::vector<std::weak_ptr<HeadWatch>> watches_;
};

// What one TLS connection may still read for the request under way, in
// bytes as they come off the wire: first the headers' share, then, once the
// headers are in, the body's share too.
struct WireBudget {
    std::atomic<std::uint64_t> left{0};
    std::mutex mutex; // guards what follows
    std::uint64_t bodyShare = 0;
    std::weak_ptr<HeadWatch> watch;

    // Adds the body's share when the headers are in; false while they are
    // not (or when there is nothing more to give).
    bool Grow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto live = watch.lock();
        if (bodyShare == 0 || !live || !live->HeadersIn())
            return false;
        left.fetch_add(bodyShare, std::memory_order_relaxed);
        bodyShare = 0;
        watch.reset();
        return true;
    }
    bool InHeaders()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bodyShare != 0;
    }
};

// The OpenSSL errors a read beyond the budget fails with (past the headers'
// share while they are read, past the whole budget); the library hands the
// code on in the request's exception.
constexpr int kBudgetReason = 0x5242;
constexpr int kHeadBudgetReason = 0x5243;
inline int BudgetErrorValue(int reason = kBudgetReason) { return int(ERR_PACK(ERR_LIB_USER, 0, reason)); }

// The connection's budget, kept with its TLS session (not owned there: the
// filter below owns it).
inline int BudgetIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A filter below the TLS layer, over the library's input: it counts what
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
                if (std::uint64_t(n) > budget->left.load(std::memory_order_relaxed) && !budget->Grow()) {
                    const int reason = budget->InHeaders() ? kHeadBudgetReason : kBudgetReason;
                    budget->left.store(0, std::memory_order_relaxed);
                    ERR_raise(ERR_LIB_USER, reason);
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
// The client's one request of SendBounded starts with the headers' share
// (head bytes) and gets the rest of budget when its headers are in; a
// request beside others of its client has the whole budget from the start.
inline void BoundConnection(void* handle, std::uint64_t budget, std::uint64_t head, ClientWatches& watches)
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
    const std::shared_ptr<HeadWatch> sole = watches.Sole();
    std::lock_guard<std::mutex> lock(wire->mutex);
    wire->watch = sole;
    head = std::min(head, budget);
    wire->bodyShare = sole ? budget - head : 0;
    wire->left.store(sole ? head : budget, std::memory_order_relaxed);
}

} // namespace rest_detail

// What one request may read off the wire: its headers, a body of maxBytes
// and the framing around them (TLS records, chunk lines).
constexpr std::uint64_t RestWireBudget(std::uint64_t maxBytes)
{
    return kRestHeaderMaxBytes + maxBytes + maxBytes / 16 + (std::uint64_t(64) << 10);
}

// What the status line and headers of one reply may take off the wire: the
// headers' bound, the TLS records around them, the handshake of a new
// connection and what the library's last read of them takes of the body.
constexpr std::uint64_t kRestHeadWireBytes = kRestHeaderMaxBytes + kRestHeaderMaxBytes / 16 + (std::uint64_t(64) << 10);

// A client of base; see above for why every client is made here. Over TLS
// (every service the converters reach but a local test's plain endpoint),
// the library reads the status line, the headers and each chunk of a chunked
// body whole into buffers of its own, without a bound, before any code of
// ours sees them, so the bound is kept below it, on the connection's input:
// a request of SendBounded may read kRestHeadWireBytes until its headers are
// in, and RestWireBudget(maxReplyBytes) in all. A reply beyond either fails
// as "reply too large" (RestFailureReason). A plain or proxied connection
// gives the hook no TLS stream, and the library reads its socket itself:
// there its headers are bounded by the request's time-out alone.
// Redirects are not followed: the library would send the next request
// without the reply's bounded body, so the caller would get an empty one;
// the caller sees the redirect's status instead.
inline web::http::client::http_client NewRestClient(const web::uri& base,
                                                    const web::http::client::http_client_config& config = {},
                                                    std::uint64_t maxReplyBytes = kRestReplyMaxBytes)
{
    static_cast<void>(kTlsSetUpWithoutExitCleanUp);
    web::http::client::http_client_config bounded = config;
    // A followed redirect is a continuation of the library's own: the task
    // SendBounded holds is the one the library completes with the headers
    // only without it.
    bounded.set_max_redirects(0);
    if (base.scheme() != U("https") || config.proxy().is_specified())
        return web::http::client::http_client(base, bounded);
    // Only a direct TLS connection hands the hook its TLS stream.
    const std::uint64_t budget = RestWireBudget(maxReplyBytes);
    auto watches = std::make_shared<rest_detail::ClientWatches>();
    bounded.set_nativehandle_options([budget, watches](web::http::client::native_handle handle) {
        rest_detail::BoundConnection(handle, budget, kRestHeadWireBytes, *watches);
    });
    web::http::client::http_client client(base, bounded);
    rest_detail::ClientWatches::Register(client, watches);
    return client;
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
    // What lives as long as the body (SendBounded's watch of the headers).
    std::shared_ptr<void> keep;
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
            support::reserve_doubling(bytes, count, limit_);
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
// reads (see there), in two shares only for requests of SendBounded.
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
    // The connection's hook takes the watch from the client's; its reads wait
    // for the task when they need to know whether the headers are in. The
    // body keeps the watch as long as the library or the caller reads it.
    auto watch = std::make_shared<rest_detail::HeadWatch>();
    body->keep = watch;
    if (auto watches = rest_detail::ClientWatches::Of(client))
        watches->Add(watch);
    std::optional<rest_detail::HeadWatch::Task> sent;
    try {
        sent = client.request(request);
    } catch (...) {
        watch->Publish(nullptr);
        throw;
    }
    watch->Publish(&*sent);
    std::weak_ptr<rest_detail::HeadWatch> seen = watch;
    auto response = sent->then([body, seen](web::http::http_response response) {
        if (auto w = seen.lock())
            w->HeadersSeen();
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
        if (code.value() == rest_detail::BudgetErrorValue(rest_detail::kHeadBudgetReason))
            return "reply too large (" + text + ": its status line and headers are larger than " +
                   std::to_string(kRestHeaderMaxBytes) + " bytes)";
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
