// CTruckDlg (dialog 142, "Truck Setup"): one truck's vehicle manager as the
// service engineer sees it: model and sub-model, serial number, year,
// software version, options and meters. It connects, reads the truck data
// block and the truck values (truck/shell/TruckData.h), and sends the
// edited values back with the check word; it restarts, clears the primary
// memory, resets factory defaults and loads VM software (CFlashDlg).
#pragma once

#include <afxwin.h>

#include <memory>
#include <string>

#include "truck/shell/CanConnections.h"
#include "truck/shell/FlashDlg.h"
#include "truck/shell/TruckData.h"
#include "truck/shell/TruckLists.h"
#include "truck/ui/CommandLoops.h"

class CDiagnostics;
struct ScannedConfig;
struct ScanTarget;

class CTruckDlg : public CDialog, public TruckSetupDialog, public FlashDlgOwner {
 public:
  explicit CTruckDlg(CWnd* pParent = nullptr);
  ~CTruckDlg() override;

  // TruckSetupDialog
  bool ConnectAndRead() override;
  INT_PTR DoModal() override { return CDialog::DoModal(); }
  bool SoftwareLoaded() const override { return m_softwareLoaded; }
  // FlashDlgOwner
  char SoftwareKind() const override { return m_softwareType; }
  bool CheckSameTruck() override;

  bool ReadTruckData();
  // The truck values, the version display and the load-file pattern.
  void LoadTruckValues();
  void Reconnect(bool ask);
  // The software dialog, then the chosen version's load: after the offer to
  // upload the truck's present software when the library has no file of
  // its version, and "Continue with loading truck software version ...".
  bool LoadSoftware();
  bool OfferUploadOfPresentSoftware(const CFlashDlg& dlg);
  void CollectControls();
  bool SendChanges();
  void WriteChanges();
  void RestartTruck();
  void ConfirmFactoryReset();
  void ResetFactoryDefaults();
  std::uint16_t ComputeConfigCheck() const { return m_setup.ComputeConfigCheck(); }
  // The serial field: "%05d" (or "%07d") of the working serial, 80000 added
  // for model 0x5055; parsed back the same way.
  CString FormatSerialText() const;
  std::uint32_t ParseSerialText(const CString& text) const;
  void SelectionToModel();
  // The OACH and elevated-height fields of a model that has them.
  void SetupOachEdit();
  void SetupElevatedHeight();
  // The dialog's values against the truck's: the working values, the
  // option bytes, the meters and, when shown, the configuration list.
  bool HasChanges();
  // The link's reads for the lists, and what the configuration list's data
  // block commands need.
  TruckReads Reads();
  CListCfg::Host ConfigListHost();
  BOOL PreTranslateMessage(MSG* pMsg) override;
  // The checks of a send (serial, sub-model, year, choices), with their messages.
  bool ValidateChanges();

  // Services of the dialog (TruckServices.cpp): the scan field's lookup in
  // the configuration database, the settings file and the help page.
  void LookUpScan();
  void ApplyScan();
  void CompareWithScan();
  ScanTarget ScanTargetOf();
  void SaveSettingsToFile();
  BOOL ShowHelp();
  // Whether the open dialog's controls still hold changes not sent; asks to
  // send them (IDYES, IDNO, or 0 when there are none).
  int AskPendingChanges();
  std::shared_ptr<ScannedConfig> m_scan;
  std::shared_ptr<CDiagnostics> m_diagnostics;

  TruckSetup m_setup;
  CCanConnections m_canConnections;
  CString m_versionDisplay = L"VM ??.?";
  CString m_modelFolder;
  CString m_loadPattern;
  char m_softwareType = '0';
  bool m_softwareLoaded = false;
  bool m_initialised = false;
  int m_chosenEntry = -1;
  const char* m_serialFormat = "%05d";
  std::uint32_t m_serialMax = 99999;
  CComboBox m_modelList;
  COptions m_optionList;
  CMeters m_meterList;
  CListCfg m_configList;
  bool m_configListShown = false;
  bool m_checkingSerial = false;
  int m_oachEntered = 0;
  int m_elevatedHeightEntered = 0;
  int m_oachMax = 255;
  double m_maxDragSpeed = 10.0;
  // The drawbar drag speed's refusal by its option byte (empty: taken), as
  // the last collection of the controls left it; sending shows it.
  std::string m_drawbarRefusal;
  // The first meter text refused (naming its meter) and its row, likewise.
  std::string m_meterRefusal;
  int m_meterRefusedRow = -1;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override;
  void InitControls();
  void FillOptions();
  void FillMeters();
  TruckBlockLink BlockLink();
  // Ends the dialog when it runs (a link failure before it runs just passes on).
  void End(int result);

  afx_msg void OnSend();
  afx_msg void OnReconnect();
  afx_msg void OnSoftware();
  afx_msg void OnClearMemory();
  afx_msg void OnFactoryDefaults();
  afx_msg void OnExit();
  afx_msg void OnModelChange();
  afx_msg void OnComputeSpeed();
  afx_msg void OnDrawbarSpin(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnDrawbarKillFocus();
  afx_msg void OnOachKillFocus();
  afx_msg void OnElevatedHeightKillFocus();
  afx_msg void OnSerialSetFocus();
  afx_msg void OnSerialKillFocus();
  // The refusal of a serial number above the field's maximum when the field
  // is left, or, at any time, above what the truck's serial field holds
  // ("" when it fits).
  CString SerialTooLarge(std::uint32_t serial, bool leaving) const;
  void ShowDragSpeed();
  void ShowConfigList();
  // The service buttons: settings file, clear VM, help, learn, diagnostics,
  // device software, weight and height, error log (TruckServices.cpp).
  virtual afx_msg void OnSaveSettings();
  virtual afx_msg void OnClearVm();
  virtual afx_msg void OnHelpButton();
  virtual afx_msg void OnLearn();
  virtual afx_msg void OnDiagnostics();
  virtual afx_msg void OnPowerAmpSoftware();
  virtual afx_msg void OnOtherDeviceSoftware();
  virtual afx_msg void OnWeightHeight();
  virtual afx_msg void OnErrorLog();
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  DECLARE_MESSAGE_MAP()
};

// The open truck setup dialog, for the dialogs that act on it.
extern CTruckDlg* g_TruckDlg;
