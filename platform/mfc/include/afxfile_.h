// The framework's files: CFile over the Win32 layer's file handles,
// CStdioFile (text lines: CR LF on disk, Windows-1252), CMemFile (a file in
// memory), CFileStatus and CFileException. Included by afx.h.
#ifndef MFC_AFXFILE_H
#define MFC_AFXFILE_H

#include <vector>

#include "afxtime_.h"

// Thrown (as a pointer) by the file operations that fail; its text names
// the file ("Access to <name> was denied.").
class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
 public:
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };
  explicit CFileException(int cause = none, LONG lOsError = -1, LPCTSTR lpszArchiveName = nullptr);
  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
  // The cause for a Win32 error code (ERROR_FILE_NOT_FOUND -> fileNotFound, ...).
  static int OsErrorToException(LONG lOsError);
  [[noreturn]] static void ThrowOsError(LONG lOsError, LPCTSTR lpszFileName = nullptr);

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1, LPCTSTR lpszFileName = nullptr);

// What GetStatus reports: times, size, CFile::Attribute bits and the full path.
struct CFileStatus {
  CTime m_ctime;
  CTime m_mtime;
  CTime m_atime;
  ULONGLONG m_size = 0;
  BYTE m_attribute = 0;
  BYTE m_padding = 0;
  TCHAR m_szFullName[MAX_PATH] = {};
};

// A binary file. Names are Windows-style or Linux paths (the Win32 layer's
// case-insensitive lookup); failures throw CFileException*, except Open,
// which returns FALSE and fills pError.
class CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
    osNoBuffer = 0x10000,
    osWriteThrough = 0x20000,
    osRandomAccess = 0x40000,
    osSequentialScan = 0x80000,
  };
  enum Attribute : BYTE {
    normal = 0x00,
    readOnly = 0x01,
    hidden = 0x02,
    system = 0x04,
    volume = 0x08,
    directory = 0x10,
    archive = 0x20
  };
  enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };
  static const HANDLE hFileNull;

  CFile();
  explicit CFile(HANDLE hFile);
  CFile(LPCTSTR lpszFileName, UINT nOpenFlags);  // throws CFileException* when it cannot open
  ~CFile() override;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  virtual BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
  // The bytes read (0 at the end).
  virtual UINT Read(void* lpBuf, UINT nCount);
  virtual void Write(const void* lpBuf, UINT nCount);
  virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG dwNewLen);
  virtual ULONGLONG GetPosition() const;
  virtual void Flush();
  virtual void Close();
  // Closes without throwing.
  virtual void Abort();

  virtual CString GetFileName() const;   // "name.ext"
  virtual CString GetFileTitle() const;  // "name"
  virtual CString GetFilePath() const;   // as given to Open
  virtual void SetFilePath(LPCTSTR lpszNewName) { m_strFileName = lpszNewName; }

  BOOL GetStatus(CFileStatus& rStatus) const;
  // FALSE when the file or folder does not exist.
  static BOOL GetStatus(LPCTSTR lpszFileName, CFileStatus& rStatus);
  static void Remove(LPCTSTR lpszFileName);
  static void Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName);

  operator HANDLE() const { return m_hFile; }
  HANDLE m_hFile;

 protected:
  void ThrowLast_() const;
  CString m_strFileName;
  BOOL m_bCloseOnDelete = FALSE;
};

// A text file. ReadString takes one line: "\r\n" or "\n" ends it (the
// CString form drops the end, the buffer form keeps it as "\n"); the bytes
// are Windows-1252. WriteString writes "\n" as "\r\n". With typeBinary
// the line ends are neither changed nor removed.
class CStdioFile : public CFile {
  DECLARE_DYNAMIC(CStdioFile)
 public:
  CStdioFile() = default;
  CStdioFile(LPCTSTR lpszFileName, UINT nOpenFlags);
  BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
  // FALSE at the end of the file when nothing was read.
  virtual BOOL ReadString(CString& rString);
  // nMax characters at most, terminator included; null at the end of the file.
  virtual LPTSTR ReadString(LPTSTR lpsz, UINT nMax);
  virtual void WriteString(LPCTSTR lpsz);
  UINT Read(void* lpBuf, UINT nCount) override;
  void Write(const void* lpBuf, UINT nCount) override;
  ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
  ULONGLONG GetPosition() const override;
  void Close() override;
  void Abort() override;

 private:
  bool NextByte_(char* c);
  void DropBuffer_();
  std::vector<char> m_buffer;
  size_t m_next = 0;
  bool m_binary = false;
};

// A file in memory that grows by nGrowBytes as it is written; Detach hands
// the buffer (malloc'd) to the caller. An attached buffer with a growth of
// 0 does not grow: writing past it throws CMemoryException*.
class CMemFile : public CFile {
  DECLARE_DYNAMIC(CMemFile)
 public:
  explicit CMemFile(UINT nGrowBytes = 1024);
  CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes = 0);
  ~CMemFile() override;
  void Attach(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes = 0);
  BYTE* Detach();
  UINT Read(void* lpBuf, UINT nCount) override;
  void Write(const void* lpBuf, UINT nCount) override;
  ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
  ULONGLONG GetLength() const override { return m_nFileSize; }
  void SetLength(ULONGLONG dwNewLen) override;
  ULONGLONG GetPosition() const override { return m_nPosition; }
  void Flush() override {}
  void Close() override;
  void Abort() override { Close(); }
  BOOL Open(LPCTSTR, UINT, CFileException* = nullptr) override { return FALSE; }

 private:
  void Grow_(size_t size);
  BYTE* m_lpBuffer = nullptr;
  size_t m_nBufferSize = 0;
  size_t m_nFileSize = 0;
  size_t m_nPosition = 0;
  UINT m_nGrowBytes = 1024;
  bool m_bAutoDelete = true;
};

// Finds the files and folders of one folder that match a name with * and ?
// ("C:\\Lib\\*.s19", a Linux path too), without regard to case and in name
// order; "*.*" matches every name, "." and ".." included, as on the
// platform. FindNextFile moves to the next match (call it before the first
// Get) and returns FALSE when the one it moved to is the last.
class CFileFind : public CObject {
  DECLARE_DYNAMIC(CFileFind)
 public:
  CFileFind() = default;
  ~CFileFind() override = default;
  virtual BOOL FindFile(LPCTSTR pstrName = nullptr, DWORD dwUnused = 0);
  virtual BOOL FindNextFile();
  void Close();

  virtual CString GetFileName() const;
  virtual CString GetFilePath() const;
  virtual CString GetFileTitle() const;
  virtual CString GetRoot() const;
  ULONGLONG GetLength() const;
  BOOL GetLastWriteTime(CTime& refTime) const;
  BOOL IsDirectory() const { return MatchesMask(CFile::directory); }
  BOOL IsReadOnly() const { return MatchesMask(CFile::readOnly); }
  BOOL IsHidden() const { return MatchesMask(CFile::hidden); }
  BOOL IsArchived() const { return MatchesMask(CFile::archive); }
  BOOL IsNormal() const { return GetFileName().IsEmpty() ? FALSE : (Current_().attribute == 0); }
  BOOL IsDots() const;
  // Any of the CFile::Attribute bits.
  virtual BOOL MatchesMask(DWORD dwMask) const;

 private:
  struct Entry {
    CString name;
    ULONGLONG size = 0;
    std::time_t mtime = 0;
    BYTE attribute = 0;
  };
  const Entry& Current_() const;
  std::vector<Entry> m_found;
  size_t m_next = 0;  // 1-based index of the current entry after FindNextFile
  CString m_root;     // the folder as given, with its separator
  CString m_linuxRoot;
};

namespace mfc {
// A name against a pattern with * and ?, without regard to case.
bool WildcardMatch(const wchar_t* name, const wchar_t* pattern);
}  // namespace mfc

#endif
