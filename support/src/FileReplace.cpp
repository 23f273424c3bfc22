/*
 * Replaces a file by writing the bytes under a temporary name beside it, flushing them and
 * renaming the result over the target, so the path shows the old content or the new and no
 * half-written state. A failure returns false and, when error is given, stores the path concerned
 * with the system's message.
 */
#include "support/FileReplace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace support {

namespace {

bool Fail(std::string* error, const std::string& what, int code)
{
    if (error)
        *error = what + ": " + std::strerror(code);
    return false;
}

} // namespace

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, std::string* error)
{
    // The process id keeps two processes that replace the same path from sharing a temporary file.
    const std::filesystem::path temp = path.string() + ".new-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(error, temp.string(), errno);
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, since close and unlink may change errno.
            int code = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return Fail(error, temp.string(), code);
        }
        at += n;
        left -= std::size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return Fail(error, temp.string(), code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return Fail(error, path.string(), code);
    }
    return true;
}

} // namespace support
