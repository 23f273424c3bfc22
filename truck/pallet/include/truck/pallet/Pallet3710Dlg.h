// The second pallet family's setup dialog ("3710 Pallet Truck Setup"): it
// identifies the truck from its traction amplifier, shows the devices'
// software versions, lists, edits, sends and resets the parameters through
// its CPallet3710FSeries, keeps the devices' software library ("Software
// Menu"), writes the settings report and opens the error log dialog.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "truck/pallet/Pallet3710.h"
#include "truck/pallet/PalletChannelDlg.h"

enum : int {
  IDD_PALLET_3710 = 146,
  IDD_PALLET_3710_ERRLOG = 322,
  IDC_P3710_EXT_LOG = 1468,
  IDC_P3710_LAMP = 1713,
  IDC_P3710_LINK_TEXT = 1714,
  IDC_P3710_SW_MODEL_LABEL = 1715,
  IDC_P3710_MENU = 1718,
  IDC_P3710_VERSION_LABEL = 1719,
  IDC_P3710_VERSIONS = 1720,
  IDC_P3710_LOAD = 1721,
  IDC_P3710_INSTALL = 1722,
  IDC_P3710_DELETE = 1723,
  IDC_P3710_DEFAULTS = 1725,
  IDC_P3710_READ = 1726,
  IDC_P3710_SEND = 1727,
  IDC_P3710_PARAMS = 1728,
  IDC_P3710_DEVICES = 1729,
  IDC_P3710_HELP_LINE = 1730,
  IDC_P3710_ERRLOG = 1731,
  IDC_P3710_SW_MODEL = 1732,
  IDC_P3710_SAVE = 1741,
  IDC_P3710_CLEAR_LOG = 1745,
  IDC_P3710_LOG_LIST = 1746,
  IDC_P3710_SAVE_LOG = 1747,
};

// "Error Log": the ring as last pulled, clearing it and the two CSV files.
class CPallet3710ErrLogDlg : public CDialog {
 public:
  CPallet3710ErrLogDlg(CPallet3710FSeries* model, CPalletLink* link, CWnd* parent = nullptr);
  CPallet3710FSeries* model;
  CPalletLink* link;
  std::vector<pallet3710::ErrorLogEntry> entries;

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnClear();
  afx_msg void OnSaveLog();
  afx_msg void OnSaveExtended();
  DECLARE_MESSAGE_MAP()

 private:
  void Fill();
  CListCtrl m_list;
};

class CPallet3710Dlg : public CPalletChannelDlg {
 public:
  explicit CPallet3710Dlg(CWnd* parent = nullptr);
  ~CPallet3710Dlg() override;

  // The truck report that heads the settings file (customer, technician,
  // company, notes; the serial text is set): false when the user cancelled.
  static std::function<bool(pallet3710::Report3710& report)> truckReport;

  std::unique_ptr<CPallet3710FSeries> model;
  int selectedDevice = -1;
  std::string devicePrefix, deviceExtension;
  std::uint8_t deviceNode = 0;
  bool identifyPending = true;
  bool cssRowShown = false;
  int identifyResult = -1;
  std::string tpaExtension;
  unsigned firstTickMs = 1;

  int IdentifyTruck();
  void OnReadParameters();
  void FillVersionList();

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnDeviceChanged(NMHDR* nm, LRESULT* result);
  afx_msg void OnParamClick(NMHDR* nm, LRESULT* result);
  afx_msg void OnParamInfoTip(NMHDR* nm, LRESULT* result);
  afx_msg void OnParamHotTrack(NMHDR* nm, LRESULT* result);
  afx_msg void OnParamCustomDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnRead() { OnReadParameters(); }
  afx_msg void OnSend();
  afx_msg void OnDefaults();
  afx_msg void OnErrorLog();
  afx_msg void OnLoad();
  afx_msg void OnDelete();
  afx_msg void OnInstall();
  afx_msg void OnSaveSettings();
  DECLARE_MESSAGE_MAP()

 private:
  void ReadDeviceVersions();
  void ReadCssVersion();
  void UpdateCssRow(const truck::PalletParamEx& row);
  void EnableParameters(bool on);
  std::string ValueText(const truck::PalletParamEx& row);
  std::string CssName() const;
  std::string VersionText();
  CListCtrl m_devices, m_params;
};
