// CFile over the Win32 layer's file handles, CStdioFile's text lines,
// CMemFile, file status and the file exception.
#include <w32/paths.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <afx.h>

// Open files are driven through Win32 handle calls, while status, removal, renaming and directory
// listing resolve the name to a Linux path and use POSIX calls. Failed reads, writes and seeks on
// a handle throw a heap-allocated CFileException with the OS error and the file name; Open fills
// in the exception it is given and returns FALSE instead. CStdioFile reads ahead into a buffer, so
// the handle's position runs ahead of the caller's, and Write, Seek and GetPosition correct for
// the unread bytes. CMemFile offers the same operations over a memory block. CFileFind stores a
// directory's matches at once and then steps through them.
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CStdioFile, CFile)
IMPLEMENT_DYNAMIC(CMemFile, CFile)
IMPLEMENT_DYNAMIC(CFileFind, CObject)

namespace {

// The first call only measures. With a length of -1 the count includes the terminating null, so
// the string is cut back at its first null afterwards. A null pointer or a failed conversion gives
// an empty string.
std::string Utf8(LPCTSTR s) {
  if (!s) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}

CString Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  return CString(out.c_str());
}

// The Linux path of a Windows-style or Linux name.
std::string LinuxPath(LPCTSTR name) {
  std::string u = Utf8(name);
  char buf[4096];
  DWORD n = W32ResolvePathA(u.c_str(), buf, sizeof buf);
  // The resolver's answer counts only if it is non-empty and fitted the buffer. Otherwise the name
  // is passed on as typed, and the POSIX call that gets it decides whether it exists.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : u;
}

// The %1 marks where GetErrorMessage puts the file name. The text for none has no marker, so a
// caller must allow for its absence.
const wchar_t* CauseText(int cause) {
  switch (cause) {
    case CFileException::none:
      return L"No error occurred.";
    case CFileException::fileNotFound:
      return L"%1 was not found.";
    case CFileException::badPath:
      return L"%1 contains an invalid path.";
    case CFileException::tooManyOpenFiles:
      return L"%1 could not be opened because there are too many open files.";
    case CFileException::accessDenied:
      return L"Access to %1 was denied.";
    case CFileException::invalidFile:
      return L"An invalid file handle was associated with %1.";
    case CFileException::removeCurrentDir:
      return L"%1 could not be removed because it is the current directory.";
    case CFileException::directoryFull:
      return L"%1 could not be created because the directory is full.";
    case CFileException::badSeek:
      return L"Seek failed on %1";
    case CFileException::hardIO:
      return L"A hardware I/O error was reported while accessing %1.";
    case CFileException::sharingViolation:
      return L"A sharing violation occurred while accessing %1.";
    case CFileException::lockViolation:
      return L"A locking violation occurred while accessing %1.";
    case CFileException::diskFull:
      return L"Disk full while accessing %1.";
    case CFileException::endOfFile:
      return L"An attempt was made to access %1 past its end.";
    default:
      return L"An unexpected error occurred while accessing %1.";
  }
}

}  // namespace

// ---------------------------------------------------------------- the exception

CFileException::CFileException(int cause, LONG lOsError, LPCTSTR lpszArchiveName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName ? lpszArchiveName : L"") {}

// nMaxError counts the terminating null, and a longer text is cut: with 10, "Seek failed on a.txt"
// comes back as "Seek fail". The help context is zeroed even when the call then returns FALSE for
// a missing or zero-sized buffer.
BOOL CFileException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (!lpszError || nMaxError == 0) return FALSE;
  std::wstring text = CauseText(m_cause);
  size_t at = text.find(L"%1");
  if (at != std::wstring::npos)
    text.replace(at, 2, m_strFileName.IsEmpty() ? L"an unnamed file" : m_strFileName.GetString());
  // wcsncpy writes no null when the text fills the space, so the last character is set by hand.
  wcsncpy(lpszError, text.c_str(), nMaxError - 1);
  lpszError[nMaxError - 1] = 0;
  return TRUE;
}

// Several OS errors fold into one cause; a file that already exists, for example, becomes
// accessDenied. Code that must tell such cases apart has to look at m_lOsError, which keeps the
// original code.
int CFileException::OsErrorToException(LONG e) {
  switch (e) {
    case ERROR_SUCCESS:
      return none;
    case ERROR_FILE_NOT_FOUND:
      return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
      return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return accessDenied;
    case ERROR_INVALID_HANDLE:
      return invalidFile;
    case ERROR_NEGATIVE_SEEK:
      return badSeek;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      return hardIO;
    case ERROR_SHARING_VIOLATION:
      return sharingViolation;
    case ERROR_LOCK_VIOLATION:
      return lockViolation;
    case ERROR_DISK_FULL:
      return diskFull;
    case ERROR_HANDLE_EOF:
      return endOfFile;
    default:
      return genericException;
  }
}

void CFileException::ThrowOsError(LONG lOsError, LPCTSTR lpszFileName) {
  AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

// The exception is thrown as a pointer to a heap object, so a handler that does not pass it on
// must call Delete on it.
void AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName) {
  throw new CFileException(cause, lOsError, lpszFileName);
}

// ---------------------------------------------------------------- CFile

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE) {}
CFile::CFile(HANDLE hFile) : m_hFile(hFile) {}

// Open reports failure into the exception object rather than throwing, so the object is made
// beforehand: on failure it is thrown and belongs to the catcher, on success it is deleted here.
CFile::CFile(LPCTSTR lpszFileName, UINT nOpenFlags) : m_hFile(INVALID_HANDLE_VALUE) {
  CFileException* e = new CFileException;
  if (!Open(lpszFileName, nOpenFlags, e)) throw e;
  e->Delete();
}

// Abort is used rather than Close because Close can throw, which a destructor must not do. With
// m_bCloseOnDelete off, the handle stays open for whoever owns it.
CFile::~CFile() {
  if (m_hFile != INVALID_HANDLE_VALUE && m_bCloseOnDelete) Abort();
}

// Call this straight after the failing system call, since another call in between may change the
// last error.
void CFile::ThrowLast_() const { CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName); }

// A file that is still open is closed first, and that Close may throw. The new name is stored
// before the attempt, so a failed Open leaves it in m_strFileName and can report it through
// pError.
BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  if (m_hFile != INVALID_HANDLE_VALUE) Close();
  m_strFileName = lpszFileName ? lpszFileName : L"";
  DWORD access = 0;
  // The access mode is a number held in the low two bits, not a set of flags, so it is compared as
  // a whole. Values other than modeRead and modeWrite get both kinds of access.
  switch (nOpenFlags & 3) {
    case modeRead:
      access = GENERIC_READ;
      break;
    case modeWrite:
      access = GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  DWORD disposition = OPEN_EXISTING;
  // modeCreate alone empties an existing file; together with modeNoTruncate it keeps the contents
  // and creates the file only if it is absent. Without modeCreate the file must exist, and
  // modeNoTruncate has no effect.
  if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE h = CreateFileW(lpszFileName, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (pError) {
      LONG err = static_cast<LONG>(GetLastError());
      pError->m_lOsError = err;
      pError->m_cause = CFileException::OsErrorToException(err);
      pError->m_strFileName = m_strFileName;
    }
    return FALSE;
  }
  m_hFile = h;
  m_bCloseOnDelete = TRUE;
  return TRUE;
}

// Fewer bytes than asked for is not an error: near the end of the file the count is short, and at
// the end it is 0. CStdioFile::NextByte_ relies on that 0 to stop.
UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (nCount == 0) return 0;
  DWORD done = 0;
  if (!ReadFile(m_hFile, lpBuf, nCount, &done, nullptr)) ThrowLast_();
  return done;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  DWORD done = 0;
  if (!WriteFile(m_hFile, lpBuf, nCount, &done, nullptr)) ThrowLast_();
  // WriteFile succeeded here, so the last error says nothing useful about a short write. The cause
  // and the code are therefore given explicitly.
  if (done != nCount) AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

// nFrom goes unchanged to SetFilePointerEx, so begin, current and end must keep the values of
// FILE_BEGIN, FILE_CURRENT and FILE_END.
ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
  LARGE_INTEGER d;
  d.QuadPart = lOff;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(m_hFile, d, &now, nFrom)) ThrowLast_();
  return static_cast<ULONGLONG>(now.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(m_hFile, zero, &now, FILE_CURRENT)) ThrowLast_();
  return static_cast<ULONGLONG>(now.QuadPart);
}

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size)) ThrowLast_();
  return static_cast<ULONGLONG>(size.QuadPart);
}

// SetEndOfFile cuts or extends at the current position, so the pointer is moved to the new length
// and then put back. From position 100, a cut to 40 leaves it at 40, while growing to 200 returns
// it to 100.
void CFile::SetLength(ULONGLONG dwNewLen) {
  ULONGLONG at = GetPosition();
  Seek(static_cast<LONGLONG>(dwNewLen), begin);
  if (!SetEndOfFile(m_hFile)) ThrowLast_();
  Seek(static_cast<LONGLONG>(std::min(at, dwNewLen)), begin);
}

void CFile::Flush() {
  if (m_hFile != INVALID_HANDLE_VALUE && !FlushFileBuffers(m_hFile)) ThrowLast_();
}

void CFile::Close() {
  if (m_hFile != INVALID_HANDLE_VALUE) {
    // The member is cleared before the handle is closed. If CloseHandle fails and this throws, the
    // object no longer holds the handle, and the destructor will not close it a second time.
    HANDLE h = m_hFile;
    m_hFile = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) ThrowLast_();
  }
  m_bCloseOnDelete = FALSE;
}

void CFile::Abort() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_bCloseOnDelete = FALSE;
}

CString CFile::GetFileName() const {
  // Both separators count, and the later one wins. ReverseFind gives -1 when there is none, so cut
  // + 1 is 0 and the whole name is returned; for "C:\a/b.txt" cut is 4 and the result is "b.txt".
  int cut = std::max(m_strFileName.ReverseFind(L'\\'), m_strFileName.ReverseFind(L'/'));
  return m_strFileName.Mid(cut + 1);
}

CString CFile::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind(L'.');
  // Only a dot after the first character starts an extension: ".profile" stays whole, and
  // "a.tar.gz" becomes "a.tar".
  return dot > 0 ? name.Left(dot) : name;
}

CString CFile::GetFilePath() const { return m_strFileName; }

BOOL CFile::GetStatus(CFileStatus& rStatus) const {
  // The lookup goes by name, so an object with a handle but no stored name gets FALSE. When the
  // file is open, the size is then taken from the handle.
  if (!GetStatus(m_strFileName, rStatus)) return FALSE;
  if (m_hFile != INVALID_HANDLE_VALUE) rStatus.m_size = GetLength();
  return TRUE;
}

// stat follows symbolic links, so the status is that of the target, and a link whose target is
// gone returns FALSE. The Windows attributes are derived from the mode bits and the name.
BOOL CFile::GetStatus(LPCTSTR lpszFileName, CFileStatus& rStatus) {
  if (!lpszFileName || !*lpszFileName) return FALSE;
  std::string path = LinuxPath(lpszFileName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FALSE;
  rStatus.m_ctime = CTime(st.st_ctime);
  rStatus.m_mtime = CTime(st.st_mtime);
  rStatus.m_atime = CTime(st.st_atime);
  rStatus.m_size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  BYTE a = 0;
  if (S_ISDIR(st.st_mode)) a |= directory;
  // Read-only means that no one has a write bit: mode 0444 sets it, 0644 does not. Whether the
  // current user may write is not considered.
  if ((st.st_mode & 0222) == 0) a |= readOnly;
  // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole path is the
  // base name. A leading dot marks it hidden, except for "." and "..".
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (!base.empty() && base[0] == '.' && base != "." && base != "..") a |= hidden;
  if (!S_ISDIR(st.st_mode)) a |= archive;
  rStatus.m_attribute = a;
  char real[4096];
  // realpath also resolves links, so the full name can differ from the one asked for. If it fails,
  // the resolved path is used as it is.
  CString full = Wide(realpath(path.c_str(), real) ? std::string(real) : path);
  wcsncpy(rStatus.m_szFullName, full.GetString(), MAX_PATH - 1);
  rStatus.m_szFullName[MAX_PATH - 1] = 0;
  return TRUE;
}

void CFile::Remove(LPCTSTR lpszFileName) {
  std::string path = LinuxPath(lpszFileName);
  struct stat st;
  // lstat looks at the link itself, so a symbolic link can be removed even when its target is
  // missing, and the target is left alone.
  if (lstat(path.c_str(), &st) != 0)
    AfxThrowFileException(CFileException::fileNotFound, ERROR_FILE_NOT_FOUND, lpszFileName);
  if (S_ISDIR(st.st_mode) || unlink(path.c_str()) != 0)
    AfxThrowFileException(CFileException::accessDenied, ERROR_ACCESS_DENIED, lpszFileName);
}

void CFile::Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName) {
  std::string from = LinuxPath(lpszOldName), to = LinuxPath(lpszNewName);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0)
    AfxThrowFileException(CFileException::fileNotFound, ERROR_FILE_NOT_FOUND, lpszOldName);
  // As on Windows, an existing name is not replaced.
  if (lstat(to.c_str(), &st) == 0)
    AfxThrowFileException(CFileException::accessDenied, ERROR_ALREADY_EXISTS, lpszNewName);
  // Whatever makes rename fail, such as a move to another file system, is reported as access
  // denied on the old name.
  if (rename(from.c_str(), to.c_str()) != 0)
    AfxThrowFileException(CFileException::accessDenied, ERROR_ACCESS_DENIED, lpszOldName);
}

// ---------------------------------------------------------------- CStdioFile

CStdioFile::CStdioFile(LPCTSTR lpszFileName, UINT nOpenFlags) {
  // This repeats the base constructor's steps because the call must reach CStdioFile's own Open,
  // which also sets m_binary.
  CFileException* e = new CFileException;
  if (!Open(lpszFileName, nOpenFlags, e)) throw e;
  e->Delete();
}

BOOL CStdioFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  // Bytes left from the previous file must go before the new one opens, or the first read would
  // hand them out. Text mode applies unless typeBinary is given.
  DropBuffer_();
  m_binary = (nOpenFlags & typeBinary) != 0;
  return CFile::Open(lpszFileName, nOpenFlags, pError);
}

void CStdioFile::DropBuffer_() {
  m_buffer.clear();
  m_next = 0;
}

// The unread bytes are those from m_next to the end of m_buffer, and the handle stands just after
// the last of them. A refill asks for 4096 bytes and shrinks the buffer to what came, so at the
// end of the file it is empty. CFile::Read is named explicitly because CStdioFile's own Read
// empties this buffer first.
bool CStdioFile::NextByte_(char* c) {
  if (m_next >= m_buffer.size()) {
    m_buffer.resize(4096);
    m_next = 0;
    UINT n = CFile::Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
    m_buffer.resize(n);
    if (n == 0) return false;
  }
  *c = m_buffer[m_next++];
  return true;
}

// FALSE means that not a single byte was left. An empty line and a last line without a line end
// both return TRUE: "a\r\n\r\nb" gives "a", "" and "b" in text mode, then FALSE.
BOOL CStdioFile::ReadString(CString& rString) {
  rString.Empty();
  std::string bytes;
  char c;
  bool any = false;
  while (NextByte_(&c)) {
    any = true;
    if (c == '\n') {
      if (!m_binary && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
      break;
    }
    bytes += c;
  }
  if (!any) return FALSE;
  if (!bytes.empty()) {
    // The line is converted only once it is complete, so a character made of several bytes is not
    // split, even where the read buffer was refilled inside it.
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    rString = w.c_str();
  }
  return TRUE;
}

// Unlike the CString form, this keeps the '\n' in the result. nMax includes the terminating null,
// so with 4 the line "abcdef\n" comes back as "abc", "def" and "\n" in three calls.
LPTSTR CStdioFile::ReadString(LPTSTR lpsz, UINT nMax) {
  if (!lpsz || nMax == 0) return nullptr;
  UINT count = 0;
  char c;
  bool any = false;
  // Room is tested before the byte is fetched; the other way round, a byte would be taken from the
  // buffer and lost when lpsz is full.
  while (count + 1 < nMax && NextByte_(&c)) {
    any = true;
    if (c == '\r' && !m_binary) {
      char d;
      // This look ahead may refill the buffer, but after a successful NextByte_ m_next is at least
      // 1, so the step back below stays in range. At the end of the file there is nothing to give
      // back, and the '\r' is stored as an ordinary character.
      if (NextByte_(&d)) {
        if (d == '\n') {
          lpsz[count++] = L'\n';
          break;
        }
        --m_next;  // not a line end: keep the byte for the next read
      }
    }
    wchar_t w = 0;
    MultiByteToWideChar(CP_ACP, 0, &c, 1, &w, 1);
    lpsz[count++] = w;
    if (c == '\n') break;
  }
  lpsz[count] = 0;
  return any ? lpsz : nullptr;
}

// In text mode each '\n' goes out as "\r\n", so "a\nb" becomes four characters; no line end is
// added after the text. The lengths are passed explicitly, so the terminating null is not written.
void CStdioFile::WriteString(LPCTSTR lpsz) {
  if (!lpsz) AfxThrowInvalidArgException();
  std::wstring text;
  for (const wchar_t* p = lpsz; *p; ++p) {
    if (*p == L'\n' && !m_binary) text += L'\r';
    text += *p;
  }
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

// Buffered bytes go first, then the rest comes straight from the handle, so ReadString and Read
// can be mixed without losing order. With 10 bytes buffered and 100 wanted, at most 90 are read
// from the file. Line ends are not translated.
UINT CStdioFile::Read(void* lpBuf, UINT nCount) {
  auto* out = static_cast<char*>(lpBuf);
  UINT done = 0;
  while (done < nCount && m_next < m_buffer.size()) out[done++] = m_buffer[m_next++];
  if (done < nCount) done += CFile::Read(out + done, nCount - done);
  return done;
}

void CStdioFile::Write(const void* lpBuf, UINT nCount) {
  // The handle is moved back to where the caller has read to: after 10 bytes of a full 4096-byte
  // buffer, by 4086. This must come before the buffer is dropped, as it needs the counts, and must
  // use CFile::Seek, since this class's Seek would subtract the unread bytes again.
  if (m_next < m_buffer.size()) CFile::Seek(-static_cast<LONGLONG>(m_buffer.size() - m_next), current);
  DropBuffer_();
  CFile::Write(lpBuf, nCount);
}

ULONGLONG CStdioFile::Seek(LONGLONG lOff, UINT nFrom) {
  // Only a move from the current position depends on the read-ahead. With 4086 bytes unread, a
  // move of 5 becomes -4081 from the handle's position.
  if (nFrom == current) lOff -= static_cast<LONGLONG>(m_buffer.size() - m_next);
  DropBuffer_();
  return CFile::Seek(lOff, nFrom);
}

ULONGLONG CStdioFile::GetPosition() const { return CFile::GetPosition() - (m_buffer.size() - m_next); }

// Dropping the buffer loses no output, because it holds only bytes read ahead; Write goes directly
// to the handle.
void CStdioFile::Close() {
  DropBuffer_();
  CFile::Close();
}

void CStdioFile::Abort() {
  DropBuffer_();
  CFile::Abort();
}

// ---------------------------------------------------------------- CMemFile

CMemFile::CMemFile(UINT nGrowBytes) : m_nGrowBytes(nGrowBytes) {}

CMemFile::CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) { Attach(lpBuffer, nBufferSize, nGrowBytes); }

CMemFile::~CMemFile() { Close(); }

// The buffer stays the caller's and must outlive its use here, because m_bAutoDelete is off. With
// nGrowBytes 0, a 100-byte buffer is a 100-byte file that cannot grow; with 64 it is an empty file
// with room for 100 bytes.
void CMemFile::Attach(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) {
  Close();
  m_lpBuffer = lpBuffer;
  m_nBufferSize = nBufferSize;
  m_nGrowBytes = nGrowBytes;
  // A buffer that may grow holds no data yet; a fixed one is the file's contents.
  m_nFileSize = nGrowBytes == 0 ? nBufferSize : 0;
  m_nPosition = 0;
  m_bAutoDelete = false;
}

// Ownership passes to the caller. A block that came from Grow_ was allocated with malloc or
// realloc and has to be released with free. The file is left empty and usable again.
BYTE* CMemFile::Detach() {
  BYTE* b = m_lpBuffer;
  m_lpBuffer = nullptr;
  m_nBufferSize = m_nFileSize = m_nPosition = 0;
  m_bAutoDelete = true;
  return b;
}

void CMemFile::Grow_(size_t size) {
  if (size <= m_nBufferSize) return;
  if (m_nGrowBytes == 0) AfxThrowMemoryException();
  // The size is rounded up to a multiple of m_nGrowBytes: 1500 bytes with a step of 1024 gives
  // 2048.
  size_t newSize = ((size + m_nGrowBytes - 1) / m_nGrowBytes) * m_nGrowBytes;
  BYTE* grown;
  if (m_bAutoDelete) {
    // The result goes into a separate variable because a failed realloc leaves the old block
    // valid; m_lpBuffer still points to it when the exception is thrown.
    grown = static_cast<BYTE*>(std::realloc(m_lpBuffer, newSize));
  } else {
    // A caller's buffer is copied into one of our own.
    grown = static_cast<BYTE*>(std::malloc(newSize));
    // Only the bytes that count as contents are copied. From here on, writes no longer reach the
    // caller's buffer.
    if (grown && m_lpBuffer) std::memcpy(grown, m_lpBuffer, m_nFileSize);
  }
  if (!grown) AfxThrowMemoryException();
  m_lpBuffer = grown;
  m_nBufferSize = newSize;
  m_bAutoDelete = true;
}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
  // Seek may have put the position past the end. Without this test the unsigned subtraction below
  // would wrap to a huge count.
  if (m_nPosition >= m_nFileSize) return 0;
  size_t n = std::min<size_t>(nCount, m_nFileSize - m_nPosition);
  std::memcpy(lpBuf, m_lpBuffer + m_nPosition, n);
  m_nPosition += n;
  return static_cast<UINT>(n);
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  Grow_(m_nPosition + nCount);
  // A write past the end fills the gap with zeros: with 10 bytes in the file and the position at
  // 15, bytes 10 to 14 are cleared before the new data.
  if (m_nPosition > m_nFileSize) std::memset(m_lpBuffer + m_nFileSize, 0, m_nPosition - m_nFileSize);
  std::memcpy(m_lpBuffer + m_nPosition, lpBuf, nCount);
  m_nPosition += nCount;
  m_nFileSize = std::max(m_nFileSize, m_nPosition);
}

ULONGLONG CMemFile::Seek(LONGLONG lOff, UINT nFrom) {
  LONGLONG base = nFrom == begin     ? 0
                  : nFrom == current ? static_cast<LONGLONG>(m_nPosition)
                                     : static_cast<LONGLONG>(m_nFileSize);
  LONGLONG at = base + lOff;
  // The test comes before the position changes, so a refused seek leaves it as it was. A position
  // past the end is accepted and allocates nothing until a write.
  if (at < 0) AfxThrowFileException(CFileException::badSeek, ERROR_NEGATIVE_SEEK, m_strFileName);
  m_nPosition = static_cast<size_t>(at);
  return static_cast<ULONGLONG>(at);
}

void CMemFile::SetLength(ULONGLONG dwNewLen) {
  size_t n = static_cast<size_t>(dwNewLen);
  if (n > m_nBufferSize) Grow_(n);
  // Shrinking leaves old bytes in the buffer, so growing again must clear them, or they would
  // reappear as contents.
  if (n > m_nFileSize) std::memset(m_lpBuffer + m_nFileSize, 0, n - m_nFileSize);
  m_nFileSize = n;
  m_nPosition = std::min(m_nPosition, n);
}

// The contents are gone after this. An attached buffer is only forgotten, not freed, and a second
// call finds a null pointer and does nothing harmful.
void CMemFile::Close() {
  if (m_bAutoDelete) std::free(m_lpBuffer);
  m_lpBuffer = nullptr;
  m_nBufferSize = m_nFileSize = m_nPosition = 0;
  m_bAutoDelete = true;
}

// ---------------------------------------------------------------- CFileFind

bool mfc::WildcardMatch(const wchar_t* name, const wchar_t* pat) {
  if (!*pat) return !*name;
  // A star either matches nothing, so the pattern moves on, or takes one character and stays. This
  // comes before the test for the end of the name, so that "a*" matches "a".
  if (*pat == L'*') return WildcardMatch(name, pat + 1) || (*name && WildcardMatch(name + 1, pat));
  if (!*name) return false;
  if (*pat != L'?' && std::towlower(*pat) != std::towlower(*name)) return false;
  return WildcardMatch(name + 1, pat + 1);
}

// The matches are a snapshot, so later changes in the directory do not show. TRUE means that there
// is at least one, but none is current until FindNextFile is called.
BOOL CFileFind::FindFile(LPCTSTR pstrName, DWORD) {
  Close();
  CString spec = pstrName && *pstrName ? pstrName : L"*.*";
  int cut = std::max(spec.ReverseFind(L'\\'), spec.ReverseFind(L'/'));
  // The root keeps its trailing separator, so GetFilePath can simply put the name after it:
  // "C:\data\*.txt" splits into "C:\data\" and "*.txt".
  m_root = cut >= 0 ? spec.Left(cut + 1) : CString();
  CString pattern = spec.Mid(cut + 1);
  if (pattern == L"*.*") pattern = L"*";  // every name, with a dot or not
  std::string dir = m_root.IsEmpty() ? std::string(".") : LinuxPath(m_root);
  m_linuxRoot = Wide(dir);
  DIR* d = opendir(dir.c_str());
  if (!d) return FALSE;
  while (dirent* e = readdir(d)) {
    CString name = Wide(e->d_name);
    if (!mfc::WildcardMatch(name.GetString(), pattern.GetString())) continue;
    CFileStatus st;
    Entry entry;
    entry.name = name;
    // An entry whose status cannot be read, such as a link without a target, stays in the list
    // with the default values of Entry.
    if (CFile::GetStatus(Wide(dir + "/" + e->d_name), st)) {
      entry.size = st.m_size;
      entry.mtime = st.m_mtime.GetTime();
      entry.attribute = st.m_attribute;
    }
    m_found.push_back(entry);
  }
  closedir(d);
  // readdir promises no order. Names are compared without case first, then with case, so "A" and
  // "a" also have a fixed order.
  std::sort(m_found.begin(), m_found.end(), [](const Entry& a, const Entry& b) {
    int c = wcscasecmp(a.name.GetString(), b.name.GetString());
    return c != 0 ? c < 0 : wcscmp(a.name.GetString(), b.name.GetString()) < 0;
  });
  if (m_found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

// FALSE on the last match means that nothing follows, not that nothing was found. With three
// matches the calls return TRUE, TRUE, FALSE, and after the third the last entry is current, so a
// loop must handle the entry before it stops.
BOOL CFileFind::FindNextFile() {
  if (m_next >= m_found.size()) return FALSE;
  ++m_next;
  return m_next < m_found.size() ? TRUE : FALSE;
}

void CFileFind::Close() {
  m_found.clear();
  m_next = 0;
  m_root.Empty();
  m_linuxRoot.Empty();
}

// m_next is one past the current entry. Before the first FindNextFile a shared empty entry is
// returned, which is why the getters test for an empty name.
const CFileFind::Entry& CFileFind::Current_() const {
  static const Entry none;
  return m_next >= 1 && m_next <= m_found.size() ? m_found[m_next - 1] : none;
}

CString CFileFind::GetFileName() const { return Current_().name; }
CString CFileFind::GetFilePath() const { return GetFileName().IsEmpty() ? CString() : m_root + GetFileName(); }
CString CFileFind::GetFileTitle() const {
  CString name = GetFileName();
  int dot = name.ReverseFind(L'.');
  return dot > 0 ? name.Left(dot) : name;
}
CString CFileFind::GetRoot() const { return m_root; }
ULONGLONG CFileFind::GetLength() const { return Current_().size; }

BOOL CFileFind::GetLastWriteTime(CTime& refTime) const {
  if (GetFileName().IsEmpty()) return FALSE;
  refTime = CTime(Current_().mtime);
  return TRUE;
}

BOOL CFileFind::IsDots() const {
  CString n = GetFileName();
  return (n == L"." || n == L"..") ? TRUE : FALSE;
}

// One shared bit is enough; the entry need not have all the attributes in the mask.
BOOL CFileFind::MatchesMask(DWORD dwMask) const {
  return !GetFileName().IsEmpty() && (Current_().attribute & dwMask) != 0 ? TRUE : FALSE;
}
