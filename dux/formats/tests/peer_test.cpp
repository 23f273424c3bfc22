// The formats against qemu-img and qemu-io: images qemu makes read back as
// qemu's own raw conversion, and images we make pass qemu's check, compare
// equal to their source and stay sparse where the source is zero.
#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/tests/vhdx_log_fixture.h"
#include "support/ByteOrder.h"

#include <nlohmann/json.hpp>
#include <filesystem>

using namespace disk_test;

namespace {

// Not a multiple of any block size.
constexpr uint64_t kSize = 37 * MiB + 1536;

std::unique_ptr<IImageFile> OpenImage(const std::string& format, const std::string& path)
{
    std::unique_ptr<IImageFile> image;
    if (format == "vpc")
        image = std::make_unique<CVHDFile>(1);
    else if (format == "vhdx")
        image = std::make_unique<CVHDXFile>(true);
    else
        image = std::make_unique<CRawImageFile>();
    EXPECT_EQ(image->Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0) << path;
    return image;
}

struct QemuInput {
    const char* format;
    const char* options;
};

class QemuMadeInput : public ::testing::TestWithParam<QemuInput> { };

TEST_P(QemuMadeInput, ReadsAsQemuConvertsIt)
{
    const QemuInput& in = GetParam();
    TempDir dir;
    std::string image = dir.Path("in.img"), raw = dir.Path("qemu.raw");
    ASSERT_EQ(RunCommand("qemu-img create -q -f " + std::string(in.format) + " -o " + in.options + " " + image + " " +
                         std::to_string(kSize)),
              0);
    // Data at odd byte offsets, across block borders and in the last sector.
    const char* writes[] = {"-P 0xab 1000 70000", "-P 0x3c 1048000 3000", "-P 0x5e 9437183 2097154",
                            "-P 0x77 33554431 2", "-P 0x11 38798000 848"};
    for (const char* w : writes)
        ASSERT_EQ(RunCommand("qemu-io -f " + std::string(in.format) + " -c 'write " + w + "' " + image), 0) << w;
    ASSERT_EQ(RunCommand("qemu-img convert -f " + std::string(in.format) + " -O raw " + image + " " + raw), 0);
    auto expect = ReadAll(raw);

    auto ours = OpenImage(in.format, image);
    ASSERT_TRUE(ours->IsOpen());
    auto all = ReadWholeImage(*ours, 100);
    ASSERT_EQ(all.size(), expect.size());
    EXPECT_TRUE(all == expect);
}

INSTANTIATE_TEST_SUITE_P(Formats, QemuMadeInput,
                         ::testing::Values(QemuInput{"vpc", "subformat=fixed,force_size=on"},
                                           QemuInput{"vpc", "subformat=dynamic,force_size=on"},
                                           QemuInput{"vhdx", "subformat=dynamic,block_size=1M"},
                                           QemuInput{"vhdx", "subformat=dynamic,block_size=8M"},
                                           QemuInput{"vhdx", "subformat=dynamic,block_size=32M"},
                                           QemuInput{"vhdx", "subformat=dynamic,block_size=256M"},
                                           QemuInput{"vhdx", "subformat=fixed,block_size=1M"},
                                           QemuInput{"vhdx", "subformat=fixed,block_size=32M"},
                                           QemuInput{"vhdx", "subformat=dynamic,block_size=8M,block_state_zero=off"}));

struct Output {
    ImageFileType type;
    const char* name;
    const char* format; // qemu's name
    bool sparse;
};

class OurOutput : public ::testing::TestWithParam<Output> { };

// Source: data, then 32 MiB of zeros (whole blocks of every block size), data again.
std::string MakeSource(const TempDir& dir)
{
    std::vector<uint8_t> src(kSize, 0);
    FillPattern(src.data(), MiB, 0, 5);
    FillPattern(src.data() + 33 * MiB, 100 * 1024, 33 * MiB, 6);
    FillPattern(src.data() + kSize - 1536, 1536, kSize - 1536, 7);
    std::string path = dir.Path("src.raw");
    WriteAll(path, src);
    return path;
}

TEST_P(OurOutput, PassesQemuCheckAndCompare)
{
    const Output& out = GetParam();
    TempDir dir;
    std::string src = MakeSource(dir);
    std::string path = dir.Path(out.name);
    CRawImageFile input;
    ASSERT_EQ(input.Open(dux_formats::Utf8ToWide(src).c_str()).Code(), 0);

    std::unique_ptr<IImageFile> image;
    if (out.type == IMAGE_TYPE_RAW) {
        auto raw = std::make_unique<CRawImageFile>();
        ASSERT_EQ(raw->Create(dux_formats::Utf8ToWide(path).c_str(), kSize / 512).Code(), 0);
        image = std::move(raw);
    } else {
        std::unique_ptr<MicrosoftFile> ms;
        if (out.type == IMAGE_TYPE_VHD_FIXED || out.type == IMAGE_TYPE_VHD_DYNAMIC)
            ms = std::make_unique<CVHDFile>();
        else
            ms = std::make_unique<CVHDXFile>();
        uint32_t sector = (out.type == IMAGE_TYPE_VHDX_4K_DYNAMIC || out.type == IMAGE_TYPE_VHDX_4K_FIXED) ? 4096 : 512;
        ASSERT_EQ(
            ms->Create(dux_formats::Utf8ToWide(path).c_str(), (kSize + sector - 1) / sector, out.type, nullptr, nullptr)
                .Code(),
            0);
        image = std::move(ms);
    }
    // The copy loop in bytes, so that 4096-byte sectors take whole 512-byte runs.
    const uint32_t S = image->GetSectorSize();
    const uint64_t total = image->GetCapacityInSectors() * S;
    std::vector<uint8_t> buf(256 * 1024);
    for (uint64_t at = 0; at < total; at += buf.size()) {
        uint64_t bytes = std::min<uint64_t>(buf.size(), total - at);
        bool zero = true;
        ASSERT_EQ(input.Read(buf.data(), at / 512, uint32_t(bytes / 512), &zero).Code(), 0);
        ASSERT_EQ(image->Write(buf.data(), at / S, uint32_t(bytes / S), zero).Code(), 0);
    }
    ASSERT_EQ(image->Flush().Code(), 0);
    image.reset();

    // qemu reads only 512-byte logical sectors; as the format maps bytes, a
    // copy that says 512 holds the same disk and shows the structure to qemu.
    std::string peerPath = path;
    if (S == 4096) {
        peerPath = dir.Path("as512.vhdx");
        fs::copy_file(path, peerPath);
        uint8_t value[4];
        support::store_le32(value, 512);
        PatchFile(peerPath, 2 * MiB + 64 * 1024 + 16, value, 4);
    }
    std::string output;
    if (std::string(out.format) == "vhdx") {
        EXPECT_EQ(RunCommand("qemu-img check -f vhdx " + peerPath, &output), 0) << output;
    }
    std::string compare = std::string(out.format) == "vpc"
                              ? "qemu-img compare --image-opts driver=raw,file.filename=" + src +
                                    " driver=vpc,force_size_calc=current_size,file.filename=" + peerPath
                              : "qemu-img compare -f raw -F " + std::string(out.format) + " " + src + " " + peerPath;
    EXPECT_EQ(RunCommand(compare, &output), 0) << output;
    EXPECT_NE(output.find("Images are identical"), std::string::npos) << output;

    // Our reader agrees, and sparse outputs leave the zero blocks unallocated.
    auto again = OpenImage(out.format, path);
    auto all = ReadWholeImage(*again);
    auto expect = ReadAll(src);
    expect.resize(all.size(), 0);
    EXPECT_TRUE(all == expect);
    if (out.sparse && std::string(out.format) == "vpc") {
        ASSERT_EQ(RunCommand("qemu-img map --output=json -f vpc " + path, &output), 0);
        auto map = nlohmann::json::parse(output);
        for (const auto& range : map) {
            uint64_t start = range["start"], length = range["length"];
            if (start < 32 * MiB && start + length > 2 * MiB) {
                EXPECT_FALSE(range["data"].get<bool>()) << range.dump();
            }
        }
        EXPECT_EQ(again->GetAllocatedSectors(), 3u * 4096); // blocks at 0, 32 and 36 MiB
    }
    if (out.sparse && std::string(out.format) == "vhdx") {
        // qemu maps every VHDX byte as data, so the file tells: the header
        // area and the two blocks that hold data, not the zero block between.
        EXPECT_EQ(fs::file_size(path), 4 * MiB + 2 * 16 * MiB);
        EXPECT_EQ(again->GetAllocatedSectors() * again->GetSectorSize(), 2 * 16 * MiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, OurOutput,
                         ::testing::Values(Output{IMAGE_TYPE_RAW, "out.img", "raw", false},
                                           Output{IMAGE_TYPE_VHD_FIXED, "out.vhd", "vpc", false},
                                           Output{IMAGE_TYPE_VHD_DYNAMIC, "out.vhd", "vpc", true},
                                           Output{IMAGE_TYPE_VHDX_4K_DYNAMIC, "out.vhdx", "vhdx", true},
                                           Output{IMAGE_TYPE_VHDX_4K_FIXED, "out.vhdx", "vhdx", false},
                                           Output{IMAGE_TYPE_VHDX_DYNAMIC, "out.vhdx", "vhdx", true},
                                           Output{IMAGE_TYPE_VHDX_FIXED, "out.vhdx", "vhdx", false}),
                         [](const auto& info) { return std::to_string(int(info.param.type)); });

// A file left with an active log reads as qemu reads it once qemu, opening
// it for writing, has replayed the log into the file.
TEST(VhdxLogPeer, ReplayMatchesQemu)
{
    TempDir dir;
    VhdxLogFixture fx = MakeVhdxWithActiveLog(dir, "log.vhdx");
    std::string copy = dir.Path("qemu.vhdx"), raw = dir.Path("qemu.raw"), output;
    fs::copy_file(fx.path, copy);
    ASSERT_EQ(RunCommand("qemu-img convert -f vhdx -O raw " + copy + " " + raw, &output), 1) << output;
    ASSERT_EQ(RunCommand("qemu-io -f vhdx -c 'read 0 512' " + copy, &output), 0) << output;
    ASSERT_EQ(RunCommand("qemu-img convert -f vhdx -O raw " + copy + " " + raw, &output), 0) << output;
    auto ours = OpenImage("vhdx", fx.path);
    auto all = ReadWholeImage(*ours);
    EXPECT_TRUE(all == ReadAll(raw));
    EXPECT_TRUE(all == fx.expect);
}

// A log that fills the whole ring of a VHDX that qemu-img made (qemu writes
// no file with an active log): we read the disk as qemu does once it has
// replayed the log (qemu-io opens the file for writing, which replays it).
TEST(VhdxLogPeer, AFullLogOfAQemuMadeFileReadsAsQemuReplaysIt)
{
    TempDir dir;
    const std::string path = dir.Path("full.vhdx"), before = dir.Path("before.raw"), copy = dir.Path("qemu.vhdx"),
                      after = dir.Path("after.raw");
    std::string output;
    ASSERT_EQ(RunCommand("qemu-img create -q -f vhdx " + path + " 16M", &output), 0) << output;
    ASSERT_EQ(RunCommand("qemu-io -f vhdx -c 'write -P 0x5a 0 3M' -c 'write -P 0x21 9M 1M' " + path, &output), 0)
        << output;
    ASSERT_EQ(RunCommand("qemu-img convert -f vhdx -O raw " + path + " " + before, &output), 0) << output;
    std::vector<uint8_t> expect = ReadAll(before);
    // The ring's oldest entry at its start: qemu replays from the first valid
    // entry it finds, where we replay from the tail the newest entry names.
    const VhdxFullLog log = WriteFullVhdxLog(path, &expect, 0);
    ASSERT_EQ(log.length, MiB); // qemu's ring
    ASSERT_TRUE(expect != ReadAll(before));

    auto ours = OpenImage("vhdx", path);
    ASSERT_TRUE(ours->IsOpen());
    const std::vector<uint8_t> all = ReadWholeImage(*ours);
    EXPECT_TRUE(all == expect);
    fs::copy_file(path, copy);
    ASSERT_EQ(RunCommand("qemu-io -f vhdx -c 'read 0 512' " + copy, &output), 0) << output;
    ASSERT_EQ(RunCommand("qemu-img convert -f vhdx -O raw " + copy + " " + after, &output), 0) << output;
    EXPECT_TRUE(all == ReadAll(after));
}

} // namespace
