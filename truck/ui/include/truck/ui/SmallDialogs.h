// Small modal dialogs of the service program: the numeric entry, the save
// settings question, the code 96 read/clear dialog, the drawbar speed, the
// erase confirmation of the vehicle manager's software and the about box.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdialogex.h>

#include <cstdint>

class CNumericEntry : public CDialog {
 public:
  explicit CNumericEntry(CWnd* pParent = nullptr);

  CString m_heading;
  CString m_label;
  CString m_format;  // printf format of one floating-point number
  int m_rawValue = 0;
  int m_scale = 0;      // raw units per displayed unit
  int m_increment = 0;  // raw units
  int m_maximum = 0;
  int m_minimum = 0;
  float m_value = 0;  // displayed value
  CString m_units;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnDeltaPosSpin(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnChangeValue();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowValue();
  void ShowMph();
  bool m_showing = false;
};

class CSaveSettings : public CDialogEx {
 public:
  enum Result { Cancelled = 0, Ok = 1, Change = 2, SaveLocal = 3 };
  explicit CSaveSettings(CWnd* pParent = nullptr);

  CString m_folder;
  int m_result = Cancelled;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnChange();
  afx_msg void OnSaveLocal();
  DECLARE_MESSAGE_MAP()
};

class CCode96ReadClear : public CDialog {
 public:
  explicit CCode96ReadClear(CWnd* pParent = nullptr);
  CString m_valueText;
  CStatic m_valueStatic;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
};

class CDrawbar : public CDialog {
 public:
  CDrawbar(std::uint8_t maxSpeed, CWnd* pParent = nullptr);

  // The speed in tenths for the four values: the computed speed raised to 35
  // and then held at the maximum, so that the result never exceeds it.
  static unsigned ComputeSpeed(unsigned drawbarDrag, unsigned chassisWeight, unsigned loadWeight,
                               unsigned batteryWeight, unsigned maxSpeed);

  unsigned m_maxSpeed;
  double m_dragSpeed = 0;
  unsigned m_batteryWeight = 1;
  unsigned m_drawbarDrag = 1;
  unsigned m_chassisWeight = 1;
  unsigned m_loadWeight = 1;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  afx_msg void OnKillFocusField();
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()
};

class CEraseVM : public CDialog {
 public:
  CEraseVM(CWnd* pParent, std::uint16_t modelNumber);
  CString m_modelNumber;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  afx_msg void OnViewTable();
  DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  CString m_version;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

// Opens the software-model table in the text viewer, or says that it is missing.
void ShowSoftwareTable();
