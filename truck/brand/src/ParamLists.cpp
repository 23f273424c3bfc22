#include "truck/brand/ParamLists.h"

#include <truck/tables/brand.h>
#include <truck/tables/text.h>
#include "truck/ui/ShellGlobals.h"

#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/Durnak.h"

namespace {

// The alarm rows show their options only while an alarm is active (bit 2 of
// the lights word stands for it).
std::uint32_t AlarmGate() { return AlarmActive ? 0x04u : 0u; }

// Parameters whose value is a bit mask, so an option's position cannot be had from value minus min
// as for a "List" entry.
bool IsBitField(const truck::TruckParam& e) {
  return e.format == "TAlarm" || e.format == "LAlarm" || e.format == "PBAlarm" || e.format == "Lights" ||
         (e.index == 0x2006 && e.subIndex == 0x23);
}

}  // namespace

std::string GetListOption(const std::string& options, int n) { return truck::pickOption(options, n); }

std::string LphCellText(const truck::LphParam& e, int mode, int gearRatio) {
  const double v = mode == 0 ? e.valueL : mode == 1 ? e.valueP : e.valueH;
  const double d = e.divisor;
  const std::string text = truck::formatDouble(e.format, v / d);
  // Both conversions work on the scaled value: 1000 with divisor 10 shows as 100 Hz and 100 * 30 =
  // 3000 rpms. With a gear ratio of 30 the mph form gives 100 * 30 * 0.621 / 30 = 62.1.
  if (e.unit == "Hz") return text + "Hz" + truck::formatDouble("(%4.0f rpms)", v * 30.0 / d);
  if (e.unit == "Hz mph") return text + "Hz" + truck::formatDouble("(%4.1f mph)", v * 30.0 * 0.621 / (d * gearRatio));
  return text + " " + e.unit;
}

std::string GeneralCellText(const truck::TruckParam& e, int gearRatio) {
  return truck::generalListText(e, float(gearRatio), AlarmGate());
}

// The widths are wider than the resource's (150/120, 150 and 100) so that
// the texts fit in the toolkit's font.
void CDurnakgen::InitColumns() {
  SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  InsertColumn(0, L"Truck Configuration", LVCFMT_LEFT, 210);  // 180 cuts "Switch Input Speed Percent"
  InsertColumn(1, L"Value", LVCFMT_CENTER, 130);
}

int CDurnakgen::FillList(std::span<truck::TruckParam> table, bool refreshOnly) {
  if (!refreshOnly) DeleteAllItems();
  m_table = table;
  int row = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const truck::TruckParam& e = table[i];
    // The row number advances only for shown entries, so a refresh meets the same rows only while
    // the levels are as they were at the full fill.
    if (e.level < 1) continue;
    if (!refreshOnly) InsertItem(row, ToCString(e.name));
    SetItemText(row, 1, ToCString(GeneralCellText(e, TruckGearRatio)));
    SetItemData(row, DWORD_PTR(i));
    ++row;
  }
  return 0;
}

bool CDurnakgen::EditEntry(int index) {
  if (m_table.empty() || index < 0 || std::size_t(index) >= m_table.size()) return false;
  truck::TruckParam& e = m_table[std::size_t(index)];
  if (IsBitField(e) || e.format == "List") {
    std::optional<int> shown = truck::optionPosition(e, AlarmGate());
    int initial;
    // Adding 0.2 before truncation keeps a float just below a whole number from losing one: value
    // 2.9999 with min 1 gives index 2, and saving index 2 gives 3 again.
    if (e.format == "List")
      initial = int(e.value + 0.2f) - int(e.min);
    else if (!shown)
      return false;  // a mask without a bit in the low byte: nothing to choose
    else
      initial = *shown;
    CDurnakLentry dlg;
    dlg.m_options = ToCString(e.help);
    dlg.m_label = ToCString(e.name + "\n" + e.help);
    dlg.m_index = initial;
    // An unchanged or missing choice counts as no edit, so the battery prompts below do not appear
    // for it.
    if (dlg.DoModal() != IDOK || dlg.m_index == initial || dlg.m_index < 0) return false;
    // Both confirmations come before the value is written; refusing either leaves the entry as it
    // was.
    if (e.format == "List" && e.name == "Battery Type") {
      if (AfxMessageBox(L"Changing the battery type will cause the truck to restart and reset defaults, "
                        L"Continue?",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
      CDurnakRestoreDef confirm;
      if (confirm.DoModal() != IDOK) return false;
    }
    if (e.format == "List") {
      e.value = float(dlg.m_index) + e.min;
      return true;
    }
    return truck::chooseOption(e, dlg.m_index);
  }
  CDurnakParamEntry dlg;
  dlg.m_entry = &e;
  if (dlg.DoModal() != IDOK || dlg.m_value == e.value) return false;
  e.value = dlg.m_value;
  return true;
}

void CDurnakLPH::InitColumns(const wchar_t* title) {
  SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  InsertColumn(0, title, LVCFMT_LEFT, 150);
  InsertColumn(1, L"L", LVCFMT_CENTER, 125);
  InsertColumn(2, L"P", LVCFMT_CENTER, 125);
  InsertColumn(3, L"H", LVCFMT_CENTER, 125);
}

int CDurnakLPH::FillList(std::span<truck::LphParam> table, bool refreshOnly) {
  if (!refreshOnly) DeleteAllItems();
  m_table = table;
  int row = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const truck::LphParam& e = table[i];
    if (!truck::isListed(e)) continue;
    if (!refreshOnly) InsertItem(row, ToCString(e.name));
    for (int m = 0; m < 3; ++m) SetItemText(row, m + 1, ToCString(LphCellText(e, m, TruckGearRatio)));
    SetItemData(row, DWORD_PTR(i));
    ++row;
  }
  Invalidate();
  return 0;
}

bool CDurnakLPH::EditEntry(int index) {
  if (m_table.empty() || index < 0 || std::size_t(index) >= m_table.size()) return false;
  truck::LphParam& e = m_table[std::size_t(index)];
  CDurnakLPHentry dlg;
  dlg.m_entry = &e;
  if (dlg.DoModal() != IDOK) return false;
  bool changed = false;
  for (int m = 0; m < 3; ++m) {
    // Comparing each value lets OK without a difference return false.
    if (dlg.m_values[m] != e.valueFor(m)) {
      e.valueFor(m) = dlg.m_values[m];
      changed = true;
    }
  }
  return changed;
}
