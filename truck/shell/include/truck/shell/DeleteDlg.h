// The open dialog titled "Select Firmware File to Delete": the user picks
// firmware files, DeleteSelectedFiles deletes each after a question.
#pragma once

#include <afxdlgs.h>

#include <vector>

class CDeleteDlg : public CFileDialog {
 public:
  CDeleteDlg(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags, LPCTSTR lpszFilter,
             CWnd* pParentWnd = nullptr, BOOL bVistaStyle = TRUE);
  ~CDeleteDlg() override;

  void DeleteSelectedFiles();

  static constexpr DWORD kNameBufferSize = 26101;
  CString m_savedDirectory;

 protected:
  BOOL OnInitDialog() override;

 private:
  std::vector<wchar_t> m_nameBuffer;
};
