// tkmd: the simulated pallet-detection daemon as a program.
//
//   tkmd [--address A] [--port N] [--version MAJOR.MINOR.PATCH] [--on ID] [--fault F]...
//
// Faults apply to every command, or with --on to the command ID alone:
// silence, delay=MS, split=N (pieces of N bytes), cmd=ID, status=CODE,
// length=L (announced rest length), bad-start, bad-end, close-after=N. Runs
// until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "daemon.h"

namespace {

int Usage() {
  std::cerr << "usage: tkmd [--address A] [--port N] [--version MAJOR.MINOR.PATCH] [--on ID] "
               "[--fault F]...\n"
               "faults: silence delay=MS split=N cmd=ID status=CODE length=L bad-start bad-end "
               "close-after=N\n";
  return 2;
}

// Base 0 lets strtoll take decimal, hex and octal: "0x10" gives 16 and "010" gives 8. Trailing
// text such as "5x" leaves end short of the terminator and is refused.
bool ParseNumber(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 0);
  return *end == '\0';
}

// Each call adds to f, so several --fault options build up one combined fault. A refused text
// leaves f as it was.
bool ApplyFault(const std::string& text, tkmd::Fault& f) {
  const auto eq = text.find('=');
  // Without '=' eq is npos, and substr then takes the whole text as the key.
  const std::string key = text.substr(0, eq);
  long long v = 0;
  const bool has_value = eq != std::string::npos && ParseNumber(text.substr(eq + 1), v);
  // The three flags are tested before the value check because they need none. The keys after that
  // need a number, and only status may be negative, as the daemon's error codes are.
  if (key == "silence") f.silence = true;
  else if (key == "bad-start") f.bad_start = true;
  else if (key == "bad-end") f.bad_end = true;
  else if (!has_value || (v < 0 && key != "status")) return false;
  else if (key == "delay") f.delay = std::chrono::milliseconds(v);
  else if (key == "split") f.chunks.assign(1u << 16, static_cast<std::size_t>(v));
  else if (key == "cmd") f.command = static_cast<std::uint32_t>(v);
  else if (key == "status") f.status = static_cast<std::int32_t>(v);
  else if (key == "length") f.announced_length = static_cast<std::uint32_t>(v);
  else if (key == "close-after") f.close_after = static_cast<std::size_t>(v);
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tkmd::Daemon::Options options;
  options.port = 55555;
  int major = 2, minor = 10, patch = 0;
  bool version_set = false;
  tkmd::Fault fault;
  bool faulty = false;
  std::uint32_t faulty_command = tkmd::kAnyCommand;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options come in pairs, so a last argument without a value is a usage error.
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    long long n = 0;
    // A known option with a bad value, such as --port 70000, fails its own condition and falls
    // through to the usage text.
    if (arg == "--address") {
      options.address = value;
    } else if (arg == "--port" && ParseNumber(value, n) && n >= 0 && n <= 65535) {
      options.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--version" &&
               std::sscanf(value.c_str(), "%d.%d.%d", &major, &minor, &patch) == 3) {
      version_set = true;
    } else if (arg == "--on" && ParseNumber(value, n) && n >= 0 && n <= 0xFFFFFFFFll) {
      // Applied after the loop, so --on works before or after --fault; the last one given wins.
      faulty_command = static_cast<std::uint32_t>(n);
    } else if (arg == "--fault" && ApplyFault(value, fault)) {
      faulty = true;
    } else {
      return Usage();
    }
  }

  // Threads inherit the mask, so both signals stay pending until sigwait takes one, and the daemon
  // is destroyed normally.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the daemon's thread starts

  try {
    tkmd::Daemon daemon(options);
    if (version_set) daemon.SetVersion(major, minor, patch);
    if (faulty) daemon.SetFault(faulty_command, fault);
    // Asks the daemon for the port because --port 0 lets the system choose; endl flushes the line
    // at once for a reader on a pipe.
    std::cout << "tkmd listening on " << options.address << ":" << daemon.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::cerr << "tkmd: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
