/*
 * Runs the helper program w32_peer as a child process with its standard input and output on pipes,
 * so that a test can drive a second process with lines of text. Commands go down one pipe; answers
 * are collected from the other in a buffer and handed out line by line. The child is reaped once,
 * by wait(), which the destructor calls after a kill if the test has not. A static object prepares
 * the folders and signal handling before main.
 */
#include "support.hpp"

#include <w32/testing.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace w32test {

const std::string& root() { return w32::testing::processLocations("w32test").root(); }

namespace {
// Sets the folders up before any test touches the layer; the kit removes them at exit.
struct Setup {
  Setup() {
    root();
    // Writing to a peer that has died then fails with EPIPE instead of ending the test program.
    signal(SIGPIPE, SIG_IGN);
  }
} setup;
}  // namespace

Peer::Peer(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::string exe = std::string(W32ProgramDir()) + "/w32_peer";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2], ins[2];
  if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(ins, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ins[0], 0);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("spawn " + exe);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy of the write end left open, line() would never see the end of a dead peer's
  // output.
  close(fds[1]);
  close(ins[0]);
  out_ = fds[0];
  in_ = ins[1];
}

void Peer::send(const std::string& command) {
  std::string l = command + "\n";
  if (write(in_, l.data(), l.size()) != ssize_t(l.size())) {
  }
}

std::string Peer::ask(const std::string& command, int timeoutMs) {
  send(command);
  return line(timeoutMs);
}

Peer::~Peer() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    wait();
  }
  close(out_);
  close(in_);
}

// The time-out holds for each poll, so a line that comes in pieces may take longer.
std::string Peer::line(int timeoutMs) {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string l = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return l;
    }
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "";
    char chunk[256];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffer_.append(chunk, size_t(n));
  }
}

void Peer::kill9() { kill(pid_, SIGKILL); }

// May be called again: the status is kept. After kill9() it gives 128 + 9 = 137.
int Peer::wait() {
  if (!reaped_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

std::string handleText(HANDLE h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }

}  // namespace w32test
