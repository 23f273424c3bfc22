// The camera library's calls that the camera dialogs use: the camera object,
// its session, and its configuration as a JSON document. Each call is one
// request to the camera, bounded by the object's call time limit; a failure
// throws ifm3d::Error. The password goes with every request and appears in no
// text of this library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ifm3d {

// The camera's address, port and password: settings, read once from
// IFM3D_ADDRESS, IFM3D_XMLRPC_PORT and IFM3D_PASSWORD, with the defaults
// 192.168.0.69, 80 and "" (a program or test may set them before use).
extern std::string DEFAULT_IP;
extern std::uint16_t DEFAULT_XMLRPC_PORT;
extern std::string DEFAULT_PASSWORD;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Camera {
 public:
  using Ptr = std::shared_ptr<Camera>;
  static Ptr MakeShared(const std::string& ip = DEFAULT_IP, std::uint16_t port = DEFAULT_XMLRPC_PORT,
                        const std::string& password = DEFAULT_PASSWORD);
  Camera(std::string ip, std::uint16_t port, std::string password);
  virtual ~Camera();

  std::string SessionID();                   // "" when no session is open
  bool CancelSession();                      // true when the open session was cancelled
  nlohmann::json ToJSON();                   // the whole configuration
  void FromJSON(const nlohmann::json& doc);  // applies the members given

  // The time limit of one request (10 s unless set).
  void SetCallTimeout(std::chrono::milliseconds limit) { timeout_ = limit; }
  std::chrono::milliseconds CallTimeout() const { return timeout_; }

  // One request: the reply's JSON text; progress lines of a long request go
  // to onProgress. Throws Error on a refusal, a lost link or the time limit.
  std::string Request(const std::string& call, const std::string& membersJson, const std::vector<std::uint8_t>* payload,
                      std::chrono::milliseconds limit, const std::function<void(double)>& onProgress = {});

 private:
  std::string ip_;
  std::uint16_t port_;
  std::string password_;
  std::chrono::milliseconds timeout_{10000};
};

}  // namespace ifm3d
