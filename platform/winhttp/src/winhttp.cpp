// WinHTTP over BSD sockets and OpenSSL. A request handle connects in
// WinHttpSendRequest, reads the whole response in WinHttpReceiveResponse and
// hands the body out through WinHttpQueryDataAvailable/WinHttpReadData.
#include <winhttp.h>
#include "Response.h"

#include "support/BufferGrowth.h"
#include "support/TextCodec.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// WinHttpCloseHandle picks the destructor by this value and As picks the cast, so a new kind of
// handle needs a case in that switch and a matching type for As.
enum class Kind { Session, Connection, Request };

// The common head of the three handle types. An HINTERNET is converted straight to a Handle
// pointer before its real type is known, so Handle must stay the first base of each type, at
// offset zero.
struct Handle {
    explicit Handle(Kind k) : kind(k) { }
    Kind kind;
    // As, WinHttpSetOption and WinHttpCloseHandle compare this mark before they use a handle.
    uint32_t magic = 0x57485454;
};

// Settings shared by the connections and requests below the session. WinHttpSendRequest reads them
// when it runs, so an option set after WinHttpOpenRequest still counts for a request not yet sent.
struct Session : Handle {
    Session() : Handle(Kind::Session) { }
    std::string agent;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // Empty means the system's roots; StartTls loads this file in place of them, not in addition.
    std::string caFile;
    DWORD receiveTimeoutMs = 30000;
    DWORD connectTimeoutMs = 60000;
};

// Holds the target only; no socket is opened for it. The session pointer is borrowed, so the
// session must stay open for as long as requests of this connection are being sent.
struct Connection : Handle {
    Connection() : Handle(Kind::Connection) { }
    Session* session = nullptr;
    std::string host;
    INTERNET_PORT port = 0;
};

using Clock = std::chrono::steady_clock;

// The bytes a transfer may take beyond the receive time-out: every byte sent
// or received earns this much more time, so that a long body at a sound rate
// gets through and a peer that sends a byte now and then does not hold the
// request for days.
constexpr double kLeastBytesPerSecond = 16 * 1024;

// One exchange, in a fixed order: WinHttpSendRequest connects and sets sent,
// WinHttpReceiveResponse fills status, headers and body and sets received, and the query and read
// calls require received. The connection pointer is borrowed; the socket, the SSL objects and the
// body belong to the request.
struct Request : Handle {
    Request() : Handle(Kind::Request) { }
    ~Request() { Close(); }
    Connection* connection = nullptr;
    std::string method, path;
    bool secure = false;
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool sent = false, received = false;
    DWORD status = 0;
    std::string body;
    std::string headers; // the status line and the header lines, as received
    // The offset of the next unread byte of body. It never passes body.size(), so the subtraction
    // in the read calls cannot wrap.
    size_t bodyPos = 0;
    // Each wait for the peer ends after idleMs; the whole exchange (handshake,
    // request, reply) ends at start + idleMs + transferred / least rate.
    DWORD idleMs = 30000;
    Clock::time_point start;
    // Counts bytes on the socket, so under TLS the handshake and the record overhead earn time
    // too.
    uint64_t transferred = 0;
    bool timedOut = false;

    // Releases in reverse order of set-up: the close notice is written through the BIO to fd, so
    // the socket must still be open then. Each member is reset after release, so that the
    // destructor can run Close again after WinHttpReceiveResponse has already done so.
    void Close()
    {
        if (ssl) {
            // The close notice is a courtesy: sent only while the peer takes it at once.
            idleMs = 0;
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (ctx) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Starts the time budget anew. It runs after the TCP connect, which has its own time-out, and
    // before the TLS handshake, which counts against this budget.
    void StartClock(DWORD timeoutMs)
    {
        idleMs = timeoutMs;
        start = Clock::now();
        transferred = 0;
        timedOut = false;
    }
    // Waits until the socket is ready for events; false (timedOut set) when
    // the wait or the whole exchange runs out of time.
    bool Wait(short events)
    {
        // With idleMs 30000 and 1 MiB transferred, 1048576 / 16384 earns 64 s, so the exchange may
        // last 94 s from start, while a single wait still lasts at most 30 s.
        auto budget = std::chrono::milliseconds(idleMs) +
                      std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(double(transferred) / kLeastBytesPerSecond));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + budget - Clock::now()).count();
        // A deadline that has already passed gives 0, with which poll only looks whether the
        // socket is ready now. The upper bound keeps a very large time-out from turning negative
        // in the cast to int, which poll would take as no limit.
        int ms = int(std::clamp<long long>(std::min<long long>(left, idleMs), 0, 1 << 30));
        pollfd p{fd, events, 0};
        int n;
        while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) { }
        if (n == 0) {
            timedOut = true;
            // EAGAIN is how ReadResponse tells a time-out from a broken connection, as poll leaves
            // errno unset when it returns 0.
            errno = EAGAIN;
        }
        return n > 0;
    }
    // The socket calls of both paths; a peer that has gone away fails the
    // write instead of raising SIGPIPE.
    long RawSend(const char* data, size_t size)
    {
        if (!Wait(POLLOUT))
            return -1;
        long n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0)
            transferred += uint64_t(n);
        return n;
    }
    long RawReceive(char* buffer, size_t size)
    {
        if (!Wait(POLLIN))
            return -1;
        long n = ::recv(fd, buffer, size, 0);
        if (n > 0)
            transferred += uint64_t(n);
        return n;
    }
    bool Send(const std::string& data) { return Send(data.data(), data.size()); }
    // Sends all of data or fails. SSL_write takes its size as an int, hence pieces of at most 1
    // GiB.
    bool Send(const char* data, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            size_t piece = std::min<size_t>(size - done, size_t(1) << 30);
            long n = ssl ? SSL_write(ssl, data + done, int(piece)) : RawSend(data + done, piece);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // Up to size bytes; 0 at the end of the stream, -1 on error (errno EAGAIN
    // when the time ran out).
    long Receive(char* buffer, size_t size)
    {
        if (ssl) {
            int n = SSL_read(ssl, buffer, int(std::min<size_t>(size, 1 << 30)));
            if (n > 0)
                return n;
            // Only the peer's close notice (SSL_ERROR_ZERO_RETURN) counts as a proper end of the
            // stream. For other failures errno is set here, since a stale EAGAIN from an earlier
            // call would be reported as a time-out.
            int e = SSL_get_error(ssl, n);
            if (timedOut)
                errno = EAGAIN;
            else if (e != SSL_ERROR_ZERO_RETURN)
                errno = ECONNRESET;
            return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        return RawReceive(buffer, size);
    }
};

// The TLS layer reads and writes through the request, so that its handshake,
// records and close notice keep the request's time limits and never raise SIGPIPE.
int BioWrite(BIO* bio, const char* data, int size)
{
    // With the retry flags cleared, a failed write is final to OpenSSL, not a request to try again
    // later; RawSend has already done the waiting.
    BIO_clear_retry_flags(bio);
    return int(static_cast<Request*>(BIO_get_data(bio))->RawSend(data, size_t(size)));
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    return int(static_cast<Request*>(BIO_get_data(bio))->RawReceive(buffer, size_t(size)));
}

// OpenSSL flushes the BIO during the handshake and treats a result of 0 as failure, so a flush
// must answer 1 although nothing is buffered here. Other commands are answered as unsupported.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write a BIO that is not marked as initialised. The request itself is
// attached later, by BIO_set_data in StartTls.
int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* RequestBioMethod()
{
    // Built once, on first use, and shared by the requests of all threads; the language makes this
    // initialisation thread-safe. It is kept until the process ends, since live BIOs point to it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "winhttp request");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// Turns a caller's handle into its type, or returns null with the last error set:
// ERROR_INVALID_HANDLE for null, ERROR_WINHTTP_INCORRECT_HANDLE_TYPE for a wrong mark or kind.
// Callers can therefore return at once without setting an error. T must be the type that belongs
// to kind, as the cast does not check it.
template <class T> T* As(HINTERNET h, Kind kind)
{
    Handle* handle = static_cast<Handle*>(h);
    if (!handle || handle->magic != 0x57485454 || handle->kind != kind) {
        SetLastError(handle ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(handle);
}

std::string Utf8(const wchar_t* text, size_t length = std::string::npos)
{
    if (!text)
        return {};
    // Up to length elements or the first zero, whichever comes first.
    size_t end = 0;
    // The length is tested first, so a text without a terminating zero is not read past its given
    // length.
    while (end < length && text[end])
        ++end;
    return support::wide_to_utf8(std::wstring_view(text, end));
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Tries the resolved addresses in turn and returns the first socket that connects, or -1 with
// *error set. The time-out holds for each address, so a host with three silent addresses can take
// three times as long. Running out of time here is reported as ERROR_WINHTTP_CANNOT_CONNECT, not
// as a time-out.
int ConnectTcp(const std::string& host, INTERNET_PORT port, DWORD timeoutMs, DWORD* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
        *error = ERROR_WINHTTP_NAME_NOT_RESOLVED;
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0)
            continue;
        // A blocking connect would wait for as long as the system likes; in non-blocking mode the
        // wait is left to poll. The old flags are restored on success.
        int flags = fcntl(fd, F_GETFL, 0);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Assumes failure until the socket proves otherwise, so a poll that times out moves on
            // to the next address.
            rc = -1;
            if (poll(&p, 1, int(timeoutMs)) == 1) {
                // poll also reports a socket as writable when the connect was refused; only
                // SO_ERROR tells the two apart.
                int soError = 0;
                socklen_t len = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                rc = soError == 0 ? 0 : -1;
            }
        }
        if (rc != 0) {
            ::close(fd);
            fd = -1;
            continue;
        }
        fcntl(fd, F_SETFL, flags);
    }
    freeaddrinfo(list);
    if (fd < 0)
        *error = ERROR_WINHTTP_CANNOT_CONNECT;
    return fd;
}

int MinVersion(DWORD protocols)
{
    if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1)
        return TLS1_VERSION;
    if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1)
        return TLS1_1_VERSION;
    if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)
        return TLS1_2_VERSION;
    return TLS1_3_VERSION;
}

int MaxVersion(DWORD protocols)
{
    if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)
        return TLS1_3_VERSION;
    if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)
        return TLS1_2_VERSION;
    if (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1)
        return TLS1_1_VERSION;
    return TLS1_VERSION;
}

// Sets up TLS on the connected socket and runs the handshake. On failure, what was created so far
// stays in the request, and the caller must call Close to free it. *error starts as the general
// ERROR_WINHTTP_SECURE_FAILURE and is replaced where a closer cause is known.
bool StartTls(Request* r, DWORD* error)
{
    const Session* s = r->connection->session;
    *error = ERROR_WINHTTP_SECURE_FAILURE;
    r->ctx = SSL_CTX_new(TLS_client_method());
    if (!r->ctx)
        return false;
    SSL_CTX_set_min_proto_version(r->ctx, MinVersion(s->protocols));
    SSL_CTX_set_max_proto_version(r->ctx, MaxVersion(s->protocols));
    // Client handshakes go on despite a bad certificate unless SSL_VERIFY_PEER is set; with it,
    // SSL_connect itself fails.
    SSL_CTX_set_verify(r->ctx, SSL_VERIFY_PEER, nullptr);
    bool trusted = s->caFile.empty() ? SSL_CTX_set_default_verify_paths(r->ctx) == 1
                                     : SSL_CTX_load_verify_locations(r->ctx, s->caFile.c_str(), nullptr) == 1;
    if (!trusted)
        return false;
    r->ssl = SSL_new(r->ctx);
    if (!r->ssl)
        return false;
    const std::string& host = r->connection->host;
    unsigned char scratch[16];
    // A literal address is matched against the certificate's IP entries and sent without SNI,
    // which allows only host names. An IPv6 host is expected without brackets here.
    bool isAddress = inet_pton(AF_INET, host.c_str(), scratch) == 1 || inet_pton(AF_INET6, host.c_str(), scratch) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(r->ssl);
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(r->ssl, host.c_str());
        // Rejects a wildcard that covers only part of a label, such as "w*.example.com";
        // "*.example.com" still matches.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    BIO* bio = BIO_new(RequestBioMethod());
    if (!bio)
        return false;
    BIO_set_data(bio, r);
    // The SSL object takes over the BIO, and passing the same one for both directions hands over a
    // single reference. SSL_free therefore releases it, and nothing here may free it again.
    SSL_set_bio(r->ssl, bio, bio);
    if (SSL_connect(r->ssl) != 1) {
        if (r->timedOut)
            *error = ERROR_WINHTTP_TIMEOUT;
        // The result stays X509_V_OK when the handshake failed for a reason other than the
        // certificate, and the error chosen before is then kept.
        long verify = SSL_get_verify_result(r->ssl);
        if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
            *error = ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
        else if (verify != X509_V_OK)
            *error = ERROR_WINHTTP_SECURE_INVALID_CA;
        // OpenSSL's error queue belongs to the thread; entries left in it could make SSL_get_error
        // misjudge a later request on the same thread.
        ERR_clear_error();
        return false;
    }
    return true;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

namespace winhttp_internal {

bool ReadResponse(const std::function<long(char*, size_t)>& receive, DWORD* status, std::string* body, DWORD* error,
                  std::string* headers)
{
    *error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    std::string data;
    char buffer[16384];
    size_t headerEnd;
    // Reads until the blank line after the headers. What arrived beyond it is already part of the
    // body and is kept in rest. A stream that ends before its first byte is a connection error,
    // one that ends later an invalid response.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        long n = receive(buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                *error = ERROR_WINHTTP_TIMEOUT;
            else if (data.empty())
                *error = ERROR_WINHTTP_CONNECTION_ERROR;
            return false;
        }
        data.append(buffer, size_t(n));
        if (data.size() > kMaxHeaderBytes)
            return false;
    }
    std::string head = data.substr(0, headerEnd);
    std::string rest = data.substr(headerEnd + 4);
    if (head.compare(0, 5, "HTTP/") != 0)
        return false;
    // For "HTTP/1.1 200 OK" the first space is at 8, and the number parse stops at the next space,
    // giving 200.
    size_t sp = head.find(' ');
    if (sp == std::string::npos)
        return false;
    *status = DWORD(strtoul(head.c_str() + sp + 1, nullptr, 10));
    if (headers)
        *headers = head + "\r\n\r\n";
    long long length = -1;
    bool chunked = false;
    // pos is the line end before the line to be read. A head without any header lines holds no
    // line end, so the loop is skipped; the last line has none after it, hence the npos case.
    size_t pos = head.find("\r\n");
    size_t lines = 0;
    while (pos != std::string::npos) {
        if (++lines > kMaxHeaderLines)
            return false;
        size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = Lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            if (name == "content-length")
                length = strtoll(value.c_str(), nullptr, 10);
            else if (name == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos)
                chunked = true;
        }
        pos = next;
    }
    // Checked before the reserve below, so that a server cannot make the process allocate more
    // than the limit just by naming a large length.
    if (length > (long long)kMaxBodyBytes)
        return false;
    // The body is kept once: chunks are copied out as they come and the
    // consumed input dropped, so a reply near the limit costs about its size.
    auto more = [&]() {
        long n = receive(buffer, sizeof buffer);
        if (n > 0)
            rest.append(buffer, size_t(n));
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            *error = ERROR_WINHTTP_TIMEOUT;
        return n > 0 && rest.size() <= kMaxBodyBytes + kMaxHeaderBytes;
    };
    // Chunked coding takes precedence over a Content-Length. For "5\r\nhello\r\n0\r\n\r\n", at is
    // 3 after the size line and 8 after the data; erasing 10 bytes puts the next size line at the
    // front, and its 0 ends the body.
    if (chunked) {
        std::string out;
        size_t at = 0;
        for (;;) {
            size_t eol;
            while ((eol = rest.find("\r\n", at)) == std::string::npos)
                if (rest.size() - at > kMaxHeaderBytes || !more())
                    return false;
            // strtoull would accept leading spaces and a sign, and "-1" would wrap to a huge
            // value, so the line must start with a hex digit. This also turns away an empty size
            // line.
            if (!std::isxdigit(static_cast<unsigned char>(rest[at])))
                return false;
            unsigned long long size = strtoull(rest.c_str() + at, nullptr, 16);
            // The size alone is tested first, so the sum in the second test cannot overflow.
            if (size > kMaxBodyBytes || out.size() + size > kMaxBodyBytes)
                return false;
            at = eol + 2;
            if (size == 0)
                break;
            for (size_t need = size_t(size); need;) {
                if (at == rest.size()) {
                    rest.clear();
                    at = 0;
                    if (!more())
                        return false;
                }
                size_t take = std::min(need, rest.size() - at);
                support::reserve_doubling(out, take, kMaxBodyBytes);
                out.append(rest, at, take);
                at += take;
                need -= take;
            }
            // The line end after the data may arrive in a later read, and the erase needs both of
            // its bytes to be there.
            while (rest.size() < at + 2)
                if (!more())
                    return false;
            rest.erase(0, at + 2);
            at = 0;
        }
        *body = std::move(out);
    } else if (length >= 0) {
        rest.reserve(size_t(length));
        while (rest.size() < size_t(length))
            if (!more())
                return false;
        // Cuts off bytes received beyond the stated length.
        rest.resize(size_t(length));
        *body = std::move(rest);
    } else {
        while (rest.size() <= kMaxBodyBytes) {
            long n = receive(buffer, sizeof buffer);
            if (n == 0)
                break;
            // Such a body ends with the connection; only running out of time
            // leaves it incomplete.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                *error = ERROR_WINHTTP_TIMEOUT;
                return false;
            }
            if (n < 0)
                break;
            // The inner min keeps the subtraction from wrapping below zero.
            if (size_t(n) > kMaxBodyBytes - std::min(rest.size(), kMaxBodyBytes))
                return false;
            support::reserve_doubling(rest, size_t(n), kMaxBodyBytes);
            rest.append(buffer, size_t(n));
        }
        if (rest.size() > kMaxBodyBytes)
            return false;
        *body = std::move(rest);
    }
    return true;
}

} // namespace winhttp_internal

namespace {

bool ReadResponse(Request* r, DWORD* error)
{
    return winhttp_internal::ReadResponse([r](char* buffer, size_t size) { return r->Receive(buffer, size); },
                                          &r->status, &r->body, error, &r->headers);
}

} // namespace

extern "C" {

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD)
{
    Session* s = new Session;
    s->agent = Utf8(agent);
    return s;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length)
{
    Handle* h = static_cast<Handle*>(handle);
    if (!h || h->magic != 0x57485454)
        return Fail(ERROR_INVALID_HANDLE);
    if (h->kind != Kind::Session)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    Session* s = static_cast<Session*>(h);
    switch (option) {
    case WINHTTP_OPTION_SECURE_PROTOCOLS:
        if (!buffer || length < sizeof(DWORD))
            return Fail(ERROR_INVALID_PARAMETER);
        s->protocols = *static_cast<DWORD*>(buffer);
        return TRUE;
    case WINHTTP_OPTION_CA_FILE: s->caFile = Utf8(static_cast<const wchar_t*>(buffer), length); return TRUE;
    case WINHTTP_OPTION_RECEIVE_TIMEOUT:
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
        if (!buffer || length < sizeof(DWORD))
            return Fail(ERROR_INVALID_PARAMETER);
        (option == WINHTTP_OPTION_RECEIVE_TIMEOUT ? s->receiveTimeoutMs : s->connectTimeoutMs) =
            *static_cast<DWORD*>(buffer);
        return TRUE;
    default: return Fail(ERROR_INVALID_PARAMETER);
    }
}

// Only records the target; the name is resolved and the server contacted in WinHttpSendRequest, so
// an unknown host is reported there.
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, DWORD)
{
    Session* s = As<Session>(session, Kind::Session);
    if (!s)
        return nullptr;
    if (!serverName || !*serverName) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    Connection* c = new Connection;
    c->session = s;
    c->host = Utf8(serverName);
    c->port = port;
    return c;
}

HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName, LPCWSTR, LPCWSTR, LPCWSTR*,
                             DWORD flags)
{
    Connection* c = As<Connection>(connect, Kind::Connection);
    if (!c)
        return nullptr;
    Request* r = new Request;
    r->connection = c;
    r->method = verb && *verb ? Utf8(verb) : "GET";
    r->path = objectName && *objectName ? Utf8(objectName) : "/";
    r->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
    return r;
}

// Connects, does the TLS handshake if the request is secure, and writes the header block and body.
// A failure closes the connection and leaves sent false, so the same handle can be sent again;
// after a success a second send is refused.
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength,
                        DWORD, DWORD_PTR)
{
    Request* r = As<Request>(request, Kind::Request);
    if (!r)
        return FALSE;
    if (r->sent)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    const Connection* c = r->connection;
    const Session* s = c->session;
    DWORD error = 0;
    r->fd = ConnectTcp(c->host, c->port, s->connectTimeoutMs, &error);
    if (r->fd < 0)
        return Fail(error);
    r->StartClock(s->receiveTimeoutMs);
    if (r->secure && !StartTls(r, &error)) {
        r->Close();
        return Fail(error);
    }
    // An IPv6 address needs brackets to set it apart from the port: host ::1 with port 8080 gives
    // "Host: [::1]:8080".
    std::string hostHeader = c->host.find(':') != std::string::npos ? "[" + c->host + "]" : c->host;
    std::string text =
        r->method + " " + r->path + " HTTP/1.1\r\nHost: " + hostHeader + ":" + std::to_string(c->port) + "\r\n";
    if (!s->agent.empty())
        text += "User-Agent: " + s->agent + "\r\n";
    std::string extra = headers ? Utf8(headers, headersLength == DWORD(-1) ? std::string::npos : headersLength) : "";
    // The caller may leave out the last line end; without it, Content-Length would run into the
    // caller's last header.
    if (!extra.empty() && extra.size() >= 2 && extra.compare(extra.size() - 2, 2, "\r\n") != 0)
        extra += "\r\n";
    text += extra;
    // Written even when there is no body, as 0. It comes last because its double line end closes
    // the header block.
    text += "Content-Length: " + std::to_string(optional ? optionalLength : 0) + "\r\n\r\n";
    // A large body (an upload part) goes out from the caller's buffer, not from a copy.
    bool sent =
        r->Send(text) && (!optional || !optionalLength || r->Send(static_cast<const char*>(optional), optionalLength));
    if (!sent) {
        // Read before Close, whose close notice goes through Wait with no time left and may set
        // timedOut itself.
        bool late = r->timedOut;
        r->Close();
        return Fail(late ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_CONNECTION_ERROR);
    }
    r->sent = true;
    return TRUE;
}

// Reads the reply into memory and then closes the connection, whatever the outcome; connections
// are not reused. The calls that follow work from the stored status, headers and body.
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID)
{
    Request* r = As<Request>(request, Kind::Request);
    if (!r)
        return FALSE;
    if (!r->sent || r->received)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    DWORD error = 0;
    bool ok = ReadResponse(r, &error);
    r->Close();
    if (!ok)
        return Fail(error);
    r->received = true;
    return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR, LPVOID buffer, LPDWORD bufferLength, LPDWORD)
{
    Request* r = As<Request>(request, Kind::Request);
    if (!r)
        return FALSE;
    if (!r->received)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (infoLevel == WINHTTP_QUERY_RAW_HEADERS_CRLF && bufferLength) {
        // Wide text with its terminating zero; the size in bytes.
        std::wstring text(r->headers.begin(), r->headers.end());
        // The needed size counts the terminating zero, the size returned on success does not.
        // "HTTP/1.1 200 OK" with its blank line has 19 characters, so with a 4-byte wchar_t a
        // short buffer reports 80 and a successful call 76.
        DWORD need = DWORD((text.size() + 1) * sizeof(wchar_t));
        if (!buffer || *bufferLength < need) {
            *bufferLength = need;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, text.c_str(), need);
        *bufferLength = need - sizeof(wchar_t);
        return TRUE;
    }
    if (infoLevel != (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER) || !buffer || !bufferLength ||
        *bufferLength < sizeof(DWORD))
        return Fail(ERROR_INVALID_PARAMETER);
    *static_cast<DWORD*>(buffer) = r->status;
    *bufferLength = sizeof(DWORD);
    return TRUE;
}

// Gives at most 65536 at a time, so callers loop until it gives 0, which marks the end of the
// body.
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available)
{
    Request* r = As<Request>(request, Kind::Request);
    if (!r)
        return FALSE;
    if (!r->received)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (available)
        *available = DWORD(std::min<size_t>(r->body.size() - r->bodyPos, 65536));
    return TRUE;
}

// Copies what is left, up to toRead, and moves the position on. At the end of the body it succeeds
// with *read set to 0, and the buffer is not touched.
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    Request* r = As<Request>(request, Kind::Request);
    if (!r)
        return FALSE;
    if (!r->received)
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    size_t n = std::min<size_t>(toRead, r->body.size() - r->bodyPos);
    if (n)
        memcpy(buffer, r->body.data() + r->bodyPos, n);
    r->bodyPos += n;
    if (read)
        *read = DWORD(n);
    return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle)
{
    Handle* h = static_cast<Handle*>(handle);
    if (!h || h->magic != 0x57485454)
        return Fail(ERROR_INVALID_HANDLE);
    h->magic = 0;
    // Handle has no virtual destructor, so the delete must name the real type; otherwise the
    // strings, and a request's socket, would not be released. Closing a session or connection does
    // not close the handles opened from it.
    switch (h->kind) {
    case Kind::Session: delete static_cast<Session*>(h); break;
    case Kind::Connection: delete static_cast<Connection*>(h); break;
    case Kind::Request: delete static_cast<Request*>(h); break;
    }
    return TRUE;
}

} // extern "C"
