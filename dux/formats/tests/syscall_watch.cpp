// Watches system calls of the code under test in the test program: every
// call goes on to the C library's own, counted, or is refused on request
// (the way a file system that cannot do it answers).
#include "dux/formats/tests/syscall_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
// Defines functions with the C library's names in the test program, so the dynamic linker binds
// calls to them first; each finds the library's own with dlsym and hands the arguments on. The
// counters are totals for the whole process and are never reset, so a test compares two readings.
// They are atomic because calls may come from several threads at once.
std::atomic<long> g_seekHole{0}, g_seekData{0}, g_copyRange{0};
std::atomic<int> g_refuseCopy{0};
std::atomic<long long> g_readBytes{0};
std::atomic<long> g_willNeed{0}, g_willNeedHere{0};
thread_local bool t_watched = false;

using LseekFn = off_t (*)(int, off_t, int);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using CopyRangeFn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
using AdviseFn = int (*)(int, off_t, off_t, int);

void Count(int whence)
{
    if (whence == SEEK_HOLE)
        ++g_seekHole;
    else if (whence == SEEK_DATA)
        ++g_seekData;
}

// RTLD_NEXT searches the objects after this one; a plain lookup could find the function defined
// here, which would then call itself without end.
template <typename Fn> Fn Next(const char* name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }
} // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept
{
    static const LseekFn next = Next<LseekFn>("lseek");
    Count(whence);
    return next(fd, offset, whence);
}

extern "C" off64_t lseek64(int fd, off64_t offset, int whence) noexcept
{
    static const LseekFn next = Next<LseekFn>("lseek64");
    Count(whence);
    return next(fd, offset, whence);
}

// Adds what was delivered, not what was asked: a request for 4096 bytes that gets 1000 adds 1000,
// while an error (-1) or the end of the file (0) adds nothing.
static ssize_t CountRead(ssize_t n)
{
    if (n > 0)
        g_readBytes += n;
    return n;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    static const PreadFn next = Next<PreadFn>("pread");
    return CountRead(next(fd, buffer, size, offset));
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset)
{
    static const PreadFn next = Next<PreadFn>("pread64");
    return CountRead(next(fd, buffer, size, offset));
}

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                                   unsigned int flags)
{
    static const CopyRangeFn next = Next<CopyRangeFn>("copy_file_range");
    // Loaded once, so the value tested is the one put in errno even if another thread changes it
    // meanwhile; a refused call is not counted.
    if (int refuse = g_refuseCopy.load()) {
        errno = refuse;
        return -1;
    }
    ++g_copyRange;
    return next(in, inOffset, out, outOffset, length, flags);
}

static void CountAdvice(int advice)
{
    if (advice != POSIX_FADV_WILLNEED)
        return;
    ++g_willNeed;
    // Runs on the caller's thread, so the mark read here is that of the thread making the request.
    if (t_watched)
        ++g_willNeedHere;
}

extern "C" int posix_fadvise(int fd, off_t offset, off_t length, int advice) noexcept
{
    static const AdviseFn next = Next<AdviseFn>("posix_fadvise");
    CountAdvice(advice);
    return next(fd, offset, length, advice);
}

extern "C" int posix_fadvise64(int fd, off64_t offset, off64_t length, int advice) noexcept
{
    static const AdviseFn next = Next<AdviseFn>("posix_fadvise64");
    CountAdvice(advice);
    return next(fd, offset, length, advice);
}

long SyscallWatchWillNeeds() { return g_willNeed.load(); }
long SyscallWatchWillNeedsHere() { return g_willNeedHere.load(); }
// The mark is never taken off a thread, and marked threads share one count.
void SyscallWatchThisThread() { t_watched = true; }

long SyscallWatchSeekHoles() { return g_seekHole.load(); }
long SyscallWatchSeekData() { return g_seekData.load(); }
long SyscallWatchCopyRanges() { return g_copyRange.load(); }
long long SyscallWatchReadBytes() { return g_readBytes.load(); }
void SyscallWatchRefuseCopy(int error) { g_refuseCopy.store(error); }
