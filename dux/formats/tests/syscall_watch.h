// Counts of the calls the test program's watch saw (syscall_watch.cpp).
#pragma once

long SyscallWatchSeekHoles(); // lseek with SEEK_HOLE
long SyscallWatchSeekData(); // lseek with SEEK_DATA
long SyscallWatchCopyRanges(); // copy_file_range calls that went through
long long SyscallWatchReadBytes(); // bytes pread delivered
// From now on copy_file_range fails with this errno value; 0 lets it through.
void SyscallWatchRefuseCopy(int error);
// posix_fadvise calls with POSIX_FADV_WILLNEED: all of them, and those made
// on the thread that called SyscallWatchThisThread.
long SyscallWatchWillNeeds();
long SyscallWatchWillNeedsHere();
void SyscallWatchThisThread();
