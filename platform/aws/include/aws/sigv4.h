// Signature version 4 of the cloud's HTTP requests.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace aws {

struct Credentials {
    std::string accessKeyId;
    std::string secretKey;
};

// One request as it goes on the wire: the path is the raw path (not yet encoded),
// the query its decoded names and values.
struct HttpRequest {
    std::string method = "GET";
    std::string host; // with ":port" when not the scheme's default
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers; // names as given
    std::string body;
    // When set, sent in place of body without a copy (large unsigned payloads: upload parts).
    const std::string* bodyView = nullptr;
    const std::string& payload() const { return bodyView ? *bodyView : body; }

    void setHeader(const std::string& name, const std::string& value);
    const std::string* header(const std::string& name) const; // case-insensitive
    std::string target() const; // encoded path and query
};

// RFC 3986 encoding: every byte but the unreserved ones as %XX; '/' kept when keepSlash.
std::string UriEncode(const std::string& text, bool keepSlash);
std::string HexSha256(const std::string& data);
std::string Base64Md5(const std::string& data);

struct SigningOptions {
    std::string region;
    std::string service;
    std::string amzDate; // "20261215T101010Z"; empty: now
    bool unsignedPayload = false; // S3: x-amz-content-sha256 is UNSIGNED-PAYLOAD
};

// Adds X-Amz-Date (and, for S3, X-Amz-Content-Sha256) and the Authorization header.
// Every header present is signed except User-Agent and Expect.
void SignV4(HttpRequest& request, const Credentials& credentials, const SigningOptions& options);

// The canonical request and the string to sign of the last step, for diagnosis.
std::string CanonicalRequest(const HttpRequest& request, const std::string& service);

} // namespace aws
