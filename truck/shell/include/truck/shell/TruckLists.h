// The lists of the truck setup dialog that host their own editing controls:
// the option list (check lines, choice lines with a drop-down list, numeric
// lines with an edit field and spin), the meter list (an edit and spin per
// meter) and the configuration item list (a drop-down list, or an edit and
// spin, per item; data-block items copy vehicle-manager memory to and from
// files). The values they edit live in the tables of truck/shell/TruckData.h.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "truck/shell/TruckData.h"

// Reads of vehicle-manager memory the lists make while they fill.
struct TruckReads {
  std::function<std::uint8_t(std::uint16_t)> readByte;
  std::function<std::uint16_t(std::uint16_t)> readWord;
};

// "Truck Options" (list 1020): the option table's lines and their controls.
class COptions : public CCheckListBox {
 public:
  static constexpr UINT kEditId = 110;
  static constexpr UINT kComboId = 111;
  static constexpr UINT kSpinId = 104;

  COptions();
  ~COptions() override;

  // Rebuilds the lines and controls from the table's working bytes; the
  // choice and numeric values are read from the truck. Without an
  // identified truck (or valid data) no drop-down list has a chosen entry.
  void FillList(OptionTable& table, const TruckReads& reads, bool identified);
  // Takes the lines' states back into the table's working bytes.
  void CollectValues();
  // False, after "Please make a selection for " + name, for the first choice
  // line whose drop-down list has no chosen entry.
  bool ValidateSelections();

  CComboBox* ComboOf(std::size_t choice) const;
  CEdit* EditOf(std::size_t numeric) const;
  // The control that leaves the dialog without sending (its EXIT): a
  // numeric line left for it is not checked, so that no refusal holds the
  // way out back until the line is mended (sending still refuses it).
  std::function<bool(const CWnd* gaining)> leavesWithoutSending;

  BOOL PreTranslateMessage(MSG* pMsg) override;
  void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
  void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) override;

 protected:
  enum Kind : DWORD_PTR { kCheck = 1, kChoice = 2, kNumeric = 3 };
  static DWORD_PTR LineData(Kind kind, std::size_t index) { return (DWORD_PTR(kind) << 16) | index; }
  static Kind KindOf(DWORD_PTR data) { return static_cast<Kind>(data >> 16); }
  static std::size_t IndexOf(DWORD_PTR data) { return data & 0xFFFF; }
  // The control of a line (none for a check line).
  CWnd* ControlOf(int line) const;
  int LineOfControl(const CWnd* control) const;
  void MoveToLine(int line);
  void ReleaseControls();
  int NameWidth(CDC& dc, int line) const;

  afx_msg void OnSelChange();
  afx_msg BOOL OnCheckChange();
  afx_msg LRESULT OnBoxClickDone(WPARAM, LPARAM);
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnEditSetFocus();
  afx_msg void OnEditKillFocus();
  DECLARE_MESSAGE_MAP()

  OptionTable* m_table = nullptr;
  std::vector<std::unique_ptr<CComboBox>> m_combos;
  std::vector<std::unique_ptr<CEdit>> m_edits;
  std::vector<std::unique_ptr<CSpinButtonCtrl>> m_spins;
  CEdit* m_editing = nullptr;
  bool m_checkingRange = false;
  bool m_boxToggled = false;  // the check list box toggled a line in the click now handled
  CFont m_font;
};

// "Meters:" (list 1007): one row per meter, its name and an edit with spin.
class CMeters : public CListBox {
 public:
  static constexpr UINT kEditId = 105;
  static constexpr UINT kSpinId = 104;

  CMeters();
  ~CMeters() override;

  // Shows the table's meters (hides the list and its label, 1059, when
  // there are none); values decoded for link type commType.
  void FillList(MeterTable& table, int commType, bool dataValid);
  // Every edit's text as its meter's value and new words; the first text
  // refused (its refusal names the meter, and its row is kept), or "".
  std::string TakeEditedValues(int commType, int& refusedRow);
  void SelectFirst();
  void FocusRow(int row);
  CEdit* EditOf(std::size_t meter) const;

  BOOL PreTranslateMessage(MSG* pMsg) override;
  void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
  void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) override;

 protected:
  int RowOfControl(const CWnd* control) const;
  afx_msg void OnEditChange();
  afx_msg void OnSelChange();
  DECLARE_MESSAGE_MAP()

  MeterTable* m_table = nullptr;
  std::vector<std::unique_ptr<CEdit>> m_edits;
  std::vector<std::unique_ptr<CSpinButtonCtrl>> m_spins;
  int m_labelWidth = 0;
  bool m_filling = false;
  CFont m_font;
};

// The configuration item list (control 1057): a label cell and an in-place
// control per item. It only shows the items; their owner keeps them.
class CListCfg : public CListBox {
 public:
  static constexpr UINT kEditId = 110;
  static constexpr UINT kComboId = 111;
  static constexpr UINT kSpinId = 109;

  // What the data-block commands need from the open truck setup: the model
  // folder's number, the default file name and the link's transfers.
  struct Host {
    std::function<std::uint16_t()> truckModel;
    std::function<CString()> defaultFileName;  // model text "-" serial text
    std::function<bool(std::uint16_t, std::uint8_t*, int)> readBytes;
    std::function<void(std::uint16_t, std::uint8_t)> writeByte;
  };

  CListCfg();
  ~CListCfg() override;

  void SetHost(Host host) { m_host = std::move(host); }
  // Appends a line carrying the item and creates its control.
  int AddConfigItem(ConfigItem& item);
  void SelectFirst();
  ConfigItem* ItemAt(int line) const;
  CComboBox* ComboOf(int line) const;
  CEdit* EditOf(int line) const;
  CSpinButtonCtrl* SpinOf(int line) const;
  // The item list's operations on the lines.
  // Every line's control shows its item's default (index -1), or one line's.
  void ShowConfigItems(int index = -1);
  // The first non-zero ReadControl answer of the lines (data blocks skipped).
  int ConfigItemsChanged();
  // Writes every line's changed item; the number of lines.
  int WriteConfigItems(const ConfigItem::ReadByteFn& readByte, const ConfigItem::ReadWordFn& readWord,
                       const std::function<void(std::uint16_t, std::uint8_t)>& writeByte,
                       const std::function<void(std::uint16_t, std::uint16_t)>& writeWord);
  // An item's value from its control (nonzero when changed or defaulted).
  int ReadControl(int line);
  void ShowValue(int line);
  void Clear();

  BOOL PreTranslateMessage(MSG* pMsg) override;
  void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
  void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) override;

 protected:
  struct Line {
    ConfigItem* item = nullptr;
    std::unique_ptr<CComboBox> combo;
    std::unique_ptr<CEdit> edit;
    std::unique_ptr<CSpinButtonCtrl> spin;
  };
  // The line whose control has the focus, -1 for none.
  int LineInFocus() const;
  void FocusLine(int line);
  void ReadBlockToFile(Line& line);
  void WriteBlockFromFile(Line& line);
  CString StartFolder() const;

  afx_msg void OnSelChange();
  afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg void OnSpinDelta(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnEditSetFocus();
  afx_msg void OnEditKillFocus();
  afx_msg void OnComboCloseUp();
  DECLARE_MESSAGE_MAP()

  std::vector<std::unique_ptr<Line>> m_lines;
  int m_remembered = -1;
  bool m_refusing = false;
  int m_labelUnit = 0;
  int m_lineHeight = 24;
  Host m_host;
  CFont m_font;
};
