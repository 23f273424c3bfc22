// Device files, client side: CreateFile("\\.\NAME") connects to the driver
// host serving NAME; every call is one request and one reply, through the
// open's request area when it fits and the host took the area, else over the
// socket. Calls on one handle are made one at a time.
#include <w32/device_server.h>
#include <w32/paths.h>

#include "common.hpp"
#include "device_wire.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

bool sendWithFd(int fd, const void* data, size_t size, int passed) {
  iovec iov{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &passed, sizeof(int));
  ssize_t n;
  do n = sendmsg(fd, &m, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  // The descriptor went with the first byte; the rest, if any, follows plainly.
  return size_t(n) == size || sendBoth(fd, static_cast<const char*>(data) + n, size - size_t(n), nullptr, 0);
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

bool areaWait(uint32_t* word, uint32_t value, const timespec* relative) {
  long r = syscall(SYS_futex, word, FUTEX_WAIT, value, relative, nullptr, 0);
  return !(r < 0 && errno == ETIMEDOUT);
}

void areaWake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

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

// How long a caller sleeps in the area before it looks whether the host's
// end of the socket is still there (a host that was killed cannot say so).
constexpr long kHostCheckNanos = 20 * 1000 * 1000;

// The request area this client makes for an open: a sealed memfd, so that
// the host can rely on its size.
struct AreaFile {
  int fd = -1;
  wire::Area* area = nullptr;
  bool make() {
    fd = int(syscall(SYS_memfd_create, "w32-device-area", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0) return false;
    if (ftruncate(fd, sizeof(wire::Area)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
      return false;
    void* p = mmap(nullptr, sizeof(wire::Area), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    area = static_cast<wire::Area*>(p);
    area->magic = wire::kAreaMagic;
    area->hostCpu = area->clientCpu = 0xFFFF;  // not seen yet
    return true;
  }
  void closeFd() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void unmap() {
    if (area) munmap(area, sizeof(wire::Area));
    area = nullptr;
  }
};

class Device : public Object {
 public:
  Device(int fd, wire::Area* area) : fd_(fd), area_(area) {}
  ~Device() override {
    close(fd_);
    if (area_) munmap(area_, sizeof(wire::Area));
  }

  // One request: the Win32 result of the host's (status, information, output).
  BOOL call(uint32_t major, uint32_t code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done) {
    std::lock_guard<std::mutex> g(lock_);
    *done = 0;
    if (gone_) return fail(kDeviceGone, FALSE);
    DWORD inBytes = in ? inSize : 0, outBytes = out ? outSize : 0;
    if (area_ && inBytes <= wire::kAreaData && outBytes <= wire::kAreaData)
      return callThroughArea(major, code, in, inBytes, out, outBytes, done);
    return callThroughSocket(major, code, in, inBytes, out, outBytes, done);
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
  BOOL result(NTSTATUS status, uint64_t information, DWORD* done) {
    *done = DWORD(information);
    if (NT_SUCCESS(status)) return TRUE;
    return fail(W32StatusToError(status), FALSE);
  }

  // True while the host's end of the socket is open (in the area, the host
  // sends nothing on it, so anything readable is its end).
  bool hostAlive() {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0;
  }

  BOOL callThroughArea(uint32_t major, uint32_t code, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* done) {
    wire::Area* a = area_;
    a->major = major;
    a->code = code;
    a->inLength = inSize;
    a->outLength = outSize;
    if (inSize) memcpy(a->data, in, inSize);
    uint32_t number = a->request + 1;
    if (number == 0) number = 1;  // 0 is the area's state before the first request
    __atomic_store_n(&a->request, number, __ATOMIC_SEQ_CST);
    bool rang = __atomic_load_n(&a->hostSleeps, __ATOMIC_SEQ_CST);
    if (rang) {
      __atomic_add_fetch(&a->bell, 1, __ATOMIC_SEQ_CST);
      wire::areaWake(&a->bell);
    }
    // A host that is awake (or was just woken) answers within a few
    // microseconds; one that sleeps with the request taken answers from
    // another of its threads, and then waiting here costs nothing extra.
    wire::areaSpin(
        [&] {
          return __atomic_load_n(&a->reply, __ATOMIC_ACQUIRE) == number ||
                 __atomic_load_n(&a->hostGone, __ATOMIC_RELAXED);
        },
        [&] { return rang || !__atomic_load_n(&a->hostSleeps, __ATOMIC_RELAXED); }, &a->clientCpu, &a->hostCpu);
    for (;;) {
      uint32_t seen = __atomic_load_n(&a->reply, __ATOMIC_ACQUIRE);
      if (seen == number) break;
      if (__atomic_load_n(&a->hostGone, __ATOMIC_ACQUIRE)) {
        gone_ = true;
        return fail(kDeviceGone, FALSE);
      }
      __atomic_store_n(&a->clientSleeps, 1, __ATOMIC_SEQ_CST);
      timespec slice{0, kHostCheckNanos};
      bool woken = true;
      if (__atomic_load_n(&a->reply, __ATOMIC_SEQ_CST) == seen && !__atomic_load_n(&a->hostGone, __ATOMIC_SEQ_CST))
        woken = wire::areaWait(&a->reply, seen, &slice);
      __atomic_store_n(&a->clientSleeps, 0, __ATOMIC_RELAXED);
      if (!woken && !hostAlive()) {
        gone_ = true;
        return fail(kDeviceGone, FALSE);
      }
    }
    NTSTATUS status = a->status;
    DWORD outBytes = a->outBytes;
    if (outBytes > outSize) outBytes = outSize;
    if (!NT_ERROR(status) && outBytes) memcpy(out, a->data, outBytes);
    return result(status, a->information, done);
  }

  // Request and reply each travel in one send, and the reply is taken with
  // as few receives as it arrives in.
  BOOL callThroughSocket(uint32_t major, uint32_t code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* done) {
    wire::Request rq{wire::kRequestMagic, major, code, 0, 0, inSize, outSize, 0};
    wire::Reply rp;
    reply_.resize(sizeof rp + rq.outLength);
    size_t have = 0;
    if (wire::sendBoth(fd_, &rq, sizeof rq, in, rq.inLength)) {
      while (have < sizeof rp) {
        ssize_t n = recv(fd_, reply_.data() + have, reply_.size() - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += size_t(n);
      }
    }
    if (have >= sizeof rp) memcpy(&rp, reply_.data(), sizeof rp);
    if (have < sizeof rp || rp.magic != wire::kReplyMagic || rp.outLength > rq.outLength ||
        have > sizeof rp + rp.outLength ||
        !wire::receiveAll(fd_, reply_.data() + have, sizeof rp + rp.outLength - have)) {
      gone_ = true;
      return fail(kDeviceGone, FALSE);
    }
    if (!NT_ERROR(rp.status) && rp.outLength) memcpy(out, reply_.data() + sizeof rp, rp.outLength);
    return result(rp.status, rp.information, done);
  }

  int fd_;
  wire::Area* area_;  // null when the host serves the socket only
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
  // The create carries the request area's descriptor; without one (no memfd)
  // every call goes over the socket.
  AreaFile areaFile;
  bool haveArea = areaFile.make();
  wire::Request rq{wire::kRequestMagic, W32_DEVICE_CREATE, 0, access, share, 0, 0, 0};
  wire::Reply rp;
  bool sent =
      haveArea ? wire::sendWithFd(fd, &rq, sizeof rq, areaFile.fd) : wire::sendBoth(fd, &rq, sizeof rq, nullptr, 0);
  areaFile.closeFd();
  if (!sent || !wire::receiveAll(fd, &rp, sizeof rp) || rp.magic != wire::kReplyMagic || rp.outLength != 0) {
    areaFile.unmap();
    close(fd);
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  if (!NT_SUCCESS(rp.status)) {
    areaFile.unmap();
    close(fd);
    return fail(W32StatusToError(rp.status), INVALID_HANDLE_VALUE);
  }
  if (rp.reserved != wire::kAreaTaken) areaFile.unmap();
  HANDLE h = addHandle(std::make_shared<Device>(fd, areaFile.area));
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
