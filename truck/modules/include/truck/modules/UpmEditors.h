// The UPM dialog's value editors: CUpmEdit (272, a number), CUpmListEntry
// (271, a choice), CUpmSlider (277, an ON/OFF threshold), CUpmTextEdit (275,
// a text) and CFloatEdit, the edit that takes only the characters of an
// unsigned decimal number. None of them touches the module.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdialogex.h>

#include <optional>
#include <vector>
#include <string>

class CFloatEdit : public CEdit {
 protected:
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  DECLARE_MESSAGE_MAP()
};

// The typed text in units of the format's last decimal ("%d", "%.1f",
// "%.2f"), decimals beyond it cut; none when the text is not a number.
std::optional<long long> UpmEditUnits(const CString& text, const CString& format);
// The value in units shown with the format.
CString UpmEditText(long long value, const CString& format);

class CUpmEdit : public CDialogEx {
 public:
  explicit CUpmEdit(CWnd* parent = nullptr);
  int minimum = 0;
  int maximum = 0;
  int value = 0;
  CString title;
  CString format = L"%d";
  CString label;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnSpin(NMHDR* nm, LRESULT* result);
  afx_msg void OnEditChange();
  DECLARE_MESSAGE_MAP()
  CFloatEdit m_edit;
  CSpinButtonCtrl m_spin;
  CString m_shown;  // the text the dialog opened with
};

class CUpmListEntry : public CDialogEx {
 public:
  explicit CUpmListEntry(CWnd* parent = nullptr);
  int mode = 1;
  int selection = 0;
  CString text;
  const CString* choices = nullptr;
  int count = 0;

  // The fixed truck-model list of mode 6.
  static const std::vector<CString>& TruckModels();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  DECLARE_MESSAGE_MAP()
  CComboBox m_list;
  std::vector<CString> m_entries;
};

class CUpmSlider : public CDialogEx {
 public:
  explicit CUpmSlider(CWnd* parent = nullptr);
  float low = 0;
  float high = 0;
  float volts = 0;
  UINT percent = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
  afx_msg void OnVoltsLeft();
  afx_msg void OnPercentLeft();
  DECLARE_MESSAGE_MAP()
  void FromPercent();
  CSliderCtrl m_track;
};

class CUpmTextEdit : public CDialogEx {
 public:
  explicit CUpmTextEdit(CWnd* parent = nullptr);
  CString text;
  CString title;
  CString note;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  DECLARE_MESSAGE_MAP()
};
