/*
 * Signs an HTTP request with AWS Signature Version 4 and supplies the request's header and target
 * helpers. SignV4 first adds the headers that must be covered, then CanonicalRequest reduces
 * method, path, query, headers and payload hash to one text. The hash of that text is signed with
 * a key derived from the secret, and the result goes back into the request as its Authorization
 * header. A path, query or signed header changed afterwards no longer matches the signature, so
 * signing has to be the last step before sending.
 */
#include "aws/sigv4.h"

#include "support/TextEscape.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

namespace aws {
namespace {

std::string Lower(std::string text)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Two lower-case digits per byte, high half first: 0xAF gives "af". The case matters because the
// digest text is itself hashed and compared.
std::string Hex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Returns the 32 raw digest bytes, not hex, so that one result can be the key of the next call.
// They may contain zero bytes, hence the string is built with an explicit size.
std::string Hmac(const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &size);
    return std::string(reinterpret_cast<char*>(out), size);
}

// Header values are trimmed and inner runs of spaces become one.
std::string TrimValue(const std::string& value)
{
    std::string out;
    bool space = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            // A run is only remembered here and written when another character follows, so leading
            // and trailing blanks vanish: "  a \t b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Headers left out of the signature. Leaving out authorization also lets a request be signed again
// without its earlier signature entering the new one. The name must already be lower-case.
bool Unsigned(const std::string& lowerName)
{
    return lowerName == "user-agent" || lowerName == "expect" || lowerName == "authorization";
}

std::string NowAmzDate()
{
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    // The formatted UTC time takes 16 characters and a terminator, as in 20261215T101010Z.
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

std::string CanonicalQuery(const HttpRequest& request)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [name, value] : request.query)
        pairs.emplace_back(UriEncode(name, false), UriEncode(value, false));
    // Sorting follows encoding because the signature wants the order of the encoded names; equal
    // names are then ordered by value. An empty value keeps its "=", so b=2 and an empty a give
    // "a=&b=2".
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += name + "=" + value;
    }
    return out;
}

// Returns the header block, one "name:value" line per distinct name, and the matching
// ";"-separated name list. Both come from the same sorted pass, so they cannot disagree about
// which headers are signed.
std::pair<std::string, std::string> CanonicalHeaders(const HttpRequest& request)
{
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : request.headers) {
        std::string lower = Lower(name);
        if (!Unsigned(lower))
            headers.emplace_back(lower, TrimValue(value));
    }
    // The stable sort keeps repeated headers in the order they were added, which is the order
    // their values are joined in.
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string canonical, signedNames;
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i > 0 && headers[i].first == headers[i - 1].first) {
            // A repeated name extends the previous line: its newline turns into a comma, so
            // "x-a:1" followed by a second x-a of 2 becomes "x-a:1,2". The name is listed once.
            canonical.back() = ',';
            canonical += headers[i].second + "\n";
            continue;
        }
        canonical += headers[i].first + ":" + headers[i].second + "\n";
        if (!signedNames.empty())
            signedNames += ';';
        signedNames += headers[i].first;
    }
    return {canonical, signedNames};
}

} // namespace

// Replaces the value of the first header whose name matches without regard to case, keeping the
// spelling it was added with; otherwise appends. Signing twice therefore replaces the date and
// signature instead of duplicating them.
void HttpRequest::setHeader(const std::string& name, const std::string& value)
{
    std::string lower = Lower(name);
    for (auto& [n, v] : headers)
        if (Lower(n) == lower) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

// The result points into this request's own headers and must not be kept past a change to them.
// Null means absent, which differs from a header with an empty value.
const std::string* HttpRequest::header(const std::string& name) const
{
    std::string lower = Lower(name);
    for (const auto& [n, v] : headers)
        if (Lower(n) == lower)
            return &v;
    return nullptr;
}

std::string HttpRequest::target() const
{
    std::string out = UriEncode(path, true);
    std::string q;
    for (const auto& [name, value] : query) {
        q += q.empty() ? "?" : "&";
        q += UriEncode(name, false);
        // A parameter without a value is sent as a bare name, while CanonicalQuery signs it as
        // "name=". The order here is that of the query list, not the sorted one.
        if (!value.empty())
            q += "=" + UriEncode(value, false);
    }
    return out + q;
}

std::string UriEncode(const std::string& text, bool keepSlash)
{
    return support::percent_encode(text, keepSlash ? "/" : "");
}

std::string HexSha256(const std::string& data)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return Hex(out, sizeof out);
}

std::string Base64Md5(const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), md, &size, EVP_md5(), nullptr);
    unsigned char out[64];
    // The 16 digest bytes become 24 characters plus a terminator, which fits the buffer; the
    // returned length leaves the terminator out.
    int n = EVP_EncodeBlock(out, md, static_cast<int>(size));
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

std::string CanonicalRequest(const HttpRequest& request, const std::string& service)
{
    // S3 paths are encoded once; the other services encode the encoded path again.
    std::string uri = UriEncode(request.path.empty() ? "/" : request.path, true);
    // For "/a b" S3 signs "/a%20b", the others "/a%2520b".
    if (service != "s3")
        uri = UriEncode(uri, true);
    auto [headers, signedNames] = CanonicalHeaders(request);
    // A hash header already on the request is used word for word, so UNSIGNED-PAYLOAD lands in the
    // canonical text without the body being hashed.
    const std::string* payload = request.header("x-amz-content-sha256");
    std::string payloadHash = payload ? *payload : HexSha256(request.payload());
    // The header block ends in a newline of its own, so the one added after it yields the blank
    // line the format requires before the signed names.
    return request.method + "\n" + uri + "\n" + CanonicalQuery(request) + "\n" + headers + "\n" + signedNames + "\n" +
           payloadHash;
}

void SignV4(HttpRequest& request, const Credentials& credentials, const SigningOptions& options)
{
    std::string amzDate = options.amzDate.empty() ? NowAmzDate() : options.amzDate;
    // The day, 20261215 from 20261215T101010Z, goes into both the scope and the key, so it is cut
    // from the timestamp rather than read from the clock again.
    std::string date = amzDate.substr(0, 8);
    // These headers are set before CanonicalRequest runs because they are part of what is signed.
    if (!request.header("host"))
        request.setHeader("Host", request.host);
    request.setHeader("X-Amz-Date", amzDate);
    if (options.service == "s3")
        request.setHeader("X-Amz-Content-Sha256",
                          options.unsignedPayload ? "UNSIGNED-PAYLOAD" : HexSha256(request.payload()));
    std::string scope = date + "/" + options.region + "/" + options.service + "/aws4_request";
    std::string canonical = CanonicalRequest(request, options.service);
    std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + HexSha256(canonical);
    // The key is narrowed step by step to day, region, service and a fixed ending, in the same
    // order as the scope. Changing one without the other breaks the signature.
    std::string key = Hmac("AWS4" + credentials.secretKey, date);
    key = Hmac(key, options.region);
    key = Hmac(key, options.service);
    key = Hmac(key, "aws4_request");
    std::string signature = Hmac(key, toSign);
    auto signedNames = CanonicalHeaders(request).second;
    request.setHeader(
        "Authorization",
        "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scope + ", SignedHeaders=" + signedNames +
            ", Signature=" + Hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()));
}

} // namespace aws
