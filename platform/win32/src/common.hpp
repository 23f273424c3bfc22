// Internal helpers shared by the units of the Win32 layer.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace w32 {

// Sets the thread's last error and returns the given result.
template <typename T>
T fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// The Win32 error for an errno value.
DWORD errorFromErrno(int err);

// An object behind a process-local handle (files, devices, serial ports,
// file mappings). Operations an object does not offer fail with
// ERROR_INVALID_HANDLE, as Win32 does for a handle of the wrong kind.
class Object {
 public:
  virtual ~Object() = default;
  virtual BOOL read(void* buffer, DWORD size, DWORD* done);
  virtual BOOL write(const void* buffer, DWORD size, DWORD* done);
  virtual BOOL ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done);
  virtual BOOL flush();
  // WaitForSingleObject on a process-local handle (processes); the others
  // are not waitable.
  virtual DWORD wait(DWORD ms);
};

// Process-local handles: values (index + 1) * 4, below 2^22. Event and
// mutex handles (sync.cpp) have bit 30 set and are valid in every process.
HANDLE addHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> findHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> findHandleOf(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(findHandle(handle));
}
// Removes the handle; false when it is not a local handle.
bool removeHandle(HANDLE handle);

inline bool isSyncHandle(HANDLE h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  return v != 0 && (v >> 30) == 1;
}
BOOL closeSyncHandle(HANDLE h);

// Opens for CreateFile: a device of a driver host, a serial port.
HANDLE openDevice(const std::string& name, DWORD access, DWORD share);
HANDLE openSerial(const std::string& linuxPath, DWORD access);
// The Linux device behind "COMn" or a terminal name, or "" when the name is
// not one of a serial port.
std::string serialDevicePath(const std::string& deviceName);

// The serial ports' registry view (serialcomm.cpp): rebuilt when the
// registry opens HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
void refreshSerialComm(HKEY parent, std::string_view subKey);

// Locations (paths.cpp).
std::string resolvePath(std::string_view windowsPath);
// \\host\share\... (not the device and long-path prefixes \\.\ and \\?\).
bool isUncPath(std::string_view path);
std::string programDir();
// Makes dir and its parents; true when it exists afterwards.
bool makeDirs(const std::string& dir, unsigned mode = 0755);

// Text helpers.
// A command line split by the Windows rules (blanks, "...", backslashes before quotes).
std::vector<std::string> splitCommandLine(std::string_view line);
// The non-empty parts of a list separated by sep.
std::vector<std::string> splitList(std::string_view list, char sep);
bool equalsNoCase(std::string_view a, std::string_view b);
// True for a non-empty run of decimal digits.
bool digitsOnly(std::string_view s);
std::string lowerAscii(std::string_view s);
// Windows-1252 <-> UTF-8 (codepage.cpp).
std::string ansiToUtf8(std::string_view ansi);
std::string utf8ToAnsi(std::string_view utf8);
std::wstring utf8ToWide(std::string_view utf8);
std::string wideToUtf8(std::wstring_view wide);

// Holds an exclusive flock on a file or folder for its lifetime: a folder
// (O_DIRECTORY) guards the files that are replaced in it, a lock file
// (O_CREAT) guards a name.
class ExclusiveLock {
 public:
  ExclusiveLock(const std::string& path, int openFlags);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Writes data to path through a new file moved into place.
bool replaceFile(const std::string& path, std::string_view data);

}  // namespace w32
