// ifmcam: the simulated 3D camera as a program.
//
//   ifmcam [run] [--port N] [--version V] [--reboot-ms N] [--fault [CALL:]F]...
//   ifmcam start [--dir D] [options as for run]   serve in the background; prints the port
//   ifmcam port [--dir D] | ifmcam stop [--dir D]
//
// The port is 8080 unless --port says otherwise (0 picks a free port). The
// password the camera asks for is IFMCAM_PASSWORD (empty when unset), so that
// it does not show in the process list. Faults: error, silence, delay=MS, for
// every call or with "CALL:" (session, cancel, get, set, state, reboot, flash)
// for that call alone.
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <simcam/camera.h>
#include "simpeer/program.h"

int main(int argc, char** argv) {
  simcam::Camera::Options options;
  if (const char* pw = std::getenv("IFMCAM_PASSWORD")) options.password = pw;
  std::vector<std::pair<std::string, simcam::Fault>> faults;

  simpeer::Program program;
  program.name = "ifmcam";
  program.default_port = 8080;
  program.run_without_command = true;
  program.usage =
      "options: --version V (the camera's software version), --reboot-ms N (a restart's length)\n"
      "faults: [CALL:]error [CALL:]silence [CALL:]delay=MS";
  program.option = [&](const std::string& option, const std::string& value) {
    if (option == "--version" && !value.empty()) {
      options.version = value;
      return true;
    }
    if (option == "--reboot-ms") {
      int n = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || n < 0) return false;
      options.reboot_ms = n;
      return true;
    }
    return false;
  };
  program.fault = [&](const std::string& text) {
    std::string call;
    simcam::Fault fault;
    if (!simcam::ParseFault(text, call, fault)) return false;
    faults.emplace_back(call, fault);
    return true;
  };
  program.make = [&] {
    auto camera = std::make_unique<simcam::Camera>(options);
    for (const auto& [call, fault] : faults) camera->SetFault(call, fault);
    return camera;
  };
  program.listening = [](std::uint16_t port) { return "ifmcam listening on 127.0.0.1:" + std::to_string(port); };
  return simpeer::run_program(program, argc, argv);
}
