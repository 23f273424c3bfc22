// Refusals name the value they found and the limit it broke: a QCOW2
// cluster past the end gives its offset and the file's size, a VDI block
// count its own limit apart from the disk it must hold, and an input that
// is a named pipe or a folder says what it is.
#include "dux/formats/Qcow2File.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/VdiFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "support/ByteOrder.h"

#include <sys/stat.h>

using namespace disk_test;

namespace {

using disk_test::MiB;

// Builds a small image, points the L2 entry of its first cluster 1 TiB into the file, and looks
// for that offset and the real file size in the error text.
TEST(RefusalMessages, Qcow2ClusterPastTheEndNamesOffsetAndFileSize)
{
    TempDir dir;
    {
        CQCOW2V3File image;
        ASSERT_EQ(image.Create(dir.WPath("a.qcow2").c_str(), 4 * MiB / 512).Code(), 0);
        std::vector<uint8_t> data(512, 0x5A);
        // One written sector gives the image an L2 table and an entry to patch; the scope then
        // ends, so the writer is gone before the file is changed.
        ASSERT_EQ(image.Write(data.data(), 0, 1, false).Code(), 0);
        ASSERT_EQ(image.Flush().Code(), 0);
    }
    auto file = ReadAll(dir.Path("a.qcow2"));
    // Byte 40 of a QCOW2 header holds the L1 table's offset. Sector 0 is mapped by entry 0 of both
    // tables, so no index is added; the mask strips the flag bits from the L1 entry.
    uint64_t l1 = support::load_be64(&file[40]);
    uint64_t l2 = support::load_be64(&file[l1]) & 0x00FFFFFFFFFFFE00ull;
    ASSERT_NE(l2, 0u);
    uint8_t entry[8];
    // 2^40 is a multiple of any cluster size, so the entry breaks only the file-size limit, not
    // alignment. Bit 63 is the flag for a cluster with a single reference.
    support::store_be64(entry, 0x10000000000ull | (1ull << 63));
    PatchFile(dir.Path("a.qcow2"), l2, entry, 8);
    const uint64_t size = fs::file_size(dir.Path("a.qcow2"));

    // The open reads the first sectors already; a later read would say the same.
    CQCOW2V3File image;
    int32_t status = image.Open(dir.WPath("a.qcow2").c_str()).Code();
    if (status == 0) {
        std::vector<uint8_t> buf(512);
        status = image.Read(buf.data(), 0, 1, nullptr).Code();
    }
    EXPECT_EQ(status, ImageStatus::ReadFailed);
    wchar_t expect[160];
    std::swprintf(expect, 160, L"Cluster at offset 0x10000000000 lies past the end of the file (0x%llx bytes)",
                  (unsigned long long)size);
    EXPECT_NE(LastError(image).find(expect), std::wstring::npos) << LastError(image);
}

// The disk is 4 MiB in 1 MiB blocks and so needs four. A count of 2147483647 would hold it but
// exceeds the limit; a count of 1 is within the limit but covers only 0x100000 of 0x400000 bytes.
TEST(RefusalMessages, VdiBlockCountAndDiskSizeAreRefusedApart)
{
    TempDir dir;
    {
        VDIDynamic image;
        ASSERT_EQ(image.Create(dir.WPath("a.vdi").c_str(), 4 * MiB / 512).Code(), 0);
    }
    struct Case {
        const char* what;
        uint32_t blocks;
        std::wstring text;
    } cases[] = {
        {"block count past the limit", 2147483647,
         L"2147483647 blocks are more than the " + std::to_wstring(vdi::kMaxBlocks) + L" an image may have"},
        {"blocks too few for the disk", 1, L"1 blocks of 0x100000 bytes do not hold a disk of 0x400000 bytes"},
    };
    auto original = ReadAll(dir.Path("a.vdi"));
    for (const auto& c : cases) {
        // Each case starts from the unpatched bytes, so the previous count does not carry over.
        WriteAll(dir.Path("b.vdi"), original);
        uint8_t field[4];
        support::store_le32(field, c.blocks);
        // The block count is a little-endian 32-bit field at byte 384 of the VDI header.
        PatchFile(dir.Path("b.vdi"), 384, field, 4);
        VDIFile image;
        EXPECT_EQ(image.Open(dir.WPath("b.vdi").c_str()).Code(), ImageStatus::InvalidFormat) << c.what;
        EXPECT_NE(LastError(image).find(c.text), std::wstring::npos)
            << c.what << ": " << dux_formats::WideToUtf8(LastError(image));
    }
}

// Nothing opens the pipe's other end, so an ordinary blocking open for reading would hang here
// instead of failing.
TEST(RefusalMessages, APipeOrAFolderAsAnImageSaysWhatItIs)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("pipe.raw").c_str(), 0600), 0);
    fs::create_directory(dir.Path("folder.raw"));
    struct Case {
        const char* name;
        const wchar_t* reason;
    } cases[] = {
        {"pipe.raw", L"it is a named pipe or a socket, not a regular file"},
        {"folder.raw", L"it is a folder, not a regular file"},
        {"missing.raw", L"No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::wstring name = dux_formats::Utf8ToWide(c.name);
        CRawImageFile raw(true);
        EXPECT_NE(raw.Open(dir.WPath(c.name).c_str()).Code(), 0) << c.name;
        EXPECT_NE(LastError(raw).find(name + L": " + c.reason), std::wstring::npos)
            << c.name << ": " << dux_formats::WideToUtf8(LastError(raw));
        CQCOW2File qcow2;
        EXPECT_NE(qcow2.Open(dir.WPath(c.name).c_str()).Code(), 0) << c.name;
        // The two classes frame the name differently: the raw one gives "pipe.raw: it is", this
        // one closes a quote first, "pipe.raw': it is".
        EXPECT_NE(LastError(qcow2).find(name + L"': " + c.reason), std::wstring::npos)
            << c.name << ": " << dux_formats::WideToUtf8(LastError(qcow2));
    }
}

} // namespace
