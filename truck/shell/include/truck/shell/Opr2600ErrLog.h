// COpr2600ErrLog (dialog 266, "Error Log"): the order picker's error log in
// vehicle-manager memory (a circular table of code and state-of-charge
// entries with a count and a position byte), newest entry first, and its
// clearing. Where the log lies comes from the error-log section of the
// truck data block (ErrorLogSection, TruckData.h).
#pragma once

#include <afxcmn.h>

#include <cstdint>

#include "truck/shell/TruckData.h"

class COpr2600ErrLog : public CDialog {
 public:
  explicit COpr2600ErrLog(CWnd* parent = nullptr);
  CListCtrl m_logList;
  std::uint16_t m_tableAddress = 0;
  std::uint16_t m_positionAddress = 0;
  std::uint16_t m_countAddress = 0;
  std::uint8_t m_slotCount = 0;
  std::uint8_t m_entrySize = 0;
  std::uint16_t m_textTableAddress = 0;
  std::uint8_t m_textRecordSize = 0;

  // Takes the parsed error-log section.
  void ParseLogSection(const ErrorLogSection& section);
  void FillLog();
  CString ReadErrorText(std::uint16_t recordAddress);
  void AddLogRow(int row, const CString& text, std::uint8_t stateOfCharge);
  void ClearLogInTruck();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnClearLog();
  DECLARE_MESSAGE_MAP()
};
