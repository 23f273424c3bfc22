// Signatures of fixed EC2, IAM and S3 requests, against the values botocore gives the same
// requests (botocore_signatures.py beside this file prints them).
#include "aws/aws.h"

#include <gtest/gtest.h>

namespace {

// The expected signatures below hold for exactly these keys and the date that follows; changing
// either means producing the values anew.
const aws::Credentials kCreds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};
const char* kDate = "20261215T101010Z";

// Sets no endpoint of its own, so the requests carry the service's real host name, which is one of
// the signed headers. Nothing is sent.
aws::ClientConfiguration Region(const std::string& region)
{
    aws::ClientConfiguration config;
    config.region = region;
    return config;
}

// Signs a copy, so the caller's request stays unsigned. The fixed date replaces the clock and
// stays set on the client. An absent header gives an empty text, which fails the comparison
// instead of crashing.
std::string Signed(aws::ServiceClient& client, aws::HttpRequest request, bool unsignedPayload)
{
    client.setSigningDate(kDate);
    client.sign(request, unsignedPayload);
    // The lookup ignores case, so this finds the header that signing adds as "Authorization".
    const std::string* header = request.header("authorization");
    return header ? *header : std::string();
}

TEST(SigV4, EqualsBotocoreForQueryRequests)
{
    aws::EC2Client west(kCreds, Region("us-west-2"));
    aws::EC2Client central(kCreds, Region("eu-central-1"));
    aws::IAMClient iam(kCreds, Region("eu-central-1")); // IAM is global: signed for us-east-1
    // One row per request: the client decides region and service, and the whole header is
    // compared, so an error in scope, signed names or signature shows.
    struct Row {
        aws::QueryClient* client;
        const char* action;
        aws::Params params;
        const char* authorization;
    } rows[] = {
        {&west,
         "DescribeRegions",
         {},
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261215/us-west-2/ec2/aws4_request, "
         "SignedHeaders=content-type;host;x-amz-date, "
         "Signature=7910ab45ad61b40151586646b24e33bf6f2716ef10f4d3a4bc2790c0f7a89716"},
        {&central,
         "DescribeInstances",
         {{"InstanceId.1", "i-0123456789abcdef0"}},
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261215/eu-central-1/ec2/aws4_request, "
         "SignedHeaders=content-type;host;x-amz-date, "
         "Signature=98debb0ba7ec1afb90f464ac18fbd2e5618e95c46ad49ac35db28a4a8530e8d5"},
        {&iam,
         "CreateRole",
         {{"RoleName", "vmimport-1"}, {"AssumeRolePolicyDocument", "{\"a\":1}"}},
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261215/us-east-1/iam/aws4_request, "
         "SignedHeaders=content-type;host;x-amz-date, "
         "Signature=e63ef9c7a5a4eba3a2eb147b179c88a18abc140fcca80453df3050dc9dab1594"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.action);
        EXPECT_EQ(Signed(*row.client, row.client->MakeQuery(row.action, row.params), false), row.authorization);
    }
    // The host has no region in it, in line with the us-east-1 scope expected above for a client
    // configured for eu-central-1.
    EXPECT_EQ(iam.host(), "iam.amazonaws.com");
}

TEST(SigV4, EqualsBotocoreForS3RequestsWithUnsignedPayload)
{
    aws::S3Client central(kCreds, Region("eu-central-1"));
    aws::S3Client east(kCreds, Region("us-east-1"));

    aws::HttpRequest list = central.MakeRequest("GET", "images-1", "");
    // The prefix holds a slash and a space, both of which must be percent-encoded in the signed
    // query, as %2F and %20.
    list.query = {{"list-type", "2"}, {"prefix", "exports/a b"}};
    EXPECT_EQ(list.host, "images-1.s3.eu-central-1.amazonaws.com"); // virtual-host addressing

    aws::HttpRequest put = east.MakeRequest("PUT", "images-1", "dir/disk 1.vhd");
    put.body = "0123456789";
    // The digest is taken from the body, so the body has to be set first. Both added headers then
    // appear among the signed names expected below.
    put.setHeader("Content-MD5", aws::Base64Md5(put.body));
    put.setHeader("Content-Type", "application/octet-stream");
    EXPECT_EQ(*put.header("content-md5"), "eB5eJF1ptWaXm4bijSPyxw==");

    aws::HttpRequest range = east.MakeRequest("GET", "images-1", "disk.vhd");
    // Headers beyond the required ones are signed too: "range" must show up in the expected list,
    // in its sorted place.
    range.setHeader("Range", "bytes=512-1023");

    // With the payload unsigned the body does not enter the signature, yet x-amz-content-sha256 is
    // still sent and signed, for GET as well as PUT.
    EXPECT_EQ(Signed(central, list, true),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261215/eu-central-1/s3/aws4_request, "
              "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
              "Signature=21b0b0d3d8062fb053ae673336eceb5339d6891def00d9a3f4f6915322c0c8b4");
    EXPECT_EQ(Signed(east, put, true), "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261215/us-east-1/s3/aws4_request, "
                                       "SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date, "
                                       "Signature=db8311f3255df8a13bf3032e8e7c202c35bd5bc5d0aafe79386b2e0d251f209e");
    EXPECT_EQ(Signed(east, range, true), "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261215/us-east-1/s3/aws4_request, "
                                         "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                                         "Signature=76238922d01f02c67a265bcbfcc8cc67b00b64875bd96105acd6776a6bb9bc03");
}

TEST(SigV4, EncodingAndXmlResults)
{
    // Letters and "-", "_", ".", "~" stay as they are, while "+" and "=" are encoded. The slash
    // survives only when asked for, as in the next check.
    EXPECT_EQ(aws::UriEncode("a b/c~d_e.f-g+h=", false), "a%20b%2Fc~d_e.f-g%2Bh%3D");
    EXPECT_EQ(aws::UriEncode("/dir/a b", true), "/dir/a%20b");

    aws::XmlElement root;
    ASSERT_TRUE(aws::ParseXml("<R xmlns=\"x\"><a><b>1</b><b>2</b></a><c>t</c></R>", root));
    EXPECT_EQ(root.name, "R");
    // With two b elements find gives the first, and all, below, gives both.
    EXPECT_EQ(root.find("a/b")->text, "1");
    EXPECT_EQ(root.child("a")->all("b").size(), 2u);
    EXPECT_EQ(root.childText("missing"), "");
    // A missing last step gives null, whereas childText turns a missing child into an empty text.
    EXPECT_EQ(root.find("a/missing"), nullptr);
    // Two ways to fail: a mismatched closing tag is a parse error, and an empty text has no root
    // element.
    EXPECT_FALSE(aws::ParseXml("<R><unclosed></R>", root));
    EXPECT_FALSE(aws::ParseXml("", root));
}

TEST(SigV4, InitAndShutdownAreCounted)
{
    aws::SDKOptions options;
    // Measured against the starting count because something else in the program may already have
    // initialised the library.
    int before = aws::InitCount();
    aws::InitAPI(options);
    aws::InitAPI(options);
    EXPECT_EQ(aws::InitCount(), before + 2);
    aws::ShutdownAPI(options);
    aws::ShutdownAPI(options);
    aws::ShutdownAPI(options); // one too many does not go below zero
    // Two starts and three shutdowns: a count of 3 before ends at 2, and a count of 0 stays at 0
    // instead of becoming -1.
    EXPECT_EQ(aws::InitCount(), before > 0 ? before - 1 : 0);
}

} // namespace
