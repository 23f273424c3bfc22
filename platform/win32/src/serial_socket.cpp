// Serial ports on a Unix stream socket, the line of a network serial server:
// Telnet with the Com Port Control Option (RFC 2217), this side the client.
// The line settings travel in the byte stream itself (IAC SB 44 <command>
// <value> IAC SE), so each byte reaches the server after every setting made
// before it was written and before every setting made after; a data byte
// 0xFF goes as IAC IAC both ways. What the server sends besides data (its
// replies to the settings, negotiation, other commands) is taken out of the
// data; a NOTIFY-MODEMSTATE sets the modem lines read back, which are off
// until one comes.
//
// A port is one user's at a time: a second open in this process is refused
// at once; a server serves one client and closes the connection of any
// other, which the open sees before the server's answer to WILL COM-PORT.
#include "serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "support/ByteOrder.h"

namespace w32 {
namespace {

enum : uint8_t {
  kSe = 240,
  kSb = 250,
  kWill = 251,
  kWont = 252,
  kDo = 253,
  kDont = 254,
  kIac = 255,
  kBinary = 0,
  kSuppressGoAhead = 3,
  kComPort = 44,
};

// Commands of the option, client to server (the server answers each with
// its code + 100).
enum : uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kPurgeData = 12,
  kNotifyModemState = 107,  // server to client
};

// SET-CONTROL values.
enum : uint8_t {
  kNoFlowControl = 1,
  kXonXoff = 2,
  kHardwareFlow = 3,
  kBreakOn = 5,
  kBreakOff = 6,
  kDtrOn = 8,
  kDtrOff = 9,
  kRtsOn = 11,
  kRtsOff = 12,
};

// How long an open waits for the server's answer to WILL COM-PORT.
const int64_t kAnswerMs = 5000;

std::mutex g_openLock;
std::set<std::pair<dev_t, ino_t>> g_open;  // the socket files of the ports open here

void escapeInto(std::string& out, uint8_t b) {
  out += char(b);
  if (b == kIac) out += char(kIac);
}

std::string command(uint8_t code, const uint8_t* value, size_t size) {
  std::string out{char(kIac), char(kSb), char(kComPort), char(code)};
  for (size_t i = 0; i < size; ++i) escapeInto(out, value[i]);
  out += char(kIac);
  out += char(kSe);
  return out;
}

std::string command(uint8_t code, uint8_t value) { return command(code, &value, 1); }

class SocketPort : public SerialLine {
 public:
  SocketPort(int fd, std::pair<dev_t, ino_t> file) : fd_(fd), file_(file), dcb_(openingState()) {}
  ~SocketPort() override {
    close(fd_);
    std::lock_guard<std::mutex> g(g_openLock);
    g_open.erase(file_);
  }

  // After the connect: WILL COM-PORT and the server's answer to it.
  DWORD start() {
    {
      std::lock_guard<std::mutex> tx(txLock_);
      out_ = {char(kIac), char(kWill), char(kComPort)};
      if (!push(nowMs() + kAnswerMs)) return answerError(errno);
    }
    int64_t deadline = nowMs() + kAnswerMs;
    std::lock_guard<std::mutex> rx(rxLock_);
    for (;;) {
      pump();
      if (answer_ > 0) return ERROR_SUCCESS;
      if (answer_ < 0) return ERROR_FILE_NOT_FOUND;  // a server without the option: no port here
      if (eof_ || error_) return answerError(eof_ ? EPIPE : error_);
      int64_t wait = deadline - nowMs();
      if (wait <= 0 || !waitReady(fd_, POLLIN, wait)) return ERROR_SEM_TIMEOUT;
    }
  }

  BOOL read(void* buffer, DWORD size, DWORD* done) override {
    return readTimed(buffer, size, done, fd_, [this](char* p, DWORD n) -> ssize_t {
      std::lock_guard<std::mutex> g(rxLock_);
      if (rx_.empty()) pump();
      if (rx_.empty()) {
        errno = error_ ? error_ : eof_ ? EIO : EAGAIN;  // a closed line reads as a terminal whose other side closed
        return -1;
      }
      size_t take = std::min(size_t(n), rx_.size());
      memcpy(p, rx_.data(), take);
      rx_.erase(0, take);
      return ssize_t(take);
    });
  }

  BOOL write(const void* buffer, DWORD size, DWORD* done) override {
    int64_t deadline = writeDeadline(size);
    auto p = static_cast<const uint8_t*>(buffer);
    *done = 0;
    std::lock_guard<std::mutex> g(txLock_);
    // What waits (settings, the rest of an escaped byte) goes first.
    if (!push(deadline)) return errno == EAGAIN ? TRUE : fail(errorFromErrno(errno), FALSE);
    std::string encoded;
    encoded.reserve(size + 8);
    for (DWORD i = 0; i < size; ++i) escapeInto(encoded, p[i]);
    size_t taken = 0;
    int err = sendSome(encoded, &taken, deadline);
    // A byte counts as written once its first half is taken; the rest of
    // an IAC IAC then waits to go first.
    size_t at = 0;
    DWORD sent = 0;
    while (sent < size && at < taken) {
      size_t width = p[sent] == kIac ? 2 : 1;
      if (at + width > taken) out_.assign(encoded, taken, at + width - taken);
      at += width;
      ++sent;
    }
    *done = sent;
    if (err && err != EAGAIN) return fail(errorFromErrno(err), FALSE);
    return TRUE;
  }

  BOOL flush() override {
    std::lock_guard<std::mutex> g(txLock_);
    return push(-1) ? TRUE : fail(errorFromErrno(errno), FALSE);
  }

  BOOL getState(DCB* out) override {
    std::lock_guard<std::mutex> g(lock_);
    *out = dcb_;
    out->DCBlength = sizeof(DCB);
    return TRUE;
  }

  BOOL setState(const DCB* in) override {
    if (!validState(in)) return fail(ERROR_INVALID_PARAMETER, FALSE);
    uint8_t baud[4];
    support::store_be32(baud, in->BaudRate);
    static const uint8_t stopSizes[] = {1, 3, 2};  // by ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    std::string commands = command(kSetBaudRate, baud, sizeof baud) + command(kSetDataSize, in->ByteSize) +
                           command(kSetParity, uint8_t(in->Parity + 1)) +  // 1 none ... 5 space
                           command(kSetStopSize, stopSizes[in->StopBits]);
    bool hardware = in->fOutxCtsFlow || in->fRtsControl == RTS_CONTROL_HANDSHAKE;
    commands += command(kSetControl, hardware ? kHardwareFlow : in->fOutX ? kXonXoff : kNoFlowControl);
    if (in->fDtrControl != DTR_CONTROL_HANDSHAKE)
      commands += command(kSetControl, in->fDtrControl == DTR_CONTROL_ENABLE ? kDtrOn : kDtrOff);
    if (in->fRtsControl == RTS_CONTROL_ENABLE || in->fRtsControl == RTS_CONTROL_DISABLE)
      commands += command(kSetControl, in->fRtsControl == RTS_CONTROL_ENABLE ? kRtsOn : kRtsOff);
    if (!queue(commands)) return FALSE;
    std::lock_guard<std::mutex> g(lock_);
    dcb_ = *in;
    return TRUE;
  }

  BOOL escape(DWORD function) override {
    switch (function) {
      case SETRTS:
        return queue(command(kSetControl, kRtsOn));
      case CLRRTS:
        return queue(command(kSetControl, kRtsOff));
      case SETDTR:
        return queue(command(kSetControl, kDtrOn));
      case CLRDTR:
        return queue(command(kSetControl, kDtrOff));
      case SETBREAK:
        return queue(command(kSetControl, kBreakOn));
      case CLRBREAK:
        return queue(command(kSetControl, kBreakOff));
      case SETXOFF:
      case SETXON:
        return TRUE;  // the stream carries no XON/XOFF state of this side
      default:
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    }
  }

  BOOL modemStatus(DWORD* status) override {
    std::lock_guard<std::mutex> g(rxLock_);
    pump();
    *status = ((modem_ & 0x10) ? MS_CTS_ON : 0) | ((modem_ & 0x20) ? MS_DSR_ON : 0) |
              ((modem_ & 0x40) ? MS_RING_ON : 0) | ((modem_ & 0x80) ? MS_RLSD_ON : 0);
    return TRUE;
  }

  BOOL purge(DWORD flags) override {
    bool rx = flags & (PURGE_RXCLEAR | PURGE_RXABORT), tx = flags & (PURGE_TXCLEAR | PURGE_TXABORT);
    if (!rx && !tx) return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (rx) {
      std::lock_guard<std::mutex> g(rxLock_);
      pump();
      rx_.clear();
    }
    // The server's buffers: 1 what it received from the line, 2 what it is
    // to send on it, 3 both.
    return queue(command(kPurgeData, uint8_t(rx && tx ? 3 : rx ? 1 : 2)));
  }

  BOOL queues(COMSTAT* stat) override {
    memset(stat, 0, sizeof *stat);
    {
      std::lock_guard<std::mutex> g(rxLock_);
      pump();
      stat->cbInQue = DWORD(rx_.size());
    }
    std::lock_guard<std::mutex> g(txLock_);
    stat->cbOutQue = DWORD(out_.size());
    return TRUE;
  }

 private:
  // The server closing the connection before it answers: it serves another user.
  static DWORD answerError(int err) {
    if (err == EPIPE || err == ECONNRESET) return ERROR_ACCESS_DENIED;
    return err == EAGAIN ? ERROR_SEM_TIMEOUT : errorFromErrno(err);
  }

  // Sends from data until it is all taken or the deadline passes (-1: none);
  // *taken counts what went. 0, EAGAIN (the deadline passed) or the error.
  int sendSome(const std::string& data, size_t* taken, int64_t deadline) {
    while (*taken < data.size()) {
      ssize_t n = ::send(fd_, data.data() + *taken, data.size() - *taken, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        *taken += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return errno;
      int64_t wait = deadline < 0 ? -1 : deadline - nowMs();
      if (deadline >= 0 && wait <= 0) return EAGAIN;
      if (!waitReady(fd_, POLLOUT, wait)) return EAGAIN;
    }
    return 0;
  }

  // Sends what waits in out_; false (errno set) when some still waits.
  // txLock_ held.
  bool push(int64_t deadline) {
    size_t taken = 0;
    int err = sendSome(out_, &taken, deadline);
    out_.erase(0, taken);
    errno = err;
    return err == 0;
  }

  // Commands after everything written before: what the socket does not take
  // now waits, in order, ahead of the next data.
  BOOL queue(const std::string& commands) {
    std::lock_guard<std::mutex> g(txLock_);
    out_ += commands;
    if (push(0) || errno == EAGAIN) return TRUE;
    return fail(errorFromErrno(errno), FALSE);
  }

  // Takes in what has come, without waiting; true when something came.
  // rxLock_ held.
  bool pump() {
    bool came = false;
    std::string answers;
    while (!eof_ && !error_) {
      uint8_t buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        came = true;
        for (ssize_t i = 0; i < n; ++i) take(buf[i], answers);
        continue;
      }
      if (n == 0)
        eof_ = true;
      else if (errno == EINTR)
        continue;
      else if (errno != EAGAIN)
        error_ = errno;
      break;
    }
    if (!answers.empty()) queue(answers);
    return came;
  }

  // One byte of the stream from the server; answers to negotiation are
  // appended to answers.
  void take(uint8_t b, std::string& answers) {
    switch (state_) {
      case In::Data:
        if (b == kIac)
          state_ = In::Iac;
        else
          rx_ += char(b);
        return;
      case In::Iac:
        if (b == kIac) {
          rx_ += char(kIac);
          state_ = In::Data;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = In::Option;
        } else if (b == kSb) {
          sub_.clear();
          state_ = In::Sub;
        } else {
          state_ = In::Data;  // a command of two bytes (NOP, data mark, break, ...)
        }
        return;
      case In::Option:
        negotiate(verb_, b, answers);
        state_ = In::Data;
        return;
      case In::Sub:
        if (b == kIac)
          state_ = In::SubIac;
        else if (sub_.size() < 64)
          sub_ += char(b);
        return;
      case In::SubIac:
        if (b == kIac) {
          if (sub_.size() < 64) sub_ += char(kIac);
          state_ = In::Sub;
          return;
        }
        if (b == kSe && sub_.size() >= 3 && uint8_t(sub_[0]) == kComPort && uint8_t(sub_[1]) == kNotifyModemState)
          modem_ = uint8_t(sub_[2]);
        state_ = In::Data;  // the replies to the settings and anything else are dropped
        return;
    }
  }

  void negotiate(uint8_t verb, uint8_t option, std::string& answers) {
    if (option == kComPort) {
      if (verb == kDo) answer_ = 1;
      if (verb == kDont) answer_ = -1;
      if (verb == kWill) answers += std::string{char(kIac), char(kDont), char(kComPort)};
      return;
    }
    // Binary transmission and no go-ahead are taken once; anything else is refused.
    bool wanted = option == kBinary || option == kSuppressGoAhead;
    if (verb == kDo || verb == kWill) {
      bool agreed = verb == kDo ? agreedDo_[option] : agreedWill_[option];
      if (wanted && agreed) return;
      if (wanted) (verb == kDo ? agreedDo_ : agreedWill_)[option] = true;
      uint8_t reply = verb == kDo ? (wanted ? kWill : kWont) : (wanted ? kDo : kDont);
      answers += std::string{char(kIac), char(reply), char(option)};
    }
  }

  enum class In { Data, Iac, Option, Sub, SubIac };

  int fd_;
  std::pair<dev_t, ino_t> file_;
  DCB dcb_;            // under lock_
  std::mutex rxLock_;  // the state of the stream from the server
  In state_ = In::Data;
  uint8_t verb_ = 0;
  std::string sub_;
  std::string rx_;  // data come and not read
  uint8_t modem_ = 0;
  int answer_ = 0;  // to WILL COM-PORT: 1 DO, -1 DONT
  bool agreedDo_[256] = {}, agreedWill_[256] = {};
  bool eof_ = false;
  int error_ = 0;
  std::mutex txLock_;
  std::string out_;  // bytes of the stream to the server that still wait to go
};

// The address of path; a path too long for one goes through its folder's
// descriptor (dirFd, closed by the caller when >= 0).
bool addressOf(const std::string& path, sockaddr_un* a, int* dirFd) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  *dirFd = -1;
  std::string name = path;
  if (name.size() >= sizeof a->sun_path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0) return false;
    name = "/proc/self/fd/" + std::to_string(*dirFd) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() >= sizeof a->sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  memcpy(a->sun_path, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

HANDLE openSocketSerial(const std::string& path, const struct stat& st) {
  const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
  {
    std::lock_guard<std::mutex> g(g_openLock);
    if (!g_open.insert(file).second) return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  auto release = [&](DWORD error) {
    std::lock_guard<std::mutex> g(g_openLock);
    g_open.erase(file);
    return fail(error, INVALID_HANDLE_VALUE);
  };
  sockaddr_un address;
  int dirFd = -1;
  if (!addressOf(path, &address, &dirFd)) {
    int e = errno;
    if (dirFd >= 0) close(dirFd);
    return release(e == ENOENT ? ERROR_FILE_NOT_FOUND : errorFromErrno(e));
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int e = errno;
    if (dirFd >= 0) close(dirFd);
    return release(errorFromErrno(e));
  }
  int r;
  do r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (r != 0 && errno == EINTR);
  int e = errno;
  if (dirFd >= 0) close(dirFd);
  if (r != 0) {
    close(fd);
    // Nobody listens on the socket: as a device that is not there.
    return release(e == ECONNREFUSED || e == ENOENT ? ERROR_FILE_NOT_FOUND
                   : e == EACCES                    ? ERROR_ACCESS_DENIED
                                                    : errorFromErrno(e));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto port = std::make_shared<SocketPort>(fd, file);  // releases the file when it goes
  DWORD started = port->start();
  if (started != ERROR_SUCCESS) return fail(started, INVALID_HANDLE_VALUE);
  HANDLE h = addHandle(port);
  return h ? fail(ERROR_SUCCESS, h) : INVALID_HANDLE_VALUE;
}

}  // namespace w32
