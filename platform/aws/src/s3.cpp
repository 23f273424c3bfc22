/*
 * Implements the S3 operations on top of ServiceClient::Send. Each one starts from MakeRequest,
 * which chooses the addressing style, adds its query, headers and body, and sends with an unsigned
 * payload. Listings are read into a page plus a token for the next call. A multipart upload runs
 * from CreateMultipartUpload, whose id every later step needs, through UploadPart, whose ETags the
 * caller collects, to CompleteMultipartUpload or AbortMultipartUpload.
 */
#include "aws/aws.h"

#include "support/TextEscape.h"

namespace aws {
namespace {

// Reads both listing versions, which differ only in where the token for the next page comes from.
ListObjectsResult ReadListing(const XmlElement& root, bool v2)
{
    ListObjectsResult result;
    for (const XmlElement* c : root.all("Contents")) {
        S3Object object;
        object.key = c->childText("Key");
        object.etag = c->childText("ETag");
        // std::stoull throws on missing, non-numeric or oversized text; the entry is then kept
        // with size 0 and the rest of the page is still read.
        try {
            object.size = std::stoull(c->childText("Size"));
        } catch (...) {
            object.size = 0;
        }
        result.contents.push_back(std::move(object));
    }
    result.isTruncated = root.childText("IsTruncated") == "true";
    if (v2) {
        result.nextToken = root.childText("NextContinuationToken");
    } else {
        result.nextToken = root.childText("NextMarker");
        // A truncated V1 page may lack NextMarker. The last key then serves as the marker, since a
        // V1 listing resumes after it: a page ending in "b.txt" gives the token "b.txt". An
        // untruncated page gets no such token.
        if (result.nextToken.empty() && result.isTruncated && !result.contents.empty())
            result.nextToken = result.contents.back().key;
    }
    return result;
}

// Drops the reply's body and headers for operations where success alone matters, and passes an
// error on unchanged.
Outcome<NoResult> NoResultOf(const Outcome<HttpReply>& reply)
{
    if (!reply.IsSuccess())
        return reply.GetError();
    return NoResult{};
}

} // namespace

// S3 doesn't accept us-east-1 as a constraint. The empty string makes CreateBucket leave out the
// configuration body, while "eu-west-1" is returned as it is.
std::string BucketLocationConstraintForRegion(const std::string& region)
{
    return region == "us-east-1" ? std::string() : region;
}

S3Client::S3Client(const Credentials& credentials, const ClientConfiguration& config)
    : ServiceClient(credentials, config, "s3", config.region, "s3." + config.region + ".amazonaws.com")
{ }

HttpRequest S3Client::MakeRequest(const std::string& method, const std::string& bucket, const std::string& key) const
{
    HttpRequest request;
    request.method = method;
    if (m_config.endpointOverride.empty()) {
        request.host = bucket + "." + host();
        request.path = "/" + key;
    } else {
        request.host = host();
        request.path = "/" + bucket + (key.empty() ? "" : "/" + key);
    }
    return request;
}

// Both settings are optional: an empty ownership sends no header, and an empty constraint sends no
// body.
Outcome<NoResult> S3Client::CreateBucket(const std::string& bucket, const std::string& locationConstraint,
                                         const std::string& objectOwnership)
{
    HttpRequest request = MakeRequest("PUT", bucket, "");
    if (!objectOwnership.empty())
        request.setHeader("x-amz-object-ownership", objectOwnership);
    if (!locationConstraint.empty()) {
        request.body =
            "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
            locationConstraint + "</LocationConstraint></CreateBucketConfiguration>";
        request.setHeader("Content-Type", "application/xml");
    }
    return NoResultOf(Send(std::move(request), true));
}

// A HEAD reply has no body, so a failure carries no service code; callers must tell the cases
// apart by httpStatus, for example 404.
Outcome<NoResult> S3Client::HeadBucket(const std::string& bucket)
{
    return NoResultOf(Send(MakeRequest("HEAD", bucket, ""), true));
}

Outcome<NoResult> S3Client::DeleteBucket(const std::string& bucket)
{
    return NoResultOf(Send(MakeRequest("DELETE", bucket, ""), true));
}

// Returns a single page. To go on, pass nextToken as the marker while isTruncated is true; an
// empty marker starts at the beginning.
Outcome<ListObjectsResult> S3Client::ListObjects(const std::string& bucket, const std::string& marker)
{
    HttpRequest request = MakeRequest("GET", bucket, "");
    if (!marker.empty())
        request.query.emplace_back("marker", marker);
    auto reply = Send(std::move(request), true);
    if (!reply.IsSuccess())
        return reply.GetError();
    XmlElement root;
    ParseXml(reply.GetResult().body, root);
    return ReadListing(root, false);
}

Outcome<ListObjectsResult> S3Client::ListObjectsV2(const std::string& bucket, const std::string& prefix,
                                                   const std::string& continuationToken)
{
    HttpRequest request = MakeRequest("GET", bucket, "");
    // This parameter selects the V2 listing; without it S3 answers in the V1 form, which has no
    // NextContinuationToken.
    request.query.emplace_back("list-type", "2");
    if (!prefix.empty())
        request.query.emplace_back("prefix", prefix);
    // The token is the nextToken of the previous page. Keep the same prefix across the pages of
    // one listing.
    if (!continuationToken.empty())
        request.query.emplace_back("continuation-token", continuationToken);
    auto reply = Send(std::move(request), true);
    if (!reply.IsSuccess())
        return reply.GetError();
    XmlElement root;
    ParseXml(reply.GetResult().body, root);
    return ReadListing(root, true);
}

Outcome<NoResult> S3Client::DeleteObject(const std::string& bucket, const std::string& key)
{
    return NoResultOf(Send(MakeRequest("DELETE", bucket, key), true));
}

Outcome<NoResult> S3Client::PutObject(const std::string& bucket, const std::string& key, const std::string& data)
{
    HttpRequest request = MakeRequest("PUT", bucket, key);
    request.body = data;
    // The signature doesn't cover the payload, so this digest is what lets S3 detect a body
    // damaged on the way.
    request.setHeader("Content-MD5", Base64Md5(data));
    request.setHeader("Content-Type", "application/octet-stream");
    return NoResultOf(Send(std::move(request), true));
}

Outcome<std::string> S3Client::GetObject(const std::string& bucket, const std::string& key,
                                         std::optional<std::pair<uint64_t, uint64_t>> range)
{
    HttpRequest request = MakeRequest("GET", bucket, key);
    // Both ends are inclusive: {0, 99} becomes "bytes=0-99" and asks for 100 bytes. The 206 status
    // of a partial reply is below 300, so Send treats it as success.
    if (range)
        request.setHeader("Range", "bytes=" + std::to_string(range->first) + "-" + std::to_string(range->second));
    auto reply = Send(std::move(request), true);
    if (!reply.IsSuccess())
        return reply.GetError();
    // Moves the body out of the local reply, which avoids copying a large object.
    return std::move(reply.GetResult().body);
}

Outcome<std::string> S3Client::CreateMultipartUpload(const std::string& bucket, const std::string& key,
                                                     const std::string& contentType)
{
    HttpRequest request = MakeRequest("POST", bucket, key);
    // The parameter has no value; its presence alone makes this POST start a multipart upload.
    request.query.emplace_back("uploads", "");
    if (!contentType.empty())
        request.setHeader("Content-Type", contentType);
    auto reply = Send(std::move(request), true);
    if (!reply.IsSuccess())
        return reply.GetError();
    XmlElement root;
    // The result of the parse needs no check of its own: malformed text leaves the root empty, so
    // the id is empty and the test below reports it.
    ParseXml(reply.GetResult().body, root);
    std::string id = root.childText("UploadId");
    if (id.empty()) {
        Error e;
        e.httpStatus = reply.GetResult().status;
        e.code = "InvalidResponse";
        e.message = "CreateMultipartUpload answered without an upload id";
        return e;
    }
    return id;
}

Outcome<std::string> S3Client::UploadPart(const std::string& bucket, const std::string& key, int partNumber,
                                          const std::string& uploadId, const std::string& data)
{
    HttpRequest request = MakeRequest("PUT", bucket, key);
    request.query = {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}};
    // The view avoids copying a large part. It is valid because Send finishes with the data before
    // this function returns.
    request.bodyView = &data;
    request.setHeader("Content-MD5", Base64Md5(data));
    auto reply = Send(std::move(request), true);
    if (!reply.IsSuccess())
        return reply.GetError();
    // Send stores header names in lower case, hence "etag". The value is returned as received, and
    // the caller must keep it with its part number for CompleteMultipartUpload.
    auto etag = reply.GetResult().headers.find("etag");
    if (etag == reply.GetResult().headers.end()) {
        Error e;
        e.httpStatus = reply.GetResult().status;
        e.code = "InvalidResponse";
        e.message = "UploadPart answered without an ETag";
        return e;
    }
    return etag->second;
}

Outcome<NoResult> S3Client::CompleteMultipartUpload(const std::string& bucket, const std::string& key,
                                                    const std::string& uploadId,
                                                    const std::vector<std::pair<int, std::string>>& parts)
{
    HttpRequest request = MakeRequest("POST", bucket, key);
    request.query = {{"uploadId", uploadId}};
    request.body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    // Parts are written in the caller's order, and S3 expects ascending part numbers. An ETag
    // normally includes its double quotes, so it is escaped for the XML.
    for (const auto& [number, etag] : parts)
        request.body += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" +
                        support::xml_escape(etag) + "</ETag></Part>";
    request.body += "</CompleteMultipartUpload>";
    request.setHeader("Content-Type", "application/xml");
    auto reply = Send(std::move(request), true);
    if (!reply.IsSuccess())
        return reply.GetError();
    // A failure found after the reply began comes as 200 with an Error document.
    XmlElement root;
    if (ParseXml(reply.GetResult().body, root) && root.name == "Error") {
        Error e;
        // This status is below 300 although the upload failed, so callers must go by IsSuccess()
        // and the code, not by the status.
        e.httpStatus = reply.GetResult().status;
        e.code = root.childText("Code");
        e.message = root.childText("Message");
        return e;
    }
    return NoResult{};
}

// Discards the parts stored under this upload id, which otherwise stay in the bucket's storage
// after a failed upload.
Outcome<NoResult> S3Client::AbortMultipartUpload(const std::string& bucket, const std::string& key,
                                                 const std::string& uploadId)
{
    HttpRequest request = MakeRequest("DELETE", bucket, key);
    request.query = {{"uploadId", uploadId}};
    return NoResultOf(Send(std::move(request), true));
}

} // namespace aws
