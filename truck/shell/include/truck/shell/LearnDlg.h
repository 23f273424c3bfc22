// The learn dialogs: the list of learnable handles (CLearnDlg, dialog 151,
// with its owner-drawn list CLearn) and the learn of one handle's neutral
// position from its live reading (CLrnHandle, dialog 150). The items are the
// learn section of the truck data block (LearnSection, TruckData.h).
#pragma once

#include <afxwin.h>

#include <cstdint>

#include "truck/shell/TruckData.h"

class CLearnDlg;

class CLearn : public CListBox {
 public:
  CLearnDlg* m_owner = nullptr;
  void DrawItem(LPDRAWITEMSTRUCT dis) override;
  void MeasureItem(LPMEASUREITEMSTRUCT mis) override;
  afx_msg void OnSelChange();

 protected:
  DECLARE_MESSAGE_MAP()
};

class CLrnHandle : public CDialog {
 public:
  CLrnHandle(const CString& title, const CString& prompt, std::uint16_t liveAddress, CWnd* parent = nullptr);
  std::uint8_t m_errorCount = 0;
  std::uint8_t m_result = 0;
  std::uint16_t m_liveAddress;
  CString m_title, m_prompt;
  unsigned m_liveValue = 0;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  DECLARE_MESSAGE_MAP()
};

class CLearnDlg : public CDialog {
 public:
  // The items are the section's; a learn replaces an item's learned value.
  explicit CLearnDlg(LearnSection& items, CWnd* parent = nullptr);
  LearnSection& m_items;
  CLearn m_list;
  static CString TitleOf(const LearnItem& item);
  static CString PromptOf(const LearnItem& item);
  // A row chosen: the learn of its item (type 1).
  void LearnItemAt(int row);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  // Re-establishes the service link (connect and the link routine).
  void Reconnect();
  DECLARE_MESSAGE_MAP()
};
