/*
 * Small modal MFC dialogs and the helpers they share: a number entry with a spin button, a save
 * prompt, a text readout, a drag speed calculation, an erase prompt and a version box. Members
 * carry data in both directions: they are put into the controls when a window opens, and the
 * handlers write the results back before the dialog ends. A handler that refuses its input shows a
 * message and returns without ending the dialog, so the user can correct it.
 */
#include "truck/ui/SmallDialogs.h"

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

#include "support/NumberText.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

namespace {

// A text read as a number by the programs' one reader: the whole text, one
// finite number ("nan", "inf", "12abc" and "1e3" are none).
bool ReadNumber(const CString& text, double* value) {
  // On text that is no number, *value keeps what the caller had in it.
  const support::NumberRead read = support::ReadNumber(std::wstring_view(text.GetString(), text.GetLength()));
  if (!read) return false;
  *value = read.value;
  return true;
}

CString FormatValue(const CString& format, double value) {
  // The format comes from the caller's tables: one floating-point conversion.
  wchar_t buffer[128];
  // An empty format falls back to %g, which shows 2.50 as 2.5.
  std::swprintf(buffer, 128, format.IsEmpty() ? L"%g" : static_cast<const wchar_t*>(format), value);
  return buffer;
}

// The match is exact, with the leading space; it switches on the MPH display and the tracking of
// typed text.
bool IsRpmMph(const CString& units) { return units == L" RPM(MPH)"; }

}  // namespace

void ShowSoftwareTable() {
  const std::string path = JoinFolder(g_ProgramFolder, "\\Veltrane_table.txt");
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    AfxMessageBox(ToCString("File " + path + " not found."), MB_OK);
    return;
  }
  ShellExecuteA(nullptr, "open", "notepad.exe", path.c_str(), nullptr, SW_RESTORE);
}

// ------------------------------------------------------------------ CNumericEntry

BEGIN_MESSAGE_MAP(CNumericEntry, CDialog)
ON_NOTIFY(UDN_DELTAPOS, IDC_NUMERIC_SPIN, &CNumericEntry::OnDeltaPosSpin)
ON_EN_CHANGE(IDC_NUMERIC_VALUE, &CNumericEntry::OnChangeValue)
END_MESSAGE_MAP()

CNumericEntry::CNumericEntry(CWnd* pParent) : CDialog(IDD_NUMERIC_ENTRY, pParent) {}

BOOL CNumericEntry::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_NUMERIC_HEADING, m_heading);
  SetDlgItemText(IDC_NUMERIC_LABEL, m_label);
  // Units may be written with a doubled percent sign, as in a printf format. Only the copy is
  // changed, so m_units still compares as before.
  CString units = m_units;
  units.Replace(L"%%", L"%");
  SetDlgItemText(IDC_NUMERIC_UNITS, units);
  if (auto* spin = static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_NUMERIC_SPIN))) spin->SetRange32(m_minimum, m_maximum);
  ShowValue();
  return TRUE;
}

void CNumericEntry::ShowMph() {
  wchar_t text[64];
  // 356.33 RPM count as 1 MPH, so 3563.3 shows as "RPM (10.0 MPH)".
  std::swprintf(text, 64, L"RPM (%3.1f MPH)", double(m_value) / 356.33);
  SetDlgItemText(IDC_NUMERIC_UNITS, text);
}

void CNumericEntry::ShowValue() {
  // SetDlgItemText raises EN_CHANGE before it returns. Without the flag, OnChangeValue would read
  // the rounded display text back and overwrite both values.
  m_showing = true;
  SetDlgItemText(IDC_NUMERIC_VALUE, FormatValue(m_format, m_value));
  m_showing = false;
  if (IsRpmMph(m_units)) ShowMph();
}

// The step is made on the whole-number m_rawValue and m_value is derived from it, so repeated
// clicks gather no rounding error.
void CNumericEntry::OnDeltaPosSpin(NMHDR* pNMHDR, LRESULT* pResult) {
  auto* ud = reinterpret_cast<NMUPDOWN*>(pNMHDR);
  if (ud->iDelta > 0)
    m_rawValue += m_increment;
  else if (ud->iDelta < 0)
    m_rawValue -= m_increment;
  if (m_rawValue > m_maximum)
    m_rawValue = m_maximum;
  else if (m_rawValue < m_minimum)
    m_rawValue = m_minimum;
  // With a scale of 10 a raw 125 becomes 12.5; a scale of 0 gives 0 instead of a division by zero.
  m_value = m_scale ? float(double(m_rawValue) / m_scale) : 0.0f;
  ShowValue();
  *pResult = 0;
}

void CNumericEntry::OnChangeValue() {
  if (m_showing || !IsRpmMph(m_units)) return;
  CString text;
  GetDlgItemText(IDC_NUMERIC_VALUE, text);
  double v = 0;
  // Half-typed text leaves the last readable number in place; OnOK makes the final check.
  if (!ReadNumber(text, &v)) return;
  m_value = float(v);
  m_rawValue = int(m_scale * v);
  ShowMph();
}

// Both values may already have changed when the input is refused or the dialog is cancelled, so
// they count only after an IDOK result.
void CNumericEntry::OnOK() {
  CString text;
  GetDlgItemText(IDC_NUMERIC_VALUE, text);
  double v = 0;
  const bool number = ReadNumber(text, &v);
  if (number) {
    m_value = float(v);
    // With a scale of 10, "12.57" gives 125.7 and a raw value of 125. The limits are applied while
    // the number is still a double, because converting one outside the int range is undefined.
    const double raw = std::trunc(m_scale * v);
    m_rawValue = raw > 2147483647.0 ? 2147483647 : raw < -2147483648.0 ? int(-2147483647 - 1) : int(raw);
  }
  if (!number || m_rawValue > m_maximum || m_rawValue < m_minimum) {
    AfxMessageBox(L"Value out of range", MB_OK);
    return;
  }
  // An increment of 0 would divide by zero, and 1 divides everything. With 5, a raw 125 passes and
  // 127 is refused.
  if (m_increment != 0 && m_increment != 1 && m_rawValue % m_increment != 0) {
    AfxMessageBox(L"Not a valid Value, check the increment", MB_OK);
    return;
  }
  CDialog::OnOK();
}

// ------------------------------------------------------------------ CSaveSettings

BEGIN_MESSAGE_MAP(CSaveSettings, CDialogEx)
ON_BN_CLICKED(IDC_SAVE_CHANGE, &CSaveSettings::OnChange)
ON_BN_CLICKED(IDC_SAVE_LOCAL, &CSaveSettings::OnSaveLocal)
END_MESSAGE_MAP()

CSaveSettings::CSaveSettings(CWnd* pParent) : CDialogEx(IDD_SAVE_SETTINGS, pParent) {}

BOOL CSaveSettings::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetDlgItemText(IDC_SAVE_FOLDER, m_folder);
  return TRUE;
}

void CSaveSettings::OnOK() {
  m_result = Ok;
  CDialogEx::OnOK();
}

void CSaveSettings::OnCancel() {
  m_result = Cancelled;
  CDialogEx::OnCancel();
}

// Ends with IDCANCEL just as OnCancel does, so only m_result tells the two apart; OnSaveLocal
// shares IDOK with OnOK in the same way.
void CSaveSettings::OnChange() {
  m_result = Change;
  CDialogEx::OnCancel();
}

void CSaveSettings::OnSaveLocal() {
  m_result = SaveLocal;
  CDialogEx::OnOK();
}

// ------------------------------------------------------------------ CCode96ReadClear

CCode96ReadClear::CCode96ReadClear(CWnd* pParent) : CDialog(IDD_CODE96, pParent) {}

void CCode96ReadClear::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CODE96_VALUE, m_valueStatic);
}

BOOL CCode96ReadClear::OnInitDialog() {
  CDialog::OnInitDialog();
  // The base OnInitDialog runs DoDataExchange, which attaches m_valueStatic; before that there is
  // no window to write to.
  m_valueStatic.SetWindowText(m_valueText);
  return TRUE;
}

// ------------------------------------------------------------------ CDrawbar

BEGIN_MESSAGE_MAP(CDrawbar, CDialog)
ON_EN_KILLFOCUS(IDC_BATTERY_WEIGHT, &CDrawbar::OnKillFocusField)
ON_EN_KILLFOCUS(IDC_DRAWBAR_DRAG, &CDrawbar::OnKillFocusField)
ON_EN_KILLFOCUS(IDC_CHASSIS_WEIGHT, &CDrawbar::OnKillFocusField)
ON_EN_KILLFOCUS(IDC_LOAD_WEIGHT, &CDrawbar::OnKillFocusField)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CDrawbar::CDrawbar(std::uint8_t maxSpeed, CWnd* pParent) : CDialog(IDD_DRAWBAR, pParent), m_maxSpeed(maxSpeed) {}

// The result is in tenths: a drag of 600 with weights adding up to 5000 gives 600000 / 15000 = 40,
// shown as 4.0. The weights must not all be 0, which the field minimum of 1 ensures.
unsigned CDrawbar::ComputeSpeed(unsigned drawbarDrag, unsigned chassisWeight, unsigned loadWeight,
                                unsigned batteryWeight, unsigned maxSpeed) {
  const double weights = (double(chassisWeight) + double(loadWeight) + double(batteryWeight)) * 3.0;
  unsigned speed = unsigned(double(drawbarDrag) * 1000.0 / weights);
  if (speed < 35) speed = 35;
  // Applied after the lower bound, so a maximum below 35 wins.
  if (speed > maxSpeed) speed = maxSpeed;
  return speed;
}

void CDrawbar::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // Each DDV check must directly follow the DDX line of its field, because a failure puts the
  // focus back on the control exchanged last.
  DDX_Text(pDX, IDC_BATTERY_WEIGHT, m_batteryWeight);
  DDV_MinMaxUInt(pDX, m_batteryWeight, 1, 10000);
  DDX_Text(pDX, IDC_DRAWBAR_DRAG, m_drawbarDrag);
  DDV_MinMaxUInt(pDX, m_drawbarDrag, 1, 10000);
  DDX_Text(pDX, IDC_CHASSIS_WEIGHT, m_chassisWeight);
  DDV_MinMaxUInt(pDX, m_chassisWeight, 1, 99999);
  DDX_Text(pDX, IDC_LOAD_WEIGHT, m_loadWeight);
  DDV_MinMaxUInt(pDX, m_loadWeight, 1, 10000);
}

// Leaving one field checks all four.
void CDrawbar::OnKillFocusField() { UpdateData(TRUE); }

BOOL CDrawbar::OnHelpInfo(HELPINFO*) {
  if (CWinApp* app = AfxGetApp()) app->HtmlHelp(0, 0x0001);
  return TRUE;
}

void CDrawbar::OnOK() {
  if (!UpdateData(TRUE)) return;
  const unsigned speed = ComputeSpeed(m_drawbarDrag, m_chassisWeight, m_loadWeight, m_batteryWeight, m_maxSpeed);
  m_dragSpeed = speed / 10.0;
  wchar_t text[96];
  std::swprintf(text, 96, L"Drawbar Drag Speed will be set to %2.1f", m_dragSpeed);
  // EndDialog is enough here, since the fields were already read and checked above.
  if (AfxMessageBox(text, MB_OKCANCEL) == IDOK) EndDialog(IDOK);
}

// ------------------------------------------------------------------ CEraseVM

BEGIN_MESSAGE_MAP(CEraseVM, CDialog)
ON_BN_CLICKED(IDC_ERASE_VIEW_TABLE, &CEraseVM::OnViewTable)
END_MESSAGE_MAP()

CEraseVM::CEraseVM(CWnd* pParent, std::uint16_t modelNumber) : CDialog(IDD_ERASE_VM, pParent) {
  // Four hexadecimal digits with leading zeros: 0x1A2 shows as 01A2.
  m_modelNumber.Format(L"%04X", unsigned(modelNumber));
}

void CEraseVM::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_ERASE_MODEL, m_modelNumber);
  DDV_MaxChars(pDX, m_modelNumber, 20);
}

void CEraseVM::OnViewTable() { ShowSoftwareTable(); }

// Nothing is erased here; a confirmed question only ends the dialog with IDOK.
void CEraseVM::OnOK() {
  if (AfxMessageBox(L"Erase Durezev Adudaze Software?", MB_OKCANCEL) == IDOK) CDialog::OnOK();
}

// ------------------------------------------------------------------ CAboutDlg

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, nullptr) {
  m_version = ToCString(std::string("Veltrane Version ") + g_VersionText);
}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_VERSION_TEXT, m_version);
  DDV_MaxChars(pDX, m_version, 40);
}
