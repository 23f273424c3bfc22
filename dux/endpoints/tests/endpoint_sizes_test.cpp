// The sizes of the local endpoint's disks: an input that is a device has
// the device's size, or is refused with the reason when the device has none;
// an output larger than its type holds is refused before anything is made,
// the type's limit named in the refusal.
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFormats.h"
#include "dux/formats/tests/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace disk_test;

namespace {

// Drives LocalDisk through symlinks to devices for inputs and through oversized or limit-sized
// requests for outputs, judging each call by its status code and the text of its Reason. The input
// tests reach a device only by a link in a temporary directory, since the link's name can carry an
// extension that the device's own lacks. LoopDevice turns an ordinary file into a block device of
// known content for the length of a scope. The output tests walk the ImageFormats table, pair each
// locally made type with a row of kLimits, and let qemu-img confirm the size of images made at
// their limit.
const char* const kInputExtensions[] = {"img", "raw", "vhd", "avhd", "vhdx", "avhdx", "qcow2", "vdi", "vmdk"};

std::string Reason(const dux::Error& failure) { return dux_formats::WideToUtf8(failure.Reason()); }

// Two devices under nine extensions give 18 links, so the refusal is checked for each extension
// and not just for raw names.
TEST(LocalDeviceInput, ADeviceWithoutASizeIsRefusedWithTheReason)
{
    TempDir dir;
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        for (const char* ext : kInputExtensions) {
            // Index 5 is the first letter after "/dev/", 'z' or 'n', which keeps the link names of
            // the two devices apart in the shared directory.
            const std::string link = dir.Path(std::string("disk") + (device[5] == 'z' ? "-zero." : "-null.") + ext);
            ASSERT_EQ(symlink(device, link.c_str()), 0);
            SCOPED_TRACE(link);
            LocalDisk in(nullptr);
            const dux::Error failure = in.CreateInputImage(dux_formats::Utf8ToWide(link), nullptr);
            const int32_t status = failure.Code();
            EXPECT_NE(status, 0);
            EXPECT_NE(Reason(failure).find("device"), std::string::npos) << Reason(failure);
            // A refused input must not leave a size behind in the object.
            EXPECT_EQ(in.GetSectorCount(), 0u);
        }
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/zero", &st), 0);
    int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The helper is also called directly, with the mode that stat gave; only its return value is
    // checked, not what it leaves in size.
    uint64_t size = 1;
    EXPECT_FALSE(dux_formats::DiskFile::DeviceSize(fd, st.st_mode, &size));
    close(fd);
}

// A loop device over a file, detached at the end; empty when none can be made here.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file)
    {
        std::string out;
        // losetup prints the device's path and a newline, so "/dev/loop0\n" is stored as
        // "/dev/loop0". A failed command or output with another start leaves the path empty, which
        // callers must check.
        if (RunCommand("losetup -f --show " + file, &out) == 0 && out.rfind("/dev/", 0) == 0)
            m_path = out.substr(0, out.find('\n'));
    }
    ~LoopDevice()
    {
        if (!m_path.empty())
            RunCommand("losetup -d " + m_path);
    }
    // A copy would hold the same path and detach the device a second time.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

TEST(LocalDeviceInput, AnImageOnABlockDeviceHasTheDevicesSize)
{
    TempDir dir;
    // 3146240 bytes are 6145 sectors, one more than a multiple of 128, so the read loop ends with
    // a chunk of a single sector.
    const uint64_t size = 3 * MiB + 512;
    std::vector<uint8_t> disk(size);
    FillPattern(disk.data(), disk.size(), 0, 7);
    WriteAll(dir.Path("disk.src"), disk);
    ASSERT_EQ(RunCommand("qemu-img convert -f raw -O qcow2 " + dir.Path("disk.src") + " " + dir.Path("disk.qcow2")), 0);
    struct Case {
        const char* backing; // the file the device shows
        const char* link; // the input's name, a link to the device
    } cases[] = {{"disk.src", "raw-on-device.img"}, {"disk.qcow2", "qcow2-on-device.qcow2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Declared before the LocalDisk, so it is destroyed after it: the device is detached once
        // the reader is gone, and before the directory with the backing file is removed.
        LoopDevice device(dir.Path(c.backing));
        if (device.Path().empty())
            GTEST_SKIP() << "no loop device can be made here";
        const std::string link = dir.Path(c.link);
        ASSERT_EQ(symlink(device.Path().c_str(), link.c_str()), 0);
        LocalDisk in(nullptr);
        const dux::Error failure = in.CreateInputImage(dux_formats::Utf8ToWide(link), nullptr);
        const int32_t status = failure.Code();
        ASSERT_EQ(status, 0) << Reason(failure);
        // For the qcow2 case this is the size of the disk inside the image, not that of the device
        // holding the file.
        ASSERT_EQ(in.GetSectorCount(), size / 512);
        std::vector<uint8_t> read(size);
        for (uint64_t s = 0; s < size / 512; s += 128) {
            uint64_t first = s;
            // For the last chunk s is 6144 and n becomes 1. As delivered starts at 0, a read that
            // succeeds but reports no sectors fails the check below.
            uint32_t n = uint32_t(std::min<uint64_t>(128, size / 512 - s)), delivered = 0;
            bool zero = true;
            ASSERT_EQ(in.Read(read.data() + s * 512, first, n, delivered, zero).Code(), 0) << "sector " << s;
            ASSERT_EQ(delivered, n);
        }
        EXPECT_TRUE(read == disk);
    }
}

// The refusal names each type's limit in the format table's words.
struct Limit {
    ImageFileType type;
    // Used only to name the output file; rows are found by type.
    const char* extension;
    const char* limit;
};

// Each type with a make function needs a row here, except the thin ESX one; without it the test
// below stops at its ASSERT_NE. Byte counts stand where a rounded unit would mislead:
// 562949819203584 is 128 MiB short of 512 TiB.
const Limit kLimits[] = {
    {IMAGE_TYPE_RAW, "img", "at most 9223372036854775296 bytes (about 8.0 EiB)"},
    {IMAGE_TYPE_RAW_KVM, "raw", "at most 9223372036854775296 bytes (about 8.0 EiB)"},
    {IMAGE_TYPE_VMDK_PREALLOCATED, "vmdk", "at most 1 PiB"},
    {IMAGE_TYPE_VMDK_GROWABLE, "vmdk", "at most 2198754230272 bytes (about 2.0 TiB)"},
    {IMAGE_TYPE_VMDK_STREAM_OPTIMIZED, "vmdk", "at most 2198754230272 bytes (about 2.0 TiB)"},
    {IMAGE_TYPE_VHD_FIXED, "vhd", "A VHD image holds at most 2040 GiB"},
    {IMAGE_TYPE_VHD_DYNAMIC, "vhd", "A VHD image holds at most 2040 GiB"},
    {IMAGE_TYPE_VHDX_4K_DYNAMIC, "vhdx", "A VHDX image holds at most 64 TiB"},
    {IMAGE_TYPE_VHDX_4K_FIXED, "vhdx", "A VHDX image holds at most 64 TiB"},
    {IMAGE_TYPE_VHDX_DYNAMIC, "vhdx", "A VHDX image holds at most 64 TiB"},
    {IMAGE_TYPE_VHDX_FIXED, "vhdx", "A VHDX image holds at most 64 TiB"},
    {IMAGE_TYPE_QCOW2_V2, "qcow2", "A QCOW2 image holds at most 2 PiB"},
    {IMAGE_TYPE_QCOW2_V3, "qcow2", "A QCOW2 image holds at most 2 PiB"},
    {IMAGE_TYPE_VDI_GROWABLE, "vdi", "A VDI image holds at most 562949819203584 bytes (about 512.0 TiB)"},
    {IMAGE_TYPE_VDI_PREALLOCATED, "vdi", "A VDI image holds at most 562949819203584 bytes (about 512.0 TiB)"},
    {IMAGE_TYPE_VMDK_ESX_PREALLOCATED, "vmdk", "at most 1 PiB"},
};

TEST(LocalOutputLimits, EveryTypeRefusesALargerDiskBeforeMakingAnything)
{
    for (const ImageFormat& format : ImageFormats()) {
        if (format.create.make == nullptr || format.type == IMAGE_TYPE_VMDK_ESX_THIN)
            continue; // never made locally
        const Limit* limit = nullptr;
        for (const Limit& l : kLimits)
            if (l.type == format.type)
                limit = &l;
        ASSERT_NE(limit, nullptr) << "type " << int(format.type) << " has no limit in this table";
        SCOPED_TRACE(int(format.type));
        TempDir dir;
        // Not const, because CreateOutputImage may change the path, as it does when the name is
        // taken.
        std::wstring path = dir.WPath(std::string("big.") + limit->extension);
        LocalDisk out(nullptr);
        // One sector over the limit is the smallest request that has to be refused.
        const dux::Error failure = out.CreateOutputImage(path, format.maxSectors + 1, format.type, nullptr);
        const int32_t status = failure.Code();
        EXPECT_EQ(status, ImageStatus::InvalidArgument);
        const std::string reason = Reason(failure);
        EXPECT_NE(reason.find(limit->limit), std::string::npos) << reason;
        // A type of 4096-byte sectors is asked for whole sectors of its own.
        const uint64_t asked = ImageSectors(format, format.maxSectors + 1) * (format.sectorSize / 512);
        // The factor is 8 for 4096-byte sectors, so the message is expected to count in 512-byte
        // sectors, in a multiple of 8 for such a type.
        EXPECT_NE(reason.find(std::to_string(asked) + " sectors"), std::string::npos) << reason;
        // Checked while out still exists, so a file that only its destructor would remove is
        // noticed too.
        EXPECT_TRUE(fs::is_empty(dir.Root())) << "something was made for a refused output";
    }
}

// At its limit a type is made, and the other readers of the format open it.
TEST(LocalOutputLimits, AnImageAtItsLimitOpensInOtherReaders)
{
    // Both types are dynamic, so disks of 4278190080 and 137438953472 sectors can be made without
    // room for their contents.
    struct Case {
        ImageFileType type;
        const char* name;
        const char* format;
        uint64_t bytes;
    } cases[] = {
        {IMAGE_TYPE_VHD_DYNAMIC, "limit.vhd", "vpc", 2040 * GiB},
        {IMAGE_TYPE_VHDX_DYNAMIC, "limit.vhdx", "vhdx", 64 * 1024 * GiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::wstring path = dir.WPath(c.name);
        LocalDisk out(nullptr);
        const dux::Error failure = out.CreateOutputImage(path, c.bytes / 512, c.type, nullptr);
        const int32_t status = failure.Code();
        ASSERT_EQ(status, 0) << Reason(failure);
        // The output stays open while qemu-img reads it, so the image must be complete under its
        // name by now.
        ASSERT_EQ(out.Flush().Code(), 0);
        std::string info;
        // The driver is named instead of probed. For vpc, force_size_calc makes qemu take the size
        // stored in the footer and not one worked out from the disk geometry, which cannot express
        // 2040 GiB.
        EXPECT_EQ(RunCommand("qemu-img info --image-opts driver=" + std::string(c.format) +
                                 (std::string(c.format) == "vpc" ? ",force_size_calc=current_size" : "") +
                                 ",file.filename=" + dux_formats::WideToUtf8(path),
                             &info),
                  0)
            << info;
        // The exact byte count is sought, 2190433320960 for the VHD, since the size qemu-img
        // prints before it is rounded.
        EXPECT_NE(info.find("(" + std::to_string(c.bytes) + " bytes)"), std::string::npos) << info;
    }
}

} // namespace
