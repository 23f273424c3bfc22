/*
 * Modal dialogs that edit one setting each: a number, a choice from a list, a threshold between
 * two voltages, or a text. Input fields such as value, format, mode and percent must be set before
 * the dialog opens, since the start-up code reads them, and the result comes back in the same
 * fields. Numbers are held as whole units of the last shown decimal; UpmEditText and UpmEditUnits
 * convert them to and from text. The slider changes its fields while it is open, so use them only
 * after the dialog returned IDOK.
 */
#include "truck/modules/UpmEditors.h"

#include <cmath>
#include <cwctype>

#include "truck/modules/resource.h"

// ------------------------------------------------------------------ CFloatEdit

BEGIN_MESSAGE_MAP(CFloatEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

void CFloatEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  // Filters typed characters only. A second dot gets through, and text pasted from the context
  // menu does not come this way, so the full text still needs checking by UpmEditUnits.
  if (nChar == VK_BACK || nChar == L'.' || (nChar >= L'0' && nChar <= L'9')) CEdit::OnChar(nChar, nRepCnt, nFlags);
}

// ---------------------------------------------------------------- unit texts

namespace {
// The format is compared as literal text; anything but these two counts as no decimals. Reading
// and writing both use this, so they agree on the scale.
int Decimals(const CString& format) { return format == L"%.1f" ? 1 : format == L"%.2f" ? 2 : 0; }
}  // namespace

// Read digit by digit, so that a shown "12345.67" is 1234567 units exactly
// (through a float it came back a few units off).
std::optional<long long> UpmEditUnits(const CString& text, const CString& format) {
  // With "%.2f", "-3.5" gives 3, then 35, is padded to 350 and returned as -350. An empty result
  // means unreadable text, which is different from zero.
  const int decimals = Decimals(format);
  const std::wstring s(text.GetString());
  std::size_t i = 0;
  while (i < s.size() && std::iswspace(s[i])) ++i;
  const bool negative = i < s.size() && s[i] == L'-';
  if (negative) ++i;
  long long units = 0;
  bool digits = false;
  for (; i < s.size() && std::iswdigit(s[i]); ++i, digits = true) {
    units = units * 10 + (s[i] - L'0');
    // Checked after each digit, so neither the next step nor the scaling by up to 100 can overflow
    // a long long.
    if (units > 1'000'000'000'000LL) return std::nullopt;
  }
  int taken = 0;
  if (i < s.size() && s[i] == L'.') {
    // Digits past the format's decimals are read but dropped, not rounded: "1.29" with "%.1f"
    // gives 12.
    for (++i; i < s.size() && std::iswdigit(s[i]); ++i, digits = true)
      if (taken < decimals) {
        units = units * 10 + (s[i] - L'0');
        ++taken;
      }
  }
  while (i < s.size() && std::iswspace(s[i])) ++i;
  // Refuses text without a digit, such as "", "-" or ".", and anything left over, as in "12a".
  // ".5" is accepted.
  if (!digits || i != s.size()) return std::nullopt;
  for (; taken < decimals; ++taken) units *= 10;
  return negative ? -units : units;
}

CString UpmEditText(long long value, const CString& format) {
  CString text;
  const int decimals = Decimals(format);
  if (decimals == 0) {
    text.Format(L"%lld", value);
    return text;
  }
  const long long scale = decimals == 1 ? 10 : 100;
  const long long whole = std::llabs(value) / scale, part = std::llabs(value) % scale;
  // The sign is written apart because the whole part can be zero: -5 with "%.2f" has whole 0 and
  // part 5 and becomes "-0.05".
  text.Format(decimals == 1 ? L"%s%lld.%01lld" : L"%s%lld.%02lld", value < 0 ? L"-" : L"", whole, part);
  return text;
}

// -------------------------------------------------------------------- CUpmEdit

BEGIN_MESSAGE_MAP(CUpmEdit, CDialogEx)
ON_NOTIFY(UDN_DELTAPOS, IDC_UPM_EDIT_SPIN, &CUpmEdit::OnSpin)
ON_EN_CHANGE(IDC_UPM_EDIT_VALUE, &CUpmEdit::OnEditChange)
END_MESSAGE_MAP()

CUpmEdit::CUpmEdit(CWnd* parent) : CDialogEx(IDD_UPM_EDIT, parent) { RegisterUpmEditorResources(); }

void CUpmEdit::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_UPM_EDIT_VALUE, m_edit);
  DDX_Control(dx, IDC_UPM_EDIT_SPIN, m_spin);
}

BOOL CUpmEdit::OnInitDialog() {
  // Must come first: it runs DoDataExchange, which attaches m_edit and m_spin to their windows.
  CDialogEx::OnInitDialog();
  // By default an up-down control has its maximum below its minimum and counts down on the up
  // arrow. With this range, up gives the positive iDelta that OnSpin expects.
  m_spin.SetRange32(minimum, maximum);
  SetDlgItemText(IDC_UPM_EDIT_TITLE, title);
  SetDlgItemText(IDC_UPM_EDIT_LABEL, label);
  // The value in its own format: the float text form showed at most six
  // digits, so an hour meter came back changed from an OK without typing.
  m_shown = UpmEditText(value, format);
  m_edit.SetWindowText(m_shown);
  return TRUE;
}

void CUpmEdit::OnSpin(NMHDR* nm, LRESULT* result) {
  const auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
  CString text;
  m_edit.GetWindowText(text);
  // Steps by one unit whatever the size of iDelta, so 2.9 with "%.1f" goes from 29 to 30 and shows
  // 3.0. Unreadable text starts from minimum. The result of 1 stops the control from moving its
  // own position, which leaves the box as the only state.
  long long units = UpmEditUnits(text, format).value_or(minimum);
  if (ud->iDelta > 0 && units < maximum) ++units;
  if (ud->iDelta < 0 && units > minimum) --units;
  m_edit.SetWindowText(UpmEditText(units, format));
  m_edit.Invalidate();
  *result = 1;
}

void CUpmEdit::OnEditChange() {
  if (!m_edit.GetSafeHwnd()) return;
  CString text;
  m_edit.GetWindowText(text);
  if (text.IsEmpty()) return;
  const auto units = UpmEditUnits(text, format);
  // Only the upper limit is checked while typing, because a number below minimum may be half
  // typed: with a minimum of 100, the first "1" must pass. OnOK checks both limits.
  if (units && *units > maximum) {
    AfxMessageBox(L"Value entered is out of range", MB_OK);
    m_edit.SetFocus();
  }
}

void CUpmEdit::OnOK() {
  CString text;
  m_edit.GetWindowText(text);
  if (text == m_shown) {
    EndDialog(IDOK);  // nothing typed: the value as given
    return;
  }
  const auto units = UpmEditUnits(text, format);
  if (!units || *units < minimum || *units > maximum) {
    AfxMessageBox(L"Value is out of range", MB_OK);
    m_edit.SetFocus();
    return;
  }
  value = int(*units);
  EndDialog(IDOK);
}

// --------------------------------------------------------------- CUpmListEntry

BEGIN_MESSAGE_MAP(CUpmListEntry, CDialogEx)
END_MESSAGE_MAP()

CUpmListEntry::CUpmListEntry(CWnd* parent) : CDialogEx(IDD_UPM_LIST_ENTRY, parent) { RegisterUpmEditorResources(); }

const std::vector<CString>& CUpmListEntry::TruckModels() {
  static const std::vector<CString> models = {L"518",
                                              L"514",
                                              L"KM",
                                              L"KN",
                                              L"KR",
                                              L"KM",
                                              L"LH",
                                              L"LM",
                                              L"LN",
                                              L"LR",
                                              L"Other Reach",
                                              L"WK",
                                              L"WL",
                                              L"Other Swing Reach",
                                              L"6650",
                                              L"6800",
                                              L"Other CB",
                                              L"Trisk",
                                              L"Other Orderpicker",
                                              L"3700",
                                              L"Other Pallet",
                                              L"Other"};
  return models;
}

void CUpmListEntry::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_UPM_LIST, m_list);
}

BOOL CUpmListEntry::OnInitDialog() {
  CDialogEx::OnInitDialog();
  const wchar_t* prompt = L"";
  switch (mode) {
    case 1:
      m_entries = {L"Low", L"High"};
      prompt = L"Set active state";
      break;
    case 2:
      m_entries = {L"3v", L"5v", L"12v", L"67v"};
      prompt = L"Set voltage scale";
      break;
    case 3:
      m_entries = {L"Normally Open", L"Normally Closed"};
      prompt = L"Set active state";
      break;
    case 4:
      m_entries = {L"Relay 1", L"Relay 2", L"Relay 3"};
      prompt = L"Select Relay to monitor";
      break;
    case 5:
      // A null choices leaves the list empty.
      for (int i = 0; choices && i < count; ++i) m_entries.push_back(choices[i]);
      prompt = L"Select Function for IO";
      break;
    case 6:
      m_entries = TruckModels();
      prompt = L"Select Truck Model";
      break;
    default:
      break;
  }
  for (const auto& e : m_entries) m_list.AddString(e);
  SetDlgItemText(IDC_UPM_LIST_PROMPT, prompt);
  SetDlgItemText(IDC_UPM_LIST_TEXT, text);
  // The loop runs to the end, so the last match wins: "KM" stands at 2 and 5, and 5 is selected. A
  // text not in the list leaves selection as given.
  if (mode == 6)
    for (int i = 0; i < int(m_entries.size()); ++i)
      if (m_entries[std::size_t(i)] == text) selection = i;
  m_list.SetCurSel(selection);
  return TRUE;
}

void CUpmListEntry::OnOK() {
  // GetCurSel gives -1 when nothing is selected, and the dialog still closes with IDOK. In mode 6
  // text then keeps its old value.
  selection = m_list.GetCurSel();
  if (mode == 6 && selection >= 0 && selection < int(m_entries.size())) text = m_entries[std::size_t(selection)];
  EndDialog(IDOK);
}

// ------------------------------------------------------------------ CUpmSlider

BEGIN_MESSAGE_MAP(CUpmSlider, CDialogEx)
ON_WM_HSCROLL()
ON_EN_KILLFOCUS(IDC_UPM_SLIDER_VOLTS, &CUpmSlider::OnVoltsLeft)
ON_EN_KILLFOCUS(IDC_UPM_SLIDER_PERCENT, &CUpmSlider::OnPercentLeft)
END_MESSAGE_MAP()

CUpmSlider::CUpmSlider(CWnd* parent) : CDialogEx(IDD_UPM_SLIDER, parent) { RegisterUpmEditorResources(); }

void CUpmSlider::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_UPM_SLIDER_TRACK, m_track);
  // low and high are labels, yet UpdateData(TRUE) reads them back too, so they must hold plain
  // numbers.
  DDX_Text(dx, IDC_UPM_SLIDER_LOW, low);
  DDX_Text(dx, IDC_UPM_SLIDER_HIGH, high);
  DDX_Text(dx, IDC_UPM_SLIDER_VOLTS, volts);
  DDX_Text(dx, IDC_UPM_SLIDER_PERCENT, percent);
}

BOOL CUpmSlider::OnInitDialog() {
  CDialogEx::OnInitDialog();
  // The ends match the percentages OnPercentLeft accepts, 1 to 99.
  m_track.SetRange(1, 99);
  m_track.SetTicFreq(5);
  m_track.SetPos(int(percent));
  return TRUE;
}

void CUpmSlider::FromPercent() {
  const double v = low + (high - low) * double(percent) / 100.0;
  // Cuts to hundredths; the 0.005 only makes up for binary error just below a whole hundredth.
  // From 0 to 12.5 V, 33 percent is 4.125 and gives 4.12.
  volts = float(std::floor(v * 100.0 + 0.005) / 100.0);
}

void CUpmSlider::OnHScroll(UINT, UINT, CScrollBar*) {
  percent = UINT(m_track.GetPos());
  FromPercent();
  UpdateData(FALSE);
}

void CUpmSlider::OnVoltsLeft() {
  if (!UpdateData(TRUE)) return;
  if (low < volts && volts < high) {
    // The fraction is cut off: from 0 to 5 V, 1.69 V is 33.8 and gives 33. The typed volts stay as
    // they are.
    percent = UINT((volts - low) * 100.0f / (high - low));
    m_track.SetPos(int(percent));
    UpdateData(FALSE);
    return;
  }
  CString message;
  message.Format(L"Please enter a value between %.1f and %.1f", double(low), double(high));
  AfxMessageBox(message, MB_OK);
  GetDlgItem(IDC_UPM_SLIDER_VOLTS)->SetFocus();
}

void CUpmSlider::OnPercentLeft() {
  // Kept because UpdateData overwrites percent before the range check, and a refused entry is put
  // back from here.
  const UINT old = percent;
  if (!UpdateData(TRUE)) return;
  if (percent > 0 && percent < 100) {
    FromPercent();
    m_track.SetPos(int(percent));
    UpdateData(FALSE);
    return;
  }
  AfxMessageBox(L"Please enter a value between 0 and 100", MB_OK);
  percent = old;
  UpdateData(FALSE);
  GetDlgItem(IDC_UPM_SLIDER_PERCENT)->SetFocus();
}

// Enter in either box moves on to Cancel, so the box's own check runs and
// the dialog stays open.
BOOL CUpmSlider::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    CWnd* focus = GetFocus();
    if (focus && (focus == GetDlgItem(IDC_UPM_SLIDER_VOLTS) || focus == GetDlgItem(IDC_UPM_SLIDER_PERCENT))) {
      // Moving the focus sends the box's EN_KILLFOCUS, which runs OnVoltsLeft or OnPercentLeft.
      // Returning TRUE then swallows the key, so it presses no button.
      GetDlgItem(IDCANCEL)->SetFocus();
      return TRUE;
    }
  }
  return CDialogEx::PreTranslateMessage(msg);
}

// ---------------------------------------------------------------- CUpmTextEdit

BEGIN_MESSAGE_MAP(CUpmTextEdit, CDialogEx)
END_MESSAGE_MAP()

CUpmTextEdit::CUpmTextEdit(CWnd* parent) : CDialogEx(IDD_UPM_TEXT_EDIT, parent) { RegisterUpmEditorResources(); }

void CUpmTextEdit::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Text(dx, IDC_UPM_TEXT, text);
  DDX_Text(dx, IDC_UPM_TEXT_TITLE, title);
  // The limits are checked when OnOK calls UpdateData(TRUE), so a title over 20 characters or a
  // note over 200 keeps OK from closing the dialog. text has no limit here.
  DDV_MaxChars(dx, title, 20);
  DDX_Text(dx, IDC_UPM_TEXT_NOTE, note);
  DDV_MaxChars(dx, note, 200);
}

void CUpmTextEdit::OnOK() {
  if (!UpdateData(TRUE)) return;
  // FindOneOf gives the position of the first match or -1, so 0 is a hit as well. An empty text
  // passes.
  if (text.FindOneOf(L" {}") >= 0) {
    AfxMessageBox(L" Space (' '), '{', '}' are illegal characters", MB_OK);
    return;
  }
  EndDialog(IDOK);
}
