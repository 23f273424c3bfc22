// Device files, serving side: one listening socket per device, two threads
// per open. The reader takes the create and whatever arrives on the socket;
// the server thread hands each request, from the open's request area or
// from the socket, to the dispatch callback, one at a time; the completion
// (from any thread) answers where the request came from. The end of a
// connection, by CloseHandle or by the client's end, is dispatched as
// W32_DEVICE_CLOSE.
#include <w32/device_server.h>

#include "common.hpp"
#include "device_wire.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace w32 {
namespace {

struct Pending;

struct Connection {
  int fd = -1;
  DWORD pid = 0;
  void* fileContext = nullptr;
  std::mutex lock;  // guards the fields below and the sending side
  std::condition_variable created;
  bool createDone = false, opened = false;
  std::thread reader, server;
  std::atomic<bool> finished{false};
  // The request area (null: socket only); the server thread's futex word is
  // its bell, or ownBell without one.
  wire::Area* area = nullptr;
  uint32_t ownBell = 0;
  uint32_t taken = 0;            // number of the last area request taken (server thread)
  std::deque<Pending*> arrived;  // requests from the socket, not yet dispatched
  bool ended = false;            // the socket ended: the server thread stops
  uint32_t* bell() { return area ? &area->bell : &ownBell; }
  void ring() {
    __atomic_add_fetch(bell(), 1, __ATOMIC_SEQ_CST);
    wire::areaWake(bell());
  }
  ~Connection() {
    if (fd >= 0) close(fd);
    if (area) munmap(area, sizeof(wire::Area));
  }
};

// A request in flight; the public part comes first so that the caller's
// pointer leads back to it.
struct Pending {
  W32_DEVICE_REQUEST request;
  std::vector<char> buffer;
  std::shared_ptr<Connection> connection;
  bool inArea = false;  // answered in the area, under areaNumber; else over the socket
  uint32_t areaNumber = 0;
};
static_assert(std::is_standard_layout_v<W32_DEVICE_REQUEST>);

Pending* newPending(const std::shared_ptr<Connection>& c, uint32_t major, size_t bufferSize) {
  auto p = new Pending;
  memset(&p->request, 0, sizeof p->request);
  p->request.MajorFunction = major;
  p->request.ClientProcessId = c->pid;
  p->request.FileContext = c->fileContext;
  p->buffer.assign(bufferSize ? bufferSize : 1, 0);
  p->request.Buffer = p->buffer.data();
  p->connection = c;
  return p;
}

// The client's request area behind a passed descriptor, when it is one: a
// memfd sealed against shrinking, of the area's size.
wire::Area* mapArea(int fd) {
  int seals = fcntl(fd, F_GET_SEALS);
  struct stat st;
  if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(fd, &st) != 0 || size_t(st.st_size) < sizeof(wire::Area))
    return nullptr;
  void* p = mmap(nullptr, sizeof(wire::Area), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  auto a = static_cast<wire::Area*>(p);
  if (__atomic_load_n(&a->magic, __ATOMIC_RELAXED) != wire::kAreaMagic) {
    munmap(p, sizeof(wire::Area));
    return nullptr;
  }
  return a;
}

}  // namespace
}  // namespace w32

struct W32_DEVICE_SERVER {
  std::string path;
  int listenFd = -1;
  int wake[2] = {-1, -1};
  W32_DEVICE_DISPATCH dispatch = nullptr;
  void* context = nullptr;
  std::thread acceptor;
  std::mutex lock;
  std::list<std::shared_ptr<w32::Connection>> connections;
};

namespace w32 {
namespace {

// The receiving side of a connection: requests are taken from what one
// receive brought, so a request and its payload cost one receive. A
// descriptor passed along is kept (the first one; others are closed).
class Input {
 public:
  explicit Input(int fd) : fd_(fd), buffer_(8192) {}
  ~Input() {
    if (passed_ >= 0) close(passed_);
  }
  bool take(void* data, size_t size) {
    auto p = static_cast<char*>(data);
    while (size > 0) {
      if (pos_ == len_) {
        if (size >= buffer_.size()) return wire::receiveAll(fd_, p, size);  // large payloads go straight in
        ssize_t n = receive();
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pos_ = 0;
        len_ = size_t(n);
      }
      size_t k = size < len_ - pos_ ? size : len_ - pos_;
      memcpy(p, buffer_.data() + pos_, k);
      pos_ += k;
      p += k;
      size -= k;
    }
    return true;
  }
  // The descriptor passed so far, handed over (-1: none).
  int takePassed() {
    int fd = passed_;
    passed_ = -1;
    return fd;
  }

 private:
  ssize_t receive() {
    iovec iov{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &m, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (passed_ < 0)
          passed_ = fd;
        else
          close(fd);
      }
    }
    return n;
  }

  int fd_;
  std::vector<char> buffer_;
  size_t pos_ = 0, len_ = 0;
  int passed_ = -1;
};

// The next request posted in the area, copied out of it; null when none is.
Pending* takeFromArea(const std::shared_ptr<Connection>& c) {
  wire::Area* a = c->area;
  uint32_t number = __atomic_load_n(&a->request, __ATOMIC_ACQUIRE);
  if (number == c->taken) return nullptr;
  c->taken = number;
  uint32_t major = __atomic_load_n(&a->major, __ATOMIC_RELAXED);
  uint32_t inLength = __atomic_load_n(&a->inLength, __ATOMIC_RELAXED);
  uint32_t outLength = __atomic_load_n(&a->outLength, __ATOMIC_RELAXED);
  if (inLength > wire::kAreaData) inLength = wire::kAreaData;
  if (outLength > wire::kAreaData) outLength = wire::kAreaData;
  // Only the requests of an open come this way.
  if (major != W32_DEVICE_READ && major != W32_DEVICE_WRITE && major != W32_DEVICE_IOCTL) major = W32_DEVICE_IOCTL + 1;
  Pending* p = newPending(c, major, inLength > outLength ? inLength : outLength);
  memcpy(p->buffer.data(), a->data, inLength);
  p->request.IoControlCode = __atomic_load_n(&a->code, __ATOMIC_RELAXED);
  p->request.InputLength = inLength;
  p->request.OutputLength = outLength;
  p->inArea = true;
  p->areaNumber = number;
  return p;
}

// The server thread of an open: dispatches what the area and the socket
// bring, in order, until the socket ends.
void serveRequests(W32_DEVICE_SERVER* s, std::shared_ptr<Connection> c) {
  wire::Area* a = c->area;
  for (;;) {
    uint32_t bell = __atomic_load_n(c->bell(), __ATOMIC_SEQ_CST);
    Pending* p = nullptr;
    {
      std::lock_guard<std::mutex> g(c->lock);
      if (c->ended) return;
      if (!c->arrived.empty()) {
        p = c->arrived.front();
        c->arrived.pop_front();
      }
    }
    if (!p && a) p = takeFromArea(c);
    if (p) {
      s->dispatch(s->context, &p->request);
      continue;
    }
    if (a) {
      // A client that is awake posts its next request soon after the reply
      // to the last (a stream of sends); one that sleeps waits for a reply
      // that another thread gives.
      bool posted = wire::areaSpin(
          [&] {
            return __atomic_load_n(&a->request, __ATOMIC_ACQUIRE) != c->taken ||
                   __atomic_load_n(c->bell(), __ATOMIC_ACQUIRE) != bell;
          },
          [&] { return !__atomic_load_n(&a->clientSleeps, __ATOMIC_RELAXED); }, &a->hostCpu, &a->clientCpu);
      if (posted) continue;
      __atomic_store_n(&a->hostSleeps, 1, __ATOMIC_SEQ_CST);
      if (__atomic_load_n(&a->request, __ATOMIC_SEQ_CST) != c->taken) {
        __atomic_store_n(&a->hostSleeps, 0, __ATOMIC_RELAXED);
        continue;
      }
    }
    wire::areaWait(c->bell(), bell, nullptr);
    if (a) __atomic_store_n(&a->hostSleeps, 0, __ATOMIC_RELAXED);
  }
}

void serveConnection(W32_DEVICE_SERVER* s, std::shared_ptr<Connection> c) {
  Input input(c->fd);
  for (;;) {
    wire::Request rq;
    if (!input.take(&rq, sizeof rq) || rq.magic != wire::kRequestMagic || rq.inLength > wire::kMaxPayload ||
        rq.outLength > wire::kMaxPayload)
      break;
    bool isCreate = rq.major == W32_DEVICE_CREATE;
    {
      std::lock_guard<std::mutex> g(c->lock);
      if (isCreate == c->opened) break;  // one create, first
    }
    if (isCreate) {
      int areaFd = input.takePassed();
      if (areaFd >= 0) {
        c->area = mapArea(areaFd);
        close(areaFd);
      }
    }
    Pending* p = newPending(c, rq.major, rq.inLength > rq.outLength ? rq.inLength : rq.outLength);
    if (!input.take(p->buffer.data(), rq.inLength)) {
      delete p;
      break;
    }
    p->request.IoControlCode = rq.code;
    p->request.DesiredAccess = rq.access;
    p->request.ShareMode = rq.share;
    p->request.InputLength = rq.inLength;
    p->request.OutputLength = rq.outLength;
    if (isCreate) {
      s->dispatch(s->context, &p->request);
      std::unique_lock<std::mutex> g(c->lock);
      c->created.wait(g, [&] { return c->createDone; });
      if (!c->opened) break;
      c->server = std::thread(serveRequests, s, c);
      continue;
    }
    std::lock_guard<std::mutex> g(c->lock);
    c->arrived.push_back(p);
    c->ring();
  }
  bool opened;
  {
    std::lock_guard<std::mutex> g(c->lock);
    opened = c->opened;
    c->opened = false;
    c->ended = true;
    for (Pending* p : c->arrived) delete p;
    c->arrived.clear();
    shutdown(c->fd, SHUT_RDWR);
    if (c->server.joinable()) c->ring();
  }
  if (c->server.joinable()) c->server.join();
  if (opened) s->dispatch(s->context, &newPending(c, W32_DEVICE_CLOSE, 0)->request);
  c->finished = true;
}

void acceptLoop(W32_DEVICE_SERVER* s) {
  for (;;) {
    pollfd fds[2] = {{s->listenFd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->pid = DWORD(cred.pid);
    std::lock_guard<std::mutex> g(s->lock);
    for (auto it = s->connections.begin(); it != s->connections.end();) {  // reap ended opens
      if ((*it)->finished) {
        (*it)->reader.join();
        it = s->connections.erase(it);
      } else {
        ++it;
      }
    }
    c->reader = std::thread(serveConnection, s, c);
    s->connections.push_back(std::move(c));
  }
}

// True when a live server answers at path.
bool served(const std::string& path, const sockaddr_un& addr) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool live = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return live;
}

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

W32_DEVICE_SERVER* W32CreateDeviceServer(LPCSTR name, W32_DEVICE_DISPATCH dispatch, void* context) {
  if (!name || !*name || !dispatch) return fail(ERROR_INVALID_PARAMETER, (W32_DEVICE_SERVER*)nullptr);
  auto s = std::make_unique<W32_DEVICE_SERVER>();
  s->path = wire::socketPath(name);
  s->dispatch = dispatch;
  s->context = context;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s->path.size() >= sizeof addr.sun_path) return fail(ERROR_INVALID_NAME, (W32_DEVICE_SERVER*)nullptr);
  memcpy(addr.sun_path, s->path.c_str(), s->path.size() + 1);
  if (served(s->path, addr)) return fail(ERROR_ALREADY_EXISTS, (W32_DEVICE_SERVER*)nullptr);
  unlink(s->path.c_str());  // left by a host that ended
  s->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listenFd < 0 || bind(s->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s->listenFd, 16) != 0 || pipe2(s->wake, O_CLOEXEC) != 0) {
    DWORD e = errorFromErrno(errno);
    if (s->listenFd >= 0) close(s->listenFd);
    return fail(e, (W32_DEVICE_SERVER*)nullptr);
  }
  s->acceptor = std::thread(acceptLoop, s.get());
  return s.release();
}

void W32CompleteDeviceRequest(W32_DEVICE_REQUEST* request, NTSTATUS status, ULONG_PTR information, ULONG outputBytes) {
  auto p = std::unique_ptr<Pending>(reinterpret_cast<Pending*>(request));
  Connection& c = *p->connection;
  if (request->MajorFunction == W32_DEVICE_CLOSE) return;
  if (outputBytes > request->OutputLength) outputBytes = request->OutputLength;
  if (NT_ERROR(status)) outputBytes = 0;
  if (p->inArea) {
    wire::Area* a = c.area;
    if (outputBytes) memcpy(a->data, p->buffer.data(), outputBytes);
    a->status = status;
    a->outBytes = outputBytes;
    a->information = uint64_t(information);
    __atomic_store_n(&a->reply, p->areaNumber, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&a->clientSleeps, __ATOMIC_SEQ_CST)) wire::areaWake(&a->reply);
    return;
  }
  wire::Reply rp{wire::kReplyMagic, status, uint64_t(information), outputBytes, 0};
  std::lock_guard<std::mutex> g(c.lock);
  if (request->MajorFunction == W32_DEVICE_CREATE) {
    rp.outLength = 0;
    c.createDone = true;
    c.opened = NT_SUCCESS(status);
    c.fileContext = request->FileContext;
    if (c.opened && c.area) rp.reserved = wire::kAreaTaken;
    c.created.notify_all();
  }
  wire::sendBoth(c.fd, &rp, sizeof rp, p->buffer.data(), rp.outLength);
}

void W32DeleteDeviceServer(W32_DEVICE_SERVER* s) {
  if (!s) return;
  if (write(s->wake[1], "x", 1) != 1) {
  }
  s->acceptor.join();
  close(s->listenFd);
  unlink(s->path.c_str());
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> g(s->lock);
    connections.swap(s->connections);
  }
  for (auto& c : connections) {
    {
      std::lock_guard<std::mutex> g(c->lock);
      shutdown(c->fd, SHUT_RDWR);
      if (c->area) {
        __atomic_store_n(&c->area->hostGone, 1, __ATOMIC_SEQ_CST);
        wire::areaWake(&c->area->reply);
      }
    }
    c->reader.join();
  }
  close(s->wake[0]);
  close(s->wake[1]);
  delete s;
}

}  // extern "C"
