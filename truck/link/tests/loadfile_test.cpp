// The load-file readers against files made by srec_cat and objcopy: the image
// they build must hold the bytes at the addresses that srec_cat's binary
// output gives; checksum, format and termination rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "link_env.h"
#include "truck/FrameImageLoader.h"
#include "truck/LinkGlobals.h"
#include "truck/SdoImageLoader.h"

namespace fs = std::filesystem;

namespace {

// Checks the load-file readers against images that srec_cat derives from the same files. A test
// makes random binaries, has a shell command turn them into a load file, reads that into a
// MemFile, decodes the blocks and lays them out by address for a byte comparison with the
// reference. Short literal records cover what the tools would not write: bad checksums, wrong
// counts and missing ends. Messages go to a handler that the fixture installs for the length of a
// test, so a silent failure and a reported one can be told apart.
struct Block {
    std::uint32_t address;
    int count, size;
    std::vector<std::uint8_t> data;
};

// Decodes the block image: address in bytes 0 to 3, low byte first, record count in byte 4, record
// size in byte 5, records from byte 6. A tail shorter than a block is reported by the length check
// and left out of the result.
std::vector<Block> Blocks(const MemFile& image)
{
    const auto& d = image.Data();
    EXPECT_EQ(d.size() % CFrameImageLoader::kBlockSize, 0u);
    std::vector<Block> blocks;
    for (std::size_t at = 0; at + CFrameImageLoader::kBlockSize <= d.size(); at += CFrameImageLoader::kBlockSize) {
        Block b{std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
                    std::uint32_t(d[at + 3]) << 24,
                d[at + 4],
                d[at + 5],
                {}};
        // Count times size gives the bytes in use; the rest of the block is padding. With 16
        // records of 6 the data is bytes 6 to 101.
        b.data.assign(d.begin() + at + 6, d.begin() + at + 6 + b.count * b.size);
        blocks.push_back(b);
    }
    return blocks;
}

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads text with reader 0 (plain image), 1 (S-record blocks) or 2 (Intel hex).
bool ReadWith(int reader, const std::string& text, MemFile& image)
{
    // The file is built anew for each call, so reading starts at the first line.
    LoadFile file(text);
    if (reader == 0)
        return CSdoImageLoader().ReadSRecordImage(image, file);
    CFrameImageLoader loader;
    return reader == 1 ? loader.ReadSRecordBlocks(image, file) : loader.ReadIntelHexBlocks(image, file);
}

class LoadFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reference images come from srec_cat.
        if (w32::testing::findProgram("srec_cat").empty())
            GTEST_SKIP() << "srec_cat is not installed (package srecord)";
        // The folder carries the test's name, so names such as "in" and "a.bin" can be reused by
        // several tests.
        dir = fs::path(linktest::stateDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        // The handler captures this fixture, so it has to be removed in TearDown before the
        // fixture is destroyed. Returning LINK_IDOK answers the message at once.
        SetLinkMessageHandler([this](const std::string& text, unsigned style) {
            messages.push_back(text);
            styles.push_back(style);
            return LINK_IDOK;
        });
    }
    void TearDown() override { SetLinkMessageHandler(nullptr); }

    // The same seed gives the same bytes on each run, so a failure can be repeated.
    fs::path Random(const std::string& name, std::size_t size, unsigned seed)
    {
        std::mt19937 gen(seed);
        std::string bytes(size, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(gen());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    void Run(const std::string& command)
    {
        // A failed assertion here returns from Run alone; the test goes on with its next
        // statement.
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + command).c_str()), 0) << command;
    }
    LoadFile Load(const std::string& name)
    {
        // An empty file serves as the target that Open fills. A function that returns a value
        // cannot use ASSERT, so a failed open is recorded and the empty file handed back.
        LoadFile file("");
        EXPECT_TRUE(LoadFile::Open((dir / name).string(), file));
        return file;
    }
    // srec_cat's binary output of a load file, from base upwards.
    std::string Reference(const std::string& name, const std::string& format, std::uint32_t base)
    {
        // The negative offset moves the data down to address 0. Without it the binary output would
        // start with a filler of base bytes, 4096 of them for base 0x1000.
        Run("srec_cat " + name + " " + format + " -offset -" + std::to_string(base) + " -o ref.bin -binary");
        return Slurp(dir / "ref.bin");
    }
    // Puts each block at its distance from base and fills gaps with zeros, as the reference has
    // them. Blocks at 0x12000 and 0x19003 with 777 bytes in the second give 28675 + 777 = 29452
    // bytes. No block may lie below base, since the subtraction is unsigned and would wrap.
    static std::string Flatten(const std::vector<Block>& blocks, std::uint32_t base)
    {
        std::string out;
        for (const auto& b : blocks) {
            const std::size_t at = b.address - base;
            if (out.size() < at + b.data.size())
                out.resize(at + b.data.size(), '\0');
            std::copy(b.data.begin(), b.data.end(), out.begin() + at);
        }
        return out;
    }

    fs::path dir;
    std::vector<std::string> messages;
    std::vector<unsigned> styles;
};

TEST_F(LoadFileTest, BlockImagesHoldTheBytesAndAddressesOfTheirFiles)
{
    struct Case {
        const char* make; // shell command making "in" from a.bin and b.bin
        const char* format; // srec_cat's name of the format
        bool intel;
        std::uint32_t base;
    };
    // The S-record commands ask for a start address so that the file ends in a termination record,
    // which the reader needs in order to return true.
    const Case cases[] = {
        {"srec_cat a.bin -binary -offset 0x1000 b.bin -binary -offset 0x4100 -execution-start-address=0 -o in "
         "-motorola -address-length=2",
         "-motorola", false, 0x1000},
        {"srec_cat a.bin -binary -offset 0x12000 b.bin -binary -offset 0x19003 -execution-start-address=0 -o in "
         "-motorola -address-length=3",
         "-motorola", false, 0x12000},
        {"objcopy -I binary -O srec --srec-forceS3 --change-addresses 0x0 a.bin x.s && "
         "srec_cat x.s -offset 0x2000 -execution-start-address=0 -o in -motorola -address-length=2",
         "-motorola", false, 0x2000},
        {"srec_cat a.bin -binary -offset 0x12000 b.bin -binary -offset 0x23000 -o in -intel", "-intel", true, 0x12000},
        // objcopy writes segment (02) records below one megabyte.
        {"objcopy -I binary -O ihex --change-addresses 0x12000 a.bin in", "-intel", true, 0x12000},
        {"objcopy -I binary -O ihex --change-addresses 0x212000 a.bin in", "-intel", true, 0x212000},
    };
    // Both sizes leave a short last record: 3001 is 500 records of 6 and one byte, or 600 records
    // of 5 and one byte.
    Random("a.bin", 3001, 1);
    Random("b.bin", 777, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make);
        Run(c.make);
        LoadFile file = Load("in");
        MemFile image;
        CFrameImageLoader loader;
        EXPECT_TRUE(c.intel ? loader.ReadIntelHexBlocks(image, file) : loader.ReadSRecordBlocks(image, file));
        const auto blocks = Blocks(image);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front().address, c.base);
        // 1530 bytes is what a block of 1536 holds after its 6 header bytes, 255 records of 6.
        for (const auto& b : blocks)
            EXPECT_LE(b.count * b.size, 1530);
        EXPECT_EQ(Flatten(blocks, c.base), Reference("in", c.format, c.base));
        EXPECT_TRUE(messages.empty());
    }
}

// The plain image keeps no addresses. The second file has data at 0x80000 and 0x90000, yet 1000 +
// 300 bytes must come out as 1300 bytes side by side.
TEST_F(LoadFileTest, PlainImageIsTheS3DataInFileOrderWithoutGaps)
{
    Random("a.bin", 1000, 3);
    Random("b.bin", 300, 4);
    // Four address bytes make srec_cat write S3 records, the kind this reader takes.
    Run("srec_cat a.bin -binary -offset 0x80000 -execution-start-address=0 -o in -motorola -address-length=4");
    Run("srec_cat a.bin -binary -offset 0x80000 b.bin -binary -offset 0x90000 -execution-start-address=0 -o gap "
        "-motorola -address-length=4");
    const std::string a = Slurp(dir / "a.bin"), b = Slurp(dir / "b.bin");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"in", a}, {"gap", a + b}};
    for (const auto& c : cases) {
        LoadFile file = Load(c.name);
        MemFile image;
        CSdoImageLoader loader;
        EXPECT_TRUE(loader.ReadSRecordImage(image, file));
        EXPECT_EQ(std::string(image.Data().begin(), image.Data().end()), c.bytes) << c.name;
    }
}

TEST_F(LoadFileTest, BlocksSplitAtGapsAndFullBlocks)
{
    Random("a.bin", 100, 5);
    Random("b.bin", 1530, 6);
    Run("srec_cat a.bin -binary -offset 0x1000 b.bin -binary -offset 0x3000 -execution-start-address=0 -o in -motorola "
        "-address-length=2");
    LoadFile file = Load("in");
    MemFile image;
    CFrameImageLoader loader;
    ASSERT_TRUE(loader.ReadSRecordBlocks(image, file));
    const auto blocks = Blocks(image);
    ASSERT_EQ(blocks.size(), 3u);
    // 100 bytes make 16 records of 6, which is 96 bytes, and the 4 left over go into a block of
    // their own at 0x1000 + 96 = 0x1060. The 1530 bytes at 0x3000 fill exactly one block of 255
    // records.
    EXPECT_EQ((std::tuple(blocks[0].address, blocks[0].count, blocks[0].size)), std::tuple(0x1000u, 16, 6));
    EXPECT_EQ((std::tuple(blocks[1].address, blocks[1].count, blocks[1].size)), std::tuple(0x1060u, 1, 4));
    EXPECT_EQ((std::tuple(blocks[2].address, blocks[2].count, blocks[2].size)), std::tuple(0x3000u, 255, 6));

    // Intel hex: 1275 bytes fill a block of 255 records of 5.
    Random("c.bin", 1275, 7);
    Run("srec_cat c.bin -binary -offset 0x12000 a.bin -binary -offset 0x40000 -o hex -intel");
    LoadFile hex = Load("hex");
    MemFile image2;
    ASSERT_TRUE(loader.ReadIntelHexBlocks(image2, hex));
    const auto hexBlocks = Blocks(image2);
    ASSERT_GE(hexBlocks.size(), 2u);
    EXPECT_EQ((std::tuple(hexBlocks[0].address, hexBlocks[0].count, hexBlocks[0].size)), std::tuple(0x12000u, 255, 5));
    // The 1275 bytes end with the full block, so the next one must already be the data at 0x40000,
    // with no empty block between.
    EXPECT_EQ(hexBlocks[1].address, 0x40000u);
}

TEST_F(LoadFileTest, FaultyRecordsEndTheReadWithTheChecksumMessage)
{
    const std::string checksum = "Program load file checksum error. ";
    struct Case {
        const char* what;
        int reader; // 0 plain, 1 S-record blocks, 2 Intel hex
        std::string text;
    };
    // In the first row 05 + 00 + 00 + AA + BB is 0x16A, whose low byte complemented is 95, so 94
    // is refused. The rows on the count carry a right checksum where the line is complete, such as
    // FD for a count of 02, so that the count rule itself has to catch them.
    const Case cases[] = {
        {"checksum one off", 1, "S1050000AABB94\nS9030000FC\n"},
        {"checksum one off", 0, "S3070000AAAABBCC08\nS70500000000FA\n"},
        {"checksum one off", 2, ":02000000AABB9A\n:00000001FF\n"},
        {"04 checksum", 2, ":020000040001F8\n:00000001FF\n"},
        {"count below the address", 1, "S1020000FD\nS9030000FC\n"},
        {"count beyond the record buffer", 1, "S12C0000" + std::string(82, '0') + "D3\nS9030000FC\n"},
        {"line shorter than its count", 0, "S30A00000000AABBF0\nS70500000000FA\n"},
        {"not a digit", 2, ":02000000AXBB99\n:00000001FF\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        styles.clear();
        MemFile image;
        const bool result = ReadWith(c.reader, c.text, image);
        EXPECT_FALSE(result);
        // One message exactly: the read stops at the faulty record and does not go on to report
        // others.
        EXPECT_EQ(messages, std::vector<std::string>{checksum});
        EXPECT_EQ(styles, std::vector<unsigned>{LINK_MB_ICONSTOP});
    }
}

TEST_F(LoadFileTest, TerminationRules)
{
    struct Case {
        const char* what;
        int reader;
        const char* text;
        bool result;
        std::size_t length;
    };
    // The result is true if an end record of the reader's own kind was reached. The data already
    // read stays in the image either way: two bytes without a termination still give one padded
    // block of 1536.
    const Case cases[] = {
        {"S9 alone", 1, "S9030000FC\n", true, 0},
        {"S7 alone", 0, "S70500000000FA\n", true, 0},
        {"no termination", 1, "S1050000AABB95\n", false, 1536},
        // Only records of another reader's kind: nothing was read, which is no whole file.
        {"S1 records to the plain reader", 0, "S1050000AABB95\nS9030000FC\n", false, 0},
        {"S2 records to the plain reader", 0, "S2060000001122C6\nS804000000FB\n", false, 0},
        {"S3 records to the block reader", 1, "S3070000AAAABBCC07\nS70500000000FA\n", false, 0},
        {"lines after the end are not read", 2, ":00000001FF\ngarbage\n", true, 0},
        {"blank and CRLF lines between records", 1, "S00600004844521B\r\n\r\nS1050000AABB95\r\nS9030000FC\r\n", true,
         1536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        MemFile image;
        const bool result = ReadWith(c.reader, c.text, image);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(image.GetLength(), c.length);
        // A missing end is told by the return value alone; the checksum message is for faulty
        // records.
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(LoadFileTest, ProgressStepsThroughTheFileAndCloses)
{
    struct Recorder : LinkProgress {
        void Open(const std::string& caption, const std::string& status) override { opened = caption + "|" + status; }
        void SetPos(int position) override { last = position; }
        void Close() override { ++closed; }
        std::string opened;
        // Starting at -1 lets the lower bound below also show that a position was reported at all.
        int last = -1, closed = 0;
    } recorder;
    SetLinkProgress(&recorder);
    Random("a.bin", 20000, 8);
    Run("srec_cat a.bin -binary -execution-start-address=0 -o in -motorola -address-length=4");
    LoadFile file = Load("in");
    MemFile image;
    CSdoImageLoader loader;
    EXPECT_TRUE(loader.ReadSRecordImage(image, file));
    // Taken out before the checks, because the global would otherwise go on pointing at a local
    // object.
    SetLinkProgress(nullptr);
    EXPECT_EQ(recorder.opened, "Loading Truck Software...|Verifying software load file");
    // The last position has to lie near the end of the file; the upper bound allows one step past
    // 100.
    EXPECT_GE(recorder.last, 95);
    EXPECT_LE(recorder.last, 101);
    EXPECT_EQ(recorder.closed, 1);
    // The loader gives up its own pointer to the window once the read is over.
    EXPECT_EQ(loader.progress, nullptr);
}

} // namespace
