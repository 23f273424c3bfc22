// The EC2, IAM and S3 clients against moto_server on 127.0.0.1.
#include "MotoPeer.h"
#include "aws/aws.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <optional>
#include <string>

namespace {

// Null until the environment below has started a server, and still null if it could not; the
// fixture's skip depends on that.
awstest::MotoPeer* g_moto = nullptr;

// Starts the server once before the first test and leaves either g_moto or m_reason set, so that a
// machine without moto_server skips these tests instead of failing them.
class MotoEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static, so the server outlives SetUp and is stopped by the destructor at program exit,
        // after the tests that use g_moto.
        static awstest::MotoPeer peer;
        if (peer.start())
            g_moto = &peer;
        else
            m_reason = peer.error();
    }
    static std::string m_reason;
};
std::string MotoEnvironment::m_reason;
// Registered while globals are initialised, which puts it in place before the tests are run.
// GoogleTest takes ownership of the object, so it is not deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MotoEnvironment);

const aws::Credentials kCreds{"testing", "testing"};

// Needs a running server, since it reads g_moto without a check. Call it from Moto tests, whose
// SetUp has already skipped when there is none.
aws::ClientConfiguration Config(const std::string& region = "us-east-1")
{
    aws::ClientConfiguration config;
    config.region = region;
    config.endpointOverride = g_moto->endpoint();
    return config;
}

class Moto : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies may use g_moto freely.
        if (!g_moto)
            GTEST_SKIP() << MotoEnvironment::m_reason;
    }
};

TEST_F(Moto, BucketsAndObjects)
{
    aws::S3Client s3(kCreds, Config("eu-central-1"));
    // Outside us-east-1 the bucket's region has to be named in the request, so the constraint is
    // derived from the same region as the client's.
    ASSERT_TRUE(
        s3.CreateBucket("images-c", aws::BucketLocationConstraintForRegion("eu-central-1"), "BucketOwnerPreferred")
            .IsSuccess());
    EXPECT_TRUE(s3.HeadBucket("images-c").IsSuccess());
    auto missing = s3.HeadBucket("no-such-bucket");
    ASSERT_FALSE(missing.IsSuccess());
    // A reply to HEAD carries no body and so no error document; the status is what tells a missing
    // bucket apart.
    EXPECT_EQ(missing.GetError().httpStatus, 404);

    std::string data(70000, '\0');
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern as it goes on,
    // so a range read from a wrong block offset shows up as different data.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    // The slash and the space in the key test that the path sent and the path signed are encoded
    // alike.
    ASSERT_TRUE(s3.PutObject("images-c", "exports/disk 1.vhd", data).IsSuccess());
    ASSERT_TRUE(s3.PutObject("images-c", "other/b", "b").IsSuccess());
    ASSERT_TRUE(s3.PutObject("images-c", "other/c", "c").IsSuccess());

    auto whole = s3.GetObject("images-c", "exports/disk 1.vhd");
    ASSERT_TRUE(whole.IsSuccess()) << whole.GetError().message;
    EXPECT_EQ(whole.GetResult(), data);
    // Both ends are inclusive: 512 to 1535 is 1024 bytes, the length given to substr below.
    auto part = s3.GetObject("images-c", "exports/disk 1.vhd", std::make_pair(uint64_t(512), uint64_t(1535)));
    ASSERT_TRUE(part.IsSuccess());
    EXPECT_EQ(part.GetResult(), data.substr(512, 1024));

    auto v2 = s3.ListObjectsV2("images-c", "exports/");
    ASSERT_TRUE(v2.IsSuccess());
    // The two keys under "other/" must be filtered out by the prefix; the listing without a prefix
    // below sees all three.
    ASSERT_EQ(v2.GetResult().contents.size(), 1u);
    EXPECT_EQ(v2.GetResult().contents[0].key, "exports/disk 1.vhd");
    EXPECT_EQ(v2.GetResult().contents[0].size, data.size());
    auto v1 = s3.ListObjects("images-c");
    ASSERT_TRUE(v1.IsSuccess());
    EXPECT_EQ(v1.GetResult().contents.size(), 3u);
    EXPECT_FALSE(v1.GetResult().isTruncated);

    // Has to come before the deletions, while the bucket still holds objects. The service's own
    // code and message must come through the client.
    auto notEmpty = s3.DeleteBucket("images-c");
    ASSERT_FALSE(notEmpty.IsSuccess());
    EXPECT_EQ(notEmpty.GetError().code, "BucketNotEmpty");
    EXPECT_FALSE(notEmpty.GetError().message.empty());
    // Uses the earlier listing to empty the bucket, which can then be deleted.
    for (const auto& object : v1.GetResult().contents)
        EXPECT_TRUE(s3.DeleteObject("images-c", object.key).IsSuccess());
    EXPECT_TRUE(s3.DeleteBucket("images-c").IsSuccess());
    EXPECT_FALSE(s3.HeadBucket("images-c").IsSuccess());
}

TEST_F(Moto, BucketInUsEast1NeedsNoConstraint)
{
    aws::S3Client s3(kCreds, Config("us-east-1"));
    // us-east-1 is the default location and is not accepted as a constraint, so the helper gives
    // an empty text, which CreateBucket must take as none.
    EXPECT_EQ(aws::BucketLocationConstraintForRegion("us-east-1"), "");
    ASSERT_TRUE(s3.CreateBucket("east-bucket", "", "BucketOwnerPreferred").IsSuccess());
    EXPECT_TRUE(s3.DeleteBucket("east-bucket").IsSuccess());
}

TEST_F(Moto, Ec2QueryCallsAndTheirErrors)
{
    aws::EC2Client ec2(kCreds, Config("eu-west-1"));
    auto regions = ec2.Query("DescribeRegions", {});
    ASSERT_TRUE(regions.IsSuccess()) << regions.GetError().message;
    bool found = false;
    // Without a regionInfo element found stays false and the check after the loop reports it.
    if (const aws::XmlElement* info = regions.GetResult().child("regionInfo"))
        for (const aws::XmlElement* item : info->all("item"))
            found |= item->childText("regionName") == "eu-west-1";
    EXPECT_TRUE(found);

    auto images = ec2.Query("DescribeImages", {{"Owner.1", "amazon"}});
    ASSERT_TRUE(images.IsSuccess());
    const aws::XmlElement* image = images.GetResult().find("imagesSet/item");
    ASSERT_NE(image, nullptr);
    auto run = ec2.Query(
        "RunInstances",
        {{"ImageId", image->childText("imageId")}, {"InstanceType", "t2.micro"}, {"MinCount", "1"}, {"MaxCount", "1"}});
    ASSERT_TRUE(run.IsSuccess()) << run.GetError().message;
    // Guards against a reply without an instance: the id is then empty and the assertion below
    // ends the test before a pointer is used.
    std::string id = run.GetResult().find("instancesSet/item")
                         ? run.GetResult().find("instancesSet/item")->childText("instanceId")
                         : "";
    ASSERT_FALSE(id.empty());

    auto described = ec2.Query("DescribeInstances", {{"InstanceId.1", id}});
    ASSERT_TRUE(described.IsSuccess());
    // Instances are nested in reservations, so the path passes through two item levels.
    const aws::XmlElement* instance = described.GetResult().find("reservationSet/item/instancesSet/item");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->childText("instanceId"), id);
    EXPECT_FALSE(instance->find("instanceState/name")->text.empty());

    // A well-formed but unknown id makes the service itself refuse. Both its code and a message
    // naming the id must reach the caller.
    auto unknown = ec2.Query("DescribeInstances", {{"InstanceId.1", "i-0000000000000dead"}});
    ASSERT_FALSE(unknown.IsSuccess());
    EXPECT_EQ(unknown.GetError().code, "InvalidInstanceID.NotFound");
    EXPECT_NE(unknown.GetError().message.find("i-0000000000000dead"), std::string::npos);
}

TEST_F(Moto, IamRoleLifeAndMissingRole)
{
    aws::IAMClient iam(kCreds, Config("eu-central-1"));
    const std::string trust =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"vmie.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
    auto created = iam.Query("CreateRole", {{"RoleName", "vmimport-t"}, {"AssumeRolePolicyDocument", trust}});
    ASSERT_TRUE(created.IsSuccess()) << created.GetError().message;
    // IAM wraps its data in an element named after the action, unlike the EC2 replies above, so
    // the path starts with CreateRoleResult.
    EXPECT_EQ(created.GetResult().find("CreateRoleResult/Role/RoleName")->text, "vmimport-t");
    const std::string policy =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["s3:GetObject"],"Resource":["*"]}]})";
    EXPECT_TRUE(
        iam.Query("PutRolePolicy", {{"RoleName", "vmimport-t"}, {"PolicyName", "p"}, {"PolicyDocument", policy}})
            .IsSuccess());
    // The inline policy goes first because IAM refuses to delete a role that still has one.
    EXPECT_TRUE(iam.Query("DeleteRolePolicy", {{"RoleName", "vmimport-t"}, {"PolicyName", "p"}}).IsSuccess());
    EXPECT_TRUE(iam.Query("DeleteRole", {{"RoleName", "vmimport-t"}}).IsSuccess());
    // Deleting the same role again is the simplest way to a known IAM error without leaving
    // anything behind.
    auto again = iam.Query("DeleteRole", {{"RoleName", "vmimport-t"}});
    ASSERT_FALSE(again.IsSuccess());
    EXPECT_EQ(again.GetError().code, "NoSuchEntity");
}

TEST_F(Moto, NoServerIsATransportError)
{
    aws::ClientConfiguration config = Config();
    // Nothing is expected to listen on port 1, so the connection fails. Status 0 stands for no
    // HTTP reply, which keeps this apart from a refusal by the service.
    config.endpointOverride = "http://127.0.0.1:1";
    aws::S3Client s3(kCreds, config);
    auto outcome = s3.HeadBucket("b");
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().httpStatus, 0);
    EXPECT_FALSE(outcome.GetError().message.empty());

    // A port that is not a number must be reported as a bad setting, not as a failed connection.
    config.endpointOverride = "127.0.0.1:port";
    aws::S3Client badPort(kCreds, config);
    EXPECT_EQ(badPort.HeadBucket("b").GetError().code, "InvalidEndpoint");
}

// The SDKs' endpoint setting: AWS_ENDPOINT_URL_<SERVICE> before
// AWS_ENDPOINT_URL, an endpoint the program sets before both, neither when
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is true. "Reached" is an answer of
// moto_server; "nowhere" is a port nothing listens on.
TEST_F(Moto, TheEnvironmentNamesTheEndpoint)
{
    using Env = std::optional<std::string>;
    const std::string moto = g_moto->endpoint(), nowhere = "http://127.0.0.1:1";
    // An empty optional stands for a variable that is not set in that row. In the second row S3
    // has its own variable and reaches moto, while EC2 falls back to the general one and gets
    // nowhere.
    const struct {
        const char* name;
        Env all, s3, ec2;
        std::string given; // the program's own endpoint
        bool s3Reached, ec2Reached;
    } cases[] = {
        {"one for all", moto, {}, {}, "", true, true},
        {"one per service", nowhere, moto, {}, "", true, false},
        {"the other service's", nowhere, {}, moto, "", false, true},
        {"the program's own wins", moto, moto, moto, nowhere, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the clients are built and limited to one row, so no row sees the variables of
        // another.
        w32::testing::ScopedEnv all("AWS_ENDPOINT_URL", c.all), s3Env("AWS_ENDPOINT_URL_S3", c.s3),
            ec2Env("AWS_ENDPOINT_URL_EC2", c.ec2), ignore("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", std::nullopt);
        // Each row fills in the general variable, so dereferencing it is valid. The function
        // reports the environment alone: in the last row it still names moto although the
        // program's own endpoint wins for the clients.
        EXPECT_EQ(aws::ConfiguredEndpoint("s3"), c.s3 ? *c.s3 : *c.all);
        aws::ClientConfiguration config;
        config.region = "us-east-1";
        config.endpointOverride = c.given;
        aws::S3Client s3(kCreds, config);
        aws::EC2Client ec2(kCreds, config);
        // moto answers the missing bucket with 404 and the regions with a list.
        const auto bucket = s3.HeadBucket("no-such-bucket");
        const auto regions = ec2.Query("DescribeRegions", {});
        // A 404 counts as reached because it takes a server to send one; a refused connection
        // leaves the status at 0.
        EXPECT_EQ(bucket.IsSuccess() || bucket.GetError().httpStatus == 404, c.s3Reached) << bucket.GetError().message;
        EXPECT_EQ(regions.IsSuccess(), c.ec2Reached) << regions.GetError().message;
    }
    // Ignored: the service's own host again (not asked here).
    w32::testing::ScopedEnv all("AWS_ENDPOINT_URL", moto), ignore("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true");
    // An empty text means no endpoint is configured, even though the general variable is set at
    // this point.
    EXPECT_EQ(aws::ConfiguredEndpoint("s3"), "");
    EXPECT_EQ(aws::ConfiguredEndpoint("iam"), "");
}

} // namespace
