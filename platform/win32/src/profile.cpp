// Profile (.ini) files with the parsing rules of Windows, the Windows and
// System folders, and SearchPath.
//
// Reading: sections and keys match case-insensitively, the first of a name
// wins, names and values are trimmed, one pair of enclosing quotes (" or ')
// is taken off a value, lines starting with ';' are comments, lines before
// the first section belong to none. Writing changes only the line concerned
// and keeps the file's line ends (CR LF for a new file).
#include <w32/paths.h>
#include <w32/profile.h>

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

std::string_view ProfileTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

namespace {

// One line of a profile, as views into its text.
struct Line {
  enum Kind { Other, Comment, Section, Entry } kind = Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // an entry's value, trimmed, quotes kept
  bool hasEquals = false;
};

Line parseLine(std::string_view text) {
  Line l;
  std::string_view t = ProfileTrim(text);
  if (t.empty()) return l;
  if (t[0] == ';') {
    l.kind = Line::Comment;
  } else if (t[0] == '[') {
    l.kind = Line::Section;
    auto close = t.find(']');
    l.name = ProfileTrim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    l.kind = Line::Entry;
    auto eq = t.find('=');
    l.name = ProfileTrim(t.substr(0, eq));
    l.hasEquals = eq != std::string_view::npos;
    if (l.hasEquals) l.value = ProfileTrim(t.substr(eq + 1));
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

// Reads a profile file once, line by line, through a buffer of its own: the
// memory a read takes does not grow with the file. A line longer than
// kMaxLine keeps its first kMaxLine characters (no profile line of any
// program comes near it).
class LineReader {
 public:
  static constexpr size_t kMaxLine = 32 * 1024;
  explicit LineReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~LineReader() {
    if (fd_ >= 0) close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool exists() const { return fd_ >= 0; }
  // The next line without its line end (LF, and a CR before it); false at the end.
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == size_ && !fill()) break;
      any = true;
      const char* start = buffer_ + at_;
      const void* lf = memchr(start, '\n', size_ - at_);
      const size_t n = lf ? size_t(static_cast<const char*>(lf) - start) : size_ - at_;
      if (line.size() < kMaxLine) line.append(start, n < kMaxLine - line.size() ? n : kMaxLine - line.size());
      at_ += n;
      if (lf) {
        ++at_;
        break;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

 private:
  bool fill() {
    if (fd_ < 0) return false;
    ssize_t n;
    do n = read(fd_, buffer_, sizeof buffer_);
    while (n < 0 && errno == EINTR);
    at_ = 0;
    size_ = n > 0 ? size_t(n) : 0;
    return size_ > 0;
  }
  int fd_;
  char buffer_[16 * 1024];
  size_t at_ = 0, size_ = 0;
};

// Walks the lines of the first section of that name (compared trimmed and
// without regard to case, as Windows compares them), calling visit for each
// entry until visit returns false. False when there is no such section.
template <class Visit>
bool forEachEntry(LineReader& in, std::string_view section, Visit&& visit) {
  section = ProfileTrim(section);
  std::string text;
  bool inside = false;
  while (in.next(text)) {
    Line l = parseLine(text);
    if (l.kind == Line::Section) {
      if (inside) return true;
      inside = equalsNoCase(l.name, section);
    } else if (inside && l.kind == Line::Entry) {
      if (!visit(l)) return true;
    }
  }
  return inside;
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Copies one string, truncated to the buffer: the count copied.
DWORD giveString(std::string_view s, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return DWORD(n);
}

// Strings each ended by a NUL, plus a final NUL, collected only as far as
// the caller's buffer reaches. When they do not fit the last one is cut and
// the result is size - 2, as Windows does.
class ListBuffer {
 public:
  ListBuffer(LPSTR buffer, DWORD size) : buffer_(buffer), size_(size) {}
  void add(std::string_view item) {
    if (all_.size() > size_) return;  // already past the buffer: cut anyway
    all_.append(item.data(), item.size());
    all_ += '\0';
  }
  DWORD give() const {
    if (!buffer_ || size_ == 0) return 0;
    if (size_ < 2) {
      buffer_[0] = 0;
      return 0;
    }
    if (all_.size() + 1 > size_) {
      memcpy(buffer_, all_.data(), size_ - 2);
      buffer_[size_ - 2] = 0;
      buffer_[size_ - 1] = 0;
      return size_ - 2;
    }
    memcpy(buffer_, all_.data(), all_.size());
    buffer_[all_.size()] = 0;
    return DWORD(all_.size());
  }

 private:
  LPSTR buffer_;
  DWORD size_;
  std::string all_;
};

DWORD giveSectionNames(const char* file, LPSTR buffer, DWORD size) {
  LineReader in(profilePath(file));
  ListBuffer list(buffer, size);
  std::string text;
  while (in.next(text)) {
    Line l = parseLine(text);
    if (l.kind == Line::Section) list.add(l.name);
  }
  return list.give();
}

// Looks a key up: its value (quotes removed), or nullopt when the file,
// section or key is missing. Key names are compared trimmed, as section names.
std::optional<std::string> lookup(const char* section, const char* key, const char* file) {
  LineReader in(profilePath(file));
  if (!in.exists()) SetLastError(ERROR_FILE_NOT_FOUND);
  const std::string_view wanted = ProfileTrim(key);
  std::optional<std::string> value;
  forEachEntry(in, section, [&](const Line& l) {
    if (!equalsNoCase(l.name, wanted)) return true;
    value = unquote(l.value);
    return false;
  });
  return value;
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
  if (!section) return giveSectionNames(file, buffer, size);
  if (!key) {
    LineReader in(profilePath(file));
    ListBuffer keys(buffer, size);
    forEachEntry(in, section, [&](const Line& l) {
      keys.add(l.name);
      return true;
    });
    return keys.give();
  }
  if (auto value = lookup(section, key, file)) return giveString(*value, buffer, size);
  return giveString(ProfileTrim(defaultValue ? defaultValue : ""), buffer, size);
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
  LineReader in(profilePath(file ? file : "win.ini"));
  ListBuffer lines(buffer, size);
  forEachEntry(in, section, [&](const Line& l) {
    lines.add(l.hasEquals ? std::string(l.name) + "=" + std::string(l.value) : std::string(l.name));
    return true;
  });
  return lines.give();
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
  return giveSectionNames(file ? file : "win.ini", buffer, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section) return (!key && !value) ? TRUE : fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string path = profilePath(file ? file : "win.ini");
  ExclusiveLock lock(folderOf(path), O_RDONLY | O_DIRECTORY);
  std::string data;
  {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char chunk[8192];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) data.append(chunk, size_t(n));
      close(fd);
    }
  }
  const std::string eol =
      data.find("\r\n") == std::string::npos && data.find('\n') != std::string::npos ? "\n" : "\r\n";
  // The lines of the text, as views, one at a time.
  auto eachLine = [&data](auto&& visit) {
    size_t pos = 0, index = 0;
    while (pos < data.size()) {
      size_t end = data.find('\n', pos);
      if (end == std::string::npos) end = data.size();
      std::string_view text(data.data() + pos, end - pos);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      visit(index++, text);
      pos = end + 1;
    }
  };
  // The first section of the name: its header, the line after its last line,
  // the key's line and the line after its last entry.
  const std::string_view wanted = ProfileTrim(section), wantedKey = ProfileTrim(key ? key : "");
  constexpr size_t kNone = size_t(-1);
  size_t header = kNone, end = kNone, at = kNone, last = kNone;
  eachLine([&](size_t i, std::string_view text) {
    if (end != kNone) return;
    Line l = parseLine(text);
    if (l.kind == Line::Section) {
      if (header != kNone)
        end = i;
      else if (equalsNoCase(l.name, wanted))
        header = i, last = i + 1;
    } else if (header != kNone && l.kind == Line::Entry) {
      last = i + 1;
      if (key && at == kNone && equalsNoCase(l.name, wantedKey)) at = i;
    }
  });
  if (header != kNone && end == kNone) end = size_t(-2);  // to the end of the file
  if (key && header == kNone && !value) return TRUE;
  // Every line but a last empty one is followed by the line end.
  std::string text;
  bool lastEmpty = true, any = false;
  auto emit = [&](std::string_view line) {
    if (any) text += eol;
    text.append(line.data(), line.size());
    any = true;
    lastEmpty = line.empty();
  };
  size_t count = 0;
  eachLine([&](size_t i, std::string_view line) {
    count = i + 1;
    const bool inSection = header != kNone && i >= header && i < end;
    if (!key && inSection) return;  // removes the section
    if (key && i == last && at == kNone && value) emit(std::string(key) + "=" + value);
    if (key && i == at) {
      if (value) emit(std::string(parseLine(line).name) + "=" + value);
      return;
    }
    emit(line);
  });
  if (key && header == kNone) {
    emit("[" + std::string(section) + "]");
    emit(std::string(key) + "=" + value);
  } else if (key && at == kNone && value && last == count) {
    emit(std::string(key) + "=" + value);  // the section's last entry ends the file
  }
  if (any && !lastEmpty) text += eol;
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
