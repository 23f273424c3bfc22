// File mappings backed by the paging file: a named one is a file of the
// runtime folder's "shm" folder that every process maps. Each process that
// holds it keeps a shared flock on that file; whoever finds no holder
// (an exclusive flock succeeds) starts it afresh, zero-filled. A guard lock
// makes that test and the start one step.
#include <w32/paths.h>

#include "common.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {
namespace {

// Owns the descriptor of the shared file. The flock belongs to the open file behind it, so closing
// it in the destructor also gives up this holder's claim on the name.
class Mapping : public Object {
 public:
  Mapping(int fd, size_t size) : fd_(fd), size_(size) {}
  ~Mapping() override { close(fd_); }
  int fd() const { return fd_; }
  size_t size() const { return size_; }

 private:
  int fd_;
  size_t size_;
};

struct View {
  std::shared_ptr<Mapping> mapping;  // keeps the file, and so the flock, held
  size_t length;
};

// Guards views(), which is keyed by the address MapViewOfFile returned. The length is kept there
// because UnmapViewOfFile is given no more than the address.
std::mutex viewsLock;
std::map<const void*, View>& views() {
  static auto* v = new std::map<const void*, View>;
  return *v;
}

// Characters that could upset a file name become %XX, so "a/b" is stored as "a%2Fb". '%' is
// escaped as well: a name that already reads "a%2Fb" becomes "a%252Fb" and stays distinct.
std::string sharedPath(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string file;
  for (unsigned char c : name) {
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      file += char(c);
    } else {
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  std::string dir = std::string(W32RuntimeDir()) + "/shm";
  makeDirs(dir, 0700);
  return dir + "/" + file;
}

// "Global\X", "Local\X" and "X" all lead to the same file.
std::string mappingName(const char* name) {
  std::string_view n(name);
  if (n.substr(0, 7) == "Global\\")
    n.remove_prefix(7);
  else if (n.substr(0, 6) == "Local\\")
    n.remove_prefix(6);
  return std::string(n);
}

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) return fail(ERROR_NOT_SUPPORTED, (HANDLE) nullptr);
  size_t size = (size_t(sizeHigh) << 32) | sizeLow;
  // There is no file to take a size from, so zero can't mean "the whole file" here.
  if (size == 0) return fail(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
  if (!name || !*name) {
    // Without a name nobody else can look the mapping up, so an anonymous memory file does and no
    // flock is needed.
    int fd = memfd_create("w32-mapping", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
      if (fd >= 0) close(fd);
      return fail(ERROR_NOT_ENOUGH_MEMORY, (HANDLE) nullptr);
    }
    HANDLE h = addHandle(std::make_shared<Mapping>(fd, size));
    return h ? fail(ERROR_SUCCESS, h) : h;
  }
  std::string path = sharedPath(mappingName(name));
  ExclusiveLock guard(path + ".lock", O_RDWR | O_CREAT);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!guard.ok() || fd < 0) return fail(errorFromErrno(errno), (HANDLE) nullptr);
  // flock counts per open, not per process, so an earlier mapping held by this same process also
  // makes the test fail and is reported as existing.
  bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh) {
    // Cutting to 0 first throws away bytes left by former holders; growing the file again then
    // reads as zeros.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(size)) != 0) {
      int e = errno;
      close(fd);
      return fail(errorFromErrno(e), (HANDLE) nullptr);
    }
  } else {
    struct stat st;
    fstat(fd, &st);
    // An existing mapping keeps its size, and the one asked for is ignored.
    size = size_t(st.st_size);
  }
  // A fresh file goes from exclusive to shared, an existing one gets its first lock from this
  // open. The change isn't atomic in flock, so the guard must still be held. Left exclusive, the
  // lock would make the next process wait here.
  flock(fd, LOCK_SH);
  HANDLE h = addHandle(std::make_shared<Mapping>(fd, size));
  if (!h) return h;
  return fail(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS, h);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  if (!name || !*name) return fail(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
  std::string path = sharedPath(mappingName(name));
  ExclusiveLock guard(path + ".lock", O_RDWR | O_CREAT);
  // No O_CREAT: opening must not bring a mapping into being.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(ERROR_FILE_NOT_FOUND, (HANDLE) nullptr);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // a file nobody holds: no mapping of that name
    close(fd);
    return fail(ERROR_FILE_NOT_FOUND, (HANDLE) nullptr);
  }
  flock(fd, LOCK_SH);
  struct stat st;
  fstat(fd, &st);
  return addHandle(std::make_shared<Mapping>(fd, size_t(st.st_size)));
}

LPVOID MapViewOfFile(HANDLE h, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto mapping = findHandleOf<Mapping>(h);
  if (!mapping) return fail(ERROR_INVALID_HANDLE, (LPVOID) nullptr);
  size_t offset = (size_t(offsetHigh) << 32) | offsetLow;
  // mmap takes offsets in whole pages; with 4096-byte pages, 4096 is accepted and 100 is not.
  if (offset % size_t(sysconf(_SC_PAGESIZE)) != 0 || offset >= mapping->size())
    return fail(ERROR_INVALID_PARAMETER, (LPVOID) nullptr);
  // Zero bytes means up to the end: a mapping of 10000 at offset 4096 gives 5904.
  size_t length = bytes ? bytes : mapping->size() - offset;
  if (offset + length > mapping->size()) return fail(ERROR_ACCESS_DENIED, (LPVOID) nullptr);
  int prot = PROT_READ | ((access & (FILE_MAP_WRITE | FILE_MAP_COPY)) ? PROT_WRITE : 0);
  // Compared as a whole value: FILE_MAP_COPY together with other bits maps shared, so its writes
  // reach the other holders.
  int flags = (access == FILE_MAP_COPY) ? MAP_PRIVATE : MAP_SHARED;
  void* p = mmap(nullptr, length, prot, flags, mapping->fd(), off_t(offset));
  if (p == MAP_FAILED) return fail(errorFromErrno(errno), (LPVOID) nullptr);
  std::lock_guard<std::mutex> g(viewsLock);
  // The view holds its own reference, so the handle may be closed while the memory stays in use.
  views()[p] = View{mapping, length};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  View view;
  {
    std::lock_guard<std::mutex> g(viewsLock);
    auto it = views().find(base);
    if (it == views().end()) return fail(ERROR_INVALID_ADDRESS, FALSE);
    view = std::move(it->second);
    // Erased before munmap. Once unmapped, the address may be given to another thread's view,
    // whose entry would then be the one erased.
    views().erase(it);
  }
  munmap(const_cast<void*>(base), view.length);
  return TRUE;
}

}  // extern "C"
