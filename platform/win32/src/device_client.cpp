// Device files, client side: CreateFile("\\.\NAME") connects to the driver
// host serving NAME; every call is one request and one reply. Calls on one
// handle are made one at a time.
#include <w32/device_server.h>
#include <w32/paths.h>

#include "common.hpp"
#include "device_wire.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace w32 {
namespace wire {

bool sendBoth(int fd, const void* head, size_t headSize, const void* body, size_t bodySize) {
  iovec iov[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(body), bodySize}};
  msghdr m{};
  m.msg_iov = iov;
  m.msg_iovlen = bodySize ? 2 : 1;
  size_t left = headSize + bodySize;
  while (left > 0) {
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left -= size_t(n);
    // Step past what went out; the rest goes in the next round.
    while (n > 0 && m.msg_iovlen > 0) {
      size_t take = size_t(n) < m.msg_iov->iov_len ? size_t(n) : m.msg_iov->iov_len;
      m.msg_iov->iov_base = static_cast<char*>(m.msg_iov->iov_base) + take;
      m.msg_iov->iov_len -= take;
      n -= ssize_t(take);
      if (m.msg_iov->iov_len == 0) {
        ++m.msg_iov;
        --m.msg_iovlen;
      }
    }
  }
  return true;
}

bool receiveAll(int fd, void* data, size_t size) {
  auto p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

std::string socketPath(const std::string& deviceName) {
  std::string dir = std::string(W32RuntimeDir()) + "/devices";
  makeDirs(dir, 0700);
  return dir + "/" + lowerAscii(deviceName);
}

}  // namespace wire

namespace {

// What a host that went away gives, as a removed device's purged queue does
// (STATUS_INVALID_DEVICE_STATE).
constexpr DWORD kDeviceGone = ERROR_BAD_COMMAND;

class Device : public Object {
 public:
  explicit Device(int fd) : fd_(fd) {}
  ~Device() override { close(fd_); }

  // One request: the Win32 result of the host's (status, information, output).
  // Request and reply each travel in one send, and the reply is taken with
  // as few receives as it arrives in.
  BOOL call(uint32_t major, uint32_t code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done) {
    std::lock_guard<std::mutex> g(lock_);
    *done = 0;
    wire::Request rq{wire::kRequestMagic, major, code, 0, 0, in ? inSize : 0, out ? outSize : 0, 0};
    wire::Reply rp;
    reply_.resize(sizeof rp + rq.outLength);
    size_t have = 0;
    if (!gone_ && wire::sendBoth(fd_, &rq, sizeof rq, in, rq.inLength)) {
      while (have < sizeof rp) {
        ssize_t n = recv(fd_, reply_.data() + have, reply_.size() - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += size_t(n);
      }
    }
    if (have >= sizeof rp) memcpy(&rp, reply_.data(), sizeof rp);
    if (gone_ || have < sizeof rp || rp.magic != wire::kReplyMagic || rp.outLength > rq.outLength ||
        have > sizeof rp + rp.outLength ||
        !wire::receiveAll(fd_, reply_.data() + have, sizeof rp + rp.outLength - have)) {
      gone_ = true;
      return fail(kDeviceGone, FALSE);
    }
    if (!NT_ERROR(rp.status) && rp.outLength) memcpy(out, reply_.data() + sizeof rp, rp.outLength);
    *done = DWORD(rp.information);
    if (NT_SUCCESS(rp.status)) return TRUE;
    return fail(W32StatusToError(rp.status), FALSE);
  }

  BOOL read(void* buffer, DWORD size, DWORD* done) override {
    // The buffer's present contents go along: a driver may read them first.
    return call(W32_DEVICE_READ, 0, buffer, size, buffer, size, done);
  }
  BOOL write(const void* buffer, DWORD size, DWORD* done) override {
    return call(W32_DEVICE_WRITE, 0, buffer, size, nullptr, 0, done);
  }
  BOOL ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done) override {
    return call(W32_DEVICE_IOCTL, code, in, inSize, out, outSize, done);
  }

 private:
  int fd_;
  std::mutex lock_;
  bool gone_ = false;
  std::vector<char> reply_;  // the last reply, header and output
};

}  // namespace

HANDLE openDevice(const std::string& name, DWORD access, DWORD share) {
  std::string path = wire::socketPath(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.empty() || path.size() >= sizeof addr.sun_path) return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errorFromErrno(errno), INVALID_HANDLE_VALUE);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  wire::Request rq{wire::kRequestMagic, W32_DEVICE_CREATE, 0, access, share, 0, 0, 0};
  wire::Reply rp;
  if (!wire::sendBoth(fd, &rq, sizeof rq, nullptr, 0) || !wire::receiveAll(fd, &rp, sizeof rp) || rp.magic != wire::kReplyMagic ||
      rp.outLength != 0) {
    close(fd);
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  if (!NT_SUCCESS(rp.status)) {
    close(fd);
    return fail(W32StatusToError(rp.status), INVALID_HANDLE_VALUE);
  }
  HANDLE h = addHandle(std::make_shared<Device>(fd));
  return h ? fail(ERROR_SUCCESS, h) : INVALID_HANDLE_VALUE;
}

}  // namespace w32

extern "C" DWORD W32StatusToError(NTSTATUS status) {
  struct Entry {
    NTSTATUS status;
    DWORD error;
  };
  // Keep in step with the table in docs/win32.md.
  static const Entry table[] = {
      {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
      {STATUS_DEVICE_BUSY, ERROR_BUSY},
      {STATUS_NO_MORE_ENTRIES, ERROR_NO_MORE_ITEMS},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_END_OF_FILE, ERROR_HANDLE_EOF},
      {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
      {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
      {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
      {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {STATUS_DEVICE_DOES_NOT_EXIST, ERROR_DEV_NOT_EXIST},
      {STATUS_PIPE_EMPTY, ERROR_NO_DATA},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
      {STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
  };
  if (NT_SUCCESS(status)) return ERROR_SUCCESS;
  for (auto& e : table)
    if (e.status == status) return e.error;
  return ERROR_MR_MID_NOT_FOUND;
}
