/*
 * Sends signed AWS requests over WinHTTP and turns the replies into outcomes. A client is built
 * with its service, signing region and default host, and its constructor fills an unset endpoint
 * or root file from the environment. MakeQuery builds the form body of the Query protocol, Send
 * signs and transmits a finished request, and Query parses the XML that comes back. Failures
 * travel as Error values: a transport failure keeps HTTP status 0, while a reply of 300 or more
 * carries the service's own code and message where its body has them.
 */
#include "aws/aws.h"

#include <winhttp.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

namespace aws {
namespace {

// Shared by the whole process and atomic, so InitAPI and ShutdownAPI may be called from several
// threads.
std::atomic<int> g_initCount{0};

// Makes one wide character of each byte without decoding, so ASCII text passes through unchanged.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Owns one WinHTTP handle and closes it on scope exit, which lets Send return early at any step.
// Copying is deleted because two owners would close the same handle twice.
struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) { }
    ~Handle()
    {
        if (h)
            WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Must be called straight after the failed WinHTTP call, since it reads the thread's last error.
// In Send the returned value is built before the Handle destructors run, so closing handles can't
// disturb that number.
Error TransportError(const char* step)
{
    Error e;
    e.code = "NetworkingError";
    e.message =
        std::string("Unable to connect to endpoint (") + step + ", error " + std::to_string(GetLastError()) + ")";
    return e;
}

// The service's <Error><Code/><Message/></Error>, also inside <Response><Errors>.
Error ServiceError(const HttpReply& reply)
{
    Error e;
    e.httpStatus = reply.status;
    XmlElement root;
    if (ParseXml(reply.body, root)) {
        // The error element sits in one of three places: it is the root itself, it lies under
        // Errors, or it is a direct child of the root. The lookups run in that order and stop at
        // the first match.
        const XmlElement* error = root.name == "Error" ? &root : nullptr;
        if (!error)
            error = root.find("Errors/Error");
        if (!error)
            error = root.child("Error");
        if (error) {
            e.code = error->childText("Code");
            e.message = error->childText("Message");
        }
    }
    // The message ends up non-empty even without a usable body. A bare 404 gives "HTTP status 404"
    // with an empty code; an error with a code but no message repeats the code.
    if (e.message.empty())
        e.message = e.code.empty() ? "HTTP status " + std::to_string(reply.status) : e.code;
    return e;
}

std::string StripScheme(const std::string& endpoint, std::string* scheme)
{
    auto pos = endpoint.find("://");
    if (pos == std::string::npos)
        return endpoint;
    if (scheme)
        *scheme = endpoint.substr(0, pos);
    return endpoint.substr(pos + 3);
}

} // namespace

void InitAPI(const SDKOptions&) { ++g_initCount; }
void ShutdownAPI(const SDKOptions&)
{
    int n = g_initCount.load();
    // A failed exchange reloads n, so the loop retries with the current count and stops at zero. A
    // surplus ShutdownAPI therefore can't make the count negative.
    while (n > 0 && !g_initCount.compare_exchange_weak(n, n - 1)) { }
}
int InitCount() { return g_initCount.load(); }

std::string ConfiguredEndpoint(const std::string& service)
{
    // The SDKs' shared setting: AWS_ENDPOINT_URL_<SERVICE> (the service's
    // name in capitals), else AWS_ENDPOINT_URL; neither when
    // AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is true.
    const char* ignore = std::getenv("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
    if (ignore && (std::string(ignore) == "true" || std::string(ignore) == "TRUE"))
        return {};
    std::string name = "AWS_ENDPOINT_URL_";
    // "s3" gives AWS_ENDPOINT_URL_S3; dashes and spaces become underscores.
    for (char c : service)
        name += c == '-' || c == ' ' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    // The service's own variable is tried first. One that is set but empty counts as unset, so the
    // general variable still applies.
    for (const char* variable : {name.c_str(), "AWS_ENDPOINT_URL"})
        if (const char* value = std::getenv(variable); value && *value)
            return value;
    return {};
}

// The body works on the members because the parameters have already been moved from. The
// environment is read once, here, so later changes to it don't affect an existing client.
ServiceClient::ServiceClient(Credentials credentials, ClientConfiguration config, std::string service,
                             std::string signingRegion, std::string defaultHost)
    : m_credentials(std::move(credentials)), m_config(std::move(config)), m_service(std::move(service)),
      m_signingRegion(std::move(signingRegion)), m_defaultHost(std::move(defaultHost))
{
    // An endpoint the program sets wins over the environment's.
    if (m_config.endpointOverride.empty())
        m_config.endpointOverride = ConfiguredEndpoint(m_service);
    // And so does its trust: AWS_CA_BUNDLE, the SDKs' file of trusted roots.
    if (const char* bundle = std::getenv("AWS_CA_BUNDLE"); m_config.caFile.empty() && bundle && *bundle)
        m_config.caFile = bundle;
}

// A scheme written in the endpoint wins over the configured one; "localhost:9000" without a scheme
// leaves config.scheme in force. Only the exact text "http" turns TLS off.
bool ServiceClient::secure() const
{
    std::string scheme = m_config.scheme;
    StripScheme(m_config.endpointOverride, &scheme);
    return scheme != "http";
}

std::string ServiceClient::host() const
{
    std::string host =
        m_config.endpointOverride.empty() ? m_defaultHost : StripScheme(m_config.endpointOverride, nullptr);
    // Trailing slashes must go, because Send reads everything after the last colon as the port:
    // "localhost:9000/" would be refused as an invalid endpoint.
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

void ServiceClient::sign(HttpRequest& request, bool unsignedPayload) const
{
    SigningOptions options;
    options.region = m_signingRegion;
    options.service = m_service;
    options.amzDate = m_amzDate;
    options.unsignedPayload = unsignedPayload;
    SignV4(request, m_credentials, options);
}

// Takes the request by value so that it can add the Host and signing headers without touching the
// caller's copy. A bodyView still points at the caller's data, which must stay alive until Send
// returns.
Outcome<HttpReply> ServiceClient::Send(HttpRequest request, bool unsignedPayload) const
{
    // The Host header is "name:port" as the transport sends it, and is signed so.
    std::string name = request.host;
    INTERNET_PORT port = secure() ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (auto colon = name.rfind(':'); colon != std::string::npos) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(name.data() + colon + 1, name.data() + name.size(), value);
        // The port must be digits right up to the end and lie in 1 to 65535. "localhost:9000"
        // yields the name "localhost" and port 9000, while "localhost:" and "localhost:90x" are
        // refused before anything is sent.
        if (ec != std::errc() || end != name.data() + name.size() || value == 0 || value > 65535) {
            Error e;
            e.code = "InvalidEndpoint";
            e.message = "The endpoint " + name + " has no valid port";
            return e;
        }
        port = static_cast<INTERNET_PORT>(value);
        name = name.substr(0, colon);
    }
    // The port is written out even when it is the default, so an HTTPS host without one is signed
    // with ":443".
    request.host = name + ":" + std::to_string(port);
    request.setHeader("Host", request.host);
    // Signing comes after Host is set, because the signature covers it, and before the header text
    // is built, because it adds the date and Authorization headers. A header changed after this
    // point would no longer match the signature.
    sign(request, unsignedPayload);

    // The session is opened without the asynchronous flag, so each later call blocks until its
    // step is finished. The three handles are declared in the order session, connection, request
    // and are thus closed in reverse.
    Handle session(
        WinHttpOpen(L"dux-aws/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.h)
        return TransportError("open");
    if (!m_config.caFile.empty()) {
        std::wstring ca = Wide(m_config.caFile);
        WinHttpSetOption(session.h, WINHTTP_OPTION_CA_FILE, ca.data(), static_cast<DWORD>(ca.size()));
    }
    DWORD connectMs = m_config.connectTimeoutMs, receiveMs = m_config.requestTimeoutMs;
    WinHttpSetOption(session.h, WINHTTP_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
    WinHttpSetOption(session.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs);
    Handle connection(WinHttpConnect(session.h, Wide(name).c_str(), port, 0));
    if (!connection.h)
        return TransportError("connect");
    Handle req(WinHttpOpenRequest(connection.h, Wide(request.method).c_str(), Wide(request.target()).c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  secure() ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h)
        return TransportError("request");
    std::string headers;
    for (const auto& [n, v] : request.headers) {
        if (n == "Host")
            continue; // the transport sends it
        headers += n + ": " + v + "\r\n";
    }
    std::wstring wideHeaders = Wide(headers);
    // A header length of -1 tells WinHTTP that the text is null-terminated. The whole payload goes
    // out with this call, so its optional length and total length are equal.
    if (!WinHttpSendRequest(req.h, wideHeaders.c_str(), static_cast<DWORD>(-1),
                            request.payload().empty() ? nullptr : const_cast<char*>(request.payload().data()),
                            static_cast<DWORD>(request.payload().size()), static_cast<DWORD>(request.payload().size()),
                            0))
        return TransportError("send");
    if (!WinHttpReceiveResponse(req.h, nullptr))
        return TransportError("receive");
    HttpReply reply;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    reply.status = static_cast<int>(status);
    DWORD headerBytes = 0;
    // The first query has no buffer and serves to learn the size, in bytes; the second fills a
    // buffer of that many bytes divided by the width of wchar_t.
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &headerBytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (headerBytes > 0) {
        std::wstring raw(headerBytes / sizeof(wchar_t), L'\0');
        if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                &headerBytes, WINHTTP_NO_HEADER_INDEX)) {
            std::string text;
            for (wchar_t c : raw)
                if (c)
                    text += static_cast<char>(c & 0xFF);
            size_t at = text.find("\r\n"); // after the status line
            // Each turn starts at the line break before a header and ends at the next one. Lines
            // without a colon, such as the closing blank line, are skipped. The split is at the
            // first colon, so values may contain colons.
            while (at != std::string::npos) {
                size_t end = text.find("\r\n", at + 2);
                std::string line = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
                if (auto colon = line.find(':'); colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    for (char& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    size_t v = line.find_first_not_of(' ', colon + 1);
                    // Names are in lower case by now, so "ETag" is found as "etag". If a name
                    // occurs twice, the later value replaces the earlier one.
                    reply.headers[name] = v == std::string::npos ? "" : line.substr(v);
                }
                at = end;
            }
        }
    }
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(req.h, &available) || available == 0)
            break;
        // The body grows by the size announced, then is cut back to what was really read, so no
        // padding remains between chunks.
        size_t at = reply.body.size();
        reply.body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(req.h, reply.body.data() + at, available, &read))
            return TransportError("read");
        reply.body.resize(at + read);
    }
    if (reply.status >= 300)
        return ServiceError(reply);
    return reply;
}

// Names and values are encoded with '/' escaped too, as they are form fields and not a path. The
// body starts like "Action=DescribeRegions&Version=2016-11-15", followed by the parameters in the
// order given.
HttpRequest QueryClient::MakeQuery(const std::string& action, const Params& params) const
{
    HttpRequest request;
    request.method = "POST";
    request.host = host();
    request.path = "/";
    request.body = "Action=" + UriEncode(action, false) + "&Version=" + UriEncode(m_version, false);
    for (const auto& [name, value] : params)
        request.body += "&" + UriEncode(name, false) + "=" + UriEncode(value, false);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    return request;
}

Outcome<XmlElement> QueryClient::Query(const std::string& action, const Params& params) const
{
    // The payload is signed here, unlike in the S3 calls, so the form body must not change after
    // signing.
    auto reply = Send(MakeQuery(action, params), false);
    if (!reply.IsSuccess())
        return reply.GetError();
    XmlElement root;
    if (!ParseXml(reply.GetResult().body, root)) {
        Error e;
        e.httpStatus = reply.GetResult().status;
        e.code = "InvalidResponse";
        e.message = "The reply of " + action + " is not XML";
        return e;
    }
    return root;
}

// The region appears both in the signature and in the host: "eu-west-1" gives
// ec2.eu-west-1.amazonaws.com.
EC2Client::EC2Client(const Credentials& credentials, const ClientConfiguration& config)
    : QueryClient(credentials, config, "ec2", config.region, "ec2." + config.region + ".amazonaws.com")
{
    setVersion("2016-11-15");
}

// config.region has no influence on the signature or the default host here; the rest of the
// configuration still applies.
IAMClient::IAMClient(const Credentials& credentials, const ClientConfiguration& config)
    : QueryClient(credentials, config, "iam", "us-east-1", "iam.amazonaws.com")
{
    setVersion("2010-05-08");
}

} // namespace aws
