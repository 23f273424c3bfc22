// VDI images created here: layout, growth, read-back, and refused headers.
#include "dux/formats/Helpers.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VdiFile.h"
#include "support/ByteOrder.h"

using namespace disk_test;

namespace {

// A 10 GiB disk has 10240 blocks of 1 MiB, so its map takes 40960 bytes. The map starts at 1 MiB
// and the data at 2 MiB, which is also the whole size of the new file.
TEST(Vdi, NewGrowableImageAndItsGrowth)
{
    TempDir dir;
    std::string path = dir.Path("a.vdi");
    VDIDynamic image;
    ASSERT_EQ(image.Create(dux_formats::Utf8ToWide(path).c_str(), 10 * GiB / 512).Code(), 0);
    auto file = ReadAll(path);
    ASSERT_EQ(file.size(), 2 * MiB);
    vdi::Header h;
    vdi::HeaderToCpu(file.data(), &h);
    EXPECT_EQ(h.imageType, 1u);
    EXPECT_EQ(h.blocks, 10240u);
    EXPECT_EQ(h.blocksAllocated, 0u);
    EXPECT_EQ(h.dataOffset, 2 * MiB);
    for (uint32_t i = 0; i < 10240; ++i)
        ASSERT_EQ(support::load_le32(&file[MiB + 4 * i]), 0xFFFFFFFFu) << i;

    std::vector<uint8_t> zero(MiB, 0), data(MiB);
    // Zeros for an unallocated block must leave the file byte for byte as it was: no block added,
    // no map entry or header count changed.
    ASSERT_EQ(image.Write(zero.data(), 0, 2048, true).Code(), 0);
    EXPECT_EQ(ReadAll(path), file);
    FillPattern(data.data(), data.size(), 0, 1);
    ASSERT_EQ(image.Write(data.data(), 0, 2048, false).Code(), 0);
    // Sector 204800 is the start of block 100 (204800 / 2048). Blocks take their place in the file
    // in the order they are first written, so block 100 lands right behind block 0.
    ASSERT_EQ(image.Write(data.data(), 204800, 2048, false).Code(), 0);
    // Read with the image still open and not flushed: the header count, the map and the data must
    // already be in the file when Write returns.
    file = ReadAll(path);
    ASSERT_EQ(file.size(), 4 * MiB);
    vdi::HeaderToCpu(file.data(), &h);
    EXPECT_EQ(h.blocksAllocated, 2u);
    EXPECT_EQ(support::load_le32(&file[MiB]), 0u);
    // The entry of block 100 is 4 * 100 bytes into the map and holds 1, the second place in the
    // data area. Its bytes therefore start at 2 MiB + 1 * 1 MiB = 3 MiB.
    EXPECT_EQ(support::load_le32(&file[MiB + 400]), 1u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 3 * MiB));
}

TEST(Vdi, WritesAcrossBlocksAndReadsBack)
{
    TempDir dir;
    std::string path = dir.Path("a.vdi");
    // Shared by both rounds, which write the same pattern to the same sectors.
    std::vector<uint8_t> expect(3 * MiB, 0);
    for (bool growable : {true, false}) {
        std::unique_ptr<VDIFile> image = growable ? std::make_unique<VDIDynamic>() : std::make_unique<VDIFile>();
        // Create refuses a path that exists, so the file of the first round has to go before the
        // second.
        fs::remove(path);
        ASSERT_EQ(image->Create(dux_formats::Utf8ToWide(path).c_str(), 3 * MiB / 512).Code(), 0);
        std::vector<uint8_t> data(600 * 512);
        FillPattern(data.data(), data.size(), 0, 9);
        // 600 sectors from sector 1800: across the border of blocks 0 and 1.
        ASSERT_EQ(image->Write(data.data(), 1800, 600, false).Code(), 0);
        std::copy(data.begin(), data.end(), expect.begin() + 1800 * 512);
        // The disk has 6144 sectors and this write would end at 6600. It is refused as a whole:
        // the comparison below still expects zeros from sector 6000 on.
        EXPECT_EQ(image->Write(data.data(), 6000, 600, false).Code(), ImageStatus::InvalidArgument);
        ASSERT_EQ(image->Flush().Code(), 0); // a pre-allocated image's writes land on a thread of their own
        VDIFile in;
        ASSERT_EQ(in.Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0);
        EXPECT_EQ(in.GetImageType(), growable ? IMAGE_TYPE_VDI_GROWABLE : IMAGE_TYPE_VDI_PREALLOCATED);
        EXPECT_TRUE(ReadWholeImage(in, 300) == expect) << growable;
        // An image opened from an existing file, rather than created, takes no writes.
        EXPECT_EQ(in.Write(data.data(), 0, 1, false).Code(), ImageStatus::NotSupported);
        bool zero = false;
        std::vector<uint8_t> buf(512);
        // Sector 5000 lies in block 2, which was never written. Read must report it as zeros
        // through the flag for both kinds, although the pre-allocated file has room for that
        // block.
        ASSERT_EQ(in.Read(buf.data(), 5000, 1, &zero).Code(), 0);
        EXPECT_TRUE(zero);
    }
}

// Zeros written where a created image was never written stay holes in both
// kinds; zeros over written data are written.
TEST(Vdi, ZeroPiecesStayHoles)
{
    TempDir dir;
    for (bool growable : {true, false}) {
        SCOPED_TRACE(growable);
        std::string path = dir.Path(growable ? "g.vdi" : "p.vdi");
        std::unique_ptr<VDIFile> image = growable ? std::make_unique<VDIDynamic>() : std::make_unique<VDIFile>();
        ASSERT_EQ(image->Create(dux_formats::Utf8ToWide(path).c_str(), 4 * MiB / 512).Code(), 0);
        std::vector<uint8_t> expect(4 * MiB, 0), chunk(MiB, 0);
        // Only the second 64 KiB of the chunk hold a pattern; the rest of it is zeros.
        FillPattern(chunk.data() + 65536, 65536, 0, 2);
        for (uint64_t s = 0; s < 8192; s += 2048) {
            std::vector<uint8_t> zeros(MiB, 0);
            bool data = s == 2048;
            // Block 1 gets the chunk as data; blocks 0, 2 and 3 get zeros with the last argument
            // set, which marks the piece as zeros.
            ASSERT_EQ(image->Write(data ? chunk.data() : zeros.data(), s, 2048, !data).Code(), 0);
        }
        std::copy(chunk.begin(), chunk.end(), expect.begin() + MiB);
        std::vector<uint8_t> zeros(4096, 0);
        // Sector 2176 is where the pattern starts (1 MiB + 65536 bytes). Skipping this write
        // because it is marked as zeros would leave the old pattern to be read back.
        ASSERT_EQ(image->Write(zeros.data(), 2048 + 128, 8, true).Code(), 0); // over data
        std::fill(expect.begin() + MiB + 65536, expect.begin() + MiB + 65536 + 4096, 0);
        ASSERT_EQ(image->Flush().Code(), 0);
        VDIFile in;
        ASSERT_EQ(in.Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0);
        EXPECT_TRUE(ReadWholeImage(in, 2048) == expect);
        // 2 MiB of header and map, then one block in the growable file and all four in the
        // pre-allocated one. The pre-allocated file has its full length even where it holds holes.
        EXPECT_EQ(fs::file_size(path), (growable ? 3 : 6) * MiB);
        // The space in use can be checked only where the file system under the temporary directory
        // keeps holes.
        if (HolesWork(dir)) {
            EXPECT_LE(DataBytes(path), int64_t(MiB + 2 * 65536)); // header, map, the data
        }
    }
}

// 1000 sectors are 512000 bytes, less than one block, so the header must name a disk of 1 MiB.
TEST(Vdi, SmallCapacityRoundsToOneBlockAndDeleteKeepsTheFile)
{
    TempDir dir;
    VDIDynamic image;
    ASSERT_EQ(image.Create(dir.WPath("a.vdi").c_str(), 1000).Code(), 0);
    vdi::Header h;
    vdi::HeaderToCpu(ReadAll(dir.Path("a.vdi")).data(), &h);
    EXPECT_EQ(h.diskSize, MiB);
    EXPECT_EQ(h.blocks, 1u);
    image.Delete();
    EXPECT_TRUE(fs::exists(dir.Path("a.vdi")));
    VDIDynamic again;
    // The file left behind by Delete also blocks a new Create at its path, which must not
    // overwrite it.
    EXPECT_EQ(again.Create(dir.WPath("a.vdi").c_str(), 1000).Code(), ImageStatus::FileExists);
}

// 300 GiB are 307200 blocks, and their map takes 1228800 bytes. Starting at 1 MiB it ends past 2
// MiB, so the data has to start at the next whole MiB, 3 MiB.
TEST(Vdi, LargeDiskMapMovesTheData)
{
    TempDir dir;
    VDIDynamic image;
    ASSERT_EQ(image.Create(dir.WPath("a.vdi").c_str(), 300 * GiB / 512).Code(), 0);
    std::vector<uint8_t> data(512);
    FillPattern(data.data(), data.size(), 0, 2);
    // The last sector belongs to the last block, so its map entry lies in the part of the map past
    // 2 MiB, where a data area at the usual place would overlap it.
    uint64_t last = 300 * GiB / 512 - 1;
    ASSERT_EQ(image.Write(data.data(), last, 1, false).Code(), 0);
    VDIFile in;
    ASSERT_EQ(in.Open(dir.WPath("a.vdi").c_str()).Code(), 0);
    vdi::Header h;
    vdi::HeaderToCpu(ReadAll(dir.Path("a.vdi")).data(), &h);
    EXPECT_EQ(h.dataOffset, 3 * MiB);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(in.Read(buf.data(), last, 1, nullptr).Code(), 0);
    EXPECT_EQ(buf, data);
}

// One damaged header or map field: the 32-bit value stored little-endian at a byte offset in the
// file, and the status Open must return for it.
struct Patch {
    const char* what;
    uint32_t offset;
    uint32_t value;
    int32_t status;
};

class VdiRefuses : public ::testing::TestWithParam<Patch> { };

TEST_P(VdiRefuses, AtOpen)
{
    TempDir dir;
    {
        VDIDynamic image;
        ASSERT_EQ(image.Create(dir.WPath("a.vdi").c_str(), 4 * MiB / 512).Code(), 0);
        std::vector<uint8_t> data(512, 7);
        // Allocates block 0, so that the image has one block in use and a map entry holding 0
        // before the damage.
        ASSERT_EQ(image.Write(data.data(), 0, 1, false).Code(), 0);
    }
    uint8_t v[4];
    support::store_le32(v, GetParam().value);
    PatchFile(dir.Path("a.vdi"), GetParam().offset, v, 4);
    VDIFile image;
    EXPECT_EQ(image.Open(dir.WPath("a.vdi").c_str()).Code(), GetParam().status) << GetParam().what;
    // A refused open must leave the object closed and with an error text to show.
    EXPECT_FALSE(image.IsOpen());
    EXPECT_FALSE(LastError(image).empty());
}

// The undamaged image has 4 blocks, one of them allocated. The version word keeps the major number
// in its upper half, so 0x00000001 is 0.1. Offset 372 is the upper half of the 64-bit disk size,
// and a 1 there adds 4 GiB that 4 blocks cannot hold. Data offset 1048580 falls inside the 16-byte
// map at 1048576. A map entry of 4 is out of range, since 4 blocks have places 0 to 3.
INSTANTIATE_TEST_SUITE_P(Headers, VdiRefuses,
                         ::testing::Values(Patch{"signature", 64, 0x12345678, ImageStatus::OpenFailed},
                                           Patch{"major version 2", 68, 0x00020000, -1},
                                           Patch{"major version 0", 68, 0x00000001, ImageStatus::NotSupported},
                                           Patch{"header size", 72, 200, ImageStatus::InvalidFormat},
                                           Patch{"type", 76, 4, ImageStatus::NotSupported},
                                           Patch{"map offset", 340, 0, ImageStatus::InvalidFormat},
                                           Patch{"data offset", 344, 1048580, ImageStatus::InvalidFormat},
                                           Patch{"sector size", 360, 0, ImageStatus::InvalidFormat},
                                           Patch{"disk size", 372, 1, ImageStatus::InvalidFormat},
                                           Patch{"block size", 376, 1000, ImageStatus::InvalidFormat},
                                           Patch{"blocks", 384, 0x7fffffff, ImageStatus::InvalidFormat},
                                           Patch{"allocated", 388, 9, ImageStatus::InvalidFormat},
                                           Patch{"map entry", 1048576, 4, ImageStatus::InvalidFormat}));

TEST(Vdi, HonoursHeaderOffsets)
{
    // The same disk with its map at 4096 and its data at 8192, and one with
    // extra bytes in front of each block.
    TempDir dir;
    std::vector<uint8_t> block(MiB);
    FillPattern(block.data(), block.size(), 0, 5);
    for (uint32_t extra : {0u, 512u}) {
        // Built by hand, because images from Create have their map at 1 MiB and their data at 2
        // MiB or later. The file holds one block, behind its extra bytes.
        std::vector<uint8_t> file(8192 + extra + MiB, 0);
        vdi::Header h;
        h.signature = vdi::kSignature;
        h.version = vdi::kVersion;
        h.headerSize = 400;
        h.imageType = 1;
        h.blockMapOffset = 4096;
        h.dataOffset = 8192;
        h.legacySectorSize = 512;
        h.diskSize = 2 * MiB;
        h.blockSize = MiB;
        h.blockExtra = extra;
        h.blocks = 2;
        h.blocksAllocated = 1;
        vdi::HeaderToLe(h, file.data());
        // Block 0 is unallocated and block 1 has the first place in the data area, so a reader
        // that ignored the map would return the two the wrong way round.
        support::store_le32(&file[4096], vdi::kUnallocated);
        support::store_le32(&file[4100], 0);
        // With 512 extra bytes the block's contents start at 8704, not at dataOffset itself.
        std::copy(block.begin(), block.end(), file.begin() + 8192 + extra);
        WriteAll(dir.Path("o.vdi"), file);
        VDIFile in;
        ASSERT_EQ(in.Open(dir.WPath("o.vdi").c_str()).Code(), 0);
        auto all = ReadWholeImage(in, 256);
        EXPECT_TRUE(IsZeroBuffer(all.data(), MiB));
        EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + MiB)) << extra;
    }
}

} // namespace
