// The messages between a device file's client and its driver host: over a
// stream socket, a fixed header and then its payload, in host byte order
// (both ends are on one machine). After the open, requests that fit travel
// through a shared request area instead (see Area).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sched.h>
#include <string>

namespace w32::wire {

constexpr uint32_t kRequestMagic = 0x57335251;  // "W3RQ"
constexpr uint32_t kReplyMagic = 0x57335250;    // "W3RP"
constexpr uint32_t kMaxPayload = 16u << 20;

struct Request {
  uint32_t magic;
  uint32_t major;  // W32_DEVICE_*
  uint32_t code;
  uint32_t access;
  uint32_t share;
  uint32_t inLength;  // payload bytes that follow
  uint32_t outLength;
  uint32_t reserved;
};

struct Reply {
  uint32_t magic;
  int32_t status;
  uint64_t information;
  uint32_t outLength;  // payload bytes that follow
  uint32_t reserved;   // the create's reply: kAreaTaken when the host serves the area
};

// The request area of one open: a sealed memfd that the client makes and
// passes with its create request. The client posts a request by filling the
// fields and bumping `request`; the host answers by filling the reply and
// setting `reply` to that number. Each side sleeps on a futex word and is
// woken only when it said that it sleeps (`hostSleeps`, `clientSleeps`), so
// a request costs no system call while the other side is awake. The host
// takes nothing in the area on trust: it copies the request out and checks
// its lengths. Requests too large for `data` go over the socket.
constexpr uint32_t kAreaMagic = 0x57334152;  // "W3AR"
constexpr uint32_t kAreaTaken = 1;
constexpr size_t kAreaSize = 16384;

struct Area {
  uint32_t magic;
  uint32_t request;                           // number of the last request posted (client)
  uint32_t reply;                             // number of the last request answered (host); the client's futex word
  uint32_t bell;                              // the host's futex word, bumped to wake it
  uint32_t hostSleeps;                        // 1 while the host waits on bell
  uint32_t clientSleeps;                      // 1 while the client waits on reply
  uint32_t hostGone;                          // the host stopped serving
  uint32_t major, code, inLength, outLength;  // the request
  int32_t status;                             // the reply
  uint32_t outBytes;
  uint16_t hostCpu, clientCpu;  // the processor each side last spun on
  uint64_t information;
  char data[kAreaSize - 64];  // the request's input, then the reply's output
};
static_assert(sizeof(Area) == kAreaSize);
constexpr size_t kAreaData = sizeof(Area::data);

// Futex operations on a word that two processes share; a wait returns false
// when it timed out.
bool areaWait(uint32_t* word, uint32_t value, const timespec* relative);
void areaWake(uint32_t* word);

// Before a side of the area sleeps, it spins this long for what it waits
// for, and only while the other side is awake: a wake-up across processors
// costs tens of microseconds, where the other side of a request that is
// running answers or posts within a few.
constexpr long kAreaSpinNanos = 50 * 1000;

// Spins (pausing the processor) until done() or until running() turns false
// or kAreaSpinNanos passed; true when done() came. The spinner's processor
// is kept in *mine; it gives up at once while the other side was last seen
// on the same processor (*theirs), which it would only keep from running.
template <class Done, class Running>
bool areaSpin(Done done, Running running, uint16_t* mine, const uint16_t* theirs) {
  int cpu = sched_getcpu();
  __atomic_store_n(mine, uint16_t(cpu), __ATOMIC_RELAXED);
  if (cpu < 0 || __atomic_load_n(theirs, __ATOMIC_RELAXED) == uint16_t(cpu)) return done();
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (!running() || __atomic_load_n(theirs, __ATOMIC_RELAXED) == uint16_t(cpu)) return done();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) >= kAreaSpinNanos) return done();
  }
}

// Whole-buffer socket transfers; false when the peer is gone.
bool receiveAll(int fd, void* data, size_t size);
// head and body in one send where the socket takes them.
bool sendBoth(int fd, const void* head, size_t headSize, const void* body, size_t bodySize);

// data with a descriptor passed along (SCM_RIGHTS).
bool sendWithFd(int fd, const void* data, size_t size, int passed);

// The socket of a device name (names match case-insensitively).
std::string socketPath(const std::string& deviceName);

}  // namespace w32::wire
