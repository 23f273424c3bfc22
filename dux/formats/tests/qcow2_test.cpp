// QCOW2 images created here: layout, allocation, read-back; and the reader's
// refusals of headers and tables it cannot use.
#include "dux/formats/Qcow2File.h"
#include "dux/formats/Helpers.h"
#include "dux/formats/tests/TestSupport.h"
#include "support/ByteOrder.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

using namespace disk_test;

namespace {

// Builds QCOW2 images in temporary folders, then checks either the raw bytes on disk or how the
// classes read, write and refuse them. Create makes an image through the class under test.
// MakeSmall makes a one-data-cluster image whose fixed offsets (L1 table at 0x20000, L2 table at
// 0x40000, data at 0x50000) other tests overwrite with PatchFile before opening the file again.
// Flush comes before the file is examined or patched, so that the tables on disk are complete. The
// offsets rest on clusters of 64 KiB, or 128 sectors, and on the order in which the writer
// allocates them.
template <class T> std::unique_ptr<T> Create(const TempDir& dir, const std::string& name, uint64_t bytes)
{
    auto image = std::make_unique<T>();
    // The image takes its size in sectors, so bytes should be a multiple of 512. EXPECT is used
    // because the ASSERT macros return void and can't stand in a function that returns a value.
    EXPECT_EQ(image->Create(dir.WPath(name).c_str(), bytes / 512).Code(), 0);
    return image;
}

TEST(Qcow2, NewLargeImageLayout)
{
    TempDir dir;
    auto image = Create<CQCOW2V3File>(dir, "a.qcow2", 100 * GiB);
    ASSERT_EQ(image->Flush().Code(), 0);
    auto file = ReadAll(dir.Path("a.qcow2"));
    // Four clusters of 64 KiB: the header, the refcount table, the L1 table and one refcount
    // block. The 100 GiB of the disk take no space yet.
    ASSERT_EQ(file.size(), 4u * 65536);
    qcow2::Header h;
    qcow2::HeaderToCpu(file.data(), &h);
    EXPECT_EQ(h.magic, qcow2::kMagic);
    EXPECT_EQ(h.version, 3u);
    // One L2 table has 8192 entries of 8 bytes and maps 8192 x 64 KiB = 512 MiB, so 100 GiB needs
    // 200 L1 entries.
    EXPECT_EQ(h.l1Size, 200u);
    EXPECT_EQ(h.l1TableOffset, 0x20000u);
    EXPECT_EQ(h.refcountTableOffset, 0x10000u);
    EXPECT_EQ(h.refcountTableClusters, 1u);
    // The order is a power of two in bits: 2^4 = 16 bits for a count, which is why the counts
    // below are read as 2-byte values.
    EXPECT_EQ(h.refcountOrder, 4u);
    EXPECT_EQ(h.headerLength, 104u);
    // The first entry of the refcount table points to the refcount block in the fourth cluster.
    EXPECT_EQ(support::load_be64(&file[0x10000]), 0x30000u);
    // All 200 L1 entries are zero: no L2 table exists until data is written.
    EXPECT_TRUE(IsZeroBuffer(&file[0x20000], 200 * 8));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(support::load_be16(&file[0x30000 + 2 * i]), 1) << i;
    // The fifth count belongs to the cluster just past the end of the file, which is still free.
    EXPECT_EQ(support::load_be16(&file[0x30000 + 8]), 0);
}

TEST(Qcow2, SmallImageHasOneL1Entry)
{
    TempDir dir;
    auto v2 = Create<CQCOW2File>(dir, "2.qcow2", 100 * MiB);
    auto v3 = Create<CQCOW2V3File>(dir, "3.qcow2", 100 * MiB);
    ASSERT_EQ(v2->Flush().Code(), 0);
    ASSERT_EQ(v3->Flush().Code(), 0);
    for (const char* name : {"2.qcow2", "3.qcow2"}) {
        qcow2::Header h;
        qcow2::HeaderToCpu(ReadAll(dir.Path(name)).data(), &h);
        // 100 MiB is less than the 512 MiB of one L2 table, and the division has to round up:
        // rounding down would give an L1 table with no entries.
        EXPECT_EQ(h.l1Size, 1u) << name;
    }
    EXPECT_EQ(v2->GetImageType(), IMAGE_TYPE_QCOW2_V2);
    EXPECT_EQ(v3->GetImageType(), IMAGE_TYPE_QCOW2_V3);
}

TEST(Qcow2, AllocatesOnlyWhatNonZeroWritesNeed)
{
    TempDir dir;
    auto image = Create<CQCOW2V3File>(dir, "a.qcow2", 64 * MiB);
    std::vector<uint8_t> zero(65536, 0), data(3 * 65536);
    FillPattern(data.data(), data.size(), 0, 7);
    // Cluster 0 is unallocated and reads as zeros already, so this write must not place an L2
    // table or a data cluster. The file keeps its four clusters.
    ASSERT_EQ(image->Write(zero.data(), 0, 128, true).Code(), 0);
    ASSERT_EQ(image->Flush().Code(), 0);
    EXPECT_EQ(ReadAll(dir.Path("a.qcow2")).size(), 4u * 65536);
    // Two clusters in one call: one L2 table, then two consecutive data clusters.
    ASSERT_EQ(image->Write(data.data(), 256, 256, false).Code(), 0);
    ASSERT_EQ(image->Flush().Code(), 0);
    auto file = ReadAll(dir.Path("a.qcow2"));
    // The four clusters of the empty image, one L2 table at 0x40000 and data at 0x50000 and
    // 0x60000.
    ASSERT_EQ(file.size(), 7u * 65536);
    EXPECT_EQ(support::load_be64(&file[0x20000]), 0x40000u | qcow2::kCopied);
    // Sector 256 / 128 is cluster 2, so the write fills L2 entries 2 and 3. The copied flag goes
    // with a refcount of exactly one, which the loop below confirms.
    EXPECT_EQ(support::load_be64(&file[0x40000 + 2 * 8]), 0x50000u | qcow2::kCopied);
    EXPECT_EQ(support::load_be64(&file[0x40000 + 3 * 8]), 0x60000u | qcow2::kCopied);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(support::load_be16(&file[0x30000 + 2 * i]), 1) << i;
}

// A write and a move from a file that reach past the sectors the tables
// cover are refused alike, before anything is placed.
TEST(Qcow2, WritesAndMovesBeyondTheTablesAreRefused)
{
    TempDir dir;
    auto image = Create<CQCOW2V3File>(dir, "a.qcow2", 64 * MiB);
    std::vector<uint8_t> data(1024);
    FillPattern(data.data(), data.size(), 0, 3);
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before it is opened for reading.
        std::ofstream(dir.Path("src.img"), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    const int fd = ::open(dir.Path("src.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // This is 1048576 sectors, or 512 MiB, while the disk has only 64 MiB: the limit tested here
    // is the reach of the tables, not the capacity.
    const uint64_t covered = 8192ull * 128; // one L2 table of 8192 clusters of 128 sectors
    // The first of the two sectors is still covered and the second is not, so a check of the start
    // alone would let this through.
    EXPECT_EQ(image->Write(data.data(), covered - 1, 2, false).Code(), ImageStatus::InvalidArgument);
    EXPECT_EQ(image->WriteFromFile(fd, 0, covered - 1, 2).Code(), ImageStatus::InvalidArgument);
    // The start plus the count wraps to 0 in 64 bits, so a plain comparison of the sum with the
    // limit would accept it.
    EXPECT_EQ(image->WriteFromFile(fd, 0, UINT64_MAX - 1, 2).Code(), ImageStatus::InvalidArgument);
    ::close(fd);
    ASSERT_EQ(image->Flush().Code(), 0);
    // Still the size of an empty image: the refused calls left no L2 table or data cluster behind.
    EXPECT_EQ(ReadAll(dir.Path("a.qcow2")).size(), 4u * 65536);
}

TEST(Qcow2, PartialWritesReadBack)
{
    TempDir dir;
    // 10243 sectors: 80 whole clusters and 3 sectors of another, so the last cluster of the disk
    // is a partial one.
    const uint64_t size = 5 * MiB + 512 * 3;
    std::vector<uint8_t> expect(size, 0);
    {
        auto image = Create<CQCOW2File>(dir, "a.qcow2", size);
        // Odd sector runs, within and across clusters, up to the last sector.
        struct {
            // The runs stay inside cluster 0, cross from cluster 0 to 1, go from the middle of
            // cluster 7 through 8 and 9 into 10, and end the disk with 2 sectors in cluster 79 and
            // 3 in the partial cluster 80.
            uint64_t sector;
            uint32_t count;
        } writes[] = {{1, 3}, {127, 2}, {1000, 300}, {size / 512 - 5, 5}};
        for (auto w : writes) {
            std::vector<uint8_t> buf(w.count * 512);
            FillPattern(buf.data(), buf.size(), w.sector, 3);
            ASSERT_EQ(image->Write(buf.data(), w.sector, w.count, false).Code(), 0);
            // The expected disk starts as zeros, so the comparison also covers the sectors around
            // each run, in allocated and unallocated clusters.
            std::copy(buf.begin(), buf.end(), expect.begin() + w.sector * 512);
        }
        ASSERT_EQ(image->Flush().Code(), 0);
    }
    // The same version 2 file is read by both classes, since the version 3 class accepts version 2
    // as well.
    for (int v : {2, 3}) {
        std::unique_ptr<IImageFile> image;
        if (v == 2)
            image = std::make_unique<CQCOW2File>();
        else
            image = std::make_unique<CQCOW2V3File>();
        ASSERT_EQ(image->Open(dir.WPath("a.qcow2").c_str()).Code(), 0);
        EXPECT_EQ(image->GetCapacityInSectors(), size / 512);
        EXPECT_TRUE(ReadWholeImage(*image, 77) == expect) << v;
        std::vector<uint8_t> buf(512);
        // An image that was opened, not created, can only be read.
        EXPECT_EQ(image->Write(buf.data(), 0, 1, false).Code(), ImageStatus::NotSupported);
    }
}

TEST(Qcow2, AllZeroFlagByClass)
{
    TempDir dir;
    {
        auto image = Create<CQCOW2File>(dir, "a.qcow2", 4 * MiB);
        std::vector<uint8_t> data(65536, 0);
        data[5] = 1;
        ASSERT_EQ(image->Write(data.data(), 128, 128, false).Code(), 0);
        std::fill(data.begin(), data.end(), 0);
        // Cluster 2 now has a place in the file although its bytes are all zero, unlike cluster 0,
        // which was never written.
        ASSERT_EQ(image->Write(data.data(), 256, 128, false).Code(), 0); // stored zeros
        ASSERT_EQ(image->Flush().Code(), 0);
    }
    CQCOW2File v2;
    CQCOW2V3File v3;
    ASSERT_EQ(v2.Open(dir.WPath("a.qcow2").c_str()).Code(), 0);
    ASSERT_EQ(v3.Open(dir.WPath("a.qcow2").c_str()).Code(), 0);
    std::vector<uint8_t> buf(65536);
    // The classes differ only for the stored zeros at sector 256: the version 2 class does not
    // report them as zero, the version 3 class does.
    struct {
        uint64_t sector;
        bool v2, v3;
    } cases[] = {{0, true, true}, {128, false, false}, {256, false, true}};
    for (auto c : cases) {
        // Preset to true, so a false result must have been set by Read.
        bool zero = true;
        ASSERT_EQ(v2.Read(buf.data(), c.sector, 128, &zero).Code(), 0);
        EXPECT_EQ(zero, c.v2) << c.sector;
        zero = true;
        ASSERT_EQ(v3.Read(buf.data(), c.sector, 128, &zero).Code(), 0);
        EXPECT_EQ(zero, c.v3) << c.sector;
    }
}

// A small version 2 image with data in cluster 1, to patch.
std::string MakeSmall(const TempDir& dir)
{
    // 16 clusters, mapped by one L2 table. Cluster 1 has its L2 entry at 0x40008 and its data at
    // 0x50000, and the file ends at 0x60000.
    auto image = Create<CQCOW2File>(dir, "s.qcow2", 1 * MiB);
    std::vector<uint8_t> data(65536);
    FillPattern(data.data(), data.size(), 0, 1);
    EXPECT_EQ(image->Write(data.data(), 128, 128, false).Code(), 0);
    EXPECT_EQ(image->Flush().Code(), 0);
    return dir.Path("s.qcow2");
}

// The zero flag of an L2 entry is the image's version's to allow: an image
// of version 2 with it fails the read whichever engine reads it (the
// remote one is always of version 3), one of version 3 reads zeros there.
TEST(Qcow2, ZeroFlagOnlyInAVersion3Image)
{
    TempDir dir;
    struct Case {
        const char* name;
        bool version3; // of the image
        // A factory, so that the engine that reads can differ from the class that made the image.
        std::function<std::unique_ptr<CQCOW2File>()> engine;
        int32_t status;
    } cases[] = {
        {"a version 2 image by the version 3 engine", false, [] { return std::make_unique<CQCOW2V3File>(); },
         ImageStatus::InvalidFormat},
        {"a version 2 image by the version 2 engine", false, [] { return std::make_unique<CQCOW2File>(); },
         ImageStatus::InvalidFormat},
        {"a version 3 image by the version 3 engine", true, [] { return std::make_unique<CQCOW2V3File>(); },
         ImageStatus::Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.version3 ? "v3.qcow2" : "v2.qcow2");
        {
            std::unique_ptr<CQCOW2File> made;
            if (c.version3)
                made = std::make_unique<CQCOW2V3File>();
            else
                made = std::make_unique<CQCOW2File>();
            // Two cases share the version 2 path, and Create refuses a file that exists.
            fs::remove(path);
            ASSERT_EQ(made->Create(dux_formats::Utf8ToWide(path).c_str(), MiB / 512).Code(), 0);
            std::vector<uint8_t> data(65536);
            FillPattern(data.data(), data.size(), 0, 1);
            ASSERT_EQ(made->Write(data.data(), 128, 128, false).Code(), 0);
            ASSERT_EQ(made->Flush().Code(), 0);
        }
        uint8_t entry[8];
        // The entry keeps its data cluster and only gains the zero flag. That cluster still holds
        // the pattern, so zeros in the result can come only from the flag.
        support::store_be64(entry, 0x50000 | qcow2::kCopied | qcow2::kZeroFlag);
        PatchFile(path, 0x40000 + 8, entry, 8);
        std::unique_ptr<CQCOW2File> engine = c.engine();
        // The open succeeds even for a version 2 image: the bad entry is that of cluster 1 and is
        // met only when that cluster is read.
        ASSERT_EQ(engine->Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0);
        // Filled with 0xff so that a read that leaves the buffer alone is not taken for zeros.
        std::vector<uint8_t> buf(65536, 0xff);
        EXPECT_EQ(engine->Read(buf.data(), 128, 128, nullptr).Code(), c.status);
        if (c.status == 0)
            EXPECT_TRUE(IsZeroBuffer(buf.data(), buf.size()));
        else
            EXPECT_NE(LastError(*engine).find(L"Image version 2 can't have zero cluster entry"), std::wstring::npos)
                << dux_formats::WideToUtf8(LastError(*engine));
    }
}

TEST(Qcow2, Version3RefusedByVersion2Class)
{
    TempDir dir;
    Create<CQCOW2V3File>(dir, "a.qcow2", MiB)->Flush();
    CQCOW2File v2;
    EXPECT_EQ(v2.Open(dir.WPath("a.qcow2").c_str()).Code(), ImageStatus::NotSupported);
    EXPECT_EQ(LastError(v2), L"QCOW2: QCOW version 3 is not supported, only QCOW version 2 is supported!");
    // The refusal comes after the file was found and its header read, yet the object must not
    // count as open.
    EXPECT_FALSE(v2.IsOpen());
}

TEST(Qcow2, CompressedStreamOfLessThanAClusterFails)
{
    TempDir dir;
    std::string path = MakeSmall(dir);
    // A raw deflate stream of 100 bytes at the data cluster's place.
    std::vector<uint8_t> stream = {0x73, 0x74, 0xa4, 0x3d, 0x00, 0x00}; // 100 x 'A', final block
    PatchFile(path, 0x50000, stream.data(), stream.size());
    uint8_t entry[8];
    // The bits above the offset that count further sectors are zero, so the compressed data lies
    // within the one sector at 0x50000. The six bytes of the stream fit there.
    support::store_be64(entry, qcow2::kCompressed | 0x50000);
    PatchFile(path, 0x40000 + 8, entry, 8);
    CQCOW2V3File v3;
    ASSERT_EQ(v3.Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0);
    std::vector<uint8_t> buf(65536);
    // The stream is valid but yields 100 bytes, not 65536. The read must fail rather than return a
    // cluster that is only partly filled.
    EXPECT_EQ(v3.Read(buf.data(), 128, 128, nullptr).Code(), ImageStatus::DecompressFailed);
}

struct HeaderPatch {
    const char* what;
    // Byte offset in the header of the 32 bits to replace. For a 64-bit field it selects one half:
    // 12 and 44 are low halves, 24 is a high one.
    uint32_t offset;
    uint32_t value;
    int32_t status;
};

class Qcow2Refuses : public ::testing::TestWithParam<HeaderPatch> { };

TEST_P(Qcow2Refuses, AtOpen)
{
    TempDir dir;
    std::string path = MakeSmall(dir);
    uint8_t v[4];
    support::store_be32(v, GetParam().value);
    PatchFile(path, GetParam().offset, v, 4);
    // The version 3 class reads the version 2 image, so a refusal is due to the patched field and
    // not to the version, except where the version itself is patched.
    CQCOW2V3File image;
    EXPECT_EQ(image.Open(dux_formats::Utf8ToWide(path).c_str()).Code(), GetParam().status);
    EXPECT_FALSE(image.IsOpen());
    EXPECT_FALSE(LastError(image).empty());
}

// Some values need arithmetic. Size 0x100 in the high half adds 1 TiB, which one L1 entry can't
// map. L1 offset 0x20200 is not a multiple of the cluster size, while 0x7ff0000 is, but lies far
// past the file's end at 0x60000.
INSTANTIATE_TEST_SUITE_P(Headers, Qcow2Refuses,
                         ::testing::Values(HeaderPatch{"magic", 0, 0x12345678, ImageStatus::OpenFailed},
                                           HeaderPatch{"version", 4, 4, ImageStatus::NotSupported},
                                           HeaderPatch{"backing offset", 12, 0x1000, ImageStatus::NotSupported},
                                           HeaderPatch{"backing size", 16, 8, ImageStatus::NotSupported},
                                           HeaderPatch{"cluster bits", 20, 40, ImageStatus::InvalidFormat},
                                           HeaderPatch{"cluster bits small", 20, 8, ImageStatus::InvalidFormat},
                                           HeaderPatch{"size", 24, 0x100, ImageStatus::InvalidFormat},
                                           HeaderPatch{"encryption", 32, 1, ImageStatus::NotSupported},
                                           HeaderPatch{"l1 size", 36, 0, ImageStatus::InvalidFormat},
                                           HeaderPatch{"l1 size huge", 36, 0x7fffffff, ImageStatus::InvalidFormat},
                                           HeaderPatch{"l1 offset", 44, 0x20200, ImageStatus::InvalidFormat},
                                           HeaderPatch{"l1 beyond file", 44, 0x7ff0000, ImageStatus::InvalidFormat}));

TEST(Qcow2, Version3FeatureBits)
{
    // Each value but the first sets a single bit. Of these only the lowest one still opens; the
    // image is refused for the others.
    struct {
        uint64_t incompat;
        int32_t status;
    } cases[] = {{0, 0},
                 {1, 0},
                 {2, ImageStatus::NotSupported},
                 {4, ImageStatus::NotSupported},
                 {8, ImageStatus::NotSupported},
                 {16, ImageStatus::NotSupported}};
    for (auto c : cases) {
        // A new folder for each case, because Create would refuse the file of the case before.
        TempDir dir;
        Create<CQCOW2V3File>(dir, "a.qcow2", MiB)->Flush();
        uint8_t v[8];
        support::store_be64(v, c.incompat);
        // The field is 64 bits wide and belongs to the longer version 3 header, hence an image
        // made by the version 3 class.
        PatchFile(dir.Path("a.qcow2"), 72, v, 8);
        CQCOW2V3File image;
        EXPECT_EQ(image.Open(dir.WPath("a.qcow2").c_str()).Code(), c.status) << c.incompat;
    }
}

TEST(Qcow2, MisalignedTablesFailTheRead)
{
    struct {
        // 0x20000 is the first L1 entry and 0x40008 the L2 entry of cluster 1. The first two
        // values point 512 bytes past a cluster boundary; the third is aligned, so it fails only
        // when the table is read.
        uint64_t at;
        uint64_t value;
        int32_t status; // a wrong entry is the format's, a table the file lacks a read's failure
    } cases[] = {
        {0x20000, 0x40200 | qcow2::kCopied, ImageStatus::InvalidFormat}, // L1 entry
        {0x40008, 0x50200 | qcow2::kCopied, ImageStatus::InvalidFormat}, // L2 entry
        {0x20000, 0x7ff0000, ImageStatus::ReadFailed}, // L2 table beyond the file
    };
    for (auto c : cases) {
        TempDir dir;
        std::string path = MakeSmall(dir);
        uint8_t v[8];
        support::store_be64(v, c.value);
        PatchFile(path, c.at, v, 8);
        CQCOW2V3File image;
        // The L1 entry covers sectors 0 and 1, which the open reads.
        int32_t expect = c.at == 0x20000 ? c.status : 0;
        ASSERT_EQ(image.Open(dux_formats::Utf8ToWide(path).c_str()).Code(), expect) << c.value;
        if (c.status == ImageStatus::ReadFailed) {
            EXPECT_NE(LastError(image).find(L"ends at byte"), std::wstring::npos)
                << dux_formats::WideToUtf8(LastError(image));
        }
        // The open has failed as expected, so there is no image to read. Only the case with the
        // bad L2 entry goes on, since the open doesn't touch cluster 1.
        if (expect != 0)
            continue;
        std::vector<uint8_t> buf(65536);
        EXPECT_EQ(image.Read(buf.data(), 128, 128, nullptr).Code(), c.status) << c.value;
    }
}

TEST(Qcow2, DeleteRemovesTheFile)
{
    TempDir dir;
    auto image = Create<CQCOW2File>(dir, "a.qcow2", MiB);
    image->Delete();
    EXPECT_FALSE(fs::exists(dir.Path("a.qcow2")));
    // The same object can create an image again at the same path after Delete, so nothing of the
    // deleted one may stay in its state.
    EXPECT_EQ(image->Create(dir.WPath("a.qcow2").c_str(), 2048).Code(), 0);
    CQCOW2File again;
    // The file now exists again, and a second object must not overwrite it.
    EXPECT_EQ(again.Create(dir.WPath("a.qcow2").c_str(), 2048).Code(), ImageStatus::FileExists);
}

} // namespace
