/*
 * Lets the user pick firmware files in a file dialog and then deletes them one by one after a
 * question for each. The constructor points the dialog at its own buffers and DeleteSelectedFiles
 * walks the selection left there, so the object must outlive the walk. The destructor restores the
 * current directory.
 */
#include "truck/shell/DeleteDlg.h"

#include <windows.h>

#include <string>

#include "truck/ui/ShellGlobals.h"

namespace {
// m_ofn holds only a pointer to this text, so it must not be a local of the constructor.
std::wstring g_initialDir;  // the program folder, for the dialog's lifetime
}

CDeleteDlg::CDeleteDlg(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags,
                       LPCTSTR lpszFilter, CWnd* pParentWnd, BOOL bVistaStyle)
    : CFileDialog(bOpenFileDialog, lpszDefExt, lpszFileName, dwFlags, lpszFilter, pParentWnd, 0, bVistaStyle),
      m_nameBuffer(kNameBufferSize, L'\0') {
  char dir[MAX_PATH + 1] = {};
  // On failure, or with a path of 180 characters or more, the saved directory stays empty and the
  // destructor changes nothing.
  if (GetCurrentDirectoryA(sizeof dir, dir) > 0 && std::char_traits<char>::length(dir) < 180)
    m_savedDirectory = ToCString(dir);
  m_ofn.lpstrTitle = L"Select Firmware File to Delete";
  m_ofn.nFilterIndex = 1;
  m_ofn.Flags |= OFN_NOCHANGEDIR | OFN_ALLOWMULTISELECT;
  g_initialDir = static_cast<const wchar_t*>(ToCString(g_ProgramFolder));
  m_ofn.lpstrInitialDir = g_initialDir.c_str();
  // A multiple selection returns all its names in this one buffer.
  m_ofn.lpstrFile = m_nameBuffer.data();
  m_ofn.nMaxFile = kNameBufferSize;
}

CDeleteDlg::~CDeleteDlg() {
  if (!m_savedDirectory.IsEmpty()) SetCurrentDirectoryA(FromCString(m_savedDirectory).c_str());
}

BOOL CDeleteDlg::OnInitDialog() {
  CFileDialog::OnInitDialog();
  SetControlText(IDOK, L"&Delete");
  HideControl(edt1);
  HideControl(stc3);
  return TRUE;
}

void CDeleteDlg::DeleteSelectedFiles() {
  CString last;
  POSITION pos = GetStartPosition();
  while (pos) {
    const CString path = GetNextPathName(pos);
    last = path;
    if (AfxMessageBox(L"File " + path + L" will be DELETED\nAre you sure", MB_YESNO | MB_ICONQUESTION) != IDYES)
      continue;
    const std::string file = FromCString(path);
    const DWORD attributes = GetFileAttributesA(file.c_str());
    // DeleteFileA refuses read-only files, so the attribute is cleared first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesA(file.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!DeleteFileA(file.c_str())) AfxMessageBox(L"Unable to delete file", MB_OK | MB_ICONSTOP);
  }
  // The folder of the last file goes when it is empty now.
  const std::string lastPath = FromCString(last);
  const size_t cut = lastPath.find_last_of("\\/");
  // RemoveDirectoryA fails on a folder that still holds files, which keeps it. For C:\fw\a.bin the
  // folder is C:\fw.
  if (!lastPath.empty() && cut != std::string::npos) RemoveDirectoryA(lastPath.substr(0, cut).c_str());
  // The selection is gone from here on; pointer and size are set again to match the shortened
  // buffer.
  m_nameBuffer.assign(1, L'\0');
  m_ofn.lpstrFile = m_nameBuffer.data();
  m_ofn.nMaxFile = 1;
}
