// The framework's common dialogs: the file dialog (open, several files, and
// save with the overwrite prompt) with the framework's filter syntax.
#ifndef MFC_AFXDLGS_H
#define MFC_AFXDLGS_H

#include <string>
#include <vector>

#include "afxwin.h"

#ifndef OFN_READONLY
#  define OFN_READONLY 0x00000001
#  define OFN_OVERWRITEPROMPT 0x00000002
#  define OFN_HIDEREADONLY 0x00000004
#  define OFN_NOCHANGEDIR 0x00000008
#  define OFN_ALLOWMULTISELECT 0x00000200
#  define OFN_EXTENSIONDIFFERENT 0x00000400
#  define OFN_PATHMUSTEXIST 0x00000800
#  define OFN_FILEMUSTEXIST 0x00001000
#  define OFN_EXPLORER 0x00080000
#endif

struct MfcPosition;
using POSITION = MfcPosition*;

namespace mfc {
// One entry of a filter "Text|pat;pat|Text|pat||": its text and patterns.
struct FileFilter {
  std::wstring description;
  std::vector<std::wstring> patterns;
};
// Pairs are read up to the first empty text or pattern list (the "||" end; a
// missing end is accepted); a text without its pair, or with only blank
// patterns, is dropped.
// Patterns are trimmed and kept as written ("*s37" stays "*s37").
std::vector<FileFilter> ParseFileFilter(const wchar_t* filter);
}  // namespace mfc

struct OPENFILENAME {
  DWORD Flags = 0;
  LPCTSTR lpstrInitialDir = nullptr;
  LPCTSTR lpstrTitle = nullptr;
  LPTSTR lpstrFile = nullptr;  // the chosen path(s); see CFileDialog
  DWORD nMaxFile = 0;
  DWORD nFilterIndex = 1;  // 1-based
  LPCTSTR lpstrDefExt = nullptr;
};

class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)
 public:
  explicit CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR lpszFilter = nullptr,
                       CWnd* pParentWnd = nullptr, DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
  // IDOK or IDCANCEL. A save with OFN_OVERWRITEPROMPT asks before an existing
  // file is chosen; "No" goes back to choosing.
  INT_PTR DoModal() override;

  CString GetPathName() const;  // the first chosen file
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;
  CString GetFolderPath() const;
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

  OPENFILENAME m_ofn;

 private:
  BOOL m_bOpen;
  CString m_defExt;
  CString m_fileName;
  CString m_filter;
  std::vector<CString> m_chosen;
  std::vector<TCHAR> m_fileBuffer;
};

#endif
