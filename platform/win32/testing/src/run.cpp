// The run folder of a test program and the owner of its peers (w32/testing.h).
#include <w32/testing.h>

#include "simpeer/owner.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace w32::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char kRunPrefix[] = "w32run-";

pid_t g_runOwner = 0;                // the process whose run folder it is; a forked child leaves it alone
std::string* g_runFolder = nullptr;  // outlives the exit handlers

// The lock that the program holds for its life.
std::string* g_lockFile = nullptr;

// Runs command, outside this program's process tree (a test runner that ends a
// timed-out test ends its children too), once the lock on lockFile is free:
// the program, and every copy of it that fork made, has ended. The lock file
// is open before this returns, so that a folder removed at the program's exit
// does not take it away first. A copy of a program that may have threads:
// only calls that are safe after fork before the exec.
// The clean-up is no peer of the program, which it outlives by design: it
// carries the program as the one it cleans up after (cleanup_variable), not
// as its owner.
void runOnceFree(const std::string& lockFile, const std::vector<std::string>& command) {
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string ownerMark = std::string(simpeer::owner_variable) + "=";
  std::vector<std::string> variables = {std::string(cleanup_variable) + "=" + std::to_string(getpid())};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind(ownerMark, 0) != 0) variables.push_back(*e);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int lock = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0 || _Fork() != 0) _exit(0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The program's terminal or group signals end the program, not its clean-up.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (lock != 3 && dup3(lock, 3, O_CLOEXEC) != 3) _exit(127);
    close_range(4, ~0U, 0);
    while (flock(3, LOCK_EX) != 0)
      if (errno != EINTR) _exit(127);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
}

// Removes the run folders in base whose program has gone without its clean-up
// (a watcher killed with the program's whole process group): this user's,
// their lock free, and older than a start takes to take its lock.
void removeAbandoned(const fs::path& base) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    if (name.rfind(kRunPrefix, 0) != 0 || lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != getuid())
      continue;
    const fs::path lockFile = entry.path() / ".owner";
    std::error_code timeError;
    const auto made = fs::last_write_time(lockFile, timeError);
    if (timeError || now - made < std::chrono::minutes(1)) continue;
    const int lock = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0) continue;
    const bool gone = flock(lock, LOCK_EX | LOCK_NB) == 0;
    close(lock);
    std::error_code ignored;
    if (gone) fs::remove_all(entry.path(), ignored);
  }
}

std::string makeRunFolder() {
  const pid_t self = getpid();
  setenv(simpeer::owner_variable, std::to_string(self).c_str(), 1);
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // A test program started by another: beside that program's run folder,
  // which ends with that program, not inside it.
  if (base.filename().string().rfind(kRunPrefix, 0) == 0 && base.has_parent_path()) base = base.parent_path();
  removeAbandoned(base);
  std::string folder = (base / (std::string(kRunPrefix) + "XXXXXX")).string();
  if (!mkdtemp(folder.data())) return "";
  // Others may pass through to a folder inside (a test's local account reaches
  // its home there) but not list it.
  chmod(folder.c_str(), 0711);
  const std::string lockFile = folder + "/.owner";
  // Held, close-on-exec, for the program's life: the programs it runs do not
  // hold it, and its end, however it ends, frees it.
  const int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    fs::remove_all(folder, ec);
    return "";
  }
  // Again, for up to half a minute, while a program that ends meanwhile still
  // writes in it (a peer's log it opens anew, a program's settings at its end).
  runOnceFree(lockFile, {"sh", "-c",
                         "i=0; while [ $i -lt 150 ]; do rm -rf -- \"$0\" 2>/dev/null; "
                         "if [ ! -e \"$0\" ]; then sleep 1; [ -e \"$0\" ] || exit 0; fi; i=$((i + 1)); sleep 0.2; done",
                         folder});
  g_lockFile = new std::string(lockFile);
  setenv("TMPDIR", folder.c_str(), 1);
  g_runOwner = self;
  g_runFolder = new std::string(folder);
  // Registered before the program's other exit handlers run: it runs after them.
  std::atexit([] {
    if (getpid() != g_runOwner) return;
    std::error_code ignored;
    fs::remove_all(*g_runFolder, ignored);
  });
  return folder;
}

}  // namespace

const std::string& runFolder() {
  static const std::string folder = makeRunFolder();
  return folder;
}

bool runAtProgramEnd(const std::vector<std::string>& command) {
  if (runFolder().empty() || !g_lockFile || command.empty()) return false;
  runOnceFree(*g_lockFile, command);
  return true;
}

}  // namespace w32::testing
