// The diagnostics dialog of the brand family and the four dialogs it starts:
// engineering mode (any object of any node), the error code log, the battery
// calibration and the amplifier settings. Each holds a non-owning pointer to
// the setup dialog's client, set before every run.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <string>
#include <vector>

#include <truck/tables/records.h>

#include "truck/brand/Durnak.h"
#include "truck/brand/VehicleSettings.h"

class CDurnakAlarm : public CDialog {
 public:
  explicit CDurnakAlarm(CWnd* parent = nullptr);
  CDurnak* client = nullptr;
  CListCtrl codeList;
  bool ReadAlarmCodes();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnClearLog();
  DECLARE_MESSAGE_MAP()
};

class CDurnakBatAdj : public CDialog {
 public:
  explicit CDurnakBatAdj(CWnd* parent = nullptr);
  CDurnak* client = nullptr;
  CEdit voltsEdit;
  CEdit adjustEdit;
  CSpinButtonCtrl adjustSpin;
  std::int32_t lastVolts = 0;
  std::int32_t initialAdjust = 0;
  std::int32_t ReadBatteryVolts();
  std::int32_t ReadBatteryAdjustment();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnChangeAdjust();
  afx_msg void OnDeltaPosSpin(NMHDR* nm, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  void WriteAdjust(double value);
  bool ready_ = false;  // the controls exist: a change of the edit is the user's
};

class CDurnakAmpValues : public CDialog {
 public:
  explicit CDurnakAmpValues(CWnd* parent = nullptr);
  CListCtrl tractionList;
  CListCtrl liftList;
  CDurnak* client = nullptr;

  // The value text of an entry: the option or the formatted value, a blank
  // and the unit (a signed-byte entry keeps its low byte taken as signed).
  static std::string FormatValue(TruckParam& entry);
  // Appends the rows of one table, reading each value from the amplifier.
  void FillList(std::vector<TruckParam*> table, CListCtrl& list);
  // The rows of a list as the .amp file holds them.
  std::vector<AmpSettingsRow> Rows(CListCtrl& list);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnSaveLift();
  afx_msg void OnSaveTraction();
  afx_msg void OnRestoreTraction();
  afx_msg void OnRestoreLift();
  afx_msg void OnActivateTraction(NMHDR* nm, LRESULT* result);
  afx_msg void OnActivateLift(NMHDR* nm, LRESULT* result);
  afx_msg void OnCustomDrawTraction(NMHDR* nm, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  void FillTraction();
  void FillLift();
  void Save(CListCtrl& list, int node);
  void Change(CListCtrl& list, int row, bool lift);
};

class CDurnakEngMode : public CDialog {
 public:
  explicit CDurnakEngMode(CWnd* parent = nullptr);
  CEdit indexEdit;
  CEdit subIndexEdit;
  CEdit valueEdit;
  CComboBox deviceCombo;
  int selectedNode = -1;
  std::int32_t value = 0;
  int displayForm = 0;  // 0 decimal, 1 hexadecimal, 2 characters
  CDurnak* client = nullptr;
  bool polling = false;

  void ShowValue(std::int32_t v);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg void OnCloseupDevice();
  afx_msg void OnRead();
  afx_msg void OnWrite();
  afx_msg void OnDecimal();
  afx_msg void OnHex();
  afx_msg void OnAscii();
  afx_msg void OnPoll();
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  // The entry checks: device, index (exactly four hex digits) and sub-index
  // (one or two); with `tell` a failed check shows its message.
  bool CheckEntries(bool tell, std::uint16_t* index, std::uint8_t* sub);
  void StopPolling();
};

class CDurnakDiag : public CDialog {
 public:
  explicit CDurnakDiag(CWnd* parent = nullptr);
  CListCtrl requestList;
  CDurnak* client = nullptr;
  CListCtrl statusList;
  CDurnakEngMode engineeringMode;
  CDurnakBatAdj batteryCalibration;
  CDurnakAlarm errorCodeLog;
  CDurnakAmpValues amplifierValues;
  bool refreshRequests = false;

  // Rows whose value text was rewritten since the dialog started.
  int rowsRewritten = 0;
  // Runs the value function of one row: computes its text and writes it
  // into column 1 only when it differs.
  void ShowRow(CListCtrl& list, int row);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnCustomDrawList(NMHDR* nm, LRESULT* result);
  afx_msg void OnEngineeringMode();
  afx_msg void OnErrorCodeLog();
  afx_msg void OnBatteryCalibrate();
  afx_msg void OnAmplifierValues();
  afx_msg void OnHelp();
  DECLARE_MESSAGE_MAP()

 private:
  void Refresh(CListCtrl& list);
};
