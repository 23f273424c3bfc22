// The pallet truck setup dialog ("Truck Setup"): reads the truck's
// information block over the CAN channel, shows and edits its identity, the
// driver and truck parameters and the hour meters, writes the changes back
// (SEND) and offers the truck's service functions from its buttons. Its
// "Change Parameter" entry and the error log dialog.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <cstdint>
#include <functional>
#include <string>

#include "truck/pallet/PalletDiag.h"
#include "truck/pallet/PalletLink.h"
#include "truck/pallet/PalletParams.h"
#include "truck/pallet/PalletSettingsFile.h"
#include "truck/pallet/PalletTruckInfo.h"

enum : int {
  IDD_PALLET_SETUP = 239,
  IDD_PALLET_PARAM_ENTRY = 242,
  IDD_PALLET_ERRLOG = 246,

  IDC_PALLET_MODEL = 1023,
  IDC_PALLET_YEAR = 106,
  IDC_PALLET_LINK_TEXT = 1198,
  IDC_PALLET_REREAD = 1204,
  IDC_PALLET_LAMP = 1283,
  IDC_PALLET_SOFTWARE = 1284,
  IDC_PALLET_SW_MODEL = 1289,
  IDC_PALLET_SRV_LIST = 1292,
  IDC_PALLET_HELP_LINE = 1293,
  IDC_PALLET_ACCESS = 1294,
  IDC_PALLET_DRV_LIST = 1300,
  IDC_PALLET_ENTRY_TEXT = 1301,
  IDC_PALLET_ENTRY_VALUE = 1302,
  IDC_PALLET_ENTRY_SPIN = 1303,
  IDC_PALLET_DEFAULTS = 1304,
  IDC_PALLET_METER_SHOWN = 1306,
  IDC_PALLET_MTR_LIST = 1307,
  IDC_PALLET_DIAG = 1309,
  IDC_PALLET_SAVE = 1310,
  IDC_PALLET_SEND = 1311,
  IDC_PALLET_CLEAR_VM = 1375,
  IDC_PALLET_AMP_INFO = 1376,
  IDC_PALLET_SERIAL = 1388,
  IDC_PALLET_ERRLOG = 1390,
  IDC_PALLET_SERIAL_SPIN = 1391,
  IDC_PALLET_STEER_AMP = 1392,
  IDC_PALLET_LEARN_STEER = 1434,
  IDC_PALLET_HELP = 1469,
  IDC_PALLET_WHEELBASE_LABEL = 1506,
  IDC_PALLET_WHEELBASE = 1507,
  IDC_PALLET_LEARN_ADAPTRUN = 1642,
  IDC_PALLET_ADAPTRUN_DIAG = 1665,
  IDC_PALLET_LEARN_HEIGHT = 1690,
  IDC_PALLET_EXPORT = 1748,
  IDC_PALLET_IMPORT = 1749,
};

class CPalletDlg;

// "Change Parameter": one value with its limits and step.
struct PalletEntryValue {
  std::uint8_t number = 0;
  std::string name, help;
  int minimum = 0, maximum = 0, step = 1, value = 0;
  std::uint8_t driver = 0;  // 0 for none
};

class CPalletParamEntry : public CDialog {
 public:
  explicit CPalletParamEntry(const PalletEntryValue& v, CWnd* parent = nullptr)
      : CDialog(IDD_PALLET_PARAM_ENTRY, parent), value(v) {}
  PalletEntryValue value;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnSpin(NMHDR* nm, LRESULT* result);
  DECLARE_MESSAGE_MAP()
};

class CPalletErrLog : public CDialog {
 public:
  CPalletErrLog() : CDialog(IDD_PALLET_ERRLOG, nullptr) {}
  CPalletLink* link = nullptr;
  void Fill();

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;  // "Clear Log"
  CListCtrl m_list;
};

// A list of the setup dialog that sets its help line (control 1293) when the
// pointer leaves it: to the text given ("" empties the line). When it gets
// the keyboard focus from another control it clicks itself at the pointer,
// so that the click or key that gave it the focus also opens the entry of
// the cell there.
class CPalletHelpList : public CListCtrl {
 public:
  const wchar_t* m_leaveText = L"";

 protected:
  afx_msg void OnMouseLeave();
  afx_msg void OnSetFocus(CWnd* pOldWnd);
  DECLARE_MESSAGE_MAP()
};

class CPalletDlg : public CDialog {
 public:
  CPalletDlg();
  ~CPalletDlg() override;

  // The pallet software dialog behind the Software button and the read's
  // fall-back; returns true when it changed the truck (the dialog then ends
  // with 1). Without one the button does nothing.
  static std::function<bool(CPalletDlg&)> softwareDialog;

  CPalletLink link;
  pallet::TruckInfo info;
  pallet::PalletParams params;
  std::string modelText;  // "%4X" of the software model number
  bool connected = false;
  bool acquired = false;
  bool steerPresent = false;
  pallet::SerialFormat serialFormat;
  std::uint32_t serial = 0, serialRead = 0;
  std::uint8_t dateA = 0, dateB = 0;
  std::uint16_t yearRead = 0;
  int year = 0;
  std::uint8_t wheelbaseRead = 0, wheelbase = 0;
  int modelCode = 0, modelCodeRead = 0;
  bool featureFlag = false;  // truck parameter 48 reads 1
  // The diagnostics dialog, kept for the setup dialog's life.
  CPalletDiag diag;
  // Timer waits (tests shorten the second).
  unsigned firstTickMs = 1, watchMs = 1000;

  void ReadTruck();
  bool ParseTruckInfo(pallet::InfoCursor& cursor);
  // False when a write failed (or nothing was sent).
  bool SendChanges(bool ask);
  // The transfer file's content from the controls and lists.
  pallet::PalletParamExport ExportData();
  std::string TransferPath();
  // The settings report's content from the controls and lists, with the
  // error log read from the truck.
  pallet::PalletReport ReportData(const std::string& customer, const std::string& technician,
                                  const std::string& company, const std::string& notes);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override { EndDialog(1); }
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnSoftware();
  afx_msg void OnResetDefaults();
  afx_msg void OnReRead() { EndDialog(1); }
  afx_msg void OnSend() { (void)SendChanges(true); }
  afx_msg void OnExit();
  afx_msg void OnErrorLog();
  afx_msg void OnLearnSteer();
  afx_msg void OnLearnHeight();
  afx_msg void OnExportParameters();
  afx_msg void OnImportParameters();
  afx_msg void OnModel();
  afx_msg void OnAccess();
  afx_msg void OnMeterShown();
  afx_msg void OnSerialSpin(NMHDR* nm, LRESULT* result);
  afx_msg void OnListClick(UINT id, NMHDR* nm, LRESULT* result);
  afx_msg void OnListInfoTip(UINT id, NMHDR* nm, LRESULT* result);
  afx_msg void OnDriverListDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnSaveSettings();
  afx_msg void OnAmpInfo();
  afx_msg void OnSteerAmp();
  afx_msg void OnDiagnostics();
  afx_msg void OnLearnAdaptrun();
  afx_msg void OnAdaptrunDiag();
  afx_msg void OnClearVm();
  afx_msg void OnHelpButton();
  afx_msg void OnWheelbaseFocus();
  afx_msg void OnSerialKillFocus();
  DECLARE_MESSAGE_MAP()

 private:
  void RunSoftware();
  void UpdateLamp();
  void Show(int id, bool show);
  void FillLists();
  void FillDriverList();
  std::string SelectedModel();
  std::string Text(int id);
  void SetText(int id, const std::string& text);

  // Runs the entry of one cell; false when it was cancelled or another
  // entry is open (the focus click and the pointer's own open only one).
  bool RunEntry(PalletEntryValue& v);
  bool m_entryOpen = false;

  CPalletHelpList m_drv, m_srv, m_mtr;
  CBrush m_green, m_red;
};
