// Moves of file ranges by the system: a move in parts on several threads
// lands whole and in place, and a part that does not land fails or finishes
// the move the way copy_file_range alone does.
#include "dux/formats/DiskFile.h"
#include "dux/formats/tests/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cerrno>
#include <optional>
#include <vector>

using namespace disk_test;

namespace {

constexpr uint64_t KiB = 1024, MiB = 1048576;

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
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes)
    {
        m_held = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_signal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = rlim_t(bytes);
        m_held = m_held && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_held)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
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
    FileSizeLimit limit(6 * MiB);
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

} // namespace
