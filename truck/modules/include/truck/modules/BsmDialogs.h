// The battery monitor values editor: the entry dialog CApm0Entry (260), the
// value list shared by both BSM dialogs, CPelvane (279, through the
// warehouse accessory's mailbox) and CApm0 (258, the APM00 module dialog,
// whose mailbox is read from the module's version block, with the APM00's
// software library). Both open the battery monitor's software loader over
// their mailbox.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdialogex.h>

#include <cstdint>
#include <memory>
#include <string>

#include "truck/modules/Apm0Software.h"
#include "truck/modules/BsmValues.h"
#include "truck/modules/ModuleLibrary.h"

class CApm0Entry : public CDialog {
 public:
  explicit CApm0Entry(CWnd* parent = nullptr);

  int m_mode = 0;  // 0 list, 1 number, 2 text
  CString m_text;
  CString m_entries[27];
  int m_entryCount = 0;
  int m_presetIndex = 0;
  CString m_currentValue;
  int m_multiplier = 1;
  int m_minimum = 0;
  int m_maximum = 100;
  int m_chosenIndex = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnSpin(NMHDR* nm, LRESULT* result);
  afx_msg void OnListChange();
  // The checks of the typed text; each failure shows its message and puts
  // the focus back into the edit.
  bool Validate();
  DECLARE_MESSAGE_MAP()

  CEdit m_edit;
  CSpinButtonCtrl m_spin;
  CComboBox m_list;
};

// The BSM value list and its buttons over one editor: list set-up, rows,
// colours, the entry dialog and the clear questions.
class BsmListPanel {
 public:
  BsmListPanel(CWnd& owner, CListCtrl& list, BsmEditor& editor) : owner_(owner), list_(list), editor_(editor) {}
  void Setup();
  void Refresh();
  void Activate(int row);
  void CustomDraw(NMHDR* nm, LRESULT* result);
  void ClearCode();
  void ClearAhMeters();

 private:
  CWnd& owner_;
  CListCtrl& list_;
  BsmEditor& editor_;
};

// The battery monitor software loader's channel through a BSM dialog's
// mailbox: a message out is one 0x38 block write (WriteBsmBlock), a message
// in one 0x39 exchange (ReadBsmBlock). An owner without a mailbox address
// passes no editor: every message then fails.
class BsmBlockChannel : public BsmChannel {
 public:
  explicit BsmBlockChannel(BsmEditor* editor) : editor_(editor) {}
  bool SendMessage8(const std::uint8_t (&message)[8]) override { return editor_ && editor_->WriteBlock(message); }
  bool ReceiveMessage8(std::uint8_t (&message)[8]) override { return editor_ && editor_->ReadBlock(message); }

 private:
  BsmEditor* editor_;
};

// "BSM Software": the loader (dialog 261) run modally over the channel, its
// Upload button hidden.
void RunBsmSoftware(CWnd* owner, BsmEditor* editor);

// The BSM's rows as the accessory gateway's dialog read them last, for the
// whole program run.
std::array<BsmRow, kBsmRowCount>& BsmValueTable();

class CPelvane : public CDialogEx {
 public:
  explicit CPelvane(CWnd* parent = nullptr);
  ~CPelvane() override;

  std::uint32_t m_mailboxAddress = 0;  // set by the warehouse accessory dialog
  CListCtrl m_list;
  bool m_readDone = false;  // the start's read has run

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnReadFromBsm();
  afx_msg void OnItemActivate(NMHDR* nm, LRESULT* result);
  afx_msg void OnCustomDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnClearCode();
  afx_msg void OnClearAhMeters();
  afx_msg void OnBsmSoftware();
  afx_msg void OnHelp();
  DECLARE_MESSAGE_MAP()

 private:
  void Ensure();
  void KeepInTable();
  std::unique_ptr<AccessoryBsmMailbox> m_box;
  std::unique_ptr<BsmEditor> m_editor;
  std::unique_ptr<BsmListPanel> m_panel;
};

// A version text of the form "dd.dd" (digits), as a number (2.22 -> 222);
// -1 for anything else ("??.? ").
int Apm0VersionNumber(const std::string& text);

class CApm0 : public CDialog {
 public:
  static const LibraryMember kLibrary;  // the section's member: APM00
  explicit CApm0(CWnd* parent = nullptr);
  ~CApm0() override;

  bool ConnectApm();
  bool RefreshApm();

  CModuleLibrary m_library;
  CListCtrl m_list;
  CButton m_wired;
  std::string m_version = "??.? ";
  bool m_readDone = false;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnReadFromBsm();
  afx_msg void OnItemActivate(NMHDR* nm, LRESULT* result);
  afx_msg void OnCustomDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnClearCode();
  afx_msg void OnClearAhMeters();
  afx_msg void OnBsmSoftware();
  afx_msg void OnWired();
  afx_msg void OnHelp();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  // The software library section: the tree refilled, given its images and
  // shown.
  virtual void RefreshLibrary();
  DECLARE_MESSAGE_MAP()

 private:
  void Fail();
  std::unique_ptr<Apm0BsmMailbox> m_box;
  std::unique_ptr<BsmEditor> m_editor;
  std::unique_ptr<BsmListPanel> m_panel;
};

// The APM00's wired-flag address, read from its version block.
extern std::uint16_t g_apm0WiredFlagAddress;
