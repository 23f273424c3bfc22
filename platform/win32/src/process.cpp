// Programs started from the layer: CreateProcess with its process handle
// (waited on, exit code read), ShellExecute to the viewer or a program, and
// the multimedia timer's resolution calls. Programs get argument vectors;
// nothing goes through a shell.
#include "common.hpp"

#include "support/TextEscape.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Turns Windows start requests into posix_spawn calls. A request has its text converted to UTF-8,
// its working folder checked and its program looked up through resolvePath before anything is
// started. CreateProcess then wraps the pid in a ProcessState shared by two handles, through which
// waiting, reading the exit code and killing go, while ShellExecute leaves its child to a detached
// thread that only reaps it. Failures travel as an empty path or a zero pid, with the last error
// already set by the step that failed. The timer functions at the end are separate and share just
// a locked list of requested periods.
extern char** environ;

namespace w32 {

// Blanks outside quotes separate arguments, and backslashes are special only in front of a quote,
// so C:\dir\x passes through unchanged. An unclosed quote runs to the end of the line.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          // 2k backslashes and a quote: k backslashes and the quote's role;
          // 2k + 1: k backslashes and a literal quote.
          arg.append(slashes / 2, '\\');
          // Three backslashes and a quote give one backslash and a literal quote, which is
          // consumed here. With two, the quote is left in place so that the next round of the loop
          // opens or closes quoting with it.
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        // A doubled quote inside quotes is one literal quote and the quoting goes on; outside
        // quotes the first of the two merely opens.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Pushed even when empty, so that "" on the command line arrives as an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

bool isFolder(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isProgramFile(const std::string& p) {
  struct stat st;
  // The test for a regular file is needed because folders usually carry the execute bit too.
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

bool endsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equalsNoCase(s.substr(s.size() - tail.size()), tail);
}

// A drive prefix counts as a folder, so "C:tool.exe" is resolved as a path and not searched for.
bool hasFolder(std::string_view name) {
  return name.find('\\') != std::string_view::npos || name.find('/') != std::string_view::npos ||
         (name.size() >= 2 && name[1] == ':');
}

// The names to try for a program: as written, and without ".exe".
std::vector<std::string> programNames(const std::string& path) {
  // The name as written comes first: "tool.exe" tries "tool.exe" and then "tool", so a real .exe
  // file wins over a Linux program beside it.
  std::vector<std::string> names{path};
  if (endsWithNoCase(path, ".exe")) names.push_back(path.substr(0, path.size() - 4));
  return names;
}

// The Linux path of the program, or "" with the last error set.
std::string findProgram(const std::string& name, const std::string& workDir) {
  if (name.empty()) return fail(ERROR_FILE_NOT_FOUND, std::string());
  if (hasFolder(name)) {
    for (const auto& n : programNames(name))
      if (std::string p = resolvePath(n); isProgramFile(p)) return p;
    // Nothing matched, so the rest only picks the error: a missing parent folder is reported as a
    // missing path, anything else as a missing file.
    std::string path = resolvePath(name);
    std::string parent = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (!parent.empty() && !isFolder(parent)) return fail(ERROR_PATH_NOT_FOUND, std::string());
    return fail(ERROR_FILE_NOT_FOUND, std::string());
  }
  // Search order: the folder of the running program, the working folder, then PATH. Both spellings
  // of the name are tried in one folder before the next folder is looked at.
  std::vector<std::string> dirs{programDir()};
  if (!workDir.empty()) {
    // A given working folder takes the place of the caller's current one in the search; the two
    // are not both tried.
    dirs.push_back(workDir);
  } else {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
  }
  // splitList drops empty entries, so an empty element in PATH does not stand for the current
  // folder here.
  if (const char* path = std::getenv("PATH"))
    for (auto& d : splitList(path, ':')) dirs.push_back(d);
  for (const auto& d : dirs)
    for (const auto& n : programNames(name))
      if (std::string p = resolvePath(d + "/" + n); isProgramFile(p)) return p;
  return fail(ERROR_FILE_NOT_FOUND, std::string());
}

DWORD spawnError(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return errorFromErrno(err);
  }
}

// The state of one started process, shared by its process and thread handles.
struct ProcessState {
  // Valid for waitpid and kill only until the process is reaped; after that the system may give
  // the number to another process, which is why ended is checked first.
  pid_t pid = 0;
  std::mutex lock;
  bool ended = false;
  // Stays STILL_ACTIVE until poll reaps the process; written together with ended under lock.
  DWORD exitCode = STILL_ACTIVE;

  // An exit with 3 gives 3; a death by signal 9 gives 128 + 9 = 137.
  static DWORD codeOf(int status) {
    if (WIFEXITED(status)) return DWORD(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return DWORD(128 + WTERMSIG(status));
    return DWORD(status);
  }

  // Reaps the process when it has ended; true when it has.
  bool poll(bool block) {
    // A process can be reaped only once, so the lock lets one caller do it and the others find
    // ended set.
    std::lock_guard<std::mutex> g(lock);
    if (ended) return true;
    int status = 0;
    pid_t r;
    // With WNOHANG a process still running yields 0, which matches neither branch below and leaves
    // the state as it was.
    do r = waitpid(pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid) {
      ended = true;
      exitCode = codeOf(status);
    } else if (r < 0) {
      ended = true;  // reaped elsewhere: its code is lost
      exitCode = 0;
    }
    return ended;
  }

  // Waits on a pidfd, which becomes readable when the process ends. This allows a time limit,
  // which waitpid lacks, and keeps the lock free during the wait.
  DWORD wait(DWORD ms) {
    if (poll(false)) return WAIT_OBJECT_0;
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      // Without a pidfd an endless wait can still block in waitpid, but a limited one has to fail.
      if (ms == INFINITE) return poll(true) ? WAIT_OBJECT_0 : WAIT_FAILED;
      return fail(errorFromErrno(errno), WAIT_FAILED);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
      int timeout = -1;
      if (ms != INFINITE) {
        // Worked out afresh each round, so a wait interrupted by a signal does not start its full
        // time again. The lower bound of 0 matters because a negative timeout would make poll wait
        // forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        timeout = int(std::clamp<long long>(left.count(), 0, 1 << 30));
      }
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, timeout);
      if (r < 0 && errno == EINTR) continue;
      // Readable means ended, so the blocking call returns at once with the code collected, or
      // finds that another thread has already done so.
      if (r > 0) result = poll(true) ? WAIT_OBJECT_0 : WAIT_FAILED;
      break;
    }
    close(fd);
    return result;
  }

  ~ProcessState() {
    if (ended) return;
    // Nobody holds a handle any more; the process runs on and is reaped when it ends.
    pid_t p = pid;
    // The pid is captured by value because this object is gone before the thread finishes. Without
    // the reaping, the ended child would stay a zombie for as long as this program runs.
    std::thread([p] {
      int status;
      while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

class ProcessHandle : public Object {
 public:
  explicit ProcessHandle(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
  DWORD wait(DWORD ms) override { return state->wait(ms); }
  // Shared with the matching thread handle; the state lives until the last owner lets go of it.
  std::shared_ptr<ProcessState> state;
};

// The thread handle of a started process: signalled when the process ends.
class ThreadHandle : public ProcessHandle {
 public:
  using ProcessHandle::ProcessHandle;
};

// Starts path with args; the pid, or 0 with the last error set.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, const std::string& workDir) {
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until posix_spawn returns; the cast
  // only satisfies its signature.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the folder in the child alone; the caller's current folder is untouched.
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = 0;
  // posix_spawn returns its error instead of setting errno. Passing environ hands on variables set
  // at run time, such as the W32_RUNTIME_DIR that privateFolder may set.
  int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(spawnError(err), pid_t(0));
  return pid;
}

// The working folder for a start: "" for the caller's; false when the given one is no folder.
bool workFolder(const std::string& given, std::string* out) {
  out->clear();
  if (given.empty()) return true;
  *out = resolvePath(given);
  return isFolder(*out);
}

BOOL createProcess(const std::string& application, const std::string& commandLine, const std::string& directory,
                   LPPROCESS_INFORMATION info) {
  std::string workDir;
  if (!workFolder(directory, &workDir)) return fail(ERROR_DIRECTORY, FALSE);
  std::vector<std::string> args = splitCommandLine(commandLine);
  // Without an application the first word of the command line names the program. With one, the
  // command line still supplies all arguments, including argv[0], which may differ from the file
  // started.
  std::string program = application.empty() ? (args.empty() ? std::string() : args.front()) : application;
  if (args.empty()) args.push_back(program);
  std::string path = findProgram(program, workDir);
  if (path.empty()) return FALSE;
  pid_t pid = spawn(path, args, workDir);
  if (pid == 0) return FALSE;
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  HANDLE process = addHandle(std::make_shared<ProcessHandle>(state));
  HANDLE thread = addHandle(std::make_shared<ThreadHandle>(state));
  if (!process || !thread) {
    if (process) removeHandle(process);
    return fail(ERROR_NO_SYSTEM_RESOURCES, FALSE);
  }
  // A caller without info gets no handles, so both are dropped here; once the state has no owner,
  // its destructor arranges the reaping.
  if (info) {
    info->hProcess = process;
    info->hThread = thread;
    info->dwProcessId = DWORD(pid);
    info->dwThreadId = DWORD(pid);
  } else {
    removeHandle(process);
    removeHandle(thread);
  }
  return TRUE;
}

// Starts a program that nobody waits for; it is reaped when it ends.
bool startDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir) {
  pid_t pid = spawn(path, args, workDir);
  if (pid == 0) return false;
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string percentEncodePath(const std::string& path) { return support::percent_encode(path, "/"); }

// What the viewer gets for a document or address: an address as it is, a
// local file as its Linux path (a file: address when it has an anchor); ""
// when the local file is missing.
std::string viewerArgument(const std::string& target) {
  // Addresses are passed on before any path handling, since resolvePath would rewrite their
  // backslashes and look them up as files.
  if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) return target;
  std::string path = target, anchor;
  std::string full = resolvePath(target);
  struct stat st;
  // The whole name is tried before it is split, so a file with '#' in its own name is found as
  // such.
  if (stat(full.c_str(), &st) == 0) return full;
  size_t hash = target.rfind('#');
  if (hash == std::string::npos) return "";
  path = resolvePath(target.substr(0, hash));
  // Keeps its '#': "help.htm#top" becomes the file address of help.htm followed by "#top", the
  // anchor itself not being encoded.
  anchor = target.substr(hash);
  if (stat(path.c_str(), &st) != 0) return "";
  return "file://" + percentEncodePath(path) + anchor;
}

bool isViewerName(const std::string& file) {
  std::string base = file.substr(file.find_last_of("\\/") == std::string::npos ? 0 : file.find_last_of("\\/") + 1);
  return equalsNoCase(base, "iexplore.exe") || equalsNoCase(base, "notepad.exe") || equalsNoCase(base, "iexplore") ||
         equalsNoCase(base, "notepad");
}

// By the ShellExecute convention the returned handle is just a number: above 32 means success, the
// rest are error codes.
HINSTANCE shellResult(int code) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code)); }

HINSTANCE shellExecute(const std::string& verb, const std::string& file, const std::string& params,
                       const std::string& directory) {
  if (!verb.empty() && !equalsNoCase(verb, "open") && !equalsNoCase(verb, "edit") && !equalsNoCase(verb, "explore"))
    return fail(ERROR_NO_ASSOCIATION, shellResult(SE_ERR_NOASSOC));
  std::string workDir;
  if (!workFolder(directory, &workDir)) return fail(ERROR_PATH_NOT_FOUND, shellResult(SE_ERR_PNF));
  std::string document;
  // For these names no such program is searched for; the parameters as a whole are taken as the
  // document to show.
  if (isViewerName(file)) {
    document = params;
  } else {
    std::string program;
    bool looksLikeProgram = endsWithNoCase(file, ".exe") || endsWithNoCase(file, ".com");
    if (file.find("://") == std::string::npos) {
      SetLastError(ERROR_SUCCESS);
      program = findProgram(file, workDir);
      // A bare name found by the search counts as a program without an extension. A name with a
      // folder must end in .exe or .com to be run; otherwise it goes to the viewer as a document.
      if (!program.empty() && !looksLikeProgram && !hasFolder(file)) looksLikeProgram = true;
    }
    if (!program.empty() && looksLikeProgram) {
      std::vector<std::string> args{file};
      for (auto& a : splitCommandLine(params)) args.push_back(a);
      // Capped at 32 so that a larger error code cannot read as success: access denied stays 5,
      // while a bad program format, 193, becomes 32.
      if (!startDetached(program, args, workDir)) return shellResult(int(std::min<DWORD>(GetLastError(), 32)));
      return shellResult(42);
    }
    if (looksLikeProgram) return fail(ERROR_FILE_NOT_FOUND, shellResult(SE_ERR_FNF));
    document = file;
  }
  std::string arg = viewerArgument(document);
  if (arg.empty()) return fail(ERROR_FILE_NOT_FOUND, shellResult(SE_ERR_FNF));
  const char* v = std::getenv("W32_VIEWER");
  std::string viewer = v && *v ? v : "xdg-open";
  // A viewer given with a folder is used exactly as written, whereas a bare name goes through the
  // usual program search.
  std::string viewerPath = hasFolder(viewer) ? viewer : findProgram(viewer, "");
  if (viewerPath.empty() || !isProgramFile(viewerPath)) return fail(ERROR_NO_ASSOCIATION, shellResult(SE_ERR_NOASSOC));
  if (!startDetached(viewerPath, {viewer, arg}, workDir)) return shellResult(SE_ERR_NOASSOC);
  return shellResult(42);
}

std::string fromAnsi(LPCSTR s) { return s ? ansiToUtf8(s) : std::string(); }
std::string fromWide(LPCWSTR s) { return s ? wideToUtf8(s) : std::string(); }

std::mutex periodsLock;
std::vector<UINT>& periods() {
  // Never freed, so the list can still be used while static objects are being destroyed at exit.
  static auto* p = new std::vector<UINT>;
  return *p;
}
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                    LPVOID, LPCSTR directory, LPSTARTUPINFOA, LPPROCESS_INFORMATION info) {
  // Either text may be null, but not both. The unnamed parameters, among them the creation flags,
  // the environment and the startup information, have no effect.
  if (!application && !commandLine) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return createProcess(fromAnsi(application), fromAnsi(commandLine), fromAnsi(directory), info);
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                    LPVOID, LPCWSTR directory, LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
  if (!application && !commandLine) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return createProcess(fromWide(application), fromWide(commandLine), fromWide(directory), info);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
  auto h = findHandleOf<ProcessHandle>(process);
  if (!h || !code) return fail(ERROR_INVALID_HANDLE, FALSE);
  // Refreshes the state first, so a process that ended without being waited on reports its real
  // code. poll has released the lock again before it is taken below, as the mutex is not
  // recursive.
  h->state->poll(false);
  std::lock_guard<std::mutex> g(h->state->lock);
  *code = h->state->exitCode;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT) {
  auto h = findHandleOf<ProcessHandle>(process);
  if (!h) return fail(ERROR_INVALID_HANDLE, FALSE);
  // A process that has already ended is refused, which also keeps the signal from going to a
  // reused pid.
  if (h->state->poll(false)) return fail(ERROR_ACCESS_DENIED, FALSE);
  // Killing does not reap; a later wait or exit code query does, and then reports 137. The exit
  // code passed by the caller is not used.
  if (kill(h->state->pid, SIGKILL) != 0) return fail(errorFromErrno(errno), FALSE);
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  auto h = findHandleOf<ProcessHandle>(process);
  if (!h) return fail(ERROR_INVALID_HANDLE, DWORD(0));
  return DWORD(h->state->pid);
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR params, LPCSTR directory, INT) {
  if (!file) return fail(ERROR_FILE_NOT_FOUND, shellResult(SE_ERR_FNF));
  return shellExecute(fromAnsi(verb), fromAnsi(file), fromAnsi(params), fromAnsi(directory));
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR directory, INT) {
  if (!file) return fail(ERROR_FILE_NOT_FOUND, shellResult(SE_ERR_FNF));
  return shellExecute(fromWide(verb), fromWide(file), fromWide(params), fromWide(directory));
}

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

// Only records the request. Equal periods are stored once per call, so each needs its own
// timeEndPeriod.
MMRESULT timeBeginPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> g(periodsLock);
  periods().push_back(period);
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  std::lock_guard<std::mutex> g(periodsLock);
  auto& p = periods();
  auto it = std::find(p.rbegin(), p.rend(), period);
  if (it == p.rend()) return TIMERR_NOCANDO;
  // Converts the reverse iterator to the forward one for the same element: ending 1 in {1, 5, 1}
  // removes the last entry and leaves {1, 5}.
  p.erase(std::next(it).base());
  return TIMERR_NOERROR;
}

DWORD timeGetTime(void) { return GetTickCount(); }

// Returns the full count even when out is null or too small: with three periods and max 2, two are
// written and 3 is returned.
UINT W32TimerPeriods(UINT* out, UINT max) {
  std::lock_guard<std::mutex> g(periodsLock);
  auto& p = periods();
  for (UINT i = 0; out && i < max && i < p.size(); ++i) out[i] = p[i];
  return UINT(p.size());
}

}  // extern "C"
