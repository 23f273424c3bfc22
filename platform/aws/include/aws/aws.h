// The subset of the cloud SDK that the AWS session uses: SDK life, client configuration,
// outcomes, and the EC2, IAM and S3 clients over HTTPS with signature version 4.
#pragma once
#include "aws/sigv4.h"
#include "aws/xml.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aws {

// SDK life: InitAPI before the first client, ShutdownAPI after the last; calls are counted.
struct SDKOptions {
    bool loggingOn = false;
};
void InitAPI(const SDKOptions& options);
void ShutdownAPI(const SDKOptions& options);
int InitCount(); // InitAPI calls not yet matched by ShutdownAPI

struct ClientConfiguration {
    std::string scheme = "https";
    std::string region;
    // "host:port" (or "http://host:port"): every request goes there in place of the
    // service's own host; S3 then uses path-style addressing. Empty: the
    // environment's AWS_ENDPOINT_URL_<SERVICE> or AWS_ENDPOINT_URL (see
    // ConfiguredEndpoint), else the service's own host.
    std::string endpointOverride;
    std::string caFile; // PEM of trusted roots; empty: $AWS_CA_BUNDLE, else the system's
    unsigned connectTimeoutMs = 30000;
    unsigned requestTimeoutMs = 120000;
};

// The endpoint the environment names for a service ("s3", "ec2", "iam",
// "sts"): AWS_ENDPOINT_URL_<SERVICE>, else AWS_ENDPOINT_URL, as the SDKs
// read them; "" when neither is set or AWS_IGNORE_CONFIGURED_ENDPOINT_URLS
// is true.
std::string ConfiguredEndpoint(const std::string& service);

struct Error {
    int httpStatus = 0; // 0: no reply (connection, TLS)
    std::string code; // the service's error code ("NoSuchBucket")
    std::string message; // the service's message, or the transport's
    const std::string& GetMessage() const { return message; }
    const std::string& GetExceptionName() const { return code; }
};

template <class R> class Outcome {
public:
    Outcome(R result) : m_result(std::move(result)), m_ok(true) { }
    Outcome(Error error) : m_error(std::move(error)), m_ok(false) { }
    bool IsSuccess() const { return m_ok; }
    const R& GetResult() const { return m_result; }
    R& GetResult() { return m_result; }
    const Error& GetError() const { return m_error; }

private:
    R m_result{};
    Error m_error;
    bool m_ok;
};

struct NoResult { };
using Params = std::vector<std::pair<std::string, std::string>>;

// One HTTP exchange, signed and sent on the calling thread.
struct HttpReply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
};

class ServiceClient {
public:
    ServiceClient(Credentials credentials, ClientConfiguration config, std::string service, std::string signingRegion,
                  std::string defaultHost);
    virtual ~ServiceClient() = default;
    const ClientConfiguration& config() const { return m_config; }
    // The host requests go to (the override's, or the service's own).
    std::string host() const;
    bool secure() const;
    // Signs and sends; an Error for a reply >= 300 (its XML code and message) or no reply.
    Outcome<HttpReply> Send(HttpRequest request, bool unsignedPayload) const;
    // A fixed signing date for tests ("20261215T101010Z"); empty: now.
    void setSigningDate(std::string amzDate) { m_amzDate = std::move(amzDate); }
    void sign(HttpRequest& request, bool unsignedPayload) const;

protected:
    Credentials m_credentials;
    ClientConfiguration m_config;
    std::string m_service;
    std::string m_signingRegion;
    std::string m_defaultHost;
    std::string m_amzDate;
};

// The Query protocol (POST of Action=...&Version=...): the XML result's root element.
class QueryClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;
    Outcome<XmlElement> Query(const std::string& action, const Params& params) const;
    HttpRequest MakeQuery(const std::string& action, const Params& params) const;
    void setVersion(std::string version) { m_version = std::move(version); }

private:
    std::string m_version;
};

// EC2, API version 2016-11-15, in the configuration's region.
class EC2Client : public QueryClient {
public:
    EC2Client(const Credentials& credentials, const ClientConfiguration& config);
};

// IAM: global, signed for us-east-1 at iam.amazonaws.com.
class IAMClient : public QueryClient {
public:
    IAMClient(const Credentials& credentials, const ClientConfiguration& config);
};

struct S3Object {
    std::string key;
    uint64_t size = 0;
    std::string etag;
};

struct ListObjectsResult {
    std::vector<S3Object> contents;
    bool isTruncated = false;
    std::string nextToken; // V2: NextContinuationToken; V1: NextMarker (or the last key)
};

class S3Client : public ServiceClient {
public:
    S3Client(const Credentials& credentials, const ClientConfiguration& config);

    // Virtual-host addressing at the service's host; path style at an endpoint override.
    HttpRequest MakeRequest(const std::string& method, const std::string& bucket, const std::string& key) const;

    Outcome<NoResult> CreateBucket(const std::string& bucket, const std::string& locationConstraint,
                                   const std::string& objectOwnership);
    Outcome<NoResult> HeadBucket(const std::string& bucket);
    Outcome<NoResult> DeleteBucket(const std::string& bucket);
    Outcome<ListObjectsResult> ListObjects(const std::string& bucket, const std::string& marker = "");
    Outcome<ListObjectsResult> ListObjectsV2(const std::string& bucket, const std::string& prefix = "",
                                             const std::string& continuationToken = "");
    Outcome<NoResult> DeleteObject(const std::string& bucket, const std::string& key);
    // Content-MD5 of the data is sent with it.
    Outcome<NoResult> PutObject(const std::string& bucket, const std::string& key, const std::string& data);
    // Bytes first..last (inclusive) of the object; the whole object without a range.
    Outcome<std::string> GetObject(const std::string& bucket, const std::string& key,
                                   std::optional<std::pair<uint64_t, uint64_t>> range = std::nullopt);

    // Multipart upload: the upload id; each part's ETag; the parts (number, ETag) in order.
    Outcome<std::string> CreateMultipartUpload(const std::string& bucket, const std::string& key,
                                               const std::string& contentType);
    Outcome<std::string> UploadPart(const std::string& bucket, const std::string& key, int partNumber,
                                    const std::string& uploadId, const std::string& data);
    Outcome<NoResult> CompleteMultipartUpload(const std::string& bucket, const std::string& key,
                                              const std::string& uploadId,
                                              const std::vector<std::pair<int, std::string>>& parts);
    Outcome<NoResult> AbortMultipartUpload(const std::string& bucket, const std::string& key,
                                           const std::string& uploadId);
};

// The location constraint of a region name ("" for us-east-1).
std::string BucketLocationConstraintForRegion(const std::string& region);

} // namespace aws
