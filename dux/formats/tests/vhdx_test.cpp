/*
 * Drives CVHDXFile through real files in a temporary directory and checks its results against byte
 * buffers and on-disk positions worked out here. Images are created and written through the class,
 * then often patched directly on disk, since the layout it creates is fixed: log at 1 MiB,
 * metadata at 2 MiB, block table at 3 MiB, first block at 4 MiB. A test flushes before it looks at
 * the file or opens it with a second object. Two fixtures prepare the harder cases: one copies a
 * good image and damages the copies, the other turns a plain dynamic image into a child of a
 * parent image by hand.
 */
#include "dux/formats/Helpers.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/tests/vhdx_log_fixture.h"
#include "support/ByteOrder.h"

#include <functional>

using namespace disk_test;

namespace {

// Reads a block table entry straight from the file, past the class under test, so the writer must
// have flushed first. An entry is a little-endian 64-bit value with the block's file offset in its
// high bits and its state in the low ones: 4 MiB | 6 is a fully present block at 4 MiB.
uint64_t BatEntryAt(const std::string& path, uint64_t index)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(3 * MiB + 8 * index));
    // Zeroed so that a read past the end of the file yields 0, which no test here takes for a
    // placed block.
    uint8_t entry[8] = {};
    in.read(reinterpret_cast<char*>(entry), 8);
    return support::load_le64(entry);
}

// Rewrites one header copy (0 or 1) through a change, keeping its checksum valid.
template <typename F> void PatchHeader(const std::string& path, int copy, F change)
{
    auto bytes = ReadAll(path);
    // Both copies are full headers of their own. Changing one leaves the other as it was, so a
    // test can set them against each other.
    uint8_t* h = bytes.data() + (copy == 0 ? VHDX_HEADER1_OFFSET : VHDX_HEADER2_OFFSET);
    VHDX_HEADER header;
    VhdxHeaderFromDisk(h, &header);
    change(header);
    VhdxHeaderToDisk(header, h);
    WriteAll(path, bytes);
}

// Fills sectors first to first + count - 1 with a pattern that depends on the seed and on each
// byte's position on the disk. A test can therefore build the same bytes with a single FillPattern
// call over the whole range, however the writes were cut up.
void WritePattern(CVHDXFile& image, uint64_t first, uint64_t count, uint32_t seed)
{
    uint32_t L = image.GetSectorSize();
    std::vector<uint8_t> buf(size_t(256) * L);
    for (uint64_t s = first; s < first + count; s += 256) {
        // The last round takes what is left: 2000 sectors go out as seven writes of 256 and one of
        // 208.
        uint32_t n = uint32_t(std::min<uint64_t>(256, first + count - s));
        FillPattern(buf.data(), size_t(n) * L, s * L, seed);
        // A failed assertion here leaves only this helper, not the test that called it, which goes
        // on with a partly written image.
        ASSERT_EQ(image.Write(buf.data(), s, n, false).Code(), 0);
    }
}

TEST(VhdxFile, CreatedLayouts)
{
    TempDir dir;
    CVHDXFile dyn;
    ASSERT_EQ(dyn.Create(dir.WPath("d.vhdx").c_str(), 2097152, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr).Code(), 0);
    // A new dynamic image holds only the 4 MiB in front of the blocks, whatever its capacity.
    // 2097152 sectors of 512 bytes make 1 GiB, or 64 blocks of 16 MiB.
    EXPECT_EQ(fs::file_size(dir.Path("d.vhdx")), 4 * MiB);
    EXPECT_EQ(dyn.GetBlockSize(), 16 * MiB);
    EXPECT_EQ(dyn.GetAllocatedSectors(), 0u);
    std::vector<uint8_t> zeros(4096, 0);
    // This write of zeros must succeed without placing a block, so the allocated count stays at 0.
    EXPECT_EQ(dyn.Write(zeros.data(), 0, 8, true).Code(), 0);
    EXPECT_EQ(dyn.GetAllocatedSectors(), 0u);
    // Sector 40000 lies in block 1, as a block holds 32768 sectors. Three sectors are enough to
    // place the whole block, and as the first one placed it lands at 4 MiB although block 0 is
    // still absent.
    WritePattern(dyn, 40000, 3, 1);
    ASSERT_EQ(dyn.Flush().Code(), 0);
    EXPECT_EQ(BatEntryAt(dir.Path("d.vhdx"), 1), 4 * MiB | 6);
    EXPECT_EQ(dyn.GetAllocatedSectors(), 32768u);
    // Both values are passed by address because the call may move the start and shorten the count.
    // This image has no parent, and the call is refused for it.
    uint64_t start = 0, count = 8;
    EXPECT_EQ(dyn.Synchronization(zeros.data(), &start, &count).Code(), ImageStatus::NotSupported);

    CVHDXFile fixed;
    ASSERT_EQ(fixed.Create(dir.WPath("f.vhdx").c_str(), 2097152, IMAGE_TYPE_VHDX_FIXED, nullptr, nullptr).Code(), 0);
    // A fixed image has its 64 blocks placed in order at creation, so entry 63 points to 4 + 16 *
    // 63 = 1012 MiB before anything is written.
    EXPECT_EQ(fs::file_size(dir.Path("f.vhdx")), 4 * MiB + 1024 * MiB);
    EXPECT_EQ(BatEntryAt(dir.Path("f.vhdx"), 0), 4 * MiB | 6);
    EXPECT_EQ(BatEntryAt(dir.Path("f.vhdx"), 63), (4 + 16 * 63) * MiB | 6);
    EXPECT_EQ(fixed.GetImageType(), IMAGE_TYPE_VHDX_FIXED);

    CVHDXFile k4;
    // The capacity counts sectors of the image's own size: 1000 sectors of 4096 bytes are 4096000
    // bytes, less than one block. The reader must give back 1000, not the capacity rounded up to
    // the block.
    ASSERT_EQ(k4.Create(dir.WPath("k.vhdx").c_str(), 1000, IMAGE_TYPE_VHDX_4K_FIXED, nullptr, nullptr).Code(), 0);
    EXPECT_EQ(k4.GetSectorSize(), 4096u);
    WritePattern(k4, 0, 1000, 4);
    ASSERT_EQ(k4.Flush().Code(), 0);
    CVHDXFile k4read(true);
    ASSERT_EQ(k4read.Open(dir.WPath("k.vhdx").c_str()).Code(), 0);
    EXPECT_EQ(k4read.GetCapacityInSectors(), 1000u);
    EXPECT_EQ(k4read.GetSectorSize(), 4096u);
    // The reader was told only the path, so the type, fixed and with 4096-byte sectors, has to
    // come from the file.
    EXPECT_EQ(k4read.GetImageType(), IMAGE_TYPE_VHDX_4K_FIXED);
    std::vector<uint8_t> expect(1000 * 4096);
    FillPattern(expect.data(), expect.size(), 0, 4);
    EXPECT_EQ(ReadWholeImage(k4read), expect);
}

// A new block is a hole around the data written into it; the file covers
// the whole block and reads back as the data with zeros around it.
// The log descriptors' bytes, written out here so that the log writer of
// these tests and the replay cannot share a mistake.
TEST(VhdxFile, LogDescriptorBytes)
{
    // clang-format off
    const uint8_t data[32] = {'d', 'e', 's', 'c', 0xA1, 0xA2, 0xA3, 0xA4,
                              0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                              0x00, 0x10, 0x32, 0x54, 0x76, 0x98, 0x00, 0x00,
                              0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x70};
    // Bytes 8 to 15 hold a length here, 0x12000, where a data descriptor keeps its leading bytes.
    // The file offset at byte 16 and the sequence number at byte 24 are in the same place in both
    // kinds.
    const uint8_t zero[32] = {'z', 'e', 'r', 'o', 0, 0, 0, 0,
                              0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // clang-format on
    VHDX_LOG_DESCRIPTOR d;
    VhdxLogDescriptorFromDisk(data, &d);
    EXPECT_EQ(d.kind, VHDX_LOG_DESCRIPTOR::Data);
    EXPECT_EQ(std::vector<uint8_t>(d.trailingBytes, d.trailingBytes + 4), std::vector<uint8_t>(data + 4, data + 8));
    EXPECT_EQ(std::vector<uint8_t>(d.leadingBytes, d.leadingBytes + 8), std::vector<uint8_t>(data + 8, data + 16));
    // Bytes 16 to 23 read from the lowest up: 00 10 32 54 76 98 00 00 gives 0x987654321000.
    EXPECT_EQ(d.fileOffset, 0x987654321000ull);
    EXPECT_EQ(d.sequenceNumber, 0x7000000100000005ull);
    uint8_t out[32];
    // The output starts as 0xEE so that a byte the writer leaves out shows up in the comparison,
    // even where the expected value is 0.
    std::memset(out, 0xEE, sizeof out);
    VhdxLogDescriptorToDisk(d, out);
    EXPECT_EQ(std::memcmp(out, data, 32), 0);

    VhdxLogDescriptorFromDisk(zero, &d);
    EXPECT_EQ(d.kind, VHDX_LOG_DESCRIPTOR::Zero);
    EXPECT_EQ(d.zeroLength, 0x12000u);
    EXPECT_EQ(d.fileOffset, 0x400000u);
    EXPECT_EQ(d.sequenceNumber, 9u);
    // The descriptor variable held a data descriptor before. Bytes 4 to 7 must still come out as
    // 0, not as its trailing bytes.
    std::memset(out, 0xEE, sizeof out);
    VhdxLogDescriptorToDisk(d, out);
    EXPECT_EQ(std::memcmp(out, zero, 32), 0);

    uint8_t other[32];
    std::memcpy(other, data, 32);
    // Only the signature changes, so the kind has to be decided by those four bytes alone.
    std::memcpy(other, "dat!", 4);
    VhdxLogDescriptorFromDisk(other, &d);
    EXPECT_EQ(d.kind, VHDX_LOG_DESCRIPTOR::Unknown);
}

TEST(VhdxFile, NewBlocksHoldOnlyTheirData)
{
    TempDir dir;
    for (ImageFileType type : {IMAGE_TYPE_VHDX_DYNAMIC, IMAGE_TYPE_VHDX_FIXED}) {
        SCOPED_TRACE(int(type));
        const std::string name = type == IMAGE_TYPE_VHDX_FIXED ? "f.vhdx" : "d.vhdx";
        const uint64_t kSectors = 131072; // 64 MiB, four blocks
        CVHDXFile image;
        ASSERT_EQ(image.Create(dir.WPath(name).c_str(), kSectors, type, nullptr, nullptr).Code(), 0);
        std::vector<uint8_t> expect(kSectors * 512, 0);
        std::vector<uint8_t> chunk(MiB, 0);
        // Only the second 64 KiB of the 1 MiB chunk carries a pattern. The zeros around it are
        // real written data, yet the size check below leaves no room for them to take up space on
        // disk.
        FillPattern(chunk.data() + 65536, 65536, 0, 5);
        ASSERT_EQ(image.Write(chunk.data(), 40000, 2048, false).Code(), 0); // block 1
        std::copy(chunk.begin(), chunk.end(), expect.begin() + 40000 * 512);
        std::vector<uint8_t> tail(4096);
        FillPattern(tail.data(), tail.size(), 7, 5);
        // Sector 65000 is still in block 1, which ends at 65535. The second write must keep what
        // the first put there, and must not place another block.
        ASSERT_EQ(image.Write(tail.data(), 65000, 8, false).Code(), 0); // block 1, later
        std::copy(tail.begin(), tail.end(), expect.begin() + 65000 * 512);
        ASSERT_EQ(image.Write(tail.data(), 131064, 8, false).Code(), 0); // the last sectors
        std::copy(tail.begin(), tail.end(), expect.begin() + 131064 * 512);
        ASSERT_EQ(image.Flush().Code(), 0);

        // Sectors 131064 to 131071 are in block 3, so the dynamic image has placed two blocks, 32
        // MiB, while the fixed one covers all four.
        uint64_t body = type == IMAGE_TYPE_VHDX_FIXED ? 64 * MiB : 32 * MiB;
        EXPECT_EQ(fs::file_size(dir.Path(name)), 4 * MiB + body);
        CVHDXFile back(true);
        ASSERT_EQ(back.Open(dir.WPath(name).c_str()).Code(), 0);
        EXPECT_EQ(ReadWholeImage(back, 2048), expect);
        // Disk usage is checked only where the file system can keep holes. The data are 64 KiB
        // plus two tails of 4 KiB, and the limit of 128 KiB over the first 4 MiB leaves room for
        // rounding to file system blocks.
        if (HolesWork(dir)) {
            EXPECT_LE(DataBytes(dir.Path(name)), int64_t(4 * MiB + 2 * 65536));
        }
    }
}

TEST(VhdxFile, NewFileNames)
{
    TempDir dir;
    fs::create_directories(dir.Path("d.dir"));
    WriteAll(dir.Path("taken.vhdx"), {5});
    // The name must end in the extension that fits the type, in upper or lower case. In d.dir/disk
    // the dot belongs to the directory and must not count as an extension.
    struct {
        std::string name;
        ImageFileType type;
        int32_t status;
    } cases[] = {
        {"upper.VHDX", IMAGE_TYPE_VHDX_4K_DYNAMIC, 0},
        {"d.dir/disk", IMAGE_TYPE_VHDX_DYNAMIC, ImageStatus::InvalidName},
        {"x.vhd", IMAGE_TYPE_VHDX_DYNAMIC, ImageStatus::InvalidName},
        {"t.vhdx", IMAGE_TYPE_VHD_DYNAMIC, ImageStatus::InvalidName},
        {"taken.vhdx", IMAGE_TYPE_VHDX_DYNAMIC, ImageStatus::FileExists},
    };
    for (const auto& c : cases) {
        CVHDXFile vhdx;
        EXPECT_EQ(vhdx.Create(dir.WPath(c.name).c_str(), 100, c.type, nullptr, nullptr).Code(), c.status) << c.name;
    }
    // The refused creation must leave the existing file's single byte as it was, neither truncated
    // nor replaced.
    EXPECT_EQ(ReadAll(dir.Path("taken.vhdx")), std::vector<uint8_t>{5});
    CVHDXFile missing;
    // Opening a name that is not there gives the same status as creating one that is, so the code
    // alone does not tell the two apart.
    EXPECT_EQ(missing.Open(dir.WPath("none.vhdx").c_str()).Code(), ImageStatus::FileExists);
    WriteAll(dir.Path("not.vhdx"), std::vector<uint8_t>(4096, 1));
    // The same object is used again after a failed open, which must not stop it from reporting the
    // next failure by its own status.
    EXPECT_EQ(missing.Open(dir.WPath("not.vhdx").c_str()).Code(), ImageStatus::OpenFailed);
}

// Keeps one good image and the bytes it should read as. Each test damages copies of it, so the
// damage of one case never reaches another, and a copy that still opens is compared with the
// untouched content.
class VhdxDamage : public ::testing::Test {
protected:
    void SetUp() override
    {
        CVHDXFile vhdx;
        ASSERT_EQ(
            vhdx.Create(m_dir.WPath("good.vhdx").c_str(), 70000, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr).Code(), 0);
        WritePattern(vhdx, 0, 2000, 9);
        // Both runs lie in block 0, as 30000 + 2000 is below 32768. Blocks 1 and 2 of the 70000
        // sectors stay unplaced and read as zeros.
        WritePattern(vhdx, 30000, 2000, 9);
        ASSERT_EQ(vhdx.Flush().Code(), 0);
        m_expect.resize(70000 * 512);
        FillPattern(m_expect.data(), 2000 * 512, 0, 9);
        FillPattern(m_expect.data() + 30000 * 512, 2000 * 512, 30000 * 512, 9);
    }
    std::string Copy(const std::string& name)
    {
        // The copy throws if the target exists, so every name may be used once in a test.
        fs::copy_file(m_dir.Path("good.vhdx"), m_dir.Path(name));
        return m_dir.Path(name);
    }
    // Opens the file for reading only and returns the status. The buffer is filled only on success
    // and otherwise keeps what an earlier call left in it, so check the status before comparing.
    int32_t Open(const std::string& path, std::vector<uint8_t>* all = nullptr)
    {
        CVHDXFile vhdx(true);
        int32_t status = vhdx.Open(dux_formats::Utf8ToWide(path).c_str()).Code();
        if (status == 0 && all)
            *all = ReadWholeImage(vhdx);
        return status;
    }
    TempDir m_dir;
    std::vector<uint8_t> m_expect;
    LogCapture m_log;
};

TEST_F(VhdxDamage, HeaderSelection)
{
    std::vector<uint8_t> all;
    std::string one = Copy("one.vhdx");
    uint8_t junk = 0x5A;
    // One changed byte inside the first header breaks its checksum. The second copy must then
    // carry the open alone, with a warning as the only trace.
    PatchFile(one, VHDX_HEADER1_OFFSET + 100, &junk, 1);
    EXPECT_EQ(Open(one, &all), 0);
    EXPECT_EQ(all, m_expect);
    EXPECT_TRUE(m_log.Contains("WARNING: CVHDXFile::checkCorrectHeader: Checksum header is fail."));

    // The first copy is still damaged from above, so spoiling the second one's signature leaves no
    // usable header.
    PatchFile(one, VHDX_HEADER2_OFFSET, "xxxx", 4);
    EXPECT_EQ(Open(one), ImageStatus::OpenFailed);

    // The copy with the higher sequence number is the one in force: marked
    // with an active log it refuses the open, as the lower copy cannot.
    std::string seq = Copy("seq.vhdx");
    PatchHeader(seq, 0, [](VHDX_HEADER& h) {
        h.sequenceNumber = 7;
        dux_formats::Guid::Create(&h.logGuid);
    });
    EXPECT_EQ(Open(seq), ImageStatus::OpenFailed);
    // With 8 against 7 the second copy takes over. It has no log GUID, so the file opens although
    // the first copy still names an active log.
    PatchHeader(seq, 1, [](VHDX_HEADER& h) { h.sequenceNumber = 8; });
    EXPECT_EQ(Open(seq, &all), 0);
    EXPECT_EQ(all, m_expect);
}

TEST_F(VhdxDamage, ActiveLogIsReplayedOrRefused)
{
    // No entry of the header's log: nothing to replay, the file is refused.
    std::string path = Copy("log.vhdx");
    // Both copies are marked, each with a GUID of its own, so the outcome does not depend on which
    // one is chosen.
    for (int copy = 0; copy < 2; ++copy)
        PatchHeader(path, copy, [](VHDX_HEADER& h) { dux_formats::Guid::Create(&h.logGuid); });
    EXPECT_EQ(Open(path), ImageStatus::OpenFailed);
    EXPECT_TRUE(m_log.Contains("is active (the file was not closed cleanly) and cannot be replayed"));

    VhdxLogFixture fx = MakeVhdxWithActiveLog(m_dir, "active.vhdx");
    std::vector<uint8_t> all;
    EXPECT_EQ(Open(fx.path, &all), 0);
    EXPECT_TRUE(all == fx.expect);
    // An active log is replayed for a read-only open only. The same file opened for writing is
    // refused, even after the read above succeeded.
    CVHDXFile writable(false);
    EXPECT_EQ(writable.Open(dux_formats::Utf8ToWide(fx.path).c_str()).Code(), ImageStatus::OpenFailed);
    // An entry whose descriptor or data sector no longer matches its checksum is refused.
    struct {
        const char* name;
        uint64_t offset;
        uint8_t value;
    } damage[] = {{"descriptor.vhdx", MiB + 64 + 24, 0x09}, {"data.vhdx", MiB + 5000, 0x77}};
    // The entry's first descriptor starts 64 bytes into the log, and byte 24 of it is its sequence
    // number. Byte 5000 of the log lies in the sector after the first 4096 bytes, which is the
    // entry's first data sector.
    for (const auto& d : damage) {
        std::string bad = m_dir.Path(d.name);
        fs::copy_file(fx.path, bad);
        PatchFile(bad, d.offset, &d.value, 1);
        EXPECT_EQ(Open(bad), ImageStatus::OpenFailed) << d.name;
    }
    // Log entries behind an empty header log GUID are stale and change nothing.
    std::string stale = Copy("stale.vhdx");
    uint8_t count[4];
    // Gives the first log sector a descriptor count of 3 while the header names no log. Reading
    // the log regardless of the header would trip over it.
    support::store_le32(count, 3);
    PatchFile(stale, MiB + 24, count, 4);
    EXPECT_EQ(Open(stale, &all), 0);
    EXPECT_EQ(all, m_expect);
}

// A log that fills its whole ring, its active sequence running over the
// ring's end, with writes over writes: the disk reads as the log leaves it.
TEST_F(VhdxDamage, AFullLogIsReplayed)
{
    std::string path = Copy("full.vhdx");
    std::vector<uint8_t> expect = m_expect, all;
    VhdxFullLog log = WriteFullVhdxLog(path, &expect);
    // These two checks guard the test itself: a short log would not fill the ring, and a log that
    // changes nothing would pass without being replayed.
    ASSERT_GT(log.slots.size(), 50u);
    ASSERT_TRUE(expect != m_expect);
    EXPECT_EQ(Open(path, &all), 0);
    EXPECT_TRUE(all == expect);
}

// A log that cannot be replayed refuses the file and says why.
TEST_F(VhdxDamage, ADamagedLogIsRefusedWithItsReason)
{
    std::vector<uint8_t> expect = m_expect;
    const std::string model = Copy("model.vhdx");
    const VhdxFullLog log = WriteFullVhdxLog(model, &expect);
    // Slots count in sectors of 4096 bytes from the start of the log, so this is a byte position
    // within the log; log.offset is added to reach the file.
    const uint64_t third = log.slots[2] * 4096; // its header, then its data sectors
    const uint64_t fileSize = fs::file_size(model);
    // A way to spoil a copy of the model and a part of the message it must cause. The functions
    // hold references to the locals above, so they may run only within this test.
    struct Damage {
        const char* name;
        std::function<void(const std::string&)> apply;
        std::string reason;
    } cases[] = {
        {"a data byte", [&](const std::string& p) { PatchFile(p, log.offset + third + 4096 + 100, "\x55", 1); },
         "the log sequence is broken at byte " + std::to_string(third) + " of the log (the entry at byte " +
             std::to_string(third) + " of the log is not valid: its checksum does not match)"},
        {"a data sector's signature", [&](const std::string& p) { PatchFile(p, log.offset + third + 4096, "dat!", 4); },
         "is not valid: its data sector 1 is not the one of its descriptor 0)"},
        {"every sector a header claiming the whole log",
         [&](const std::string& p) {
             // Each header claims the full log length while another header follows in the next
             // sector, so not one entry can be accepted and the scan must end with a reason for
             // the first.
             const std::vector<uint8_t> ring = VhdxLogOfHeadersOnly(log.length, log.guid);
             PatchFile(p, log.offset, ring.data(), ring.size());
         },
         "no entry of the log is valid (the entry at byte 0 of the log is not valid: its length " +
             std::to_string(log.length) + " reaches over the next entry)"},
        {"a write beyond the file",
         [&](const std::string& p) {
             const std::vector<uint8_t> entry =
                 VhdxLogEntry(log.guid, 0x7100000000ull, 0, fileSize, {{1ull << 40, std::vector<uint8_t>(4096, 7)}});
             // The entry is well formed, and only its target is out of reach: 1 << 40 is the
             // 1099511627776 in the message.
             PatchFile(p, log.offset, entry.data(), entry.size()); // the newest entry
         },
         "a log write at 1099511627776 lies beyond the file's " + std::to_string(fileSize) + " bytes"},
        {"a log longer than the file", [&](const std::string& p) { NameVhdxLog(p, log.guid, MiB, 32 * MiB); },
         "the log of 33554432 bytes at 1048576 does not fit the file"},
        // An interrupted copy of a crashed host's disk: the log's entries
        // were written over a file longer than what is left of it.
        {"the file cut below the size the log had flushed",
         [&](const std::string& p) { fs::resize_file(p, fileSize - MiB); },
         "needs the file to hold " + std::to_string(fileSize) + " bytes, and it holds " +
             std::to_string(fileSize - MiB) + " (the file was cut)"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        const std::string bad = m_dir.Path("bad.vhdx");
        // Every case starts from the model again under the same name, so the damage does not add
        // up.
        fs::copy_file(model, bad, fs::copy_options::overwrite_existing);
        d.apply(bad);
        CVHDXFile vhdx(true);
        EXPECT_EQ(vhdx.Open(dux_formats::Utf8ToWide(bad).c_str()).Code(), ImageStatus::OpenFailed);
        wchar_t text[1024] = {};
        // All cases share one status, so only the text tells them apart. It must name the file,
        // give the reason and end as a sentence, and the log must hold the reason too.
        ASSERT_TRUE(vhdx.GetLastErrorText(text, 1024));
        const std::string shown = dux_formats::WideToUtf8(text);
        EXPECT_NE(shown.find(bad + " was not closed cleanly and its log cannot be replayed: "), std::string::npos)
            << shown;
        EXPECT_NE(shown.find(d.reason), std::string::npos) << shown;
        EXPECT_EQ(shown.back(), '.') << shown;
        EXPECT_TRUE(m_log.Contains(d.reason)) << m_log.Text();
    }
}

TEST_F(VhdxDamage, RegionsAndMetadata)
{
    std::vector<uint8_t> all;
    std::string region = Copy("region.vhdx");
    // Breaks the checksum of the first region table only. The open has to go on with the other
    // copy and lose nothing.
    PatchFile(region, VHDX_REGION1_OFFSET + 20, "\x01", 1);
    EXPECT_EQ(Open(region, &all), 0);
    EXPECT_EQ(all, m_expect);
    EXPECT_TRUE(m_log.Contains("WARNING: CVHDXFile::checkCorrectRegionHeader: Checksum region header is fail."));

    // The item values start 64 KiB into the metadata region: block size at 0, flags at 4, virtual
    // disk size at 8, logical sector size at 16. The table before them has a 32-byte header and
    // then 32-byte entries with the item's offset at byte 16.
    const uint64_t values = 2 * MiB + 64 * 1024;
    struct {
        const char* name;
        uint64_t offset;
        uint32_t value;
    } items[] = {
        {"bs0.vhdx", values, 0},
        {"bs3.vhdx", values, 3 * 1048576},
        {"ls.vhdx", values + 16, 1000},
        {"ls0.vhdx", values + 16, 0},
        {"meta.vhdx", 2 * MiB, 0x61746164},
        {"itemoff.vhdx", 2 * MiB + 32 + 16, 0xFFFFF000},
    };
    // Block sizes of 0 and 3 MiB, sector sizes of 0 and 1000, a wrong table signature and an item
    // offset far outside the region must each refuse the open. The metadata has no checksum to
    // renew, so four bytes are patched directly.
    for (const auto& item : items) {
        std::string path = Copy(item.name);
        uint8_t v[4];
        support::store_le32(v, item.value);
        PatchFile(path, item.offset, v, 4);
        EXPECT_EQ(Open(path), ImageStatus::OpenFailed) << item.name;
    }
    // An entry count beyond the format's limit is read up to the limit.
    std::string count = Copy("count.vhdx");
    PatchFile(count, 2 * MiB + 10, "\xFF\x7F", 2);
    EXPECT_EQ(Open(count, &all), 0);
    EXPECT_EQ(all, m_expect);
    // A virtual size the table cannot cover.
    std::string big = Copy("big.vhdx");
    uint8_t size[8];
    // 1 << 45 bytes in blocks of 16 MiB need 2097152 entries, or 16 MiB of table. Between 3 MiB
    // and the first block at 4 MiB there is room for 131072.
    support::store_le64(size, 1ull << 45);
    PatchFile(big, values + 8, size, 8);
    EXPECT_EQ(Open(big), ImageStatus::OpenFailed);
    EXPECT_TRUE(m_log.Contains("cannot hold"));
    // A virtual size of 0 over a table that places blocks: a damaged size,
    // not an empty disk (whose data would be dropped unread).
    std::string zero = Copy("zero.vhdx");
    support::store_le64(size, 0);
    PatchFile(zero, values + 8, size, 8);
    // The status differs from the other refusals here: the size is readable but contradicts the
    // block table.
    EXPECT_EQ(Open(zero), ImageStatus::InvalidFormat);
    EXPECT_TRUE(m_log.Contains("the disk of " + zero + " has no sectors, yet entry 0 of its block table holds a block"))
        << m_log.Text();
    // A disk made empty holds no block and opens as a disk of no sectors.
    {
        CVHDXFile empty;
        ASSERT_EQ(empty.Create(m_dir.WPath("empty.vhdx").c_str(), 0, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr).Code(),
                  0);
        ASSERT_EQ(empty.Flush().Code(), 0);
    }
    CVHDXFile back(true);
    ASSERT_EQ(back.Open(m_dir.WPath("empty.vhdx").c_str()).Code(), 0);
    EXPECT_EQ(back.GetCapacityInSectors(), 0u);
}

// A differencing VHDX made from a file of our own writer: a parent locator
// item, a partially present block with its sector bitmap, and a zero block.
class VhdxChain : public ::testing::Test {
protected:
    // Four blocks of 32768 sectors, 64 MiB. The children below use one block for each state they
    // test.
    static constexpr uint64_t kCapacity = 4 * 32768;
    void SetUp() override
    {
        CVHDXFile parent;
        ASSERT_EQ(
            parent.Create(m_dir.WPath("parent.vhdx").c_str(), kCapacity, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr)
                .Code(),
            0);
        m_expect.assign(kCapacity * 512, 0);
        // The parent has data at the start of block 1 and from sector 500 of block 2. Blocks 0 and
        // 3 stay empty.
        for (uint64_t first : {uint64_t(32768), uint64_t(65536 + 500)}) {
            WritePattern(parent, first, 2000, 1);
            FillPattern(m_expect.data() + first * 512, 2000 * 512, first * 512, 1);
        }
        ASSERT_EQ(parent.Flush().Code(), 0);
    }

    // Builds a child and leaves the content it should read as in m_childExpect, replacing that of
    // an earlier call. Block 0 is the child's own, block 1 is shared sector by sector, block 2 is
    // left to the parent and block 3 reads as zeros. The second argument is the parent's path as
    // stored in the child; the recorded identity is that of parent.vhdx whatever the path says.
    void MakeChild(const std::string& name, const std::wstring& relative)
    {
        std::string path = m_dir.Path(name);
        {
            CVHDXFile child;
            ASSERT_EQ(
                child
                    .Create(dux_formats::Utf8ToWide(path).c_str(), kCapacity, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr)
                    .Code(),
                0);
            WritePattern(child, 0, 100, 2); // block 0 fully present
            ASSERT_EQ(child.Flush().Code(), 0);
        }
        std::vector<uint8_t> expect = m_expect;
        FillPattern(expect.data(), 100 * 512, 0, 2);
        // Block 1 partially present: its data at 20 MiB, the chunk's bitmap at 36 MiB.
        fs::resize_file(path, 37 * MiB);
        std::vector<uint8_t> bitmap(512, 0);
        std::vector<uint8_t> sector(512);
        // Claims one sector of block 1 for the child: sets its bit, lowest bit first, and writes
        // its data. Sector 33768 is the 1000th after the block's start, so its bit is bit 0 of
        // byte 125. Sectors without a bit keep the parent's content in the expected bytes.
        auto own = [&](uint64_t s) {
            bitmap[(s - 32768) / 8] |= uint8_t(1 << (s % 8));
            FillPattern(sector.data(), 512, s * 512, 3);
            PatchFile(path, 20 * MiB + (s - 32768) * 512, sector.data(), 512);
            FillPattern(expect.data() + s * 512, 512, s * 512, 3);
        };
        for (uint64_t s = 32778; s < 32788; ++s)
            own(s);
        own(33768);
        // The bitmap covers the whole chunk from block 0 on, so the bits of block 1 start 32768 /
        // 8 = 4096 bytes into it.
        PatchFile(path, 36 * MiB + 32768 / 8, bitmap.data(), bitmap.size());
        uint8_t entry[8];
        // State 7 marks a partially present block, for which the bitmap decides between child and
        // parent.
        support::store_le64(entry, 20 * MiB | 7);
        PatchFile(path, 3 * MiB + 8 * 1, entry, 8);
        support::store_le64(entry, 36 * MiB | 6);
        // A bitmap of 1 MiB has 8388608 bits, enough for 256 blocks of 32768 sectors. Its own
        // entry therefore follows data entries 0 to 255.
        PatchFile(path, 3 * MiB + 8 * 256, entry, 8);
        support::store_le64(entry, 2); // block 3: zero
        PatchFile(path, 3 * MiB + 8 * 3, entry, 8);
        std::fill(expect.begin() + 3 * 32768 * 512, expect.end(), 0);

        // The parent locator: a sixth metadata item.
        std::vector<uint8_t> ph4k(VHDX_HEADER_SIZE);
        std::ifstream(m_dir.Path("parent.vhdx"), std::ios::binary)
            .seekg(VHDX_HEADER2_OFFSET)
            .read(reinterpret_cast<char*>(ph4k.data()), std::streamsize(ph4k.size()));
        VHDX_HEADER ph;
        VhdxHeaderFromDisk(ph4k.data(), &ph);
        std::vector<std::pair<std::wstring, std::wstring>> pairs = {
            {L"parent_linkage", dux_formats::Utf8ToWide(ph.dataWriteGuid.ToString())},
            {L"relative_path", relative},
        };
        // The item has a 20-byte head with the pair count at byte 18, then 12 bytes per pair for
        // two offsets and two lengths, then the strings. With two pairs the first key starts at
        // byte 44.
        std::vector<uint8_t> item(20 + 12 * pairs.size(), 0);
        support::store_le16(item.data() + 18, uint16_t(pairs.size()));
        for (size_t i = 0; i < pairs.size(); ++i) {
            auto key = dux_formats::WideToUtf16LE(pairs[i].first);
            auto value = dux_formats::WideToUtf16LE(pairs[i].second);
            // Each offset is stored just before its string is appended, while the item's size is
            // still the place where the string will begin. Appending may move the buffer, so
            // item.data() is taken anew for every store.
            support::store_le32(item.data() + 20 + 12 * i, uint32_t(item.size()));
            item.insert(item.end(), key.begin(), key.end());
            support::store_le32(item.data() + 20 + 12 * i + 4, uint32_t(item.size()));
            item.insert(item.end(), value.begin(), value.end());
            support::store_le16(item.data() + 20 + 12 * i + 8, uint16_t(key.size()));
            support::store_le16(item.data() + 20 + 12 * i + 10, uint16_t(value.size()));
        }
        const uint64_t meta = 2 * MiB;
        PatchFile(path, meta + 64 * 1024 + 256, item.data(), item.size());
        dux_formats::Guid locatorGuid;
        dux_formats::Guid::Parse(L"A8D35F2D-B30B-454D-ABF7-D3D84834AB0C", &locatorGuid);
        uint8_t metaEntry[32];
        // The offset is counted from the start of the metadata region, not of the file, and must
        // match where the item was written above.
        VhdxMetadataEntryToDisk({locatorGuid, 64 * 1024 + 256, uint32_t(item.size()), 4}, metaEntry);
        // The table's 32-byte header takes the first place, so the sixth entry sits at 32 * 6. It
        // is seen only once the count at byte 10 is raised to 6.
        PatchFile(path, meta + 32 * 6, metaEntry, 32);
        uint8_t six[2];
        support::store_le16(six, 6);
        PatchFile(path, meta + 10, six, 2);
        uint8_t flags = 2; // has parent
        PatchFile(path, meta + 64 * 1024 + 4, &flags, 1);
        m_childExpect = expect;
    }
    std::vector<uint8_t> m_childExpect;
    TempDir m_dir;
    std::vector<uint8_t> m_expect;
};

TEST_F(VhdxChain, ReadsThroughTheParent)
{
    MakeChild("child.vhdx", L".\\parent.vhdx");
    CVHDXFile child(true);
    ASSERT_EQ(child.Open(m_dir.WPath("child.vhdx").c_str()).Code(), 0);
    EXPECT_EQ(child.GetImageType(), IMAGE_TYPE_VHDX_DYNAMIC);
    EXPECT_EQ(child.GetAllocatedSectors(), 3u * 32768);
    // Reads of 1000 sectors do not line up with blocks: the one from 32000 to 32999 takes in block
    // 0, the parent's sectors and the child's own.
    EXPECT_EQ(ReadWholeImage(child, 1000), m_childExpect);
    uint8_t buf[512] = {1};
    CVHDXFile writable(false);
    // A child opens for writing without complaint; it is the write itself that is refused.
    ASSERT_EQ(writable.Open(m_dir.WPath("child.vhdx").c_str()).Code(), 0);
    EXPECT_EQ(writable.Write(buf, 0, 1, false).Code(), ImageStatus::NotSupported);
}

TEST_F(VhdxChain, SynchronizationRuns)
{
    MakeChild("child.vhdx", L".\\parent.vhdx");
    CVHDXFile child(true);
    ASSERT_EQ(child.Open(m_dir.WPath("child.vhdx").c_str()).Code(), 0);
    std::vector<uint8_t> buf(4096 * 512);
    struct Run {
        uint64_t start, count;
        bool unallocated;
    };
    std::vector<Run> runs;
    // Each call looks from s onward, moves start to the next run the child itself decides and
    // shortens count to that run. Asked for 4096 sectors from 32768, it answers with 32778 and 10.
    // The next request must begin at the end of the run returned, not at s + 4096.
    for (uint64_t s = 0; s < kCapacity;) {
        uint64_t start = s, count = 4096;
        ASSERT_EQ(child.Synchronization(buf.data(), &start, &count).Code(), 0);
        if (count == 0)
            break;
        // For an unallocated run only the range and the state are checked, not the buffer.
        if (!child.GetUnallocatedState()) {
            EXPECT_EQ(std::memcmp(buf.data(), m_childExpect.data() + start * 512, count * 512), 0) << start;
        }
        runs.push_back({start, count, child.GetUnallocatedState()});
        s = start + count;
    }
    // Block 0 gives 32768 / 4096 = 8 runs, block 1 the child's two, and the zero block 3 another
    // 8. Block 2 gives none, since its content is the parent's alone.
    ASSERT_EQ(runs.size(), 8u + 2 + 8);
    EXPECT_EQ(runs[7].start, 7u * 4096);
    EXPECT_EQ(runs[8].start, 32778u);
    EXPECT_EQ(runs[8].count, 10u);
    EXPECT_EQ(runs[9].start, 33768u);
    EXPECT_EQ(runs[9].count, 1u);
    EXPECT_EQ(runs[10].start, 3u * 32768);
    EXPECT_TRUE(runs[10].unallocated);
}

// A parent replaced by another disk under its name is refused, naming both
// data write identities, instead of reading as a mixture of the two disks.
TEST_F(VhdxChain, ParentOfAnotherIdentityIsRefused)
{
    MakeChild("child.vhdx", L".\\parent.vhdx");
    // Reads the identity from the second header of whatever file now has the parent's name, the
    // same copy MakeChild records it from.
    auto identity = [&] {
        std::vector<uint8_t> h(VHDX_HEADER_SIZE);
        std::ifstream(m_dir.Path("parent.vhdx"), std::ios::binary)
            .seekg(VHDX_HEADER2_OFFSET)
            .read(reinterpret_cast<char*>(h.data()), std::streamsize(h.size()));
        VHDX_HEADER header;
        VhdxHeaderFromDisk(h.data(), &header);
        return header.dataWriteGuid.ToString();
    };
    std::string made = identity();
    fs::remove(m_dir.Path("parent.vhdx"));
    {
        CVHDXFile other;
        // The replacement has the same name, capacity and type, so only the identity can give it
        // away.
        ASSERT_EQ(other.Create(m_dir.WPath("parent.vhdx").c_str(), kCapacity, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr)
                      .Code(),
                  0);
        ASSERT_EQ(other.Flush().Code(), 0);
    }
    std::string now = identity();
    ASSERT_NE(made, now);
    LogCapture log;
    CVHDXFile child(true);
    EXPECT_EQ(child.Open(m_dir.WPath("child.vhdx").c_str()).Code(), ImageStatus::InvalidFormat);
    EXPECT_TRUE(log.Contains("parent.vhdx is not the disk its child was made from: its data write identity is " + now +
                             ", the child records " + made))
        << log.Text();
}

TEST_F(VhdxChain, MissingAndLoopingParents)
{
    // All three cases end in the same status, so the reason has to tell them apart.
    struct {
        std::string name;
        std::wstring relative;
        int32_t status;
        std::wstring reason; // a part of it
    } cases[] = {
        {"gone.vhdx", L".\\nothere.vhdx", ImageStatus::OpenFailed,
         L"the parent " + m_dir.WPath("nothere.vhdx") + L" of " + m_dir.WPath("gone.vhdx") + L" cannot be opened: "},
        {"self.vhdx", L".\\self.vhdx", ImageStatus::OpenFailed,
         L"the chain of parents of " + m_dir.WPath("self.vhdx") + L" leads back to " + m_dir.WPath("self.vhdx")},
        {"bad.vhdx", L"sub\\parent.vhdx", ImageStatus::OpenFailed,
         L"the parent's path sub\\parent.vhdx in " + m_dir.WPath("bad.vhdx") + L" starts with neither"},
    };
    for (const auto& c : cases) {
        // The child that names itself still records the identity of parent.vhdx. The loop must be
        // noticed before identities are compared, or the reason would be a different one.
        MakeChild(c.name, c.relative);
        CVHDXFile child(true);
        const dux::Error failure = child.Open(m_dir.WPath(c.name).c_str());
        EXPECT_EQ(failure.Code(), c.status) << c.name;
        const std::wstring reason = failure.Reason();
        EXPECT_NE(reason.find(c.reason), std::wstring::npos) << dux_formats::WideToUtf8(reason);
    }
}

} // namespace
