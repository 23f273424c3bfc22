// The serial ports' backends (serial.cpp: a terminal over termios2;
// serial_socket.cpp: a Unix socket speaking the Telnet Com Port Control
// Option) behind one handle type, and the COMMTIMEOUTS read rules they share.
#pragma once

#include "common.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace w32 {

int64_t nowMs();
// Waits until fd is ready for events; false on time-out. ms < 0: no limit.
bool waitReady(int fd, short events, int64_t ms);

class SerialLine : public Object {
 public:
  virtual BOOL getState(DCB* out) = 0;
  virtual BOOL setState(const DCB* in) = 0;
  virtual BOOL escape(DWORD function) = 0;
  virtual BOOL modemStatus(DWORD* status) = 0;
  virtual BOOL purge(DWORD flags) = 0;
  virtual BOOL queues(COMSTAT* stat) = 0;

  COMMTIMEOUTS timeouts() {
    std::lock_guard<std::mutex> g(lock_);
    return timeouts_;
  }
  void setTimeouts(const COMMTIMEOUTS& t) {
    std::lock_guard<std::mutex> g(lock_);
    timeouts_ = t;
  }
  std::atomic<DWORD> mask{0};

  // When a write of size bytes ends by the COMMTIMEOUTS rules; -1: none.
  int64_t writeDeadline(DWORD size) {
    COMMTIMEOUTS t = timeouts();
    if (!t.WriteTotalTimeoutMultiplier && !t.WriteTotalTimeoutConstant) return -1;
    return nowMs() + int64_t(t.WriteTotalTimeoutMultiplier) * size + t.WriteTotalTimeoutConstant;
  }

  // The settings a port has before its first SetCommState, as a terminal
  // opened afresh has them.
  static DCB openingState();
  static bool validState(const DCB* in) {
    return in->ByteSize >= 5 && in->ByteSize <= 8 && in->Parity <= SPACEPARITY && in->StopBits <= TWOSTOPBITS &&
           in->BaudRate != 0;
  }

 protected:
  // A read by the COMMTIMEOUTS rules. fetch(p, n) takes what has come as
  // read(2) does (n > 0 bytes; -1 and errno, EAGAIN when nothing is there
  // now); fd is polled for more.
  template <typename Fetch>
  BOOL readTimed(void* buffer, DWORD size, DWORD* done, int fd, Fetch fetch);

  std::mutex lock_;

 private:
  COMMTIMEOUTS timeouts_{};
};

template <typename Fetch>
BOOL SerialLine::readTimed(void* buffer, DWORD size, DWORD* done, int fd, Fetch fetch) {
  COMMTIMEOUTS t = timeouts();
  auto p = static_cast<char*>(buffer);
  DWORD got = 0;
  // MAXDWORD, 0, 0: whatever is there now. MAXDWORD, MAXDWORD, c: that, or
  // wait up to c for the first byte.
  bool immediate =
      t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  bool firstByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                   t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
  int64_t start = nowMs();
  int64_t deadline = -1;  // none
  if (firstByte)
    deadline = start + t.ReadTotalTimeoutConstant;
  else if (!immediate && (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant))
    deadline = start + int64_t(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant;
  int64_t interval = (immediate || firstByte || t.ReadIntervalTimeout == 0) ? -1 : t.ReadIntervalTimeout;
  int64_t lastByte = 0;
  while (got < size) {
    ssize_t n = fetch(p + got, size - got);
    if (n > 0) {
      got += DWORD(n);
      lastByte = nowMs();
      if (firstByte) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      *done = got;
      return fail(errorFromErrno(errno), FALSE);
    }
    if (immediate) break;
    int64_t now = nowMs(), wait = 0;
    bool limited = false;
    if (deadline >= 0) {
      limited = true;
      wait = deadline - now;
    }
    if (interval >= 0 && got > 0) {  // the gap after a byte
      int64_t gap = lastByte + interval - now;
      wait = limited ? std::min(wait, gap) : gap;
      limited = true;
    }
    if (limited && wait <= 0) break;
    if (!waitReady(fd, POLLIN, limited ? wait : -1)) break;
  }
  *done = got;
  return TRUE;
}

// A port on a Unix socket; st is the socket file's.
HANDLE openSocketSerial(const std::string& path, const struct stat& st);

}  // namespace w32
