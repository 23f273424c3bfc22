// WrapperS3 reading a dynamic VHD that qemu-img made, from moto's S3; and the bounds of
// the structures it reads.
#include "MotoPeer.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/WrapperS3.h"

#include "aws/aws.h"
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using w32::testing::readFile;

// The result is the raw status of std::system, so callers compare it only with 0. The command's
// output is dropped, and a failing command shows as nothing but that status.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// VHD fields are big-endian whatever the host is, so the bytes are placed by shifts of 24, 16, 8
// and 0: 0x00200000 at 544 becomes 00 20 00 00. The bytes are overwritten in place, so the string
// must already reach at + 4.
void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// The same byte order as Put32, with shifts from 56 down to 0; the string must already reach at +
// 8.
void Put64(std::string& s, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        s[at + i] = static_cast<char>(v >> (56 - 8 * i));
}

// A head of a dynamic VHD: footer at 0, header at 512, table at 1536.
std::string Head(uint64_t size, uint32_t blockSize, uint32_t entries)
{
    // The whole string starts as 0xff because an entry of 0xffffffff marks a block that is not
    // stored; only the 1536 bytes before the table are then cleared. Four entries make 1536 + 16 =
    // 1552 bytes. The checksum fields stay zero, and the test of the structures expects such a
    // head to be accepted.
    std::string head(1536 + 4 * size_t(entries), '\xff');
    std::memset(head.data(), 0, 1536);
    std::memcpy(head.data(), "conectix", 8);
    // The footer's field at 16 holds the offset of the dynamic header, and the fields at 40 and 48
    // the original and the current size of the disk in bytes.
    Put64(head, 16, 512);
    Put64(head, 40, size);
    Put64(head, 48, size);
    std::memcpy(head.data() + 512, "cxsparse", 8);
    // The header's own data offset is unused in the format and holds all ones; the field that
    // counts is the next one, the offset of the block table.
    Put64(head, 512 + 8, ~0ull);
    Put64(head, 512 + 16, 1536);
    Put32(head, 512 + 28, entries);
    Put32(head, 512 + 32, blockSize);
    return head;
}

// A client of moto's S3, and a WrapperS3 on one of its buckets.
aws::S3Client MotoClient(const awstest::MotoPeer& moto)
{
    const aws::ClientConfiguration config = moto.config();
    return aws::S3Client(awstest::MotoPeer::credentials(), config);
}

// The endpoint is set before the client is made, and the retry in the upload test keeps the same
// order when it changes the endpoint. The bucket is written straight into the member, since
// initInput and initOutput are given only a key.
void OpenOn(WrapperS3& s3, const awstest::MotoPeer& moto, const std::string& bucket)
{
    s3.setEndpoint(moto.endpoint());
    s3.initS3Client("testing", "testing", "us-east-1");
    s3.m_bucket = bucket;
}

TEST(VhdSource, StructuresAreBoundedByTheBytesRead)
{
    VhdSourceLayout layout;
    // Four blocks of 2 MiB cover the 8 MiB disk exactly. In sectors of 512 bytes that is 16384 for
    // the disk and 4096 for a block, and a bitmap with one bit for each sector of a block takes
    // 4096 / 8 = 512 bytes.
    std::string good = Head(8u << 20, 2u << 20, 4);
    ASSERT_EQ(ParseVhdSource(good, layout), nullptr);
    EXPECT_EQ(layout.sizeInSectors, 16384u);
    EXPECT_EQ(layout.sectorsPerBlock, 4096u);
    EXPECT_EQ(layout.bitmapSize, 512u);
    EXPECT_EQ(layout.table.size(), 4u);

    // A head without the cookie is a footer error; once the cookie is found, whatever else is
    // wrong is a header error. Three entries of 2 MiB reach only 6 of the 8 MiB, and the cut table
    // lacks just the last of its bytes.
    struct Row {
        const char* what;
        std::string head;
        const char* phrase;
    } rows[] = {
        {"empty", "", "IDS_IMAGE_CONVERTER_ERROR_FOOTER"},
        {"no cookie", std::string(2048, 'x'), "IDS_IMAGE_CONVERTER_ERROR_FOOTER"},
        {"footer only", good.substr(0, 512), "IDS_IMAGE_CONVERTER_ERROR_HEADER"},
        {"table cut off", good.substr(0, good.size() - 1), "IDS_IMAGE_CONVERTER_ERROR_HEADER"},
        {"block size 0", Head(8u << 20, 0, 4), "IDS_IMAGE_CONVERTER_ERROR_HEADER"},
        {"block size 1000", Head(8u << 20, 1000, 4), "IDS_IMAGE_CONVERTER_ERROR_HEADER"},
        {"block size 1 GiB", Head(8u << 20, 1u << 30, 4), "IDS_IMAGE_CONVERTER_ERROR_HEADER"},
        {"table smaller than the disk", Head(8u << 20, 2u << 20, 3), "IDS_IMAGE_CONVERTER_ERROR_HEADER"},
        {"no table", Head(0, 2u << 20, 0), "IDS_IMAGE_CONVERTER_ERROR_HEADER"},
    };
    // Both offsets are chosen so that offset plus length wraps round 64 bits. The header at 2^64 -
    // 101 plus its 1024 bytes gives 923, and the table at 2^64 - 2 plus 16 bytes gives 14. Both
    // sums lie within the 1552 bytes, so a bounds check made on the sum would let them through.
    std::string far = good;
    Put64(far, 16, ~0ull - 100); // header offset far beyond
    std::string wrapTable = good;
    Put64(wrapTable, 512 + 16, ~0ull - 1);
    for (const auto& row : rows)
        EXPECT_STREQ(ParseVhdSource(row.head, layout), row.phrase) << row.what;
    EXPECT_STREQ(ParseVhdSource(far, layout), "IDS_IMAGE_CONVERTER_ERROR_HEADER");
    EXPECT_STREQ(ParseVhdSource(wrapTable, layout), "IDS_IMAGE_CONVERTER_ERROR_HEADER");
}

// initS3Client is never called here, so each operation has to report failure by itself. The read
// also passes a null zero flag.
TEST(WrapperS3, WithoutClientNotInitialized)
{
    VMConverter::testing::LoadPhrases();
    VMConverter::testing::LogCapture log;
    WrapperS3 s3;
    char buffer[512];
    EXPECT_FALSE(s3.initInput("k"));
    EXPECT_FALSE(s3.read(buffer, 0, 1, nullptr));
    EXPECT_EQ(s3.getLastError(), "Not Initialized.");
    EXPECT_TRUE(log.Has("ERROR: WrapperS3::read: Don't initialized S3 client"));
    EXPECT_FALSE(s3.deleteBucket());
    EXPECT_TRUE(log.Has("ERROR: WrapperS3::deleteBucket: Don't initialized S3 client"));
}

TEST(WrapperS3, QemuDynamicVhdReadsEqualToItsSource)
{
    VMConverter::testing::LoadPhrases();
    if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    awstest::MotoPeer moto;
    if (!moto.start())
        GTEST_SKIP() << moto.error();
    w32::testing::TempDir dir;
    std::string vhd = dir.file("disk.vhd"), raw = dir.file("disk.raw");
    ASSERT_EQ(Shell("qemu-img create -f vpc -o subformat=dynamic " + vhd + " 10M"), 0);
    // Data in blocks 0 and 3 (2 MiB blocks), one all-zero sector written in block 4.
    ASSERT_EQ(Shell("qemu-io -f vpc -c 'write -P 0x5a 0 1M' -c 'write -P 0x33 6291456 4096' "
                    "-c 'write -P 0x00 8388608 512' " +
                    vhd),
              0);
    ASSERT_EQ(Shell("qemu-img convert -f vpc -O raw " + vhd + " " + raw), 0);
    std::string source = readFile(raw);

    aws::S3Client client = MotoClient(moto);
    ASSERT_TRUE(client.CreateBucket("exports", "", "BucketOwnerPreferred").IsSuccess());
    ASSERT_TRUE(client.PutObject("exports", "vm/disk.vhd", readFile(vhd)).IsSuccess());

    WrapperS3 s3;
    OpenOn(s3, moto, "exports");
    ASSERT_TRUE(s3.initInput("vm/disk.vhd")) << s3.getLastError();
    // The reader may report more sectors than the raw copy has, but not fewer, as the loop below
    // asks for every sector of the copy.
    ASSERT_GE(s3.sizeInSectors() * 512, source.size());
    EXPECT_EQ(s3.requestCount(), 2u); // the head and block 0

    // The buffer starts as 0x01 so that a range which the reader reports as zero but does not fill
    // fails the comparison with the source.
    std::string read(source.size(), '\x01');
    const uint32_t chunk = 1000; // not a divisor of the block: reads straddle blocks
    bool sawZeroChunk = false;
    for (uint64_t s = 0; s * 512 < source.size(); s += chunk) {
        // The last chunk is cut to what is left: a source of 20480 sectors would end with one of
        // 480.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, source.size() / 512 - s));
        bool zero = false;
        ASSERT_TRUE(s3.read(read.data() + s * 512, s, n, &zero)) << s3.getLastError();
        // The flag must follow the content, not whether a block is stored. The chunk at sector
        // 16000 runs into block 4, which begins at 16384 and is stored, yet it holds only zeros
        // and must be flagged. When no other byte follows, the search gives npos, which is beyond
        // any chunk end.
        bool expected = source.find_first_not_of('\0', s * 512) >= (s + n) * 512;
        EXPECT_EQ(zero, expected) << "sector " << s;
        sawZeroChunk |= zero;
    }
    EXPECT_TRUE(read == source);
    EXPECT_TRUE(sawZeroChunk);
    // Blocks 0, 3 and 4 hold data; 1, 2 cost no request.
    EXPECT_EQ(s3.requestCount(), 2u + 2u);

    WrapperS3 notVhd;
    OpenOn(notVhd, moto, "exports");
    // These 4096 bytes are all 0x5a, from the first write above, so no footer cookie can be found
    // in them.
    ASSERT_TRUE(client.PutObject("exports", "raw", source.substr(0, 4096)).IsSuccess());
    EXPECT_FALSE(notVhd.initInput("raw"));
    EXPECT_EQ(notVhd.getLastError(), "Virtual disk footer is incorrect");
    EXPECT_FALSE(notVhd.initInput("missing"));
    EXPECT_FALSE(notVhd.getLastError().empty());
}

TEST(WrapperS3, WrittenDiskIsAFixedVhdEqualToItsSource)
{
    VMConverter::testing::LoadPhrases();
    if (w32::testing::findProgram("qemu-img").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    awstest::MotoPeer moto;
    if (!moto.start())
        GTEST_SKIP() << moto.error();
    w32::testing::TempDir dir;
    const uint64_t size = 20u << 20;
    std::string source(size, '\0');
    for (size_t i = 0; i < size; i += 4096)
        source[i] = static_cast<char>(i / 4096 + 1); // every chunk differs

    aws::S3Client client = MotoClient(moto);
    ASSERT_TRUE(client.CreateBucket("uploads", "", "BucketOwnerPreferred").IsSuccess());

    WrapperS3 s3;
    OpenOn(s3, moto, "uploads");
    // With chunks of 1 MiB, five only reach the threshold and the sixth passes it, which is when a
    // part goes out.
    s3.setPartThreshold(5u << 20); // parts of 6 MiB: the service's smallest part is 5 MiB
    ASSERT_TRUE(s3.initOutput("vm/disk.vhd", size / 512));
    const uint32_t chunk = 2048; // 1 MiB
    VMConverter::testing::LogCapture log;
    bool failedOnce = false;
    for (uint64_t s = 0; s < size / 512; s += chunk) {
        // Eleven chunks are in by now: six went out as part 1 and five are held. The twelfth
        // completes part 2, so its write is the one that needs the service.
        if (s == 11 * chunk && !failedOnce) {
            // The part that this chunk completes fails: the service is out of reach.
            s3.setEndpoint("http://127.0.0.1:1");
            s3.initS3Client("testing", "testing", "us-east-1");
            EXPECT_FALSE(s3.write(source.data() + s * 512, chunk));
            EXPECT_TRUE(log.HasPart("ERROR: WrapperS3::write: UploadPart is fail - "));
            s3.setEndpoint(moto.endpoint());
            s3.initS3Client("testing", "testing", "us-east-1");
            failedOnce = true;
        }
        // The same chunk is given again after the failure, so the failed write must not have kept
        // it, while the five held chunks and part 1 must survive the new client. A chunk kept
        // twice would make the object 1 MiB too long.
        ASSERT_TRUE(s3.write(source.data() + s * 512, chunk)) << s3.getLastError(); // the retry
    }
    ASSERT_TRUE(failedOnce);
    ASSERT_TRUE(s3.flush()) << s3.getLastError();
    // Parts of 6, 6 and 6 MiB, then the last 2 MiB with the footer, which flush sends. S3 allows
    // the last part to be below its minimum.
    ASSERT_EQ(s3.completedParts().size(), 4u);
    for (size_t i = 0; i < s3.completedParts().size(); ++i)
        EXPECT_EQ(s3.completedParts()[i].first, int(i + 1));

    auto object = client.GetObject("uploads", "vm/disk.vhd");
    ASSERT_TRUE(object.IsSuccess());
    ASSERT_EQ(object.GetResult().size(), size + 512); // every chunk once, then the footer
    EXPECT_TRUE(object.GetResult().compare(0, size, source) == 0);
    EXPECT_EQ(object.GetResult().compare(size, 8, "conectix"), 0);
    std::string vhd = dir.file("out.vhd"), raw = dir.file("src.raw");
    // The stream is a temporary, closed at the end of the statement, so both files are complete on
    // disk before qemu-img opens them.
    std::ofstream(vhd, std::ios::binary) << object.GetResult();
    std::ofstream(raw, std::ios::binary) << source;
    // The footer's size in bytes, not its geometry, is the disk size.
    EXPECT_EQ(Shell("qemu-img compare --image-opts driver=raw,file.filename=" + raw +
                    " driver=vpc,force_size_calc=current_size,file.filename=" + vhd),
              0);
}

TEST(WrapperS3, FlushWithoutWritesUploadsTheFooterOnly)
{
    awstest::MotoPeer moto;
    if (!moto.start())
        GTEST_SKIP() << moto.error();
    aws::S3Client client = MotoClient(moto);
    ASSERT_TRUE(client.CreateBucket("empty", "", "").IsSuccess());
    WrapperS3 s3;
    OpenOn(s3, moto, "empty");
    // 2048 sectors are announced but none is written, so the object is the footer alone.
    ASSERT_TRUE(s3.initOutput("d.vhd", 2048));
    ASSERT_TRUE(s3.flush()) << s3.getLastError();
    auto object = client.GetObject("empty", "d.vhd");
    ASSERT_TRUE(object.IsSuccess());
    ASSERT_EQ(object.GetResult().size(), 512u);
    EXPECT_EQ(object.GetResult().compare(0, 8, "conectix"), 0);
    // The disk type is a big-endian 32-bit field at 60, so its low byte is at 63.
    EXPECT_EQ(static_cast<unsigned char>(object.GetResult()[63]), 2u); // disk type: fixed

    // The endpoint's bucket goes with every object; a second deletion fails with the message.
    VMConverter::testing::LogCapture log;
    // A second key makes the deletion deal with an object that this wrapper did not write.
    ASSERT_TRUE(client.PutObject("empty", "other", "x").IsSuccess());
    EXPECT_TRUE(s3.deleteBucket()) << s3.getLastError();
    EXPECT_FALSE(client.HeadBucket("empty").IsSuccess());
    // Deletion lists the objects first, so with the bucket gone it is the listing that fails and
    // is named in the log.
    EXPECT_FALSE(s3.deleteBucket());
    EXPECT_FALSE(s3.getLastError().empty());
    EXPECT_TRUE(log.HasPart("ERROR: WrapperS3::deleteBucket: ListObjects is fail - "));
}

} // namespace
