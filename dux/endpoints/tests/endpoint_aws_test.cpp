// The S3 disk endpoint: a moto instance exported through sim/ec2import (a qemu-made dynamic
// VHD) read through AWSDisk, copied into another bucket as a fixed VHD that qemu-img finds
// equal, imported as an image and launched; the path rules and the bucket an input removes.
#include "MotoPeer.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/AWSDisk.h"
#include "dux/converters/AWSConverter.h"
#include "dux/platforms/WrapperS3.h"

#include "aws/aws.h"
#include <ec2import/front.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace VMConverter;
using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

using w32::testing::readFile;
using w32::testing::writeFile;

// Gives back the raw status of std::system, so callers compare it with 0 and nothing else. Both
// output streams are dropped, so a failing tool leaves no message in the test log.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(AWSDiskPaths, SplitAtTheFirstSlash)
{
    std::string bucket, key;
    EXPECT_FALSE(AWSDisk::SplitPath(L"no-slash", bucket, key));
    // The key keeps its later slashes: only the first one separates, so "vm/disk.vhd" stays whole.
    ASSERT_TRUE(AWSDisk::SplitPath(L"exports/vm/disk.vhd", bucket, key));
    EXPECT_EQ(bucket, "exports");
    EXPECT_EQ(key, "vm/disk.vhd");
}

TEST(AWSDiskPaths, WithoutAnAwsConverterEveryOperationFails)
{
    VMConverter::testing::LoadPhrases();
    LogCapture log;
    AWSDisk disk(nullptr, L"", nullptr);
    std::wstring path = L"b/k";
    EXPECT_EQ(disk.CreateInputImage(path, nullptr).Code(), 1);
    EXPECT_EQ(disk.CreateOutputImage(path, 2048, IMAGE_TYPE_UNKNOWN, nullptr).Code(), 1);
    // One 512-byte sector, matching the count of 1 passed to Read and Write below.
    char buffer[512];
    uint64_t first = 0;
    uint32_t delivered = 0;
    bool zero = true;
    const dux::Error read = disk.Read(buffer, first, 1, delivered, zero);
    EXPECT_EQ(read.Code(), 1);
    EXPECT_EQ(read.Reason(), L"Not Initialized.");
    EXPECT_EQ(disk.Write(buffer, 0, 1, false).Code(), 1);
    EXPECT_EQ(disk.Flush().Code(), 1);
    EXPECT_EQ(disk.GetSectorCount(), 0u);
}

TEST(AWSDiskPeer, ExportedInstanceCopiedImportedAndLaunched)
{
    VMConverter::testing::LoadPhrases();
    // Both tools are needed, since qemu-io fills the disk that qemu-img creates. A missing one
    // skips the test rather than failing it.
    if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    awstest::MotoPeer moto;
    if (!moto.start())
        GTEST_SKIP() << moto.error();
    // The two converters talk to this front, which is given moto's address; the plain clients
    // further down go to moto directly.
    ec2import::Front front("127.0.0.1:" + std::to_string(moto.port()));
    ASSERT_TRUE(front.start(0));

    w32::testing::TempDir dir;
    std::string vhd = dir.file("disk.vhd"), raw = dir.file("disk.raw");
    ASSERT_EQ(Shell("qemu-img create -f vpc -o subformat=dynamic " + vhd + " 10M"), 0);
    // With the 2 MiB blocks of a dynamic VHD, the first write lands in block 0 and the second, at
    // 6291456 = 3 * 2 MiB, in block 3. The other blocks stay unallocated, which the request count
    // below relies on.
    ASSERT_EQ(Shell("qemu-io -f vpc -c 'write -P 0x5a 0 1M' -c 'write -P 0x33 6291456 4096' " + vhd), 0);
    ASSERT_EQ(Shell("qemu-img convert -f vpc -O raw " + vhd + " " + raw), 0);
    // The expected size is taken from the converted raw file and not from "10M", because qemu may
    // round a VHD's size to a disk geometry.
    std::string source = readFile(raw);
    front.exportContent(readFile(vhd));

    // Both converters hold a pointer to this clock, so it is declared before them and destroyed
    // after them.
    ManualClock clock;
    // Endpoint and clock are set before Connection is called. ASSERT_TRUE needs a function
    // returning void, which this lambda is.
    auto connect = [&](AWSConverter& converter) {
        converter.setEndpoint(front.endpoint());
        converter.setClock(&clock);
        ASSERT_TRUE(converter.Connection(std::make_shared<ConnectAWS>(L"testing", L"testing", L"us-east-1")));
    };
    AWSConverter sourceSide, targetSide;
    connect(sourceSide);
    connect(targetSide);
    const aws::ClientConfiguration config = moto.config();
    aws::EC2Client ec2(awstest::MotoPeer::credentials(), config);
    aws::S3Client s3(awstest::MotoPeer::credentials(), config);
    std::string image =
        ec2.Query("DescribeImages", {{"Owner.1", "amazon"}}).GetResult().find("imagesSet/item/imageId")->text;
    std::string instance = ec2.Query("RunInstances", {{"ImageId", image}, {"MinCount", "1"}, {"MaxCount", "1"}})
                               .GetResult()
                               .find("instancesSet/item/instanceId")
                               ->text;

    // Created through the converter, unlike the bucket in the next test; that is what makes the
    // input remove it at the end.
    ASSERT_TRUE(sourceSide.CreateBucket(L"source-export"));
    std::vector<std::wstring> paths;
    auto quiet = [](int, const std::string&, int) {};
    ASSERT_TRUE(sourceSide.InstanceExport(FromUtf8(instance), L"source-export", quiet, nullptr, paths));
    ASSERT_EQ(paths.size(), 1u);

    ASSERT_TRUE(targetSide.CreateBucket(L"target-upload"));
    {
        AWSDisk input(&sourceSide, FromUtf8(instance), nullptr);
        ASSERT_EQ(input.CreateInputImage(paths[0], nullptr).Code(), 0);
        ASSERT_EQ(input.GetSectorCount() * 512, source.size());
        AWSDisk output(&targetSide, L"", nullptr);
        std::wstring target = L"target-upload/OsDisk.vhd";
        ASSERT_EQ(output.CreateOutputImage(target, input.GetSectorCount(), IMAGE_TYPE_VHD_FIXED, nullptr).Code(), 0);
        output.Transfer()->setPartThreshold(5 << 20); // two parts (S3 takes no smaller but the last)
        // Filled with 0x01, a byte the source never holds (it has 0x5a, 0x33 and zeros). A Read
        // that only raised the zero flag and left the buffer alone would therefore fail the
        // comparison with the source.
        std::string read(source.size(), '\x01');
        // 2048 sectors are 1 MiB, half a VHD block, so each allocated block is read in two steps.
        const uint32_t chunk = 2048;
        for (uint64_t s = 0; s < input.GetSectorCount(); s += chunk) {
            uint32_t n = uint32_t(std::min<uint64_t>(chunk, input.GetSectorCount() - s));
            uint32_t delivered = 0;
            bool zero = true;
            ASSERT_EQ(input.Read(read.data() + s * 512, s, n, delivered, zero).Code(), 0);
            // The loop advances by whole chunks whatever was delivered, so a short read would
            // leave a gap.
            ASSERT_EQ(delivered, n);
            ASSERT_EQ(output.Write(read.data() + s * 512, s, n, zero).Code(), 0);
        }
        EXPECT_TRUE(read == source);
        // Block 3 covers the chunks at sectors 12288 and 14336, yet costs one request; fetching a
        // block again for its second chunk would raise the count.
        EXPECT_EQ(input.Transfer()->requestCount(), 2u + 1u); // head, block 0, block 3: nothing for the rest
        ASSERT_EQ(output.Flush().Code(), 0);
        EXPECT_EQ(output.Transfer()->completedParts().size(), 2u);
    }
    // The input's bucket was made by the conversion: gone with the endpoint; the target stays.
    EXPECT_FALSE(s3.HeadBucket("source-export").IsSuccess());
    auto uploaded = s3.GetObject("target-upload", "OsDisk.vhd");
    ASSERT_TRUE(uploaded.IsSuccess());
    std::string copy = dir.file("copy.vhd");
    writeFile(copy, uploaded.GetResult());
    // Reading the copy as vpc makes qemu-img parse its VHD structure, and the comparison is of
    // disk contents, not of file bytes.
    EXPECT_EQ(Shell("qemu-img compare -f raw -F vpc " + raw + " " + copy), 0);

    auto disk = std::make_shared<HardDiskAWS>();
    disk->m_isOsDisk = true;
    disk->m_bucketName = L"target-upload";
    disk->m_fileName = L"OsDisk.vhd";
    disk->m_path = L"target-upload/OsDisk.vhd";
    std::vector<std::wstring> subnets;
    ASSERT_TRUE(targetSide.GetSubnets(subnets));
    ASSERT_TRUE(targetSide.ImportS3DisksToEBS({disk}, subnets[0], 2, quiet, [] { return false; }));
    // rfind with position 0 is a prefix test. The import has stored its result in the disk object,
    // which is then handed to the VM, so it has to come before CreateVM.
    ASSERT_EQ(disk->m_importedId.rfind(L"ami-", 0), 0u);
    ec2.Query("CreateKeyPair", {{"KeyName", "launch"}});
    auto vm = std::make_shared<VM_AWS>();
    vm->m_name = L"copied";
    vm->m_instanceType = L"t3.micro";
    vm->m_disks = {disk};
    std::wstring id;
    // The message lambda runs only when the expectation fails, so GetLastError is not called on
    // success.
    EXPECT_TRUE(targetSide.CreateVM(vm, id)) << ToUtf8([&] {
        std::wstring e;
        targetSide.GetLastError(e);
        return e;
    }());
    EXPECT_EQ(id.rfind(L"i-", 0), 0u);
}

TEST(AWSDiskPeer, AnInputNeverRemovesABucketTheConversionDidNotMake)
{
    VMConverter::testing::LoadPhrases();
    awstest::MotoPeer moto;
    if (!moto.start())
        GTEST_SKIP() << moto.error();
    const aws::ClientConfiguration config = moto.config();
    aws::S3Client s3(awstest::MotoPeer::credentials(), config);
    // Made with the plain client, so the converter has no part in creating it.
    ASSERT_TRUE(s3.CreateBucket("users-disks", "", "BucketOwnerPreferred").IsSuccess());
    WrapperS3 out;
    out.setEndpoint(moto.endpoint());
    out.initS3Client("testing", "testing", "us-east-1");
    out.m_bucket = "users-disks";
    // No sectors are written between initOutput and flush; the test only needs a fixed VHD to
    // exist in the bucket.
    ASSERT_TRUE(out.initOutput("fixed.vhd", 2048));
    ASSERT_TRUE(out.flush());
    // A second object that has nothing to do with the disk; finding it at the end shows the bucket
    // was not emptied either.
    ASSERT_TRUE(s3.PutObject("users-disks", "notes.txt", "the user's").IsSuccess());

    AWSConverter converter;
    converter.setEndpoint(moto.endpoint());
    ASSERT_TRUE(converter.Connection(std::make_shared<ConnectAWS>(L"testing", L"testing", L"us-east-1")));
    {
        AWSDisk input(&converter, L"", nullptr);
        // A dynamic VHD starts with a copy of its footer, while a fixed one has only the footer at
        // its end, so the start of this object holds plain disk data.
        const dux::Error refused = input.CreateInputImage(L"users-disks/fixed.vhd", nullptr);
        EXPECT_EQ(refused.Code(), 1); // a fixed VHD: no header
        EXPECT_EQ(refused.Reason(), L"Virtual disk header is incorrect");
        EXPECT_EQ(input.CreateInputImage(L"no-slash", nullptr).Code(), 1);
    }
    // Checked after the scope has closed, because the removal of a bucket happens when the input
    // is destroyed.
    EXPECT_TRUE(s3.GetObject("users-disks", "notes.txt").IsSuccess());
}

} // namespace
