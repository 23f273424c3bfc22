/*
 * Talks to the camera over TCP, one connection per call, and drives a firmware update with the
 * same calls. A request is one line of JSON, followed by raw bytes when there is a payload; the
 * answer is read line by line until one is not a progress report. Camera::Request does all the
 * network work, so the session, configuration and updater methods only build members and check
 * reply fields. Failures arrive as Error; a private subclass marks an expired time limit, which
 * FlashFirmware turns into false.
 */
#include <ifm3d/camera.h>
#include <ifm3d/swupdater.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace ifm3d {

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The whole text must be a number up to 65535: "8080" gives 8080, while "80x" and "70000" both
// give 80.
std::uint16_t PortSetting() {
  const std::string text = Setting("IFM3D_XMLRPC_PORT", "80");
  unsigned value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && value <= 65535 ? static_cast<std::uint16_t>(value)
                                                                                     : 80;
}

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cap of 1 << 30 ms, about 12 days, keeps the count within the int that poll takes.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Being an Error, it reaches callers outside as an ordinary failure; its own type lets
// FlashFirmware tell slowness from a refusal.
class TimeLimit : public Error {
 public:
  TimeLimit() : Error("the camera did not answer in time") {}
};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// The environment is read once, at program start; later changes to it have no effect on these
// three.
std::string DEFAULT_IP = Setting("IFM3D_ADDRESS", "192.168.0.69");
std::uint16_t DEFAULT_XMLRPC_PORT = PortSetting();
std::string DEFAULT_PASSWORD = Setting("IFM3D_PASSWORD", "");

// Only a dotted IPv4 address passes; host names throw here, before any connection is tried.
Camera::Ptr Camera::MakeShared(const std::string& ip, std::uint16_t port, const std::string& password) {
  in_addr a{};
  if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) throw Error("not a camera address: " + ip);
  return std::make_shared<Camera>(ip, port, password);
}

Camera::Camera(std::string ip, std::uint16_t port, std::string password)
    : ip_(std::move(ip)), port_(port), password_(std::move(password)) {}

Camera::~Camera() = default;

std::string Camera::Request(const std::string& call, const std::string& membersJson,
                            const std::vector<std::uint8_t>* payload, std::chrono::milliseconds limit,
                            const std::function<void(double)>& onProgress) {
  // One deadline covers connecting, sending and the reply together.
  const Clock::time_point deadline = Clock::now() + limit;
  nlohmann::json request = membersJson.empty() ? nlohmann::json::object() : nlohmann::json::parse(membersJson);
  // Set after parsing, so a "call" or "password" among the caller's members is overwritten.
  request["call"] = call;
  request["password"] = password_;
  if (payload) request["size"] = payload->size();
  // dump() escapes line breaks inside strings, so this newline can only be the end of the request
  // line.
  std::string out = request.dump() + "\n";
  if (payload) out.append(payload->begin(), payload->end());

  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd() < 0) throw Error(std::string("camera: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  ::inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
  // A non-blocking connect normally reports EINPROGRESS; its real outcome is read from SO_ERROR
  // once the socket turns writable.
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    throw Error("camera " + ip_ + ": " + std::strerror(errno));
  std::size_t sent = 0;
  std::string in;
  char buf[4096];
  for (;;) {
    pollfd p{s.fd(), static_cast<short>(sent < out.size() ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, MsLeft(deadline));
    if (r == 0) throw TimeLimit();
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("camera: ") + std::strerror(errno));
    }
    if (sent < out.size()) {
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr != 0) throw Error("camera " + ip_ + ": " + std::strerror(soerr));
      // MSG_NOSIGNAL turns a closed peer into an error instead of a signal that would end the
      // process.
      const ssize_t n = ::send(s.fd(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) throw Error(std::string("camera: ") + std::strerror(errno));
      if (n > 0) sent += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) throw Error("camera " + ip_ + ": the connection was closed");
    in.append(buf, static_cast<std::size_t>(n));
    // One read may bring several lines or part of one; an unfinished tail stays in the buffer for
    // the next read.
    for (std::size_t eol; (eol = in.find('\n')) != std::string::npos;) {
      const std::string line = in.substr(0, eol);
      in.erase(0, eol + 1);
      nlohmann::json reply;
      try {
        reply = nlohmann::json::parse(line);
      } catch (const nlohmann::json::exception&) {
        throw Error("camera: an unreadable reply");
      }
      if (!reply.is_object()) throw Error("camera: an unreadable reply");
      if (reply.contains("progress")) {
        if (onProgress && reply["progress"].is_number()) onProgress(reply["progress"].get<double>());
        continue;
      }
      if (reply.contains("error"))
        throw Error(reply["error"].is_string() ? reply["error"].get<std::string>() : "camera error");
      return line;
    }
    if (in.size() > (64u << 20)) throw Error("camera: an unreadable reply");
  }
}

std::string Camera::SessionID() {
  const auto reply = nlohmann::json::parse(Request("session", "", nullptr, timeout_));
  const auto it = reply.find("session");
  if (it == reply.end() || !it->is_string()) throw Error("camera: an unreadable reply");
  return it->get<std::string>();
}

// A missing or non-boolean "ok" counts as a refusal; transport and camera errors still throw.
bool Camera::CancelSession() {
  const auto reply = nlohmann::json::parse(Request("cancel", "", nullptr, timeout_));
  const auto it = reply.find("ok");
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

nlohmann::json Camera::ToJSON() {
  auto reply = nlohmann::json::parse(Request("get", "", nullptr, timeout_));
  const auto it = reply.find("json");
  if (it == reply.end() || !it->is_object()) throw Error("camera: an unreadable reply");
  return *it;
}

// The reply is not examined: a refusal shows as the Error thrown by Request.
void Camera::FromJSON(const nlohmann::json& doc) {
  Request("set", nlohmann::json({{"json", doc}}).dump(), nullptr, timeout_);
}

// ---------------------------------------------------------------- updater

SWUpdater::SWUpdater(Camera::Ptr camera, Progress onProgress)
    : camera_(std::move(camera)), progress_(std::move(onProgress)) {
  if (!camera_) throw Error("no camera");
}

bool SWUpdater::WaitFor(const std::string& mode, long timeoutMillis) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0L, timeoutMillis));
  for (;;) {
    // Each check gets the call limit or the time left, whichever is shorter. With 700 ms allowed,
    // a 300 ms call limit and a 20 ms pause, a silent camera is given 300, 300 and about 60 ms.
    const auto limit = timeoutMillis < 0
                           ? camera_->CallTimeout()
                           : std::min(camera_->CallTimeout(), std::chrono::milliseconds(std::max(1, MsLeft(deadline))));
    try {
      const auto reply = nlohmann::json::parse(camera_->Request("state", "", nullptr, limit));
      if (reply.value("state", std::string()) == mode) return true;
    } catch (const Error&) {
      // A restarting camera does not answer: check again.
    }
    // Tested after the request, so a timeout of 0 still asks once, with a 1 ms limit.
    if (timeoutMillis < 0 || MsLeft(deadline) == 0) return false;
    std::this_thread::sleep_for(std::min(poll_, std::chrono::milliseconds(MsLeft(deadline))));
  }
}

bool SWUpdater::WaitForRecovery(long timeoutMillis) { return WaitFor("recovery", timeoutMillis); }
bool SWUpdater::WaitForProductive(long timeoutMillis) { return WaitFor("productive", timeoutMillis); }

// Returns when the camera has answered, not when the mode has changed; WaitForRecovery tells that.
void SWUpdater::RebootToRecovery() {
  camera_->Request("reboot", R"({"mode":"recovery"})", nullptr, camera_->CallTimeout());
}
void SWUpdater::RebootToProductive() {
  camera_->Request("reboot", R"({"mode":"productive"})", nullptr, camera_->CallTimeout());
}

bool SWUpdater::FlashFirmware(const std::vector<std::uint8_t>& image, long timeoutMillis) {
  try {
    // The progress callback runs on the calling thread, inside Request, so a slow one uses up the
    // time limit.
    camera_->Request("flash", "", &image, std::chrono::milliseconds(std::max(0L, timeoutMillis)), [this](double f) {
      if (progress_) progress_(static_cast<float>(f), "");
    });
    return true;
  } catch (const TimeLimit&) {
    return false;
  }
}

}  // namespace ifm3d
