// Device files, serving side: one listening socket per device, one reader
// thread per open. A reader hands each request to the dispatch callback;
// the completion (from any thread) sends the reply. The end of a connection,
// by CloseHandle or by the client's end, is dispatched as W32_DEVICE_CLOSE.
#include <w32/device_server.h>

#include "common.hpp"
#include "device_wire.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace w32 {
namespace {

struct Connection {
  int fd = -1;
  DWORD pid = 0;
  void* fileContext = nullptr;
  std::mutex lock;  // guards the fields below and the sending side
  std::condition_variable created;
  bool createDone = false, opened = false;
  std::thread reader;
  std::atomic<bool> finished{false};
  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

// A request in flight; the public part comes first so that the caller's
// pointer leads back to it.
struct Pending {
  W32_DEVICE_REQUEST request;
  std::vector<char> buffer;
  std::shared_ptr<Connection> connection;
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
// receive brought, so a request and its payload cost one receive.
class Input {
 public:
  explicit Input(int fd) : fd_(fd), buffer_(8192) {}
  bool take(void* data, size_t size) {
    auto p = static_cast<char*>(data);
    while (size > 0) {
      if (pos_ == len_) {
        if (size >= buffer_.size()) return wire::receiveAll(fd_, p, size);  // large payloads go straight in
        ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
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

 private:
  int fd_;
  std::vector<char> buffer_;
  size_t pos_ = 0, len_ = 0;
};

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
    s->dispatch(s->context, &p->request);
    if (isCreate) {
      std::unique_lock<std::mutex> g(c->lock);
      c->created.wait(g, [&] { return c->createDone; });
      if (!c->opened) break;
    }
  }
  bool opened;
  {
    std::lock_guard<std::mutex> g(c->lock);
    opened = c->opened;
    c->opened = false;
    shutdown(c->fd, SHUT_RDWR);
  }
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

void W32CompleteDeviceRequest(W32_DEVICE_REQUEST* request, NTSTATUS status, ULONG_PTR information,
                              ULONG outputBytes) {
  auto p = std::unique_ptr<Pending>(reinterpret_cast<Pending*>(request));
  Connection& c = *p->connection;
  if (request->MajorFunction == W32_DEVICE_CLOSE) return;
  if (outputBytes > request->OutputLength) outputBytes = request->OutputLength;
  if (NT_ERROR(status)) outputBytes = 0;
  wire::Reply rp{wire::kReplyMagic, status, uint64_t(information), outputBytes, 0};
  std::lock_guard<std::mutex> g(c.lock);
  if (request->MajorFunction == W32_DEVICE_CREATE) {
    rp.outLength = 0;
    c.createDone = true;
    c.opened = NT_SUCCESS(status);
    c.fileContext = request->FileContext;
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
    }
    c->reader.join();
  }
  close(s->wake[0]);
  close(s->wake[1]);
  delete s;
}

}  // extern "C"
