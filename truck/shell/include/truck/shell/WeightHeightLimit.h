// CWeightHeightLimit (dialog 212, "Weight vs. Height Limit Specification"):
// the six lifting limits of the truck (maximum weight up to a lift height),
// read from the limit table in vehicle-manager memory and written back word
// by word for the rows the user edited.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <functional>

#include "truck/shell/TruckData.h"

class CWeightHeightLimit : public CDialog {
 public:
  explicit CWeightHeightLimit(CWnd* parent = nullptr);
  struct Row {
    int weightEdit, weightSpin, heightEdit, heightSpin;
    std::uint16_t storedWeight = 0, storedHeight = 0;
    bool edited = false;  // the user typed into one of its boxes
  };
  std::uint16_t m_tableAddress = 0;
  std::uint16_t m_maxWeight = 0, m_maxHeight = 0, m_minHeight = 0;
  int m_subModelIndex = 0;
  CString m_weightList, m_heightList;
  CString m_modelText, m_maxWeightText, m_maxHeightText, m_minHeightText;
  Row m_rows[6];
  bool m_outOfRange = false;
  // After words were written: the truck setup dialog restarts the truck,
  // reconnects and opens this dialog again.
  std::function<void()> m_afterWrite;

  // Takes the weight-height section of the truck data block.
  void ParseLimits(const WeightHeightSection& section);
  // The texts of the current sub-model (and "Model: " before the model text).
  void PrepareTexts();
  // The address of row r's weight (1 to 6); its height lies 2 bytes below.
  std::uint16_t WeightAddress(int r) const { return static_cast<std::uint16_t>(m_tableAddress + 22 - 4 * (r - 1)); }

  static constexpr const wchar_t* kNoMaximums =
      L"The maximum weight and height of this model are not known.\nNo limits can be sent.";

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override { OnSend(); }
  void OnCancel() override;
  afx_msg void OnSend();
  afx_msg void OnExit();
  afx_msg void OnEditChange(UINT id);
  // The value of an edit box (empty: 0), as a 16-bit number.
  std::uint16_t BoxValue(int id);
  bool m_filling = false;
  DECLARE_MESSAGE_MAP()
};
