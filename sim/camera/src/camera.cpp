#include <simcam/camera.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <list>
#include <thread>

#include "tkmd/daemon.h"

namespace simcam {

namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a caller that has gone
// into a false here instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// "get:delay=50" gives call "get" and a delay of 50 ms; without a colon the fault is for "*". An
// empty name, as in ":error", is refused. call and fault are overwritten even when the result is
// false.
bool ParseFault(std::string_view text, std::string& call, Fault& fault) {
  call = "*";
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    call.assign(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  fault = Fault{};
  if (text == "error") {
    fault.kind = Fault::Kind::Error;
  } else if (text == "silence") {
    fault.kind = Fault::Kind::Silence;
  } else if (text.starts_with("delay=")) {
    const auto v = text.substr(6);
    const auto r = std::from_chars(v.data(), v.data() + v.size(), fault.ms);
    // The number must reach to the end of the text: "delay=5x" and "delay=" are refused, as is a
    // negative time.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || fault.ms < 0) return false;
    fault.kind = Fault::Kind::Delay;
  } else {
    return false;
  }
  return !call.empty();
}

struct Camera::Server {
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::list<std::thread> connections;
};

Camera::Camera(Options options) : options_(std::move(options)) {
  doc_ = {{"ifm3d",
           {{"_", {{"SWVersion", {{"OEM_Software", options_.version}, {"Firmware", "4.3.1"}}}}},
            {"Device", {{"CANopenNodeID", "32"}, {"CANopenBitRate", "250K"}, {"Name", "pallet camera"}}}}}};
}

Camera::~Camera() { stop(); }

bool Camera::start(std::uint16_t port) {
  if (server_) return false;
  auto s = std::make_unique<Server>();
  s->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listener < 0) return false;
  int one = 1;
  ::setsockopt(s->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s->listener, 16) != 0 ||
      ::getsockname(s->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int e = errno;
    ::close(s->listener);
    errno = e;
    return false;
  }
  s->port = ntohs(a.sin_port);
  // The thread gets the plain pointer because server_ is set only after the thread has started.
  Server* raw = s.get();
  s->acceptor = std::thread([this, raw] {
    while (!raw->stopping) {
      pollfd p{raw->listener, POLLIN, 0};
      // The wait ends after 50 ms so that the loop sees stopping even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(raw->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(raw->mutex);
      raw->connections.emplace_back([this, fd, raw] { Serve(fd, raw); });
    }
  });
  server_ = std::move(s);
  return true;
}

std::uint16_t Camera::port() const { return server_ ? server_->port : 0; }

void Camera::stop() {
  if (!server_) return;
  server_->stopping = true;
  // Joined first, so that no thread is added to connections while they are joined. A flash or
  // delay under way is waited for, as Handle does not look at stopping.
  server_->acceptor.join();
  for (auto& t : server_->connections) t.join();
  ::close(server_->listener);
  server_.reset();
}

// One request a connection: a line of JSON (and the image of a flash).
void Camera::Serve(int fd, Server* s) {
  auto stopping = [s] { return s->stopping.load(); };
  std::string line;
  std::vector<std::uint8_t> image;
  char buf[4096];
  bool haveLine = false;
  std::size_t need = 0;
  while (!stopping()) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r == 0) continue;
    const ssize_t n = r > 0 ? ::recv(fd, buf, sizeof buf, 0) : -1;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (!haveLine) {
        if (buf[i] == '\n') {
          haveLine = true;
          try {
            // A line that does not parse counts as size 0 here; the second parse below then fails
            // and produces the error reply.
            need = nlohmann::json::parse(line).value("size", std::size_t(0));
          } catch (const std::exception&) {
            need = 0;
          }
          // 256 MiB at most: a larger size is cut to that, and bytes past need are ignored.
          need = std::min<std::size_t>(need, 256u << 20);
        } else {
          line.push_back(buf[i]);
        }
      } else if (image.size() < need) {
        image.push_back(static_cast<std::uint8_t>(buf[i]));
      }
    }
    if (haveLine && image.size() >= need) {
      nlohmann::json reply;
      try {
        reply = Handle(nlohmann::json::parse(line), image, fd);
      } catch (const std::exception& e) {
        reply = {{"error", std::string("bad request: ") + e.what()}};
      }
      if (reply.is_null()) {  // silence: hold the connection until the caller gives up
        while (!stopping()) {
          pollfd q{fd, POLLIN, 0};
          if (::poll(&q, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
      } else {
        SendAll(fd, reply.dump() + "\n");
      }
      break;
    }
  }
  ::close(fd);
}

nlohmann::json Camera::Handle(const nlohmann::json& request, const std::vector<std::uint8_t>& image, int fd) {
  const std::string call = request.at("call").get<std::string>();
  Fault fault;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    auto f = faults_.find(call);
    // A fault of the call's own name hides the one for "*", even while its skip still counts down.
    // With skip 2 the first two calls pass and each later one gets the fault.
    if (f == faults_.end()) f = faults_.find("*");
    if (f != faults_.end()) {
      if (f->second.skip > 0)
        --f->second.skip;
      else
        fault = f->second;
    }
    if (request.value("password", std::string()) != options_.password) return {{"error", "password refused"}};
  }
  if (fault.kind == Fault::Kind::Silence) return nullptr;
  if (fault.kind == Fault::Kind::Delay) std::this_thread::sleep_for(std::chrono::milliseconds(fault.ms));
  if (fault.kind == Fault::Kind::Error) return {{"error", "simulated fault in " + call}};

  std::unique_lock lock(mutex_);
  // No timer ends a restart: the first request at or after ready_at_ms_ does. With reboot_ms 200,
  // a reboot at 1000 ms ends at 1200.
  if (mode_ == Mode::Rebooting && NowMs() >= ready_at_ms_) mode_ = target_;
  if (call == "state") {
    static const char* const names[] = {"productive", "recovery", "rebooting"};
    return {{"ok", true}, {"state", names[static_cast<int>(mode_)]}};
  }
  if (call == "reboot") {
    target_ = request.at("mode").get<std::string>() == "recovery" ? Mode::Recovery : Mode::Productive;
    mode_ = Mode::Rebooting;
    ready_at_ms_ = NowMs() + options_.reboot_ms;
    return {{"ok", true}};
  }
  if (mode_ != Mode::Productive && call != "flash") return {{"error", "camera is not in productive mode"}};
  if (call == "session") return {{"ok", true}, {"session", session_}};
  if (call == "cancel") {
    if (cancel_refused_) return {{"ok", false}};
    session_.clear();
    return {{"ok", true}};
  }
  if (call == "get") return {{"ok", true}, {"json", doc_}};
  if (call == "set") {
    // A merge patch: objects are merged key by key, a null removes its key, and any other value,
    // arrays included, replaces the old one.
    doc_.merge_patch(request.at("json"));
    return {{"ok", true}};
  }
  if (call == "flash") {
    if (mode_ != Mode::Recovery) return {{"error", "camera is not in recovery mode"}};
    if (image.empty()) return {{"error", "empty firmware image"}};
    const int steps = std::max(1, options_.flash_steps);
    const int stepMs = options_.flash_step_ms;
    // Unlocked during the write, so that a state request gets its answer between progress lines.
    lock.unlock();
    for (int i = 1; i <= steps; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
      if (!SendAll(fd, nlohmann::json({{"progress", static_cast<double>(i) / steps}}).dump() + "\n")) return nullptr;
    }
    lock.lock();
    // Stored only after the last progress line; a caller that left earlier leaves the former image
    // in place. The write itself does not change the mode.
    flashed_ = image;
    // Runs with mutex_ held, so the daemon must not call back into this camera from here.
    if (options_.daemon) options_.daemon->SetStoredExtrinsics(std::nullopt);
    return {{"ok", true}};
  }
  return {{"error", "unknown call " + call}};
}

nlohmann::json Camera::Document() const {
  std::lock_guard lock(mutex_);
  return doc_;
}
void Camera::SetDocument(nlohmann::json doc) {
  std::lock_guard lock(mutex_);
  doc_ = std::move(doc);
}
void Camera::SetSession(std::string id) {
  std::lock_guard lock(mutex_);
  session_ = std::move(id);
}
void Camera::SetCancelRefused(bool refused) {
  std::lock_guard lock(mutex_);
  cancel_refused_ = refused;
}
Mode Camera::CurrentMode() const {
  std::lock_guard lock(mutex_);
  // A const method cannot store the end of the restart, so it only reports it; Handle stores it at
  // the next request.
  if (mode_ == Mode::Rebooting && NowMs() >= ready_at_ms_) return target_;
  return mode_;
}
std::vector<std::uint8_t> Camera::FlashedImage() const {
  std::lock_guard lock(mutex_);
  return flashed_;
}
void Camera::SetFault(const std::string& call, const Fault& fault) {
  std::lock_guard lock(mutex_);
  faults_[call] = fault;
}
void Camera::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}
std::vector<std::string> Camera::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace simcam
