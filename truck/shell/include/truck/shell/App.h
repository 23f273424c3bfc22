// The application object of the service program and its start-up.
#pragma once

#include <afxwin.h>

#include <string>

class COrefieldApp : public CWinApp {
 public:
  COrefieldApp();
  ~COrefieldApp() override;

  BOOL InitInstance() override;
  void LoadSoftwareTable();
  // Help requests of the program's dialogs end at the main frame's help page.
  void HtmlHelp(DWORD_PTR dwData, UINT nCmd) override;

  // The program file's path; empty: GetModuleFileName (tests give another).
  std::wstring m_modulePath;

 protected:
  afx_msg void OnAppAbout();
  DECLARE_MESSAGE_MAP()

 private:
  HANDLE m_instanceEvent = nullptr;
};

// The help start page below the program folder, over Windows-style paths
// ("\") and Linux paths ("/") (the program folder: ProgramFolderOf).
std::string HelpFileOf(const std::string& programFolder);
// Reads the software-model table file into g_SoftwareTable (nothing when it
// cannot be read).
void ReadSoftwareTable(const std::string& path);
