#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/tests/syscall_watch.h"

#include <csignal>
#include <linux/magic.h>
#include <optional>
#include <thread>
#include <sys/resource.h>
#include <sys/statfs.h>

using namespace disk_test;

namespace {

TEST(RawImage, CreateOpenAndErrorTexts)
{
    TempDir dir;
    CRawImageFile created;
    EXPECT_FALSE(created.GetLastErrorText(nullptr, 0));
    ASSERT_EQ(created.Create(dir.WPath("empty.img").c_str(), 0).Code(), 0);
    EXPECT_TRUE(created.IsOpen());
    EXPECT_EQ(fs::file_size(dir.Path("empty.img")), 0u);

    WriteAll(dir.Path("taken.img"), {1, 2, 3});
    CRawImageFile again;
    EXPECT_EQ(again.Create(dir.WPath("taken.img").c_str(), 8).Code(), ImageStatus::FileExists);
    EXPECT_EQ(ReadAll(dir.Path("taken.img")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(LastError(again), dir.WPath("taken.img"));
    wchar_t one[1] = {L'x'};
    EXPECT_TRUE(again.GetLastErrorText(one, 1));
    EXPECT_EQ(one[0], L'\0');
    wchar_t four[4];
    EXPECT_TRUE(again.GetLastErrorText(four, 4));
    EXPECT_EQ(std::wstring(four), dir.WPath("taken.img").substr(0, 3));

    CRawImageFile missing;
    EXPECT_EQ(missing.Open(dir.WPath("none.img").c_str()).Code(), ImageStatus::FileExists);
    EXPECT_EQ(LastError(missing), dir.WPath("none.img") + L": No such file or directory");
    EXPECT_FALSE(missing.IsOpen());

    WriteAll(dir.Path("odd.raw"), std::vector<uint8_t>(1000, 7));
    CRawImageFile odd;
    ASSERT_EQ(odd.Open(dir.WPath("odd.raw").c_str()).Code(), 0);
    // The last partial sector is the disk's: none of the file is lost.
    EXPECT_EQ(odd.GetCapacityInSectors(), 2u);
    EXPECT_EQ(odd.GetAllocatedSectors(), 2u);
    EXPECT_EQ(odd.GetSectorBuffer()[999], 7);
    EXPECT_EQ(odd.GetSectorBuffer()[1000], 0); // past the end of the file
}

TEST(RawImage, ReadWriteAndFlags)
{
    TempDir dir;
    CRawImageFile image;
    uint8_t buf[1024];
    bool zero = true;
    EXPECT_EQ(image.Read(buf, 0, 1, &zero).Code(), ImageStatus::NotOpen);
    ASSERT_EQ(image.Create(dir.WPath("disk.img").c_str(), 16).Code(), 0);
    EXPECT_EQ(image.GetImageType(), IMAGE_TYPE_RAW);
    EXPECT_EQ(image.Read(nullptr, 0, 1, &zero).Code(), ImageStatus::InvalidArgument);
    EXPECT_EQ(image.Write(nullptr, 0, 1, false).Code(), ImageStatus::InvalidArgument);

    EXPECT_EQ(image.Read(buf, 3, 2, &zero).Code(), 0);
    EXPECT_TRUE(zero);
    EXPECT_EQ(image.Read(buf, 3, 2, nullptr).Code(), 0);
    FillPattern(buf, sizeof buf, 0, 1);
    ASSERT_EQ(image.Write(buf, 4, 2, false).Code(), 0);
    zero = true;
    uint8_t back[1024];
    ASSERT_EQ(image.Read(back, 4, 2, &zero).Code(), 0);
    EXPECT_FALSE(zero);
    EXPECT_EQ(std::memcmp(buf, back, sizeof buf), 0);

    // The flag is ignored on write: a zero buffer still overwrites data.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(image.Write(buf, 4, 2, true).Code(), 0);
    ASSERT_EQ(image.Read(back, 4, 2, &zero).Code(), 0);
    EXPECT_TRUE(zero);
    EXPECT_EQ(image.Flush().Code(), 0);
    uint64_t start = 0, count = 8;
    EXPECT_EQ(image.Synchronization(buf, &start, &count).Code(), ImageStatus::NotSupported);
    EXPECT_EQ(image.GetBlockSize(), 65536u);
    image.Delete();
    EXPECT_FALSE(fs::exists(dir.Path("disk.img")));
}

// A created image's body is a hole: zero pieces written there stay holes and
// only data reaches the file, while zeros over written data are written.
TEST(RawImage, ZeroPiecesOfACreatedImageStayHoles)
{
    TempDir dir;
    const uint32_t kSectors = 8192; // 4 MiB
    CRawImageFile image;
    ASSERT_EQ(image.Create(dir.WPath("sparse.img").c_str(), kSectors).Code(), 0);
    std::vector<uint8_t> expect(size_t(kSectors) * 512, 0);
    std::vector<uint8_t> chunk(1 << 20, 0);

    // A chunk of zeros around 64 KiB of data, one flagged all-zero, one
    // flagged all-zero that is not (the bytes decide), then zeros over data.
    FillPattern(chunk.data() + 65536, 65536, 0, 3);
    ASSERT_EQ(image.Write(chunk.data(), 0, 2048, false).Code(), 0);
    std::copy(chunk.begin(), chunk.end(), expect.begin());
    std::vector<uint8_t> zeros(1 << 20, 0);
    ASSERT_EQ(image.Write(zeros.data(), 2048, 2048, true).Code(), 0);
    std::vector<uint8_t> odd(4096, 0);
    odd[100] = 9;
    ASSERT_EQ(image.Write(odd.data(), 4096 + 8, 8, true).Code(), 0);
    std::copy(odd.begin(), odd.end(), expect.begin() + (4096 + 8) * 512);
    ASSERT_EQ(image.Write(zeros.data(), 128, 64, true).Code(), 0); // over the first data
    std::fill(expect.begin() + 128 * 512, expect.begin() + 192 * 512, 0);
    ASSERT_EQ(image.Flush().Code(), 0);

    EXPECT_EQ(ReadAll(dir.Path("sparse.img")), expect);
    if (HolesWork(dir)) {
        // The 64 KiB of data (now zeros written over it) and one 4 KiB piece.
        int64_t data = DataBytes(dir.Path("sparse.img"));
        EXPECT_GE(data, 65536 + 4096);
        EXPECT_LE(data, 65536 + 4096 + 65536);
    }

    // An opened image has no known holes: zeros are written over its data.
    CRawImageFile opened;
    ASSERT_EQ(opened.Open(dir.WPath("sparse.img").c_str()).Code(), 0);
    ASSERT_EQ(opened.Write(zeros.data(), 4096, 64, true).Code(), 0);
    std::fill(expect.begin() + 4096 * 512, expect.begin() + 4160 * 512, 0);
    EXPECT_EQ(ReadAll(dir.Path("sparse.img")), expect);
}

// The look-ahead of an input keeps the end of the stretch of data it found
// until the reads pass it: a file that is all data is asked for its first
// hole once, not once every few MiB (on tmpfs each question walks the file
// from the position to its end). The bytes read are the file's.
// A file of bytes all data ("full.img"), its bytes returned.
std::vector<uint8_t> WriteFullFile(TempDir& dir, size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> data(bytes);
    FillPattern(data.data(), data.size(), 0, seed);
    WriteAll(dir.Path("full.img"), data);
    return data;
}

// Reads the input from its start to its end in chunks of 1 MiB, as a copy
// does, each chunk compared with the file's bytes.
void ReadThrough(CRawImageFile& input, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t at = 0; at < data.size(); at += chunk.size()) {
        bool zero = true;
        ASSERT_EQ(input.Read(chunk.data(), at / 512, uint32_t(chunk.size() / 512), &zero).Code(), 0);
        ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), data.begin() + ptrdiff_t(at))) << at;
        EXPECT_FALSE(zero);
    }
}

TEST(RawImage, TheLookAheadAsksForAHoleOncePerStretchOfData)
{
    TempDir dir;
    const std::vector<uint8_t> data = WriteFullFile(dir, 64 << 20, 5);
    CRawImageFile input(true);
    ASSERT_EQ(input.Open(dir.WPath("full.img").c_str()).Code(), 0);
    const long before = SyscallWatchSeekHoles();
    ReadThrough(input, data);
    EXPECT_LE(SyscallWatchSeekHoles() - before, 1);
}

// The look-ahead's asks for the data ahead go to the system on a thread of
// the image's: such an ask waits while the disk's queue is full (beside the
// output's large writes), and the reads' thread never does. The asks are
// made all the same, and the bytes read are the file's.
TEST(RawImage, TheLookAheadAsksForTheDataAheadOffTheReadsThread)
{
    TempDir dir;
    struct statfs volume;
    if (::statfs(dir.Path("").c_str(), &volume) == 0 && (volume.f_type == TMPFS_MAGIC || volume.f_type == RAMFS_MAGIC))
        GTEST_SKIP() << "the test folder is in memory, where an ask never waits";
    const std::vector<uint8_t> data = WriteFullFile(dir, 32 << 20, 9);
    SyscallWatchThisThread();
    const long here = SyscallWatchWillNeedsHere(), all = SyscallWatchWillNeeds();
    {
        CRawImageFile input(true);
        ASSERT_EQ(input.Open(dir.WPath("full.img").c_str()).Code(), 0);
        ReadThrough(input, data);
        // The image's thread takes its asks while the image is open.
        while (SyscallWatchWillNeeds() == all)
            std::this_thread::yield();
    }
    EXPECT_EQ(SyscallWatchWillNeedsHere(), here);
}

// A copy asks the input for a run of zeros before each chunk it reads. In
// the stretch of data the last question met, the answer is "none" without a
// call into the system; at a hole it is the hole's length, as the file
// gives it. Chunks of 64 KiB over 8 MiB of data, an 8 MiB hole, 8 MiB of
// data and an 8 MiB hole at the end.
TEST(RawImage, TheZeroRunsOfAnInputFollowItsHolesAndAskLittleInItsData)
{
    TempDir dir;
    if (!HolesWork(dir))
        GTEST_SKIP() << "the folder's file system keeps no holes";
    const uint64_t kStretch = 8 << 20, kChunk = 64 << 10;
    const std::string path = dir.Path("sparse.img");
    std::vector<uint8_t> data(kStretch);
    FillPattern(data.data(), data.size(), 0, 9);
    WriteAll(path, data);
    PatchFile(path, 2 * kStretch, data.data(), data.size());
    ASSERT_EQ(::truncate(path.c_str(), off_t(4 * kStretch)), 0);

    CRawImageFile input(true);
    ASSERT_EQ(input.Open(dir.WPath("sparse.img").c_str()).Code(), 0);
    const long before = SyscallWatchSeekData();
    std::vector<uint8_t> chunk(kChunk);
    for (uint64_t at = 0; at < 4 * kStretch;) {
        const uint64_t run = input.ZeroRunSectors(at / 512, (4 * kStretch - at) / 512);
        const bool inData = at < kStretch || (at >= 2 * kStretch && at < 3 * kStretch);
        if (!inData) {
            // The hole runs to the next data or to the end of the file.
            EXPECT_EQ(run * 512, (at < 2 * kStretch ? 2 * kStretch : 4 * kStretch) - at) << at;
            at += std::max<uint64_t>(run * 512, kChunk);
            continue;
        }
        EXPECT_EQ(run, 0u) << at;
        bool zero = true;
        ASSERT_EQ(input.Read(chunk.data(), at / 512, uint32_t(kChunk / 512), &zero).Code(), 0);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), data.begin() + (at % kStretch))) << at;
        at += kChunk;
    }
    // 256 chunks of data: a few questions per stretch, not one per chunk.
    EXPECT_LE(SyscallWatchSeekData() - before, 8);
}

// A created image's writes go to a thread of their own when the process may
// use more than one processor: one that fails there (here beyond the file
// size limit of the process) is never lost. A later write or the flush fails,
// every flush after it fails too, and writes that follow one another, even
// over the same place, land in the order they were made.
TEST(RawImage, AWriteThatFailsLaterIsReportedByTheFlush)
{
    TempDir dir;
    const uint32_t kSectors = 16384; // 8 MiB
    std::vector<uint8_t> data(65536);
    {
        CRawImageFile image;
        ASSERT_EQ(image.Create(dir.WPath("ordered.img").c_str(), kSectors).Code(), 0);
        std::vector<uint8_t> expect(size_t(kSectors) * 512, 0);
        for (uint32_t i = 0; i < 200; ++i) {
            const uint64_t sector = (i * 37) % (kSectors - 128);
            FillPattern(data.data(), data.size(), i, 5);
            ASSERT_EQ(image.Write(data.data(), sector, 128, false).Code(), 0);
            std::copy(data.begin(), data.end(), expect.begin() + long(sector * 512));
        }
        ASSERT_EQ(image.Flush().Code(), 0);
        EXPECT_EQ(ReadAll(dir.Path("ordered.img")), expect);
    }

    // Once held to one processor (the writes are made in the call: the one
    // beyond the limit fails itself), once with every processor (the failure
    // shows later, and the flush and every flush after it fail).
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int processors = CPU_COUNT(&all);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "writing thread" : "one processor");
        CRawImageFile image;
        const std::string name = threaded ? "limited2.img" : "limited1.img";
        if (threaded && processors < 2)
            continue;
        {
            std::optional<OneProcessor> held;
            if (!threaded)
                held.emplace();
            ASSERT_EQ(image.Create(dir.WPath(name).c_str(), kSectors).Code(), 0);
        }
        rlimit limit = was;
        limit.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        FillPattern(data.data(), data.size(), 0, 6);
        const int32_t before = image.Write(data.data(), 0, 128, false).Code();
        const int32_t beyond = image.Write(data.data(), 4096, 128, false).Code(); // at 2 MiB: beyond the limit
        int32_t after = 0;
        for (uint64_t sector = 128; sector < 1024; sector += 128)
            after |= image.Write(data.data(), sector, 128, false).Code();
        const int32_t flushed = image.Flush().Code();
        const int32_t again = image.Flush().Code();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
        EXPECT_EQ(before, 0);
        if (threaded) {
            EXPECT_EQ(flushed, ImageStatus::WriteFailed) << beyond << " " << after;
            EXPECT_EQ(again, ImageStatus::WriteFailed);
        } else {
            EXPECT_EQ(beyond, ImageStatus::WriteFailed);
            EXPECT_EQ(after, 0);
        }
        EXPECT_EQ(LastError(image), dir.WPath(name));
    }
    sigaction(SIGXFSZ, &old, nullptr);
}

} // namespace
