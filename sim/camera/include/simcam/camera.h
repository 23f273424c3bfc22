// The simulated 3D camera behind the camera library stand-in (platform/ifm3d):
// its JSON configuration document, the open session, the productive and
// recovery modes with their restart delays, and the firmware write with its
// progress. One request is one line of JSON on a connection of its own; the
// flash request is followed by the image bytes and answered by progress lines
// before its last reply.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "simpeer/peer.h"

namespace tkmd {
class Daemon;
}

namespace simcam {

// A fault of one call ("session", "cancel", "get", "set", "state", "reboot",
// "flash", or "*" for every call).
struct Fault {
  enum class Kind { None, Error, Silence, Delay } kind = Kind::None;
  int ms = 0;    // Delay
  int skip = 0;  // calls of that name answered normally first
};
// Reads "error", "silence" or "delay=MS" (optionally "CALL:" before it).
bool ParseFault(std::string_view text, std::string& call, Fault& fault);

enum class Mode { Productive, Recovery, Rebooting };

class Camera : public simpeer::Peer {
 public:
  struct Options {
    std::string password;           // every request must carry it
    std::string version = "1.8.2";  // ifm3d/_/SWVersion/OEM_Software
    int reboot_ms = 200;            // a restart into either mode
    int flash_steps = 10;           // progress lines of a firmware write
    int flash_step_ms = 5;
    tkmd::Daemon* daemon = nullptr;  // a firmware write clears its stored extrinsics
  };
  explicit Camera(Options options);
  Camera() : Camera(Options{}) {}
  ~Camera() override;

  bool start(std::uint16_t port = 0) override;
  std::uint16_t port() const override;
  void stop() override;

  // --- model
  nlohmann::json Document() const;
  void SetDocument(nlohmann::json doc);
  void SetSession(std::string id);      // "" for none
  void SetCancelRefused(bool refused);  // the open session cannot be cancelled
  Mode CurrentMode() const;
  std::vector<std::uint8_t> FlashedImage() const;

  // --- faults
  void SetFault(const std::string& call, const Fault& fault);
  void ClearFaults();

  // --- what arrived: the call names in order
  std::vector<std::string> Calls() const;

  struct Server;

 private:
  nlohmann::json Handle(const nlohmann::json& request, const std::vector<std::uint8_t>& image, int fd);
  void Serve(int fd, Server* s);
  Options options_;
  mutable std::mutex mutex_;
  nlohmann::json doc_;
  std::string session_;
  bool cancel_refused_ = false;
  Mode mode_ = Mode::Productive;
  Mode target_ = Mode::Productive;
  long long ready_at_ms_ = 0;
  std::vector<std::uint8_t> flashed_;
  std::map<std::string, Fault> faults_;
  std::vector<std::string> calls_;
  std::unique_ptr<Server> server_;
};

}  // namespace simcam
