// "Corlund Data Port Translator" (dialog 254, command 32828): the translator
// board's software library over the plain serial port with the vehicle
// manager's serial memory protocol: the version at the board's fixed
// addresses, loads and uploads that reset the board into its boot loader
// and restart it afterwards.
#pragma once

#include <afxwin.h>

#include "truck/modules/ModuleLibrary.h"

class CVdpt : public CDialog {
 public:
  static const LibraryMember kMember;
  explicit CVdpt(CWnd* parent = nullptr);
  ~CVdpt() override;

  void ReadModuleVersion();
  CModuleLibrary m_library;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  void Load(const CString& entry, const std::string& path);
  void ShowConnectFailure();
  bool m_portOpened = false;
};
