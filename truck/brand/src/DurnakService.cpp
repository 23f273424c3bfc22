// The error code log, battery calibration and amplifier settings dialogs.
#include <afxdlgs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/NumberText.h"
#include "truck/DeviceContract.h"
#include "truck/LinkGlobals.h"
#include <truck/tables/brand.h>
#include <truck/tables/globals.h>
#include <truck/tables/text.h>
#include "truck/ui/ShellGlobals.h"

#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/DurnakDiag.h"
#include "truck/brand/resource.h"

namespace {

// The error code log and the battery dialog both use this id; timer ids belong to a window, so the
// two cannot collide.
constexpr UINT_PTR kTimer = 1;
// Item data that marks the separator row in the traction list, where the parameter rows keep a
// TruckParam pointer.
constexpr DWORD_PTR kSeparator = DWORD_PTR(-1);

}  // namespace

// ------------------------------------------------------------------ error code log

BEGIN_MESSAGE_MAP(CDurnakAlarm, CDialog)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_ALARM_CLEAR, &CDurnakAlarm::OnClearLog)
END_MESSAGE_MAP()

CDurnakAlarm::CDurnakAlarm(CWnd* parent) : CDialog(IDD_DURNAK_ALARM, parent) { RegisterBrandResources(); }

void CDurnakAlarm::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_ALARM_LIST, codeList);
}

// DoDataExchange attaches the list during the base call, so the list may be used only after it.
// Polling starts only if the first read succeeds.
BOOL CDurnakAlarm::OnInitDialog() {
  CDialog::OnInitDialog();
  GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
  codeList.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  codeList.InsertColumn(0, L"Code", LVCFMT_LEFT, 60);  // 50 cuts the heading
  if (ReadAlarmCodes()) SetTimer(kTimer, 200, nullptr);
  return TRUE;
}

// Rebuilds the list from sub-indexes 1 to 8 of object 0x2000 on node 12. The first failed read
// returns false, which keeps the callers from setting the timer again; rows added before it stay.
bool CDurnakAlarm::ReadAlarmCodes() {
  codeList.DeleteAllItems();
  for (int sub = 1; sub <= 8; ++sub) {
    std::int32_t v = 0;
    if (!client->ReadParameter(12, 0x2000, std::uint8_t(sub), &v)) {
      AfxMessageBox(L"Unable to read Alarm Codes");
      return false;
    }
    char text[8];
    // The code is the top byte. The cast to unsigned comes before the shift so that no sign bits
    // move in: 0x85000000 gives 85, and 0x05000000 gives 5 with a space in front.
    std::snprintf(text, sizeof text, "%2x", unsigned(std::uint32_t(v) >> 24));
    codeList.InsertItem(codeList.GetItemCount(), ToCString(text));
  }
  return true;
}

// The timer is set again only after a good read. An open message box still lets timer messages
// through, so a timer left running would start another read behind it.
void CDurnakAlarm::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  KillTimer(kTimer);
  if (ReadAlarmCodes()) SetTimer(kTimer, 200, nullptr);
}

// Writes to nodes 4, 12 and, with an armrest, 8. A write that throws skips the nodes after it.
void CDurnakAlarm::OnClearLog() {
  try {
    client->WriteParameter(4, 0x2005, 1, std::int32_t(kBrandEraseSignature), true);
    client->WriteParameter(12, 0x2005, 1, std::int32_t(kBrandEraseSignature), true);
    if (client->armrestPresent.load()) client->WriteParameter(8, 0x2005, 1, std::int32_t(kBrandEraseSignature), true);
  } catch (const CDurnak::WriteEx&) {
    // The write has shown its message.
  }
}

// ------------------------------------------------------------------ battery calibration

BEGIN_MESSAGE_MAP(CDurnakBatAdj, CDialog)
ON_WM_TIMER()
ON_EN_CHANGE(IDC_BAT_ADJUST, &CDurnakBatAdj::OnChangeAdjust)
ON_NOTIFY(UDN_DELTAPOS, IDC_BAT_SPIN, &CDurnakBatAdj::OnDeltaPosSpin)
END_MESSAGE_MAP()

CDurnakBatAdj::CDurnakBatAdj(CWnd* parent) : CDialog(IDD_DURNAK_BATADJ, parent) { RegisterBrandResources(); }

void CDurnakBatAdj::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_BAT_VOLTS, voltsEdit);
  DDX_Control(dx, IDC_BAT_ADJUST, adjustEdit);
  DDX_Control(dx, IDC_BAT_SPIN, adjustSpin);
}

// Both values must be readable, or the dialog ends before it is shown. initialAdjust is kept so
// that OnCancel, or No in OnOK, can write it back.
BOOL CDurnakBatAdj::OnInitDialog() {
  // Creating the controls can raise change notices, which OnChangeAdjust ignores while ready_ is
  // false.
  ready_ = false;
  CDialog::OnInitDialog();
  ready_ = true;
  lastVolts = 0;
  if (ReadBatteryVolts() < 0) {
    EndDialog(0);
    return TRUE;
  }
  initialAdjust = ReadBatteryAdjustment();
  if (initialAdjust < 0) {
    EndDialog(0);
    return TRUE;
  }
  // The spin control starts from the value read; placing it there is not a change.
  ready_ = false;
  adjustSpin.SetRange(0, 255);
  adjustSpin.SetPos(initialAdjust);
  ready_ = true;
  SetTimer(kTimer, 200, nullptr);
  return TRUE;
}

// The value counts tenths: 253 is shown as 25.3. The edit is rewritten only when the reading
// differs from lastVolts, so polling does not redraw an unchanged field. Callers take a negative
// result as a failed read.
std::int32_t CDurnakBatAdj::ReadBatteryVolts() {
  std::int32_t v = 0;
  if (!client->ReadParameter(2, 0x208C, 2, &v)) {
    AfxMessageBox(L"Unable to read Battery Volts");
    return -1;
  }
  if (v != lastVolts) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d", v / 10, v % 10);
    voltsEdit.SetWindowText(ToCString(text));
    lastVolts = v;
  }
  return v;
}

std::int32_t CDurnakBatAdj::ReadBatteryAdjustment() {
  std::int32_t v = 0;
  if (!client->ReadParameter(2, 0x208C, 1, &v)) {
    AfxMessageBox(L"Unable to read battery adjustment value");
    return -1;
  }
  adjustEdit.SetWindowText(ToCString(std::to_string(v)));
  return v;
}

// A failure shows two messages, the one from ReadBatteryVolts and this one, and leaves the timer
// off, so polling ends for this dialog.
void CDurnakBatAdj::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  KillTimer(kTimer);
  if (ReadBatteryVolts() < 0) {
    AfxMessageBox(L"Unable to read battery, try a truck re-key", MB_ICONSTOP);
    return;
  }
  SetTimer(kTimer, 200, nullptr);
}

// Stops a write error here, so that OnCancel still reaches its base call and closes the dialog.
void CDurnakBatAdj::WriteAdjust(double value) {
  try {
    client->WriteParameter(2, 0x208C, 1, value, true);
  } catch (const CDurnak::WriteEx&) {
    // The write has shown its message.
  }
}

// Each accepted edit is written at once: typing 120 writes 1, then 12, then 120. Storing is left
// to OnOK.
void CDurnakBatAdj::OnChangeAdjust() {
  if (!ready_ || !client) return;
  CString text;
  adjustEdit.GetWindowText(text);
  // The edit is empty while the dialog is being built: that is no value. A
  // whole number goes to the write as it is, which refuses one its object
  // cannot take (4294967396 went out cut to 100).
  const support::NumberRead read =
      support::ReadNumber(std::wstring_view(text.GetString(), text.GetLength()), {.whole = true});
  if (!read) return;
  WriteAdjust(read.value);
}

// A zero result lets the spin control move; a nonzero one would block it.
void CDurnakBatAdj::OnDeltaPosSpin(NMHDR*, LRESULT* result) { *result = 0; }

// The trial value is already in the node, so Yes only stores it, while No writes initialAdjust
// back. The timer stops first, or polls would run behind the question. A write error does not keep
// the dialog open.
void CDurnakBatAdj::OnOK() {
  KillTimer(kTimer);
  try {
    if (AfxMessageBox(L"Save change to EEPROM?", MB_YESNO | MB_ICONQUESTION) == IDYES)
      client->StoreParameters(2);
    else
      client->WriteParameter(2, 0x208C, 1, initialAdjust, true);
  } catch (const CDurnak::WriteEx&) {
  }
  CDialog::OnOK();
}

void CDurnakBatAdj::OnCancel() {
  KillTimer(kTimer);
  WriteAdjust(initialAdjust);
  CDialog::OnCancel();
}

// ------------------------------------------------------------------ amplifier settings

BEGIN_MESSAGE_MAP(CDurnakAmpValues, CDialog)
ON_BN_CLICKED(IDC_AMP_SAVE_LIFT, &CDurnakAmpValues::OnSaveLift)
ON_BN_CLICKED(IDC_AMP_SAVE_TRACTION, &CDurnakAmpValues::OnSaveTraction)
ON_BN_CLICKED(IDC_AMP_RESTORE_TRACTION, &CDurnakAmpValues::OnRestoreTraction)
ON_BN_CLICKED(IDC_AMP_RESTORE_LIFT, &CDurnakAmpValues::OnRestoreLift)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_AMP_TRACTION, &CDurnakAmpValues::OnActivateTraction)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_AMP_LIFT, &CDurnakAmpValues::OnActivateLift)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_AMP_TRACTION, &CDurnakAmpValues::OnCustomDrawTraction)
END_MESSAGE_MAP()

CDurnakAmpValues::CDurnakAmpValues(CWnd* parent) : CDialog(IDD_DURNAK_AMPVALUES, parent) { RegisterBrandResources(); }

void CDurnakAmpValues::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_AMP_TRACTION, tractionList);
  DDX_Control(dx, IDC_AMP_LIFT, liftList);
}

// Builds the cell text with the unit after a space. A list value outside min to max leaves only
// the space and the unit.
std::string CDurnakAmpValues::FormatValue(TruckParam& e) {
  std::string text;
  if (e.format == "List") {
    if (e.value >= e.min && e.value <= e.max) {
      // The option index counts from min: value 3 with min 1 picks index 2. With a scale other
      // than 1 the option text is itself a number to divide, so "250" at scale 10 shows as 25.
      text = truck::pickOption(e.help, int(e.value - e.min));
      if (e.scale != 1) text = truck::formatDouble("%3.0f", double(std::atoi(text.c_str())) / double(e.scale));
    }
  } else {
    // With this range the low byte is taken as signed: 200 is 0xC8 and becomes -56. The parameter
    // itself is changed, so Change later compares with the signed number.
    if (e.min == -127 && e.max == 127) e.value = float(std::int8_t(std::uint8_t(std::int32_t(e.value) & 0xFF)));
    text = truck::formatDouble(e.format, double(e.value) / double(e.scale));
  }
  return text + " " + e.unit;
}

BOOL CDurnakAmpValues::OnInitDialog() {
  CDialog::OnInitDialog();
  GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
  for (CListCtrl* list : {&tractionList, &liftList}) list->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  // Wider than 150/80: the toolkit's font cuts the names and values there.
  tractionList.InsertColumn(0, L"Traction Amplifier", LVCFMT_LEFT, 190);
  tractionList.InsertColumn(1, L"Value", LVCFMT_CENTER, 100);
  liftList.InsertColumn(0, L"Lift Amplifier", LVCFMT_LEFT, 190);
  liftList.InsertColumn(1, L"Value", LVCFMT_CENTER, 100);
  FillTraction();
  FillLift();
  return TRUE;
}

// Stores each value in its table row and ties the list row to it by pointer, so the rows in
// client->tables must stay in place while the list shows them. A failed read ends the loop; that
// last row has a name but item data 0, which Change refuses to edit.
void CDurnakAmpValues::FillList(std::vector<TruckParam*> table, CListCtrl& list) {
  for (TruckParam* e : table) {
    const int row = list.InsertItem(list.GetItemCount(), ToCString(e->name));
    std::int32_t v = 0;
    if (!client->ReadParameter(e->node, e->index, e->subIndex, &v)) {
      AfxMessageBox(L"Unable to read parameters");
      return;
    }
    e->value = float(v);
    list.SetItemText(row, 1, ToCString(FormatValue(*e)));
    list.SetItemData(row, reinterpret_cast<DWORD_PTR>(e));
  }
}

void CDurnakAmpValues::FillTraction() {
  // The amplifier's table, then (kinds 2 and 5) the separator and the slave's.
  std::vector<TruckParam*> table;
  bool slave = false;
  // An item without a row marks the border between the two amplifiers: the rows gathered so far
  // are listed, and gathering starts afresh.
  for (const auto& item : truck::tractionAmpList(client->tables, client->tractionAmplifierKind)) {
    if (item.row) {
      table.push_back(item.row);
      continue;
    }
    FillList(table, tractionList);
    table.clear();
    slave = true;
  }
  // The header is placed between the two tables because Change derives the write node from the row
  // number; another order would send values to the wrong amplifier.
  if (slave) {
    const int row = tractionList.InsertItem(truck::tractionHeaderItem(client->tractionAmplifierKind),
                                            ToCString(truck::kTractionSlaveHeader));
    tractionList.SetItemData(row, kSeparator);
  }
  FillList(table, tractionList);
}

void CDurnakAmpValues::FillLift() {
  std::vector<TruckParam*> table;
  for (const auto& item : truck::liftAmpList(client->tables, client->liftAmplifierKind))
    if (item.row) table.push_back(item.row);
  FillList(table, liftList);
}

std::vector<AmpSettingsRow> CDurnakAmpValues::Rows(CListCtrl& list) {
  std::vector<AmpSettingsRow> rows;
  for (int r = 0; r < list.GetItemCount(); ++r)
    rows.push_back({FromCString(list.GetItemText(r, 0)), FromCString(list.GetItemText(r, 1))});
  return rows;
}

void CDurnakAmpValues::Save(CListCtrl& list, int node) {
  const std::string folder = JoinFolder(g_ProgramFolder, "\\Model" + SelectedModelCode);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The version comes from the amplifier: a text that is no safe file name
  // part proposes no name.
  const std::string name = AmpSettingsFileName(client->nodes[std::size_t(node)].softwareVersion, client->serialNumber);
  // The dialog structure keeps only a pointer, so this string has to live until DoModal returns.
  const CString initialFolder = ToCString(folder);
  CFileDialog dlg(FALSE, L"amp", ToCString(name), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                  L"Amplifier settings file (*.amp)|*.amp|Text file|*.txt|All files|*.*|", this);
  dlg.m_ofn.lpstrInitialDir = initialFolder;
  if (dlg.DoModal() != IDOK) return;
  std::string message;
  if (!WriteReportFile(FromCString(dlg.GetPathName()), AmpSettingsText(Rows(list)), &message))
    AfxMessageBox(ToCString(message));
}

void CDurnakAmpValues::OnSaveLift() { Save(liftList, 5); }
void CDurnakAmpValues::OnSaveTraction() { Save(tractionList, 2); }

// Kinds 2 and 5 have a slave on node 3, which needs its own restore. Node 4 is then restarted and
// given three seconds before the list is read again. If one of these calls throws, the later steps
// and the success message are skipped.
void CDurnakAmpValues::OnRestoreTraction() {
  if (AfxMessageBox(L"Restore Traction Amplifier Defaults.\nAre You Sure?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  try {
    client->RestoreParameters(2);
    if (client->tractionAmplifierKind == 2 || client->tractionAmplifierKind == 5) client->RestoreParameters(3);
    client->RestartNode(4);
    LinkSleep(3000);
    tractionList.DeleteAllItems();
    FillTraction();
    AfxMessageBox(L"Traction Amplifier defaults have been restored");
  } catch (const CDurnak::WriteEx&) {
  }
}

void CDurnakAmpValues::OnRestoreLift() {
  if (AfxMessageBox(L"Restore Lift Amplifier Defaults.\nAre You Sure?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  try {
    client->RestoreParameters(5);
    client->RestartNode(4);
    LinkSleep(3000);
    liftList.DeleteAllItems();
    FillLift();
    AfxMessageBox(L"Lift Amplifier defaults have been restored");
  } catch (const CDurnak::WriteEx&) {
  }
}

// Asks for a value, writes it, shows it and then offers to store it in the node. An unchanged
// value returns before the write.
void CDurnakAmpValues::Change(CListCtrl& list, int row, bool lift) {
  if (row < 0 || row >= list.GetItemCount()) return;
  const DWORD_PTR data = list.GetItemData(row);
  // The separator and a row whose read failed have no parameter behind them.
  if (data == kSeparator || data == 0) return;
  TruckParam& e = *reinterpret_cast<TruckParam*>(data);
  const int node = lift ? 5 : truck::tractionWriteNode(client->tractionAmplifierKind, row);
  float next = e.value;
  if (!lift && e.format == "List") {
    CDurnakLentry choice(this);
    choice.m_options = ToCString(e.help);
    choice.m_label = ToCString(e.name + "\n" + e.help);
    // Adding 0.2 before the cut to int guards against a float just below a whole number: 2.9999
    // counts as 3, and with min 1 the choice starts at index 2.
    choice.m_index = int(e.value + 0.2f) - int(e.min);
    if (choice.DoModal() != IDOK || choice.m_index < 0) return;
    next = float(choice.m_index) + e.min;
    if (next == e.value) return;
  } else {
    CDurnakParamEntry entry(this);
    entry.m_entry = &e;
    if (entry.DoModal() != IDOK || entry.m_value == e.value) return;
    next = entry.m_value;
    if (AfxMessageBox(L"Write change to amplifier?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  }
  try {
    e.value = next;
    client->WriteParameter(node, e.index, e.subIndex, std::int32_t(e.value), true);
    list.SetItemText(row, 1, ToCString(FormatValue(e)));
    if (AfxMessageBox(L"The value has been written to the amplifier but will revert back to the original value after "
                      L"a re-key.\nDo you want this change to persist after re-key?",
                      MB_YESNO | MB_ICONQUESTION) == IDYES)
      client->StoreParameters(node);
  } catch (const CDurnak::WriteEx&) {
  }
}

void CDurnakAmpValues::OnActivateTraction(NMHDR* nm, LRESULT* result) {
  *result = 0;
  Change(tractionList, reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem, false);
}

void CDurnakAmpValues::OnActivateLift(NMHDR* nm, LRESULT* result) {
  *result = 0;
  Change(liftList, reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem, true);
}

// Item notices come only if the first stage answers with CDRF_NOTIFYITEMDRAW; without it the
// separator text would not turn blue.
void CDurnakAmpValues::OnCustomDrawTraction(NMHDR* nm, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  *result = CDRF_DODEFAULT;
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
  } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
    const int row = int(draw->nmcd.dwItemSpec);
    if (row >= 0 && row < tractionList.GetItemCount() && tractionList.GetItemData(row) == kSeparator)
      draw->clrText = RGB(0, 0, 255);
  }
}
