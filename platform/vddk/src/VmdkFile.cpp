// The engine's files, read and written at explicit offsets, and the reason
// of the last failure on each thread.
#include "VmdkEngine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vddk {
namespace {

thread_local VixError t_lastCode = VIX_OK;
thread_local std::string t_lastDetail;

} // namespace

VixError Fail(VixError code, const std::string& detail)
{
    t_lastCode = code;
    t_lastDetail = detail;
    return code;
}

std::string LastDetail(VixError code) { return code == t_lastCode ? t_lastDetail : std::string(); }

VixError FromErrno(int err, const std::string& what)
{
    VixError code = VIX_E_FILE_ERROR;
    switch (err) {
    case ENOENT: code = VIX_E_FILE_NOT_FOUND; break;
    case EEXIST: code = VIX_E_FILE_ALREADY_EXISTS; break;
    case EACCES:
    case EPERM: code = VIX_E_FILE_ACCESS_ERROR; break;
    case EROFS: code = VIX_E_FILE_READ_ONLY; break;
    case ENOSPC: code = VIX_E_DISK_FULL; break;
    case ENOMEM: code = VIX_E_OUT_OF_MEMORY; break;
    default: break;
    }
    return Fail(code, what + ": " + strerror(err));
}

// ---------------------------------------------------------------- File

namespace {

// What a file that is not a regular file is, for the refusal.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a regular file";
}

VixError NotRegular(const std::string& path, mode_t mode)
{
    std::string kind = KindOf(mode);
    return Fail(VIX_E_INCORRECT_FILE_TYPE,
                path + " is " + kind + (kind == "not a regular file" ? "" : ", not a regular file"));
}

} // namespace

VixError File::Open(const std::string& path, bool writable)
{
    Close();
    // Disks and extents are regular files. A named pipe would block the open
    // (and every read) until some writer came, and a device is not a disk
    // file: both are refused before the open, and the open does not wait (a
    // file swapped in between is seen by the second look).
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return FromErrno(errno, "cannot open " + path);
    if (!S_ISREG(st.st_mode))
        return NotRegular(path, st.st_mode);
    m_fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0)
        return FromErrno(errno, "cannot open " + path);
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return NotRegular(path, st.st_mode);
    }
    int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    m_path = path;
    return VIX_OK;
}

VixError File::CreateNew(const std::string& path)
{
    Close();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return FromErrno(errno, "cannot create " + path);
    m_path = path;
    return VIX_OK;
}

void File::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

VixError File::ReadAt(uint64_t offset, void* buf, size_t size) const
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = pread(m_fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FromErrno(errno, "cannot read " + m_path);
        if (n == 0)
            return Fail(VIX_E_DISK_OUTOFRANGE, m_path + " ends before offset " + std::to_string(offset));
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return VIX_OK;
}

VixError File::ReadUpTo(uint64_t offset, void* buf, size_t size, size_t* got) const
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    *got = 0;
    while (*got < size) {
        ssize_t n = pread(m_fd, p + *got, size - *got, off_t(offset + *got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FromErrno(errno, "cannot read " + m_path);
        if (n == 0)
            break;
        *got += size_t(n);
    }
    return VIX_OK;
}

VixError File::WriteAt(uint64_t offset, const void* buf, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    const size_t total = size;
    while (size > 0) {
        ssize_t n = pwrite(m_fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FromErrno(n < 0 ? errno : ENOSPC, "cannot write " + m_path);
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    // Every extent written is synced when its disk closes: every few MiB the
    // system is asked to start writing back, so that the sync finds little
    // left. A hint only; the sync reports the errors.
    if ((m_unsynced += total) >= kWriteBackStep) {
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_unsynced = 0;
    }
    return VIX_OK;
}

VixError File::Size(uint64_t* size) const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return FromErrno(errno, "cannot stat " + m_path);
    *size = uint64_t(st.st_size);
    return VIX_OK;
}

VixError File::SetSize(uint64_t size)
{
    if (ftruncate(m_fd, off_t(size)) != 0)
        return FromErrno(errno, "cannot size " + m_path);
    return VIX_OK;
}

VixError File::Sync()
{
    if (fsync(m_fd) != 0)
        return FromErrno(errno, "cannot flush " + m_path);
    return VIX_OK;
}

bool File::Identity(std::pair<uint64_t, uint64_t>* id) const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return false;
    *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

} // namespace vddk
