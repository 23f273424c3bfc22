// The parameter lists of the truck setup: the general list of TruckParam
// entries and the L/P/H lists. A list formats its table's entries, runs the
// change dialog of an entry and stores the new raw value; it never talks to
// the truck.
#pragma once

#include <afxcmn.h>

#include <span>
#include <string>

#include <truck/tables/records.h>

// Entry n of a comma-separated options text (negative: the first; beyond
// the end: the last).
std::string GetListOption(const std::string& options, int n);

// The value texts of a general entry and of one mode (0 L, 1 P, 2 H) of an
// L/P/H entry, as the lists show them.
std::string GeneralCellText(const truck::TruckParam& e, int gearRatio);
std::string LphCellText(const truck::LphParam& e, int mode, int gearRatio);

class CDurnakgen : public CListCtrl {
 public:
  void InitColumns();
  int FillList(std::span<truck::TruckParam> table, bool refreshOnly);
  bool EditEntry(int index);
  std::span<truck::TruckParam> table() const { return m_table; }

 private:
  std::span<truck::TruckParam> m_table;
};

class CDurnakLPH : public CListCtrl {
 public:
  void InitColumns(const wchar_t* title);
  int FillList(std::span<truck::LphParam> table, bool refreshOnly);
  bool EditEntry(int index);
  std::span<truck::LphParam> table() const { return m_table; }

 private:
  std::span<truck::LphParam> m_table;
};
