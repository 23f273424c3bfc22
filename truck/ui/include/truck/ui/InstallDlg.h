// The open dialog titled "Select Software File to Install": the user picks
// load files and packages, InstallSoftware copies each into the library
// folder that its name names (\Model<key>, \Development, or the program
// folder for files that are not load files).
#pragma once

#include <afxdlgs.h>

#include <string>
#include <vector>

class CInstallDlg : public CFileDialog {
 public:
  // The classic chooser of the framework layer (it can relabel OK and hide
  // the name box, which the desktop's chooser cannot).
  CInstallDlg(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags, LPCTSTR lpszFilter,
              CWnd* pParentWnd = nullptr);
  ~CInstallDlg() override;

  void InstallSoftware();

  // The device key of a file's base name and whether it is recognised.
  static std::string DeviceKey(const std::string& baseName);
  static bool IsRecognisedKey(const std::string& key);
  static bool IsLoadFileExtension(const std::string& fileName);
  // The library folder a chosen file goes to (below root).
  static std::string TargetFolder(const std::string& root, const std::string& fileName);

  static constexpr DWORD kNameBufferSize = 500;
  CString m_savedDirectory;

 protected:
  BOOL OnInitDialog() override;

 private:
  std::vector<wchar_t> m_nameBuffer;
};

// The system's text for a file error code ("The system cannot find the path specified.").
CString SystemErrorText(DWORD code);
