// Where an image's file ends. A file whose size is not whole sectors keeps
// its last partial sector (the tail past the end reads as zeros); data that
// the file held when it was opened and lost since (the file cut during the
// copy) is a read error with its reason, never zeros.
#include "dux/formats/ImageFormats.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VmwareFile.h"
#include "support/ByteOrder.h"

#include <memory>

using namespace disk_test;

namespace {

constexpr uint64_t MiB = 1048576;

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
    if (int32_t status = image->ParseFile(dux_formats::Utf8ToWide(path).c_str())) {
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
            if (int32_t status = image->Read(chunk.data(), s, n, &zero)) {
                failed = true;
                const std::wstring reason = image->LastError(status).Reason();
                EXPECT_FALSE(reason.empty()) << "status " << status << " at sector " << s;
                continue;
            }
            EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + n * 512, disk.begin() + s * 512))
                << "sector " << s << " reads other bytes than the disk's";
        }
        EXPECT_TRUE(failed) << "the whole disk read after its file was cut";
    }
}

} // namespace
