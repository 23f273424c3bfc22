// The job's cloud ends as a program registers them: a local image into a new
// AWS VM through an S3 bucket of moto_server and the import front, and the
// Azure maker's refusal of another platform's converter.
#include "dux/flows/CloudJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/flows/PlatformJob.h"
#include "dux/job/tests/job_page.h"

#include "MotoPeer.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/converters/AWSConverter.h"

#include "aws/aws.h"
#include <ec2import/front.h>
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <fstream>

using namespace VMConverter;

namespace {

// A disk image with data, an all-zero stretch and data again.
std::string CloudPattern(size_t sectors)
{
    std::string data(sectors * 512, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i / 512 * 7 + i) & 0xff);
    std::fill(data.begin() + 128 * 512, data.begin() + 384 * 512, '\0');
    return data;
}

std::string LocalImage(w32::testing::TempDir& dir, const std::string& data)
{
    const std::string path = dir.file("in.img");
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// The converter log of a failed job, for its failure message.
std::string Joined(const VMConverter::testing::LogCapture& log)
{
    std::string text;
    for (const auto& line : log.Lines())
        text += line + "\n";
    return text;
}

void RegisterAll()
{
    RegisterPlatformConversions();
    RegisterCloudConversions();
}

} // namespace

TEST(AzureCloudJob, AnAzureEndOfAnotherConverterIsRefused)
{
    VMConverter::testing::LoadPhrases();
    RegisterAll();
    ConvertJobState state;
    TestPage page;
    // The input converter is not the Azure one: its endpoint cannot be made.
    VMConverter::testing::LogCapture log;
    auto other = std::make_unique<AWSConverter>();
    w32::testing::TempDir dir("dux_cloud_job");
    state.m_source = DiskEndOf(VMConverter::AZURE);
    state.m_target = ConvertEnd::Local(Kind::File);
    state.m_pConverterInput = other.get();
    state.m_strInputPath = L"https://x.blob.core.windows.net/c/b.vhd";
    state.m_strOutputPath = FromUtf8(dir.file("out.img"));
    state.m_outputImageFormat = IMAGE_TYPE_RAW;
    ConversionJob job(state, page);
    EXPECT_NE(job.Convert(), CONVERT_SUCCESS);
    EXPECT_TRUE(log.Has("ERROR: CPPConverting::CreateIDisk: Invalid Azure parram."));
}

TEST(AwsCloudJob, ALocalImageIsUploadedImportedAndItsBucketRemoved)
{
    VMConverter::testing::LoadPhrases();
    awstest::MotoPeer moto;
    if (!moto.start())
        GTEST_SKIP() << moto.error();
    ec2import::Front front("127.0.0.1:" + std::to_string(moto.port()));
    ASSERT_TRUE(front.start(0));
    RegisterAll();
    aws::EC2Client ec2(awstest::MotoPeer::credentials(), moto.config());
    ASSERT_TRUE(ec2.Query("CreateKeyPair", {{"KeyName", "service"}}).IsSuccess());

    VMConverter::testing::ManualClock clock;
    AWSConverter converter;
    converter.setEndpoint(front.endpoint());
    converter.setClock(&clock);
    ASSERT_TRUE(converter.Connection(std::make_shared<ConnectAWS>(L"testing", L"testing", L"us-east-1")));

    w32::testing::TempDir dir("dux_cloud_job");
    const std::string data = CloudPattern(2048);
    auto target = std::make_shared<VM_AWS>();
    target->m_name = L"web";
    target->m_instanceType = L"t3.medium";
    target->m_guestFamily = 2;
    ConvertJobState state;
    state.m_source = ConvertEnd::Local(Kind::File);
    state.m_target = DiskEndOf(VMConverter::AWS);
    state.m_pConverterOutput = &converter;
    state.m_outputImageFormat = IMAGE_TYPE_VHD_FIXED;
    state.m_outputVM = {L"", target};
    state.m_strInputPath = FromUtf8(LocalImage(dir, data));
    state.m_ullInputSize = data.size();
    TestPage page;
    {
        VMConverter::testing::LogCapture log;
        ConversionJob job(state, page);
        ASSERT_EQ(job.Convert(), CONVERT_SUCCESS) << Joined(log);
    }
    // The upload was imported as the image of a new instance, and the job's
    // bucket is gone with its object.
    ASSERT_EQ(target->m_disks.size(), 1u);
    auto disk = std::dynamic_pointer_cast<HardDiskAWS>(target->m_disks[0]);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->m_importedId.rfind(L"ami-", 0), 0u) << ToUtf8(disk->m_importedId);
    EXPECT_EQ(disk->m_bucketName.rfind(L"dux-converter-bucket-", 0), 0u);
    aws::S3Client s3(awstest::MotoPeer::credentials(), moto.config());
    EXPECT_FALSE(s3.HeadBucket(ToUtf8(disk->m_bucketName)).IsSuccess());
    const auto instances = ec2.Query("DescribeInstances",
                                     {{"Filter.1.Name", "image-id"}, {"Filter.1.Value.1", ToUtf8(disk->m_importedId)}});
    ASSERT_TRUE(instances.IsSuccess());
    EXPECT_NE(instances.GetResult().find("reservationSet/item/instancesSet/item/instanceId"), nullptr);
}
