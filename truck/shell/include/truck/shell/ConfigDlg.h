// CConfig (dialog 147, "Configuration"): the vehicle manager's configuration
// items in a CListCfg, saved, reset to their factory defaults, or left.
#pragma once

#include <afxwin.h>

#include "truck/shell/TruckData.h"
#include "truck/shell/TruckLists.h"

class CErgIf;

// Fills the list with the set's items that read from the truck (their
// condition holds).
void FillConfigItemList(ConfigItemSet& set, CListCfg& list, const TruckReads& reads);

class CConfig : public CDialog {
 public:
  // The items are the open truck setup's; the dialog edits them.
  explicit CConfig(ConfigItemSet& items, CWnd* pParent = nullptr);

  // Writes the changed items; without a factory-defaults address the check
  // word is brought up to date and the truck restarted and read again.
  void SaveChanges();

  CListCfg m_list;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override;
  void Refill();
  afx_msg void OnSaveAndExit();
  afx_msg void OnResetDefaults();
  afx_msg void OnHelp();
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()

  ConfigItemSet& m_items;
};
