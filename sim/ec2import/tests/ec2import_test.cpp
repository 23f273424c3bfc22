// The import front before moto_server: an import's image and snapshot are made
// in the region its request was signed for, the region the client works in.
#include <ec2import/front.h>

#include "MotoPeer.h"
#include "aws/aws.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A fixed VHD of 1 MiB: the data, then the footer with its cookie and size.
std::string FixedVhd()
{
    // The same size is written twice into the footer below and also fixes where the footer starts,
    // so changing this one constant keeps the image consistent.
    const uint64_t size = 1 << 20;
    // The extra 512 bytes are the room for the footer: replacing that tail with a string of equal
    // length leaves the total at 1049088 bytes.
    std::string vhd(size + 512, '\0');
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    // Writes the size big-endian into the eight-byte fields at offsets 40 and 48. For 0x100000 the
    // shift at i = 5 is 16 and leaves 0x10, so byte 5 of each field is 0x10 and the other seven
    // are zero.
    for (int i = 0; i < 8; ++i)
        footer[48 + i] = footer[40 + i] = char(size >> (56 - 8 * i) & 0xff);
    vhd.replace(size, 512, footer);
    return vhd;
}

// The parameter is the region under test. The fixture puts a front before the shared moto and
// uploads the disk image straight to moto, so the front is exercised by the EC2 requests alone.
class Ec2ImportRegions : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string why;
        // Without a moto there is nothing to test against, so the test is skipped with the reason
        // given rather than failed.
        moto = awstest::SharedMoto(&why);
        if (!moto)
            GTEST_SKIP() << why;
        front = std::make_unique<ec2import::Front>("127.0.0.1:" + std::to_string(moto->port()));
        ASSERT_TRUE(front->start(0));
        aws::S3Client s3(awstest::MotoPeer::credentials(), moto->config());
        // Moto is shared between the tests, so the region in the name keeps their buckets apart,
        // as in "import-eu-west-1".
        bucket = std::string("import-") + GetParam();
        ASSERT_TRUE(s3.CreateBucket(bucket, "", "BucketOwnerPreferred").IsSuccess());
        ASSERT_TRUE(s3.PutObject(bucket, "disk.vhd", FixedVhd()).IsSuccess());
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp skipped or failed, when the front may not have
        // been made. Moto is left running, as the fixture does not own it.
        if (front)
            front->stop();
    }
    // An EC2 client of that region, at the front or at moto itself.
    std::unique_ptr<aws::EC2Client> Client(const std::string& region, bool atFront) const
    {
        // A copy of moto's configuration, so with atFront false its endpoint stays as it is and
        // just the region differs.
        aws::ClientConfiguration config = moto->config();
        config.region = region;
        if (atFront)
            config.endpointOverride = front->endpoint();
        return std::make_unique<aws::EC2Client>(awstest::MotoPeer::credentials(), config);
    }
    // Describes the task until it completes; the text of its result's element.
    std::string Completed(aws::EC2Client& ec2, const std::string& action, const std::string& id,
                          const std::string& path)
    {
        // Asks at most ten times with no wait between them. An element that is absent or still
        // empty means another round; running out gives "", which the callers assert against.
        for (int i = 0; i < 10; ++i) {
            auto described = ec2.Query(action, {{"ImportTaskId.1", id}});
            // EXPECT rather than ASSERT, because the ASSERT macros can't be used in a function
            // that returns a value; the early return below does the stopping.
            EXPECT_TRUE(described.IsSuccess()) << described.GetError().message;
            if (!described.IsSuccess())
                return "";
            if (const aws::XmlElement* result = described.GetResult().find(path))
                if (!result->text.empty())
                    return result->text;
        }
        return "";
    }
    // Asks moto itself and not the front, so the answer shows where the resource really landed. A
    // failed query counts as not found, so an error for an unknown id also satisfies the
    // EXPECT_FALSE checks.
    bool Found(const std::string& region, const std::string& action, const std::string& key, const std::string& id,
               const std::string& path)
    {
        auto outcome = Client(region, false)->Query(action, {{key, id}});
        return outcome.IsSuccess() && outcome.GetResult().find(path) != nullptr;
    }

    awstest::MotoPeer* moto = nullptr;
    std::unique_ptr<ec2import::Front> front;
    std::string bucket;
};

TEST_P(Ec2ImportRegions, ImageAndSnapshotAreMadeInTheRegionOfTheRequest)
{
    const std::string region = GetParam();
    // Must differ from the region under test, or the checks for absence would contradict those for
    // presence: us-east-1 is paired with eu-west-1, and the other two regions with us-east-1.
    const std::string other = region == "us-east-1" ? "eu-west-1" : "us-east-1";
    auto ec2 = Client(region, true);

    auto image = ec2->Query("ImportImage", {{"DiskContainer.1.Format", "VHD"},
                                            {"DiskContainer.1.UserBucket.S3Bucket", bucket},
                                            {"DiskContainer.1.UserBucket.S3Key", "disk.vhd"}});
    ASSERT_TRUE(image.IsSuccess()) << image.GetError().message;
    const aws::XmlElement* imageTask = image.GetResult().find("importTaskId");
    ASSERT_NE(imageTask, nullptr);
    const std::string imageId =
        Completed(*ec2, "DescribeImportImageTasks", imageTask->text, "importImageTaskSet/item/imageId");
    ASSERT_FALSE(imageId.empty());
    EXPECT_TRUE(Found(region, "DescribeImages", "ImageId.1", imageId, "imagesSet/item")) << imageId;
    EXPECT_FALSE(Found(other, "DescribeImages", "ImageId.1", imageId, "imagesSet/item")) << imageId;

    // Unlike ImportImage, which takes a numbered list of containers, this action takes a single
    // DiskContainer, hence no ".1" in the keys.
    auto snapshot = ec2->Query("ImportSnapshot", {{"DiskContainer.Format", "VHD"},
                                                  {"DiskContainer.UserBucket.S3Bucket", bucket},
                                                  {"DiskContainer.UserBucket.S3Key", "disk.vhd"}});
    ASSERT_TRUE(snapshot.IsSuccess()) << snapshot.GetError().message;
    const aws::XmlElement* snapshotTask = snapshot.GetResult().find("importTaskId");
    ASSERT_NE(snapshotTask, nullptr);
    const std::string snapshotId = Completed(*ec2, "DescribeImportSnapshotTasks", snapshotTask->text,
                                             "importSnapshotTaskSet/item/snapshotTaskDetail/snapshotId");
    ASSERT_FALSE(snapshotId.empty());
    EXPECT_TRUE(Found(region, "DescribeSnapshots", "SnapshotId.1", snapshotId, "snapshotSet/item")) << snapshotId;
    EXPECT_FALSE(Found(other, "DescribeSnapshots", "SnapshotId.1", snapshotId, "snapshotSet/item")) << snapshotId;

    // The image is found for its export in the same region.
    auto exported = ec2->Query("ExportImage", {{"ImageId", imageId},
                                               {"DiskImageFormat", "VHD"},
                                               {"S3ExportLocation.S3Bucket", bucket},
                                               {"S3ExportLocation.S3Prefix", "out/"}});
    // Checks that the request is accepted; the export task is not followed to its end.
    EXPECT_TRUE(exported.IsSuccess()) << exported.GetError().message;
}

INSTANTIATE_TEST_SUITE_P(Regions, Ec2ImportRegions, ::testing::Values("us-east-1", "eu-west-1", "ap-southeast-2"));

} // namespace
