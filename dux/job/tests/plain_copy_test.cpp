// Copies between images that keep the disk's data as plain runs of their
// files (a raw file, a fixed VHD's body, the blocks of a VDI or VHDX image
// and the clusters of a QCOW2 image that follow each other): the system moves the data between the two files
// (copy_file_range), holes stay holes, and where the system or the output
// refuses the copy reads and writes as before. The calls are watched in this
// program (syscall_watch.cpp).
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/tests/syscall_watch.h"
#include "dux/job/DiskCopy.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// Copies the image in into a new image of the type as the console does (the
// holes of the file watched where it holds the disk at its own offsets).
// chunkSectors is the copy's chunk (32 MiB unless given; the console's for a
// raw output is its 64 KiB block).
CopyOutcome CopyImage(const std::string& in, const std::string& out, ImageFileType type, uint32_t chunkSectors = 65536)
{
    LocalDisk input(nullptr), output(nullptr);
    EXPECT_EQ(input.CreateInputImage(fs::path(in).wstring(), nullptr).Code(), 0);
    std::wstring path = fs::path(out).wstring();
    EXPECT_EQ(output.CreateOutputImage(path, input.GetSectorCount(), type, nullptr).Code(), 0);
    FileHoles holes(fs::path(in).wstring());
    CopyHooks hooks;
    if (HasDiskLayout(input.GetImageType()))
        hooks.knownZero = holes.Hook(512);
    CopyOutcome outcome = CopyDisk(input, output, chunkSectors, hooks);
    EXPECT_EQ(output.Flush().Code(), 0);
    return outcome;
}

// The virtual disk an image holds, read through its reader.
std::string DiskBytes(const std::string& path)
{
    LocalDisk disk(nullptr);
    EXPECT_EQ(disk.CreateInputImage(fs::path(path).wstring(), nullptr).Code(), 0);
    std::string bytes(size_t(disk.GetSectorCount()) * 512, '\0');
    for (uint64_t at = 0; at < disk.GetSectorCount();) {
        uint64_t sector = at;
        uint32_t delivered = 0;
        bool allZero = false;
        const uint32_t n = uint32_t(std::min<uint64_t>(8192, disk.GetSectorCount() - at));
        EXPECT_EQ(disk.Read(&bytes[size_t(at) * 512], sector, n, delivered, allZero).Code(), 0);
        if (delivered == 0)
            break;
        at += delivered;
    }
    return bytes;
}

const char* Suffix(ImageFileType type)
{
    switch (type) {
    case IMAGE_TYPE_VHD_FIXED:
    case IMAGE_TYPE_VHD_DYNAMIC: return ".vhd";
    case IMAGE_TYPE_VHDX_FIXED:
    case IMAGE_TYPE_VHDX_DYNAMIC: return ".vhdx";
    case IMAGE_TYPE_VDI_GROWABLE:
    case IMAGE_TYPE_VDI_PREALLOCATED: return ".vdi";
    case IMAGE_TYPE_QCOW2_V3: return ".qcow2";
    case IMAGE_TYPE_VMDK_PREALLOCATED:
    case IMAGE_TYPE_VMDK_VMFS_FLAT:
    case IMAGE_TYPE_VMDK_GROWABLE: return ".vmdk";
    default: return ".img";
    }
}

// Bytes allocated to the image out and the files beside it whose names start
// with its stem (a VMDK descriptor's extents).
uint64_t AllocatedBytes(const std::string& out)
{
    const fs::path path(out);
    const std::string stem = path.stem().string();
    uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        const std::string name = entry.path().filename().string();
        struct stat st { };
        if (name.compare(0, stem.size(), stem) == 0 &&
            (name.size() == stem.size() || name[stem.size()] == '.' || name[stem.size()] == '-') &&
            stat(entry.path().c_str(), &st) == 0)
            bytes += uint64_t(st.st_blocks) * 512;
    }
    return bytes;
}

} // namespace

TEST(PlainCopy, PlainRunsAreMovedByTheSystemOrReadAndWrittenWhereItRefuses)
{
    w32::testing::TempDir temp("dux_plain_copy");
    const std::string raw = (temp.root() / "in.img").string();
    {
        // Data at the start, in the middle of a chunk and at the very end.
        std::ofstream file(raw, std::ios::binary);
        std::string data(3 << 20, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char(i * 131 + i / 8191);
        file.write(data.data(), 1 << 20);
        file.seekp(20 << 20);
        file.write(data.data() + (1 << 20), 2 << 20);
        file.seekp((48 << 20) - 4096);
        file.write(data.data(), 4096);
    }
    const std::string expected = ReadFile(raw);

    // The inputs in other formats, made by this program's own writers (with
    // the system's copy refused, so that they are made by reads and writes).
    std::vector<ImageFileType> inputTypes = {
        IMAGE_TYPE_VDI_GROWABLE, IMAGE_TYPE_VDI_PREALLOCATED, IMAGE_TYPE_VHDX_DYNAMIC,      IMAGE_TYPE_VHDX_FIXED,
        IMAGE_TYPE_VHD_DYNAMIC,  IMAGE_TYPE_QCOW2_V3,         IMAGE_TYPE_VMDK_PREALLOCATED, IMAGE_TYPE_VMDK_GROWABLE};
    SyscallWatchRefuseCopy(EXDEV);
    for (ImageFileType type : inputTypes) {
        SCOPED_TRACE(int(type));
        const std::string path = (temp.root() / (std::to_string(int(type)) + Suffix(type))).string();
        ASSERT_EQ(CopyImage(raw, path, type).end, CopyEnd::Completed);
    }
    SyscallWatchRefuseCopy(0);
    // A flat VMDK of two extents of 24 MiB (its descriptor and the two halves
    // of the raw file, their holes kept): the disk's sectors lie in two files.
    const std::string twoExtents = (temp.root() / "two.vmdk").string();
    const ImageFileType kTwoExtents = IMAGE_TYPE_VMDK_VMFS_FLAT; // its place in the table (not made here)
    {
        std::ofstream(twoExtents) << "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                                     "createType=\"twoGbMaxExtentFlat\"\n\n"
                                     "RW 49152 FLAT \"two-f001.vmdk\" 0\nRW 49152 FLAT \"two-f002.vmdk\" 0\n";
        for (int half = 0; half < 2; ++half) {
            const fs::path part = temp.root() / (half == 0 ? "two-f001.vmdk" : "two-f002.vmdk");
            std::ofstream file(part, std::ios::binary);
            for (size_t at = 0; at < (size_t(24) << 20); at += 65536) {
                const std::string piece = expected.substr((size_t(half) * (24 << 20)) + at, 65536);
                if (piece.find_first_not_of('\0') != std::string::npos) {
                    file.seekp(std::streamoff(at));
                    file.write(piece.data(), std::streamsize(piece.size()));
                }
            }
            file.close();
            fs::resize_file(part, uint64_t(24) << 20);
        }
    }
    auto input = [&](ImageFileType type) {
        if (type == kTwoExtents)
            return twoExtents;
        return type == IMAGE_TYPE_RAW ? raw : (temp.root() / (std::to_string(int(type)) + Suffix(type))).string();
    };

    struct Case {
        const char* name;
        ImageFileType from, to;
        int refusal; // errno of a refused copy_file_range, 0: none
        bool moved; // the data goes through copy_file_range
        uint32_t chunkSectors = 65536;
        long mostCalls = 0; // of copy_file_range where moved, 0: not counted
        long leastCalls = 3; // of copy_file_range where moved: each stretch of data
    } cases[] = {
        {"raw into raw", IMAGE_TYPE_RAW, IMAGE_TYPE_RAW, 0, true},
        {"raw on another file system", IMAGE_TYPE_RAW, IMAGE_TYPE_RAW, EXDEV, false},
        {"raw where not supported", IMAGE_TYPE_RAW, IMAGE_TYPE_RAW, EOPNOTSUPP, false},
        {"raw into a fixed VHD", IMAGE_TYPE_RAW, IMAGE_TYPE_VHD_FIXED, 0, true},
        {"fixed VHD refused", IMAGE_TYPE_RAW, IMAGE_TYPE_VHD_FIXED, EXDEV, false},
        {"raw into a pre-allocated VDI", IMAGE_TYPE_RAW, IMAGE_TYPE_VDI_PREALLOCATED, 0, true},
        {"pre-allocated VDI refused", IMAGE_TYPE_RAW, IMAGE_TYPE_VDI_PREALLOCATED, EXDEV, false},
        {"raw into a fixed VHDX", IMAGE_TYPE_RAW, IMAGE_TYPE_VHDX_FIXED, 0, true},
        {"fixed VHDX refused", IMAGE_TYPE_RAW, IMAGE_TYPE_VHDX_FIXED, EOPNOTSUPP, false},
        // A new QCOW2 places a cluster for each piece of data and takes the
        // bytes moved into it; the last 4 KiB, short, are read and written.
        {"raw into QCOW2", IMAGE_TYPE_RAW, IMAGE_TYPE_QCOW2_V3, 0, true, 65536, 2, 2},
        {"QCOW2 output refused", IMAGE_TYPE_RAW, IMAGE_TYPE_QCOW2_V3, EXDEV, false},
        {"QCOW2 into QCOW2 by clusters", IMAGE_TYPE_QCOW2_V3, IMAGE_TYPE_QCOW2_V3, 0, true, 128, 2, 2},
        {"dynamic VHDX into QCOW2", IMAGE_TYPE_VHDX_DYNAMIC, IMAGE_TYPE_QCOW2_V3, 0, true, 65536, 2, 2},
        {"raw into QCOW2 by clusters", IMAGE_TYPE_RAW, IMAGE_TYPE_QCOW2_V3, 0, true, 128, 2, 2},
        // Growable outputs place their blocks as the data comes: written.
        {"raw into a growable VDI", IMAGE_TYPE_RAW, IMAGE_TYPE_VDI_GROWABLE, 0, false},
        {"raw into a dynamic VHDX", IMAGE_TYPE_RAW, IMAGE_TYPE_VHDX_DYNAMIC, 0, false},
        // A growable VDI's blocks hold the zeros around their data: read.
        {"growable VDI into raw", IMAGE_TYPE_VDI_GROWABLE, IMAGE_TYPE_RAW, 0, false},
        {"pre-allocated VDI into raw", IMAGE_TYPE_VDI_PREALLOCATED, IMAGE_TYPE_RAW, 0, true},
        {"pre-allocated VDI refused", IMAGE_TYPE_VDI_PREALLOCATED, IMAGE_TYPE_RAW, EXDEV, false},
        {"pre-allocated VDI into a fixed VHD", IMAGE_TYPE_VDI_PREALLOCATED, IMAGE_TYPE_VHD_FIXED, 0, true},
        {"dynamic VHDX into raw", IMAGE_TYPE_VHDX_DYNAMIC, IMAGE_TYPE_RAW, 0, true},
        {"fixed VHDX into a pre-allocated VDI", IMAGE_TYPE_VHDX_FIXED, IMAGE_TYPE_VDI_PREALLOCATED, 0, true},
        {"QCOW2 into raw", IMAGE_TYPE_QCOW2_V3, IMAGE_TYPE_RAW, 0, true},
        {"QCOW2 into a fixed VHDX", IMAGE_TYPE_QCOW2_V3, IMAGE_TYPE_VHDX_FIXED, 0, true},
        {"QCOW2 refused", IMAGE_TYPE_QCOW2_V3, IMAGE_TYPE_RAW, EXDEV, false},
        // Each block of a dynamic VHD has its sector bitmap before it.
        {"dynamic VHD into raw", IMAGE_TYPE_VHD_DYNAMIC, IMAGE_TYPE_RAW, 0, false},
        // The flat extents of VMDK disks, through the files the disk kit opened.
        {"raw into a flat VMDK", IMAGE_TYPE_RAW, IMAGE_TYPE_VMDK_PREALLOCATED, 0, true},
        {"flat VMDK refused", IMAGE_TYPE_RAW, IMAGE_TYPE_VMDK_PREALLOCATED, EXDEV, false},
        {"flat VMDK into raw", IMAGE_TYPE_VMDK_PREALLOCATED, IMAGE_TYPE_RAW, 0, true},
        {"flat VMDK into a fixed VHD", IMAGE_TYPE_VMDK_PREALLOCATED, IMAGE_TYPE_VHD_FIXED, 0, true},
        {"flat VMDK into a flat VMDK", IMAGE_TYPE_VMDK_PREALLOCATED, IMAGE_TYPE_VMDK_PREALLOCATED, 0, true},
        // A span or a chunk across the two extents is read and written; the rest is moved.
        {"two-extent flat VMDK into raw", kTwoExtents, IMAGE_TYPE_RAW, 0, true, 128},
        {"two-extent flat VMDK into a flat VMDK", kTwoExtents, IMAGE_TYPE_VMDK_PREALLOCATED, 0, true, 128},
        {"flat VMDK input refused", IMAGE_TYPE_VMDK_PREALLOCATED, IMAGE_TYPE_RAW, EOPNOTSUPP, false},
        // Grains of a sparse extent are placed by the disk kit: read and written.
        {"growable VMDK into raw", IMAGE_TYPE_VMDK_GROWABLE, IMAGE_TYPE_RAW, 0, false},
        {"raw into a growable VMDK", IMAGE_TYPE_RAW, IMAGE_TYPE_VMDK_GROWABLE, 0, false},
        // In chunks of a raw output's 64 KiB block, the system is asked for
        // spans of many chunks: each of the three stretches of data in one
        // call, where chunk by chunk they took 49.
        {"raw into raw in small chunks", IMAGE_TYPE_RAW, IMAGE_TYPE_RAW, 0, true, 128, 3},
        {"raw into a fixed VHD in small chunks", IMAGE_TYPE_RAW, IMAGE_TYPE_VHD_FIXED, 0, true, 128, 3},
        {"small chunks refused", IMAGE_TYPE_RAW, IMAGE_TYPE_RAW, EXDEV, false, 128},
        // A span across unallocated clusters of a QCOW2 input is moved up to
        // the first of them: each stretch in one call.
        {"QCOW2 into raw in small chunks", IMAGE_TYPE_QCOW2_V3, IMAGE_TYPE_RAW, 0, true, 128, 3},
        // A span the input does not hold as one run goes chunk by chunk.
        {"dynamic VHDX into raw in small chunks", IMAGE_TYPE_VHDX_DYNAMIC, IMAGE_TYPE_RAW, 0, true, 128},
        {"raw into a flat VMDK in small chunks", IMAGE_TYPE_RAW, IMAGE_TYPE_VMDK_PREALLOCATED, 0, true, 128, 3},
    };
    // Into a file of tmpfs the moves go through the file's own threads, not
    // through copy_file_range: the calls are counted elsewhere only.
    struct statfs volume;
    const bool onTmpfs = statfs(temp.root().c_str(), &volume) == 0 && volume.f_type == TMPFS_MAGIC;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = (temp.root() / ("out" + std::to_string(index++) + Suffix(c.to))).string();
        SyscallWatchRefuseCopy(c.refusal);
        const long before = SyscallWatchCopyRanges();
        const CopyOutcome outcome = CopyImage(input(c.from), out, c.to, c.chunkSectors);
        SyscallWatchRefuseCopy(0);
        EXPECT_EQ(outcome.end, CopyEnd::Completed);
        EXPECT_EQ(outcome.position, outcome.total);
        EXPECT_TRUE(DiskBytes(out) == expected);
        if (c.moved && !onTmpfs) {
            EXPECT_GE(SyscallWatchCopyRanges() - before, c.leastCalls);
            if (c.mostCalls > 0) {
                EXPECT_LE(SyscallWatchCopyRanges() - before, c.mostCalls);
            }
        } else if (!c.moved) {
            EXPECT_EQ(SyscallWatchCopyRanges(), before);
        }
        // The holes between the data were not written (where the reads do
        // not see the input file's holes, a pre-allocated block's zeros are
        // read and written).
        if (c.moved || c.from == IMAGE_TYPE_RAW) {
            EXPECT_LT(AllocatedBytes(out), uint64_t(16) << 20);
        }
    }
    // An extent that is a link leading out of its descriptor's folder is
    // refused by the disk kit's checks, so its file is neither read nor moved.
    {
        const fs::path inner = temp.root() / "inner";
        fs::create_directory(inner);
        const std::string flat = input(IMAGE_TYPE_VMDK_PREALLOCATED);
        fs::copy_file(flat, inner / "link.vmdk");
        const std::string extent = fs::path(flat).stem().string() + "-flat.vmdk";
        ASSERT_TRUE(fs::exists(temp.root() / extent));
        fs::create_symlink(temp.root() / extent, inner / extent);
        LocalDisk linked(nullptr);
        const long before = SyscallWatchCopyRanges();
        EXPECT_NE(linked.CreateInputImage((inner / "link.vmdk").wstring(), nullptr).Code(), 0);
        EXPECT_EQ(SyscallWatchCopyRanges(), before);
    }
    // A raw output is the disk's bytes; a fixed VHD's are followed by its footer.
    EXPECT_EQ(ReadFile((temp.root() / "out0.img").string()), expected);
    EXPECT_EQ(ReadFile((temp.root() / "out3.vhd").string()).substr(0, expected.size()), expected);
}

// Into files of tmpfs, the moves of every output that takes them (raw, fixed
// VHD and VHDX, the pre-allocated VDI, a flat VMDK's extent, QCOW2) go through the
// file's own threads while the copy goes on: the disk reads back whole, from
// a raw input and from a QCOW2 one (whose clusters come a few at a time), and
// a tmpfs without room fails the copy with the system's reason.
TEST(PlainCopy, MovesIntoTmpfsLandWholeInEveryOutputThatTakesThem)
{
    struct statfs volume;
    if (statfs("/dev/shm", &volume) != 0 || volume.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::optional<w32::testing::TempDir> temp;
    {
        w32::testing::ScopedEnv tmp("TMPDIR", std::string("/dev/shm"));
        temp.emplace("dux_tmpfs_moves");
    }
    const std::string raw = (temp->root() / "in.img").string();
    {
        // Runs of data of 1 MiB every 3 MiB, and a last sector.
        std::ofstream file(raw, std::ios::binary);
        std::string data(1 << 20, '\0');
        for (int run = 0; run < 12; ++run) {
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = char(i * 131 + size_t(run) * 7 + i / 8191);
            file.seekp(std::streamoff(run) * (3 << 20));
            file.write(data.data(), std::streamsize(data.size()));
        }
        file.seekp((40 << 20) - 512);
        file.write(data.data(), 512);
    }
    const std::string expected = ReadFile(raw);
    const std::string qcow2 = (temp->root() / "in.qcow2").string();
    ASSERT_EQ(CopyImage(raw, qcow2, IMAGE_TYPE_QCOW2_V3).end, CopyEnd::Completed);
    const ImageFileType outputs[] = {IMAGE_TYPE_RAW,
                                     IMAGE_TYPE_VHD_FIXED,
                                     IMAGE_TYPE_VHDX_FIXED,
                                     IMAGE_TYPE_VDI_PREALLOCATED,
                                     IMAGE_TYPE_VMDK_PREALLOCATED,
                                     IMAGE_TYPE_QCOW2_V3};
    int index = 0;
    for (const std::string& in : {raw, qcow2}) {
        for (const ImageFileType type : outputs) {
            for (const uint32_t chunk : {65536u, 128u}) {
                SCOPED_TRACE(testing::Message() << in << " into type " << int(type) << ", chunk " << chunk);
                const std::string out = (temp->root() / ("out" + std::to_string(index++) + Suffix(type))).string();
                const CopyOutcome outcome = CopyImage(in, out, type, chunk);
                EXPECT_EQ(outcome.end, CopyEnd::Completed);
                EXPECT_TRUE(DiskBytes(out) == expected);
            }
        }
    }

    // A tmpfs of 8 MiB for 12 MiB of data.
    const fs::path small = temp->root() / "small";
    fs::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=8m tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this process may not mount a tmpfs";
    struct Unmount {
        fs::path at;
        ~Unmount() { static_cast<void>(std::system(("umount '" + at.string() + "'").c_str())); }
    } unmount{small};
    for (const ImageFileType type : outputs) {
        SCOPED_TRACE(testing::Message() << "no room, type " << int(type));
        LocalDisk input(nullptr), output(nullptr);
        ASSERT_EQ(input.CreateInputImage(fs::path(raw).wstring(), nullptr).Code(), 0);
        std::wstring out = (small / (std::string("full") + Suffix(type))).wstring();
        ASSERT_EQ(output.CreateOutputImage(out, input.GetSectorCount(), type, nullptr).Code(), 0);
        const CopyOutcome outcome = CopyDisk(input, output, 65536, CopyHooks{});
        const dux::Error flushed = outcome.end == CopyEnd::Completed ? output.Flush() : outcome.error;
        EXPECT_TRUE(flushed.Failed());
        const std::wstring reason = flushed.Reason();
        EXPECT_NE(reason.find(L"No space left on device"), std::wstring::npos) << fs::path(reason).string();
        output.Delete();
        for (const auto& entry : fs::directory_iterator(small))
            fs::remove(entry.path());
    }
}

// Data of a raw input that is zeros although the file holds it (written
// zeros, not holes) takes no cluster of a new QCOW2 image where it is moved:
// in chunks of a cluster, moved and written make the same file, cluster for
// cluster, and only the pieces with data are placed.
TEST(PlainCopy, ZerosMovedIntoQcow2TakeNoClusterAsWrittenOnesDoNot)
{
    w32::testing::TempDir temp("dux_plain_qcow2_zeros");
    const std::string raw = (temp.root() / "in.img").string();
    {
        // 1 MiB of data, 1 MiB of written zeros, 64 KiB whose first sector is
        // zeros and whose last is not, 128 KiB of zeros, a cluster of data
        // that starts in the middle of a cluster; 8 MiB in all.
        std::string bytes(size_t(8) << 20, '\0');
        for (size_t i = 0; i < (size_t(1) << 20); ++i)
            bytes[i] = char(1 + i % 251);
        bytes[(size_t(2) << 20) + 65535] = 7;
        for (size_t i = 0; i < 65536; ++i)
            bytes[(size_t(2) << 20) + 3 * 65536 + 32768 + i] = char(1 + i % 13);
        std::ofstream(raw, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::string expected = ReadFile(raw);
    for (const uint32_t chunk : {65536u, 128u}) {
        SCOPED_TRACE(chunk);
        const std::string moved = (temp.root() / ("moved" + std::to_string(chunk) + ".qcow2")).string();
        const std::string written = (temp.root() / ("written" + std::to_string(chunk) + ".qcow2")).string();
        const long before = SyscallWatchCopyRanges();
        ASSERT_EQ(CopyImage(raw, moved, IMAGE_TYPE_QCOW2_V3, chunk).end, CopyEnd::Completed);
        const long moves = SyscallWatchCopyRanges() - before;
        SyscallWatchRefuseCopy(EXDEV);
        ASSERT_EQ(CopyImage(raw, written, IMAGE_TYPE_QCOW2_V3, chunk).end, CopyEnd::Completed);
        SyscallWatchRefuseCopy(0);
        EXPECT_TRUE(DiskBytes(moved) == expected);
        // In chunks of a cluster (the console's), the writes test each
        // cluster too; a larger chunk with data is written whole.
        if (chunk == 128) {
            EXPECT_TRUE(ReadFile(moved) == ReadFile(written));
        } else {
            EXPECT_LT(fs::file_size(moved), fs::file_size(written));
        }
        // The header's clusters, one L2 table and 16 + 1 + 2 clusters of data.
        const uint64_t clusters = fs::file_size(moved) / 65536;
        EXPECT_LE(clusters, 19u + 5u);
        struct statfs volume;
        if (statfs(temp.root().c_str(), &volume) == 0 && volume.f_type != TMPFS_MAGIC) {
            EXPECT_GE(moves, 1); // the first MiB (the pieces after it are short)
        }
    }
}
