// Events and mutexes that every process shares: one table in a file of the
// runtime folder, mapped by each process. A handle names a table slot and
// its generation, so its value means the same object in every process (a
// driver host signals the events a client handed it). Each slot records
// which processes hold it; a process that ended without closing is dropped
// when the slot is next looked at, and a slot nobody holds is free.
//
// Waits sleep on one futex word that every SetEvent bumps; the slots
// themselves are guarded by a robust process-shared mutex, so a process that
// dies at any moment leaves neither the table locked nor a waiter stuck.
#include <w32/device_server.h>
#include <w32/paths.h>

#include "common.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w32 {
namespace {

constexpr uint32_t kMagic = 0x57334F42;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kSlots = 4096;
constexpr int kHolders = 16;
constexpr size_t kNameMax = 260;

enum Kind : uint32_t { kFree = 0, kEvent = 1, kMutex = 2 };

struct Holder {
  int32_t pid;
  int32_t count;
};

struct Slot {
  uint32_t kind;
  uint32_t gen;
  uint32_t manual;
  uint32_t signalled;
  char name[kNameMax + 4];
  Holder holders[kHolders];
  pthread_mutex_t mutex;  // the lock of a mutex object
  uint32_t owner;         // its owning thread (atomic), and how often it took it
  uint32_t recursion;
};

struct Table {
  uint32_t magic;
  uint32_t version;
  uint32_t slotSize;
  uint32_t seq;  // futex word: bumped by every SetEvent
  pthread_mutex_t lock;
  Slot slots[kSlots];
};

void initRobust(pthread_mutex_t* m, bool recursive) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

Table* mapTable() {
  std::string path = std::string(W32RuntimeDir()) + "/objects";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  flock(fd, LOCK_EX);
  struct stat st;
  fstat(fd, &st);
  bool fresh = size_t(st.st_size) < sizeof(Table);
  if (fresh && ftruncate(fd, sizeof(Table)) != 0) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto t = static_cast<Table*>(p);
  if (t->magic != kMagic || t->version != kVersion || t->slotSize != sizeof(Slot)) {
    memset(t, 0, sizeof(Table));
    initRobust(&t->lock, false);
    t->slotSize = sizeof(Slot);
    t->version = kVersion;
    __atomic_store_n(&t->magic, kMagic, __ATOMIC_RELEASE);
  }
  flock(fd, LOCK_UN);
  close(fd);
  return t;
}

Table* table() {
  static Table* t = mapTable();
  return t;
}

void lockRobust(pthread_mutex_t* m) {
  if (pthread_mutex_lock(m) == EOWNERDEAD) pthread_mutex_consistent(m);
}

class TableLock {
 public:
  explicit TableLock(Table* t) : t_(t) { lockRobust(&t_->lock); }
  ~TableLock() { pthread_mutex_unlock(&t_->lock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  Table* t_;
};

// A process that has ended but that its parent has not waited for yet (a
// zombie) still answers kill(); it holds nothing any more.
bool zombie(int32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The state follows the name in parentheses, which may itself hold ')'.
  const char* close = std::strrchr(buf, ')');
  return close && close[1] == ' ' && close[2] == 'Z';
}

bool alive(int32_t pid) {
  if (pid == getpid()) return true;
  return (kill(pid, 0) == 0 || errno == EPERM) && !zombie(pid);
}

int liveHolders(Slot& s) {
  int n = 0;
  for (auto& h : s.holders) {
    if (h.pid == 0) continue;
    if (alive(h.pid))
      ++n;
    else
      h = Holder{0, 0};
  }
  return n;
}

bool addHolder(Slot& s) {
  int32_t me = getpid();
  for (auto& h : s.holders)
    if (h.pid == me) {
      ++h.count;
      return true;
    }
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& h : s.holders)
      if (h.pid == 0) {
        h = Holder{me, 1};
        return true;
      }
    liveHolders(s);
  }
  return false;
}

HANDLE handleOf(Table* t, Slot& s) {
  uintptr_t index = uintptr_t(&s - t->slots);
  return reinterpret_cast<HANDLE>(uintptr_t{0x40000000} | (uintptr_t(s.gen & 0x3FFF) << 16) | index);
}

// The slot of a handle of the given kinds (a mask of 1 << kind), or null.
Slot* slotOf(Table* t, HANDLE h, unsigned kinds) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if ((v >> 30) != 1) return nullptr;
  uintptr_t index = v & 0xFFFF;
  if (index >= kSlots) return nullptr;
  Slot& s = t->slots[index];
  if (s.kind == kFree || !(kinds & (1u << s.kind)) || (s.gen & 0x3FFF) != ((v >> 16) & 0x3FFF)) return nullptr;
  return &s;
}

// "Global\" and "Local\" name the same namespace here.
bool objectName(const char* name, std::string* out) {
  std::string_view n(name);
  if (n.substr(0, 7) == "Global\\")
    n.remove_prefix(7);
  else if (n.substr(0, 6) == "Local\\")
    n.remove_prefix(6);
  if (n.size() > kNameMax) return false;
  *out = n;
  return true;
}

// Finds the live slot of a name; a slot whose holders all ended is freed.
Slot* findNamed(Table* t, const std::string& name) {
  for (auto& s : t->slots) {
    if (s.kind == kFree || s.name[0] == 0 || name != s.name) continue;
    if (liveHolders(s) == 0) {
      s.kind = kFree;
      continue;
    }
    return &s;
  }
  return nullptr;
}

Slot* allocate(Table* t) {
  for (auto& s : t->slots)
    if (s.kind == kFree) return &s;
  for (auto& s : t->slots)
    if (liveHolders(s) == 0) return &s;
  return nullptr;
}

HANDLE create(Kind kind, const char* rawName, bool manual, bool initial) {
  Table* t = table();
  if (!t) return fail(ERROR_NO_SYSTEM_RESOURCES, (HANDLE) nullptr);
  std::string name;
  if (rawName && !objectName(rawName, &name)) return fail(ERROR_INVALID_NAME, (HANDLE) nullptr);
  TableLock lock(t);
  if (!name.empty()) {
    if (Slot* s = findNamed(t, name)) {
      if (s->kind != kind) return fail(ERROR_INVALID_HANDLE, (HANDLE) nullptr);
      if (!addHolder(*s)) return fail(ERROR_NO_SYSTEM_RESOURCES, (HANDLE) nullptr);
      return fail(ERROR_ALREADY_EXISTS, handleOf(t, *s));
    }
  }
  Slot* s = allocate(t);
  if (!s) return fail(ERROR_NO_SYSTEM_RESOURCES, (HANDLE) nullptr);
  uint32_t gen = s->gen + 1;
  memset(s, 0, sizeof *s);
  s->gen = gen;
  s->kind = kind;
  s->manual = manual;
  s->signalled = initial;
  memcpy(s->name, name.c_str(), name.size() + 1);
  addHolder(*s);
  if (kind == kMutex) {
    initRobust(&s->mutex, true);
    if (initial) {
      pthread_mutex_lock(&s->mutex);
      s->owner = GetCurrentThreadId();
      s->recursion = 1;
    }
  }
  return fail(ERROR_SUCCESS, handleOf(t, *s));
}

HANDLE openNamed(Kind kind, const char* rawName) {
  Table* t = table();
  if (!t) return fail(ERROR_NO_SYSTEM_RESOURCES, (HANDLE) nullptr);
  std::string name;
  if (!rawName || !objectName(rawName, &name) || name.empty()) return fail(ERROR_INVALID_NAME, (HANDLE) nullptr);
  TableLock lock(t);
  Slot* s = findNamed(t, name);
  if (!s) return fail(ERROR_FILE_NOT_FOUND, (HANDLE) nullptr);
  if (s->kind != kind) return fail(ERROR_INVALID_HANDLE, (HANDLE) nullptr);
  if (!addHolder(*s)) return fail(ERROR_NO_SYSTEM_RESOURCES, (HANDLE) nullptr);
  return handleOf(t, *s);
}

void futexWait(uint32_t* word, uint32_t value, const timespec* relative) {
  syscall(SYS_futex, word, FUTEX_WAIT, value, relative, nullptr, 0);
}

void futexWakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

timespec monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

int64_t nanos(const timespec& ts) { return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// A finite wait polls with trylock between wakes of the table's futex word
// (ReleaseMutex bumps it) and looks again every few milliseconds for an
// owner that died; an endless one lets the kernel hand over the lock.
DWORD waitMutex(Table* t, Slot* s, DWORD ms) {
  pthread_mutex_t* m = &s->mutex;
  int r;
  if (ms == INFINITE) {
    r = pthread_mutex_lock(m);
  } else {
    int64_t deadline = nanos(monotonicNow()) + int64_t(ms) * 1000000;
    for (;;) {
      uint32_t seq = __atomic_load_n(&t->seq, __ATOMIC_SEQ_CST);
      r = pthread_mutex_trylock(m);
      if (r != EBUSY) break;
      int64_t left = deadline - nanos(monotonicNow());
      if (left <= 0) break;
      int64_t slice = left < 5000000 ? left : 5000000;
      timespec rel{0, long(slice)};
      futexWait(&t->seq, seq, &rel);
    }
  }
  uint32_t me = GetCurrentThreadId();
  switch (r) {
    case 0:
      if (__atomic_load_n(&s->owner, __ATOMIC_RELAXED) != me) s->recursion = 0;
      __atomic_store_n(&s->owner, me, __ATOMIC_RELAXED);
      ++s->recursion;
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      __atomic_store_n(&s->owner, me, __ATOMIC_RELAXED);
      s->recursion = 1;
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  }
}

BOOL signal(HANDLE h, bool on) {
  Table* t = table();
  if (!t) return fail(ERROR_INVALID_HANDLE, FALSE);
  {
    TableLock lock(t);
    Slot* s = slotOf(t, h, 1u << kEvent);
    if (!s) return fail(ERROR_INVALID_HANDLE, FALSE);
    bool was = s->signalled;
    s->signalled = on;
    // Only a change to signalled can end a wait; setting a set event wakes nobody.
    if (!on || was) return TRUE;
    __atomic_add_fetch(&t->seq, 1, __ATOMIC_SEQ_CST);
  }
  futexWakeAll(&t->seq);
  return TRUE;
}

}  // namespace

BOOL closeSyncHandle(HANDLE h) {
  Table* t = table();
  if (!t) return fail(ERROR_INVALID_HANDLE, FALSE);
  TableLock lock(t);
  Slot* s = slotOf(t, h, (1u << kEvent) | (1u << kMutex));
  if (!s) return fail(ERROR_INVALID_HANDLE, FALSE);
  int32_t me = getpid();
  for (auto& holder : s->holders) {
    if (holder.pid != me) continue;
    if (--holder.count <= 0) holder = Holder{0, 0};
    if (liveHolders(*s) == 0) s->kind = kFree;
    return TRUE;
  }
  return fail(ERROR_INVALID_HANDLE, FALSE);
}

}  // namespace w32

using namespace w32;

extern "C" {

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return create(kEvent, name, manualReset, initialState);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!name) return CreateEventA(sa, manualReset, initialState, nullptr);
  return CreateEventA(sa, manualReset, initialState, wideToUtf8(name).c_str());
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return openNamed(kEvent, name); }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return create(kMutex, name, false, initialOwner);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return openNamed(kMutex, name); }

BOOL SetEvent(HANDLE h) { return signal(h, true); }
BOOL ResetEvent(HANDLE h) { return signal(h, false); }

BOOL ReleaseMutex(HANDLE h) {
  Table* t = table();
  if (!t) return fail(ERROR_INVALID_HANDLE, FALSE);
  Slot* s;
  {
    TableLock lock(t);
    s = slotOf(t, h, 1u << kMutex);
    if (!s) return fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (__atomic_load_n(&s->owner, __ATOMIC_RELAXED) != GetCurrentThreadId()) return fail(ERROR_NOT_OWNER, FALSE);
  if (--s->recursion == 0) __atomic_store_n(&s->owner, 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&s->mutex);
  __atomic_add_fetch(&t->seq, 1, __ATOMIC_SEQ_CST);
  futexWakeAll(&t->seq);
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  Table* t = table();
  if (!t) return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  if (count == 1) {
    Slot* m = nullptr;
    {
      TableLock lock(t);
      m = slotOf(t, handles[0], 1u << kMutex);
    }
    if (m) return waitMutex(t, m, ms);
  }
  int64_t deadline = nanos(monotonicNow()) + int64_t(ms) * 1000000;
  for (;;) {
    uint32_t seq;
    {
      TableLock lock(t);
      Slot* slots[MAXIMUM_WAIT_OBJECTS];
      for (DWORD i = 0; i < count; ++i) {
        slots[i] = slotOf(t, handles[i], 1u << kEvent);
        if (!slots[i]) return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
      }
      if (waitAll) {
        bool all = true;
        for (DWORD i = 0; i < count; ++i) all = all && slots[i]->signalled;
        if (all) {
          for (DWORD i = 0; i < count; ++i)
            if (!slots[i]->manual) slots[i]->signalled = 0;
          return WAIT_OBJECT_0;
        }
      } else {
        for (DWORD i = 0; i < count; ++i) {
          if (slots[i]->signalled) {
            if (!slots[i]->manual) slots[i]->signalled = 0;
            return WAIT_OBJECT_0 + i;
          }
        }
      }
      seq = __atomic_load_n(&t->seq, __ATOMIC_SEQ_CST);
    }
    if (ms == 0) return WAIT_TIMEOUT;
    if (ms == INFINITE) {
      futexWait(&t->seq, seq, nullptr);
      continue;
    }
    int64_t left = deadline - nanos(monotonicNow());
    if (left <= 0) return WAIT_TIMEOUT;
    timespec rel{time_t(left / 1000000000), long(left % 1000000000)};
    futexWait(&t->seq, seq, &rel);
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (!isSyncHandle(h))
    if (auto object = findHandle(h)) return object->wait(ms);
  return WaitForMultipleObjects(1, &h, FALSE, ms);
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target)
    return fail(ERROR_NOT_SUPPORTED, FALSE);
  Table* t = table();
  if (!t || !isSyncHandle(source)) return fail(ERROR_INVALID_HANDLE, FALSE);
  {
    TableLock lock(t);
    Slot* s = slotOf(t, source, (1u << kEvent) | (1u << kMutex));
    if (!s) return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!addHolder(*s)) return fail(ERROR_NO_SYSTEM_RESOURCES, FALSE);
  }
  *target = source;
  if (options & DUPLICATE_CLOSE_SOURCE) closeSyncHandle(source);
  return TRUE;
}

BOOL W32EventIsSet(HANDLE h) {
  using namespace w32;
  Table* t = table();
  if (!t) return FALSE;
  TableLock lock(t);
  Slot* s = slotOf(t, h, 1u << kEvent);
  return s && s->signalled ? TRUE : FALSE;
}

}  // extern "C"
