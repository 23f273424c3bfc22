// The truck setup dialog of the brand family: it owns the CANopen client of
// one connection, keeps the channel open from its timer, lists the nodes
// present, identifies the truck, reads and shows the parameter tables and
// sends the changes, and starts the learning, restore and code 96 dialogs.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "truck/brand/Durnak.h"
#include "truck/brand/DurnakDiag.h"
#include "truck/brand/ParamLists.h"
#include "truck/brand/VehicleSettings.h"

class CDurnakLearn;

class CDurnakCB : public CDialog {
 public:
  explicit CDurnakCB(CWnd* parent = nullptr);
  ~CDurnakCB() override;

  CDurnakLPH tractionList;
  CDurnakLPH liftList;
  CDurnakgen generalList;
  CDurnak client;
  CBrush greenBrush, redBrush;
  CDurnakDiag diagnostics;
  CStatic statusText;
  bool firstReadDone = false;
  CListCtrl deviceList;
  bool changesMade = false;
  CListCtrl meterList;
  bool nodeWatchEnabled = true;
  bool nodeListRefresh = false;
  bool parametersRead = false;
  CStatic helpText;
  CEdit connectionLamp;
  CDurnakLearn* learnDialog = nullptr;
  CStatic modelCodeText;
  bool batteryTypeChanged = false;

  void OnRereadTruckData();
  bool ReadGearRatio();
  void ApplyGearRatio();
  int SerialNumber() const;
  // What the dialog shows, as the vehicle settings file holds it.
  VehicleSettings SettingsOnShow();
  int ticks() const { return ticks_; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg LRESULT OnFirstRead(WPARAM, LPARAM);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnActivateGeneralEntry(NMHDR* nm, LRESULT* result);
  afx_msg void OnActivateTractionEntry(NMHDR* nm, LRESULT* result);
  afx_msg void OnActivateLiftEntry(NMHDR* nm, LRESULT* result);
  afx_msg void OnClickGeneralList(NMHDR* nm, LRESULT* result);
  afx_msg void OnClickTractionList(NMHDR* nm, LRESULT* result);
  afx_msg void OnClickLiftList(NMHDR* nm, LRESULT* result);
  afx_msg void OnReread();
  afx_msg void OnSendChanges();
  afx_msg void OnLearn();
  afx_msg void OnSaveSettings();
  afx_msg void OnRestoreDefaults();
  afx_msg void OnCode96();
  afx_msg void OnDiagnostics();
  afx_msg void OnSoftware();
  afx_msg void OnHelp();
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  DECLARE_MESSAGE_MAP()

 private:
  bool LinkTest();
  void RebuildDeviceList();
  // The vehicle manager or the display is listed with a version that went
  // unanswered (the first read waits for it).
  bool IdentificationIncomplete() const;
  void IdentifyTraction(CString* rowText);
  void ApplyCode96Rule();
  void RefillLists();
  void CloseOwnedWindows();
  void BatteryTypeSequence();
  int ticks_ = 0;
};
