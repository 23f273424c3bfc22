// Test support: a private folder for every location the layer uses, and the
// helper program that plays the other process.
#pragma once

#include <windows.h>
#include <w32/paths.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace w32test {

// The temporary root of this test program; W32_REGISTRY_DIR, W32_SYSTEM_DIR,
// W32_RUNTIME_DIR and W32_APPDATA point below it (set before first use).
const std::string& root();

// A running w32_peer: it reads one command a line (see w32_peer.cpp) and
// answers each with one line.
class Peer {
 public:
  // env: more "NAME=value" entries for the peer's environment.
  explicit Peer(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends a command and returns the answer.
  std::string ask(const std::string& command, int timeoutMs = 10000);
  void send(const std::string& command);
  // The next line the peer prints ("" at its end, or after timeoutMs).
  std::string line(int timeoutMs = 10000);
  void kill9();
  // Waits for the end; the exit code, or 128 + signal.
  int wait();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffer_;
  bool reaped_ = false;
  int status_ = 0;
};

std::string handleText(HANDLE h);
using w32::testing::readFile;
using w32::testing::writeFile;

}  // namespace w32test
