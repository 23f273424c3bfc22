// Blob service requests over cpprestsdk, each signed with the account's
// Shared Key and waited for on the calling thread.
#include "azure_storage/storage.h"

#include "support/RestClient.h"
#include "support/TextEscape.h"

#include <cpprest/http_client.h>
#include <cpprest/asyncrt_utils.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

namespace azure::storage {

namespace http = web::http;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 would give where char is signed.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Strips only spaces and tabs at the two ends, so a line break stays. Text of nothing but blanks
// comes back empty.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Percent-encodes everything but the unreserved characters (and "/" when keepSlash).
std::string Encode(const std::string& s, bool keepSlash) { return support::percent_encode(s, keepSlash ? "/" : ""); }

std::string Base64(const unsigned char* data, size_t length)
{
    return utility::conversions::to_base64(std::vector<unsigned char>(data, data + length));
}

// The names come from fixed tables because strftime would take them from the current locale, while
// an HTTP date needs the English ones. tm_wday counts from Sunday and tm_mon from 0, which is the
// order of the tables.
std::string HttpDate()
{
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

// Turns seconds since the epoch into UTC text for a SAS expiry: 0 gives "1970-01-01T00:00:00Z".
// tm_mon starts at 0 and tm_year at 1900, hence the additions.
std::string IsoTime(std::int64_t seconds)
{
    const std::time_t when = std::time_t(seconds);
    std::tm t{};
    gmtime_r(&when, &t);
    char buffer[64]; // room for any year an int holds
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

// The HMAC-SHA256 of text in Base64, for both the Authorization header and the SAS. The raw digest
// is 32 bytes, so the result has 44 characters and can hold "+", "/" and "=", which must be
// percent-encoded in a query.
std::string Hmac(const std::vector<unsigned char>& key, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
              text.size(), digest, &length))
        throw storage_exception("request signing failed");
    return Base64(digest, length);
}

// The text between <tag> and </tag>, or empty.
std::string Element(const std::string& xml, const std::string& tag, size_t from = 0, size_t* end = nullptr)
{
    // A plain text search: a tag with attributes is not matched and entities are not decoded. A
    // missing element and an empty one both return empty text.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t b = xml.find(open, from);
    if (b == std::string::npos)
        return {};
    const size_t e = xml.find(close, b + open.size());
    if (e == std::string::npos)
        return {};
    // Set only on a match, to the position just past the closing tag, so that a caller can resume
    // there for the next element of the same name.
    if (end)
        *end = e + close.size();
    return xml.substr(b + open.size(), e - b - open.size());
}

// What Send hands back. For a HEAD request body stays empty, so callers of HEAD work from status
// and headers.
struct Reply {
    int status = 0;
    http::http_headers headers;
    std::vector<unsigned char> body;
};

// The path of the endpoint's URL (empty or "/account" for an emulator).
std::string EndpointPath(const std::string& endpoint)
{
    const size_t scheme = endpoint.find("://");
    const size_t slash = endpoint.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? std::string() : endpoint.substr(slash);
}

std::string EndpointBase(const std::string& endpoint)
{
    const size_t scheme = endpoint.find("://");
    const size_t slash = endpoint.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? endpoint : endpoint.substr(0, slash);
}

// One signed request; a reply of 400 or above throws unless its status is in allowed.
Reply Send(const account_info& account, const http::method& method, const std::string& resourcePath, const Pairs& query,
           Pairs headers, const unsigned char* body = nullptr, size_t bodyLength = 0,
           std::initializer_list<int> allowed = {})
{
    // The endpoint's own path goes in front of the resource, and this one string serves both the
    // URL and the signature. With account "acct" at an endpoint ending in "/acct", the URL path is
    // "/acct/c/b" and the signed path "/acct/acct/c/b".
    const std::string path = EndpointPath(account.blob_endpoint) + resourcePath;
    std::string target = path;
    for (size_t i = 0; i < query.size(); ++i)
        target += (i ? "&" : "?") + Encode(query[i].first, false) + "=" + Encode(query[i].second, false);
    // These headers have to be in the list before the signature is computed, since
    // SharedKeyAuthorization signs what it finds there. One added later would reach the service
    // unsigned.
    headers.emplace_back("x-ms-date", HttpDate());
    headers.emplace_back("x-ms-version", kServiceVersion);
    // A PUT without a body, such as creating a container, still gets a length of "0" here. The
    // signing step turns that zero into an empty field.
    if (body || method == http::methods::PUT)
        headers.emplace_back("content-length", std::to_string(bodyLength));
    if (body)
        headers.emplace_back("content-type", "application/octet-stream");
    // The query is passed unencoded, unlike in target: the signature covers the decoded names and
    // values, but the path in its encoded form.
    const std::string authorization =
        SharedKeyAuthorization(account, method, "/" + account.name + path, query, headers);

    http::client::http_client_config config;
    config.set_timeout(std::chrono::seconds(120));
    // The client gets only scheme, host and port, because target already holds the endpoint's
    // path. Passing the whole endpoint would put that path into the URL twice.
    http::client::http_client client =
        support::NewRestClient(web::uri(EndpointBase(account.blob_endpoint)), config, support::kRestFileMaxBytes);
    http::http_request request(method);
    request.set_request_uri(web::uri(target));
    if (body)
        request.set_body(std::vector<unsigned char>(body, body + bodyLength));
    // Length and type are in the list for the signature's sake. The library sets the length from
    // the body itself, and the type is set through its own call below, so adding them here would
    // set them twice.
    for (const auto& [name, value] : headers)
        if (name != "content-length" && name != "content-type")
            request.headers().add(name, value);
    if (body)
        request.headers().set_content_type("application/octet-stream");
    request.headers()["Authorization"] = authorization;

    Reply reply;
    // Connecting, sending and receiving all happen inside this block, so a failure in any of them
    // becomes a storage_exception with no HTTP status. Refusals by the service are dealt with
    // after it.
    try {
        // Blobs can be large; the bound only stops a size given as negative.
        auto [sent, body] = support::SendBounded(client, request, support::kRestFileMaxBytes);
        http::http_response response = sent.get();
        reply.status = response.status_code();
        reply.headers = response.headers();
        // Waits for the rest of the body. The headers can arrive well before it, and the bytes
        // must be complete before they are moved into the reply.
        response.content_ready().get();
        if (method != http::methods::HEAD)
            reply.body = std::move(body->bytes);
    } catch (const std::exception& e) {
        // The library's text names the failure of the connection, not the target.
        throw storage_exception(std::string("no reply from the blob service: ") + e.what());
    }
    // A status in allowed goes back to the caller as an ordinary reply: exists() passes 404 and
    // create_if_not_exists() 409 to turn them into false.
    if (reply.status >= 400 && std::find(allowed.begin(), allowed.end(), reply.status) == allowed.end()) {
        const std::string xml(reply.body.begin(), reply.body.end());
        std::string code = Element(xml, "Code");
        // A reply to HEAD carries no XML, so the header is then the only source of the error code.
        if (code.empty() && reply.headers.has("x-ms-error-code"))
            code = reply.headers["x-ms-error-code"];
        std::string message = Element(xml, "Message");
        // Keeps the first line of the service's message, so the exception's text stays on one line
        // there.
        const size_t newline = message.find('\n');
        if (newline != std::string::npos)
            message.resize(newline);
        std::string text = "The blob service answered " + std::to_string(reply.status);
        if (!code.empty())
            text += " " + code;
        if (!message.empty())
            text += ": " + Trim(message);
        // Status and code travel beside the text, so a caller can tell a 404 from a 403 without
        // parsing the message.
        throw storage_exception(text, reply.status, code);
    }
    return reply;
}

// Slashes in a blob name stay as separators, while one in a container name is encoded. "disks" and
// "vm 1/disk.vhd" give "/disks/vm%201/disk.vhd"; without a blob the path is that of the container.
std::string ResourcePath(const std::string& container, const std::string& blob = {})
{
    std::string p = "/" + Encode(container, false);
    if (!blob.empty())
        p += "/" + Encode(blob, true);
    return p;
}

} // namespace

// Builds the string to sign in a fixed order: method, eleven standard headers, x-ms- headers,
// path, query. The service rebuilds the same string from the request it receives, so one differing
// byte makes it refuse the request.
std::string SharedKeyAuthorization(const account_info& account, const std::string& method,
                                   const std::string& canonical_path, const Pairs& query, const Pairs& headers)
{
    // Finds the first header of that name whatever its case; name itself must be given in lower
    // case. An absent header yields empty text.
    auto header = [&](const char* name) {
        for (const auto& [n, v] : headers)
            if (Lower(n) == name)
                return v;
        return std::string();
    };
    std::string length = header("content-length");
    if (length == "0")
        length.clear();
    // The fields are told apart by position alone, so an absent header still leaves its empty
    // line. Send leaves "date" empty because it gives the time in x-ms-date.
    std::string text = method + "\n" + header("content-encoding") + "\n" + header("content-language") + "\n" + length +
                       "\n" + header("content-md5") + "\n" + header("content-type") + "\n" + header("date") + "\n" +
                       header("if-modified-since") + "\n" + header("if-match") + "\n" + header("if-none-match") + "\n" +
                       header("if-unmodified-since") + "\n" + header("range") + "\n";
    // The map sorts the lower-cased names, which makes the caller's order irrelevant. "X-Ms-Date"
    // with " d " becomes the line "x-ms-date:d". If a name occurs twice, the last value is the one
    // signed.
    std::map<std::string, std::string> ms;
    for (const auto& [n, v] : headers)
        if (Lower(n).rfind("x-ms-", 0) == 0)
            ms[Lower(n)] = Trim(v);
    for (const auto& [n, v] : ms)
        text += n + ":" + v + "\n";
    text += canonical_path;
    // Names differing only in case share an entry and their values are sorted: B=2, b=1 and
    // comp=page add "\nb:1,2\ncomp:page". The line break comes first, so the string ends without
    // one.
    std::map<std::string, std::vector<std::string>> q;
    for (const auto& [n, v] : query)
        q[Lower(n)].push_back(v);
    for (auto& [n, values] : q) {
        std::sort(values.begin(), values.end());
        text += "\n" + n + ":";
        for (size_t i = 0; i < values.size(); ++i)
            text += (i ? "," : "") + values[i];
    }
    return "SharedKey " + account.name + ":" + Hmac(account.key, text);
}

cloud_storage_account cloud_storage_account::parse(const std::string& connection_string)
{
    std::map<std::string, std::string> fields;
    size_t at = 0;
    // One pass for each part between semicolons. Using <= is harmless at the end: the part there
    // is empty and skipped, just as after a trailing ";". Since at then moves past the size, the
    // loop ends.
    while (at <= connection_string.size()) {
        size_t end = connection_string.find(';', at);
        if (end == std::string::npos)
            end = connection_string.size();
        const std::string part = connection_string.substr(at, end - at);
        at = end + 1;
        if (Trim(part).empty())
            continue;
        // Splits at the first "=" only, so the "=" padding at the end of a Base64 key stays in the
        // value.
        const size_t eq = part.find('=');
        if (eq == std::string::npos || eq == 0)
            throw storage_exception("connection string: a part without a key");
        // Keys are matched without regard to case or surrounding blanks, and a repeated key takes
        // its last value.
        fields[Lower(Trim(part.substr(0, eq)))] = Trim(part.substr(eq + 1));
    }
    auto account = std::make_shared<account_info>();
    // Looking up a missing key yields empty text, so an absent field and an empty one fail in the
    // same way.
    account->name = fields["accountname"];
    if (account->name.empty())
        throw storage_exception("connection string: AccountName is missing");
    // The name goes into the host name, the signed path and the Authorization header, where a "/"
    // or ":" would change the meaning.
    for (char c : account->name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            throw storage_exception("connection string: AccountName is not a storage account name");
    try {
        account->key = utility::conversions::from_base64(fields["accountkey"]);
    } catch (const std::exception&) {
        // The message is a fixed text, so nothing of the key's value reaches a log through it.
        throw storage_exception("connection string: AccountKey is not Base64");
    }
    if (account->key.empty())
        throw storage_exception("connection string: AccountKey is missing");
    // The https default applies only when the field is absent; one given empty is refused below.
    // The check holds even if BlobEndpoint makes the protocol unnecessary.
    std::string protocol =
        Lower(fields.count("defaultendpointsprotocol") ? fields["defaultendpointsprotocol"] : "https");
    if (protocol != "https" && protocol != "http")
        throw storage_exception("connection string: DefaultEndpointsProtocol is neither https nor http");
    std::string endpoint = fields["blobendpoint"];
    if (endpoint.empty()) {
        const std::string suffix = fields.count("endpointsuffix") ? fields["endpointsuffix"] : "core.windows.net";
        endpoint = protocol + "://" + account->name + ".blob." + suffix;
    }
    while (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    if (endpoint.rfind("https://", 0) != 0 && endpoint.rfind("http://", 0) != 0)
        throw storage_exception("connection string: BlobEndpoint is not an HTTP address");
    account->blob_endpoint = endpoint;
    cloud_storage_account result;
    // The parsed account is held by shared pointer and handed on to the containers and blobs made
    // from it.
    result.m_account = account;
    return result;
}

cloud_blob_container cloud_blob_client::get_container_reference(const std::string& name) const
{
    return cloud_blob_container(m_account, name);
}

// Only a 404 means false. A refused signature or a lost connection throws, so false is not
// mistaken for a failure to ask.
bool cloud_blob_container::exists() const
{
    return Send(*m_account, http::methods::HEAD, ResourcePath(m_name), {{"restype", "container"}}, {}, nullptr, 0,
                {404})
               .status != 404;
}

// True when this call made the container, false when the service answered 409. Asking in one
// request avoids a gap between a check and the creation.
bool cloud_blob_container::create_if_not_exists() const
{
    return Send(*m_account, http::methods::PUT, ResourcePath(m_name), {{"restype", "container"}}, {}, nullptr, 0, {409})
               .status != 409;
}

// No status is allowed for here, so deleting a container that is not there throws.
void cloud_blob_container::delete_container() const
{
    Send(*m_account, http::methods::DEL, ResourcePath(m_name), {{"restype", "container"}}, {});
}

cloud_page_blob cloud_blob_container::get_page_blob_reference(const std::string& name) const
{
    return cloud_page_blob(m_account, m_name, name);
}

std::string cloud_page_blob::uri() const { return m_account->blob_endpoint + ResourcePath(m_container, m_name); }

bool cloud_page_blob::exists() const
{
    return Send(*m_account, http::methods::HEAD, ResourcePath(m_container, m_name), {}, {}, nullptr, 0, {404}).status !=
           404;
}

void cloud_page_blob::create(std::uint64_t size) const
{
    if (size % kPageSize)
        throw storage_exception("a page blob's size must be a multiple of 512 bytes");
    // The blob's size travels in its own header; the request has no body and its content length is
    // 0. No pages are written yet, so the page list starts empty.
    Send(*m_account, http::methods::PUT, ResourcePath(m_container, m_name), {},
         {{"x-ms-blob-type", "PageBlob"}, {"x-ms-blob-content-length", std::to_string(size)}});
}

void cloud_page_blob::upload_pages(const unsigned char* data, std::size_t length, std::uint64_t offset) const
{
    // Checked before anything is sent. Zero is refused too, because the range below names its last
    // byte and cannot express an empty one.
    if (length == 0 || length % kPageSize || offset % kPageSize || length > kMaxPageWrite)
        throw storage_exception("page writes must be whole 512-byte pages, at most 4 MiB at a time");
    // Both ends of the range are inclusive: offset 4096 with length 8192 gives "bytes=4096-12287".
    Send(*m_account, http::methods::PUT, ResourcePath(m_container, m_name), {{"comp", "page"}},
         {{"x-ms-page-write", "update"},
          {"x-ms-range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)}},
         data, length);
}

std::vector<page_range> cloud_page_blob::download_page_ranges() const
{
    const Reply reply =
        Send(*m_account, http::methods::GET, ResourcePath(m_container, m_name), {{"comp", "pagelist"}}, {});
    const std::string xml(reply.body.begin(), reply.body.end());
    std::vector<page_range> ranges;
    size_t at = 0, end = 0;
    // Each round resumes at the end of the previous element, and the loop stops when Element finds
    // no further one. Without moving at, it would read the first range for ever.
    for (std::string range; !(range = Element(xml, "PageRange", at, &end)).empty(); at = end) {
        page_range r;
        try {
            // A missing Start or End comes back as empty text, on which stoull throws, so it is
            // reported like a malformed number.
            r.start = std::stoull(Element(range, "Start"));
            r.end = std::stoull(Element(range, "End"));
        } catch (const std::exception&) {
            throw storage_exception("the page list holds a range that is not a number");
        }
        ranges.push_back(r);
    }
    return ranges;
}

std::uint64_t cloud_page_blob::size() const
{
    Reply reply = Send(*m_account, http::methods::HEAD, ResourcePath(m_container, m_name), {}, {});
    try {
        // HEAD returns no body, so the size is read from the header. Without that header stoull
        // gets empty text and throws, which leads to the message below.
        return std::stoull(reply.headers.has("Content-Length") ? reply.headers["Content-Length"] : "");
    } catch (const std::exception&) {
        throw storage_exception("the blob's properties have no length");
    }
}

std::vector<unsigned char> cloud_page_blob::download_range(std::uint64_t offset, std::size_t length) const
{
    // Returns before any request: the inclusive end would be offset - 1, which wraps round for
    // offset 0.
    if (length == 0)
        return {};
    return Send(*m_account, http::methods::GET, ResourcePath(m_container, m_name), {},
                {{"x-ms-range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)}})
        .body;
}

void cloud_page_blob::delete_blob() const
{
    Send(*m_account, http::methods::DEL, ResourcePath(m_container, m_name), {}, {});
}

std::shared_ptr<page_blob_ostream> cloud_page_blob::open_write() const
{
    return std::make_shared<page_blob_ostream>(*this);
}

// Computed locally with the account key, without a request. Whoever holds the result can read this
// one blob until expiry, given in seconds since the epoch.
std::string cloud_page_blob::get_read_sas(std::int64_t expiry) const
{
    const std::string version = "2018-11-09", permissions = "r", resource = "b";
    const std::string end = IsoTime(expiry);
    // Signed with the plain names, not the percent-encoded ones that uri() uses.
    const std::string canonical = "/blob/" + m_account->name + "/" + m_container + "/" + m_name;
    // permissions, start, expiry, resource, identifier, IP, protocol, version,
    // resource type, snapshot time, then the five response header overrides.
    const std::string text =
        permissions + "\n\n" + end + "\n" + canonical + "\n\n\n\n" + version + "\n" + resource + "\n\n\n\n\n\n";
    // Time and signature are encoded only here, after signing: the colons of the time become
    // "%3A", and a "+" in the signature could otherwise be read as a space.
    return "sv=" + version + "&sr=" + resource + "&sp=" + permissions + "&se=" + Encode(end, false) +
           "&sig=" + Encode(Hmac(m_account->key, text), false);
}

void page_blob_ostream::write(const unsigned char* data, std::size_t length)
{
    if (!m_open)
        throw storage_exception("the page blob stream is closed");
    // Splits the data into requests of at most kMaxPageWrite bytes; 5 MiB goes out as 4 MiB and 1
    // MiB. upload_pages checks the alignment of each piece.
    while (length) {
        const size_t n = std::min(length, kMaxPageWrite);
        m_blob.upload_pages(data, n, m_position);
        // Moves on only after the piece was accepted. If upload_pages throws, earlier pieces stay
        // written and the position still points at the one that failed.
        m_position += n;
        data += n;
        length -= n;
    }
}

} // namespace azure::storage
