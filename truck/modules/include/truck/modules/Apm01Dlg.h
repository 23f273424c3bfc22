// CApm01 (dialog 265 "APM01"): the APM01 module's clock, equipment ID, g
// thresholds and USB program load, over Apm01Link, and its software library.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdialogex.h>

#include "truck/modules/Apm01Link.h"
#include "truck/modules/ModuleLibrary.h"

class CApm01 : public CDialogEx {
 public:
  static const LibraryMember kLibrary;  // the section's member: APM01
  explicit CApm01(CWnd* parent = nullptr);
  ~CApm01() override;

  // Leaves the adapter's program mode, waits 200 ms and wakes the adapter.
  void ReconnectApm01();

  CModuleLibrary m_library;
  CDateTimeCtrl m_date;
  CDateTimeCtrl m_time;
  float m_vertical = 0;
  float m_horizontal = 0;
  int m_month = 0, m_day = 0, m_year = 0, m_hour = 0, m_minute = 0, m_second = 0;
  Apm01Link m_link;
  bool m_started = false;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnReadData();
  afx_msg void OnSendDateTime();
  afx_msg void OnFillDateTime();
  afx_msg void OnDateChange(NMHDR* nm, LRESULT* result);
  afx_msg void OnTimeChange(NMHDR* nm, LRESULT* result);
  afx_msg void OnIdKillFocus();
  afx_msg void OnThresholdKillFocus();
  afx_msg void OnThresholdSpin(NMHDR* nm, LRESULT* result);
  afx_msg void OnProgramUsb();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  // The software library section: the tree refilled, given its images and
  // shown.
  virtual void RefreshLibrary();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowData();
  void ShowPickers();
};
