// The profile functions over outside input: the input is a profile file;
// every section it names is listed, read whole and asked for each of its
// keys, and one key is written and read back. The reads must stay within
// the caller's buffers and end; the write must leave a file that reads back
// the written value.

#include <w32/paths.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string& scratch() {
  static const std::string path = [] {
    char pattern[] = "/tmp/w32-profile-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    static std::string made = pattern;
    std::atexit([] { unlink(made.c_str()); });
    return made;
  }();
  return path;
}

// The NUL-ended strings of a list the functions gave.
std::vector<std::string> split(const std::vector<char>& buffer, DWORD count) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < count) {
    const size_t n = std::strlen(buffer.data() + at);
    out.emplace_back(buffer.data() + at, n);
    at += n + 1;
  }
  return out;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(scratch().c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  const char* file = scratch().c_str();
  // A small buffer too: the lists are cut to it.
  for (DWORD capacity : {DWORD(7), DWORD(4096)}) {
    std::vector<char> names(capacity + 1, '#');
    const DWORD n = GetPrivateProfileSectionNamesA(names.data(), capacity, file);
    check(n < capacity && names[capacity] == '#');
    for (const std::string& section : split(names, n)) {
      std::vector<char> keys(capacity + 1, '#');
      const DWORD k = GetPrivateProfileStringA(section.c_str(), nullptr, "", keys.data(), capacity, file);
      check(k < capacity && keys[capacity] == '#');
      std::vector<char> lines(capacity + 1, '#');
      check(GetPrivateProfileSectionA(section.c_str(), lines.data(), capacity, file) < capacity);
      check(lines[capacity] == '#');
      for (const std::string& key : split(keys, k)) {
        char value[64];
        check(GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value, sizeof value, file) < sizeof value);
        GetPrivateProfileIntA(section.c_str(), key.c_str(), 0, file);
      }
    }
  }
  // A written key reads back, whatever the file held.
  if (WritePrivateProfileStringA("Fuzz Section", "Key", "written", file)) {
    char value[16];
    GetPrivateProfileStringA("Fuzz Section", "Key", "", value, sizeof value, file);
    check(std::strcmp(value, "written") == 0);
  }
  return 0;
}
