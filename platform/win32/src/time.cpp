// The millisecond tick, Sleep, the performance counter and process ids.
#include <w32/clock.h>

#include "common.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<W32_TICK_SOURCE> tickSource{nullptr};

ULONGLONG bootMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return ULONGLONG(ts.tv_sec) * 1000u + ULONGLONG(ts.tv_nsec) / 1000000u;
}

// The performance counter counts 100 ns units, as on current Windows, so that
// counter * 1000 / frequency stays far from overflow.
constexpr LONGLONG kCounterFrequency = 10000000;

}  // namespace

extern "C" {

void W32SetTickSource(W32_TICK_SOURCE source) { tickSource.store(source); }

ULONGLONG GetTickCount64(void) {
  W32_TICK_SOURCE source = tickSource.load();
  return source ? source() : bootMilliseconds();
}

DWORD GetTickCount(void) { return DWORD(GetTickCount64()); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    // Gives up the processor for the shortest sleep the timers allow (the
    // thread's timer slack, some tens of microseconds). sched_yield would
    // not do: among threads that keep a processor busy the scheduler passes
    // over a thread that yields nearly every time, so a loop that yields
    // between polls would hardly run on a loaded machine, while a thread
    // that sleeps is run soon after it wakes.
    const timespec none{0, 0};
    nanosleep(&none, nullptr);
    return;
  }
  if (ms == INFINITE) {
    for (;;) pause();
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return w32::fail(ERROR_NOACCESS, FALSE);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  count->QuadPart = LONGLONG(ts.tv_sec) * kCounterFrequency + ts.tv_nsec / (1000000000 / kCounterFrequency);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return w32::fail(ERROR_NOACCESS, FALSE);
  frequency->QuadPart = kCounterFrequency;
  return TRUE;
}

DWORD GetCurrentProcessId(void) { return DWORD(getpid()); }
DWORD GetCurrentThreadId(void) { return DWORD(syscall(SYS_gettid)); }
HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(LONG_PTR(-1)); }

}  // extern "C"
