// The Linux folders behind the Windows locations, and the one place where a
// Windows-style path becomes a Linux path.
#include <w32/paths.h>

#include "common.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace w32 {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string home() {
  const char* h = getenv("HOME");
  if (h && *h) return h;
  struct passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_dir : "/tmp";
}

std::string stripSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string configHome() { return envOr("XDG_CONFIG_HOME", home() + "/.config"); }

struct Locations {
  std::string registry, system, runtime, appdata, program;
  Locations() {
    registry = stripSlash(
        envOr("W32_REGISTRY_DIR", envOr("XDG_STATE_HOME", home() + "/.local/state") + "/fieldtools/registry"));
    system = stripSlash(envOr("W32_SYSTEM_DIR", configHome() + "/fieldtools/system"));
    const char* xdgRuntime = getenv("XDG_RUNTIME_DIR");
    std::string runtimeDefault = (xdgRuntime && *xdgRuntime) ? std::string(xdgRuntime) + "/fieldtools"
                                                             : "/tmp/fieldtools-" + std::to_string(getuid());
    runtime = stripSlash(envOr("W32_RUNTIME_DIR", runtimeDefault));
    appdata = stripSlash(envOr("W32_APPDATA", configHome()));
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = 0;
      program = exe;
      program.erase(program.rfind('/') == 0 ? 1 : program.rfind('/'));
    } else {
      program = ".";
    }
  }
};

const Locations& locations() {
  static const Locations* l = new Locations;
  return *l;
}

// Folds the letters of ASCII and Latin-1 for comparing names.
std::wstring fold(std::string_view name) {
  std::wstring w = utf8ToWide(name);
  for (auto& c : w) {
    if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 32;
  }
  return w;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
      }))
    return true;
  return fold(a) == fold(b);
}

std::vector<std::string> splitList(std::string_view list, char sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(sep, pos);
    if (end == std::string_view::npos) end = list.size();
    if (end > pos) parts.emplace_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string lowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

bool makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirs(dir.substr(0, slash), 0755);
  return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

std::string programDir() { return locations().program; }

namespace {

// Appends the components of p ("/"-separated) to out, each existing one
// matched case-insensitively in its folder; from the first missing one on,
// the rest is kept as written.
std::string resolveComponents(std::string out, std::string_view p) {
  bool present = true;  // every component so far exists
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    std::string comp(p.substr(pos, end - pos));
    pos = end + 1;
    if (comp.empty()) continue;
    std::string base = out.empty() ? "" : (out.back() == '/' ? out : out + "/");
    std::string chosen = comp;
    if (present && comp != "." && comp != ".." && !exists(base + comp)) {
      std::vector<std::string> matches;
      if (DIR* d = opendir(base.empty() ? "." : base.c_str())) {
        std::wstring want = fold(comp);
        while (dirent* e = readdir(d)) {
          if (fold(e->d_name) == want) matches.push_back(e->d_name);
        }
        closedir(d);
      }
      if (matches.empty()) {
        present = false;
      } else {
        std::sort(matches.begin(), matches.end());
        chosen = matches.front();
      }
    }
    out = base + chosen;
  }
  return out;
}

}  // namespace

bool isUncPath(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // Only the backslash form: "//x" is a Linux path.
  return p.size() > 2 && p[0] == '\\' && p[1] == '\\' && !sep(p[2]) &&
         !((p[2] == '.' || p[2] == '?') && (p.size() == 3 || sep(p[3])));
}

std::string resolvePath(std::string_view windowsPath) {
  std::string p(windowsPath);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (isUncPath(windowsPath)) {
    // \\host\share\path lives under the one UNC root folder; a path that
    // climbs out of it, or any UNC path without the root, names nothing.
    const char* root = getenv("W32_UNC_ROOT");
    if (!root || !*root) return "";
    for (const auto& comp : splitList(p, '/'))
      if (comp == "..") return "";
    return resolveComponents(stripSlash(root), std::string_view(p).substr(2));
  }
  if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
    p.erase(0, 2);
    if (p.empty() || p[0] != '/') p.insert(0, "/");
  }
  std::string out = resolveComponents(p.size() && p[0] == '/' ? "/" : "", p);
  if (out.empty()) out = ".";
  return out;
}

ExclusiveLock::ExclusiveLock(const std::string& path, int openFlags)
    : fd_(open(path.c_str(), openFlags | O_CLOEXEC, 0600)) {
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) close(fd_);
}

bool replaceFile(const std::string& path, std::string_view data) {
  std::string tmp = path + ".new." + std::to_string(getpid()) + "." + std::to_string(GetCurrentThreadId());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      errno = e;
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return false;
  }
  return true;
}

// A location's folder, made the first time it is asked for (one static per N).
template <int N>
LPCSTR madeOnce(const std::string& dir, unsigned mode = 0755) {
  static const bool made = makeDirs(dir, mode);
  (void)made;
  return dir.c_str();
}

// The runtime folder carries the devices, named objects and sockets of one
// user (a password crosses one of them): it must be a folder of ours that
// nobody else may enter. A folder is never narrowed: one of ours that others
// may enter (the user made it so) keeps its mode, and its subfolder "private",
// made closed (0700), is the runtime folder, the same one for every program;
// anything else (a folder another user made beforehand, a file, a link to
// either, such a "private") is left alone and a fresh private folder in the
// temporary folder takes its place, for this process and the programs it starts.
namespace {
// Whether dir is a folder of ours (a link to one counts); st is what it is.
bool ownFolder(const std::string& dir, struct stat& st) {
  bool ours =
      lstat(dir.c_str(), &st) == 0 && st.st_uid == geteuid() && (!S_ISLNK(st.st_mode) || stat(dir.c_str(), &st) == 0);
  return ours && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string privateFolder(const std::string& dir) {
  makeDirs(dir, 0700);
  struct stat st {};
  if (ownFolder(dir, st) && (st.st_mode & 077) == 0) return dir;
  if (ownFolder(dir, st)) {
    const std::string inner = dir + "/private";
    makeDirs(inner, 0700);
    struct stat in {};
    if (lstat(inner.c_str(), &in) == 0 && S_ISDIR(in.st_mode) && in.st_uid == geteuid() && (in.st_mode & 077) == 0) {
      setenv("W32_RUNTIME_DIR", inner.c_str(), 1);
      return inner;
    }
  }
  std::string fresh = "/tmp/fieldtools-" + std::to_string(geteuid()) + "-XXXXXX";
  if (!mkdtemp(fresh.data())) {
    fprintf(stderr, "fieldtools: the runtime folder %s is not private and no private one could be made: %s\n",
            dir.c_str(), strerror(errno));
    return dir;
  }
  fprintf(stderr, "fieldtools: the runtime folder %s is not private (owner %u, mode %04o); using %s\n", dir.c_str(),
          unsigned(st.st_uid), unsigned(st.st_mode & 07777), fresh.c_str());
  setenv("W32_RUNTIME_DIR", fresh.c_str(), 1);
  return fresh;
}
}  // namespace

}  // namespace w32

using namespace w32;

extern "C" {

DWORD W32ResolvePathA(LPCSTR windowsPath, LPSTR buffer, DWORD size) {
  if (!windowsPath) return fail(ERROR_INVALID_PARAMETER, DWORD(0));
  std::string r = resolvePath(windowsPath);
  if (r.empty()) return fail(ERROR_BAD_NETPATH, DWORD(0));
  if (!buffer || size <= r.size()) return DWORD(r.size() + 1);
  memcpy(buffer, r.c_str(), r.size() + 1);
  return DWORD(r.size());
}

LPCSTR W32RegistryDir(void) { return madeOnce<0>(locations().registry); }
LPCSTR W32SystemDir(void) { return madeOnce<1>(locations().system); }
// Devices and named objects of one user: nobody else may reach them.
LPCSTR W32RuntimeDir(void) {
  static const std::string* dir = new std::string(privateFolder(locations().runtime));
  return dir->c_str();
}
LPCSTR W32AppDataDir(void) { return madeOnce<3>(locations().appdata); }
LPCSTR W32ProgramDir(void) { return locations().program.c_str(); }

}  // extern "C"
