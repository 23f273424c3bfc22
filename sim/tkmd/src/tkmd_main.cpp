// tkmd: the simulated pallet-detection daemon as a program.
//
//   tkmd [run] [--address A] [--port N] [--version MAJOR.MINOR.PATCH] [--on ID] [--fault F]...
//   tkmd start [--dir D] [options as for run]   serve in the background; prints the port
//   tkmd port [--dir D] | tkmd stop [--dir D]
//
// The port is 55555 unless --port says otherwise (0 picks a free port).
// Faults apply to every command, or with --on to the command ID alone:
// silence, delay=MS, split=N (pieces of N bytes), cmd=ID, status=CODE,
// length=L (announced rest length), bad-start, bad-end, close-after=N. Runs
// until SIGINT or SIGTERM; the background daemon keeps D/tkmd.pid and
// D/tkmd.port (see simpeer/program.h).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "simpeer/program.h"
#include "tkmd/daemon.h"

namespace {

bool ParseNumber(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 0);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  tkmd::Daemon::Options options;
  int major = 2, minor = 10, patch = 0;
  bool version_set = false;
  tkmd::Fault fault;
  bool faulty = false;
  std::uint32_t faulty_command = tkmd::kAnyCommand;

  simpeer::Program program;
  program.name = "tkmd";
  program.default_port = 55555;
  program.run_without_command = true;
  program.usage =
      "options: --address A, --version MAJOR.MINOR.PATCH, --on ID (the command the faults spoil)\n"
      "faults: silence delay=MS split=N cmd=ID status=CODE length=L bad-start bad-end close-after=N";
  program.option = [&](const std::string& option, const std::string& value) {
    long long n = 0;
    if (option == "--address") {
      options.address = value;
      return true;
    }
    if (option == "--version" && std::sscanf(value.c_str(), "%d.%d.%d", &major, &minor, &patch) == 3) {
      version_set = true;
      return true;
    }
    if (option == "--on" && ParseNumber(value, n) && n >= 0 && n <= 0xFFFFFFFFll) {
      faulty_command = static_cast<std::uint32_t>(n);
      return true;
    }
    return false;
  };
  program.fault = [&](const std::string& text) {
    if (!tkmd::ParseFault(text, fault)) return false;
    faulty = true;
    return true;
  };
  program.make = [&] {
    auto daemon = std::make_unique<tkmd::Daemon>(options, false);
    if (version_set) daemon->SetVersion(major, minor, patch);
    if (faulty) daemon->SetFault(faulty_command, fault);
    return daemon;
  };
  program.listening = [&](std::uint16_t port) {
    return "tkmd listening on " + options.address + ":" + std::to_string(port);
  };
  return simpeer::run_program(program, argc, argv);
}
