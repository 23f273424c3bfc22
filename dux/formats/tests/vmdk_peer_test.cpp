// VMDK against qemu-img and qemu-io: every subformat qemu makes reads back as
// qemu's raw conversion; the disks we create pass qemu's check, compare equal
// to their source, and sparse ones hold only the grains with data.
#include "dux/formats/Helpers.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VmwareFile.h"

#include "simpeer/owner.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace disk_test;

namespace {

// Not a whole number of grains, so the last grain is partial.
constexpr uint64_t kVmdkSize = 9 * MiB + 3 * 512;

// Each entry is a qemu-io pattern, byte offset and byte length, and each crosses a border between
// 64 KiB grains. The first covers bytes 1000 to 70999, so grains 0 and 1. The third begins on the
// last byte below 4 MiB and ends on the first byte of the grain at 6 MiB. The last runs from
// 9437000 to 9437999, over the border at 9437184 into the partial last grain, which has 1536
// bytes.
const char* const kVmdkWrites[] = {"-P 0xab 1000 70000", "-P 0x3c 1048000 3000", "-P 0x5e 4194303 2097154",
                                   "-P 0x11 9437000 1000"};

std::wstring W(const std::string& s) { return dux_formats::Utf8ToWide(s); }

// Returns the path of the .vmdk; the raw source stays beside it as name.src. The checks are EXPECT
// ones because ASSERT needs a function that returns void, so after a failed command the path still
// comes back and the caller's next step fails too.
std::string MakeQemuDisk(const TempDir& dir, const std::string& name, const std::string& options, uint64_t size,
                         const std::vector<std::string>& writes)
{
    // qemu cannot write stream-optimized disks in place: write a raw file and convert it.
    std::string raw = dir.Path(name + ".src"), image = dir.Path(name + ".vmdk");
    EXPECT_EQ(RunCommand("qemu-img create -q -f raw " + raw + " " + std::to_string(size)), 0);
    for (const auto& w : writes)
        EXPECT_EQ(RunCommand("qemu-io -f raw -c 'write " + w + "' " + raw), 0) << w;
    std::string text;
    // The options go to -o as they stand, so one string may set several, separated by commas.
    EXPECT_EQ(RunCommand("qemu-img convert -f raw -O vmdk -o " + options + " " + raw + " " + image, &text), 0) << text;
    return image;
}

// Reads part of a plain file without loading the rest, which matters for the 5 GiB raw files. A
// short read counts as a failure; the buffer starts as zeros, so its content is defined even then.
std::vector<uint8_t> ReadFileRange(const std::string& path, uint64_t offset, size_t size)
{
    std::vector<uint8_t> data(size, 0);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, data.data(), size, off_t(offset)), ssize_t(size));
    close(fd);
    return data;
}

// The image is read in whole sectors, so offset and size must be multiples of 512: the divisions
// would drop a remainder without notice.
std::vector<uint8_t> ReadImageRange(IImageFile& image, uint64_t offset, size_t size)
{
    std::vector<uint8_t> data(size);
    bool zero = true;
    EXPECT_EQ(image.Read(data.data(), offset / 512, uint32_t(size / 512), &zero).Code(), 0) << "offset " << offset;
    return data;
}

// The options choose what qemu makes; the type is what our reader must report for it.
struct Subformat {
    const char* options;
    ImageFileType type;
};

// Holds nothing of its own; it gives the test its own name and parameter type.
class QemuVmdkInput : public ::testing::TestWithParam<Subformat> { };

TEST_P(QemuVmdkInput, ReadsAsQemuConvertsIt)
{
    TempDir dir;
    std::vector<std::string> writes(std::begin(kVmdkWrites), std::end(kVmdkWrites));
    std::string image = MakeQemuDisk(dir, "in", GetParam().options, kVmdkSize, writes);
    std::string raw = dir.Path("qemu.raw");
    // The reference is qemu's reading of the .vmdk, not the raw source it was made from, so both
    // readers are judged on the same file.
    ASSERT_EQ(RunCommand("qemu-img convert -f vmdk -O raw " + image + " " + raw), 0);
    VMwareFile ours;
    ASSERT_EQ(ours.Open(W(image).c_str()).Code(), 0) << dux_formats::WideToUtf8(LastError(ours));
    // The type comes from what Open found in the file; the test gives the reader no hint of the
    // subformat.
    EXPECT_EQ(ours.GetImageType(), GetParam().type);
    EXPECT_EQ(ours.GetCapacityInSectors(), kVmdkSize / 512);
    EXPECT_TRUE(ReadWholeImage(ours, 100) == ReadAll(raw));
    // The first two sectors are kept after the open.
    std::vector<uint8_t> head = ReadFileRange(raw, 0, 1024);
    EXPECT_EQ(memcmp(ours.GetSectorBuffer(), head.data(), 1024), 0);
}

INSTANTIATE_TEST_SUITE_P(Vmdk, QemuVmdkInput,
                         ::testing::Values(Subformat{"subformat=monolithicSparse", IMAGE_TYPE_VMDK_GROWABLE},
                                           Subformat{"subformat=monolithicSparse,zeroed_grain=on",
                                                     IMAGE_TYPE_VMDK_GROWABLE},
                                           Subformat{"subformat=monolithicFlat", IMAGE_TYPE_VMDK_PREALLOCATED},
                                           Subformat{"subformat=twoGbMaxExtentSparse", IMAGE_TYPE_VMDK_GROWABLE},
                                           Subformat{"subformat=twoGbMaxExtentFlat", IMAGE_TYPE_VMDK_PREALLOCATED},
                                           Subformat{"subformat=streamOptimized", IMAGE_TYPE_VMDK_STREAM_OPTIMIZED}));

// Split disks of several extents: compared around the writes and the extent seams.
class QemuSplitInput : public ::testing::TestWithParam<const char*> { };

TEST_P(QemuSplitInput, ReadsAcrossExtents)
{
    TempDir dir;
    const uint64_t size = 5 * GiB;
    // The spots must be multiples of 512, since the sector reads further down start from them.
    const uint64_t spots[] = {0, 2047 * MiB + 512 * 100, 4094 * MiB - 4096, 5 * GiB - 65536};
    std::vector<std::string> writes;
    // The decimal text of 41 plus the count is read as hex, so the four writes get patterns 0x41,
    // 0x42, 0x43 and 0x44. Different bytes per spot show up data that was taken from the wrong
    // extent.
    for (uint64_t s : spots)
        writes.push_back("-P 0x" + std::to_string(41 + writes.size()) + " " + std::to_string(s) + " 65536");
    std::string image = dir.Path("split.vmdk");
    ASSERT_EQ(RunCommand("qemu-img create -q -f vmdk -o subformat=" + std::string(GetParam()) + " " + image + " " +
                         std::to_string(size)),
              0);
    // These subformats can be written in place, so qemu-io works on the .vmdk itself and no raw
    // source is needed.
    for (const auto& w : writes)
        ASSERT_EQ(RunCommand("qemu-io -f vmdk -c 'write " + w + "' " + image), 0) << w;
    std::string raw = dir.Path("qemu.raw");
    ASSERT_EQ(RunCommand("qemu-img convert -f vmdk -O raw " + image + " " + raw), 0);

    // The extent file names the descriptor: opening it opens the whole disk.
    std::string extent =
        dir.Path(std::string("split-") +
                 (std::string(GetParam()).find("Sparse") != std::string::npos ? "s002.vmdk" : "f002.vmdk"));
    // The name follows from the subformat: sparse extents are numbered with s, flat ones with f. A
    // changed naming scheme stops the test here and not as an unclear failure to open.
    ASSERT_TRUE(fs::exists(extent)) << extent;
    VMwareFile ours;
    ASSERT_EQ(ours.Open(W(extent).c_str()).Code(), 0) << dux_formats::WideToUtf8(LastError(ours));
    // The reader must report the descriptor's path although it was handed the second extent.
    EXPECT_EQ(ours.GetParsedPath(), W(image));
    ASSERT_EQ(ours.GetCapacityInSectors(), size / 512);
    for (uint64_t s : spots) {
        // The window begins 64 KiB before the write, or at 0 for the first spot, where the
        // subtraction would wrap below zero.
        uint64_t from = s >= 65536 ? s - 65536 : 0;
        // The window is three times 64 KiB: before, the write, after. It is cut at the end of the
        // disk: for the last spot it starts 131072 bytes before the end, so 131072 bytes are
        // compared and not 196608.
        EXPECT_TRUE(ReadImageRange(ours, from, 3 * 65536 > size - from ? size - from : 3 * 65536) ==
                    ReadFileRange(raw, from, 3 * 65536 > size - from ? size - from : 3 * 65536))
            << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Vmdk, QemuSplitInput, ::testing::Values("twoGbMaxExtentSparse", "twoGbMaxExtentFlat"));

TEST(VmdkPeer, VmfsDescriptorWithFlatExtent)
{
    TempDir dir;
    std::vector<uint8_t> data(4 * MiB, 0);
    // The pattern fills 1 MiB to 3 MiB, with zeros on both sides, so data read at a shifted offset
    // does not compare equal.
    FillPattern(data.data() + MiB, 2 * MiB, 0, 7);
    WriteAll(dir.Path("esx-flat.vmdk"), data);
    // The extent line counts sectors: 8192 times 512 is 4 MiB, the exact size of the flat file.
    // The two must change together.
    std::string desc = "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"vmfs\"\n\n"
                       "# Extent description\nRW 8192 VMFS \"esx-flat.vmdk\"\n\nddb.adapterType = \"lsilogic\"\n";
    WriteAll(dir.Path("esx.vmdk"), std::vector<uint8_t>(desc.begin(), desc.end()));
    std::string raw = dir.Path("qemu.raw");
    ASSERT_EQ(RunCommand("qemu-img convert -f vmdk -O raw " + dir.Path("esx.vmdk") + " " + raw), 0);
    // qemu has to accept the handwritten descriptor first; a mistake in it shows here, before our
    // reader is tried.
    ASSERT_TRUE(ReadAll(raw) == data);
    VMwareFile ours;
    ASSERT_EQ(ours.Open(dir.WPath("esx.vmdk").c_str()).Code(), 0) << dux_formats::WideToUtf8(LastError(ours));
    EXPECT_EQ(ours.GetImageType(), IMAGE_TYPE_VMDK_VMFS_FLAT);
    EXPECT_TRUE(ReadWholeImage(ours) == data);
}

TEST(VmdkPeer, ChildReadsThroughItsParent)
{
    TempDir dir;
    std::string base = dir.Path("base.vmdk"), child = dir.Path("child.vmdk"), raw = dir.Path("qemu.raw");
    ASSERT_EQ(RunCommand("qemu-img create -q -f vmdk " + base + " 8M"), 0);
    ASSERT_EQ(RunCommand("qemu-io -f vmdk -c 'write -P 0x21 0 3M' " + base), 0);
    // No size is given, so the child takes its parent's 8 MiB.
    ASSERT_EQ(RunCommand("qemu-img create -q -f vmdk -b " + base + " -F vmdk " + child), 0);
    // Bytes 1000000 to 1099999 lie inside the parent's first 3 MiB and cover grains 15 and 16 in
    // part. The whole read therefore meets the child's data, the parent's data around it, and
    // zeros above 3 MiB that neither disk holds.
    ASSERT_EQ(RunCommand("qemu-io -f vmdk -c 'write -P 0x77 1000000 100000' " + child), 0);
    ASSERT_EQ(RunCommand("qemu-img convert -f vmdk -O raw " + child + " " + raw), 0);
    VMwareFile ours;
    ASSERT_EQ(ours.Open(W(child).c_str()).Code(), 0) << dux_formats::WideToUtf8(LastError(ours));
    EXPECT_TRUE(ReadWholeImage(ours) == ReadAll(raw));
}

// Disks we create from a source with data and holes.
struct OutputCase {
    EVMDKCreateType type;
    bool sparse; // zero grains stay unallocated
    bool checkable; // qemu-img check handles it
};

class OurVmdk : public ::testing::TestWithParam<OutputCase> { };

TEST_P(OurVmdk, PassesCheckAndCompare)
{
    TempDir dir;
    std::string src = dir.Path("src.raw"), out = dir.Path("out.vmdk");
    ASSERT_EQ(RunCommand("qemu-img create -q -f raw " + src + " " + std::to_string(kVmdkSize)), 0);
    for (const char* w : kVmdkWrites)
        ASSERT_EQ(RunCommand("qemu-io -f raw -c 'write " + std::string(w) + "' " + src), 0) << w;
    {
        // Both images live in this block, so they are destroyed, and the output closed, before
        // qemu-img opens it.
        CRawImageFile in;
        ASSERT_EQ(in.Open(W(src).c_str()).Code(), 0);
        VMwareFile image;
        ASSERT_EQ(image.Create(W(out).c_str(), in.GetCapacityInSectors(), GetParam().type, nullptr, nullptr).Code(), 0)
            << dux_formats::WideToUtf8(LastError(image));
        ASSERT_EQ(CopyImage(in, image, 128), 0) << dux_formats::WideToUtf8(LastError(image));
        // After Flush the disk reads back what was written.
        EXPECT_TRUE(ReadWholeImage(image) == ReadAll(src));
    }
    std::string text;
    if (GetParam().checkable) {
        EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + out, &text), 0) << text;
    }
    // qemu-img compare exits with 0 when the contents are equal and with 1 when they differ, so
    // the exit code is the verdict and the text serves the message.
    EXPECT_EQ(RunCommand("qemu-img compare -f raw -F vmdk " + src + " " + out, &text), 0) << text;
    if (GetParam().sparse) {
        // Grains 0, 1, 16, 32..64 and 143/144 hold data; everything else is metadata.
        std::vector<uint8_t> all = ReadAll(src);
        uint64_t grains = 0;
        // The last grain is cut to the bytes that are left: grain 144 starts at 9437184 and has
        // 1536 of them.
        for (uint64_t g = 0; g * 65536 < all.size(); ++g)
            if (!IsZeroBuffer(all.data() + g * 65536, std::min<size_t>(65536, all.size() - g * 65536)))
                ++grains;
        // The exact size is 128 sectors of metadata plus a full 64 KiB for each grain with data,
        // the partial last one included. One zero grain stored by mistake, or one grain stored
        // twice, makes the file 65536 bytes too long.
        EXPECT_EQ(fs::file_size(out), 128 * 512 + grains * 65536);
    }
}

// The size check is left out for streamOptimized, whose compressed grains have no fixed size, and
// for the flat types, which store zeros as well.
INSTANTIATE_TEST_SUITE_P(Vmdk, OurVmdk,
                         ::testing::Values(OutputCase{monolithicSparse, true, true},
                                           OutputCase{twoGbMaxExtentSparse, true, true},
                                           OutputCase{streamOptimized, false, true},
                                           OutputCase{monolithicFlat, false, false}, OutputCase{vmfs, false, false}));

// The split types the library also creates (the converter asks for single files).
class KitSplitOutput : public ::testing::TestWithParam<VixDiskLibDiskType> { };

TEST_P(KitSplitOutput, PassesCheckAndCompare)
{
    VMwareFile init; // loads and initialises the library
    ASSERT_TRUE(init.IsOpen());
    // The calls below go straight to the library's function pointers and bypass VMwareFile, which
    // is needed here just for its loading step.
    VMDK_API_Wrapper& kit = *VMDK_API_Wrapper::GetInstance();
    TempDir dir;
    const uint64_t size = 5 * GiB;
    std::string src = dir.Path("src.raw"), out = dir.Path("split.vmdk");
    ASSERT_EQ(RunCommand("qemu-img create -q -f raw " + src + " " + std::to_string(size)), 0);
    // Zeroed parameters name no server, so the connection is for local files.
    VixDiskLibConnectParams params{};
    VixDiskLibConnection conn = nullptr;
    ASSERT_EQ(kit.m_VixDiskLib_Connect(&params, &conn), VIX_OK);
    // The capacity is in sectors, like the offsets and lengths of the library's write call.
    VixDiskLibCreateParams create{GetParam(), VIXDISKLIB_ADAPTER_IDE, 4, size / 512};
    ASSERT_EQ(kit.m_VixDiskLib_Create(conn, out.c_str(), &create, nullptr, nullptr), VIX_OK);
    VixDiskLibHandle disk = nullptr;
    ASSERT_EQ(kit.m_VixDiskLib_Open(conn, out.c_str(), VIXDISKLIB_FLAG_OPEN_SINGLE_LINK, &disk), VIX_OK);
    std::vector<uint8_t> chunk(1 * MiB);
    // The chunks touch the first MiB, the one that ends at 2 GiB, one above 4 GiB, where a 32-bit
    // byte offset would wrap, and the last MiB of the disk.
    for (uint64_t at : {uint64_t(0), 2047 * MiB, 4 * GiB + 5 * MiB, size - MiB}) {
        FillPattern(chunk.data(), chunk.size(), at, 3);
        ASSERT_EQ(kit.m_VixDiskLib_Write(disk, at / 512, chunk.size() / 512, chunk.data()), VIX_OK);
        ASSERT_EQ(RunCommand("qemu-io -f raw -c 'write -P 0 " + std::to_string(at) + " 1M' " + src), 0);
        int fd = open(src.c_str(), O_WRONLY);
        // The raw source takes the same bytes at the same offset as the disk, which is what makes
        // the compare below meaningful.
        ASSERT_EQ(pwrite(fd, chunk.data(), chunk.size(), off_t(at)), ssize_t(chunk.size()));
        close(fd);
    }
    // The disk is closed before its connection ends, and both before qemu reads the files.
    ASSERT_EQ(kit.m_VixDiskLib_Close(disk), VIX_OK);
    kit.m_VixDiskLib_Disconnect(conn);
    std::string text;
    if (GetParam() == VIXDISKLIB_DISK_SPLIT_SPARSE) {
        EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + out, &text), 0) << text;
    }
    EXPECT_EQ(RunCommand("qemu-img compare -f raw -F vmdk " + src + " " + out, &text), 0) << text;
    // 5 GiB in extents of at most 2 GiB needs at least three, so a third file proves that the disk
    // was split.
    EXPECT_TRUE(
        fs::exists(dir.Path(GetParam() == VIXDISKLIB_DISK_SPLIT_SPARSE ? "split-s003.vmdk" : "split-f003.vmdk")));
}

INSTANTIATE_TEST_SUITE_P(Vmdk, KitSplitOutput,
                         ::testing::Values(VIXDISKLIB_DISK_SPLIT_SPARSE, VIXDISKLIB_DISK_SPLIT_FLAT));

TEST(VmdkPeer, StreamOptimizedIsWrittenInOrder)
{
    TempDir dir;
    std::string out = dir.Path("stream.vmdk");
    VMwareFile image;
    ASSERT_EQ(image.Create(W(out).c_str(), 8192, streamOptimized, nullptr, nullptr).Code(), 0);
    std::vector<uint8_t> data(128 * 512);
    FillPattern(data.data(), data.size(), 0, 1);
    // 128 sectors are one whole grain, so this write is grain 8, and grains 0 to 7 are left empty.
    ASSERT_EQ(image.Write(data.data(), 1024, 128, false).Code(), 0);
    // Going back to grain 0 must be refused, as the stream has already passed it.
    EXPECT_EQ(image.Write(data.data(), 0, 128, false).Code(), ImageStatus::WriteFailed);
    // The refused write must not end the stream: a later write further on still has to succeed.
    ASSERT_EQ(image.Write(data.data(), 4096, 128, false).Code(), 0);
    // The image is still open when qemu reads it, so Flush by itself must leave a complete file.
    ASSERT_EQ(image.Flush().Code(), 0);
    std::string text;
    EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + out, &text), 0) << text;
    std::string raw = dir.Path("qemu.raw");
    ASSERT_EQ(RunCommand("qemu-img convert -f vmdk -O raw " + out + " " + raw), 0);
    std::vector<uint8_t> all = ReadAll(raw);
    ASSERT_EQ(all.size(), 8192u * 512);
    EXPECT_EQ(memcmp(all.data() + 1024 * 512, data.data(), data.size()), 0);
    EXPECT_EQ(memcmp(all.data() + 4096 * 512, data.data(), data.size()), 0);
    // The first 512 KiB must be zeros, which shows that nothing of the refused write reached the
    // disk.
    EXPECT_TRUE(IsZeroBuffer(all.data(), 1024 * 512));
}

// Grains compressed on worker threads (one per processor the writer may use)
// make the same stream as one compressor: written once with this thread held
// to one processor and once with all of them, the two files hold the same
// bytes after their header and descriptor, and both equal their source. The
// disk spans three grain tables, with empty grains, runs far longer than the
// workers' ring, a partly written grain and a last grain that the disk ends in.
TEST(VmdkPeer, StreamOptimizedIsTheSameOnWorkerThreads)
{
    TempDir dir;
    const uint64_t size = 80 * MiB + 7 * 512;
    std::string src = dir.Path("src.raw");
    ASSERT_EQ(RunCommand("qemu-img create -q -f raw " + src + " " + std::to_string(size)), 0);
    struct Run {
        uint64_t at, bytes;
    };
    // A grain table covers 512 grains, 32 MiB, so the run at 31 MiB crosses from the first table
    // to the second, and the run from 40 MiB fills 384 grains up to the second table's end. The
    // run at 70 MiB writes one sector of its grain, and the one at 80 MiB is the partial last
    // grain.
    const Run runs[] = {{0, 3 * MiB},         {5 * MiB + 512, 20000}, {31 * MiB, 2 * MiB},
                        {40 * MiB, 24 * MiB}, {70 * MiB + 4096, 512}, {80 * MiB, 7 * 512}};
    {
        int fd = open(src.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const Run& run : runs) {
            std::vector<uint8_t> data(run.bytes);
            // Runs of at most 4096 bytes lose this whole pattern to the fill below: the 512-byte
            // and the 3584-byte run end up as one repeated byte.
            FillPattern(data.data(), data.size(), run.at, 7);
            // Half compressible: every other 4 KiB is one repeated byte.
            for (size_t i = 0; i < data.size(); i += 8192)
                std::memset(data.data() + i, 0x5a, std::min<size_t>(4096, data.size() - i));
            ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(run.at)), ssize_t(data.size()));
        }
        close(fd);
    }
    // An ASSERT in a lambda leaves the lambda and not the test, so after a failed write the checks
    // further down still run.
    auto write = [&](const std::string& out) {
        CRawImageFile in(true);
        ASSERT_EQ(in.Open(W(src).c_str()).Code(), 0);
        // The image is made and destroyed within one call, so its whole life falls under the
        // processor limit that holds at that time.
        VMwareFile image;
        ASSERT_EQ(image.Create(W(out).c_str(), size / 512, streamOptimized, nullptr, nullptr).Code(), 0);
        ASSERT_EQ(CopyImage(in, image, 2048), 0) << dux_formats::WideToUtf8(LastError(image));
    };
    const std::string one = dir.Path("one.vmdk"), many = dir.Path("many.vmdk");
    {
        OneProcessor held;
        // Without the limit both files would be made in the same way and their equality would
        // prove nothing.
        ASSERT_TRUE(held.Held());
        write(one);
    }
    write(many);
    std::string text;
    for (const std::string& out : {one, many}) {
        EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + out, &text), 0) << out << "\n" << text;
        EXPECT_EQ(RunCommand("qemu-img compare -f raw -F vmdk " + src + " " + out, &text), 0) << out << "\n" << text;
    }
    // The descriptor differs (each disk has its own content id); the stream
    // starts at the header's overhead, in sectors, at byte 64.
    std::vector<uint8_t> a = ReadAll(one), b = ReadAll(many);
    // 72 is the end of the eight-byte field at byte 64, so the copy stays inside the buffer.
    ASSERT_GE(a.size(), 72u);
    uint64_t overhead = 0;
    std::memcpy(&overhead, a.data() + 64, 8);
    // Keeps the start of the stream inside the file; an overhead of 128 sectors, for example, puts
    // it at byte 65536.
    ASSERT_LT(overhead * 512, a.size());
    // This must stop the test: the three-iterator std::equal below takes its length from the first
    // file and would run past a shorter second one.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin() + long(overhead * 512), a.end(), b.begin() + long(overhead * 512)));
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 512, b.begin())); // the header
}

} // namespace

namespace {

// An openssl s_server on a free port of 127.0.0.1, stopped when done.
class TlsServer {
public:
    // Starts the server and waits until it has printed its port. If it ends or fails to start
    // first, the port stays empty, so callers must check Port() before they connect.
    TlsServer(const std::string& cert, const std::string& key)
    {
        // Its input stays open: at the end of its input s_server drops the client.
        int fds[2], in[2];
        if (pipe(fds) != 0 || pipe(in) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Output and errors share one pipe, and the loop below skips the lines that do not
            // start with ACCEPT.
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            dup2(in[0], 0);
            close(in[1]);
            // Line-buffered, so that the ACCEPT line with the port arrives at once.
            execlp("stdbuf", "stdbuf", "-oL", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
                   "-key", key.c_str(), (char*)nullptr);
            // Reached when the exec fails. _exit ends the child without running the test program's
            // exit handlers or flushing its copied output buffers.
            _exit(127);
        }
        simpeer::end_with_this_process(m_pid); // it ends with the test program, however it ends
        // The parent must give up its copy of the write end, or fgets would wait for ever after a
        // server that died without printing its port.
        close(fds[1]);
        close(in[0]);
        m_in = in[1];
        // The stream now owns the descriptor, so fclose in the destructor closes it.
        m_out = fdopen(fds[0], "r");
        char line[512];
        while (m_out && fgets(line, sizeof line, m_out)) {
            std::string text = line;
            if (text.rfind("ACCEPT ", 0) == 0) {
                m_port = text.substr(text.rfind(':') + 1);
                while (!m_port.empty() && isspace(static_cast<unsigned char>(m_port.back())))
                    m_port.pop_back();
                simpeer::tell_listening(m_pid);
                break;
            }
        }
    }
    ~TlsServer()
    {
        // The test for a positive id matters: kill with -1 would signal every process this one may
        // signal. Waiting as well means that the server is gone, and its port with it, when the
        // destructor returns.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            fclose(m_out);
        if (m_in >= 0)
            close(m_in);
    }
    const std::string& Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
    std::string m_port;
};

// Writes name.key and name.pem, a self-signed certificate for the host cn, and returns its SHA-1
// fingerprint as openssl prints it: pairs of hex digits joined by colons.
std::string MakeCert(const TempDir& dir, const std::string& name, const std::string& cn)
{
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir.Path(name + ".key") + " -out " +
                      dir.Path(name + ".pem") + " -days 2 -subj /CN=" + cn + " -addext subjectAltName=DNS:" + cn;
    EXPECT_EQ(RunCommand(cmd), 0);
    std::string fp;
    EXPECT_EQ(RunCommand("openssl x509 -noout -fingerprint -sha1 -in " + dir.Path(name + ".pem"), &fp), 0);
    // Keeps what follows the equals sign. Without one, find gives npos, which plus one is 0, and
    // the whole text stays.
    fp = fp.substr(fp.find('=') + 1);
    while (!fp.empty() && isspace(static_cast<unsigned char>(fp.back())))
        fp.pop_back();
    return fp;
}

TEST(VmdkThumbprint, VerifiedCertificateGivesItsSha1)
{
    LogCapture log;
    TempDir dir;
    std::string expected = MakeCert(dir, "good", "localhost");
    MakeCert(dir, "other", "other.example");
    // A self-signed certificate is its own root, so naming it as the CA file makes this one
    // trusted. The optional lets the test undo the setting before its last call.
    std::optional<w32::testing::ScopedEnv> caFile(std::in_place, "SSL_CERT_FILE", dir.Path("good.pem"));
    VMDK_API_Wrapper& kit = *VMDK_API_Wrapper::GetInstance();
    {
        TlsServer server(dir.Path("good.pem"), dir.Path("good.key"));
        ASSERT_FALSE(server.Port().empty());
        std::string thumb = kit.getSslThumbprint("localhost:" + server.Port());
        // SHA-1 has 20 bytes: 40 hex digits and 19 colons make 59 characters.
        EXPECT_EQ(thumb.size(), 59u) << log.Text();
        EXPECT_EQ(thumb, expected);
    }
    {
        // A certificate that does not lead to a trusted root gives nothing.
        TlsServer server(dir.Path("other.pem"), dir.Path("other.key"));
        ASSERT_FALSE(server.Port().empty());
        EXPECT_EQ(kit.getSslThumbprint("localhost:" + server.Port()), "");
    }
    caFile.reset();
    // Nothing listens on that port any more.
    EXPECT_EQ(kit.getSslThumbprint("127.0.0.1:1"), "");
}

TEST(VmdkThumbprint, ThePinnedThumbprintOrTheCaFileDecides)
{
    // Two self-signed certificates, one for "localhost", one for another name.
    LogCapture log;
    TempDir dir;
    const std::string good = MakeCert(dir, "good", "localhost");
    const std::string other = MakeCert(dir, "other", "other.example");
    std::string lower = other;
    for (char& c : lower)
        c = char(tolower(static_cast<unsigned char>(c)));
    // The variable is removed for the whole test, so a value from the caller's environment cannot
    // change which roots count.
    w32::testing::ScopedEnv noCaFile("SSL_CERT_FILE", std::nullopt);
    VMDK_API_Wrapper& kit = *VMDK_API_Wrapper::GetInstance();
    struct Case {
        const char* what;
        const char* server;
        // The first string is the CA file and the second the pinned thumbprint; an empty one is
        // not set.
        VMDK_API_Wrapper::TlsTrust trust;
        std::string expected;
    } cases[] = {
        {"the system's roots", "good", {}, ""},
        {"the CA file", "good", {dir.Path("good.pem"), ""}, good},
        {"the CA file, another host name", "other", {dir.Path("other.pem"), ""}, ""},
        {"a CA file that is not there", "good", {dir.Path("none.pem"), ""}, ""},
        {"pinned", "other", {"", other}, other},
        {"pinned in small letters", "other", {"", lower}, other},
        {"pinned, another certificate", "other", {"", good}, ""},
        {"pinned beats the CA file", "good", {dir.Path("good.pem"), other}, ""},
    };
    // Each case gets its own server, which is stopped before the next one starts.
    for (const Case& c : cases) {
        TlsServer server(dir.Path(std::string(c.server) + ".pem"), dir.Path(std::string(c.server) + ".key"));
        ASSERT_FALSE(server.Port().empty());
        // With the pin in small letters the expected result is still the openssl form, so the
        // answer is the certificate's own thumbprint and not an echo of the pin.
        EXPECT_EQ(kit.getSslThumbprint("localhost:" + server.Port(), c.trust), c.expected) << c.what << "\n"
                                                                                           << log.Text();
    }
}

} // namespace

namespace {

// A 100 GiB disk with data at its start, middle and end: many grain tables,
// a directory of several sectors.
class LargeOutput : public ::testing::TestWithParam<EVMDKCreateType> { };

TEST_P(LargeOutput, PassesCheckAndCompare)
{
    TempDir dir;
    const uint64_t size = 100 * GiB;
    std::string src = dir.Path("src.raw"), out = dir.Path("big.vmdk");
    // The raw file has a length of 100 GiB but no data yet, so it takes up hardly any room.
    ASSERT_EQ(RunCommand("qemu-img create -q -f raw " + src + " " + std::to_string(size)), 0);
    VMwareFile image;
    ASSERT_EQ(image.Create(W(out).c_str(), size / 512, GetParam(), nullptr, nullptr).Code(), 0);
    std::vector<uint8_t> chunk(128 * 512);
    int fd = open(src.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The offsets must rise, because a stream-optimized disk refuses to go back. Each one is the
    // start of a grain, so each write of 128 sectors fills exactly one.
    for (uint64_t at : {uint64_t(0), 50 * GiB + 65536 * 3, size - 65536}) {
        FillPattern(chunk.data(), chunk.size(), at, 5);
        ASSERT_EQ(image.Write(chunk.data(), at / 512, 128, false).Code(), 0);
        ASSERT_EQ(pwrite(fd, chunk.data(), chunk.size(), off_t(at)), ssize_t(chunk.size()));
    }
    close(fd);
    // As the image stays open, qemu checks what Flush has left on disk.
    ASSERT_EQ(image.Flush().Code(), 0);
    std::string text;
    EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + out, &text), 0) << text;
    EXPECT_EQ(RunCommand("qemu-img compare -f raw -F vmdk " + src + " " + out, &text), 0) << text;
    // Three grains are 192 KiB of data, so the limit is really on metadata. 100 GiB needs 3200
    // tables of 2 KiB, and two copies of them take 12.5 MiB, which still fits.
    EXPECT_LT(fs::file_size(out), 16 * MiB);
}

INSTANTIATE_TEST_SUITE_P(Vmdk, LargeOutput, ::testing::Values(monolithicSparse, streamOptimized));

} // namespace

namespace {

// An existing disk (as the datastore endpoint writes one the converter made
// before) takes new grains and rewrites allocated ones in place.
TEST(VmdkPeer, WritesIntoAnExistingQemuSparseDisk)
{
    TempDir dir;
    std::string disk = dir.Path("q.vmdk"), raw = dir.Path("q.raw");
    ASSERT_EQ(RunCommand("qemu-img create -q -f vmdk " + disk + " 40M"), 0);
    // Fills sectors 0 to 2047, so the first write below lands on grains that exist and hold a
    // known byte.
    ASSERT_EQ(RunCommand("qemu-io -f vmdk -c 'write -P 0x61 0 1M' " + disk), 0);
    VMwareFile init;
    ASSERT_TRUE(init.IsOpen());
    VMDK_API_Wrapper& kit = *VMDK_API_Wrapper::GetInstance();
    VixDiskLibConnectParams params{};
    VixDiskLibConnection conn = nullptr;
    ASSERT_EQ(kit.m_VixDiskLib_Connect(&params, &conn), VIX_OK);
    VixDiskLibHandle h = nullptr;
    ASSERT_EQ(kit.m_VixDiskLib_Open(conn, disk.c_str(), VIXDISKLIB_FLAG_OPEN_SINGLE_LINK, &h), VIX_OK);
    std::vector<uint8_t> data(300 * 512);
    FillPattern(data.data(), data.size(), 0, 8);
    // Sectors 1000 to 1299 begin inside grain 7 and end inside grain 10, so both of those are
    // rewritten in part.
    ASSERT_EQ(kit.m_VixDiskLib_Write(h, 1000, 300, data.data()), VIX_OK); // over allocated grains
    // One table covers 65536 sectors, so sector 70000 belongs to the second.
    ASSERT_EQ(kit.m_VixDiskLib_Write(h, 70000, 300, data.data()), VIX_OK); // new grains under another table
    // The disk must be closed before qemu checks and converts it.
    ASSERT_EQ(kit.m_VixDiskLib_Close(h), VIX_OK);
    kit.m_VixDiskLib_Disconnect(conn);
    std::string text;
    EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + disk, &text), 0) << text;
    ASSERT_EQ(RunCommand("qemu-img convert -f vmdk -O raw " + disk + " " + raw), 0);
    std::vector<uint8_t> all = ReadAll(raw);
    ASSERT_EQ(all.size(), 40 * MiB);
    EXPECT_EQ(memcmp(&all[1000 * 512], data.data(), data.size()), 0);
    EXPECT_EQ(memcmp(&all[70000 * 512], data.data(), data.size()), 0);
    // Sectors 999 and 1300 are the direct neighbours of the rewritten range and share its outer
    // grains. Their old byte shows that a partial rewrite keeps the rest of the grain.
    EXPECT_EQ(all[999 * 512], 0x61);
    EXPECT_EQ(all[1300 * 512], 0x61);
}

} // namespace
