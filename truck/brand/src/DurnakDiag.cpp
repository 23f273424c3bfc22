#include "truck/brand/DurnakDiag.h"

#include <cstdio>
#include <cwctype>

#include <truck/tables/brand.h>
#include "truck/ui/ShellGlobals.h"

#include "truck/brand/DiagRows.h"
#include "truck/brand/resource.h"

namespace {

// Both identifiers go to SetTimer and KillTimer and come back in OnTimer, where they tell the
// ticks apart.
constexpr UINT_PTR kRefreshTimer = 10;
constexpr UINT_PTR kPollTimer = 11;
// Stored as item data on heading rows. No object has this address, so it cannot be mistaken for
// the MonitorItem pointer that other rows carry.
constexpr DWORD_PTR kHeading = DWORD_PTR(-1);

// One entry of the device combo box: the visible text and the node number that is passed to the
// client for reads and writes.
struct Device {
  const wchar_t* text;
  int node;
};
constexpr Device kDevices[] = {{L"Traction Amp", 2},     {L"Traction Slave", 3}, {L"Durezev Adudaze(IO)", 4},
                               {L"Lift Amp", 5},         {L"Armrest", 8},        {L"Hydraulic Control", 9},
                               {L"Operator Display", 12}};

// Accepts only hex digits, with no prefix, sign or blank, and leaves *out untouched on failure.
// Callers pass at most 8 digits, so the result fits 32 bits. Example: "20F9" gives 0x20F9, or
// 8441.
bool HexDigits(const CString& text, int least, int most, unsigned long* out) {
  const int n = text.GetLength();
  if (n < least || n > most) return false;
  unsigned long v = 0;
  for (int i = 0; i < n; ++i) {
    const wchar_t c = text[i];
    if (!std::iswxdigit(c)) return false;
    v = v * 16 + unsigned(std::iswdigit(c) ? c - L'0' : (std::towlower(c) - L'a' + 10));
  }
  *out = v;
  return true;
}

// A whole decimal number of the 32-bit range with an optional sign.
bool ParseDecimal(const CString& text, std::int32_t* out) {
  const int n = text.GetLength();
  int i = (n > 0 && (text[0] == L'-' || text[0] == L'+')) ? 1 : 0;
  // Rejects empty text and a lone sign. This also guards text[0] further down, which needs at
  // least one character. Ten digits are enough for the 32-bit range and cannot overflow the long
  // long sum.
  if (i == n || n - i > 10) return false;
  long long v = 0;
  for (int k = i; k < n; ++k) {
    if (!std::iswdigit(text[k])) return false;
    v = v * 10 + (text[k] - L'0');
  }
  if (text[0] == L'-') v = -v;
  // Ten digits can still exceed the target type: "2147483648" is refused here, while "-2147483648"
  // passes.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = std::int32_t(v);
  return true;
}

}  // namespace

// ------------------------------------------------------------------ engineering mode

BEGIN_MESSAGE_MAP(CDurnakEngMode, CDialog)
ON_CBN_CLOSEUP(IDC_ENG_DEVICE, &CDurnakEngMode::OnCloseupDevice)
ON_BN_CLICKED(IDC_ENG_READ, &CDurnakEngMode::OnRead)
ON_BN_CLICKED(IDC_ENG_WRITE, &CDurnakEngMode::OnWrite)
ON_BN_CLICKED(IDC_ENG_DECIMAL, &CDurnakEngMode::OnDecimal)
ON_BN_CLICKED(IDC_ENG_HEX, &CDurnakEngMode::OnHex)
ON_BN_CLICKED(IDC_ENG_ASCII, &CDurnakEngMode::OnAscii)
ON_BN_CLICKED(IDC_ENG_POLL, &CDurnakEngMode::OnPoll)
ON_WM_TIMER()
END_MESSAGE_MAP()

CDurnakEngMode::CDurnakEngMode(CWnd* parent) : CDialog(IDD_DURNAK_ENGMODE, parent) { RegisterBrandResources(); }

void CDurnakEngMode::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_ENG_INDEX, indexEdit);
  DDX_Control(dx, IDC_ENG_SUBINDEX, subIndexEdit);
  DDX_Control(dx, IDC_ENG_VALUE, valueEdit);
  DDX_Control(dx, IDC_ENG_DEVICE, deviceCombo);
}

// The dialog object can be opened repeatedly, so the display form, selection and polling flag are
// reset here each time and do not carry over from the previous session.
BOOL CDurnakEngMode::OnInitDialog() {
  CDialog::OnInitDialog();
  displayForm = 0;
  CheckRadioButton(IDC_ENG_DECIMAL, IDC_ENG_ASCII, IDC_ENG_DECIMAL);
  // AddString returns the position the text really got, which depends on whether the box sorts.
  // Attaching the node to that position keeps text and node together in either case.
  for (const Device& d : kDevices) deviceCombo.SetItemData(deviceCombo.AddString(d.text), DWORD_PTR(d.node));
  deviceCombo.SetCurSel(-1);
  selectedNode = -1;
  polling = false;
  return TRUE;
}

void CDurnakEngMode::OnCancel() { CDialog::OnCancel(); }

// Takes the node from the item data and not from the position. With nothing selected the node
// becomes -1, which CheckEntries refuses.
void CDurnakEngMode::OnCloseupDevice() {
  const int i = deviceCombo.GetCurSel();
  selectedNode = i < 0 ? -1 : int(deviceCombo.GetItemData(i));
}

// Gathers the address for a read or write. The outputs may be used only when it returns true, as
// index can already be filled when the subindex fails. Polling passes tell as false, so incomplete
// entries end it without a message box. The index needs exactly four hex digits, the subindex one
// or two.
bool CDurnakEngMode::CheckEntries(bool tell, std::uint16_t* index, std::uint8_t* sub) {
  auto fail = [&](const wchar_t* text) {
    if (tell) AfxMessageBox(text);
    return false;
  };
  if (selectedNode == -1) return fail(L"Please select a device");
  CString text;
  unsigned long v = 0;
  indexEdit.GetWindowText(text);
  if (!HexDigits(text, 4, 4, &v)) return fail(L"Invalid index");
  *index = std::uint16_t(v);
  subIndexEdit.GetWindowText(text);
  if (!HexDigits(text, 1, 2, &v)) return fail(L"Invalid sub index");
  *sub = std::uint8_t(v);
  return true;
}

// Formats v for the chosen radio button: 0 decimal, 1 hex, otherwise text. For -1 the first two
// give "-1" and "ffffffff".
void CDurnakEngMode::ShowValue(std::int32_t v) {
  std::string text;
  if (displayForm == 0) {
    text = std::to_string(v);
  } else if (displayForm == 1) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", unsigned(v));
    text = b;
  } else {
    // Characters come from the lowest byte upward and end at the first zero byte: 0x00434241 shows
    // as "ABC".
    for (int i = 0; i < 4; ++i) {
      const char c = char(std::uint32_t(v) >> (8 * i));
      if (c == 0) break;
      text.push_back(c);
    }
  }
  valueEdit.SetWindowText(ToCString(text));
}

void CDurnakEngMode::OnRead() {
  std::uint16_t index;
  std::uint8_t sub;
  if (!CheckEntries(true, &index, &sub)) return;
  if (!client->ReadParameter(selectedNode, index, sub, &value)) AfxMessageBox(L"Unable to read parameter", MB_ICONSTOP);
  ShowValue(value);
}

void CDurnakEngMode::OnWrite() {
  std::uint16_t index;
  std::uint8_t sub;
  if (!CheckEntries(true, &index, &sub)) return;
  CString text;
  valueEdit.GetWindowText(text);
  // The new number is built in next and reaches value only after parsing succeeds, so a rejected
  // entry leaves the last value intact.
  std::int32_t next = value;
  unsigned long hex = 0;
  if (displayForm == 0) {
    if (!ParseDecimal(text, &next)) {
      AfxMessageBox(L"Invalid value");
      return;
    }
  } else if (displayForm == 1) {
    if (!HexDigits(text, 1, 8, &hex)) {
      AfxMessageBox(L"Invalid value");
      return;
    }
    // Eight hex digits cover the whole unsigned range; the cast keeps the bit pattern, so
    // "FFFFFFFF" becomes -1.
    next = std::int32_t(std::uint32_t(hex));
  } else {
    const std::string chars = FromCString(text);
    if (chars.size() > 4) {
      AfxMessageBox(L"Too many ASCII characters");
      return;
    }
    if (chars.empty()) {
      AfxMessageBox(L"Invalid value");
      return;
    }
    // Right-aligned: the last character into the most significant byte.
    std::uint32_t u = std::uint32_t(value);
    // "ABCD" puts D in bits 24 to 31 and A in bits 0 to 7, the order in which ShowValue reads them
    // back. With fewer than four characters the low bytes keep their bits from the previous value.
    for (std::size_t k = 0; k < chars.size(); ++k) {
      const int byte = 3 - int(k);
      const char c = chars[chars.size() - 1 - k];
      u = (u & ~(0xFFu << (8 * byte))) | (std::uint32_t(std::uint8_t(c)) << (8 * byte));
    }
    next = std::int32_t(u);
  }
  value = next;
  try {
    // A failed write throws WriteEx, which skips the question below, so nothing is stored to
    // EEPROM after it.
    client->WriteParameter(selectedNode, index, sub, value, true);
    if (AfxMessageBox(L"Value has been written to RAM.\nWould you like to save to EEPROM?",
                      MB_YESNO | MB_ICONQUESTION) == IDYES) {
      client->StoreParameters(selectedNode);
      // Node 8 is the armrest, which has a store call of its own in addition to the general one.
      if (selectedNode == 8) client->StoreArmrestParameters();
    }
  } catch (const CDurnak::WriteEx&) {
    // The client has shown its message.
  }
}

// Changing the form reformats the stored value, not the typed text. An empty field stays empty, so
// no number appears before one was read or entered.
void CDurnakEngMode::OnDecimal() {
  displayForm = 0;
  if (valueEdit.GetWindowTextLength() > 0) ShowValue(value);
}

void CDurnakEngMode::OnHex() {
  displayForm = 1;
  if (valueEdit.GetWindowTextLength() > 0) ShowValue(value);
}

void CDurnakEngMode::OnAscii() {
  displayForm = 2;
  if (valueEdit.GetWindowTextLength() > 0) ShowValue(value);
}

void CDurnakEngMode::StopPolling() {
  SetDlgItemText(IDC_ENG_POLL, L"Poll(.5sec)");
  polling = false;
  KillTimer(kPollTimer);
}

// Toggles polling. The first read comes after 500 ms, not at once.
void CDurnakEngMode::OnPoll() {
  if (polling) {
    StopPolling();
    return;
  }
  SetDlgItemText(IDC_ENG_POLL, L"Stop Poll");
  polling = true;
  SetTimer(kPollTimer, 500, nullptr);
}

void CDurnakEngMode::OnTimer(UINT_PTR id) {
  if (id == kPollTimer) {
    // The timer works as a one-shot: it is stopped before the read and set again only after
    // success. Ticks therefore cannot pile up behind a slow read or an open message box.
    KillTimer(kPollTimer);
    std::uint16_t index;
    std::uint8_t sub;
    bool ok = CheckEntries(false, &index, &sub);
    if (ok) {
      ok = client->ReadParameter(selectedNode, index, sub, &value) != 0;
      if (!ok) AfxMessageBox(L"Unable to read parameter", MB_ICONSTOP);
      ShowValue(value);
    }
    // polling is tested again so that a stop made in the meantime is not undone. Any failure goes
    // through StopPolling, which also restores the button text.
    if (ok && polling)
      SetTimer(kPollTimer, 500, nullptr);
    else
      StopPolling();
  }
  CDialog::OnTimer(id);
}

// ------------------------------------------------------------------ diagnostics

BEGIN_MESSAGE_MAP(CDurnakDiag, CDialog)
ON_WM_TIMER()
ON_NOTIFY(NM_CUSTOMDRAW, IDC_DIAG_REQUESTS, &CDurnakDiag::OnCustomDrawList)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_DIAG_STATUS, &CDurnakDiag::OnCustomDrawList)
ON_BN_CLICKED(IDC_DIAG_ENGMODE, &CDurnakDiag::OnEngineeringMode)
ON_BN_CLICKED(IDC_DIAG_ERRORLOG, &CDurnakDiag::OnErrorCodeLog)
ON_BN_CLICKED(IDC_DIAG_BATTERY, &CDurnakDiag::OnBatteryCalibrate)
ON_BN_CLICKED(IDC_DIAG_AMPVALUES, &CDurnakDiag::OnAmplifierValues)
ON_BN_CLICKED(IDC_DIAG_HELP, &CDurnakDiag::OnHelp)
END_MESSAGE_MAP()

CDurnakDiag::CDurnakDiag(CWnd* parent)
    : CDialog(IDD_DURNAK_DIAG, parent),
      engineeringMode(this),
      batteryCalibration(this),
      errorCodeLog(this),
      amplifierValues(this) {
  RegisterBrandResources();
}

void CDurnakDiag::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_DIAG_REQUESTS, requestList);
  DDX_Control(dx, IDC_DIAG_STATUS, statusList);
}

BOOL CDurnakDiag::OnInitDialog() {
  CDialog::OnInitDialog();
  rowsRewritten = 0;
  auto fill = [](CListCtrl& list, const std::vector<truck::MonitorLine>& lines) {
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    list.InsertColumn(0, L"Item", LVCFMT_LEFT, 190);  // 150 cuts the longest names
    list.InsertColumn(1, L"Value", LVCFMT_CENTER, 120);
    for (const auto& line : lines) {
      const int row = list.InsertItem(list.GetItemCount(), ToCString(line.item ? line.item->name : line.text));
      // The row keeps the item's address, so the MonitorItem must outlive the list; the vector of
      // lines is needed only during the fill.
      list.SetItemData(row, line.item ? reinterpret_cast<DWORD_PTR>(line.item) : kHeading);
    }
  };
  // Loaded once, so both lists are built for the same armrest state even if the flag changes in
  // between.
  const bool armrest = client->armrestPresent.load();
  fill(requestList, truck::monitorRequestLines(armrest));
  fill(statusList, truck::monitorStatusLines(client->tractionAmplifierKind, armrest));
  SetTimer(kRefreshTimer, 1, nullptr);
  return TRUE;
}

void CDurnakDiag::OnCancel() { CDialog::OnCancel(); }

void CDurnakDiag::ShowRow(CListCtrl& list, int row) {
  const DWORD_PTR data = list.GetItemData(row);
  if (data == kHeading || data == 0) return;
  const auto* item = reinterpret_cast<const truck::MonitorItem*>(data);
  PdoFrames frames;
  // Every row fetches all 11 frames anew, so the values in one pass may come from slightly
  // different moments.
  for (int i = 0; i < 11; ++i) frames[std::size_t(i)] = client->pdoFrame(i);
  const CString text = ToCString(MonitorValueText(item->show, frames, client->tractionAmplifierKind, TruckGearRatio));
  // Unchanged text is not set again, which spares the list needless repainting; rowsRewritten
  // counts the real changes.
  if (list.GetItemText(row, 1) != text) {
    list.SetItemText(row, 1, text);
    ++rowsRewritten;
  }
}

void CDurnakDiag::Refresh(CListCtrl& list) {
  for (int row = 0; row < list.GetItemCount(); ++row) ShowRow(list, row);
}

// Alternates between the lists, so each is refreshed on every second tick, about every 100 ms. The
// timer is stopped during the work and set again afterwards; the initial 1 ms interval only makes
// the first fill prompt.
void CDurnakDiag::OnTimer(UINT_PTR id) {
  if (id == kRefreshTimer) {
    KillTimer(kRefreshTimer);
    if (refreshRequests) {
      Refresh(requestList);
      refreshRequests = false;
    } else {
      Refresh(statusList);
      refreshRequests = true;
    }
  }
  SetTimer(kRefreshTimer, 50, nullptr);
  CDialog::OnTimer(id);
}

// The list control sends the per-item stage only if the prepaint stage answers
// CDRF_NOTIFYITEMDRAW. Heading rows are then drawn in blue. One handler serves both lists and
// picks the right one by control id.
void CDurnakDiag::OnCustomDrawList(NMHDR* nm, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  *result = CDRF_DODEFAULT;
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
  } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
    CListCtrl& list = nm->idFrom == IDC_DIAG_REQUESTS ? requestList : statusList;
    const int row = int(draw->nmcd.dwItemSpec);
    if (row >= 0 && row < list.GetItemCount() && list.GetItemData(row) == kHeading) draw->clrText = RGB(0, 0, 255);
  }
}

void CDurnakDiag::OnEngineeringMode() {
  engineeringMode.client = client;
  engineeringMode.DoModal();
}

void CDurnakDiag::OnErrorCodeLog() {
  errorCodeLog.client = client;
  errorCodeLog.DoModal();
}

void CDurnakDiag::OnBatteryCalibrate() {
  batteryCalibration.client = client;
  batteryCalibration.DoModal();
}

void CDurnakDiag::OnAmplifierValues() {
  amplifierValues.client = client;
  amplifierValues.DoModal();
}

void CDurnakDiag::OnHelp() { ShowHelpTopic(2); }
