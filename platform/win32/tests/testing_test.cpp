// The test kit: a temporary folder ends with its object, and the isolated
// locations set every variable, make every folder and put both back; a scoped
// variable is put back too, and a file read comes back byte for byte.
#include <w32/bench.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using w32::testing::IsolatedLocations;
using w32::testing::TempDir;

TEST(TempDir, MadeUnderThePrefixAndRemovedWithItsFiles) {
  fs::path root;
  {
    TempDir dir("kit-temp");
    root = dir.root();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(root.filename().string().rfind("kit-temp-", 0), 0u) << root;
    EXPECT_EQ(dir.file("a/b.txt"), (root / "a/b.txt").string());
    fs::create_directories(root / "a");
    std::ofstream(dir.file("a/b.txt")) << "x";
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(TempDir, TwoAreTwoFolders) {
  TempDir a("kit-two"), b("kit-two");
  EXPECT_NE(a.root(), b.root());
}

TEST(TempDir, AForkedChildLeavesTheFolder) {
  TempDir dir("kit-fork");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child ends the parent's object, as a child that returns through
    // the test's scopes would.
    dir.~TempDir();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::is_directory(dir.root()));
}

TEST(IsolatedLocations, EveryVariableAndFolderThenPutBack) {
  setenv("W32_APPDATA", "/before/appdata", 1);
  unsetenv("W32_SYSTEM_DIR");
  std::string root;
  {
    IsolatedLocations locations("kit-loc");
    root = locations.root();
    struct Case {
      const char* variable;
      std::string folder;
    } cases[] = {
        {"W32_RUNTIME_DIR", locations.runtimeDir()},
        {"W32_REGISTRY_DIR", locations.registryDir()},
        {"W32_SYSTEM_DIR", locations.systemDir()},
        {"W32_APPDATA", locations.appdataDir()},
    };
    ASSERT_EQ(IsolatedLocations::variables().size(), std::size(cases));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.variable);
      ASSERT_NE(getenv(c.variable), nullptr);
      EXPECT_EQ(std::string(getenv(c.variable)), c.folder);
      EXPECT_EQ(c.folder.rfind(root + "/", 0), 0u);
      EXPECT_TRUE(fs::is_directory(c.folder));
    }
  }
  EXPECT_FALSE(fs::exists(root));
  ASSERT_NE(getenv("W32_APPDATA"), nullptr);
  EXPECT_STREQ(getenv("W32_APPDATA"), "/before/appdata");
  EXPECT_EQ(getenv("W32_SYSTEM_DIR"), nullptr);
  unsetenv("W32_APPDATA");
}

TEST(IsolatedLocations, OnePerProgram) {
  const IsolatedLocations& first = w32::testing::processLocations("kit-program");
  const IsolatedLocations& again = w32::testing::processLocations("other");
  EXPECT_EQ(&first, &again);
  EXPECT_NE(first.root().find("kit-program-"), std::string::npos);
  EXPECT_STREQ(getenv("W32_RUNTIME_DIR"), first.runtimeDir().c_str());
}

TEST(ScopedEnv, SetsOrUnsetsAndPutsBackWhatWasThere) {
  struct Case {
    const char* name;
    std::optional<std::string> before, during;
  } cases[] = {
      {"set over a value", "old", "new"},
      {"set where none was", std::nullopt, "new"},
      {"unset a value", "old", std::nullopt},
      {"empty over a value", "old", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before)
      setenv("W32_KIT_SCOPED", c.before->c_str(), 1);
    else
      unsetenv("W32_KIT_SCOPED");
    {
      w32::testing::ScopedEnv scoped("W32_KIT_SCOPED", c.during);
      const char* now = getenv("W32_KIT_SCOPED");
      EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.during);
    }
    const char* after = getenv("W32_KIT_SCOPED");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.before);
  }
  unsetenv("W32_KIT_SCOPED");
}

TEST(ReadFile, BytesComeBackAsWrittenAndAMissingFileIsEmpty) {
  TempDir dir("kit-file");
  const std::string bytes("a\0b\r\n\xFF", 6);
  w32::testing::writeFile(dir.file("data"), bytes);
  EXPECT_EQ(w32::testing::readFile(dir.file("data")), bytes);
  w32::testing::writeFile(dir.file("data"), "x");
  EXPECT_EQ(w32::testing::readFile(dir.file("data")), "x");
  EXPECT_EQ(w32::testing::readFile(dir.file("missing")), "");
}

// A benchmark's figures are not judged from a load of half the processors
// on: the limit itself counts as busy, and the reason names load and count.
TEST(BenchLoad, HalfTheProcessorsOrMoreIsBusy) {
  struct Case {
    double load;
    int processors;
    std::string why;
  } cases[] = {
      {0.0, 8, ""},
      {3.9, 8, ""},
      {4.0, 8, "the machine was busy, load 4.0 on 8 processors"},
      {12.25, 6, "the machine was busy, load 12.2 on 6 processors"},
      {0.4, 1, ""},
      {0.5, 1, "the machine was busy, load 0.5 on 1 processors"},
  };
  for (const Case& c : cases) EXPECT_EQ(w32::testing::BusyMachine(c.load, c.processors), c.why) << c.load;
  EXPECT_GE(w32::testing::AllowedProcessors(), 1);
  EXPECT_GE(w32::testing::LoadAverage(), 0.0);
}

// The median of a benchmark's turns, whatever order they were taken in: the
// middle one, or the mean of the middle two.
TEST(BenchFigures, MedianOfTheTurns) {
  struct Case {
    std::vector<double> values;
    double median;
  };
  const Case cases[] = {
      {{}, 0.0}, {{2.5}, 2.5}, {{3.0, 1.0}, 2.0}, {{9.0, 1.0, 4.0}, 4.0}, {{4.0, 1.0, 8.0, 2.0}, 3.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(w32::testing::Median(c.values), c.median) << c.values.size();
}

// A goal's last line and exit code: a miss fails the program only when the
// figures were judged.
TEST(BenchFigures, GoalEndingFailsOnlyAJudgedMiss) {
  struct Case {
    bool holds;
    std::string busy;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {true, "", 0, "goal met\n"},
      {true, "the machine was busy", 0, "goal met\n"},
      {false, "the machine was busy", 0, "goal missed, not judged (the machine was busy)\n"},
      {false, "", 1, "goal missed\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    const int code = w32::testing::GoalEnding(c.holds, c.busy);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(code, c.code) << c.line;
  }
}

// The busy processors of the allowed ones over a stretch: a thread that
// spins through it keeps at least most of one busy, and no more can be busy
// than the process may run on.
TEST(BenchLoad, AllowedProcessorsBusyCountsWhatRunsOnThem) {
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  const double busy = w32::testing::AllowedProcessorsBusy(0.5);
  stop = true;
  spinner.join();
  EXPECT_GE(busy, 0.6);
  EXPECT_LE(busy, w32::testing::AllowedProcessors() + 0.2);
}

// The share of the allowed processors' time that others held: what the
// processors ran beyond this run's own threads, of all their time. The
// system's counts are tick samples, so the run's own time may come out above
// the busy time; that is no one else's.
TEST(BenchProcessorShare, OthersShareOfTheAllowedProcessors) {
  struct Case {
    double busy, own, capacity, share;
  } cases[] = {
      {0.0, 0.0, 12.0, 0.0},                                  // nothing ran
      {5.0, 5.0, 12.0, 0.0},                                  // only the run
      {5.0, 5.2, 12.0, 0.0},                                  // the run, counted a little above the sampled busy time
      {6.0, 3.0, 12.0, 0.25},                                 // others held a quarter of six processors for 2 s
      {12.0, 0.0, 12.0, 1.0},                                 // only others, every processor
      {12.0, 4.0, 12.0, 8.0 / 12.0}, {13.0, 0.0, 12.0, 1.0},  // samples above the whole time
      {3.0, 1.0, 0.0, 0.0},                                   // no time
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(w32::testing::OthersShare(c.busy, c.own, c.capacity), c.share) << c.busy << " " << c.own;
}

// Busy time of the allowed processors: user, nice, system and stolen time of
// their lines; idle, waiting for input, interrupts, the all-processors line
// and other processors are left out.
TEST(BenchProcessorShare, BusyTimeOfTheAllowedProcessorsOnly) {
  const std::string stat =
      "cpu  9000 900 9000 9000 90 9 90 9 0 0\n"
      "cpu0 1000 100 1000 5000 50 5 50 5 0 0\n"
      "cpu2 200 10 30 7000 60 6 70 40 0 0\n"
      "cpu10 1 2 3 4 5 6 7 8 0 0\n"
      "intr 123456 0 0\n"
      "ctxt 987654\n";
  EXPECT_DOUBLE_EQ(w32::testing::BusySeconds(stat, {2}, 100), 2.8);       // 200 + 10 + 30 + 40 ticks
  EXPECT_DOUBLE_EQ(w32::testing::BusySeconds(stat, {0, 2}, 100), 23.85);  // and 1000 + 100 + 1000 + 5
  EXPECT_DOUBLE_EQ(w32::testing::BusySeconds(stat, {1}, 100), 0.0);
  EXPECT_DOUBLE_EQ(w32::testing::BusySeconds(stat, {10}, 100), 0.14);
  // An old system's line without stolen time.
  EXPECT_DOUBLE_EQ(w32::testing::BusySeconds("cpu1 10 20 30 40\n", {1}, 100), 0.6);
}

// A stretch of the run's own work: the wait counted is the run-queue time in
// the share others had, never more than the run-queue time itself.
TEST(BenchProcessorShare, TheWaitCountedIsAShareOfTheRunQueueTime) {
  w32::testing::ProcessorShare share;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  volatile unsigned long spins = 0;
  while (std::chrono::steady_clock::now() < end) spins = spins + 1;
  share.stop();
  EXPECT_GT(share.cpuSeconds(), 0.0);
  EXPECT_GE(share.othersShare(), 0.0);
  EXPECT_LE(share.othersShare(), 1.0);
  EXPECT_LE(share.waitSeconds(), share.queuedSeconds() + 1e-12);
  EXPECT_NE(share.describe().find("others had"), std::string::npos) << share.describe();
}

// The run folder: TMPDIR names it, the program's temporary folders are in
// it, and the program names itself the owner of the peers it starts.
TEST(RunFolder, HoldsTheTemporaryFoldersAndNamesTheOwner) {
  const std::string& run = w32::testing::runFolder();
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(fs::path(run).filename().string().rfind("w32run-", 0), 0u) << run;
  ASSERT_NE(getenv("TMPDIR"), nullptr);
  EXPECT_EQ(std::string(getenv("TMPDIR")), run);
  TempDir dir("kit-run");
  EXPECT_EQ(dir.root().parent_path().string(), run);
  ASSERT_NE(getenv("SIMPEER_OWNER"), nullptr);
  EXPECT_EQ(std::string(getenv("SIMPEER_OWNER")), std::to_string(getpid()));
}

// Run by the case below as a program of its own: says its run folder, asks
// for a mark at its end, and waits to be killed, or ends by itself.
TEST(RunFolderChild, DISABLED_SaysItsFolderAndWaits) {
  const char* mark = getenv("KIT_RUN_MARK");
  ASSERT_NE(mark, nullptr);
  TempDir dir("kit-child");
  std::ofstream(dir.file("data")) << "x";
  ASSERT_TRUE(w32::testing::runAtProgramEnd({"touch", mark}));
  std::printf("run %s\n", w32::testing::runFolder().c_str());
  std::fflush(stdout);
  if (getenv("KIT_RUN_WAIT"))
    for (;;) pause();
}

// However the program ends, its run folder goes, and what it asked to run at
// its end runs.
TEST(RunFolder, GoesWithItsProgramHoweverItEnds) {
  struct Case {
    const char* how;
    bool killed;
  } cases[] = {{"killed with SIGKILL", true}, {"ended by itself", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir here("kit-end");
    const std::string mark = here.file("mark");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(out[1], 1);
      setenv("KIT_RUN_MARK", mark.c_str(), 1);
      setenv("TMPDIR", here.root().c_str(), 1);
      if (c.killed) setenv("KIT_RUN_WAIT", "1", 1);
      execl("/proc/self/exe", "self", "--gtest_filter=RunFolderChild.*", "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    for (;;) {
      const size_t at = text.find("run /");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) break;
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    const size_t at = text.find("run /");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string run = text.substr(at + 4, text.find('\n', at) - at - 4);
    EXPECT_EQ(fs::path(run).parent_path(), here.root()) << text;
    if (c.killed) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(out[0]);
    // The bound is a safety net for a loaded machine, not the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((fs::exists(run) || !fs::exists(mark)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(run)) << run;
    EXPECT_TRUE(fs::exists(mark));
  }
}

// A run folder whose program went without its clean-up is removed by the next
// program's start: this user's, its lock free and made a while ago. A fresh
// one, and one whose program holds its lock, stay.
TEST(RunFolder, TheNextStartRemovesAbandonedOnes) {
  TempDir base("kit-abandoned");
  struct Case {
    const char* name;
    bool old, locked, removed;
  } cases[] = {
      {"w32run-oldfree", true, false, true},
      {"w32run-newfree", false, false, false},
      {"w32run-oldheld", true, true, false},
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    const fs::path folder = base.root() / c.name;
    fs::create_directories(folder / "inside");
    const std::string lockFile = (folder / ".owner").string();
    const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (c.locked) {
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    } else {
      close(fd);
    }
    if (c.old) fs::last_write_time(lockFile, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("KIT_RUN_MARK", base.file("mark").c_str(), 1);
    setenv("TMPDIR", base.root().c_str(), 1);
    execl("/proc/self/exe", "self", "--gtest_filter=RunFolderChild.*", "--gtest_also_run_disabled_tests",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(base.root() / c.name), !c.removed) << c.name;
  for (int fd : held) close(fd);
}
