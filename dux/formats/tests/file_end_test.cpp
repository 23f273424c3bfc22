// Where an image's file ends. A file whose size is not whole sectors keeps
// its last partial sector (the tail past the end reads as zeros); data that
// the file held when it was opened and lost since (the file cut during the
// copy), or that a table places where the file has none, is a refusal or a
// read error with its reason, never zeros.
#include "dux/formats/Helpers.h"
#include "dux/formats/ImageFormats.h"
#include "dux/formats/Qcow2File.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/tests/vhdx_log_fixture.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VmwareFile.h"
#include "support/ByteOrder.h"

#include <fstream>
#include <functional>
#include <memory>

using namespace disk_test;

namespace {

using disk_test::MiB;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    FillPattern(data.data(), data.size(), 0, seed);
    return data;
}

// The input class of the file's extension, as the local endpoint makes it.
std::unique_ptr<IImageFile> OpenInput(const std::string& path)
{
    const std::string ext = path.substr(path.rfind('.') + 1);
    const ImageFormat* format = FindImageFormatByExtension(dux_formats::Utf8ToWide(ext));
    if (format == nullptr)
        return nullptr;
    std::unique_ptr<IImageFile> image(format->open());
    if (int32_t status = image->Open(dux_formats::Utf8ToWide(path).c_str()).Code()) {
        ADD_FAILURE() << path << ": status " << status << ", " << dux_formats::WideToUtf8(LastError(*image));
        return nullptr;
    }
    return image;
}

// A fixed VHD whose footer states a size of `bytes`, not whole sectors: the
// data, then the footer right behind it.
void WriteOddFixedVhd(const std::string& path, const std::vector<uint8_t>& data)
{
    VHD_FOOTER footer;
    ASSERT_TRUE(BuildVhdFooter(&footer, (data.size() + 511) / 512));
    footer.originalSize = footer.currentSize = data.size();
    footer.diskType = VHD_DISK_FIXED;
    footer.dataOffset = VHD_NO_DATA_OFFSET;
    footer.checksum = VhdFooterChecksum(footer);
    SwapVhdFooter(&footer);
    std::vector<uint8_t> file = data;
    const auto* raw = reinterpret_cast<const uint8_t*>(&footer);
    file.insert(file.end(), raw, raw + sizeof footer);
    WriteAll(path, file);
}

// A flat VMDK whose extent file holds `data`, a last partial sector
// included; the descriptor counts that sector whole.
void WriteOddFlatVmdk(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& data)
{
    WriteAll(dir.Path(name + "-flat.vmdk"), data);
    w32::testing::writeFile(dir.Path(name + ".vmdk"),
                            "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                            "createType=\"monolithicFlat\"\n\nRW " +
                                std::to_string((data.size() + 511) / 512) + " FLAT \"" + name +
                                "-flat.vmdk\" 0\n\nddb.adapterType = \"ide\"\n");
}

TEST(FileEnd, ALastPartialSectorIsPartOfTheDisk)
{
    TempDir dir;
    struct Case {
        const char* name;
        size_t bytes; // the disk's size the file states
    } cases[] = {
        {"one-byte.img", 1}, {"thousand.raw", 1000}, {"long.img", 3 * MiB + 100}, {"odd.vhd", 1000},
        {"odd.vmdk", 1000},  {"long.vmdk", MiB + 7}, {"odd.vdi", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string ext = name.substr(name.rfind('.') + 1), stem = name.substr(0, name.rfind('.'));
        const std::vector<uint8_t> data = Pattern(c.bytes, uint32_t(c.bytes));
        if (ext == "vhd") {
            WriteOddFixedVhd(dir.Path(name), data);
        } else if (ext == "vmdk") {
            WriteOddFlatVmdk(dir, stem, data);
        } else if (ext == "vdi") {
            // qemu makes whole sectors: a disk of 1024 bytes, then its header
            // is made to state 1000 (as other writers make such disks).
            std::vector<uint8_t> whole = Pattern(1024, uint32_t(c.bytes));
            std::copy(data.begin(), data.end(), whole.begin());
            WriteAll(dir.Path(stem + ".src"), whole);
            ASSERT_EQ(RunCommand("qemu-img convert -f raw -O vdi " + dir.Path(stem + ".src") + " " + dir.Path(name)),
                      0);
            uint8_t size[8];
            support::store_le64(size, c.bytes);
            PatchFile(dir.Path(name), 368, size, sizeof size);
        } else {
            WriteAll(dir.Path(name), data);
        }
        std::unique_ptr<IImageFile> image = OpenInput(dir.Path(name));
        ASSERT_TRUE(image);
        const uint64_t sectors = (c.bytes + 511) / 512;
        EXPECT_EQ(image->GetCapacityInSectors(), sectors);
        std::vector<uint8_t> expected = data;
        expected.resize(sectors * 512, 0); // past the stated size: zeros, never other bytes
        EXPECT_TRUE(ReadWholeImage(*image, 7) == expected);
    }
}

// Every subformat made by qemu from data without a zero sector, opened, then
// cut inside its data as another program might while the copy runs: what
// reads still is the disk's, and the rest fails with a reason.
TEST(FileEnd, DataCutAwayAfterTheOpenIsAReadError)
{
    TempDir dir;
    const uint64_t size = 4 * MiB + 3 * 512;
    const std::vector<uint8_t> disk = Pattern(size, 99);
    WriteAll(dir.Path("master.src"), disk);
    struct Case {
        const char* file;
        const char* convert; // qemu-img convert options; empty for the raw copy
        const char* cut; // the file of the image that is cut
    } cases[] = {
        {"in.img", "", "in.img"},
        {"sparse.vmdk", "-O vmdk -o subformat=monolithicSparse", "sparse.vmdk"},
        {"split.vmdk", "-O vmdk -o subformat=twoGbMaxExtentSparse", "split-s001.vmdk"},
        {"stream.vmdk", "-O vmdk -o subformat=streamOptimized", "stream.vmdk"},
        {"flat.vmdk", "-O vmdk -o subformat=monolithicFlat", "flat-flat.vmdk"},
        {"plain.qcow2", "-O qcow2", "plain.qcow2"},
        {"packed.qcow2", "-c -O qcow2", "packed.qcow2"},
        {"dynamic.vdi", "-O vdi", "dynamic.vdi"},
        {"static.vdi", "-O vdi -o static=on", "static.vdi"},
        {"dynamic.vhd", "-O vpc -o subformat=dynamic,force_size=on", "dynamic.vhd"},
        {"fixed.vhd", "-O vpc -o subformat=fixed,force_size=on", "fixed.vhd"},
        {"dynamic.vhdx", "-O vhdx", "dynamic.vhdx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (*c.convert == '\0') {
            WriteAll(dir.Path(c.file), disk);
        } else {
            std::string out;
            ASSERT_EQ(RunCommand(std::string("qemu-img convert -f raw ") + c.convert + " " + dir.Path("master.src") +
                                     " " + dir.Path(c.file),
                                 &out),
                      0)
                << out;
        }
        std::unique_ptr<IImageFile> image = OpenInput(dir.Path(c.file));
        ASSERT_TRUE(image);
        ASSERT_GE(image->GetCapacityInSectors() * 512, size);
        // Cut inside a cluster, grain or block, not at one's start.
        const std::string cut = dir.Path(c.cut);
        ASSERT_EQ(truncate(cut.c_str(), off_t(fs::file_size(cut) / 2 + 1000)), 0);

        std::vector<uint8_t> chunk(64 * 512);
        bool failed = false;
        for (uint64_t s = 0; s < size / 512 && !failed; s += 64) {
            const uint32_t n = uint32_t(std::min<uint64_t>(64, size / 512 - s));
            bool zero = true;
            if (const dux::Error failure = image->Read(chunk.data(), s, n, &zero)) {
                failed = true;
                const std::wstring reason = failure.Reason();
                const int32_t status = failure.Code();
                EXPECT_FALSE(reason.empty()) << "status " << status << " at sector " << s;
                continue;
            }
            EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + n * 512, disk.begin() + s * 512))
                << "sector " << s << " reads other bytes than the disk's";
        }
        EXPECT_TRUE(failed) << "the whole disk read after its file was cut";
    }
}

// Bad places written into the tables of images made by qemu.
uint64_t LoadBe64(const std::string& path, uint64_t offset)
{
    uint8_t bytes[8] = {};
    std::ifstream(path, std::ios::binary).seekg(std::streamoff(offset)).read(reinterpret_cast<char*>(bytes), 8);
    return support::load_be64(bytes);
}

void PatchBe64(const std::string& path, uint64_t offset, uint64_t value)
{
    uint8_t bytes[8];
    support::store_be64(bytes, value);
    PatchFile(path, offset, bytes, 8);
}

// The first L2 entry of a QCOW2 image's first L1 entry.
void PatchFirstL2Entry(const std::string& path, uint64_t value)
{
    PatchBe64(path, LoadBe64(path, LoadBe64(path, 40)) & 0x00fffffffffffe00ull, value);
}

void PatchLe64(const std::string& path, uint64_t offset, uint64_t value)
{
    uint8_t bytes[8];
    support::store_le64(bytes, value);
    PatchFile(path, offset, bytes, 8);
}

// Every reader, over every kind of image made by qemu from data without a
// zero sector, its file cut before the open at several places or its tables
// pointing where the file holds no data: the image is refused or a read
// fails, each time with a reason, and what reads is the disk's own bytes
// (no stretch of the file that is not there reads as zeros).
TEST(FileEnd, EveryReaderRefusesACutOrMisplacedFileWithItsReason)
{
    TempDir dir;
    const uint64_t size = 4 * MiB + 3 * 512;
    const std::vector<uint8_t> disk = Pattern(size, 41);
    WriteAll(dir.Path("master.src"), disk);
    constexpr uint64_t kFar = 1ull << 40; // far past the end of every file here
    using Patch = std::function<void(const std::string&)>;
    struct Kind {
        const char* file;
        const char* convert; // qemu-img convert options; empty for the raw copy
        const char* damaged; // the file of the image that is cut or patched
        std::vector<std::pair<const char*, Patch>> misplaced; // tables pointing where the file has no data
    } kinds[] = {
        {"in.img", "", "in.img", {}},
        {"sparse.vmdk", "-O vmdk -o subformat=monolithicSparse", "sparse.vmdk", {}},
        {"split.vmdk", "-O vmdk -o subformat=twoGbMaxExtentSparse", "split-s001.vmdk", {}},
        {"stream.vmdk", "-O vmdk -o subformat=streamOptimized", "stream.vmdk", {}},
        {"flat.vmdk", "-O vmdk -o subformat=monolithicFlat", "flat-flat.vmdk", {}},
        {"plain.qcow2",
         "-O qcow2",
         "plain.qcow2",
         {{"a cluster past the end", [](const std::string& p) { PatchFirstL2Entry(p, kFar | qcow2::kCopied); }}}},
        {"packed.qcow2",
         "-c -O qcow2",
         "packed.qcow2",
         {{"a compressed cluster past the end",
           [](const std::string& p) { PatchFirstL2Entry(p, qcow2::kCompressed | kFar); }}}},
        {"dynamic.vdi",
         "-O vdi",
         "dynamic.vdi",
         {{"the data past the end",
           [](const std::string& p) {
               uint8_t far[4];
               support::store_le32(far, 0xF0000000u);
               PatchFile(p, 344, far, 4);
           }}}},
        {"static.vdi", "-O vdi -o static=on", "static.vdi", {}},
        {"dynamic.vhd",
         "-O vpc -o subformat=dynamic,force_size=on",
         "dynamic.vhd",
         {{"a block past the end",
           [](const std::string& p) {
               uint8_t far[4];
               support::store_be32(far, 0x70000000u);
               PatchFile(p, LoadBe64(p, LoadBe64(p, 16) + 16), far, 4);
           }}}},
        {"fixed.vhd", "-O vpc -o subformat=fixed,force_size=on", "fixed.vhd", {}},
        {"dynamic.vhdx",
         "-O vhdx",
         "dynamic.vhdx",
         {{"a block past the end",
           [](const std::string& p) { PatchLe64(p, VhdxBatOffset(p), kFar | VHDX_BLOCK_FULLY_PRESENT); }},
          {"a block at file offset 0",
           [](const std::string& p) { PatchLe64(p, VhdxBatOffset(p), VHDX_BLOCK_FULLY_PRESENT); }}}},
        {"fixed.vhdx",
         "-O vhdx -o subformat=fixed",
         "fixed.vhdx",
         {{"a block at file offset 0",
           [](const std::string& p) { PatchLe64(p, VhdxBatOffset(p), VHDX_BLOCK_FULLY_PRESENT); }}}},
    };
    const double cuts[] = {1.0 / 16, 1.0 / 3, 1.0 / 2, 7.0 / 8};
    for (const Kind& k : kinds) {
        const std::string image = dir.Path(k.file);
        const std::string damaged = dir.Path(k.damaged);
        const bool plain = *k.convert == '\0' || std::string(k.damaged).ends_with("-flat.vmdk");
        auto make = [&] {
            for (const auto& entry : fs::directory_iterator(dir.Path("")))
                if (entry.path().filename() != "master.src")
                    fs::remove(entry.path());
            if (*k.convert == '\0') {
                WriteAll(image, disk);
                return;
            }
            std::string out;
            ASSERT_EQ(RunCommand(std::string("qemu-img convert -f raw ") + k.convert + " " + dir.Path("master.src") +
                                     " " + image,
                                 &out),
                      0)
                << out;
        };
        std::vector<std::pair<std::string, Patch>> damages;
        // At a cluster's, grain's or block's start: what a cut inside one
        // loses may be a tail that a format reads as zeros by its own rule.
        for (double cut : cuts)
            damages.push_back({"cut at " + std::to_string(cut), [cut](const std::string& p) {
                                   const off_t at = off_t(double(fs::file_size(p)) * cut) / 65536 * 65536;
                                   ASSERT_EQ(truncate(p.c_str(), at), 0);
                               }});
        damages.push_back({"cut by its last byte", [](const std::string& p) {
                               ASSERT_EQ(truncate(p.c_str(), off_t(fs::file_size(p) - 1)), 0);
                           }});
        for (const auto& [name, patch] : k.misplaced)
            damages.push_back({name, patch});
        for (const auto& [name, damage] : damages) {
            SCOPED_TRACE(std::string(k.file) + ", " + name);
            make();
            damage(damaged);
            const ImageFormat* format = FindImageFormatByExtension(
                dux_formats::Utf8ToWide(std::string(k.file).substr(std::string(k.file).rfind('.') + 1)));
            ASSERT_TRUE(format);
            std::unique_ptr<IImageFile> in(format->open());
            if (const dux::Error failure = in->Open(dux_formats::Utf8ToWide(image).c_str())) {
                EXPECT_FALSE(failure.Reason().empty()) << "refused with status " << failure.Code() << " alone";
                continue;
            }
            const uint64_t sectors = std::min<uint64_t>(in->GetCapacityInSectors(), size / 512);
            std::vector<uint8_t> chunk(64 * 512);
            for (uint64_t s = 0; s < sectors; s += 64) {
                const uint32_t n = uint32_t(std::min<uint64_t>(64, sectors - s));
                bool zero = true;
                if (const dux::Error failure = in->Read(chunk.data(), s, n, &zero)) {
                    EXPECT_FALSE(failure.Reason().empty()) << "status " << failure.Code() << " alone at sector " << s;
                    break;
                }
                // A cut file that holds the disk byte for byte (a raw image,
                // a flat extent) is a shorter disk, its last partial sector
                // ending in zeros.
                const uint64_t from = s * 512, held = plain ? fs::file_size(damaged) : UINT64_MAX;
                const size_t same = size_t(std::min<uint64_t>(n * 512, held > from ? held - from : 0));
                ASSERT_TRUE(std::equal(chunk.begin(), chunk.begin() + same, disk.begin() + from))
                    << "sector " << s << " reads other bytes than the disk's";
                ASSERT_TRUE(IsZeroBuffer(chunk.data() + same, n * 512 - same)) << "sector " << s;
            }
        }
    }
}

} // namespace
