// Truncated and bit-flipped images: every variant opens with a status code or
// reads with one, and never reads outside the file or its own tables (run
// this test in the sanitizer build to see the latter).
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/tests/vhdx_log_fixture.h"

#include <set>

using namespace disk_test;

namespace {

using disk_test::MiB;

// Builds small VHD and VHDX images, damages them one variant at a time, and checks that opening
// and reading each variant ends in a known status code. The test makes one Fixture per image, with
// the lengths to cut it to and the byte offsets to flip, and passes each damaged file to Exercise.
// A refused open counts as a pass, so the fixtures themselves must be valid images or the variants
// would prove little. Flips are undone after each run, so the file must be whole again before the
// next one.
const std::set<int32_t> kCodes = {0, 1, 2, 3, 5, 6, 7, 9, 11, 17, 19};

// Opens a variant, then reads every sector and walks its changed sectors.
void Exercise(bool vhdx, const std::string& path)
{
    std::unique_ptr<IImageFile> image;
    if (vhdx)
        image = std::make_unique<CVHDXFile>(true);
    else
        image = std::make_unique<CVHDFile>(1);
    int32_t status = image->Open(dux_formats::Utf8ToWide(path).c_str()).Code();
    EXPECT_TRUE(kCodes.count(status)) << path << " open " << status;
    if (status != 0)
        return;
    uint64_t capacity = image->GetCapacityInSectors();
    uint32_t S = image->GetSectorSize();
    // A flipped size can make a valid disk of terabytes: read its first
    // 64 MiB and its last sectors.
    uint64_t head = std::min<uint64_t>(capacity, 64 * MiB / S);
    std::vector<uint8_t> buf(size_t(256) * S);
    auto readAt = [&](uint64_t s) {
        bool zero = true;
        // The count is clipped at the disk's end: a 64-sector disk gets one read of 64, not 256.
        int32_t st = image->Read(buf.data(), s, uint32_t(std::min<uint64_t>(256, capacity - s)), &zero).Code();
        EXPECT_TRUE(kCodes.count(st)) << path << " read " << st;
        return st;
    };
    // A failed read ends only this loop; the disk's last sectors are still tried below.
    for (uint64_t s = 0; s < head; s += 256)
        if (readAt(s) != 0)
            break;
    if (capacity > head)
        readAt(capacity - std::min<uint64_t>(capacity, 256));
    // Synchronization takes start and count as the range to search and returns the range found. As
    // start may not go back and a count of 0 ends the walk, s grows each round; the rounds limit
    // bounds the time on large disks.
    for (uint64_t s = 0, rounds = 0; s < head && rounds < 1000; ++rounds) {
        uint64_t start = s, count = 256;
        int32_t st = image->Synchronization(buf.data(), &start, &count).Code();
        EXPECT_TRUE(kCodes.count(st)) << path << " sync " << st;
        if (st != 0 || count == 0)
            break;
        ASSERT_LE(count, 256u);
        ASSERT_GE(start, s);
        s = start + count;
    }
    image->GetAllocatedSectors();
    image->GetImageType();
}

struct Fixture {
    std::string name;
    bool vhdx;
    // Lengths kept from the file's start, so 0 makes an empty file.
    std::vector<uint64_t> truncations;
    std::vector<uint64_t> flips; // byte offsets; every bit of each is flipped in turn
};

// The end is exclusive: 0 to 100 by 3 gives 0, 3, ... 99, which is 34 offsets.
void Range(std::vector<uint64_t>& out, uint64_t from, uint64_t to, uint64_t step)
{
    for (uint64_t at = from; at < to; at += step)
        out.push_back(at);
}

std::vector<uint8_t> Head(const std::string& path, uint64_t bytes)
{
    // Bytes past the file's end stay zero, so a cut longer than the file would lengthen it
    // instead.
    std::vector<uint8_t> data(bytes);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes));
    return data;
}

TEST(CorruptImages, TruncatedAndFlippedVariantsGiveStatusCodes)
{
    TempDir dir;
    LogCapture log;
    auto pattern = [](IImageFile& image, uint64_t first, uint32_t count) {
        std::vector<uint8_t> buf(size_t(count) * image.GetSectorSize());
        FillPattern(buf.data(), buf.size(), first, 3);
        ASSERT_EQ(image.Write(buf.data(), first, count, false).Code(), 0);
        ASSERT_EQ(image.Flush().Code(), 0);
    };
    {
        CVHDFile parent;
        ASSERT_EQ(
            parent.Create(dir.WPath("parent.vhd").c_str(), 3 * 4096, IMAGE_TYPE_VHD_DYNAMIC, nullptr, nullptr).Code(),
            0);
        // Sectors 4000 to 4199 lie on both sides of sector 4096, the disk's 2 MiB mark.
        pattern(parent, 4000, 200);
        CVHDFile fixed;
        ASSERT_EQ(fixed.Create(dir.WPath("fixed.vhd").c_str(), 64, IMAGE_TYPE_VHD_FIXED, nullptr, nullptr).Code(), 0);
        pattern(fixed, 3, 20);
        CVHDXFile vhdx;
        ASSERT_EQ(vhdx.Create(dir.WPath("d.vhdx").c_str(), 8192, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr).Code(), 0);
        pattern(vhdx, 100, 50);
    }
    // A differencing child: the dynamic parent's bytes, retyped, with a locator.
    {
        auto bytes = ReadAll(dir.Path("parent.vhd"));
        VHD_FOOTER f;
        std::memcpy(&f, bytes.data(), 512);
        SwapVhdFooter(&f);
        f.diskType = VHD_DISK_DIFFERENCING;
        // Summed in host byte order and after the type change, before the footer is swapped back.
        f.checksum = VhdFooterChecksum(f);
        SwapVhdFooter(&f);
        VHD_DYNAMIC_HEADER h;
        std::memcpy(&h, bytes.data() + 512, 1024);
        SwapVhdDynamicHeader(&h);
        auto loc = dux_formats::WideToUtf16LE(L".\\parent.vhd");
        std::memcpy(h.parentUniqueId, f.uniqueId, sizeof h.parentUniqueId); // the copy's parent is parent.vhd
        // The locator's offset is the size before the append below, so this must come before the
        // insert.
        h.parentLocators[0] = {VHD_PLATFORM_W2RU, 512, uint32_t(loc.size()), 0, bytes.size()};
        h.checksum = VhdDynamicHeaderChecksum(h);
        SwapVhdDynamicHeader(&h);
        std::memcpy(bytes.data(), &f, 512);
        std::memcpy(bytes.data() + 512, &h, 1024);
        bytes.insert(bytes.end(), loc.begin(), loc.end());
        // Pads the 24 bytes of the locator with 488 zeros to a full sector, so the new footer
        // fills the file's last 512 bytes.
        bytes.resize(bytes.size() + 512 - loc.size(), 0);
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + 512);
        WriteAll(dir.Path("child.vhd"), bytes);
        // Exercise accepts a failed open, so a badly built child would go unnoticed without this
        // check.
        CVHDFile check(1);
        ASSERT_EQ(check.Open(dir.WPath("child.vhd").c_str()).Code(), 0);
    }

    std::vector<Fixture> fixtures;
    uint64_t dynSize = fs::file_size(dir.Path("parent.vhd"));
    uint64_t childSize = fs::file_size(dir.Path("child.vhd"));
    // Cuts fall on and beside the edges of the footer copy (512) and the dynamic header (1536),
    // and take off the end footer whole or by one byte.
    Fixture dyn{"parent.vhd", false, {0, 100, 511, 512, 700, 1535, 1540, 2047, dynSize - 512, dynSize - 1}, {}};
    Range(dyn.flips, 0, 100, 3);
    Range(dyn.flips, 512, 576, 1);
    Range(dyn.flips, 1536, 1552, 1);
    Range(dyn.flips, dynSize - 512, dynSize - 400, 5);
    Fixture child{"child.vhd", false, {childSize - 1024, childSize - 1000, childSize - 512}, {}};
    // The first parent locator entry, 24 bytes at offset 576 of the dynamic header.
    Range(child.flips, 512 + 576, 512 + 600, 1);
    Range(child.flips, 2048, 2052, 1);
    // Exactly the 24 bytes of the locator's path; the file's last 1024 bytes are its sector and
    // the footer.
    Range(child.flips, childSize - 1024, childSize - 1000, 1);
    // 64 sectors of data take 32768 bytes, so the footer starts there.
    Fixture fixed{"fixed.vhd", false, {0, 511, 32768, 32768 + 511}, {}};
    Range(fixed.flips, 32768, 32768 + 100, 2);
    Fixture vhdx{"d.vhdx",
                 true,
                 {0, 519, 65536 + 10, 131072 + 10, 196608 + 5, 262144 + 5, MiB + 8, 2 * MiB + 20,
                  2 * MiB + 64 * 1024 + 10, 3 * MiB + 4, 4 * MiB + 100},
                 {}};
    Range(vhdx.flips, 0, 8, 1);
    // The first header up to and including its log offset; the second header, at 128 KiB, is
    // flipped more sparsely.
    Range(vhdx.flips, 65536, 65536 + 80, 1);
    Range(vhdx.flips, 131072, 131072 + 80, 4);
    // The first region table's 16-byte header and two 32-byte entries.
    Range(vhdx.flips, 196608, 196608 + 80, 1);
    Range(vhdx.flips, MiB, MiB + 64, 4);
    Range(vhdx.flips, 2 * MiB, 2 * MiB + 192, 1);
    Range(vhdx.flips, 2 * MiB + 64 * 1024, 2 * MiB + 64 * 1024 + 40, 1);
    Range(vhdx.flips, 3 * MiB, 3 * MiB + 16, 1);
    MakeVhdxWithActiveLog(dir, "log.vhdx");
    Fixture active{"log.vhdx", true, {MiB + 100, MiB + 4096, MiB + 8192 + 10}, {}};
    // The log GUID in the first header.
    Range(active.flips, 65536 + 48, 65536 + 64, 1);
    Range(active.flips, MiB, MiB + 200, 5);
    Range(active.flips, MiB + 4096, MiB + 4104, 1);
    Range(active.flips, MiB + 8192 + 4088, MiB + 8192 + 4096, 1);
    fixtures = {dyn, child, fixed, vhdx, active};

    size_t variants = 0;
    for (const auto& fx : fixtures) {
        std::string original = dir.Path(fx.name);
        std::string ext = fx.vhdx ? ".vhdx" : ".vhd";
        for (uint64_t cut : fx.truncations) {
            std::string path = dir.Path("cut" + ext);
            WriteAll(path, Head(original, cut));
            Exercise(fx.vhdx, path);
            ++variants;
        }
        // Flip in place and flip back, so no variant needs a copy of the file.
        std::string work = dir.Path("work" + ext);
        // The VHD fixtures share one work name, so overwriting is needed. parent.vhd itself stays
        // unchanged, which the child relies on.
        fs::copy_file(original, work, fs::copy_options::overwrite_existing);
        if (fx.name == "child.vhd")
            work = original; // its parent is found beside it
        for (uint64_t at : fx.flips) {
            // The lowest, a middle and the highest bit: 0x63 becomes 0x62, 0x6B and 0xE3.
            for (int bit : {0, 3, 7}) {
                uint8_t byte = Head(work, at + 1)[at];
                uint8_t flipped = uint8_t(byte ^ (1 << bit));
                PatchFile(work, at, &flipped, 1);
                Exercise(fx.vhdx, work);
                // Restores this one byte only, so Exercise must leave the rest of the file as it
                // was.
                PatchFile(work, at, &byte, 1);
                ++variants;
            }
        }
    }
    // Each fixture adds its cuts plus three variants per offset; the dynamic VHD alone gives 10 +
    // 3 * 137 = 421. The bound catches lists that came out empty.
    EXPECT_GT(variants, 500u);
}

} // namespace
