// VDI against qemu-img and qemu-io: static and dynamic images qemu makes read
// back as qemu's raw conversion; images we make pass qemu's check, compare
// equal to their source, and a growable one holds only the blocks with data.
#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VdiFile.h"

using namespace disk_test;

namespace {

using disk_test::MiB;
// Nine blocks of 1 MiB, numbered 0 to 8. The file size expected of a growable image at the end of
// OurVdi depends on this number.
constexpr uint64_t kVdiSize = 9 * MiB;

// Each entry is a fill byte, an offset and a length in bytes. The first write stays in block 0,
// the second crosses into block 1 at 1048576, the third runs from the last byte of block 3
// (4194303) through blocks 4 and 5 to the first byte of block 6 (6291456), and the fourth lies in
// block 8. Blocks 2 and 7 stay unwritten.
const char* const kVdiWrites[] = {"-P 0xab 1000 70000", "-P 0x3c 1048000 3000", "-P 0x5e 4194303 2097154",
                                  "-P 0x11 9436000 1000"};

// The parameter is the value of qemu's "static" option: "on" for a pre-allocated image, "off" for
// a growable one.
class QemuVdiInput : public ::testing::TestWithParam<const char*> { };

TEST_P(QemuVdiInput, ReadsAsQemuConvertsIt)
{
    TempDir dir;
    std::string image = dir.Path("in.vdi"), raw = dir.Path("qemu.raw");
    ASSERT_EQ(RunCommand("qemu-img create -q -f vdi -o static=" + std::string(GetParam()) + " " + image + " " +
                         std::to_string(kVdiSize)),
              0);
    for (const char* w : kVdiWrites)
        ASSERT_EQ(RunCommand("qemu-io -f vdi -c 'write " + std::string(w) + "' " + image), 0) << w;
    ASSERT_EQ(RunCommand("qemu-img convert -f vdi -O raw " + image + " " + raw), 0);
    VDIFile ours;
    ASSERT_EQ(ours.Open(dux_formats::Utf8ToWide(image).c_str()).Code(), 0) << dux_formats::WideToUtf8(LastError(ours));
    EXPECT_EQ(ours.GetImageType(),
              std::string(GetParam()) == "on" ? IMAGE_TYPE_VDI_PREALLOCATED : IMAGE_TYPE_VDI_GROWABLE);
    EXPECT_TRUE(ReadWholeImage(ours, 100) == ReadAll(raw));
}

INSTANTIATE_TEST_SUITE_P(Vdi, QemuVdiInput, ::testing::Values("on", "off"));

// True writes through VDIDynamic (growable), false through VDIFile (pre-allocated).
class OurVdi : public ::testing::TestWithParam<bool> { };

TEST_P(OurVdi, PassesCheckAndCompare)
{
    bool growable = GetParam();
    TempDir dir;
    std::string src = dir.Path("src.raw"), out = dir.Path("out.vdi");
    ASSERT_EQ(RunCommand("qemu-img create -q -f raw " + src + " " + std::to_string(kVdiSize)), 0);
    for (const char* w : kVdiWrites)
        ASSERT_EQ(RunCommand("qemu-io -f raw -c 'write " + std::string(w) + "' " + src), 0) << w;
    {
        // The source and the new image are both destroyed at the end of this scope, before
        // qemu-img opens the output.
        CRawImageFile in;
        ASSERT_EQ(in.Open(dux_formats::Utf8ToWide(src).c_str()).Code(), 0);
        std::unique_ptr<VDIFile> image = growable ? std::make_unique<VDIDynamic>() : std::make_unique<VDIFile>();
        ASSERT_EQ(image->Create(dux_formats::Utf8ToWide(out).c_str(), in.GetCapacityInSectors()).Code(), 0);
        ASSERT_EQ(CopyImage(in, *image, 100), 0);
    }
    std::string text;
    EXPECT_EQ(RunCommand("qemu-img check -f vdi " + out, &text), 0) << text;
    EXPECT_EQ(RunCommand("qemu-img compare -f raw -F vdi " + src + " " + out, &text), 0) << text;
    if (growable) {
        // Blocks 0, 1, 3, 4, 5, 6 and 8 hold data: 2 MiB of header and map, 7 blocks.
        EXPECT_EQ(fs::file_size(out), 9 * MiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Vdi, OurVdi, ::testing::Values(true, false));

} // namespace
