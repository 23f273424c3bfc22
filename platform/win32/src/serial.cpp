// Serial ports over termios2: any baud rate (BOTHER), mark and space parity
// (CMSPAR), the COMMTIMEOUTS read and write rules on a non-blocking
// descriptor with poll deadlines. A port is opened exclusively (TIOCEXCL and
// an flock, which also holds against root) and switched to raw bytes, as a
// Windows port has no line discipline. A port without modem lines (a
// pseudo-terminal) reads them as off and takes changes to them as no-ops.
// A port whose path is a Unix socket is served by serial_socket.cpp.
#include <w32/paths.h>

#include "serial.hpp"

#include <asm/termbits.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {

// Uses the monotonic clock, so setting the system time does not stretch or cut a deadline. For 5 s
// and 250000000 ns it gives 5250. Only differences between two results have a meaning.
int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the events; a negative ms waits without limit, and a longer wait than poll() can take
// is cut to its maximum. False means only that the time ran out: a hang-up or an error on the
// descriptor also gives true.
bool waitReady(int fd, short events, int64_t ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, ms < 0 ? -1 : int(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the read or write report it
  }
}

// The state that stands for a port before its first setState(). Zeroed fields mean no parity and
// one stop bit. getState() replaces what the terminal can report, while the rest, such as the
// limits and the DTR and RTS modes, is kept only in the DCB.
DCB SerialLine::openingState() {
  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;  // opening a terminal raises both lines
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  return dcb;
}

namespace {

// Drivers without modem lines answer the modem ioctls with either code. modemLine() and
// modemStatus() take this as success, while other errors are still reported.
bool noModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// A port on a terminal descriptor, which it owns. The line settings live in the kernel; dcb_ keeps
// the last DCB set, for the fields termios cannot hold, and is read and written under lock_.
class SerialPort : public SerialLine {
 public:
  explicit SerialPort(int fd) : fd_(fd), dcb_(openingState()) {}
  // Closing the descriptor also gives up the flock taken in openSerial(), so the port can be
  // opened again.
  ~SerialPort() override { close(fd_); }

  BOOL read(void* buffer, DWORD size, DWORD* done) override {
    // Only the single non-blocking read is given here; readTimed() is handed the descriptor and
    // the function and applies the time-outs around it.
    return readTimed(buffer, size, done, fd_, [this](char* p, DWORD n) { return ::read(fd_, p, n); });
  }

  BOOL write(const void* buffer, DWORD size, DWORD* done) override {
    auto p = static_cast<const char*>(buffer);
    // Fixed once for the whole call, so partial writes do not extend it. A negative deadline means
    // no time-out.
    int64_t deadline = writeDeadline(size);
    DWORD sent = 0;
    while (sent < size) {
      // The descriptor is non-blocking, so the kernel may take only part of the data. The loop
      // goes on from sent and waits only when nothing was taken.
      ssize_t n = ::write(fd_, p + sent, size - sent);
      if (n > 0) {
        sent += DWORD(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        *done = sent;
        return fail(errorFromErrno(errno), FALSE);
      }
      int64_t wait = deadline < 0 ? -1 : deadline - nowMs();
      // Running out of time still returns TRUE: if 60 of 100 bytes were taken by then, *done is
      // 60, and the caller has to compare the count.
      if (deadline >= 0 && wait <= 0) break;  // a write time-out: the count tells what went
      if (!waitReady(fd_, POLLOUT, wait)) break;
    }
    *done = sent;
    return TRUE;
  }

  // TCSBRK with a non-zero argument sends no break; it waits until the output queue has been
  // transmitted.
  BOOL flush() override { return ::ioctl(fd_, TCSBRK, 1) == 0 ? TRUE : fail(errorFromErrno(errno), FALSE); }

  BOOL getState(DCB* out) override {
    termios2 t;
    // The settings are read from the terminal and laid over dcb_, so changes made to the terminal
    // by other means show up as well.
    if (::ioctl(fd_, TCGETS2, &t) != 0) return fail(errorFromErrno(errno), FALSE);
    std::lock_guard<std::mutex> g(lock_);
    *out = dcb_;
    out->DCBlength = sizeof(DCB);
    out->BaudRate = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
      case CS5:
        out->ByteSize = 5;
        break;
      case CS6:
        out->ByteSize = 6;
        break;
      case CS7:
        out->ByteSize = 7;
        break;
      default:
        out->ByteSize = 8;
        break;
    }
    // A pseudo-terminal clears PARENB and keeps CMSPAR and PARODD: the parity
    // last set stands while the bits the terminal kept agree with it.
    static const tcflag_t kept[] = {0, PARODD, 0, PARODD | CMSPAR, CMSPAR};  // by parity code
    const tcflag_t keptNow = t.c_cflag & (PARODD | CMSPAR);
    // Mark parity set on a pseudo-terminal leaves PARODD | CMSPAR, which equals kept[3], so mark
    // is reported although PARENB is gone. None and even both leave 0, and dcb_ tells them apart.
    // The test against SPACEPARITY keeps the index inside the table.
    if (!(t.c_cflag & PARENB) && dcb_.Parity <= SPACEPARITY && keptNow == kept[dcb_.Parity])
      out->Parity = dcb_.Parity;
    else if (!(t.c_cflag & PARENB))
      out->Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
      out->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
      out->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    if (!(t.c_cflag & CSTOPB))
      out->StopBits = ONESTOPBIT;
    else if (out->StopBits != ONE5STOPBITS)
      out->StopBits = TWOSTOPBITS;
    out->fParity = (t.c_iflag & INPCK) ? 1 : 0;
    out->fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    out->fOutX = (t.c_iflag & IXON) ? 1 : 0;
    out->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    out->XonChar = char(t.c_cc[VSTART]);
    out->XoffChar = char(t.c_cc[VSTOP]);
    return TRUE;
  }

  BOOL setState(const DCB* in) override {
    if (!validState(in)) return fail(ERROR_INVALID_PARAMETER, FALSE);
    termios2 t;
    if (::ioctl(fd_, TCGETS2, &t) != 0) return fail(errorFromErrno(errno), FALSE);
    // Starts from the current settings so that flags not handled here keep their values. It also
    // clears the flow control bits, so the ones wanted must be set after it.
    makeRaw(t);
    t.c_cflag &= ~tcflag_t(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // BOTHER makes the kernel take the rate as a plain number from c_ispeed and c_ospeed, so
    // 250000 works without a constant of its own. CLOCAL ignores the carrier line, and CREAD
    // enables the receiver.
    t.c_cflag |= BOTHER | CREAD | CLOCAL;
    t.c_ispeed = t.c_ospeed = in->BaudRate;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // ByteSize 7 gives index 2, CS7. The index needs a size from 5 to 8, so this must stay behind
    // the validState() check.
    t.c_cflag |= sizes[in->ByteSize - 5];
    switch (in->Parity) {
      case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
      case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
      case MARKPARITY:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
    // 1.5 and 2 stop bits set the same flag.
    if (in->StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    // Linux has a single flag for RTS and CTS flow control together, so asking for either one
    // turns on both.
    if (in->fOutxCtsFlow || in->fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~tcflag_t(INPCK | IXON | IXOFF | IXANY);
    if (in->fParity && in->Parity != NOPARITY) t.c_iflag |= INPCK;
    if (in->fOutX) t.c_iflag |= IXON;
    if (in->fInX) t.c_iflag |= IXOFF;
    // A zero character in the DCB selects the usual XON and XOFF codes, 0x11 and 0x13.
    t.c_cc[VSTART] = cc_t(in->XonChar ? in->XonChar : 0x11);
    t.c_cc[VSTOP] = cc_t(in->XoffChar ? in->XoffChar : 0x13);
    // After what is queued has gone, so that it keeps the settings it was written with.
    if (::ioctl(fd_, TCSETSW2, &t) != 0) return fail(errorFromErrno(errno), FALSE);
    // The lines are set after the new settings are in force. Handshake mode leaves DTR as it is.
    if (in->fDtrControl != DTR_CONTROL_HANDSHAKE && !modemLine(TIOCM_DTR, in->fDtrControl == DTR_CONTROL_ENABLE))
      return FALSE;
    // In the other RTS modes the line is not set by hand; with handshake the driver moves it
    // through CRTSCTS.
    if (in->fRtsControl == RTS_CONTROL_ENABLE || in->fRtsControl == RTS_CONTROL_DISABLE) {
      if (!modemLine(TIOCM_RTS, in->fRtsControl == RTS_CONTROL_ENABLE)) return FALSE;
    }
    // Stored only when every step has succeeded, so after a failure dcb_ still holds the previous
    // DCB. The lock is taken this late because TCSETSW2 may wait for queued output, and getState()
    // should not be held up by that.
    std::lock_guard<std::mutex> g(lock_);
    dcb_ = *in;
    return TRUE;
  }

  // Turns off everything that would change or interpret bytes: with ICRNL a received CR would
  // become LF, with OPOST output could be rewritten, and with ISIG a data byte could raise a
  // signal. It is static so that openSerial() can use it before the port object exists.
  static void makeRaw(termios2& t) {
    t.c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    // With both at zero the terminal adds no waiting of its own to a read, which leaves the timing
    // to the COMMTIMEOUTS rules.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
  }

  BOOL modemLine(int line, bool on) {
    // These requests set or clear just the bits given, so DTR and RTS can be changed independently
    // without reading the lines first.
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0 || noModemLines(errno)) return TRUE;
    return fail(errorFromErrno(errno), FALSE);
  }

  BOOL escape(DWORD function) override {
    switch (function) {
      case SETRTS:
        return modemLine(TIOCM_RTS, true);
      case CLRRTS:
        return modemLine(TIOCM_RTS, false);
      case SETDTR:
        return modemLine(TIOCM_DTR, true);
      case CLRDTR:
        return modemLine(TIOCM_DTR, false);
      // The break condition lasts until CLRBREAK; no duration is involved.
      case SETBREAK:
        return ::ioctl(fd_, TIOCSBRK) == 0 ? TRUE : fail(errorFromErrno(errno), FALSE);
      case CLRBREAK:
        return ::ioctl(fd_, TIOCCBRK) == 0 ? TRUE : fail(errorFromErrno(errno), FALSE);
      case SETXOFF:
        return ::ioctl(fd_, TCXONC, TCIOFF) == 0 ? TRUE : fail(errorFromErrno(errno), FALSE);
      case SETXON:
        return ::ioctl(fd_, TCXONC, TCION) == 0 ? TRUE : fail(errorFromErrno(errno), FALSE);
      default:
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    }
  }

  BOOL modemStatus(DWORD* status) override {
    // Stays 0 when the port has no modem lines, which makes all of them read as off.
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0 && !noModemLines(errno)) return fail(errorFromErrno(errno), FALSE);
    *status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
              ((bits & TIOCM_RI) ? MS_RING_ON : 0) | ((bits & TIOCM_CD) ? MS_RLSD_ON : 0);
    return TRUE;
  }

  BOOL purge(DWORD flags) override {
    int which = -1;
    // The clear and abort flags of a direction have the same effect here: its queue is discarded.
    // Flags that name neither direction are refused.
    bool rx = flags & (PURGE_RXCLEAR | PURGE_RXABORT), tx = flags & (PURGE_TXCLEAR | PURGE_TXABORT);
    if (rx && tx)
      which = TCIOFLUSH;
    else if (rx)
      which = TCIFLUSH;
    else if (tx)
      which = TCOFLUSH;
    if (which < 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
    return ::ioctl(fd_, TCFLSH, which) == 0 ? TRUE : fail(errorFromErrno(errno), FALSE);
  }

  BOOL queues(COMSTAT* stat) override {
    // The results of the two ioctls are not checked, so a count the driver cannot give is reported
    // as 0.
    int in = 0, out = 0;
    ::ioctl(fd_, TIOCINQ, &in);
    ::ioctl(fd_, TIOCOUTQ, &out);
    memset(stat, 0, sizeof *stat);
    stat->cbInQue = DWORD(in);
    stat->cbOutQue = DWORD(out);
    return TRUE;
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  DCB dcb_;
};

}  // namespace

// An empty string is refused as well. This check is needed before std::stoi, which would take a
// sign or ignore trailing text, as in "COM+1" or "COM1x".
bool digitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives the path to open for a port name, or an empty string when the name is not a serial port.
// Under /dev/ only the listed prefixes pass, so "/dev/null" is not taken for one.
std::string serialDevicePath(const std::string& name) {
  if (name.rfind("/dev/", 0) == 0) {
    bool tty = name.rfind("/dev/tty", 0) == 0 || name.rfind("/dev/pts/", 0) == 0 ||
               name.rfind("/dev/serial/", 0) == 0 || name.rfind("/dev/rfcomm", 0) == 0;
    return tty ? name : "";
  }
  if (name.size() > 3 && equalsNoCase(name.substr(0, 3), "COM") && digitsOnly(name.substr(3))) {
    int n = std::stoi(name.substr(3));
    // Refuses COM0 and numbers above 256. Since the paths are built from the number and not the
    // text, "com03" and "COM3" lead to the same port.
    if (n < 1 || n > 256) return "";
    // A port can be placed anywhere by a link in the runtime folder (tests
    // point one at a pseudo-terminal); otherwise COMn is the n-th UART.
    std::string link = std::string(W32RuntimeDir()) + "/ports/COM" + std::to_string(n);
    struct stat st;
    // lstat() looks at the link itself, so a link whose target is gone is still chosen. Opening it
    // then fails, instead of silently using a different UART.
    if (lstat(link.c_str(), &st) == 0) return link;
    // COM numbers start at 1 and ttyS numbers at 0: COM3 is /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(n - 1);
  }
  if (name.rfind("tty", 0) == 0) return "/dev/" + name;
  return "";
}

HANDLE openSerial(const std::string& path, DWORD) {
  struct stat st;
  // stat() follows links, so a COMn link in the runtime folder may also lead to a socket.
  if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return openSocketSerial(path, st);
  // O_NONBLOCK keeps the open from waiting for a carrier and is what the timed reads and writes
  // rely on. O_NOCTTY keeps the port from becoming the controlling terminal of the process.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return fail(e == EBUSY || e == EACCES                  ? ERROR_ACCESS_DENIED
                : e == ENOENT || e == ENXIO || e == ENODEV ? ERROR_FILE_NOT_FOUND
                                                           : errorFromErrno(e),
                INVALID_HANDLE_VALUE);
  }
  termios2 t;
  // Rejects files and devices that are not terminals. The settings read here are the ones made raw
  // further down.
  if (!isatty(fd) || ::ioctl(fd, TCGETS2, &t) != 0) {
    close(fd);
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  // Comes before TIOCEXCL and the switch to raw mode, so that a failed attempt does not disturb
  // the settings of a port that is in use.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another user has the port
    close(fd);
    return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  ::ioctl(fd, TIOCEXCL);
  SerialPort::makeRaw(t);
  ::ioctl(fd, TCSETS2, &t);
  // From here the SerialPort owns the descriptor, so no separate close is needed if no handle can
  // be given out.
  HANDLE h = addHandle(std::make_shared<SerialPort>(fd));
  return h ? fail(ERROR_SUCCESS, h) : INVALID_HANDLE_VALUE;
}

}  // namespace w32

using namespace w32;

namespace {
// The shared pointer keeps the port alive for the length of a call, even if another thread closes
// the handle meanwhile. The error is already set on null, so callers just return FALSE.
std::shared_ptr<SerialLine> port(HANDLE h) {
  auto p = findHandleOf<SerialLine>(h);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}
}  // namespace

extern "C" {

BOOL GetCommState(HANDLE h, LPDCB dcb) {
  auto p = port(h);
  if (!p) return FALSE;
  // Checked after the handle, so a bad handle is the error reported when both arguments are wrong.
  if (!dcb) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return p->getState(dcb);
}

BOOL SetCommState(HANDLE h, LPDCB dcb) {
  auto p = port(h);
  if (!p) return FALSE;
  if (!dcb) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return p->setState(dcb);
}

BOOL GetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
  auto p = port(h);
  if (!p) return FALSE;
  *t = p->timeouts();
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
  auto p = port(h);
  if (!p) return FALSE;
  // Only all three at MAXDWORD are refused. The first two at MAXDWORD with a smaller constant, say
  // 500, is a valid setting that waits up to that many milliseconds for the first byte.
  if (t->ReadIntervalTimeout == MAXDWORD && t->ReadTotalTimeoutMultiplier == MAXDWORD &&
      t->ReadTotalTimeoutConstant == MAXDWORD)
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  p->setTimeouts(*t);
  return TRUE;
}

// The queue sizes are only a recommendation in the Windows interface; here they are ignored and
// just the handle is checked.
BOOL SetupComm(HANDLE h, DWORD, DWORD) { return port(h) ? TRUE : FALSE; }

BOOL PurgeComm(HANDLE h, DWORD flags) {
  auto p = port(h);
  return p ? p->purge(flags) : FALSE;
}

BOOL EscapeCommFunction(HANDLE h, DWORD function) {
  auto p = port(h);
  return p ? p->escape(function) : FALSE;
}

// Sends the break until ClearCommBreak() is called.
BOOL SetCommBreak(HANDLE h) { return EscapeCommFunction(h, SETBREAK); }
BOOL ClearCommBreak(HANDLE h) { return EscapeCommFunction(h, CLRBREAK); }

BOOL GetCommModemStatus(HANDLE h, LPDWORD status) {
  auto p = port(h);
  if (!p) return FALSE;
  if (!status) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return p->modemStatus(status);
}

BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) {
  auto p = port(h);
  if (!p) return FALSE;
  // Line errors are not collected, so the error mask is always 0; the call serves to read the
  // queue counts.
  if (errors) *errors = 0;
  // Filled locally so that a null stat is allowed.
  COMSTAT s;
  p->queues(&s);
  if (stat) *stat = s;
  return TRUE;
}

BOOL GetCommMask(HANDLE h, LPDWORD mask) {
  auto p = port(h);
  if (!p) return FALSE;
  *mask = p->mask;
  return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
  auto p = port(h);
  if (!p) return FALSE;
  p->mask = mask;
  return TRUE;
}

}  // extern "C"
