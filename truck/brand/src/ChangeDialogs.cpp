#include "truck/brand/ChangeDialogs.h"

#include <cmath>
#include <cwchar>

#include "support/NumberText.h"
#include <truck/tables/text.h>
#include "truck/ui/ShellGlobals.h"

#include "truck/brand/Durnak.h"
#include "truck/brand/resource.h"

namespace {

constexpr COLORREF kBlue = RGB(0, 0, 255);

CString Format(const std::string& format, double v) { return ToCString(truck::formatDouble(format, v)); }

// The whole typed text as one decimal number, read by the programs' one
// reader (support/NumberText.h): not a number (NaN) for any other text, an
// empty one, a lone sign or point, a number with more after it ("1-2",
// "1.2.3") or one beyond a double, so that no part of a text is taken for the
// value.
float Scan(CWnd* edit) {
  CString text;
  edit->GetWindowText(text);
  const support::NumberRead read = support::ReadNumber(std::wstring_view(text.GetString(), size_t(text.GetLength())));
  if (!read || !std::isfinite(float(read.value))) return std::nanf("");
  return float(read.value);
}

// A shown number in the truck's raw units, which are whole: the nearest one,
// as the field shows it (1.05 at a scale of 100 is 105, where the product in
// single precision lies just below it and would be written as 104).
float RawUnits(float shown, float scale) { return std::round(shown * scale); }

// The value of mode 0 (L), 1 (P) or 2 (H) that the entry holds.
float Held(const truck::LphParam& e, int mode) { return mode == 0 ? e.valueL : mode == 1 ? e.valueP : e.valueH; }

// Within [lower, upper]; never for a text that was no number.
bool Within(float x, float lower, float upper) { return x >= lower && x <= upper; }

// The refusal of a typed text the field cannot take.
CString Refusal(const CString& typed, float x, float lower) {
  if (std::isnan(x)) return typed + L" is not a number,";
  return typed + (x < lower ? L" is less than minimum," : L" is greater than maximum,");
}

// The unit and conversion texts of a raw value.
void UnitTexts(const std::string& unit, float raw, float scale, const wchar_t* mphFormat, CString* unitText,
               CString* conversion) {
  wchar_t buf[64] = L"";
  if (unit == "Hz mph") {
    *unitText = L"Hz";
    std::swprintf(buf, 64, mphFormat, double(raw) * 30 * 0.621 / (double(scale) * TruckGearRatio));
  } else if (unit == "Hz") {
    *unitText = ToCString(unit);
    std::swprintf(buf, 64, L"%4.1f rpm", double(raw) * 30 / double(scale));
  } else {
    *unitText = ToCString(unit);
  }
  *conversion = buf;
}

// The dialogs' one blue static.
HBRUSH BlueStatic(CDialog* dlg, CDC* dc, CWnd* wnd, UINT ctlColor, int id, HBRUSH brush) {
  if (wnd && wnd->GetDlgCtrlID() == id) dc->SetTextColor(kBlue);
  return brush;
}

}  // namespace

float LowModeSpeedCap(int gearRatio) { return float(gearRatio) * 6.8f / 18.63f + 0.9f; }

// ------------------------------------------------------------------ list choice

BEGIN_MESSAGE_MAP(CDurnakLentry, CDialog)
ON_CBN_CLOSEUP(IDC_LENTRY_COMBO, &CDurnakLentry::OnCloseUp)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CDurnakLentry::CDurnakLentry(CWnd* parent) : CDialog(IDD_DURNAK_LENTRY, parent) { RegisterBrandResources(); }

BOOL CDurnakLentry::OnInitDialog() {
  CDialog::OnInitDialog();
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_LENTRY_COMBO));
  CString rest = m_options;
  for (int comma; (comma = rest.Find(L',')) >= 0; rest = rest.Mid(comma + 1)) combo->AddString(rest.Left(comma));
  combo->AddString(rest);
  combo->SetCurSel(m_index);
  SetDlgItemText(IDC_LENTRY_LABEL, m_label);
  return TRUE;
}

void CDurnakLentry::OnCloseUp() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_LENTRY_COMBO));
  m_index = combo->GetCurSel();
  m_selected.Empty();
  if (m_index >= 0) combo->GetLBText(m_index, m_selected);
}

HBRUSH CDurnakLentry::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  return BlueStatic(this, dc, wnd, ctlColor, IDC_LENTRY_LABEL, CDialog::OnCtlColor(dc, wnd, ctlColor));
}

// ------------------------------------------------------------------ number

BEGIN_MESSAGE_MAP(CDurnakParamEntry, CDialog)
ON_NOTIFY(UDN_DELTAPOS, IDC_PARAM_SPIN, &CDurnakParamEntry::OnDeltaPos)
ON_EN_KILLFOCUS(IDC_PARAM_EDIT, &CDurnakParamEntry::OnKillFocusEdit)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CDurnakParamEntry::CDurnakParamEntry(CWnd* parent) : CDialog(IDD_DURNAK_PARAM_ENTRY, parent) {
  RegisterBrandResources();
}

void CDurnakParamEntry::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_PARAM_EDIT, m_edit);
  DDX_Control(dx, IDC_PARAM_SPIN, m_spin);
}

CString CDurnakParamEntry::Shown(float raw) const { return Format(m_entry->format, raw / m_entry->scale); }

float CDurnakParamEntry::Typed() { return RawUnits(Scan(&m_edit), m_entry->scale); }

void CDurnakParamEntry::ShowUnit(float raw) {
  CString unit, conversion;
  UnitTexts(m_entry->unit, raw, m_entry->scale, L"%3.1f mph", &unit, &conversion);
  SetDlgItemText(IDC_PARAM_UNIT, unit);
  SetDlgItemText(IDC_PARAM_CONVERSION, conversion);
}

BOOL CDurnakParamEntry::OnInitDialog() {
  CDialog::OnInitDialog();
  const truck::TruckParam& e = *m_entry;
  SetDlgItemText(IDC_PARAM_TITLE, ToCString(e.name + "\n" + e.help));
  ShowUnit(e.value);
  CString unit;
  GetDlgItemText(IDC_PARAM_UNIT, unit);
  SetDlgItemText(IDC_ENTRY_MIN, L"Min: " + Shown(e.min) + L" " + unit);
  SetDlgItemText(IDC_ENTRY_MAX, L"Max: " + Shown(e.max) + L" " + unit);
  m_spin.SetRange32(int(e.min), int(e.max));
  m_edit.m_spin = &m_spin;
  m_edit.m_lower = int(e.min);
  m_edit.m_upper = int(e.max);
  m_edit.m_scale = int(e.scale);
  m_edit.SetWindowText(Shown(e.value));
  return TRUE;
}

void CDurnakParamEntry::OnDeltaPos(NMHDR* nm, LRESULT* result) {
  const auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
  float x = Typed();
  if (std::isnan(x)) x = m_entry->value;  // the arrows step from the entry's value
  x += float(ud->iDelta > 0 ? 1 : -1);
  if (x < m_entry->min)
    x = m_entry->max;
  else if (x > m_entry->max)
    x = m_entry->min;
  ShowUnit(x);
  m_edit.SetWindowText(Shown(x));
  *result = 0;
}

void CDurnakParamEntry::OnKillFocusEdit() {
  CString typed;
  m_edit.GetWindowText(typed);
  float x = Typed();
  if (!Within(x, m_entry->min, m_entry->max)) {
    AfxMessageBox(Refusal(typed, x, m_entry->min));
    SetFocus();
    x = m_entry->value;
  }
  ShowUnit(x);
  m_edit.SetWindowText(Shown(x));
}

void CDurnakParamEntry::OnOK() {
  const float x = RawUnits(Scan(&m_edit), float(m_edit.m_scale));
  if (!Within(x, m_entry->min, m_entry->max)) {
    AfxMessageBox(L"Value out of range");
    return;
  }
  m_value = x;
  CDialog::OnOK();
}

HBRUSH CDurnakParamEntry::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  return BlueStatic(this, dc, wnd, ctlColor, IDC_PARAM_TITLE, CDialog::OnCtlColor(dc, wnd, ctlColor));
}

// ------------------------------------------------------------------ L, P, H

namespace {
constexpr int kEdits[3] = {IDC_LPH_EDIT_L, IDC_LPH_EDIT_P, IDC_LPH_EDIT_H};
constexpr int kSpins[3] = {IDC_LPH_SPIN_L, IDC_LPH_SPIN_P, IDC_LPH_SPIN_H};
constexpr int kUnits[3] = {IDC_LPH_UNIT_L, IDC_LPH_UNIT_P, IDC_LPH_UNIT_H};
constexpr int kConversions[3] = {IDC_LPH_CONV_L, IDC_LPH_CONV_P, IDC_LPH_CONV_H};
}  // namespace

BEGIN_MESSAGE_MAP(CDurnakLPHentry, CDialog)
ON_NOTIFY_RANGE(UDN_DELTAPOS, IDC_LPH_SPIN_L, IDC_LPH_SPIN_H, &CDurnakLPHentry::OnDeltaPos)
ON_EN_KILLFOCUS(IDC_LPH_EDIT_L, &CDurnakLPHentry::OnKillFocusL)
ON_EN_KILLFOCUS(IDC_LPH_EDIT_P, &CDurnakLPHentry::OnKillFocusP)
ON_EN_KILLFOCUS(IDC_LPH_EDIT_H, &CDurnakLPHentry::OnKillFocusH)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CDurnakLPHentry::CDurnakLPHentry(CWnd* parent) : CDialog(IDD_DURNAK_LPH_ENTRY, parent) { RegisterBrandResources(); }

void CDurnakLPHentry::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  for (int m = 0; m < 3; ++m) {
    DDX_Control(dx, kEdits[m], m_edit[m]);
    DDX_Control(dx, kSpins[m], m_spin[m]);
  }
}

CString CDurnakLPHentry::Shown(float raw) const { return Format(m_entry->format, raw / float(m_entry->divisor)); }

float CDurnakLPHentry::Typed(int mode) { return RawUnits(Scan(&m_edit[mode]), float(m_entry->divisor)); }

void CDurnakLPHentry::ShowUnit(int mode, float raw) {
  CString unit, conversion;
  UnitTexts(m_entry->unit, raw, float(m_entry->divisor), L"%3.2f mph", &unit, &conversion);
  SetDlgItemText(kUnits[mode], unit);
  SetDlgItemText(kConversions[mode], conversion);
}

BOOL CDurnakLPHentry::OnInitDialog() {
  CDialog::OnInitDialog();
  const truck::LphParam& e = *m_entry;
  SetDlgItemText(IDC_LPH_TITLE, ToCString(e.name + " - " + e.help));
  const float values[3] = {e.valueL, e.valueP, e.valueH};
  for (int m = 0; m < 3; ++m) ShowUnit(m, values[m]);
  CString unit;
  GetDlgItemText(IDC_LPH_UNIT_L, unit);
  const CString u = L" " + unit;
  SetDlgItemText(IDC_ENTRY_MIN, L"Min: " + Shown(e.min) + u);
  SetDlgItemText(IDC_ENTRY_MAX, L"Max: " + Shown(e.max) + u);
  for (int m = 0; m < 3; ++m) {
    m_upper[m] = e.max;
    m_spin[m].SetRange32(int(e.min), int(e.max));
    m_edit[m].m_spin = &m_spin[m];
    m_edit[m].m_lower = int(e.min);
    m_edit[m].m_upper = int(e.max);
    m_edit[m].m_scale = e.divisor;
  }
  if (e.name == "Max Forward Speed" || e.name == "Max Reverse Speed") {
    const float cap = LowModeSpeedCap(TruckGearRatio);
    m_upper[0] = float(int(cap));
    m_spin[0].SetRange32(int(e.min), int(cap));
    m_edit[0].m_upper = int(cap);
    SetDlgItemText(IDC_ENTRY_MAX, L"Max: " + Shown(e.max) + L"(" + Shown(cap) + L" for L)" + u);
  }
  for (int m = 0; m < 3; ++m) m_edit[m].SetWindowText(Shown(values[m]));
  return TRUE;
}

void CDurnakLPHentry::OnDeltaPos(UINT id, NMHDR* nm, LRESULT* result) {
  const int mode = int(id) == IDC_LPH_SPIN_L ? 0 : int(id) == IDC_LPH_SPIN_P ? 1 : 2;
  const auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
  float x = Typed(mode);
  if (std::isnan(x)) x = Held(*m_entry, mode);  // the arrows step from the entry's value
  x += float(ud->iDelta > 0 ? 1 : -1);
  if (x < m_entry->min)
    x = m_upper[mode];
  else if (x > m_upper[mode])
    x = m_entry->min;
  ShowUnit(mode, x);
  m_edit[mode].SetWindowText(Shown(x));
  *result = 0;
}

void CDurnakLPHentry::KillFocus(int mode) {
  CString typed;
  m_edit[mode].GetWindowText(typed);
  float x = Typed(mode);
  if (!Within(x, m_entry->min, m_upper[mode])) {
    AfxMessageBox(Refusal(typed, x, m_entry->min));
    SetFocus();
    x = Held(*m_entry, mode);
  }
  ShowUnit(mode, x);
  m_edit[mode].SetWindowText(Shown(x));
}

void CDurnakLPHentry::OnKillFocusL() { KillFocus(0); }
void CDurnakLPHentry::OnKillFocusP() { KillFocus(1); }
void CDurnakLPHentry::OnKillFocusH() { KillFocus(2); }

// OK (also Enter, which leaves the field's focus where it is, so that its
// check when left never ran): a mode whose text the range does not hold is
// refused as when its field is left, its entry's value put back, and the
// dialog stays open; no value outside the range is ever an output.
void CDurnakLPHentry::OnOK() {
  bool unchanged[3] = {};
  for (int m = 0; m < 3; ++m) {
    CString typed;
    m_edit[m].GetWindowText(typed);
    const float held = Held(*m_entry, m);
    // A mode that still shows the entry's value gives that value back as it
    // is, also one outside the range that the truck held: nothing new is sent.
    unchanged[m] = CString(typed).Trim() == Shown(held).Trim();
    const float x = Typed(m);
    if (unchanged[m] || Within(x, m_entry->min, m_upper[m])) continue;
    // The text is put back first: the box takes the focus from the field,
    // whose own check then finds the entry's value.
    ShowUnit(m, held);
    m_edit[m].SetWindowText(Shown(held));
    AfxMessageBox(Refusal(typed, x, m_entry->min));
    m_edit[m].SetFocus();
    m_edit[m].SetSel(0, -1);
    return;
  }
  for (int m = 0; m < 3; ++m) m_values[m] = unchanged[m] ? Held(*m_entry, m) : Typed(m);
  CDialog::OnOK();
}

HBRUSH CDurnakLPHentry::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  return BlueStatic(this, dc, wnd, ctlColor, IDC_LPH_TITLE, CDialog::OnCtlColor(dc, wnd, ctlColor));
}

// ------------------------------------------------------------------ restore and recovery

CDurnakRestoreDef::CDurnakRestoreDef(CWnd* parent) : CDialog(IDD_DURNAK_RESTORE_DEF, parent) {
  RegisterBrandResources();
}

namespace {
struct RecoverRow {
  const wchar_t* text;
  int node;
};
constexpr RecoverRow kRecoverRows[] = {
    {L"Durezev Adudaze", 4},          {L"Armrest", 8},
    {L"Operator Display", 12},        {L"Hydraulic Control", 9},
    {L"Traction Amplifier(DA2M)", 2}, {L"Traction Slave(DA2S)", 3},
    {L"Traction Amplifier(AC3T)", 2}, {L"Traction Amplifier(AC4T)", 2},
    {L"Traction Amplifier(AEM2)", 2}, {L"Traction Slave(AEM2)", 3},
    {L"Lift Amplifier(AC2P)", 5},     {L"Lift Amplifier(AC3P)", 5},
    {L"Lift Amplifier(AEP2)", 5},
};
}  // namespace

BEGIN_MESSAGE_MAP(CDurnakSoftRecover, CDialog)
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

CDurnakSoftRecover::CDurnakSoftRecover(CWnd* parent) : CDialog(IDD_DURNAK_SOFT_RECOVER, parent) {
  RegisterBrandResources();
}

BOOL CDurnakSoftRecover::OnInitDialog() {
  CDialog::OnInitDialog();
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_RECOVER_LIST));
  combo->ResetContent();
  for (int i = 0; i < int(std::size(kRecoverRows)); ++i) {
    combo->InsertString(i, kRecoverRows[i].text);
    combo->SetItemData(i, DWORD_PTR(kRecoverRows[i].node));
  }
  return TRUE;
}

void CDurnakSoftRecover::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  if (show) static_cast<CComboBox*>(GetDlgItem(IDC_RECOVER_LIST))->ShowDropDown(TRUE);
}

void CDurnakSoftRecover::OnOK() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_RECOVER_LIST));
  const int sel = combo->GetCurSel();
  if (sel >= 0) {
    m_nodeId = int(combo->GetItemData(sel));
    combo->GetLBText(sel, m_deviceName);
  } else {
    m_nodeId = -1;
    m_deviceName.Empty();
  }
  CDialog::OnOK();
}

void CDurnakSoftRecover::OnCancel() {
  m_nodeId = -1;
  CDialog::OnCancel();
}
