// Programs started through the layer: CreateProcess with waits and exit
// codes, ShellExecute to the viewer (a recording script) or a program, and
// the multimedia timer's recorded periods. Every program is a small script
// in the test's folder.
#include "support.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using w32test::readFile;
using w32test::root;
using w32test::writeFile;

// Writes an executable shell script into the bin folder under the test's root and gives its full
// path; a second script of the same name replaces the first.
std::string script(const std::string& name, const std::string& body) {
  std::string dir = root() + "/bin";
  // From the second call on the folder is already there and mkdir fails, which does no harm, so
  // its result is not looked at.
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/" + name;
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// Waits for a file that a started program writes last (up to 60 s, a safety
// net for a loaded machine).
std::string awaitFile(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    struct stat st;
    // Looks for the .done file and not for the output itself, which exists from the moment the
    // shell opens it and may still be empty or half written.
    if (stat((path + ".done").c_str(), &st) == 0) return readFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Never equal to an expected record, so a program that did not run shows as a readable mismatch.
  return "(not written)";
}

// The recording program: one argument a line into <out>, then <out>.done.
std::string recorder(const std::string& name, const std::string& out) {
  // printf repeats its format for each argument, which gives one line for $0 and one for each
  // parameter. The output path stands in single quotes in the script, so it must not contain one.
  return script(name, "printf '%s\\n' \"$0\" \"$@\" > '" + out + "'; : > '" + out + ".done'");
}

// Runs a command line to its end and gives its exit code. DWORD(-1) means that it could not be
// started, with the reason in *error if asked for; the codes of ended programs stay far below that
// value.
DWORD run(const std::string& commandLine, const char* dir = nullptr, DWORD* error = nullptr) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a command line it may write to, so it gets a copy of its own.
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir, &si, &pi)) {
    if (error) *error = GetLastError();
    return DWORD(-1);
  }
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  return code;
}

TEST(Process, WaitsForTheEndAndReadsTheExitCode) {
  std::string prog = script("seven", "exit 7");
  EXPECT_EQ(run(prog), 7u);
  // -1 reads as its low 8 bits.
  EXPECT_EQ(run(script("minus", "exit 255")), 255u);
}

TEST(Process, ARunningProcessIsStillActiveUntilItEnds) {
  // exec puts sleep in the place of the shell, so the kill below ends the sleep itself and leaves
  // no child running for 30 seconds.
  std::string prog = script("sleeper", "exec sleep 30");
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string line = prog;
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  // A timeout of 0 only asks for the state. The thread handle must follow the process: not
  // signalled while it runs, signalled once it has ended.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  // The 1 given here is not what is read back: the code below is 128 plus the signal number, as a
  // shell reports it.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 128u + 9u);  // ended by SIGKILL
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST(Process, TheCommandLineIsSplitByTheWindowsRulesAndNeverByAShell) {
  std::string out = root() + "/args.txt";
  std::string prog = recorder("args", out);
  // Some rules at work: a backslash before a quote makes the quote literal (a\"b gives a"b); two
  // backslashes before a closing quote give one backslash and still close it; a doubled quote
  // inside quotes gives one quote.
  struct Case {
    std::string tail;
    std::string expected;  // one argument a line
  } cases[] = {
      {"a b", "a\nb\n"},
      {"\"two words\" x", "two words\nx\n"},
      {"a\\\"b", "a\"b\n"},
      {"\"c:\\dir\\\\\" end", "c:\\dir\\\nend\n"},
      {"\"q\"\"q\"", "q\"q\n"},
      {"x;touch " + root() + "/pwned $(id) `id` |cat", "x;touch\n" + root() + "/pwned\n$(id)\n`id`\n|cat\n"},
  };
  for (const auto& c : cases) {
    // Removes the record of the case before, so a program that did not run cannot pass with old
    // text.
    unlink(out.c_str());
    ASSERT_EQ(run("\"" + prog + "\" " + c.tail), 0u) << c.tail;
    EXPECT_EQ(readFile(out), prog + "\n" + c.expected) << c.tail;
  }
  // A shell would have run the touch after the semicolon and made this file; its absence shows
  // that the line was only split into arguments.
  struct stat st;
  EXPECT_NE(stat((root() + "/pwned").c_str(), &st), 0);
}

TEST(Process, ProgramsAreFoundAlongThePathWithOrWithoutExe) {
  std::string out = root() + "/found.txt";
  // The returned path is not needed: the script must be found through PATH alone, under a name
  // that differs from "finder" in case and by its .EXE.
  recorder("finder", out);
  std::string path = root() + "/bin:" + std::getenv("PATH");
  w32::testing::ScopedEnv along("PATH", path);
  unlink(out.c_str());
  EXPECT_EQ(run("FINDER.EXE one"), 0u);
  EXPECT_NE(readFile(out).find("one\n"), std::string::npos);
}

TEST(Process, TheWorkingFolderIsTheOneGiven) {
  std::string out = root() + "/pwd.txt";
  std::string prog = script("where", "pwd > '" + out + "'");
  std::string dir = root() + "/work";
  mkdir(dir.c_str(), 0755);
  EXPECT_EQ(run(prog, dir.c_str()), 0u);
  EXPECT_EQ(readFile(out), dir + "\n");
}

TEST(Process, FailuresGiveTheSystemErrorCodes) {
  struct Case {
    std::string line;
    const char* dir;
    DWORD error;
  } cases[] = {
      {root() + "/bin/nothing-here", nullptr, ERROR_FILE_NOT_FOUND},
      {root() + "/no-folder/prog.exe", nullptr, ERROR_PATH_NOT_FOUND},
      {"no-such-program-anywhere.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {script("ok", "exit 0"), "/no/such/folder", ERROR_DIRECTORY},
  };
  // All the cases are built before the first one runs, so script("ok") has made the bin folder by
  // now: the first line misses only its file, the second its folder too.
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(run(c.line, c.dir, &error), DWORD(-1)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

class Shell : public ::testing::Test {
 protected:
  // A .done file left by an earlier test would make awaitFile return at once, so both files go
  // before the viewer is set.
  void SetUp() override {
    out_ = root() + "/viewer.txt";
    unlink(out_.c_str());
    unlink((out_ + ".done").c_str());
    viewer_ = std::make_unique<w32::testing::ScopedEnv>("W32_VIEWER", recorder("viewer", out_));
  }
  std::string out_;
  // A member, so that W32_VIEWER stays set for the whole test body and is put back when the
  // fixture is destroyed.
  std::unique_ptr<w32::testing::ScopedEnv> viewer_;
};

TEST_F(Shell, TheWindowsViewersOpenTheirDocumentWithTheViewer) {
  std::string page = root() + "/help page.htm";
  writeFile(page, "<html/>");
  // The document becomes a file address for this viewer: the space in its name turns into %20,
  // while the "#24" after it is kept as the fragment.
  HINSTANCE r = ShellExecuteA(nullptr, "open", "iexplore.exe", (page + "#24").c_str(), nullptr, SW_SHOWNORMAL);
  // ShellExecute returns a number in the form of a handle: above 32 means success, anything lower
  // is an error code.
  EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
  EXPECT_EQ(awaitFile(out_), getenv("W32_VIEWER") + std::string("\nfile://") + root() + "/help%20page.htm#24\n");

  // Without this, awaitFile would find the mark of the first call. The record itself can stay,
  // since the recorder overwrites it.
  unlink((out_ + ".done").c_str());
  std::string table = root() + "/table.txt";
  writeFile(table, "x");
  // A text document reaches the viewer as a plain path, with no file address made of it. Widening
  // character by character is right only while the path is ASCII.
  r = ShellExecuteW(nullptr, L"open", L"notepad.exe", std::wstring(table.begin(), table.end()).c_str(), nullptr,
                    SW_RESTORE);
  EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
  EXPECT_EQ(awaitFile(out_), getenv("W32_VIEWER") + std::string("\n") + table + "\n");
}

TEST_F(Shell, AnAddressOrDocumentGoesToTheViewerAsOneArgument) {
  // The semicolon and the space must arrive inside the one argument; splitting the address would
  // add lines to the record.
  const char* address = "https://help.example/dux-help/?a=1;touch x";
  HINSTANCE r = ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_HIDE);
  EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
  EXPECT_EQ(awaitFile(out_), getenv("W32_VIEWER") + std::string("\n") + address + "\n");
}

TEST_F(Shell, AMissingDocumentStartsNothing) {
  HINSTANCE r = ShellExecuteA(nullptr, "open", "notepad.exe", (root() + "/absent.txt").c_str(), nullptr, SW_SHOW);
  // The document is looked for before anything is started; the failure comes back in the return
  // value, here a code of 32 or less.
  EXPECT_EQ(reinterpret_cast<intptr_t>(r), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteA(nullptr, "print", "x.txt", nullptr, nullptr, SW_SHOW), (HINSTANCE)SE_ERR_NOASSOC);
  struct stat st;
  EXPECT_NE(stat(out_.c_str(), &st), 0);
}

TEST_F(Shell, AProgramGetsItsParametersAsArguments) {
  std::string out = root() + "/prog.txt";
  std::string prog = recorder("tool.exe", out);
  HINSTANCE r = ShellExecuteA(nullptr, "open", prog.c_str(), "--n Advance \"a b\"", nullptr, SW_SHOW);
  EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
  // ShellExecuteA gives no process handle to wait on, so the end is seen through the .done file.
  // The quotes around "a b" are gone and it is one argument.
  EXPECT_EQ(awaitFile(out), prog + "\n--n\nAdvance\na b\n");
}

TEST(Timer, PeriodsAreCheckedAndRecorded) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, 1000u);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), UINT(TIMERR_NOCANDO));
  EXPECT_EQ(timeBeginPeriod(0), UINT(TIMERR_NOCANDO));
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
  UINT periods[4] = {};
  // The result counts the periods begun and not yet ended; the array receives their values.
  ASSERT_EQ(W32TimerPeriods(periods, 4), 2u);
  EXPECT_EQ(periods[0], 1u);
  EXPECT_EQ(periods[1], 5u);
  EXPECT_EQ(timeEndPeriod(2), UINT(TIMERR_NOCANDO));  // never begun
  // Each begun period is ended with the same value, which empties the record again for whatever
  // runs next in this process.
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
  EXPECT_EQ(W32TimerPeriods(nullptr, 0), 0u);
}

}  // namespace
