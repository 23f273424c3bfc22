// CApm01 (dialog 265 "APM01"): the APM01 module's clock, equipment ID, g
// thresholds and USB program load, over Apm01Link.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdialogex.h>

#include "truck/modules/Apm01Link.h"

class CApm01 : public CDialogEx {
 public:
  explicit CApm01(CWnd* parent = nullptr);
  ~CApm01() override;

  CTreeCtrl m_tree;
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
  // The software library section (tree and its four buttons) is filled here.
  virtual void RefreshLibrary() {}
  DECLARE_MESSAGE_MAP()

 private:
  void ShowData();
  void ShowPickers();
};
