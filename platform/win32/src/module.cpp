// LoadLibrary over dlopen. One name rule: "name", "name.dll" (any case) and
// "libname.so" all load libname.so; a name without a folder is looked for in
// the program's folder first (case-insensitively), then along the system's
// library search.
#include <w32/paths.h>

#include "common.hpp"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {
namespace {

bool endsWithNoCase(std::string_view s, std::string_view end) {
  // The length test comes first, or the subtraction would wrap for a short s.
  return s.size() >= end.size() && equalsNoCase(s.substr(s.size() - end.size()), end);
}

// "Foo.DLL" becomes "libFoo.so", with the case of the base kept. Names ending in ".so" and
// versioned ones such as "libz.so.1" are left as they are.
std::string libraryFile(std::string base) {
  if (endsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
  if (endsWithNoCase(base, ".so") || base.find(".so.") != std::string::npos) return base;
  return "lib" + base + ".so";
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <typename C>
DWORD giveModulePath(const std::string& path, C* buffer, DWORD size) {
  std::basic_string<C> text;
  if constexpr (sizeof(C) == 1)
    text = path;
  else
    text = utf8ToWide(path);
  if (!buffer || size == 0) return fail(ERROR_INSUFFICIENT_BUFFER, DWORD(0));
  // >= because the terminator needs room as well. "/a/b" with a size of 4 is stored as "/a/" and
  // returns 4; with a size of 5 it fits and also returns 4, so the last error tells them apart.
  if (text.size() >= size) {  // truncated, as Windows does
    memcpy(buffer, text.data(), (size - 1) * sizeof(C));
    buffer[size - 1] = 0;
    return fail(ERROR_INSUFFICIENT_BUFFER, size);
  }
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(C));
  return fail(ERROR_SUCCESS, DWORD(text.size()));
}

// Null stands for the program itself. An empty result means the path couldn't be found, which both
// callers report as ERROR_MOD_NOT_FOUND.
std::string modulePath(HMODULE module) {
  if (!module) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    // readlink writes no terminator, so the string is built from the count.
    return n > 0 ? std::string(exe, size_t(n)) : std::string();
  }
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return "";
  return map->l_name;
}

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) return fail(ERROR_INVALID_PARAMETER, (HMODULE) nullptr);
  std::string n(name);
  for (auto& c : n)
    if (c == '\\') c = '/';
  auto slash = n.rfind('/');
  // The name rule applies to the last component alone: "plugins\Foo.dll" is loaded as
  // "plugins/libFoo.so".
  std::string file = libraryFile(slash == std::string::npos ? n : n.substr(slash + 1));
  void* h = nullptr;
  if (slash != std::string::npos) {
    // A name with a folder is tried in that one place. RTLD_NOW resolves symbols while loading, so
    // an unresolved function fails here and not at its first call.
    h = dlopen(resolvePath(n.substr(0, slash + 1) + file).c_str(), RTLD_NOW);
  } else {
    std::string beside = resolvePath(programDir() + "/" + file);
    if (isFile(beside)) h = dlopen(beside.c_str(), RTLD_NOW);
    // file has no slash, which is what makes dlopen walk the system's search path. It is also the
    // fallback when the library beside the program won't load. The lower-case spelling comes last.
    if (!h) h = dlopen(file.c_str(), RTLD_NOW);
    if (!h && lowerAscii(file) != file) h = dlopen(lowerAscii(file).c_str(), RTLD_NOW);
  }
  if (!h) return fail(ERROR_MOD_NOT_FOUND, (HMODULE) nullptr);
  return static_cast<HMODULE>(h);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // Win32 passes ordinals as small numbers in place of the pointer. They must be caught before
  // dlsym, which would read them as an address.
  if (!module || !name || reinterpret_cast<uintptr_t>(name) < 0x10000)  // no ordinals here
    return fail(ERROR_PROC_NOT_FOUND, (FARPROC) nullptr);
  void* p = dlsym(module, name);
  if (!p) return fail(ERROR_PROC_NOT_FOUND, (FARPROC) nullptr);
  return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE module) {
  // dlclose drops one reference; the library stays loaded while other LoadLibraryA calls still
  // hold it.
  if (!module || dlclose(module) != 0) return fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path = modulePath(module);
  if (path.empty()) return fail(ERROR_MOD_NOT_FOUND, DWORD(0));
  return giveModulePath(path, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path = modulePath(module);
  if (path.empty()) return fail(ERROR_MOD_NOT_FOUND, DWORD(0));
  return giveModulePath(path, buffer, size);
}

}  // extern "C"
