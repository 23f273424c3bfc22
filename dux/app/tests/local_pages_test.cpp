// What the local and physical pages show, without a window: the input file's
// description for each extension and failure, the output's space lines, the
// raw page's extension, and the sizes of a volume row.
#include "dux/app/LocalPages.h"
#include "dux/dialogs/IConfigNewVM.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/texts/LanguageManager.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using disk_test::RunCommand;

// Calls the functions behind the local and physical pages directly and compares the text and
// numbers they return. The default phrases are loaded once for the whole suite, because many
// expected values are finished English strings that the functions build from them. Tests that need
// files make them in the fixture's temporary directory, of which each test gets its own. The
// space, format and volume checks work on figures passed in, so their results don't depend on the
// machine's disks, apart from the one query for the free space of the temporary folder.
class LocalPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadDefaultPhrases(); }
    disk_test::TempDir dir;
};

TEST_F(LocalPages, InputFileDescriptions)
{
    // The upper-case name is checked with an upper-case extension below, so the choice of image
    // class must not depend on case. A failing tool stops the test here, before any description is
    // compared.
    ASSERT_EQ(RunCommand("qemu-img create -q -f vhdx '" + dir.Path("DISK.VHDX") + "' 10M"), 0);
    ASSERT_EQ(RunCommand("qemu-img create -q -f vhdx '" + dir.Path("disk.avhdx") + "' 10M"), 0);
    // Both files are the same 1 MiB of zeros, so the different results for img and iso below come
    // from the extension alone.
    ASSERT_EQ(RunCommand("truncate -s 1M '" + dir.Path("disk.img") + "' '" + dir.Path("disk.iso") + "'"), 0);
    std::ofstream(dir.Path("broken.vmdk")) << "not a disk";
    // A folder named like an image exists but can't be read as one, which is a different failure
    // from a missing file.
    for (const char* folder : {"folder.vhd", "folder.qcow2", "folder.vdi", "folder.vhdx"})
        std::filesystem::create_directory(dir.Path(folder));
    struct Case {
        const char* name;
        const char* extension;
        int status;
        const wchar_t* text; // the start of the information
    } cases[] = {
        {"DISK.VHDX", "VHDX", 0, L"File format:\tMicrosoft VHDX growable image\r\nSize:\t\t10.0 MB"},
        {"disk.avhdx", "avhdx", 0, L"File format:\tMicrosoft VHDX growable image"},
        {"disk.img", "img", 0, L"File format:\tRaw image\r\nSize:\t\t1.00 MB"},
        {"disk.iso", "iso", -1, L"Bad extension"},
        {"missing.vmdk", "vmdk", 2, L"Error opening file (2) ["},
    };
    // A file that cannot be read says why on the line after the phrase.
    const struct {
        const char* name;
        const char* extension;
        const wchar_t* reason;
    } unreadable[] = {
        {"missing.vhd", "vhd", L"No such file or directory"},
        {"missing.qcow2", "qcow2", L"No such file or directory"},
        {"folder.vhd", "vhd", L"it is a folder, not a regular file"},
        {"missing.vdi", "vdi", L"No such file or directory"},
        {"missing.raw", "raw", L"No such file or directory"},
        {"folder.qcow2", "qcow2", L"folder"},
        {"folder.vdi", "vdi", L"folder"},
        {"folder.vhdx", "vhdx", L"folder"},
    };
    for (const auto& c : unreadable) {
        InputFileCheck check = CheckInputFile(dir.WPath(c.name), dux_formats::Utf8ToWide(c.extension));
        EXPECT_NE(check.status, 0) << c.name;
        // The search starts after the first line break, so a match within the opening phrase
        // doesn't count.
        const std::wstring reason = check.text.substr(check.text.find(L"\r\n") + 2);
        EXPECT_NE(reason.find(c.reason), std::wstring::npos) << c.name << ": " << dux_formats::WideToUtf8(check.text);
    }
    for (const Case& c : cases) {
        InputFileCheck check = CheckInputFile(dir.WPath(c.name), dux_formats::Utf8ToWide(c.extension));
        EXPECT_EQ(check.status, c.status) << c.name;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test; lines after the expected ones may vary.
        EXPECT_EQ(check.text.rfind(c.text, 0), 0u) << c.name << ": " << dux_formats::WideToUtf8(check.text);
        if (c.status != 0) {
            EXPECT_EQ(check.size, 0u) << c.name;
        }
    }
    // A file the class refuses: the phrase of its status, the status, the
    // system error and the image's own text on the next line.
    InputFileCheck broken = CheckInputFile(dir.WPath("broken.vmdk"), L"vmdk");
    ASSERT_NE(broken.status, 0);
    // The expected start is built from the returned status, so the phrase and the number in
    // brackets must agree with it whatever its value is.
    EXPECT_EQ(
        broken.text.rfind(Phrase(StatusPhrase(broken.status)) + L" (" + std::to_wstring(broken.status) + L") [", 0), 0u)
        << dux_formats::WideToUtf8(broken.text);
    EXPECT_NE(broken.text.find(L"]\r\n"), std::wstring::npos);
    EXPECT_EQ(CheckInputFile(dir.WPath("disk.img"), L"img").type, IMAGE_TYPE_RAW);
}

TEST_F(LocalPages, SpaceLinesAndFormats)
{
    // Starts as true so that the false expected after the first call must have been written by
    // that call.
    bool isShort = true;
    EXPECT_EQ(FreeSpaceText(11ull << 30, 40ull << 30, L"/data", isShort),
              L"Space needed to save the converted image:   11.0 GB\r\nSpace available on the drive: /data 40.0 GB");
    EXPECT_FALSE(isShort);
    // 2 MiB needed against 1 MiB free: the two usual lines stay and the warning becomes a third,
    // with the flag set.
    EXPECT_EQ(FreeSpaceText(2 << 20, 1 << 20, L"/", isShort),
              L"Space needed to save the converted image:   2.00 MB\r\nSpace available on the drive: / 1.00 MB\r\n"
              L"THERE IS NOT ENOUGH SPACE ON /");
    EXPECT_TRUE(isShort);

    uint64_t freeBytes = 0;
    std::wstring point;
    ASSERT_TRUE(FolderFreeSpace(dir.WPath(""), freeBytes, point));
    EXPECT_GT(freeBytes, 0u);
    EXPECT_EQ(point.front(), L'/');
    EXPECT_FALSE(FolderFreeSpace(dir.WPath("no/such/folder"), freeBytes, point));

    EXPECT_EQ(ReplaceExtension(L"/vm/disk.vhd", L"img"), L"/vm/disk.img");
    // With no extension to replace, the new one is appended, and an empty path yields just the dot
    // and the extension.
    EXPECT_EQ(ReplaceExtension(L"disk", L"raw"), L"disk.raw");
    EXPECT_EQ(ReplaceExtension(L"", L"img"), L".img");
    // The result depends on both arguments: option 3 gives 9 for inputs 9, 10 and 20, but 11 for
    // input 19.
    for (int input : {9, 10, 20}) {
        EXPECT_EQ(HyperVOptionFormat(3, input), 9);
        EXPECT_EQ(HyperVOptionFormat(4, input), 10);
    }
    EXPECT_EQ(HyperVOptionFormat(1, 11), 8);
    EXPECT_EQ(HyperVOptionFormat(2, 11), 7);
    EXPECT_EQ(HyperVOptionFormat(3, 19), 11);
    EXPECT_EQ(HyperVOptionFormat(4, 19), 12);
}

TEST_F(LocalPages, VolumeRowOfOneHundredGigabytesWithFortyFree)
{
    PhysicalInfo::VolumeInfo volume;
    volume.name = L"/data";
    volume.sectorsPerCluster = 8; // 4 KiB clusters of 512-byte sectors
    // The division is done in 64 bits before narrowing: 100 GiB in 4 KiB clusters is 26,214,400,
    // which fits the 32-bit field, while the byte count would not.
    volume.totalClusters = uint32_t((100ull << 30) / 4096);
    volume.freeClusters = uint32_t((40ull << 30) / 4096);
    VolumeRow row = DescribeVolume(L"\\\\?\\Volume{none}\\", volume, 512);
    EXPECT_EQ(row.path, L"/data");
    EXPECT_EQ(row.label, L""); // no device to read it from
    EXPECT_EQ(FormatByteSize(row.size), L"100 GB");
    EXPECT_EQ(FormatByteSize(row.freeBytes), L"40.0 GB");
    // The required size is the used part, 100 GB less the 40 GB free. Sizes print with three
    // significant digits, hence "100 GB" but "60.0 GB".
    EXPECT_EQ(FormatByteSize(row.required), L"60.0 GB");
}

} // namespace
