// The test kit: private temporary folders, and every Windows location of a
// test program pointed into one of them (see docs/locations.md).
//
// Nothing a test program starts outlives it, however it ends (SIGKILL, a
// time-out, a crash): at its start every test and benchmark program makes its
// run folder (runFolder()) and names itself the owner of the peers it starts
// (SIMPEER_OWNER, simpeer/owner.h): a simulator started by a test, by any
// command, ends with the program, and the program's temporary folders, inside
// the run folder, are removed with it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace w32::testing {

// The folder of this program's run, $TMPDIR/w32run-XXXXXX (beside the run
// folder of a test program that started this one, not inside it), made at the
// program's start. TMPDIR names it from then on, so that the temporary folders
// of the program (TempDir's) and of the programs and peers it starts are
// inside. It is removed when the program ends, however it ends: a watcher
// outside the program's process tree waits for the end (a lock the program
// holds) and removes it; a normal exit removes it at once. "" when it could
// not be made (TMPDIR is then left as it was).
const std::string& runFolder();

// Runs command (looked up along PATH) once this program has ended, however it
// ends, by the run folder's watcher: for what a test makes outside its
// folders that must not stay (a local account), where the test's own clean-up
// may never run. False when there is no run folder to watch from.
bool runAtProgramEnd(const std::vector<std::string>& command);

// The variable that such a clean-up carries in place of SIMPEER_OWNER: the
// process id of the program it cleans up after.
inline constexpr const char* cleanup_variable = "W32_TESTING_CLEANUP_OF";

// A fresh folder under the temporary folder ($TMPDIR, the run folder, or
// /tmp), named <prefix>-XXXXXX, removed with everything in it when the object
// ends.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "w32test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // root/name; the file itself is not made.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path root_;
  int owner_;  // the process that made it; a forked child leaves it alone
};

// The whole content of a file, byte for byte; "" when it cannot be read.
std::string readFile(const std::string& path);
// Writes text to path, byte for byte, in place of what was there.
void writeFile(const std::string& path, const std::string& text);

// Sets an environment variable (or, with nullopt, unsets it) for as long as
// the object lives; the end puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// One temporary root with the folders run/, registry/, system/ and appdata/,
// and W32_RUNTIME_DIR, W32_REGISTRY_DIR, W32_SYSTEM_DIR and W32_APPDATA set to
// them. The Win32 layer reads the variables once, at its first call: make the
// object before that. The end puts the variables back and removes the root.
class IsolatedLocations {
 public:
  explicit IsolatedLocations(const std::string& prefix = "w32test");
  ~IsolatedLocations();
  IsolatedLocations(const IsolatedLocations&) = delete;
  IsolatedLocations& operator=(const IsolatedLocations&) = delete;

  // The root as text, without a trailing slash.
  const std::string& root() const { return rootText_; }
  std::string runtimeDir() const { return rootText_ + "/run"; }
  std::string registryDir() const { return rootText_ + "/registry"; }
  std::string systemDir() const { return rootText_ + "/system"; }
  std::string appdataDir() const { return rootText_ + "/appdata"; }

  // The variables set, in the order they are set.
  static const std::vector<std::string>& variables();

 private:
  TempDir dir_;
  std::string rootText_;
  std::vector<std::unique_ptr<ScopedEnv>> set_;
};

// The path of a program found along PATH, or "" when it is not installed. A
// test whose peer is missing skips with the reason:
//   if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "no srec_cat (package srecord)";
std::string findProgram(const std::string& name);

// A TCP port on 127.0.0.1 that was free a moment ago, for a peer program that
// takes its port on the command line; 0 when none could be had.
unsigned short freeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1 at this port.
bool acceptsOnLoopback(unsigned short port);

// The locations of the whole test program: made by the first call (with that
// call's prefix; later prefixes are ignored) and removed at exit. Call it
// before the first Win32 call, for instance from a namespace-scope
// initialiser: `inline const bool ready = (w32::testing::processLocations("x"), true);`
const IsolatedLocations& processLocations(const std::string& prefix = "w32test");

}  // namespace w32::testing
