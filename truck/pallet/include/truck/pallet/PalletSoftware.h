// "Truck Software": the pallet setup dialog's software dialog. It lists the
// truck's devices with the version each reports, shows the library's
// versions of the selected device as a tree of model folders and the
// development folder, and loads, installs, deletes and uploads device
// software through the device loaders on the setup dialog's CPalletLink.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <cstdint>
#include <string>
#include <vector>

#include "truck/pallet/PalletLibrary.h"
#include "truck/pallet/PalletLink.h"

class CPalletDlg;

enum : int {
  IDD_PALLET_SOFTWARE = 240,
  IDC_PSW_TREE = 1018,
  IDC_PSW_SELECTED = 1010,
  IDC_PSW_INSTALL = 1012,
  IDC_PSW_DELETE = 1013,
  IDC_PSW_UPLOAD = 1014,
  IDC_PSW_LOAD = 1015,
  IDC_PSW_EXIT = 1016,
  IDC_PSW_MODEL_LIST = 1140,
  IDC_PSW_DEVICES = 1235,
  IDC_PSW_DESCRIPTION = 1427,
  IDC_PSW_HELP = 1470,
};

class CPalletSoftware : public CDialog {
 public:
  CPalletSoftware(CPalletLink* link, CPalletDlg* parentDialog);
  ~CPalletSoftware() override;

  CListCtrl deviceList;
  CPalletLink* link;
  CImageList imageList;
  CTreeCtrl softwareTree;
  std::string folderPattern;
  std::string selectedPath;
  std::string parentFolderName;
  std::string vmVersion = "???";
  std::uint16_t folderModelCode = 0;
  int selectedDevice = -1;  // the selected device's kind (pallet::SoftwareRow)
  std::uint8_t softwareLoaded = 0;
  std::string powerAmpVersion = "??.?", steerAmpVersion = "??.?", timVersion = "??.?", pimVersion = "??.?";
  char ampKind = '0';
  CPalletDlg* parentDialog;
  int powerAmpNode = 0, steerAmpNode = 0, pimNode = 0, timNode = 0;
  CStatic descriptionLine;
  // The kind of each list row (-1: an interface module of another name).
  std::vector<int> rowKinds;

  void FillSoftwareTree(bool clear);
  pallet::SoftwareKind Kind() const;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnDeviceChanged(NMHDR* nm, LRESULT* result);
  afx_msg void OnVersionSelected(NMHDR* nm, LRESULT* result);
  afx_msg void OnTreeInfoTip(NMHDR* nm, LRESULT* result);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnLoad();
  afx_msg void OnInstall();
  afx_msg void OnDelete();
  afx_msg void OnUpload();
  afx_msg void OnViewModelList();
  afx_msg void OnHelp();
  afx_msg void OnExit() { CDialog::OnOK(); }
  DECLARE_MESSAGE_MAP()

 private:
  int RowOf(int kind) const;
  void SetVersion(int kind, const std::string& text);
  void ShowVmVersion();
  void ShowPowerAmpVersion(int node);
  void ShowSteerAmpVersion(int node);
  void ShowPimVersion(int node);
  void ShowTimVersion(int node);
  std::string SelectedText();
};

// The setup dialog's Software command: runs the dialog on the setup
// dialog's link; true when software was loaded (the truck is read again).
bool RunPalletSoftware(CPalletDlg& dlg);
