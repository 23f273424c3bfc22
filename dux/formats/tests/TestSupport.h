// Shared pieces of the disk-image tests: a private temporary folder, whole
// file access, pattern data, running qemu-img, the English phrases, and a
// thread held to one processor.
#pragma once

#include "dux/formats/DiskUtil.h"
#include "dux/formats/ImageFile.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

namespace disk_test {

namespace fs = std::filesystem;

inline constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// While it lives, the calling thread runs on the first processor it was
// allowed (a writer that starts worker threads only on more than one then
// starts none); the thread's processors come back at its end.
class OneProcessor {
public:
    OneProcessor()
    {
        m_held = sched_getaffinity(0, sizeof m_all, &m_all) == 0;
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int cpu = 0; m_held && cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_all)) {
                CPU_SET(cpu, &first);
                break;
            }
        m_held = m_held && sched_setaffinity(0, sizeof first, &first) == 0;
    }
    ~OneProcessor()
    {
        if (m_held)
            sched_setaffinity(0, sizeof m_all, &m_all);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    bool Held() const { return m_held; }
    // The processors the thread had before.
    int Count() const { return CPU_COUNT(&m_all); }

private:
    cpu_set_t m_all;
    bool m_held = false;
};

class TempDir : public w32::testing::TempDir {
public:
    TempDir() : w32::testing::TempDir("dux-disk") { }
    std::string Path(const std::string& name) const { return file(name); }
    std::wstring WPath(const std::string& name) const { return dux_formats::Utf8ToWide(Path(name)); }
    const fs::path& Root() const { return root(); }
};

// The test kit's whole-file read and write, for byte vectors.
inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    const std::string bytes = w32::testing::readFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& data)
{
    w32::testing::writeFile(path, std::string(data.begin(), data.end()));
}

inline void PatchFile(const std::string& path, uint64_t offset, const void* data, size_t size)
{
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(static_cast<const char*>(data), std::streamsize(size));
}

// Bytes that differ per position and per seed, never a whole zero sector.
inline void FillPattern(uint8_t* data, size_t size, uint64_t position, uint32_t seed)
{
    for (size_t i = 0; i < size; ++i) {
        uint64_t x = (position + i) * 2654435761u + seed;
        data[i] = uint8_t((x >> 13) | 1);
    }
}

// Runs a shell command line built by the test itself; returns its exit code.
inline int RunCommand(const std::string& command, std::string* output = nullptr)
{
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[4096];
    std::string text;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, n);
    int rc = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A file system of its own for one test: a tmpfs mounted with the mount
// options given ("size=4194304", "size=1m,ro") in a folder of the test's
// (made where it is missing) and unmounted at the end; Mounted() is false
// where this process may not mount.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& at, const std::string& options) : m_at(at)
    {
        std::error_code ignored;
        fs::create_directories(at, ignored);
        m_mounted = RunCommand("mount -t tmpfs -o " + options + " tmpfs '" + at + "'") == 0;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            RunCommand("umount '" + m_at + "'");
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    std::string m_at;
    bool m_mounted = false;
};

// Reads the whole virtual disk of an opened image.
inline std::vector<uint8_t> ReadWholeImage(IImageFile& image, uint32_t chunkSectors = 128)
{
    uint64_t capacity = image.GetCapacityInSectors();
    uint32_t sector = image.GetSectorSize();
    std::vector<uint8_t> all(size_t(capacity) * sector);
    for (uint64_t s = 0; s < capacity; s += chunkSectors) {
        uint32_t n = uint32_t(std::min<uint64_t>(chunkSectors, capacity - s));
        bool zero = true;
        EXPECT_EQ(image.Read(all.data() + s * sector, s, n, &zero).Code(), 0) << "sector " << s;
    }
    return all;
}

// The job's copy loop: read a chunk with the all-zero flag, write it with the flag.
inline int32_t CopyImage(IImageFile& in, IImageFile& out, uint32_t chunkSectors = 128)
{
    uint64_t capacity = in.GetCapacityInSectors();
    std::vector<uint8_t> buf(size_t(chunkSectors) * in.GetSectorSize());
    for (uint64_t s = 0; s < capacity; s += chunkSectors) {
        uint32_t n = uint32_t(std::min<uint64_t>(chunkSectors, capacity - s));
        bool zero = true;
        if (int32_t st = in.Read(buf.data(), s, n, &zero).Code())
            return st;
        if (int32_t st = out.Write(buf.data(), s, n, zero).Code())
            return st;
    }
    return out.Flush().Code();
}

// Bytes of the file that hold data (not holes), counted with SEEK_DATA and
// SEEK_HOLE; -1 when the file cannot be opened.
inline int64_t DataBytes(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int64_t total = 0;
    off_t at = 0;
    for (;;) {
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0)
            break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            break;
        total += hole - data;
        at = hole;
    }
    ::close(fd);
    return total;
}

// True when files in the folder can hold holes (a file sized without
// writing shows no data), so that tests of sparse outputs can run there.
inline bool HolesWork(const TempDir& dir)
{
    std::string probe = dir.Path("hole-probe");
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool sized = ::ftruncate(fd, 1 << 20) == 0;
    ::close(fd);
    bool holes = sized && DataBytes(probe) == 0;
    ::unlink(probe.c_str());
    return holes;
}

inline std::wstring LastError(IImageFile& image)
{
    wchar_t buf[1024];
    return image.GetLastErrorText(buf, 1024) ? std::wstring(buf) : std::wstring();
}

// Phrase ids resolve to themselves, so tests see which phrase was stored.
inline void UsePhraseIds()
{
    SetPhraseResolver([](const char* id) { return dux_formats::Utf8ToWide(id); });
}

} // namespace disk_test

#include "dux/texts/Logger.h"
#include <unistd.h>

namespace disk_test {

// A logger writing into a private folder for the length of one test, so a
// test can look for the line an operation logged.
class LogCapture {
public:
    LogCapture()
    {
        nbl_logger::DestroyLogger();
        nbl_logger::CreateLogger();
        nbl_logger::GetLogger()->SetStdHandleId(201);
        nbl_logger::OpenLogFile("Test_Log");
    }
    ~LogCapture()
    {
        nbl_logger::DestroyLogger();
        close(201);
    }
    std::string Text() const
    {
        auto bytes = ReadAll(nbl_logger::GetLogFilePath());
        return std::string(bytes.begin(), bytes.end());
    }
    bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

private:
    TempDir m_dir;
    w32::testing::ScopedEnv m_logDir{"DUX_LOG_DIR", m_dir.Path("logs")};
};

} // namespace disk_test
