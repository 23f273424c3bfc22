// CreateFile and the calls on ordinary files. CreateFile routes "\\.\NAME"
// to serial ports and driver-host devices.
#include "common.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {
namespace {

// An open file behind a handle. The object owns the descriptor and closes it in the destructor, so
// the file stays open until the handle table and any call still using the object have let go of
// it. ReadFile, WriteFile and FlushFileBuffers reach it through the virtual methods; the size and
// pointer calls below work on the bare descriptor from fileFd.
class File : public Object {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() override { close(fd_); }
  int fd() const { return fd_; }

  BOOL read(void* buffer, DWORD size, DWORD* done) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) {
        *done = DWORD(n);
        // TRUE with a count of 0 is how the end of the file is reported.
        return TRUE;
      }
      if (errno != EINTR) return fail(errorFromErrno(errno), FALSE);
    }
  }

  BOOL write(const void* buffer, DWORD size, DWORD* done) override {
    auto p = static_cast<const char*>(buffer);
    DWORD written = 0;
    // One ::write may take fewer bytes than asked. If 6 of 10 are taken, the next round starts at
    // p + 6 and asks for 4. On an error the bytes already written are still counted in *done.
    while (written < size) {
      ssize_t n = ::write(fd_, p + written, size - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        *done = written;
        return fail(errorFromErrno(errno), FALSE);
      }
      written += DWORD(n);
    }
    *done = written;
    return TRUE;
  }

  BOOL flush() override { return fsync(fd_) == 0 ? TRUE : fail(errorFromErrno(errno), FALSE); }

 private:
  int fd_;
};

HANDLE openFile(const std::string& path, DWORD access, DWORD disposition, DWORD attributes) {
  bool wantRead = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  bool wantWrite = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  // Access with neither read nor write bits, such as 0, opens read-only.
  int flags = O_CLOEXEC | (wantRead && wantWrite ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY);
  struct stat st;
  // Must come before open: once O_CREAT has run, a new file can't be told from one that was
  // already there.
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
      flags |= O_TRUNC;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0) {
    // Saved because the stat below overwrites errno. ENOENT covers both a missing file and a
    // missing folder, which Win32 tells apart, so the parent is looked up.
    int e = errno;
    if (e == ENOENT) {
      auto slash = path.rfind('/');
      // For "/x" the slash is at 0, and the length of 1 keeps "/" instead of an empty parent.
      std::string parent = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
      return fail(stat(parent.c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    return fail(e == EEXIST ? ERROR_FILE_EXISTS : errorFromErrno(e), INVALID_HANDLE_VALUE);
  }
  HANDLE h = addHandle(std::make_shared<File>(fd));
  // A full table gives null, but CreateFile reports failure as INVALID_HANDLE_VALUE.
  if (!h) return INVALID_HANDLE_VALUE;
  // These two dispositions succeed on an existing file and still leave ERROR_ALREADY_EXISTS as the
  // last error, so a caller must judge success by the handle.
  bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  return fail(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS, h);
}

int fileFd(HANDLE h) {
  auto f = findHandleOf<File>(h);
  return f ? f->fd() : -1;
}

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  if (!name || !*name) return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) return fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
  std::string_view n(name);
  // Both spellings of the prefix are four characters: "\\.\COM1" leaves "COM1". Serial names are
  // tried first, and what serialDevicePath doesn't know goes to openDevice.
  if (n.size() > 4 && (n.substr(0, 4) == "\\\\.\\" || n.substr(0, 4) == "//./")) {
    std::string device(n.substr(4));
    std::string serial = serialDevicePath(device);
    if (!serial.empty()) return openSerial(serial, access);
    return openDevice(device, access, share);
  }
  // A /dev/ name that is no serial port falls through and is opened as an ordinary path.
  if (n.substr(0, 5) == "/dev/") {
    std::string serial = serialDevicePath(std::string(n));
    if (!serial.empty()) return openSerial(serial, access);
  }
  std::string path = resolvePath(n);
  if (path.empty()) return fail(ERROR_BAD_NETPATH, INVALID_HANDLE_VALUE);
  return openFile(path, access, disposition, flagsAndAttributes);
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                   HANDLE tmpl) {
  if (!name) return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  return CreateFileA(wideToUtf8(name).c_str(), access, share, sa, disposition, flags, tmpl);
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
  int fd = fileFd(h);
  struct stat st;
  if (fd < 0) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (fstat(fd, &st) != 0) return fail(errorFromErrno(errno), FALSE);
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD high) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
  if (high) *high = DWORD(size.QuadPart >> 32);
  // The low half of a valid size can equal INVALID_FILE_SIZE, so success clears the last error to
  // let callers tell. A size of 0x140000000 gives high 1 and low 0x40000000.
  return fail(ERROR_SUCCESS, DWORD(size.QuadPart));
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method) {
  int fd = fileFd(h);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE, FALSE);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
  off_t r = lseek(fd, off_t(distance.QuadPart), whence);
  // whence is known to be valid here, so EINVAL means the target lies before the start of the
  // file.
  if (r < 0) return fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : errorFromErrno(errno), FALSE);
  if (newPointer) newPointer->QuadPart = r;
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG low, PLONG high, DWORD method) {
  LARGE_INTEGER d, r;
  // With high given, low is an unsigned half: high 0 and low -1 make 4294967295. Without it, low
  // is a signed distance, and -1 steps back one byte.
  d.QuadPart = high ? (LONGLONG(*high) << 32) | DWORD(low) : LONGLONG(low);
  if (!SetFilePointerEx(h, d, &r, method)) return INVALID_SET_FILE_POINTER;
  if (high) *high = LONG(r.QuadPart >> 32);
  return fail(ERROR_SUCCESS, DWORD(r.QuadPart));
}

BOOL SetEndOfFile(HANDLE h) {
  int fd = fileFd(h);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE, FALSE);
  // Seeking by 0 reads the position without moving it. The file is cut there, or grown with zeros
  // if the position is past the end.
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(fd, at) != 0) return fail(errorFromErrno(errno), FALSE);
  return TRUE;
}

}  // extern "C"
