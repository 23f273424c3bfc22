#include "dux/formats/DiskUtil.h"

#include "dux/formats/Helpers.h"
#include "dux/formats/ImageFile.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <mutex>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dux_formats {

bool Guid::IsZero() const
{
    static const Guid zero;
    return *this == zero;
}

bool Guid::operator==(const Guid& other) const
{
    return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
           std::memcmp(data4, other.data4, 8) == 0;
}

void Guid::ToLE(uint8_t* out) const
{
    support::store_le32(out, data1);
    support::store_le16(out + 4, data2);
    support::store_le16(out + 6, data3);
    std::memcpy(out + 8, data4, 8);
}

Guid Guid::FromLE(const uint8_t* in)
{
    Guid g;
    g.data1 = support::load_le32(in);
    g.data2 = support::load_le16(in + 4);
    g.data3 = support::load_le16(in + 6);
    std::memcpy(g.data4, in + 8, 8);
    return g;
}

void Guid::ToBE(uint8_t* out) const
{
    support::store_be32(out, data1);
    support::store_be16(out + 4, data2);
    support::store_be16(out + 6, data3);
    std::memcpy(out + 8, data4, 8);
}

Guid Guid::FromBE(const uint8_t* in)
{
    Guid g;
    g.data1 = support::load_be32(in);
    g.data2 = support::load_be16(in + 4);
    g.data3 = support::load_be16(in + 6);
    std::memcpy(g.data4, in + 8, 8);
    return g;
}

bool Guid::Parse(const std::wstring& text, Guid* out)
{
    std::wstring t = text;
    if (t.size() == 38 && t.front() == L'{' && t.back() == L'}')
        t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != L'-' || t[13] != L'-' || t[18] != L'-' || t[23] != L'-')
        return false;
    uint8_t bytes[16];
    int n = 0;
    for (size_t i = 0; i < t.size();) {
        if (t[i] == L'-') {
            ++i;
            continue;
        }
        auto hex = [](wchar_t c) -> int {
            if (c >= L'0' && c <= L'9')
                return c - L'0';
            if (c >= L'a' && c <= L'f')
                return c - L'a' + 10;
            if (c >= L'A' && c <= L'F')
                return c - L'A' + 10;
            return -1;
        };
        int hi = hex(t[i]), lo = hex(t[i + 1]);
        if (hi < 0 || lo < 0 || n >= 16)
            return false;
        bytes[n++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    if (n != 16)
        return false;
    *out = FromBE(bytes);
    return true;
}

std::string Guid::ToString() const
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return text;
}

bool Guid::Create(Guid* out)
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += size_t(n);
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    *out = FromBE(bytes);
    return true;
}

bool DiskFile::OpenExisting(const std::wstring& path, bool writable)
{
    Close();
    m_name = path;
    // Opened without waiting: a named pipe would otherwise hold the open until
    // some writer appeared. A terminal given as an image never becomes the
    // program's own.
    m_fd = ::open(WideToUtf8(path).c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    m_error = m_fd < 0 ? errno : 0;
    if (m_fd >= 0) {
        struct stat st;
        int refused = 0;
        // Directories open read-only on this system but are no image; pipes
        // and sockets cannot be read at an offset.
        if (fstat(m_fd, &st) != 0)
            refused = errno;
        else if (S_ISDIR(st.st_mode))
            refused = EISDIR;
        else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            refused = ESPIPE;
        else if ((S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) && !DeviceSize(m_fd, st.st_mode, &m_deviceSize))
            refused = ENODATA;
        else if (int flags = fcntl(m_fd, F_GETFL); flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
            refused = errno;
        m_device = !refused && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
        if (refused) {
            ::close(m_fd);
            m_fd = -1;
            m_error = refused;
        }
    }
    return m_fd >= 0;
}

dux::Error WithSystemReason(const dux::Error& failure, const DiskFile& file)
{
    const int32_t code = failure.Code();
    const bool io = code == ImageStatus::CreateFailed || code == ImageStatus::ReadFailed ||
                    code == ImageStatus::WriteFailed || code == ImageStatus::SeekFailed;
    if (!io || file.LastError() == 0)
        return failure;
    const std::wstring reason = file.LastErrorText();
    if (failure.Reason().find(reason) != std::wstring::npos)
        return failure;
    return dux::Error(code, failure.Reason().empty() ? reason : failure.Reason() + L" (" + reason + L")");
}

std::wstring DiskFile::LastErrorText() const
{
    switch (m_error) {
    case ESPIPE: return L"it is a named pipe or a socket, not a regular file";
    case EISDIR: return L"it is a folder, not a regular file";
    case ENODATA: return L"it is a device without a size (no disk, or no medium in it)";
    default: return Utf8ToWide(std::strerror(m_error));
    }
}

bool DiskFile::CreateNew(const std::wstring& path)
{
    Close();
    m_name = path;
    m_fd = ::open(WideToUtf8(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    m_error = m_fd < 0 ? errno : 0;
    return m_fd >= 0;
}

void DiskFile::Close()
{
    // The moves under way end first; a failure among them was for a Sync or
    // a write to report.
    m_moves.reset();
    m_writeBackAsks.reset();
    m_movesRefused = false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_device = false;
    m_deviceSize = 0;
    ResetState();
}

void DiskFile::ResetState()
{
    m_freshFrom = m_freshTo = 0;
    ForgetHolesAndData();
    m_earlyWriteBack = false;
    m_unsynced = 0;
}

long DiskFile::RawRead(void* buffer, size_t size, uint64_t offset)
{
    return long(::pread(m_fd, buffer, size, off_t(offset)));
}

long DiskFile::RawWrite(const void* buffer, size_t size, uint64_t offset)
{
    return long(::pwrite(m_fd, buffer, size, off_t(offset)));
}

bool DiskFile::DeviceSize(int fd, unsigned mode, uint64_t* size)
{
    // The size of a device is the device's, never st_size (0 for devices): a
    // block device says it, a character device may answer a seek to its end.
    // One that has no size (a terminal, /dev/zero, /dev/null, a drive without
    // a medium) is no disk.
    uint64_t bytes = 0;
    if (S_ISBLK(mode)) {
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
            return false;
    } else {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end <= 0)
            return false;
        bytes = uint64_t(end);
    }
    *size = bytes;
    return bytes > 0;
}

bool DiskFile::RawSize(uint64_t* size)
{
    if (m_device) {
        *size = m_deviceSize;
        return true;
    }
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return false;
    *size = uint64_t(st.st_size);
    return true;
}

bool DiskFile::RawSetSize(uint64_t size) { return ::ftruncate(m_fd, off_t(size)) == 0; }

bool DiskFile::RawSync() { return ::fsync(m_fd) == 0; }

bool DiskFile::ReadSome(uint64_t offset, void* buffer, size_t size, size_t* done)
{
    m_short = false;
    *done = 0;
    if (!Settle())
        return false;
    if (!IsOpen()) {
        m_error = EBADF;
        return false;
    }
    if (offset > uint64_t(INT64_MAX) || size > uint64_t(INT64_MAX) - offset) {
        m_error = EINVAL;
        return false;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    while (*done < size) {
        long n = RawRead(p + *done, size - *done, offset + *done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        if (n == 0)
            break;
        *done += size_t(n);
    }
    return true;
}

dux::Error DiskFile::Read(uint64_t offset, void* buffer, size_t size, int32_t code)
{
    size_t done = 0;
    const std::wstring name = m_name.empty() ? std::wstring(L"the image file") : m_name;
    if (!ReadSome(offset, buffer, size, &done))
        return dux::Error(code,
                          L"cannot read " + name + L" at offset " + std::to_wstring(offset) + L": " + LastErrorText());
    if (done == size)
        return {};
    m_short = true;
    m_error = 0;
    uint64_t end = offset + done;
    GetSize(&end);
    m_short = true;
    m_error = 0;
    return dux::Error(code, name + L" ends at byte " + std::to_wstring(end) + L", inside the " + std::to_wstring(size) +
                                L" bytes read at offset " + std::to_wstring(offset) + L" (" +
                                std::to_wstring(size - done) + L" bytes missing)");
}

uint64_t DiskFile::HoleRun(uint64_t offset, uint64_t limit)
{
    if (offset >= m_holeFrom && offset < m_holeEnd)
        return std::min(limit, m_holeEnd - offset);
    if (offset >= m_dataFrom && offset < m_dataEnd)
        return 0;
    const off_t data = lseek(m_fd, off_t(offset), SEEK_DATA);
    uint64_t end;
    if (data < 0) {
        // Nothing but hole up to the end of the file; beyond the end the
        // read decides (it fails short).
        const off_t size = errno == ENXIO ? lseek(m_fd, 0, SEEK_END) : -1;
        if (size <= off_t(offset))
            return 0;
        end = uint64_t(size);
    } else {
        end = uint64_t(data);
    }
    if (end > offset) {
        m_holeFrom = offset;
        m_holeEnd = end;
        return std::min(limit, end - offset);
    }
    const off_t hole = lseek(m_fd, off_t(offset), SEEK_HOLE);
    if (hole > off_t(offset)) {
        m_dataFrom = offset;
        m_dataEnd = uint64_t(hole);
    }
    return 0;
}

dux::Error DiskFile::ReadData(uint64_t offset, void* buffer, size_t size, bool* allZero)
{
    // The holes asked for below are those after the moves under way.
    auto* p = static_cast<uint8_t*>(buffer);
    if (!Settle() || m_fd < 0 || m_device || !IsOpen()) {
        if (dux::Error failure = Read(offset, p, size))
            return failure;
        if (allZero && *allZero && !IsZeroBuffer(p, size))
            *allZero = false;
        return {};
    }
    size_t done = 0;
    while (done < size) {
        const uint64_t at = offset + done;
        const uint64_t hole = HoleRun(at, size - done);
        if (hole > 0) {
            std::memset(p + done, 0, size_t(hole));
            done += size_t(hole);
            continue;
        }
        uint64_t data = size - done;
        if (at >= m_dataFrom && at < m_dataEnd)
            data = std::min(data, m_dataEnd - at);
        if (dux::Error failure = Read(at, p + done, size_t(data)))
            return failure;
        if (allZero && *allZero && !IsZeroBuffer(p + done, size_t(data)))
            *allZero = false;
        done += size_t(data);
    }
    m_short = false;
    return {};
}

bool DiskFile::WritableAt(uint64_t offset, size_t size)
{
    m_short = false;
    // What ReadData found of holes and data may change with this write.
    ForgetHolesAndData();
    if (!Settle())
        return false;
    if (!IsOpen()) {
        m_error = EBADF;
        return false;
    }
    if (offset > uint64_t(INT64_MAX) || size > uint64_t(INT64_MAX) - offset) {
        m_error = EINVAL;
        return false;
    }
    return true;
}

bool DiskFile::WriteAt(uint64_t offset, const void* buffer, size_t size)
{
    if (!WritableAt(offset, size))
        return false;
    // What is written here no longer reads as zeros: the fresh stretch keeps
    // only what lies after the write (forgetting fresh space is always safe;
    // images grow at their end, so that is the part worth keeping).
    if (size > 0 && offset < m_freshTo && offset + size > m_freshFrom)
        m_freshFrom = std::min(m_freshTo, offset + size);
    return Transfer(offset, static_cast<const uint8_t*>(buffer), size);
}

namespace {
constexpr uint64_t kWriteBackStep = 32 << 20;
} // namespace

bool DiskFile::Transfer(uint64_t offset, const uint8_t* p, size_t size)
{
    size_t done = 0;
    while (done < size) {
        long n = RawWrite(p + done, size - done, offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        if (n == 0) {
            m_short = true;
            m_error = 0;
            return false;
        }
        done += size_t(n);
    }
    if (m_earlyWriteBack && m_fd >= 0 && (m_unsynced += size) >= kWriteBackStep) {
        // A hint only: its failure changes nothing, Sync reports the errors.
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_unsynced = 0;
    }
    return true;
}

namespace {

// The system's move, one call after the other until all is moved.
bool MoveBySystem(int fromFd, uint64_t fromOffset, int toFd, uint64_t toOffset, uint64_t size, bool* refused,
                  int* error)
{
    *refused = false;
    *error = 0;
    off64_t from = off64_t(fromOffset), to = off64_t(toOffset);
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::copy_file_range(fromFd, &from, toFd, &to, size_t(size - done), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            // Refusals of the pair of files come at the first call.
            *refused = done == 0 && (errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ||
                                     errno == EBADF || errno == EPERM || errno == ETXTBSY);
            return false;
        }
        if (n == 0) {
            // The source ended (another program cut it), also part way: that
            // is for the caller's read to report, not a fault of the output.
            // The caller writes the range again from its reads.
            *refused = true;
            return false;
        }
        done += uint64_t(n);
    }
    return true;
}

// Moves in parts start at this size, in pieces of at most kPartBytes taken
// in turn by at most kMostParts threads.
constexpr uint64_t kPartsFrom = uint64_t(8) << 20;
constexpr uint64_t kPartBytes = uint64_t(4) << 20;
constexpr unsigned kMostParts = 4;

// The moves' threads, where this process may run on more than one processor.
// tmpfs writes one file on one thread at a time, but fills a mapping of it on
// every thread at once, and the two go on side by side: one thread moves by
// the system's move (a single copy of each byte), the others fill mappings
// of the file (each page zeroed by the system, then read into). Beside an
// idle processor they add their speed; beside busy ones each runnable thread
// gets a share of a processor, where a lone move would get one share. The
// system's mover takes the larger part, so the processor time stays near a
// lone move's.
bool ThreadsWorthIt()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

// The parts worth making for a move of size bytes between these files: more
// than one only into a regular file of tmpfs, open for reading and writing
// and not for appending, from another regular file, where this process may
// run on more than one processor.
unsigned PartsFor(int fromFd, int toFd, uint64_t size)
{
    if (size < kPartsFrom)
        return 1;
    struct statfs volume;
    struct stat from, to;
    if (fstatfs(toFd, &volume) != 0 || volume.f_type != TMPFS_MAGIC || fstat(toFd, &to) != 0 ||
        fstat(fromFd, &from) != 0 || !S_ISREG(to.st_mode) || !S_ISREG(from.st_mode) ||
        (to.st_dev == from.st_dev && to.st_ino == from.st_ino))
        return 1;
    const int flags = fcntl(toFd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDWR || (flags & O_APPEND) != 0)
        return 1;
    return ThreadsWorthIt() ? kMostParts : 1;
}

// Moves the range in pieces on parts threads, each taking the next piece in
// turn: the caller's thread by the system's move, the others by reads
// straight into a shared mapping of the output. True when every byte landed.
// Otherwise the output keeps the size it had, and the caller moves the range
// again. The mapping is only ever touched by the system's reads, which
// report a page they cannot fill (no space left) as a failed read instead
// of a signal.
bool MoveInPieces(int fromFd, uint64_t fromOffset, int toFd, uint64_t toOffset, uint64_t size, unsigned parts)
{
    struct stat st;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    if (parts < 2 || size == 0 || fromOffset > uint64_t(INT64_MAX) - size || toOffset > uint64_t(INT64_MAX) - size ||
        size > SIZE_MAX / 2 || fstat(toFd, &st) != 0)
        return false;
    const uint64_t end = toOffset + size, mapFrom = toOffset / page * page;
    const size_t mapBytes = size_t(end - mapFrom);
    void* map = ::mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, toFd, off_t(mapFrom));
    if (map == MAP_FAILED)
        return false;
    const uint64_t oldSize = uint64_t(st.st_size);
    // The pages must lie in the file before they are filled.
    if (oldSize < end && ::ftruncate(toFd, off_t(end)) != 0) {
        ::munmap(map, mapBytes);
        return false;
    }
    uint8_t* into = static_cast<uint8_t*>(map) + (toOffset - mapFrom);
    // Pieces of whole pages of the output, a few to each thread at least.
    const uint64_t step = std::min(kPartBytes, std::max(page, (size / (2 * parts) + page - 1) / page * page));
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    auto movePieces = [&](bool bySystem) {
        while (!failed.load(std::memory_order_relaxed)) {
            const uint64_t at = next.fetch_add(step, std::memory_order_relaxed);
            if (at >= size)
                return;
            const uint64_t bytes = std::min(step, size - at);
            bool landed = true;
            if (bySystem) {
                bool refused = false;
                int error = 0;
                landed = MoveBySystem(fromFd, fromOffset + at, toFd, toOffset + at, bytes, &refused, &error);
            } else {
                for (uint64_t done = 0; done < bytes && landed;) {
                    const ssize_t n =
                        ::pread(fromFd, into + at + done, size_t(bytes - done), off_t(fromOffset + at + done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    landed = n > 0;
                    done += landed ? uint64_t(n) : 0;
                }
            }
            if (!landed)
                failed.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(movePieces, false);
        } catch (const std::system_error&) {
            break; // fewer threads
        }
    }
    movePieces(true);
    for (auto& thread : threads)
        thread.join();
    ::munmap(map, mapBytes);
    if (!failed.load())
        return true;
    if (oldSize < end) {
        // Where the cut fails, the move again sets the end all the same.
        const int cut = ::ftruncate(toFd, off_t(oldSize));
        static_cast<void>(cut);
    }
    return false;
}

} // namespace

bool MoveFileRangeInParts(int fromFd, uint64_t fromOffset, int toFd, uint64_t toOffset, uint64_t size, unsigned parts,
                          bool* refused, int* error)
{
    *refused = false;
    *error = 0;
    if (MoveInPieces(fromFd, fromOffset, toFd, toOffset, size, parts))
        return true;
    return MoveBySystem(fromFd, fromOffset, toFd, toOffset, size, refused, error);
}

bool CopyFileRange(int fromFd, uint64_t fromOffset, int toFd, uint64_t toOffset, uint64_t size, bool* refused,
                   int* error)
{
    const unsigned parts = PartsFor(fromFd, toFd, size);
    if (parts > 1)
        return MoveFileRangeInParts(fromFd, fromOffset, toFd, toOffset, size, parts, refused, error);
    return MoveBySystem(fromFd, fromOffset, toFd, toOffset, size, refused, error);
}

// The moves' threads and the jobs handed to them. The source is held by a
// duplicate of its descriptor, so that it stays the same file while the
// moves go on, whatever the caller does with its own.
struct FileMoves::State {
    struct Job {
        uint64_t from, to, size;
    };
    // Bytes handed over and not yet moved, at most: the caller runs this far
    // ahead of the threads.
    static constexpr uint64_t kQueueLimit = uint64_t(64) << 20;

    explicit State(int file) : fd(file) { }
    ~State()
    {
        int failure = 0;
        Hand(&failure); // what was taken is moved, whatever happens to it
        {
            std::lock_guard<std::mutex> held(mutex);
            stop = true;
        }
        work.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        if (source >= 0)
            ::close(source);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The threads, started at the first job (the caller's thread): the
    // first moves by the system's move, the others through mappings; false
    // when none could be had.
    bool HaveWorkers()
    {
        if (!workersTried) {
            workersTried = true;
            for (unsigned i = 0; i < kMostParts; ++i) {
                try {
                    const bool bySystem = i == 0;
                    workers.emplace_back([this, bySystem] { Run(bySystem); });
                } catch (const std::system_error&) {
                    break; // fewer threads
                }
            }
        }
        return !workers.empty();
    }

    // Takes the move of size bytes from the source's offset from to the
    // file's offset to: it joins the job being gathered where it continues
    // it in both files (moves come a cluster or a chunk at a time, and a
    // thread's mapping is worth a few MiB), and a job whole or ended goes to
    // the threads. False (*failure the errno) after a failed job.
    bool Take(uint64_t from, uint64_t to, uint64_t size, int* failure)
    {
        {
            std::lock_guard<std::mutex> held(mutex);
            if (error != 0) {
                *failure = error;
                return false;
            }
        }
        for (uint64_t done = 0; done < size;) {
            const bool continues = gathering && gathered.size < kPartBytes &&
                                   gathered.from + gathered.size == from + done &&
                                   gathered.to + gathered.size == to + done;
            if (!continues) {
                if (!Hand(failure))
                    return false;
                gathered = {from + done, to + done, 0};
                gathering = true;
            }
            const uint64_t n = std::min(size - done, kPartBytes - gathered.size);
            gathered.size += n;
            done += n;
            if (gathered.size == kPartBytes && !Hand(failure))
                return false;
        }
        return true;
    }
    // The job gathered goes to the threads, once there is room; where none
    // could be started, the caller moves it by the system's move, after the
    // jobs before it.
    bool Hand(int* failure)
    {
        if (!gathering)
            return true;
        gathering = false;
        if (!HaveWorkers()) {
            if ((*failure = Wait()) != 0)
                return false;
            if ((*failure = MoveOrCopy(gathered)) != 0) {
                std::lock_guard<std::mutex> held(mutex);
                error = *failure;
                return false;
            }
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return error != 0 || queued < kQueueLimit; });
        if (error != 0) {
            *failure = error;
            return false;
        }
        jobs.push_back(gathered);
        queued += gathered.size;
        work.notify_all(); // the mover, or the others when jobs wait
        return true;
    }
    // Waits until every job taken is done: the first failure's errno (which
    // stays), or 0. The caller moves what no thread has begun yet itself, by
    // the system's move: a file whose every move is waited for at once (a
    // writer that reads or sizes its file after each) pays no mapping and no
    // hand-over.
    int Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Job job;
            if (gathering) {
                job = gathered;
                gathering = false;
            } else if (!jobs.empty()) {
                job = jobs.front();
                jobs.pop_front();
                queued -= job.size;
            } else {
                break;
            }
            if (error != 0)
                continue;
            lock.unlock();
            const int failure = MoveOrCopy(job);
            lock.lock();
            if (failure != 0 && error == 0)
                error = failure;
        }
        done.wait(lock, [this] { return busy == 0; });
        return error;
    }

    void Run(bool bySystem)
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The system's mover takes every job it can; the others a job
            // only when more wait than the mover takes next: a caller that
            // hands jobs no faster than one move lands them costs no
            // mappings.
            work.wait(lock, [this, bySystem] { return stop || jobs.size() > (bySystem ? 0u : 1u); });
            if (jobs.empty())
                return;
            const Job job = jobs.front();
            jobs.pop_front();
            ++busy;
            const bool failedBefore = error != 0;
            lock.unlock();
            // Where the mapping does not take the bytes, the system's move or
            // copy says why (no space left, a read error).
            const bool mapped = !failedBefore && !bySystem && MoveMapped(job);
            const int failure = !failedBefore && !mapped ? MoveOrCopy(job) : 0;
            lock.lock();
            if (failure != 0 && error == 0)
                error = failure;
            queued -= job.size;
            --busy;
            done.notify_all();
        }
    }

    // The job moved by the system, or, where it does not move between these
    // two files (another file system), read and written through a buffer:
    // 0, or the errno of the failure (EIO where the source ended under the
    // move).
    int MoveOrCopy(const Job& job) const
    {
        bool refused = false;
        int failure = 0;
        if (MoveBySystem(source, job.from, fd, job.to, job.size, &refused, &failure))
            return 0;
        if (!refused)
            return failure;
        std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(job.size, kPartBytes)));
        for (uint64_t done = 0; done < job.size;) {
            const ssize_t n = ::pread(source, buffer.data(), size_t(std::min<uint64_t>(buffer.size(), job.size - done)),
                                      off_t(job.from + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            for (ssize_t put = 0; put < n;) {
                const ssize_t m =
                    ::pwrite(fd, buffer.data() + put, size_t(n - put), off_t(job.to + done + uint64_t(put)));
                if (m < 0 && errno == EINTR)
                    continue;
                if (m <= 0)
                    return m < 0 ? errno : EIO;
                put += m;
            }
            done += uint64_t(n);
        }
        return 0;
    }

    // The job's bytes read into a mapping of the file's range (which lies
    // inside the file): true when all landed.
    bool MoveMapped(const Job& job) const
    {
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        const uint64_t mapFrom = job.to / page * page;
        const size_t mapBytes = size_t(job.to + job.size - mapFrom);
        void* map = ::mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(mapFrom));
        if (map == MAP_FAILED)
            return false;
        uint8_t* into = static_cast<uint8_t*>(map) + (job.to - mapFrom);
        uint64_t got = 0;
        while (got < job.size) {
            ssize_t n = ::pread(source, into + got, size_t(job.size - got), off_t(job.from + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += uint64_t(n);
        }
        ::munmap(map, mapBytes);
        return got == job.size;
    }

    const int fd;
    int source = -1; // duplicate of the source's descriptor
    uint64_t sourceDevice = 0, sourceInode = 0;
    uint64_t fileSize = 0; // of fd, as last seen (only callers of Settle cut it)
    std::mutex mutex;
    std::condition_variable work, done;
    std::deque<Job> jobs;
    uint64_t queued = 0;
    unsigned busy = 0;
    int error = 0;
    bool stop = false;
    std::vector<std::thread> workers;
    bool workersTried = false;
    // The job being gathered by the caller (Take), not yet the threads'.
    Job gathered{};
    bool gathering = false;
};

struct FileHints::State {
    State(int file, Hint what, size_t limit) : fd(file), hint(what), most(limit) { }
    ~State()
    {
        {
            std::lock_guard<std::mutex> held(lock);
            stop = true;
        }
        changed.notify_one();
        if (thread.joinable())
            thread.join();
        ::close(fd);
    }
    void Run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [this] { return stop || !asks.empty(); });
            if (stop)
                return;
            const auto [from, size] = asks.front();
            asks.pop_front();
            held.unlock();
            hint(fd, from, size);
            held.lock();
        }
    }

    const int fd;
    const Hint hint;
    const size_t most;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<uint64_t, uint64_t>> asks;
    bool stop = false;
    std::thread thread;
};

std::unique_ptr<FileHints> FileHints::For(int fd, Hint hint, size_t most)
{
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    return std::unique_ptr<FileHints>(new FileHints(std::make_unique<State>(own, hint, std::max<size_t>(1, most))));
}

FileHints::FileHints(std::unique_ptr<State> state) : m(std::move(state)) { }
FileHints::~FileHints() = default;

bool FileHints::Ask(uint64_t from, uint64_t size)
{
    State& s = *m;
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (!s.thread.joinable()) {
            try {
                s.thread = std::thread([&s] { s.Run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        if (s.asks.size() >= s.most)
            s.asks.pop_front();
        s.asks.emplace_back(from, size);
    }
    s.changed.notify_one();
    return true;
}

FileMoves::FileMoves(std::unique_ptr<State> state) : m(std::move(state)) { }
FileMoves::~FileMoves() = default;

std::unique_ptr<FileMoves> FileMoves::For(int fd)
{
    struct statfs volume;
    struct stat st;
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fstatfs(fd, &volume) != 0 || volume.f_type != TMPFS_MAGIC || fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode) || (flags & O_ACCMODE) != O_RDWR || (flags & O_APPEND) != 0)
        return nullptr;
    if (!ThreadsWorthIt())
        return nullptr;
    auto state = std::make_unique<State>(fd);
    return std::unique_ptr<FileMoves>(new FileMoves(std::move(state)));
}

FileMoves::Taken FileMoves::Take(int fromFd, uint64_t fromOffset, uint64_t offset, uint64_t size, int* failure)
{
    *failure = 0;
    if (size == 0 || fromOffset > uint64_t(INT64_MAX) - size || offset > uint64_t(INT64_MAX) - size)
        return Taken::No;
    State& moves = *m;
    // From a regular file that holds all of the range and is not this one.
    struct stat from, own;
    if (fstat(fromFd, &from) != 0 || !S_ISREG(from.st_mode) || fromOffset + size > uint64_t(from.st_size))
        return Taken::No;
    // The range lies inside the file: the threads' mappings never reach
    // beyond its end. A move past the end (a writer that places its data
    // at the end, as a QCOW2 image's clusters) extends the file first, as
    // the system's move would extend it.
    if (offset + size > moves.fileSize) {
        if (fstat(moves.fd, &own) != 0)
            return Taken::No;
        moves.fileSize = uint64_t(own.st_size);
        if (offset + size > moves.fileSize) {
            if (::ftruncate(moves.fd, off_t(offset + size)) != 0)
                return Taken::No;
            moves.fileSize = offset + size;
        }
    }
    if (moves.source < 0 || moves.sourceDevice != uint64_t(from.st_dev) || moves.sourceInode != uint64_t(from.st_ino)) {
        if (fstat(moves.fd, &own) != 0 || (own.st_dev == from.st_dev && own.st_ino == from.st_ino))
            return Taken::No;
        if ((*failure = moves.Wait()) != 0)
            return Taken::Failed;
        const int copy = fcntl(fromFd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return Taken::No;
        if (moves.source >= 0)
            ::close(moves.source);
        moves.source = copy;
        moves.sourceDevice = uint64_t(from.st_dev);
        moves.sourceInode = uint64_t(from.st_ino);
    }
    return moves.Take(fromOffset, offset, size, failure) ? Taken::Yes : Taken::Failed;
}

int FileMoves::Wait() { return m->Wait(); }

void FileMoves::SizeChanged() { m->fileSize = 0; }

DiskFile::DiskFile() = default;
DiskFile::~DiskFile() { Close(); }

bool DiskFile::Settle()
{
    if (!m_moves)
        return true;
    const int failure = m_moves->Wait();
    if (failure == 0)
        return true;
    m_error = failure;
    m_short = false;
    return false;
}

DiskFile::Later DiskFile::MoveLater(int fromFd, uint64_t fromOffset, uint64_t offset, uint64_t size)
{
    if (m_fd < 0 || m_device)
        return Later::No;
    if (!m_moves && !m_movesRefused) {
        // Decided once for the file.
        m_moves = FileMoves::For(m_fd);
        m_movesRefused = !m_moves;
    }
    if (!m_moves)
        return Later::No;
    int failure = 0;
    switch (m_moves->Take(fromFd, fromOffset, offset, size, &failure)) {
    case FileMoves::Taken::Yes: return Later::Queued;
    case FileMoves::Taken::No: return Later::No;
    case FileMoves::Taken::Failed: break;
    }
    m_error = failure;
    return Later::Failed;
}

bool DiskFile::CopyFrom(int fromFd, uint64_t fromOffset, uint64_t offset, uint64_t size, bool* refused)
{
    *refused = false;
    switch (MoveLater(fromFd, fromOffset, offset, size)) {
    case Later::Queued:
        m_short = false;
        ForgetHolesAndData();
        if (offset < m_freshTo && offset + size > m_freshFrom)
            m_freshFrom = std::min(m_freshTo, offset + size);
        return true;
    case Later::Failed: return false;
    case Later::No: break;
    }
    if (!WritableAt(offset, size_t(size)))
        return false;
    if (size > 0 && offset < m_freshTo && offset + size > m_freshFrom)
        m_freshFrom = std::min(m_freshTo, offset + size);
    m_short = false;
    if (!CopyFileRange(fromFd, fromOffset, m_fd, offset, size, refused, &m_error))
        return false;
    if (m_earlyWriteBack && m_fd >= 0 && (m_unsynced += size) >= kWriteBackStep) {
        // Asked from this thread, the write-back's work (the file system's
        // allocation, the requests, a wait for room in the disk's queue)
        // would hold up the moves, and beside busy processors their one
        // thread's share is the copy's speed.
        // One ask waits at most: a newer one covers it.
        if (!m_writeBackAsks)
            m_writeBackAsks = FileHints::For(
                m_fd, [](int fd, uint64_t, uint64_t) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }, 1);
        if (!m_writeBackAsks || !m_writeBackAsks->Ask(0, 0))
            ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE); // no thread to be had
        m_unsynced = 0;
    }
    return true;
}

void DiskFile::SetFreshRange(uint64_t from, uint64_t to)
{
    m_freshFrom = from;
    m_freshTo = std::max(from, to);
}

namespace {

// Pieces of this many bytes (at file offsets that are multiples of it) are
// tested for zeros; a zero piece in fresh space is not written.
constexpr uint64_t kZeroPiece = 4096;

} // namespace

bool DiskFile::WriteData(uint64_t offset, const void* buffer, size_t size)
{
    if (!IsOpen() || size == 0 || offset < m_freshFrom || offset >= m_freshTo || size > m_freshTo - offset)
        return WriteAt(offset, buffer, size);
    if (!WritableAt(offset, size))
        return false;
    const auto* p = static_cast<const uint8_t*>(buffer);
    m_freshFrom = offset + size;
    size_t pos = 0, runStart = 0;
    bool inRun = false; // a stretch of data pieces waiting to be written
    while (pos < size) {
        uint64_t at = offset + pos;
        size_t piece = size_t(std::min<uint64_t>(kZeroPiece - at % kZeroPiece, size - pos));
        bool zero = IsZeroBuffer(p + pos, piece);
        if (!zero && !inRun) {
            inRun = true;
            runStart = pos;
        } else if (zero && inRun) {
            inRun = false;
            if (!Transfer(offset + runStart, p + runStart, pos - runStart))
                return false;
        }
        pos += piece;
    }
    if (inRun && !Transfer(offset + runStart, p + runStart, size - runStart))
        return false;
    return true;
}

bool DiskFile::GetSize(uint64_t* size)
{
    // Moves under way lie inside the file: they change no size, and a writer
    // that asks for it before each move does not wait for them.
    if (!IsOpen() || !RawSize(size)) {
        m_error = !IsOpen() ? EBADF : errno;
        return false;
    }
    return true;
}

bool DiskFile::SetSize(uint64_t size)
{
    ForgetHolesAndData();
    if (!Settle())
        return false;
    if (m_moves)
        m_moves->SizeChanged();
    if (!IsOpen() || size > uint64_t(INT64_MAX) || !RawSetSize(size)) {
        m_error = !IsOpen() ? EBADF : (size > uint64_t(INT64_MAX) ? EFBIG : errno);
        return false;
    }
    return true;
}

bool DiskFile::Sync()
{
    if (!Settle())
        return false;
    if (!IsOpen() || !RawSync()) {
        m_error = !IsOpen() ? EBADF : errno;
        return false;
    }
    return true;
}

bool DiskFile::Identity(uint64_t* device, uint64_t* inode)
{
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return false;
    *device = uint64_t(st.st_dev);
    *inode = uint64_t(st.st_ino);
    return true;
}

ParentPathError ResolveParentPath(const std::wstring& childPath, const std::wstring& relativeIn,
                                  std::wstring* parentPath)
{
    // A child named without a folder lies in the current one.
    size_t cut = childPath.find_last_of(L"/\\");
    std::wstring folder = cut == std::wstring::npos ? std::wstring(L".") : childPath.substr(0, cut);
    std::wstring relative = relativeIn;
    for (auto& c : relative)
        if (c == L'/')
            c = L'\\';
    size_t slash = relative.find(L'\\');
    if (slash == std::wstring::npos || slash > 2)
        return ParentPathError::RelativePath;
    std::wstring first = relative.substr(0, slash);
    std::wstring rest = relative.substr(slash + 1);
    if (first == L"..") {
        while (true) {
            const size_t up = folder.find_last_of(L"/\\");
            const std::wstring last = up == std::wstring::npos ? folder : folder.substr(up + 1);
            if (folder.empty()) {
                // the root's parent is the root
            } else if (last == L"." || last == L"..") {
                folder += L"/.."; // above a folder named relatively
            } else if (up == std::wstring::npos) {
                folder = L".";
            } else {
                folder = folder.substr(0, up);
            }
            if (rest.compare(0, 3, L"..\\") != 0)
                break;
            rest = rest.substr(3);
        }
    } else if (first != L".") {
        return ParentPathError::RelativePath;
    }
    for (auto& c : rest)
        if (c == L'\\')
            c = L'/';
    *parentPath = folder + L"/" + rest;
    return ParentPathError::None;
}

bool LowerExtension(const std::wstring& path, std::wstring* extension)
{
    size_t dot = path.rfind(L'.');
    size_t slash = path.find_last_of(L"/\\");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot))
        return false;
    extension->clear();
    for (wchar_t c : path.substr(dot + 1))
        *extension += wchar_t(std::towlower(wint_t(c)));
    return true;
}

bool DeletePath(const std::wstring& path) { return ::unlink(WideToUtf8(path).c_str()) == 0; }

} // namespace dux_formats
