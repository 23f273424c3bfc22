// The program's one top-level window: the main menu, a one-pane status bar
// and the client view; it owns the serial port and the vehicle-manager link,
// keeps the Communications menu in step with the serial ports present, and
// sends every help request to the help start page.
#pragma once

#include <afxwin.h>

#include <string>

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

  bool EnumerateComPorts();
  void HtmlHelp(DWORD_PTR dwData, UINT nCmd);
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  // Shows a text in the status bar's message pane.
  void SetStatusText(const CString& text);

  CStatusBar m_wndStatusBar;
  CChildView m_wndView;

 protected:
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnSetFocus(CWnd* pOldWnd);
  afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  afx_msg void OnSelectPort(UINT nID);
  afx_msg void OnUpdateSelectPort(CCmdUI* pCmdUI);
  afx_msg void OnHelpCommand();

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
  afx_msg void OnIfm();  // the camera software dialog (truck/camera)
  afx_msg void OnAdvanceConfig();  // the CAN display program's launchers (truck/modules)
  afx_msg void OnQuellan();
  afx_msg void OnBatteryWakeModule();  // the module software loaders (truck/modules)
  afx_msg void OnRtls();
  afx_msg void OnScc();
  afx_msg void OnLithiumBattery();
  afx_msg void OnPelvane3();
  afx_msg void OnAdvanceLoad();
  afx_msg void OnVelmoraQuaybox();
  afx_msg void OnQuayboxSoftware();
  afx_msg void OnVdptSoftware();
  afx_msg void OnPelvane();  // the APM00 module dialog (truck/modules)
  afx_msg void OnApm01();    // the APM01 module dialog (truck/modules)
  afx_msg void OnMoskin();   // the warehouse accessory dialog (truck/modules)
  afx_msg void OnUpm();      // the UPM relay module dialog (truck/modules)
  // The counterbalanced trucks' setup dialog (truck/brand).
  afx_msg void OnTruck6800();
  afx_msg void OnTruck6600();
  afx_msg void OnTruck6650();
  afx_msg void OnPalletTrucks();  // the pallet truck setup dialog (truck/pallet)
  // The pallet trucks set up through their traction amplifier (truck/pallet).
  afx_msg void OnPallet3700();
  afx_msg void OnPallet3710();
  DECLARE_MESSAGE_MAP()

 private:
  void RunDriverInstaller(const wchar_t* folder, DWORD flags, const wchar_t* filter, const wchar_t* title);
};
