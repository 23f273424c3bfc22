// The change dialogs of one parameter (list choice, number, L/P/H), the
// restore-defaults confirmation and the device recovery choice. None of them
// talks to the truck: the caller fills the inputs and reads the outputs after OK.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <truck/tables/records.h>
#include "truck/ui/SharedControls.h"

class CDurnakLentry : public CDialog {
 public:
  explicit CDurnakLentry(CWnd* parent = nullptr);
  CString m_options;  // comma-separated
  int m_index = 0;    // in: the initial index; out: the choice when the list last closed
  CString m_label;
  CString m_selected;  // the chosen option's text (empty until the list was closed once)

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnCloseUp();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  DECLARE_MESSAGE_MAP()
};

class CDurnakParamEntry : public CDialog {
 public:
  explicit CDurnakParamEntry(CWnd* parent = nullptr);
  const truck::TruckParam* m_entry = nullptr;
  float m_value = 0;  // out: raw units

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(CDataExchange* dx) override;
  afx_msg void OnDeltaPos(NMHDR* nm, LRESULT* result);
  afx_msg void OnKillFocusEdit();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowUnit(float raw);
  CString Shown(float raw) const;
  float Typed();
  CNumEdit m_edit;
  CSpinButtonCtrl m_spin;
};

class CDurnakLPHentry : public CDialog {
 public:
  explicit CDurnakLPHentry(CWnd* parent = nullptr);
  const truck::LphParam* m_entry = nullptr;
  float m_values[3] = {};  // out: L, P, H in raw units
  float m_upper[3] = {};   // the upper limit of each mode (L may be capped)

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(CDataExchange* dx) override;
  afx_msg void OnDeltaPos(UINT id, NMHDR* nm, LRESULT* result);
  afx_msg void OnKillFocusL();
  afx_msg void OnKillFocusP();
  afx_msg void OnKillFocusH();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowUnit(int mode, float raw);
  CString Shown(float raw) const;
  float Typed(int mode);
  void KillFocus(int mode);
  CNumEdit m_edit[3];
  CSpinButtonCtrl m_spin[3];
};

class CDurnakRestoreDef : public CDialog {
 public:
  explicit CDurnakRestoreDef(CWnd* parent = nullptr);
};

class CDurnakSoftRecover : public CDialog {
 public:
  explicit CDurnakSoftRecover(CWnd* parent = nullptr);
  int m_nodeId = -1;
  CString m_deviceName;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  DECLARE_MESSAGE_MAP()
};

// The cap of L of the two travel speeds: ratio x 6.8 / 18.63 + 0.9.
float LowModeSpeedCap(int gearRatio);
