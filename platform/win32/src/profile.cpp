// Profile (.ini) files with the parsing rules of Windows, the Windows and
// System folders, and SearchPath.
//
// Reading: sections and keys match case-insensitively, the first of a name
// wins, names and values are trimmed, one pair of enclosing quotes (" or ')
// is taken off a value, lines starting with ';' are comments, lines before
// the first section belong to none. Writing changes only the line concerned
// and keeps the file's line ends (CR LF for a new file).
#include <w32/paths.h>

#include "common.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace w32 {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Line {
  std::string text;  // without the line end
  enum Kind { Other, Comment, Section, Entry } kind = Other;
  std::string name;   // section or key name
  std::string value;  // an entry's value, trimmed, quotes kept
};

struct Profile {
  std::vector<Line> lines;
  std::string eol = "\r\n";
  bool exists = false;
};

Line parseLine(std::string text) {
  Line l;
  l.text = std::move(text);
  std::string_view t = trim(l.text);
  if (t.empty()) return l;
  if (t[0] == ';') {
    l.kind = Line::Comment;
  } else if (t[0] == '[') {
    l.kind = Line::Section;
    auto close = t.find(']');
    l.name = trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    l.kind = Line::Entry;
    auto eq = t.find('=');
    l.name = trim(t.substr(0, eq));
    if (eq != std::string_view::npos) l.value = trim(t.substr(eq + 1));
  }
  return l;
}

// The Linux path of a profile file name: a bare name is in the Windows folder.
std::string profilePath(const char* fileName) {
  std::string_view n(fileName);
  if (n.find_first_of("\\/:") == std::string_view::npos)
    return resolvePath(std::string(W32SystemDir()) + "/" + std::string(n));
  return resolvePath(n);
}

Profile load(const std::string& path) {
  Profile p;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return p;
  p.exists = true;
  std::string data;
  char chunk[8192];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) data.append(chunk, size_t(n));
  close(fd);
  if (data.find("\r\n") == std::string::npos && data.find('\n') != std::string::npos) p.eol = "\n";
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string text = data.substr(pos, end - pos);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    p.lines.push_back(parseLine(std::move(text)));
    pos = end + 1;
  }
  return p;
}

// The index range [first, last) of a section's lines after its header, or
// nullopt when there is none of that name.
std::optional<std::pair<size_t, size_t>> sectionRange(const Profile& p, std::string_view section) {
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (p.lines[i].kind != Line::Section || !equalsNoCase(p.lines[i].name, section)) continue;
    size_t end = i + 1;
    while (end < p.lines.size() && p.lines[end].kind != Line::Section) ++end;
    return std::make_pair(i + 1, end);
  }
  return std::nullopt;
}

const Line* findEntry(const Profile& p, std::string_view section, std::string_view key) {
  auto range = sectionRange(p, section);
  if (!range) return nullptr;
  for (size_t i = range->first; i < range->second; ++i)
    if (p.lines[i].kind == Line::Entry && equalsNoCase(p.lines[i].name, key)) return &p.lines[i];
  return nullptr;
}

std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Copies one string, truncated to the buffer: the count copied.
DWORD giveString(std::string_view s, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return DWORD(n);
}

// Copies strings each ended by a NUL, plus a final NUL. When they do not fit
// the last one is cut and the result is size - 2, as Windows does.
DWORD giveList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::string all;
  for (auto& i : items) {
    all += i;
    all += '\0';
  }
  if (all.size() + 1 > size) {
    memcpy(buffer, all.data(), size - 2);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
  }
  memcpy(buffer, all.data(), all.size());
  buffer[all.size()] = 0;
  return DWORD(all.size());
}

std::vector<std::string> sectionNames(const Profile& p) {
  std::vector<std::string> names;
  for (auto& l : p.lines)
    if (l.kind == Line::Section) names.push_back(l.name);
  return names;
}

// Looks a key up: its value (quotes removed), or nullopt when the file,
// section or key is missing.
std::optional<std::string> lookup(const char* section, const char* key, const char* file) {
  Profile p = load(profilePath(file));
  if (!p.exists) SetLastError(ERROR_FILE_NOT_FOUND);
  const Line* e = findEntry(p, section, key);
  if (!e) return std::nullopt;
  return unquote(e->value);
}

// A profile file is rewritten under the lock of its folder.
std::string folderOf(const std::string& file) {
  auto slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash ? slash : 1);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

UINT giveFolder(const std::string& dir, LPSTR buffer, UINT size) {
  if (!buffer || size <= dir.size()) return UINT(dir.size() + 1);
  memcpy(buffer, dir.c_str(), dir.size() + 1);
  return UINT(dir.size());
}

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size, LPCSTR file) {
  if (!file) file = "win.ini";
  if (!section || !key) {
    Profile p = load(profilePath(file));
    if (!section) return giveList(sectionNames(p), buffer, size);
    std::vector<std::string> keys;
    if (auto range = sectionRange(p, section))
      for (size_t i = range->first; i < range->second; ++i)
        if (p.lines[i].kind == Line::Entry) keys.push_back(p.lines[i].name);
    return giveList(keys, buffer, size);
  }
  if (auto value = lookup(section, key, file)) return giveString(*value, buffer, size);
  return giveString(trim(defaultValue ? defaultValue : ""), buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) {
  if (!section || !key) return UINT(defaultValue);
  auto value = lookup(section, key, file ? file : "win.ini");
  if (!value || value->empty()) return UINT(defaultValue);
  const char* s = value->c_str();
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  UINT n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10 + UINT(*s++ - '0');
  return negative ? UINT(0) - n : n;
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
  if (!section) return 0;
  Profile p = load(profilePath(file ? file : "win.ini"));
  std::vector<std::string> lines;
  if (auto range = sectionRange(p, section))
    for (size_t i = range->first; i < range->second; ++i) {
      const Line& l = p.lines[i];
      if (l.kind == Line::Entry)
        lines.push_back(l.text.find('=') == std::string::npos ? l.name : l.name + "=" + l.value);
    }
  return giveList(lines, buffer, size);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
  return giveList(sectionNames(load(profilePath(file ? file : "win.ini"))), buffer, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section) return (!key && !value) ? TRUE : fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string path = profilePath(file ? file : "win.ini");
  ExclusiveLock lock(folderOf(path), O_RDONLY | O_DIRECTORY);
  Profile p = load(path);
  auto range = sectionRange(p, section);
  if (!key) {  // removes the section
    if (range) p.lines.erase(p.lines.begin() + long(range->first - 1), p.lines.begin() + long(range->second));
  } else if (!range) {
    if (!value) return TRUE;
    p.lines.push_back(parseLine("[" + std::string(section) + "]"));
    p.lines.push_back(parseLine(std::string(key) + "=" + value));
  } else {
    size_t at = range->second, last = range->first;
    for (size_t i = range->first; i < range->second; ++i) {
      if (p.lines[i].kind == Line::Entry) {
        last = i + 1;
        if (at == range->second && equalsNoCase(p.lines[i].name, key)) at = i;
      }
    }
    if (at < range->second) {
      if (value)
        p.lines[at] = parseLine(p.lines[at].name + "=" + value);
      else
        p.lines.erase(p.lines.begin() + long(at));
    } else if (value) {
      p.lines.insert(p.lines.begin() + long(last), parseLine(std::string(key) + "=" + value));
    }
  }
  std::string text;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    text += p.lines[i].text;
    if (i + 1 < p.lines.size() || !p.lines[i].text.empty()) text += p.eol;
  }
  if (!replaceFile(path, text)) return fail(errorFromErrno(errno), FALSE);
  return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return giveFolder(W32SystemDir(), buffer, size); }
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return giveFolder(W32SystemDir(), buffer, size); }

DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (!fileName || !*fileName) return fail(ERROR_INVALID_PARAMETER, DWORD(0));
  std::string name(fileName);
  size_t base = name.find_last_of("\\/");
  base = base == std::string::npos ? 0 : base + 1;
  if (extension && name.find('.', base) == std::string::npos) name += extension;
  std::vector<std::string> folders;
  if (name.find_first_of("\\/:") != std::string::npos) {
    folders.push_back("");  // a name with a folder is not searched for
  } else if (path) {
    folders = splitList(path, ';');
  } else {
    folders = {programDir(), W32SystemDir(), "."};
    if (const char* env = getenv("PATH"))
      for (auto& folder : splitList(env, ':')) folders.push_back(folder);
  }
  for (auto& folder : folders) {
    std::string candidate = resolvePath(folder.empty() ? name : folder + "/" + name);
    if (!exists(candidate)) continue;
    if (candidate[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd))
        candidate = std::string(cwd) + "/" + (candidate.rfind("./", 0) == 0 ? candidate.substr(2) : candidate);
    }
    if (!buffer || size <= candidate.size()) return DWORD(candidate.size() + 1);
    memcpy(buffer, candidate.c_str(), candidate.size() + 1);
    if (filePart) *filePart = buffer + candidate.rfind('/') + 1;
    return DWORD(candidate.size());
  }
  return fail(ERROR_FILE_NOT_FOUND, DWORD(0));
}

}  // extern "C"
