// The copy loops' buffers, their writes behind, and the reads of image data
// around the holes of their files.
#include "dux/formats/CopyBuffer.h"
#include "dux/formats/CreatedWrites.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/VdiFile.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/VmwareFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/tests/syscall_watch.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace disk_test;

namespace {

// Huge pages may be asked for (the system's setting is not "never").
bool HugePagesOffered()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(file, line);
    return !line.empty() && line.find("[never]") == std::string::npos;
}

TEST(CopyBuffer, LargeBuffersLieOnHugePageBoundaries)
{
    struct Case {
        size_t bytes;
        bool mapped;
    };
    const Case cases[] = {
        {0, false},
        {4096, false},
        {65536, false},
        {size_t(1) << 20, true},
        {size_t(8) << 20, true},
        {(size_t(8) << 20) + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        dux_formats::CopyBuffer buffer(c.bytes);
        EXPECT_EQ(buffer.Size(), c.bytes);
        EXPECT_EQ(buffer.Data() != nullptr, c.bytes > 0);
        EXPECT_EQ(buffer.Mapped(), c.mapped);
        if (c.mapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % dux_formats::CopyBuffer::kHugePage, 0u);
            // Where the system offers them it takes the request (where it
            // does not, it may take or refuse it: the buffer works alike).
            if (HugePagesOffered()) {
                EXPECT_TRUE(buffer.HugePages());
            }
        }
        if (c.bytes > 0) {
            // Every byte asked for is there to write and read back.
            buffer.Data()[0] = 1;
            buffer.Data()[c.bytes - 1] = 2;
            EXPECT_EQ(buffer.Data()[0] + buffer.Data()[c.bytes - 1], 3);
        }
    }
    // Made again, smaller: the old buffer goes, the new one is ordinary memory.
    dux_formats::CopyBuffer again(size_t(4) << 20);
    again.Reset(512);
    EXPECT_FALSE(again.Mapped());
    EXPECT_EQ(again.Size(), 512u);
}

// A file of 4 MiB: a hole, 64 KiB of data, a hole, 64 KiB of written zeros,
// a hole to the end.
class DataRead : public ::testing::Test {
protected:
    static constexpr uint64_t kData = MiB, kZeros = 3 * MiB, kPiece = 65536, kSize = 4 * MiB;

    void SetUp() override
    {
        m_path = m_dir.Path("sparse.bin");
        m_expect.assign(kSize, 0);
        FillPattern(m_expect.data() + kData, kPiece, kData, 3);
        int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kSize)), 0);
        ASSERT_EQ(::pwrite(fd, m_expect.data() + kData, kPiece, off_t(kData)), ssize_t(kPiece));
        ASSERT_EQ(::pwrite(fd, m_expect.data() + kZeros, kPiece, off_t(kZeros)), ssize_t(kPiece));
        ::close(fd);
        ASSERT_TRUE(m_file.OpenExisting(m_dir.WPath("sparse.bin"), false));
    }

    TempDir m_dir;
    std::string m_path;
    std::vector<uint8_t> m_expect;
    dux_formats::DiskFile m_file;
};

TEST_F(DataRead, HolesAreNotReadAndOnlyDataIsTested)
{
    if (!HolesWork(m_dir))
        GTEST_SKIP() << "the folder's file system keeps no holes";
    struct Case {
        uint64_t offset, size;
        bool zero; // the range reads as zeros
        uint64_t readMax; // bytes read from the file at most
    };
    const Case cases[] = {
        {0, kData, true, 0}, // hole only
        {0, kSize, false, 2 * kPiece}, // all of it: the two pieces of data
        {kData + 4096, 8192, false, 8192}, // inside the data
        {kData - 4096, kPiece + 8192, false, kPiece}, // data with holes on both sides
        {kZeros, kPiece, true, kPiece}, // written zeros are read and tested
        {kZeros + kPiece, kSize - kZeros - kPiece, true, 0}, // the hole at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> got(c.size, 0xEE);
        bool zero = true;
        const long long before = SyscallWatchReadBytes();
        ASSERT_FALSE(m_file.ReadData(c.offset, got.data(), got.size(), &zero));
        EXPECT_LE(SyscallWatchReadBytes() - before, (long long)c.readMax);
        EXPECT_EQ(zero, c.zero);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), m_expect.begin() + long(c.offset)));
    }
    // A range already known to hold data is read without the zero test's flag changing back.
    std::vector<uint8_t> got(kPiece);
    bool zero = false;
    ASSERT_FALSE(m_file.ReadData(kZeros, got.data(), got.size(), &zero));
    EXPECT_FALSE(zero);
}

TEST_F(DataRead, APastTheEndReadFailsShortAndAWriteIsSeen)
{
    std::vector<uint8_t> got(2 * kPiece);
    bool zero = true;
    const dux::Error failure = m_file.ReadData(kSize - kPiece, got.data(), got.size(), &zero);
    EXPECT_TRUE(failure);
    EXPECT_TRUE(m_file.LastWasShort());
    // The reason names the file, where the read was and what was missing.
    const std::wstring reason = failure.Reason();
    EXPECT_EQ(
        reason.rfind(m_dir.WPath("sparse.bin") + L" ends at byte " + std::to_wstring(kSize) + L", inside the ", 0), 0u)
        << dux_formats::WideToUtf8(reason);
    EXPECT_TRUE(reason.ends_with(L" (" + std::to_wstring(kPiece) + L" bytes missing)"))
        << dux_formats::WideToUtf8(reason);

    // A hole found before, written since: the next read has the data.
    dux_formats::DiskFile writable;
    ASSERT_TRUE(writable.OpenExisting(m_dir.WPath("sparse.bin"), true));
    ASSERT_FALSE(writable.ReadData(0, got.data(), got.size(), &zero));
    EXPECT_TRUE(zero);
    std::vector<uint8_t> data(kPiece);
    FillPattern(data.data(), data.size(), 0, 9);
    ASSERT_TRUE(writable.WriteAt(0, data.data(), data.size()));
    ASSERT_FALSE(writable.ReadData(0, got.data(), kPiece, &zero));
    EXPECT_FALSE(zero);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
}

// Images whose blocks hold a little data each, in files with holes: a read
// of the whole disk gives the data and reads little more than it.
TEST(DataReadImages, ABlockIsReadWhereItsFileHoldsData)
{
    TempDir dir;
    if (!HolesWork(dir))
        GTEST_SKIP() << "the folder's file system keeps no holes";
    const uint64_t kSectors = 131072; // 64 MiB
    struct Case {
        ImageFileType type;
        const char* name;
    };
    const Case cases[] = {
        {IMAGE_TYPE_VHDX_DYNAMIC, "d.vhdx"},
        {IMAGE_TYPE_VHDX_FIXED, "f.vhdx"},
        {IMAGE_TYPE_VHD_DYNAMIC, "d.vhd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool vhdx = c.type != IMAGE_TYPE_VHD_DYNAMIC;
        std::unique_ptr<MicrosoftFile> image;
        if (vhdx)
            image = std::make_unique<CVHDXFile>();
        else
            image = std::make_unique<CVHDFile>();
        ASSERT_EQ(image->Create(dir.WPath(c.name).c_str(), kSectors, c.type, nullptr, nullptr).Code(), 0);
        std::vector<uint8_t> expect(kSectors * 512, 0);
        std::vector<uint8_t> piece(65536);
        // 64 KiB in every 8 MiB.
        for (uint64_t at = 0; at < kSectors; at += 16384) {
            FillPattern(piece.data(), piece.size(), at, 4);
            ASSERT_EQ(image->Write(piece.data(), at + 100, uint32_t(piece.size() / 512), false).Code(), 0);
            std::copy(piece.begin(), piece.end(), expect.begin() + long((at + 100) * 512));
        }
        ASSERT_EQ(image->Flush().Code(), 0);
        image.reset();

        std::unique_ptr<MicrosoftFile> back;
        if (vhdx)
            back = std::make_unique<CVHDXFile>(true);
        else
            back = std::make_unique<CVHDFile>(1);
        ASSERT_EQ(back->Open(dir.WPath(c.name).c_str()).Code(), 0);
        const long long before = SyscallWatchReadBytes();
        EXPECT_EQ(ReadWholeImage(*back, 16384), expect);
        // The data, its sector bitmaps and block edges: far less than the
        // blocks' 64 MiB.
        EXPECT_LE(SyscallWatchReadBytes() - before, (long long)(4 * MiB));
    }
}

// A new file of size bytes of the folder, all of it fresh (reading as zeros).
void CreateFresh(TempDir& dir, dux_formats::DiskFile& file, size_t size)
{
    ASSERT_TRUE(file.CreateNew(dir.WPath("out.bin")));
    ASSERT_TRUE(file.SetSize(size));
    file.SetFreshRange(0, size);
}

// The writes handed to the write-behind thread land as given, in their order:
// a later write over an earlier one wins, whether the pieces were joined on
// the way or not, and plain writes keep their place among image-data ones.
TEST(WriteBehind, WritesLandInTheOrderGiven)
{
    TempDir dir;
    dux_formats::DiskFile file;
    constexpr size_t kSize = 3 * MiB;
    ASSERT_NO_FATAL_FAILURE(CreateFresh(dir, file, kSize));
    std::vector<uint8_t> expect(kSize, 0);
    {
        dux_formats::WriteBehind writer(file);
        auto write = [&](uint64_t offset, size_t size, uint32_t seed, bool imageData) {
            std::vector<uint8_t> bytes(size);
            FillPattern(bytes.data(), size, offset, seed);
            std::copy(bytes.begin(), bytes.end(), expect.begin() + long(offset));
            ASSERT_TRUE(writer.Write(offset, bytes.data(), size, imageData));
        };
        // Small pieces that follow each other (joined up to the join size and
        // past it), then writes over parts of them, then zeros over data.
        for (uint64_t at = 0; at < 2 * MiB; at += 4096)
            write(at, 4096, 1, true);
        write(4096, 8192, 2, true);
        write(12288, 4096, 3, false);
        write(MiB - 512, 1024, 4, true);
        std::vector<uint8_t> zeros(65536, 0);
        std::fill(expect.begin() + long(MiB), expect.begin() + long(MiB + zeros.size()), uint8_t(0));
        ASSERT_TRUE(writer.Write(MiB, zeros.data(), zeros.size()));
        write(2 * MiB + 65536, 4096, 5, true); // after a gap that stays a hole
        ASSERT_TRUE(writer.Wait());
    }
    std::vector<uint8_t> got(kSize, 0xEE);
    ASSERT_FALSE(file.Read(0, got.data(), got.size()));
    EXPECT_TRUE(got == expect);
}

// A new file of the folder, opened without write access: its writes fail.
void OpenRefusingWrites(TempDir& dir, dux_formats::DiskFile& file)
{
    {
        dux_formats::DiskFile made;
        ASSERT_TRUE(made.CreateNew(dir.WPath("in.bin")));
    }
    ASSERT_TRUE(file.OpenExisting(dir.WPath("in.bin"), false));
}

// A write that fails makes the wait and every later write fail, and the
// file keeps the reason.
TEST(WriteBehind, AFailedWriteFailsTheWaitAndEveryLaterWrite)
{
    TempDir dir;
    dux_formats::DiskFile file;
    ASSERT_NO_FATAL_FAILURE(OpenRefusingWrites(dir, file));
    dux_formats::WriteBehind writer(file);
    std::vector<uint8_t> bytes(4096, 7);
    EXPECT_TRUE(writer.Write(0, bytes.data(), bytes.size())); // handed over: its failure comes later
    EXPECT_FALSE(writer.Wait());
    EXPECT_EQ(file.LastError(), EBADF);
    EXPECT_FALSE(writer.Write(4096, bytes.data(), bytes.size()));
    EXPECT_FALSE(writer.Wait());
}

// Kept writes (the thread reads the caller's bytes) and copied ones keep one
// order: kept pieces side by side in the caller's buffer and in the file are
// joined, and what the caller does with a buffer once its mark is released
// no longer reaches the file.
TEST(WriteBehind, KeptWritesLandInOrderAmongCopiedOnes)
{
    TempDir dir;
    dux_formats::DiskFile file;
    constexpr size_t kSize = 3 * MiB;
    ASSERT_NO_FATAL_FAILURE(CreateFresh(dir, file, kSize));
    std::vector<uint8_t> expect(kSize, 0);
    std::vector<uint8_t> kept(2 * MiB); // the caller's buffers, 64 KiB each, in turn
    {
        dux_formats::WriteBehind writer(file);
        uint64_t last = 0;
        auto keep = [&](uint64_t offset, size_t at, size_t size, uint32_t seed) {
            FillPattern(kept.data() + at, size, offset, seed);
            std::copy(kept.begin() + long(at), kept.begin() + long(at + size), expect.begin() + long(offset));
            uint64_t mark = 0;
            ASSERT_TRUE(writer.WriteKept(offset, kept.data() + at, size, true, &mark));
            EXPECT_GT(mark, last); // marks grow in the order given
            last = mark;
        };
        auto copy = [&](uint64_t offset, size_t size, uint32_t seed, bool imageData) {
            std::vector<uint8_t> bytes(size);
            FillPattern(bytes.data(), size, offset, seed);
            std::copy(bytes.begin(), bytes.end(), expect.begin() + long(offset));
            ASSERT_TRUE(writer.Write(offset, bytes.data(), size, imageData));
        };
        // Whole buffers that follow each other in the file, past the join
        // size; then copied writes over some of them and kept writes over
        // copied ones; then one out of its place in the caller's memory.
        for (size_t i = 0; i < 32; ++i)
            keep(i * 65536, i * 65536, 65536, 1);
        writer.Release(last);
        copy(4096, 8192, 2, true);
        copy(65536, 512, 3, false);
        keep(4096, 0, 4096, 4);
        copy(2 * MiB, 65536, 5, true);
        keep(2 * MiB + 4096, 65536 * 5, 4096, 6);
        keep(2 * MiB + 8192, 65536 * 2, 4096, 7); // continues in the file, not in memory
        ASSERT_TRUE(writer.Wait());
        writer.Release(last);
    }
    std::fill(kept.begin(), kept.end(), uint8_t(0xAB)); // let go of: the file keeps what was given
    std::vector<uint8_t> got(kSize, 0xEE);
    ASSERT_FALSE(file.Read(0, got.data(), got.size()));
    EXPECT_TRUE(got == expect);
}

// A file whose first write waits at a gate, and which says when it is there.
class GatedFile : public dux_formats::DiskFile {
public:
    std::mutex lock;
    std::condition_variable changed;
    bool atGate = false, open = false, written = false;

protected:
    long RawWrite(const void* buffer, size_t size, uint64_t offset) override
    {
        std::unique_lock<std::mutex> held(lock);
        atGate = true;
        changed.notify_all();
        changed.wait(held, [&] { return open; });
        held.unlock();
        const long done = DiskFile::RawWrite(buffer, size, offset);
        held.lock();
        written = true;
        return done;
    }
};

// The caller gets a kept buffer back only once the thread has written it.
TEST(WriteBehind, AKeptBufferIsTheCallersAgainOnlyOnceWritten)
{
    TempDir dir;
    GatedFile file;
    ASSERT_TRUE(file.CreateNew(dir.WPath("out.bin")));
    std::vector<uint8_t> bytes(65536);
    FillPattern(bytes.data(), bytes.size(), 0, 8);
    const std::vector<uint8_t> given = bytes;
    dux_formats::WriteBehind writer(file);
    uint64_t mark = 0;
    ASSERT_TRUE(writer.WriteKept(0, bytes.data(), bytes.size(), false, &mark));
    std::atomic<bool> released{false};
    bool writtenWhenReleased = false;
    std::thread caller([&] {
        writer.Release(mark);
        std::lock_guard<std::mutex> held(file.lock);
        writtenWhenReleased = file.written;
        released = true;
    });
    {
        std::unique_lock<std::mutex> held(file.lock);
        file.changed.wait(held, [&] { return file.atGate; });
        EXPECT_FALSE(released); // the write has not taken the bytes yet
        file.open = true;
        file.changed.notify_all();
    }
    caller.join();
    EXPECT_TRUE(writtenWhenReleased);
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    ASSERT_TRUE(writer.Wait());
    std::vector<uint8_t> got(bytes.size());
    ASSERT_FALSE(file.Read(0, got.data(), got.size()));
    EXPECT_TRUE(got == given);
}

// A kept write that fails lets go of its buffer and of every one after it
// (they are dropped unread), and fails the wait and every later write.
TEST(WriteBehind, AFailedKeptWriteFailsTheWaitAndLetsGoOfTheBuffers)
{
    TempDir dir;
    dux_formats::DiskFile file;
    ASSERT_NO_FATAL_FAILURE(OpenRefusingWrites(dir, file));
    dux_formats::WriteBehind writer(file);
    std::vector<uint8_t> bytes(3 * 4096, 7);
    uint64_t first = 0, second = 0;
    EXPECT_TRUE(writer.WriteKept(0, bytes.data(), 4096, true, &first)); // its failure comes later
    writer.Release(first);
    EXPECT_FALSE(writer.WriteKept(4096, bytes.data() + 4096, 4096, true, &second));
    EXPECT_EQ(second, 0u); // nothing kept
    writer.Release(UINT64_MAX); // nothing is on its way: returns
    EXPECT_FALSE(writer.Wait());
    EXPECT_EQ(file.LastError(), EBADF);
    EXPECT_FALSE(writer.Write(8192, bytes.data() + 8192, 4096));
}

// The writers of created images whose writes go out on a thread of their
// own: the file each makes, and how it is made and opened again.
struct ThreadedOutput {
    const char* name;
    const char* file;
    std::function<std::unique_ptr<IImageFile>(const std::wstring& path, uint64_t sectors)> create; // null on failure
    std::function<std::unique_ptr<IImageFile>()> reader;
    // A file size limit past the image's first 64 KiB of data and before
    // its last (the offset of a 4 MiB disk's last chunk).
    uint64_t limit = 3 << 20;
};

const ThreadedOutput kThreadedOutputs[] = {
    {"raw", "out.img",
     [](const std::wstring& path, uint64_t sectors) -> std::unique_ptr<IImageFile> {
         auto image = std::make_unique<CRawImageFile>();
         return image->Create(path.c_str(), sectors).Code() == 0 ? std::move(image) : nullptr;
     },
     [] { return std::make_unique<CRawImageFile>(true); }},
    {"fixed VHD", "out.vhd",
     [](const std::wstring& path, uint64_t sectors) -> std::unique_ptr<IImageFile> {
         auto image = std::make_unique<CVHDFile>();
         return image->Create(path.c_str(), sectors, IMAGE_TYPE_VHD_FIXED, nullptr, nullptr).Code() == 0
                    ? std::move(image)
                    : nullptr;
     },
     [] { return std::make_unique<CVHDFile>(1); }},
    {"dynamic VHD", "out.vhd",
     [](const std::wstring& path, uint64_t sectors) -> std::unique_ptr<IImageFile> {
         auto image = std::make_unique<CVHDFile>();
         return image->Create(path.c_str(), sectors, IMAGE_TYPE_VHD_DYNAMIC, nullptr, nullptr).Code() == 0
                    ? std::move(image)
                    : nullptr;
     },
     [] { return std::make_unique<CVHDFile>(1); }},
    {"flat VMDK", "out.vmdk",
     [](const std::wstring& path, uint64_t sectors) -> std::unique_ptr<IImageFile> {
         auto image = std::make_unique<VMwareFile>();
         return image->Create(path.c_str(), sectors, monolithicFlat, nullptr, nullptr).Code() == 0 ? std::move(image)
                                                                                                   : nullptr;
     },
     [] { return std::make_unique<VMwareFile>(); }},
    {"pre-allocated VDI", "out.vdi",
     [](const std::wstring& path, uint64_t sectors) -> std::unique_ptr<IImageFile> {
         auto image = std::make_unique<VDIFile>();
         return image->Create(path.c_str(), sectors).Code() == 0 ? std::move(image) : nullptr;
     },
     [] { return std::make_unique<VDIFile>(); }},
    // The data of both VHDX files starts at 4 MiB.
    {"dynamic VHDX", "out.vhdx",
     [](const std::wstring& path, uint64_t sectors) -> std::unique_ptr<IImageFile> {
         auto image = std::make_unique<CVHDXFile>();
         return image->Create(path.c_str(), sectors, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr).Code() == 0
                    ? std::move(image)
                    : nullptr;
     },
     [] { return std::make_unique<CVHDXFile>(true); }, 6 << 20},
    {"fixed VHDX", "out.vhdx",
     [](const std::wstring& path, uint64_t sectors) -> std::unique_ptr<IImageFile> {
         auto image = std::make_unique<CVHDXFile>();
         return image->Create(path.c_str(), sectors, IMAGE_TYPE_VHDX_FIXED, nullptr, nullptr).Code() == 0
                    ? std::move(image)
                    : nullptr;
     },
     [] { return std::make_unique<CVHDXFile>(true); }, 6 << 20},
};

// Writes into a created image as the copy loop does: chunks from a few
// buffers side by side, taken in turn, each kept by the image until it lets
// go of it (WriteKept, ReleaseKept), among plain writes; expect follows
// what the disk must hold.
class KeptChunks {
public:
    static constexpr uint32_t kChunkSectors = 128;
    KeptChunks(IImageFile& image, std::vector<uint8_t>& expect)
        : m_image(image), m_expect(expect), m_buffers(kBuffers * kChunkSectors * 512)
    { }
    ~KeptChunks() { LetGo(); }
    // A chunk of count sectors (at most kChunkSectors) of the pattern seed at first.
    dux::Error Kept(uint64_t first, uint32_t count, uint32_t seed)
    {
        Slot& slot = m_slots[m_next];
        if (slot.kept != 0)
            m_image.ReleaseKept(slot.kept);
        slot.kept = 0;
        uint8_t* bytes = m_buffers.data() + m_next * kChunkSectors * 512;
        FillPattern(bytes, size_t(count) * 512, first * 512, seed);
        std::memcpy(m_expect.data() + first * 512, bytes, size_t(count) * 512);
        dux::Error failure = m_image.WriteKept(bytes, first, count, false, &slot.kept);
        if (slot.kept != 0)
            m_next = (m_next + 1) % kBuffers;
        return failure;
    }
    dux::Error Plain(uint64_t first, uint32_t count, uint32_t seed)
    {
        std::vector<uint8_t> bytes(size_t(count) * 512);
        FillPattern(bytes.data(), bytes.size(), first * 512, seed);
        std::copy(bytes.begin(), bytes.end(), m_expect.begin() + long(first * 512));
        return m_image.Write(bytes.data(), first, count, false);
    }
    // Every buffer let go of, and then changed: the image holds what it was given.
    void LetGo()
    {
        for (Slot& slot : m_slots) {
            if (slot.kept != 0)
                m_image.ReleaseKept(slot.kept);
            slot.kept = 0;
        }
        std::fill(m_buffers.begin(), m_buffers.end(), uint8_t(0xAB));
    }

private:
    static constexpr size_t kBuffers = 4;
    struct Slot {
        uint64_t kept = 0;
    };
    IImageFile& m_image;
    std::vector<uint8_t>& m_expect;
    std::vector<uint8_t> m_buffers;
    Slot m_slots[kBuffers];
    size_t m_next = 0;
};

// Kept and plain writes land in the order given (a later one over an
// earlier one wins), a read in between sees what was written before it, and
// the flushed image, opened again, reads back whole.
TEST(WriteBehindImages, WritesLandInOrderAndTheImageReadsBackWhole)
{
    UsePhraseIds();
    for (const ThreadedOutput& output : kThreadedOutputs) {
        SCOPED_TRACE(output.name);
        TempDir dir;
        constexpr uint64_t kSectors = 8192; // 4 MiB
        std::vector<uint8_t> expect(kSectors * 512, 0);
        {
            std::unique_ptr<IImageFile> image = output.create(dir.WPath(output.file), kSectors);
            ASSERT_NE(image, nullptr);
            KeptChunks chunks(*image, expect);
            for (uint64_t first = 0; first < 4096; first += KeptChunks::kChunkSectors)
                ASSERT_EQ(chunks.Kept(first, KeptChunks::kChunkSectors, 1).Code(), 0);
            ASSERT_EQ(chunks.Plain(100, 200, 2).Code(), 0);
            ASSERT_EQ(chunks.Kept(200, 64, 3).Code(), 0);
            ASSERT_EQ(chunks.Kept(250, 8, 4).Code(), 0);
            ASSERT_EQ(chunks.Plain(512, 3584, 7).Code(), 0); // large: most likely still on its way when read
            std::vector<uint8_t> got(4096 * 512, 0xEE);
            bool zero = true;
            ASSERT_EQ(image->Read(got.data(), 0, 4096, &zero).Code(), 0);
            EXPECT_FALSE(zero);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expect.begin()));
            ASSERT_EQ(chunks.Kept(kSectors - 128, 128, 5).Code(), 0); // after the read: still on the thread
            ASSERT_EQ(chunks.Plain(kSectors - 64, 8, 6).Code(), 0);
            chunks.LetGo();
            ASSERT_EQ(image->Flush().Code(), 0) << dux_formats::WideToUtf8(LastError(*image));
        }
        std::unique_ptr<IImageFile> back = output.reader();
        ASSERT_EQ(back->Open(dir.WPath(output.file).c_str()).Code(), 0);
        ASSERT_EQ(back->GetCapacityInSectors(), kSectors);
        EXPECT_TRUE(ReadWholeImage(*back) == expect);
    }
}

// A process file-size limit for one test: writes past it fail (EFBIG)
// instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = rlim_t(bytes);
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    bool Set() const { return m_set; }
    void Lift()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_old);
        m_set = false;
        if (m_oldHandler != SIG_ERR)
            std::signal(SIGXFSZ, m_oldHandler);
        m_oldHandler = SIG_ERR;
    }

private:
    rlimit m_old{};
    bool m_set = false;
    void (*m_oldHandler)(int) = SIG_ERR;
};

// A write that fails on the thread fails the next write and the flush, each
// with the system's reason, however the writes after it were given.
TEST(WriteBehindImages, AFailedWriteFailsTheNextWriteAndTheFlushWithItsReason)
{
    if (!dux_formats::WriteBehind::Worthwhile())
        GTEST_SKIP() << "one processor: the writes go straight into the file";
    UsePhraseIds();
    const std::string reason = std::strerror(EFBIG);
    for (const ThreadedOutput& output : kThreadedOutputs) {
        for (const bool keptAfter : {true, false}) {
            SCOPED_TRACE(std::string(output.name) + (keptAfter ? ", kept write after it" : ", plain write after it"));
            TempDir dir;
            constexpr uint64_t kSectors = 8192;
            std::vector<uint8_t> expect(kSectors * 512, 0);
            std::unique_ptr<IImageFile> image = output.create(dir.WPath(output.file), kSectors);
            ASSERT_NE(image, nullptr);
            KeptChunks chunks(*image, expect);
            ASSERT_EQ(chunks.Kept(0, 128, 1).Code(), 0);
            {
                // Past the first write's bytes (a VDI's data starts at 2 MiB),
                // which may still be on the thread.
                FileSizeLimit limit(output.limit);
                ASSERT_TRUE(limit.Set());
                ASSERT_EQ(chunks.Kept(kSectors - 128, 128, 2).Code(), 0); // handed over: it fails on the thread
                chunks.LetGo(); // once let go of, the write is done: failed
            }
            const dux::Error next = keptAfter ? chunks.Kept(256, 128, 3) : chunks.Plain(256, 128, 3);
            EXPECT_NE(next.Code(), 0);
            EXPECT_NE(dux_formats::WideToUtf8(next.Reason()).find(reason), std::string::npos)
                << dux_formats::WideToUtf8(next.Reason());
            const dux::Error flushed = image->Flush();
            EXPECT_NE(flushed.Code(), 0);
            EXPECT_NE(dux_formats::WideToUtf8(flushed.Reason()).find(reason), std::string::npos)
                << dux_formats::WideToUtf8(flushed.Reason());
            EXPECT_NE(image->Flush().Code(), 0); // and stays failed
        }
    }
}

} // namespace

namespace {

// The threads of this process, by their ids.
std::set<std::string> Tasks()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

} // namespace

// A created image's write thread starts with its first write: an image whose
// bytes the system moves into its file (or that writes nothing) starts none.
TEST(WriteBehind, ACreatedImageStartsItsWriteThreadWithItsFirstWrite)
{
    if (!dux_formats::WriteBehind::Worthwhile())
        GTEST_SKIP() << "one processor: the writes go straight into the file";
    TempDir dir;
    dux_formats::DiskFile file;
    ASSERT_NO_FATAL_FAILURE(CreateFresh(dir, file, MiB));
    const std::set<std::string> before = Tasks();
    auto started = [&before] {
        const std::set<std::string> now = Tasks();
        return std::count_if(now.begin(), now.end(), [&before](const std::string& id) { return !before.count(id); });
    };
    std::vector<uint8_t> bytes(4096);
    FillPattern(bytes.data(), bytes.size(), 0, 9);
    {
        dux_formats::CreatedWrites writes(file);
        writes.Start();
        EXPECT_TRUE(writes.Threaded());
        EXPECT_EQ(started(), 0);
        ASSERT_TRUE(writes.Write(8192, bytes.data(), bytes.size(), true));
        EXPECT_EQ(started(), 1);
        ASSERT_TRUE(writes.Finish(true));
    }
    std::vector<uint8_t> got(bytes.size());
    ASSERT_FALSE(file.Read(8192, got.data(), got.size()));
    EXPECT_TRUE(got == bytes);
}
