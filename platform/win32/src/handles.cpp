// The process's handle table, the last error, and the calls every kind of
// handle answers.
#include "common.hpp"

#include <cerrno>
#include <mutex>
#include <vector>

namespace w32 {
namespace {

// Each thread has its own, so a failure on one doesn't disturb what another reads.
thread_local DWORD lastError = 0;

// Slot i belongs to handle (i + 1) * 4. An index stands in free exactly when its slot has been
// emptied by removeHandle, and lock guards both vectors.
struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<Object>> slots;
  std::vector<size_t> free;
};

Table& table() {
  static Table* t = new Table;  // lives to the end, past static destructors
  return *t;
}

// Table handles are multiples of 4 below 4194304, the highest being 4194300.
constexpr uintptr_t kLocalLimit = uintptr_t{1} << 22;

bool localIndex(HANDLE h, size_t* index) {
  auto v = reinterpret_cast<uintptr_t>(h);
  // Turns away null, INVALID_HANDLE_VALUE (far above the limit) and values that are no multiple of
  // 4. Handle 12 is index 2; 13 is refused.
  if (v == 0 || v >= kLocalLimit || (v & 3) != 0) return false;
  *index = v / 4 - 1;
  return true;
}

}  // namespace

// The general mapping. Callers for which an errno has a narrower meaning test it first, as
// CreateDirectoryA does with EEXIST. Anything not listed becomes ERROR_GEN_FAILURE.
DWORD errorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EBUSY:
      return ERROR_BUSY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case ENODEV:
    case ENXIO:
      return ERROR_DEV_NOT_EXIST;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The defaults for kinds of object that don't support a call: a search handle given to ReadFile
// ends here. flush succeeds, so a class with nothing to write out needs no override.
BOOL Object::read(void*, DWORD, DWORD*) { return fail(ERROR_INVALID_HANDLE, FALSE); }
BOOL Object::write(const void*, DWORD, DWORD*) { return fail(ERROR_INVALID_HANDLE, FALSE); }
BOOL Object::ioctl(DWORD, const void*, DWORD, void*, DWORD, DWORD*) { return fail(ERROR_INVALID_FUNCTION, FALSE); }
BOOL Object::flush() { return TRUE; }
DWORD Object::wait(DWORD) { return fail(ERROR_INVALID_HANDLE, WAIT_FAILED); }

HANDLE addHandle(std::shared_ptr<Object> object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  size_t index;
  if (!t.free.empty()) {
    // The index freed last is reused first, so the value of a closed handle may soon name another
    // object.
    index = t.free.back();
    t.free.pop_back();
    t.slots[index] = std::move(object);
  } else {
    // The failure value is null; callers whose API promises INVALID_HANDLE_VALUE must convert it.
    if ((t.slots.size() + 1) * 4 >= kLocalLimit) return fail(ERROR_TOO_MANY_OPEN_FILES, (HANDLE) nullptr);
    index = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((index + 1) * 4);
}

std::shared_ptr<Object> findHandle(HANDLE h) {
  size_t index;
  if (!localIndex(h, &index)) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // The caller gets its own reference, so the object outlives a CloseHandle made by another thread
  // during the call. An emptied slot gives null.
  return index < t.slots.size() ? t.slots[index] : nullptr;
}

bool removeHandle(HANDLE h) {
  size_t index;
  if (!localIndex(h, &index)) return false;
  std::shared_ptr<Object> gone;  // released outside the lock
  Table& t = table();
  // Declared after gone and so destroyed before it: the lock is released first, and the object's
  // destructor runs without holding up the table.
  std::lock_guard<std::mutex> g(t.lock);
  // A second close of the same handle stops here; otherwise its index would enter free twice and
  // two objects would share a slot.
  if (index >= t.slots.size() || !t.slots[index]) return false;
  gone = std::move(t.slots[index]);
  t.free.push_back(index);
  return true;
}

// One synchronous transfer on a handle, with the count reported as Win32 does.
template <typename Op>
BOOL transfer(HANDLE h, LPDWORD done, LPOVERLAPPED overlapped, Op op) {
  if (overlapped) return fail(ERROR_NOT_SUPPORTED, FALSE);
  auto object = findHandle(h);
  if (!object) return fail(ERROR_INVALID_HANDLE, FALSE);
  DWORD count = 0;
  BOOL ok = op(*object, &count);
  // Stored on failure too, so a write that broke off reports how much it managed.
  if (done) *done = count;
  return ok;
}

}  // namespace w32

using namespace w32;

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

BOOL CloseHandle(HANDLE h) {
  if (h == GetCurrentProcess()) return TRUE;  // a pseudo handle
  // Sync handles are closed by their own function and must be sorted out before the table is
  // asked.
  if (isSyncHandle(h)) return closeSyncHandle(h);
  if (!removeHandle(h)) return fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

// This call and the next two differ just in the method they pass to transfer, which checks the
// handle and keeps the object alive meanwhile.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  return transfer(h, done, overlapped, [&](Object& o, DWORD* n) { return o.read(buffer, size, n); });
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  return transfer(h, done, overlapped, [&](Object& o, DWORD* n) { return o.write(buffer, size, n); });
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD done,
                     LPOVERLAPPED overlapped) {
  return transfer(h, done, overlapped, [&](Object& o, DWORD* n) { return o.ioctl(code, in, inSize, out, outSize, n); });
}

BOOL FlushFileBuffers(HANDLE h) {
  auto object = findHandle(h);
  if (!object) return fail(ERROR_INVALID_HANDLE, FALSE);
  return object->flush();
}

}  // extern "C"
