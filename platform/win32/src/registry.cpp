// The registry under one folder (W32_REGISTRY_DIR): a key is a folder (one
// per root key, "HKEY_LOCAL_MACHINE" ...), its values are the file ".values"
// in it, one line a value in the order the values were first stored:
//
//   <type> <name> <data in hex>      (name with %XX for blanks, '%' and controls)
//
// Strings are kept in UTF-8; the "A" calls see them in the ANSI code page.
// Key and value names match case-insensitively. A writer takes an exclusive
// flock on the key's folder and replaces the file whole, so readers in any
// process see either the old or the new values.
#include <w32/paths.h>

#include "common.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace w32 {
namespace {

constexpr const char* kValuesFile = ".values";
// First line of every values file that storeValues() writes. loadValues() skips it only when it
// matches exactly; any other first line is parsed as a value.
constexpr const char* kHeader = "W32REG 1";

// What an HKEY from newKey() points to. The handle is the address of this object, and it counts as
// valid only while that address is in keys().
struct Key {
  std::string dir;
  REGSAM access;
};

// Guards the set and the lifetime of the Key objects in it. It is held only for lookups, inserts
// and erases, never during file work.
std::mutex keysLock;
// The set is allocated once and never destroyed, so a registry call made from a static destructor
// at exit still finds it.
std::set<Key*>& keys() {
  static auto* k = new std::set<Key*>;
  return *k;
}

const char* rootName(HKEY h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  // A root handle may arrive zero-extended or sign-extended to 64 bits: 0x80000002 and
  // 0xFFFFFFFF80000002 both name HKEY_LOCAL_MACHINE. Any other upper half means a pointer from
  // newKey().
  if ((v >> 32) != 0 && (v >> 32) != 0xFFFFFFFFu) return nullptr;
  switch (static_cast<uint32_t>(v)) {
    case 0x80000000u:
      return "HKEY_CLASSES_ROOT";
    case 0x80000001u:
      return "HKEY_CURRENT_USER";
    case 0x80000002u:
      return "HKEY_LOCAL_MACHINE";
    case 0x80000003u:
      return "HKEY_USERS";
    case 0x80000005u:
      return "HKEY_CURRENT_CONFIG";
    default:
      return nullptr;
  }
}

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The key's folder and access; false for a handle that is no key.
bool keyOf(HKEY h, Key* out) {
  if (!h) return false;
  if (const char* root = rootName(h)) {
    out->dir = std::string(W32RegistryDir()) + "/" + root;
    out->access = KEY_ALL_ACCESS;
    // Root folders are made on first use, so walk() finds its base even in an empty registry
    // folder.
    makeDirs(out->dir);
    return true;
  }
  std::lock_guard<std::mutex> g(keysLock);
  auto k = reinterpret_cast<Key*>(h);
  // The handle is compared by address and not dereferenced until it is found, so a stale or
  // made-up handle is refused without touching its memory. The Key is then copied under the lock,
  // which lets callers go on working if another thread closes the handle.
  if (!keys().count(k)) return false;
  *out = *k;
  return true;
}

// Turns a name into text without blanks or controls: "My Key" becomes "My%20Key". Bytes above 0x7F
// stay as they are, so UTF-8 survives. For a folder, '/' is also escaped to keep the name one path
// component, and so is a leading '.': ".." becomes "%2E.", which cannot climb out of the key, and
// subkeys() does not skip it as a dot entry.
std::string escape(std::string_view s, bool forFolder) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    bool plain = c > ' ' && c != '%' && c != 0x7F && !(forFolder && (c == '/' || (i == 0 && c == '.')));
    if (plain) {
      r += char(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' that is not followed by two hex digits is kept literally, so a lone "%" comes back as
    // "%".
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      r += char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// The names of a key's subkeys with their folders, in name order.
std::vector<std::pair<std::string, std::string>> subkeys(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> r;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // Leaves out ".", ".." and the values file. No subkey is lost by this, since escape() never
      // lets a folder name begin with a dot.
      if (e->d_name[0] == '.') continue;
      std::string path = dir + "/" + e->d_name;
      if (isDir(path)) r.emplace_back(unescape(e->d_name), e->d_name);
    }
    closedir(d);
  }
  // readdir() gives no fixed order. Sorting by the lower-cased name lets RegEnumKeyExA, which
  // lists the folder anew on each call, use an index that stays meaningful while the subkeys do
  // not change.
  std::sort(r.begin(), r.end(), [](auto& a, auto& b) { return lowerAscii(a.first) < lowerAscii(b.first); });
  return r;
}

// Walks (and with create, makes) the folders of a subkey path. Returns
// ERROR_SUCCESS with the folder, and whether anything was created.
LSTATUS walk(const std::string& base, std::string_view subKey, bool create, std::string* dir, bool* created) {
  // A handle can outlive its key, for example after RegDeleteKeyA through another handle. The
  // missing folder is how that shows.
  if (!isDir(base)) return ERROR_KEY_DELETED;
  std::string cur = base;
  *created = false;
  for (auto& part : splitList(subKey, '\\')) {
    if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    std::string found;
    // The folders are listed and compared rather than opened by name, because the file system may
    // be case-sensitive: "software" has to find a folder called "Software". The folder's own
    // spelling is what goes into the path.
    for (auto& [name, folder] : subkeys(cur))
      if (equalsNoCase(name, part)) {
        found = folder;
        break;
      }
    if (found.empty()) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      found = escape(part, true);
      // EEXIST is accepted because another process may have made the same folder since the
      // listing. Parts made before a later failure are left in place.
      if (mkdir((cur + "/" + found).c_str(), 0755) != 0 && errno != EEXIST) return LSTATUS(errorFromErrno(errno));
      *created = true;
    }
    cur += "/" + found;
  }
  *dir = cur;
  return ERROR_SUCCESS;
}

struct Value {
  std::string name;  // UTF-8
  DWORD type;
  std::string data;  // strings in UTF-8
};

// Only these types are converted between character sets. Data of any other type passes through
// byte for byte.
bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::vector<Value> loadValues(const std::string& dir) {
  std::vector<Value> values;
  // A key without a values file simply has no values, so a failed open gives an empty list and not
  // an error.
  FILE* f = fopen((dir + "/" + kValuesFile).c_str(), "re");
  if (!f) return values;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool first = true;
  while ((n = getline(&line, &cap, f)) > 0) {
    // A view into the buffer that getline() reuses, good only until the next read. Name and data
    // are therefore copied into the Value.
    std::string_view l(line, size_t(n));
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    if (first) {
      first = false;
      if (l == kHeader) continue;
    }
    auto s1 = l.find(' ');
    auto s2 = s1 == std::string_view::npos ? s1 : l.find(' ', s1 + 1);
    // A line without both separators is skipped. Empty data is still valid: the line then ends
    // right after the second blank.
    if (s2 == std::string_view::npos) continue;
    Value v;
    v.type = DWORD(strtoul(std::string(l.substr(0, s1)).c_str(), nullptr, 10));
    v.name = unescape(l.substr(s1 + 1, s2 - s1 - 1));
    if (v.name == "%") v.name.clear();  // the default value
    std::string_view hex = l.substr(s2 + 1);
    // Two digits make one byte: "41" gives 4 * 16 + 1 = 65, the letter A. A single digit left at
    // the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) v.data += char(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
    values.push_back(std::move(v));
  }
  free(line);
  fclose(f);
  return values;
}

// Writes the whole list, so the caller must hold the KeyLock from before its loadValues();
// otherwise a value stored in between by another writer would be lost. On false the callers read
// errno at once.
bool storeValues(const std::string& dir, const std::vector<Value>& values) {
  static const char* hex = "0123456789abcdef";
  std::string text = std::string(kHeader) + "\n";
  for (auto& v : values) {
    // An empty name, the key's default value, is written as a lone "%". The name is escaped
    // because the blanks separate the fields; the hex data needs no escaping.
    text += std::to_string(v.type) + " " + (v.name.empty() ? "%" : escape(v.name, false)) + " ";
    for (unsigned char c : v.data) {
      text += hex[c >> 4];
      text += hex[c & 15];
    }
    text += "\n";
  }
  return replaceFile(dir + "/" + kValuesFile, text);
}

// Writers of a key hold the lock of its folder.
class KeyLock : public ExclusiveLock {
 public:
  // The folder itself is locked, not the values file: that file is replaced on each write, so a
  // lock on it would stay with the old file.
  explicit KeyLock(const std::string& dir) : ExclusiveLock(dir, O_RDONLY | O_DIRECTORY) {}
};

// The pointer goes into the vector and is good only until an element is added or erased.
Value* findValue(std::vector<Value>& values, std::string_view name) {
  for (auto& v : values)
    if (equalsNoCase(v.name, name)) return &v;
  return nullptr;
}

// The Key is owned by the handle and is freed in RegCloseKey(). The access is only recorded here;
// setValue() and RegDeleteValueA() test it for KEY_SET_VALUE.
HKEY newKey(std::string dir, REGSAM access) {
  auto k = new Key{std::move(dir), access};
  std::lock_guard<std::mutex> g(keysLock);
  keys().insert(k);
  return reinterpret_cast<HKEY>(k);
}

enum class Chars { Ansi, Wide };

// The data of a value as the caller sees it.
std::string present(const Value& v, Chars chars) {
  if (!isString(v.type)) return v.data;
  if (chars == Chars::Ansi) return utf8ToAnsi(v.data);
  std::wstring w = utf8ToWide(v.data);
  // The result is a plain byte string, so that its size is already the byte count that giveData()
  // reports. No terminator is added.
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

// The reverse of present(): converts the caller's bytes to the stored form. The size counts bytes,
// so for wide strings it is divided by the character size, and an incomplete last character is
// dropped.
std::string stored(DWORD type, const BYTE* data, DWORD size, Chars chars) {
  std::string_view raw(reinterpret_cast<const char*>(data), data ? size : 0);
  if (!isString(type)) return std::string(raw);
  if (chars == Chars::Ansi) return ansiToUtf8(raw);
  return wideToUtf8(std::wstring_view(reinterpret_cast<const wchar_t*>(data), raw.size() / sizeof(wchar_t)));
}

// Copies data under the size rules of RegQueryValueEx.
LSTATUS giveData(const std::string& data, LPBYTE out, LPDWORD size) {
  // Without a size nothing can be copied, but a call that wants neither data nor size succeeds. It
  // serves to test that a value exists or to read its type.
  if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  // The capacity is saved before *size is overwritten with the needed size, which the caller gets
  // even on failure. With 6 bytes of data and room for 4, *size becomes 6, nothing is copied and
  // the result is ERROR_MORE_DATA.
  DWORD room = *size;
  *size = DWORD(data.size());
  if (!out) return ERROR_SUCCESS;
  if (room < data.size()) return ERROR_MORE_DATA;
  memcpy(out, data.data(), data.size());
  return ERROR_SUCCESS;
}

LSTATUS openKey(HKEY parent, std::string_view subKey, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  refreshSerialComm(parent, subKey);
  Key base;
  if (!keyOf(parent, &base)) return ERROR_INVALID_HANDLE;
  std::string dir;
  bool created;
  LSTATUS r = walk(base.dir, subKey, false, &dir, &created);
  if (r != ERROR_SUCCESS) return r;
  *result = newKey(dir, sam);
  return ERROR_SUCCESS;
}

LSTATUS createKey(HKEY parent, std::string_view subKey, REGSAM sam, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  refreshSerialComm(parent, subKey);
  Key base;
  if (!keyOf(parent, &base)) return ERROR_INVALID_HANDLE;
  std::string dir;
  bool created;
  LSTATUS r;
  {
    // Held over lookup and creation together. Otherwise two processes creating "Foo" and "foo"
    // from the same parent could each miss the other's folder and make two keys that differ only
    // in case.
    KeyLock lock(base.dir);
    r = walk(base.dir, subKey, true, &dir, &created);
  }
  if (r != ERROR_SUCCESS) return r;
  *result = newKey(dir, sam);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS queryValue(HKEY h, std::string_view name, LPDWORD type, LPBYTE data, LPDWORD size, Chars chars) {
  Key k;
  if (!keyOf(h, &k)) return ERROR_INVALID_HANDLE;
  if (!isDir(k.dir)) return ERROR_KEY_DELETED;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  auto values = loadValues(k.dir);
  Value* v = findValue(values, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Set before the data is copied, so the type is known even when the buffer is too small.
  if (type) *type = v->type;
  return giveData(present(*v, chars), data, size);
}

LSTATUS setValue(HKEY h, std::string_view name, DWORD type, const BYTE* data, DWORD size, Chars chars) {
  Key k;
  if (!keyOf(h, &k)) return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!data && size) return ERROR_NOACCESS;
  // The length is that of the UTF-8 form in bytes, so a name with non-ASCII characters reaches the
  // limit with fewer characters.
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  // Taken before loading and kept until the file is replaced, so that loading, changing and
  // storing are one step to other writers.
  KeyLock lock(k.dir);
  // Checked after the lock is obtained, because the key may have been deleted while this call
  // waited for it.
  if (!lock.ok() || !isDir(k.dir)) return ERROR_KEY_DELETED;
  auto values = loadValues(k.dir);
  std::string bytes = stored(type, data, size, chars);
  // An existing value keeps its place and the spelling of its name; only type and data change. A
  // new one goes to the end, so the indexes of the others stay the same.
  if (Value* v = findValue(values, name)) {
    v->type = type;
    v->data = std::move(bytes);
  } else {
    values.push_back(Value{std::string(name), type, std::move(bytes)});
  }
  return storeValues(k.dir, values) ? ERROR_SUCCESS : LSTATUS(errorFromErrno(errno));
}

// Gives a name under the rules of RegEnumValue: the count excludes the
// terminator; a name that does not fit gives ERROR_MORE_DATA.
template <typename C>
LSTATUS giveName(const std::basic_string<C>& name, C* out, LPDWORD count) {
  if (!out || !count) return ERROR_INVALID_PARAMETER;
  // On entry *count includes room for the terminator: "COM1" has 4 characters and needs 5, so 4 is
  // refused. On success *count becomes 4. On failure neither the buffer nor the count is changed.
  if (*count <= name.size()) return ERROR_MORE_DATA;
  memcpy(out, name.c_str(), (name.size() + 1) * sizeof(C));
  *count = DWORD(name.size());
  return ERROR_SUCCESS;
}

template <typename C>
LSTATUS enumValue(HKEY h, DWORD index, C* name, LPDWORD nameCount, LPDWORD type, LPBYTE data, LPDWORD size,
                  Chars chars) {
  Key k;
  if (!keyOf(h, &k)) return ERROR_INVALID_HANDLE;
  if (!isDir(k.dir)) return ERROR_KEY_DELETED;
  // Each call reads the file again, so deleting a value between two calls moves the later ones
  // down by one index.
  auto values = loadValues(k.dir);
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = values[index];
  LSTATUS r;
  // Chosen at compile time, since giveName() needs the name and the buffer to have the same
  // character type, and only one branch does for a given C.
  if constexpr (sizeof(C) == 1)
    r = giveName(utf8ToAnsi(v.name), name, nameCount);
  else
    r = giveName(utf8ToWide(v.name), name, nameCount);
  if (r != ERROR_SUCCESS) return r;
  if (type) *type = v.type;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  // Name and type are already written by now, so ERROR_MORE_DATA from here concerns the data
  // alone.
  return giveData(present(v, chars), data, size);
}

// A null name becomes an empty one, which as a value name means the default value.
std::string narrow(LPCWSTR s) { return s ? wideToUtf8(s) : std::string(); }
std::string fromAnsi(LPCSTR s) { return s ? ansiToUtf8(s) : std::string(); }

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

// The unnamed options argument is ignored. A null subKey is passed on as an empty path, while the
// create calls refuse it.
LSTATUS RegOpenKeyExA(HKEY h, LPCSTR subKey, DWORD, REGSAM sam, PHKEY result) {
  return openKey(h, fromAnsi(subKey), sam, result);
}

LSTATUS RegOpenKeyExW(HKEY h, LPCWSTR subKey, DWORD, REGSAM sam, PHKEY result) {
  return openKey(h, narrow(subKey), sam, result);
}

// Options, class and security attributes are accepted and ignored; of the optional arguments only
// the disposition has an effect.
LSTATUS RegCreateKeyExA(HKEY h, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM sam, const LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return createKey(h, fromAnsi(subKey), sam, result, disposition);
}

LSTATUS RegCreateKeyExW(HKEY h, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM sam, const LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return createKey(h, narrow(subKey), sam, result, disposition);
}

LSTATUS RegCloseKey(HKEY h) {
  // Root handles have no Key object, so closing one does nothing and it can be used again.
  if (rootName(h)) return ERROR_SUCCESS;
  auto k = reinterpret_cast<Key*>(h);
  {
    std::lock_guard<std::mutex> g(keysLock);
    // Erasing and testing in one step under the lock means that of two closes of the same handle
    // only one goes on to the delete; the other gets ERROR_INVALID_HANDLE.
    if (!keys().erase(k)) return ERROR_INVALID_HANDLE;
  }
  delete k;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyA(HKEY h, LPCSTR subKey) {
  Key base;
  if (!keyOf(h, &base)) return ERROR_INVALID_HANDLE;
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  std::string dir;
  bool created;
  LSTATUS r = walk(base.dir, fromAnsi(subKey), false, &dir, &created);
  if (r != ERROR_SUCCESS) return r;
  KeyLock lock(dir);
  // Only a key without subkeys can be deleted, so a tree has to be removed from its leaves
  // upwards.
  if (!subkeys(dir).empty()) return ERROR_ACCESS_DENIED;
  // The values file must go first, since rmdir() needs an empty folder. Its result is not checked
  // because a key without values may have no such file.
  unlink((dir + "/" + kValuesFile).c_str());
  if (rmdir(dir.c_str()) != 0) return LSTATUS(errorFromErrno(errno));
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY h, LPCSTR name) {
  Key k;
  if (!keyOf(h, &k)) return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  KeyLock lock(k.dir);
  if (!lock.ok()) return ERROR_KEY_DELETED;
  auto values = loadValues(k.dir);
  Value* v = findValue(values, fromAnsi(name));
  if (!v) return ERROR_FILE_NOT_FOUND;
  // The pointer from findValue() is turned into an index: its distance from the first element. The
  // remaining values keep their order.
  values.erase(values.begin() + (v - values.data()));
  return storeValues(k.dir, values) ? ERROR_SUCCESS : LSTATUS(errorFromErrno(errno));
}

LSTATUS RegQueryValueExA(HKEY h, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return queryValue(h, fromAnsi(name), type, data, size, Chars::Ansi);
}

LSTATUS RegQueryValueExW(HKEY h, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return queryValue(h, narrow(name), type, data, size, Chars::Wide);
}

LSTATUS RegSetValueExA(HKEY h, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return setValue(h, fromAnsi(name), type, data, size, Chars::Ansi);
}

LSTATUS RegSetValueExW(HKEY h, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return setValue(h, narrow(name), type, data, size, Chars::Wide);
}

LSTATUS RegEnumValueA(HKEY h, DWORD index, LPSTR name, LPDWORD nameCount, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  return enumValue(h, index, name, nameCount, type, data, size, Chars::Ansi);
}

LSTATUS RegEnumValueW(HKEY h, DWORD index, LPWSTR name, LPDWORD nameCount, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  return enumValue(h, index, name, nameCount, type, data, size, Chars::Wide);
}

LSTATUS RegEnumKeyExA(HKEY h, DWORD index, LPSTR name, LPDWORD nameCount, LPDWORD, LPSTR cls, LPDWORD clsCount,
                      PFILETIME lastWrite) {
  Key k;
  if (!keyOf(h, &k)) return ERROR_INVALID_HANDLE;
  if (!isDir(k.dir)) return ERROR_KEY_DELETED;
  auto list = subkeys(k.dir);
  if (index >= list.size()) return ERROR_NO_MORE_ITEMS;
  LSTATUS r = giveName(utf8ToAnsi(list[index].first), name, nameCount);
  if (r != ERROR_SUCCESS) return r;
  // Keys have no class here, so it reads as an empty string of length 0, and the last write time
  // is zero. These are set only after the name has fitted.
  if (cls && clsCount && *clsCount) cls[0] = 0;
  if (clsCount) *clsCount = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

}  // extern "C"
