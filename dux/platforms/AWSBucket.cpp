/*
 * Removes an S3 bucket by deleting its objects one by one first; objects deleted before a failing
 * request stay deleted, so another call continues with the rest.
 */
#include "dux/texts/Logger.h"
#include "dux/platforms/AWSQuery.h"

#include "aws/aws.h"

namespace awsquery {

bool DeleteBucketWithObjects(aws::S3Client& s3, const std::string& bucket, const char* owner, std::string& lastError)
{
    // The only place that writes lastError: after a success it still holds the caller's earlier
    // text.
    auto fail = [&](const char* request, const std::string& message) {
        lastError = message;
        report_error(LogLevel::Error, -1, "ERROR: %s::deleteBucket: %s is fail - %s", owner, request, message.c_str());
        return false;
    };
    // Every page of the listing is emptied, so that a bucket of more than one page is removed.
    std::string marker;
    for (;;) {
        auto listed = s3.ListObjects(bucket, marker);
        if (!listed.IsSuccess())
            return fail("ListObjects", listed.GetError().message);
        for (const auto& object : listed.GetResult().contents) {
            auto deleted = s3.DeleteObject(bucket, object.key);
            if (!deleted.IsSuccess())
                return fail("DeleteObject", deleted.GetError().message);
        }
        // The empty check also protects back() below, which needs at least one element.
        if (!listed.GetResult().isTruncated || listed.GetResult().contents.empty())
            break;
        // S3 lists keys in order, after the marker, so the marker's own object may already be
        // gone.
        marker = listed.GetResult().contents.back().key;
    }
    auto removed = s3.DeleteBucket(bucket);
    if (!removed.IsSuccess())
        return fail("DeleteBucket", removed.GetError().message);
    return true;
}

} // namespace awsquery
