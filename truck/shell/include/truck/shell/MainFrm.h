// The program's one top-level window: the main menu, a one-pane status bar
// and the client view; it owns the serial port and the vehicle-manager link,
// keeps the Communications menu in step with the serial ports present, and
// sends every help request to the help start page.
#pragma once

#include <afxwin.h>

#include <memory>
#include <string>

#include "truck/ui/CommandTable.h"

class CChildView : public CWnd {
 public:
  CChildView();
  ~CChildView() override;

 protected:
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()
};

class CMainFrame : public CFrameWnd {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // Rebuilds the Communications menu's port items from the ports present,
  // at once (start-up, before the frame shows).
  bool EnumerateComPorts();
  // The same look when ports come or go while the program runs: the ports
  // are opened on a thread of their own (an open can wait seconds on a peer
  // that is slow to answer), so that the menus stay drawn and answering; the
  // items change when the look is done, and only where they differ.
  void RescanComPorts();
  void HtmlHelp(DWORD_PTR dwData, UINT nCmd);
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  // Shows a text in the status bar's message pane.
  void SetStatusText(const CString& text);

  CStatusBar m_wndStatusBar;
  CChildView m_wndView;
  // The dialog groups' commands (camera, modules, brand trucks, pallet
  // trucks), looked up after the view and before the frame's message map.
  CommandTable m_commands;

 protected:
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnSetFocus(CWnd* pOldWnd);
  afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  afx_msg void OnSelectPort(UINT nID);
  afx_msg void OnUpdateSelectPort(CCmdUI* pCmdUI);
  afx_msg void OnHelpCommand();
  afx_msg LRESULT OnPortsListed(WPARAM, LPARAM);

  // Menu commands.
  afx_msg void OnDeleteSoftware();
  afx_msg void OnDriverUsbBridge();
  afx_msg void OnDriverUsbCan();
  afx_msg void OnDriverUsbSerial();
  afx_msg void OnViewSoftwareTable();
  afx_msg void OnDealerPortal();
  afx_msg void OnCanbridge();
  afx_msg void OnSideLoader();
  afx_msg void OnTruckSetup();
  afx_msg void OnInstallSoftware();
  afx_msg void OnInstallSoftwareTable();
  afx_msg void OnCommTestVm();
  afx_msg void OnCommTestVdp();
  afx_msg void OnVmReset();
  afx_msg void OnRfid();
  DECLARE_MESSAGE_MAP()

 private:
  void RunDriverInstaller(const wchar_t* folder, DWORD flags, const wchar_t* filter, const wchar_t* title);

  struct PortScan;
  std::unique_ptr<PortScan> m_portScan;
};

// The program's one main frame while it exists, else null.
extern CMainFrame* g_MainFrame;

// Adds the dialog groups' commands to a main frame's table.
void RegisterGroupCommands(CommandTable& table);
