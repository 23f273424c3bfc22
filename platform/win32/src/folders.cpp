// File attributes, deleting, copying, folders, the current folder and the
// file search (FindFirstFile). Windows-style paths are resolved as CreateFile
// resolves them; a read-only file is one that nobody may write, and deleting
// it is refused as on Windows.
#include "common.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {
namespace {

// name is the last path component and serves just for the dot-file test; "." and ".." are not
// hidden. Mode 0444 counts as read-only, while 0644 does not, whoever the caller is.
DWORD attributesOf(const std::string& name, const struct stat& st) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode))
    a |= FILE_ATTRIBUTE_DIRECTORY;
  else
    a |= FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

// The Unix epoch itself gives 116444736000000000. For times before 1970 the cast of a negative
// tv_sec wraps, and adding the offset wraps it back, so -1 becomes 11644473599 seconds.
FILETIME fileTime(const struct timespec& ts) {
  // 100 ns intervals since 1601-01-01.
  const unsigned long long t = (static_cast<unsigned long long>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                               static_cast<unsigned long long>(ts.tv_nsec) / 100;
  return FILETIME{DWORD(t), DWORD(t >> 32)};
}

// Bytes outside a-z pass unchanged, so the result doesn't depend on the locale.
char foldUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// '*' and '?' against a name, without regard to ASCII case; "*.*" is every name.
bool matchWild(const char* pat, const char* name) {
  if (std::strcmp(pat, "*.*") == 0) return true;
  // star is the last '*' seen and resume the place in the name where its match ends so far. On a
  // mismatch the '*' takes one more character and matching restarts behind it. "a*c" against
  // "abcc" first pairs c with the third letter, finds a letter left over, and goes back to pair it
  // with the fourth.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pat == '*') {
      star = pat++;
      resume = name;
    } else if (*pat == '?' || (*pat && foldUpper(*pat) == foldUpper(*name))) {
      ++pat;
      ++name;
    } else if (star) {
      pat = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  // Pattern left over after the name ends is a mismatch unless it was all '*': "a?" does not match
  // "a".
  return *pat == 0;
}

// The state of one search: the matching names, gathered in full by FindFirstFileA, and the index
// of the next one to hand out. The names are kept as Linux spells them, because fill needs them
// for stat; the ANSI form is made when an entry is given out.
class Search : public Object {
 public:
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

bool fill(const Search& s, const std::string& name, WIN32_FIND_DATAA* data) {
  struct stat st {};
  // False means the entry can't be looked up, for instance because it was deleted after the
  // listing or is a dangling link. The callers then go on to the next name. data is untouched in
  // that case.
  if (::stat((s.folder + "/" + name).c_str(), &st) != 0) return false;
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = attributesOf(name, st);
  // struct stat has no birth time; what is given here is the last status change.
  data->ftCreationTime = fileTime(st.st_ctim);
  data->ftLastAccessTime = fileTime(st.st_atim);
  data->ftLastWriteTime = fileTime(st.st_mtim);
  const unsigned long long size = S_ISDIR(st.st_mode) ? 0 : static_cast<unsigned long long>(st.st_size);
  data->nFileSizeHigh = DWORD(size >> 32);
  data->nFileSizeLow = DWORD(size);
  const std::string ansi = utf8ToAnsi(name);
  // At most MAX_PATH - 1 bytes are copied, and the memset above leaves the terminating zero.
  // Longer names are cut.
  std::strncpy(data->cFileName, ansi.c_str(), MAX_PATH - 1);
  return true;
}

// The Linux path of a name, or "" with the error set for an empty name.
std::string pathOf(LPCSTR name) {
  // The callers test for an empty path and return at once, leaving the error set here.
  if (!name || !*name) return fail(ERROR_PATH_NOT_FOUND, std::string());
  return resolvePath(ansiToUtf8(name));
}

}  // namespace
}  // namespace w32

using namespace w32;

DWORD GetFileAttributesA(LPCSTR name) {
  const std::string path = pathOf(name);
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  struct stat st {};
  // stat follows links, so a link shows its target's attributes, though the hidden test uses the
  // link's own name.
  if (::stat(path.c_str(), &st) != 0) return fail(errorFromErrno(errno), INVALID_FILE_ATTRIBUTES);
  return attributesOf(std::filesystem::path(path).filename().string(), st);
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  const std::string path = pathOf(name);
  if (path.empty()) return FALSE;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errorFromErrno(errno), FALSE);
  // Of the attributes just READONLY has an effect. Setting it turns 0664 into 0444; clearing it
  // gives 0644, as write permission returns to the owner alone. A file that somebody may already
  // write keeps its mode.
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~mode_t(0222);
  else if ((mode & 0222) == 0)
    mode |= 0200;
  if (::chmod(path.c_str(), mode) != 0) return fail(errorFromErrno(errno), FALSE);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  const std::string path = pathOf(name);
  if (path.empty()) return FALSE;
  struct stat st {};
  // lstat, since unlink removes a link and not its target; the target's mode has no say.
  if (::lstat(path.c_str(), &st) != 0) return fail(errorFromErrno(errno), FALSE);
  // unlink asks for write permission on the folder, not on the file, so Linux itself would let a
  // read-only file go. The refusal has to be made here.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0))
    return fail(DWORD(ERROR_ACCESS_DENIED), FALSE);
  if (::unlink(path.c_str()) != 0) return fail(errorFromErrno(errno), FALSE);
  return TRUE;
}

BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) {
  const std::string from = pathOf(existing);
  const std::string to = pathOf(target);
  if (from.empty() || to.empty()) return FALSE;
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return fail(errorFromErrno(errno), FALSE);
  if (S_ISDIR(st.st_mode)) return fail(DWORD(ERROR_ACCESS_DENIED), FALSE);
  struct stat dst {};
  if (::stat(to.c_str(), &dst) == 0) {
    if (failIfExists) return fail(DWORD(ERROR_FILE_EXISTS), FALSE);
    if (S_ISDIR(dst.st_mode) || (dst.st_mode & 0222) == 0) return fail(DWORD(ERROR_ACCESS_DENIED), FALSE);
  }
  std::error_code ec;
  // The copy is built under a temporary name beside the target, so the rename stays within one
  // folder and replaces the target in one step. If copying fails, the old target is still whole.
  const std::string temp = to + ".copy-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back(0);
  int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(errorFromErrno(errno), FALSE);
  ::close(fd);
  // mkstemp has already created the file, so without overwrite_existing the copy would be refused.
  std::filesystem::copy_file(from, name.data(), std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(name.data(), to, ec);
  if (ec) {
    std::filesystem::remove(name.data());
    return fail(errorFromErrno(ec.value()), FALSE);
  }
  ::chmod(to.c_str(), st.st_mode & 07777);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  const std::string path = pathOf(name);
  if (path.empty()) return FALSE;
  if (::mkdir(path.c_str(), 0777) != 0) {
    // Both cases differ from the errno table, which would give ERROR_FILE_EXISTS and
    // ERROR_FILE_NOT_FOUND. ENOENT here means a missing parent, as one level is created per call.
    if (errno == EEXIST) return fail(DWORD(ERROR_ALREADY_EXISTS), FALSE);
    if (errno == ENOENT) return fail(DWORD(ERROR_PATH_NOT_FOUND), FALSE);
    return fail(errorFromErrno(errno), FALSE);
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  const std::string path = pathOf(name);
  if (path.empty()) return FALSE;
  if (::rmdir(path.c_str()) != 0) {
    // POSIX lets rmdir report a folder with entries as EEXIST or ENOTEMPTY; the table handles the
    // second.
    if (errno == EEXIST) return fail(DWORD(ERROR_DIR_NOT_EMPTY), FALSE);
    return fail(errorFromErrno(errno), FALSE);
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::error_code ec;
  const std::string dir = utf8ToAnsi(std::filesystem::current_path(ec).string());
  if (ec) return fail(errorFromErrno(ec.value()), DWORD(0));
  // Too small a buffer yields the size needed with the terminator, success the length without it.
  // For "/tmp" a size of 4 returns 5 and leaves the buffer alone; a size of 5 returns 4.
  if (!buffer || size < dir.size() + 1) return DWORD(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return DWORD(dir.size());
}

BOOL SetCurrentDirectoryA(LPCSTR name) {
  const std::string path = pathOf(name);
  if (path.empty()) return FALSE;
  // The current folder belongs to the process, so this moves relative paths for all threads.
  if (::chdir(path.c_str()) != 0) {
    if (errno == ENOENT) return fail(DWORD(ERROR_FILE_NOT_FOUND), FALSE);
    return fail(errorFromErrno(errno), FALSE);
  }
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR spec, LPWIN32_FIND_DATAA data) {
  if (!spec || !*spec || !data) return fail(DWORD(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE);
  std::string s = ansiToUtf8(spec);
  // "logs\*.txt" splits into the folder "logs" and the pattern "*.txt". With no separator the
  // folder is "."; with the separator in first place the folder part is empty and means "/".
  const size_t cut = s.find_last_of("\\/");
  const std::string folderPart = cut == std::string::npos ? std::string(".") : s.substr(0, cut);
  const std::string pattern = cut == std::string::npos ? s : s.substr(cut + 1);
  // A trailing separator names nothing, as on Windows.
  if (pattern.empty()) return fail(DWORD(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE);
  auto search = std::make_shared<Search>();
  search->folder = folderPart.empty() ? std::string("/") : resolvePath(folderPart);
  DIR* dir = ::opendir(search->folder.c_str());
  if (!dir)
    return fail(errno == ENOENT || errno == ENOTDIR ? DWORD(ERROR_PATH_NOT_FOUND) : errorFromErrno(errno),
                INVALID_HANDLE_VALUE);
  // Matching is done on the ANSI forms, the same ones fill hands to the caller.
  const std::string ansiPattern = utf8ToAnsi(pattern);
  while (dirent* e = ::readdir(dir)) {
    const std::string ansiName = utf8ToAnsi(e->d_name);
    if (matchWild(ansiPattern.c_str(), ansiName.c_str())) search->names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  // readdir promises no order. Names sort without regard to case, and the exact comparison settles
  // ties: "b", "B", "a" become "a", "B", "b".
  std::sort(search->names.begin(), search->names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = lowerAscii(a), lb = lowerAscii(b);
    return la != lb ? la < lb : a < b;
  });
  while (search->next < search->names.size()) {
    // next moves on before the handle is returned, so FindNextFileA starts with the following
    // name.
    if (fill(*search, search->names[search->next++], data)) return addHandle(search);
  }
  return fail(DWORD(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE);
}

BOOL FindNextFileA(HANDLE h, LPWIN32_FIND_DATAA data) {
  auto search = findHandleOf<Search>(h);
  if (!search || !data) return fail(DWORD(ERROR_INVALID_HANDLE), FALSE);
  while (search->next < search->names.size()) {
    if (fill(*search, search->names[search->next++], data)) return TRUE;
  }
  // next stays at the end, so further calls give the same answer.
  return fail(DWORD(ERROR_NO_MORE_FILES), FALSE);
}

BOOL FindClose(HANDLE h) {
  // The type check keeps this call from closing a handle of another kind.
  if (!findHandleOf<Search>(h)) return fail(DWORD(ERROR_INVALID_HANDLE), FALSE);
  removeHandle(h);
  return TRUE;
}
