// Moves of file ranges by the system: a move in parts on several threads
// lands whole and in place, and a part that does not land fails or finishes
// the move the way copy_file_range alone does.
#include "dux/formats/DiskFile.h"
#include "dux/formats/tests/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cerrno>
#include <optional>
#include <vector>

using namespace disk_test;

namespace {

// A source file of pattern bytes and a destination of other bytes, both open.
class FileMove : public ::testing::Test {
protected:
    void Make(const TempDir& dir, uint64_t sourceBytes, uint64_t destinationBytes)
    {
        m_source.resize(size_t(sourceBytes));
        FillPattern(m_source.data(), m_source.size(), 0, 7);
        WriteAll(dir.Path("from.img"), m_source);
        m_destination.resize(size_t(destinationBytes));
        FillPattern(m_destination.data(), m_destination.size(), 0, 99);
        WriteAll(dir.Path("to.img"), m_destination);
        m_from = ::open(dir.Path("from.img").c_str(), O_RDONLY | O_CLOEXEC);
        m_to = ::open(dir.Path("to.img").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_from, 0);
        ASSERT_GE(m_to, 0);
    }
    void TearDown() override
    {
        if (m_from >= 0)
            ::close(m_from);
        if (m_to >= 0)
            ::close(m_to);
    }
    // The destination as it must read after size bytes of the source from
    // fromOffset landed at toOffset.
    std::vector<uint8_t> Expected(uint64_t fromOffset, uint64_t toOffset, uint64_t size) const
    {
        std::vector<uint8_t> bytes = m_destination;
        if (bytes.size() < toOffset + size)
            bytes.resize(size_t(toOffset + size), 0);
        std::copy_n(m_source.begin() + ptrdiff_t(fromOffset), size_t(size), bytes.begin() + ptrdiff_t(toOffset));
        return bytes;
    }

    std::vector<uint8_t> m_source, m_destination;
    int m_from = -1, m_to = -1;
};

TEST_F(FileMove, AMoveInPartsLandsWholeAndInPlace)
{
    struct Case {
        unsigned parts;
        uint64_t fromOffset, toOffset, size;
        uint64_t destinationBytes; // before the move
    };
    // clang-format off
    const Case cases[] = {
        {2, 0,        0,              16 * MiB,             16 * MiB},          // in place of bytes there
        {4, 3 * 512,  5 * 4096 + 512, 9 * MiB + 1536,       0},                 // grows an empty file
        {3, 4096,     7 * MiB + 100,  10 * MiB + 4095,      8 * MiB},           // past the end, unaligned
        {4, 512,      12 * KiB,       5 * MiB,              20 * MiB + 3},      // inside, bytes after stay
        {4, 0,        100,            3 * 4096 + 100,       0},                 // fewer pages than parts
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parts << " parts of " << c.size << " bytes at " << c.toOffset);
        TempDir dir;
        Make(dir, c.fromOffset + c.size + 4096, c.destinationBytes);
        bool refused = true;
        int error = -1;
        EXPECT_TRUE(dux_formats::MoveFileRangeInParts(m_from, c.fromOffset, m_to, c.toOffset, c.size, c.parts, &refused,
                                                      &error));
        EXPECT_FALSE(refused);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(ReadAll(dir.Path("to.img")) == Expected(c.fromOffset, c.toOffset, c.size));
    }
}

TEST_F(FileMove, ASourceThatEndsInOnePartFailsTheMoveAsRefused)
{
    // The source ends part way through the second of four parts: the move
    // is not reported done; copy_file_range's move of the whole range takes
    // what there is, and the file ends where its bytes end, not at the end
    // the parts had made room for.
    TempDir dir;
    const uint64_t size = 16 * MiB, toOffset = 4096, sourceBytes = 5 * MiB + 512;
    Make(dir, sourceBytes, 0);
    bool refused = false;
    int error = -1;
    EXPECT_FALSE(dux_formats::MoveFileRangeInParts(m_from, 0, m_to, toOffset, size, 4, &refused, &error));
    EXPECT_TRUE(refused);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(ReadAll(dir.Path("to.img")) == Expected(0, toOffset, sourceBytes));
}

// While it lives, files of this process grow to at most bytes, and a write
// past it fails with EFBIG instead of ending the process.
class MoveSizeLimit {
public:
    explicit MoveSizeLimit(uint64_t bytes)
    {
        m_held = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_signal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = rlim_t(bytes);
        m_held = m_held && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~MoveSizeLimit()
    {
        if (m_held)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_signal);
    }
    MoveSizeLimit(const MoveSizeLimit&) = delete;
    MoveSizeLimit& operator=(const MoveSizeLimit&) = delete;
    bool Held() const { return m_held; }

private:
    rlimit m_old{};
    sighandler_t m_signal = SIG_DFL;
    bool m_held = false;
};

TEST_F(FileMove, AFileThatCannotGrowFailsTheMoveWithTheSystemsError)
{
    TempDir dir;
    Make(dir, 16 * MiB, 2 * MiB);
    MoveSizeLimit limit(6 * MiB);
    ASSERT_TRUE(limit.Held());
    bool refused = true;
    int error = 0;
    EXPECT_FALSE(dux_formats::MoveFileRangeInParts(m_from, 0, m_to, 0, 16 * MiB, 4, &refused, &error));
    EXPECT_FALSE(refused);
    EXPECT_EQ(error, EFBIG);
}

TEST_F(FileMove, ALargeMoveIntoTmpfsLandsWholeAndInPlace)
{
    struct statfs volume;
    if (::statfs("/dev/shm", &volume) != 0 || volume.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::optional<TempDir> dir;
    {
        w32::testing::ScopedEnv tmp("TMPDIR", std::string("/dev/shm"));
        dir.emplace();
    }
    Make(*dir, 24 * MiB, 1 * MiB);
    const uint64_t fromOffset = 512, toOffset = 64 * KiB + 512, size = 20 * MiB + 512;
    bool refused = true;
    int error = -1;
    EXPECT_TRUE(dux_formats::CopyFileRange(m_from, fromOffset, m_to, toOffset, size, &refused, &error));
    EXPECT_FALSE(refused);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(ReadAll(dir->Path("to.img")) == Expected(fromOffset, toOffset, size));
}

// A DiskFile of tmpfs hands its moves to threads of its own: whatever the
// file is asked next (a read, a write over moved bytes, a cut, a sync, its
// close), the moves before it have landed, also where the caller closed its
// source meanwhile, and from a source on another file system (which the
// system does not move from: those bytes are read and written).
TEST_F(FileMove, MovesIntoATmpfsFileHaveLandedBeforeItsNextUse)
{
    struct statfs volume;
    if (::statfs("/dev/shm", &volume) != 0 || volume.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    enum class Next { Read, WriteOver, Cut, CloseSource, CloseFile };
    const struct {
        const char* name;
        Next next;
    } cases[] = {{"a read of moved bytes", Next::Read},
                 {"a write over moved bytes", Next::WriteOver},
                 {"a cut through them", Next::Cut},
                 {"the caller's source closed, then a sync", Next::CloseSource},
                 {"a close without a sync", Next::CloseFile}};
    constexpr uint64_t kDisk = 40 * MiB, kCluster = 64 * KiB;
    for (const bool sourceOnTmpfs : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (sourceOnTmpfs ? "" : ", the source elsewhere"));
            std::optional<TempDir> dir;
            {
                w32::testing::ScopedEnv tmp("TMPDIR", std::string("/dev/shm"));
                dir.emplace();
            }
            TempDir elsewhere;
            Make(sourceOnTmpfs ? *dir : elsewhere, 20 * MiB, 0);
            dux_formats::DiskFile file;
            ASSERT_TRUE(file.CreateNew(dir->WPath("out.img")));
            ASSERT_TRUE(file.SetSize(kDisk));
            std::vector<uint8_t> model(static_cast<size_t>(kDisk), 0);
            // Clusters in order from the source, landing in runs of 1 MiB with a
            // hole of 1 MiB after each (an image's data into a raw disk), and one
            // large move at the end.
            uint64_t from = 0;
            for (uint64_t run = 0; run < 16; ++run)
                for (uint64_t at = run * 2 * MiB; at < run * 2 * MiB + MiB; at += kCluster, from += kCluster) {
                    bool refused = true;
                    ASSERT_TRUE(file.CopyFrom(m_from, from, at, kCluster, &refused));
                    EXPECT_FALSE(refused);
                    std::copy_n(m_source.begin() + ptrdiff_t(from), kCluster, model.begin() + ptrdiff_t(at));
                }
            // Small moves apart from each other (the runs of a sparse input),
            // each in the hole after a run: each a job of its own.
            for (uint64_t run = 0; run < 16; ++run) {
                const uint64_t at = run * 2 * MiB + MiB + run * 8 * KiB, source = run * 40 * KiB + 512;
                bool refused = true;
                ASSERT_TRUE(file.CopyFrom(m_from, source, at, 4 * KiB + 512, &refused));
                EXPECT_FALSE(refused);
                std::copy_n(m_source.begin() + ptrdiff_t(source), 4 * KiB + 512, model.begin() + ptrdiff_t(at));
            }
            bool refused = true;
            ASSERT_TRUE(file.CopyFrom(m_from, 7 * KiB, 32 * MiB + 512, 4 * MiB + 1536, &refused));
            std::copy_n(m_source.begin() + ptrdiff_t(7 * KiB), 4 * MiB + 1536,
                        model.begin() + ptrdiff_t(32 * MiB + 512));
            switch (c.next) {
            case Next::Read: {
                std::vector<uint8_t> back(static_cast<size_t>(kDisk));
                ASSERT_FALSE(file.Read(0, back.data(), back.size()));
                EXPECT_TRUE(back == model);
                break;
            }
            case Next::WriteOver: {
                const std::vector<uint8_t> over(3 * MiB, 0x5a);
                ASSERT_TRUE(file.WriteAt(MiB / 2, over.data(), over.size()));
                std::copy(over.begin(), over.end(), model.begin() + ptrdiff_t(MiB / 2));
                break;
            }
            case Next::Cut:
                ASSERT_TRUE(file.SetSize(5 * MiB + 100));
                model.resize(size_t(5 * MiB + 100));
                break;
            case Next::CloseSource:
                ::close(m_from);
                m_from = -1;
                break;
            case Next::CloseFile: break;
            }
            if (c.next != Next::CloseFile) {
                EXPECT_TRUE(file.Sync());
            }
            file.Close();
            EXPECT_TRUE(ReadAll(dir->Path("out.img")) == model);
            if (m_from >= 0)
                ::close(m_from);
            ::close(m_to);
            m_from = m_to = -1;
        }
}

// A new image on a disk's file system has the write-back of its moves asked
// for on a thread of its own while the moves go on: whatever ends the file
// (a sync, then a close; a close alone; a cut, then a close), every move
// has landed in place, and a move after a cut lands as well.
TEST_F(FileMove, MovesWithEarlyWriteBackLandWholeWhateverEndsTheFile)
{
    enum class End { SyncThenClose, CloseAlone, CutThenMoveThenClose };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"a sync, then a close", End::SyncThenClose},
                 {"a close alone", End::CloseAlone},
                 {"a cut, a move, then a close", End::CutThenMoveThenClose}};
    constexpr uint64_t kMoved = 40 * MiB, kPiece = MiB + 512;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Make(dir, 20 * MiB, 0);
        dux_formats::DiskFile file;
        ASSERT_TRUE(file.CreateNew(dir.WPath("out.img")));
        ASSERT_TRUE(file.SetSize(kMoved));
        file.SetEarlyWriteBack(true);
        std::vector<uint8_t> model(static_cast<size_t>(kMoved), 0);
        for (uint64_t at = 0; at + kPiece <= kMoved; at += kPiece) {
            const uint64_t from = at % (19 * MiB);
            bool refused = true;
            ASSERT_TRUE(file.CopyFrom(m_from, from, at, kPiece, &refused));
            EXPECT_FALSE(refused);
            std::copy_n(m_source.begin() + ptrdiff_t(from), kPiece, model.begin() + ptrdiff_t(at));
        }
        switch (c.end) {
        case End::SyncThenClose: EXPECT_TRUE(file.Sync()); break;
        case End::CloseAlone: break;
        case End::CutThenMoveThenClose: {
            ASSERT_TRUE(file.SetSize(24 * MiB));
            model.resize(size_t(24 * MiB));
            bool refused = true;
            ASSERT_TRUE(file.CopyFrom(m_from, 0, 23 * MiB, MiB, &refused));
            std::copy_n(m_source.begin(), MiB, model.begin() + ptrdiff_t(23 * MiB));
            break;
        }
        }
        file.Close();
        EXPECT_TRUE(ReadAll(dir.Path("out.img")) == model);
        ::close(m_from);
        ::close(m_to);
        m_from = m_to = -1;
    }
}

// Moves that find no room on a full tmpfs fail the file's next use with the
// system's reason, and every use after it: the output is never taken for
// whole.
TEST_F(FileMove, MovesIntoAFullTmpfsFailTheNextUseWithNoSpaceLeft)
{
    TempDir dir;
    Make(dir, 16 * MiB, 0);
    const std::string mountAt = dir.Path("small");
    ASSERT_EQ(::mkdir(mountAt.c_str(), 0700), 0);
    SmallTmpfs small(mountAt, "size=" + std::to_string(4 * MiB));
    if (!small.Mounted())
        GTEST_SKIP() << "this process may not mount a tmpfs";
    dux_formats::DiskFile file;
    ASSERT_TRUE(file.CreateNew(dux_formats::Utf8ToWide(mountAt + "/out.img")));
    ASSERT_TRUE(file.SetSize(32 * MiB)); // a hole: no room is taken yet
    bool refused = true;
    bool handed = true;
    for (uint64_t at = 0; at < 16 * MiB && handed; at += 64 * KiB)
        handed = file.CopyFrom(m_from, at, at, 64 * KiB, &refused);
    EXPECT_FALSE(refused);
    if (handed) {
        EXPECT_FALSE(file.Sync());
    }
    EXPECT_EQ(file.LastError(), ENOSPC);
    const std::vector<uint8_t> more(4096, 1);
    EXPECT_FALSE(file.WriteAt(20 * MiB, more.data(), more.size()));
    EXPECT_EQ(file.LastError(), ENOSPC);
    EXPECT_FALSE(file.CopyFrom(m_from, 0, 24 * MiB, 64 * KiB, &refused));
    EXPECT_FALSE(refused);
    file.Close();
}

} // namespace
