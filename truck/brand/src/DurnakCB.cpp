#include "truck/brand/DurnakCB.h"

#include <cstdio>
#include <filesystem>

#include <shellapi.h>
#include <afxdlgs.h>

#include <truck/tables/defs.h>
#include <truck/tables/globals.h>
#include <truck/tables/text.h>
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"

#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/DurnakLearn.h"
#include "truck/brand/DurnakSoftware.h"
#include "truck/brand/resource.h"

namespace {

constexpr UINT_PTR kTimer = 1;
// The first read of the truck, posted by the connection watch.
constexpr UINT kFirstRead = WM_APP + 0x21;

CString Text(const std::string& s) { return ToCString(s); }

// Yields the item data of the activated row, which the parameter lists use as an index into their
// table; it need not equal the row number. A click outside the rows gives -1.
int RowIndex(CListCtrl& list, NMHDR* nm) {
  const auto* item = reinterpret_cast<NMITEMACTIVATE*>(nm);
  if (item->iItem < 0 || item->iItem >= list.GetItemCount()) return -1;
  return int(list.GetItemData(item->iItem));
}

// A node the device list shows: named, and past its boot-up.
bool Listed(const CDurnak::NodeSlot& slot) {
  // stateText starts being useful only after UpdateNodeStateText has run; a node silent since the
  // previous check turns to "Not Detected" and drops out here.
  return !slot.name.empty() && slot.stateText != "Bootup" && slot.stateText != "Not Detected";
}

}  // namespace

BEGIN_MESSAGE_MAP(CDurnakCB, CDialog)
ON_WM_TIMER()
ON_MESSAGE(kFirstRead, &CDurnakCB::OnFirstRead)
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_DURNAK_REREAD, &CDurnakCB::OnReread)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_DURNAK_GENERAL_LIST, &CDurnakCB::OnActivateGeneralEntry)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_DURNAK_TRACTION_LIST, &CDurnakCB::OnActivateTractionEntry)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_DURNAK_LIFT_LIST, &CDurnakCB::OnActivateLiftEntry)
ON_NOTIFY(NM_CLICK, IDC_DURNAK_GENERAL_LIST, &CDurnakCB::OnClickGeneralList)
ON_NOTIFY(NM_CLICK, IDC_DURNAK_TRACTION_LIST, &CDurnakCB::OnClickTractionList)
ON_NOTIFY(NM_CLICK, IDC_DURNAK_LIFT_LIST, &CDurnakCB::OnClickLiftList)
ON_BN_CLICKED(IDC_DURNAK_SEND, &CDurnakCB::OnSendChanges)
ON_BN_CLICKED(IDC_DURNAK_LEARN, &CDurnakCB::OnLearn)
ON_BN_CLICKED(IDC_DURNAK_SAVE, &CDurnakCB::OnSaveSettings)
ON_BN_CLICKED(IDC_DURNAK_RESTORE, &CDurnakCB::OnRestoreDefaults)
ON_BN_CLICKED(IDC_DURNAK_CODE96, &CDurnakCB::OnCode96)
ON_BN_CLICKED(IDC_DURNAK_DIAGNOSTICS, &CDurnakCB::OnDiagnostics)
ON_BN_CLICKED(IDC_DURNAK_SOFTWARE, &CDurnakCB::OnSoftware)
ON_BN_CLICKED(IDC_DURNAK_HELP, &CDurnakCB::OnHelp)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CDurnakCB::CDurnakCB(CWnd* parent) : CDialog(IDD_DURNAK_CB, parent), diagnostics(this) {
  RegisterBrandResources();
  greenBrush.CreateSolidBrush(RGB(0, 255, 0));
  redBrush.CreateSolidBrush(RGB(255, 0, 0));
}

CDurnakCB::~CDurnakCB() {
  // The open channel delivers frames to client. The destructor body runs before the members are
  // destroyed, so the channel is closed while client still exists.
  if (g_canHandle >= 0) CloseCanChannel();
}

void CDurnakCB::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_DURNAK_TRACTION_LIST, tractionList);
  DDX_Control(dx, IDC_DURNAK_LIFT_LIST, liftList);
  DDX_Control(dx, IDC_DURNAK_GENERAL_LIST, generalList);
  DDX_Control(dx, IDC_DURNAK_STATUS, statusText);
  DDX_Control(dx, IDC_DURNAK_DEVICES, deviceList);
  DDX_Control(dx, IDC_DURNAK_METERS, meterList);
  DDX_Control(dx, IDC_DURNAK_HELP_TEXT, helpText);
  DDX_Control(dx, IDC_DURNAK_LAMP, connectionLamp);
  DDX_Control(dx, IDC_DURNAK_MODEL_CODE, modelCodeText);
}

BOOL CDurnakCB::OnInitDialog() {
  CDialog::OnInitDialog();
  GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
  // Stays hidden until ApplyCode96Rule has a software version to judge by.
  GetDlgItem(IDC_DURNAK_CODE96)->ShowWindow(SW_HIDE);
  helpText.SetWindowText(L"");
  modelCodeText.SetWindowText(Text(SelectedModelCode));
  tractionList.InitColumns(L"Traction LPH");
  liftList.InitColumns(L"Lift(pump) LPH");
  generalList.InitColumns();
  deviceList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  deviceList.InsertColumn(0, L"Device", LVCFMT_LEFT, 170);              // 130 cuts the amplifier rows
  deviceList.InsertColumn(1, L"Software Version", LVCFMT_CENTER, 130);  // 100 cuts its heading
  meterList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  meterList.InsertColumn(0, L"Meter", LVCFMT_LEFT, 100);
  meterList.InsertColumn(1, L"Hours", LVCFMT_CENTER, 50);
  // The row order is relied on later: OnRereadTruckData writes the hours of node 2 into row 0 and
  // those of node 5 into row 1.
  meterList.InsertItem(0, L"Traction");
  meterList.InsertItem(1, L"Lift(pump)");
  statusText.SetWindowText(L"Searching for CAN USB adapter");
  // The first tick comes after 100 ms; OnTimer then sets its own pace of one second.
  SetTimer(kTimer, 100, nullptr);
  return TRUE;
}

bool CDurnakCB::LinkTest() {
  if (g_canLinkStatus.load() == CAN_LINK_DATA) return true;
  AfxMessageBox(L"Check truck connection?");
  return false;
}

// ------------------------------------------------------------------ connection watch

void CDurnakCB::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  KillTimer(kTimer);
  ++ticks_;
  connectionLamp.Invalidate();
  if (g_canHandle == -1) {
    if (OpenCanChannel(0, &client)) {
      g_canLinkStatus = CAN_LINK_IDLE;
      statusText.SetWindowText(L"CAN USB Adapter connected");
      Invalidate();
    } else if (AfxMessageBox(L"Try again?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
      CloseOwnedWindows();
      EndDialog(-2);
      return;
    }
  }
  if (g_canLinkStatus.load() == CAN_LINK_REMOVED && g_canHandle != -1) {
    CloseCanChannel();
    g_canHandle = -1;
    statusText.SetWindowText(L"CAN USB Adapter not connected");
    nodeListRefresh = true;
    Invalidate();
  } else if (g_canLinkStatus.load() == CAN_LINK_BUS_ERROR && g_canHandle != -1) {
    CloseCanChannel();
    g_canHandle = -1;
    g_canLinkStatus = CAN_LINK_IDLE;
  } else if (nodeWatchEnabled &&
             // A version read that went unanswered leaves the truck
             // unidentified (no truck type, so the first read would do
             // nothing and never come again): until the first read has run,
             // the list is built again at the next tick instead of at the
             // next change of a node's state.
             (client.UpdateNodeStateText() || nodeListRefresh || (!firstReadDone && IdentificationIncomplete()))) {
    RebuildDeviceList();
    if (!firstReadDone && !IdentificationIncomplete() && !client.nodes[4].softwareVersion.empty() &&
        !client.nodes[12].softwareVersion.empty()) {
      ApplyCode96Rule();
      Invalidate();
      // The read runs from the dialog's queue, after what was already
      // waiting there, not inside this tick: its progress window dispatches
      // what is waiting while it reads, and work queued before the read
      // that waits for it (a person's or a script's) would then run inside
      // the read and wait for it to end.
      PostMessage(kFirstRead, 0, 0);
      firstReadDone = true;
    }
    if (nodeListRefresh) {
      if (client.softwareLoaded) {
        client.softwareLoaded = false;
        if (!(SelectedModelCode == "8039" && client.nodes[4].softwareVersion == "05.0")) {
          client.SetFactoryDefaults();
          ApplyGearRatio();
          OnRereadTruckData();
        }
        if (!client.CheckLearnedValues()) AfxMessageBox(L"Please re-learn the truck");
      }
      nodeListRefresh = false;
    }
  }
  if (m_hWnd) SetTimer(kTimer, 1000, nullptr);
}

LRESULT CDurnakCB::OnFirstRead(WPARAM, LPARAM) {
  OnRereadTruckData();
  return 0;
}

// An empty string marks a read that went unanswered. Nodes that are absent do not hold up the
// identification, apart from a vehicle manager whose version is already known.
bool CDurnakCB::IdentificationIncomplete() const {
  const CDurnak::NodeSlot& vm = client.nodes[4];
  const CDurnak::NodeSlot& display = client.nodes[12];
  // A vehicle manager that answered its version once stays part of the
  // identification while its heartbeat is missed: its variant decides the
  // truck's type, and a read without it would find no type and do nothing.
  const bool vmKnown = Listed(vm) || !vm.softwareVersion.empty();
  // A listed amplifier whose kind went unanswered keeps it waiting too: the
  // kinds decide the model check and what the read and the writes do.
  const auto kindUnread = [](const CDurnak::NodeSlot& amp) { return Listed(amp) && amp.hardwareVersion.empty(); };
  return (vmKnown && (vm.softwareVersion.empty() || vm.hardwareVersion.empty())) ||
         (Listed(display) && display.softwareVersion.empty()) || kindUnread(client.nodes[2]) ||
         kindUnread(client.nodes[5]);
}

// Asks each listed node for its version again, waiting for the answers, so a rebuild can take a
// while with a silent node. The ascending order matters: node 2 is handled before node 3, whose
// slot IdentifyTraction fills in.
void CDurnakCB::RebuildDeviceList() {
  deviceList.DeleteAllItems();
  int row = 0;
  for (int n = 0; n < 16; ++n) {
    CDurnak::NodeSlot& slot = client.nodes[std::size_t(n)];
    if (!Listed(slot)) continue;
    CString rowText = Text(slot.name);
    // A failed read stores an empty string over an earlier version, which IdentificationIncomplete
    // then notices.
    slot.softwareVersion = client.ReadStringObject(n);
    if (n == 2) {
      IdentifyTraction(&rowText);
    } else if (n == 5) {
      slot.hardwareVersion = client.ReadHardwareVersion(5);
      rowText += L"(" + Text(slot.hardwareVersion) + L")";
      const std::string& h = slot.hardwareVersion;
      // An unknown or unread kind becomes 0.
      client.liftAmplifierKind = h == "AC2P" ? 1 : h == "AC3P" ? 3 : h == "AC4P" ? 4 : h == "AEP2" ? 6 : 0;
    } else if (n == 4) {
      slot.hardwareVersion = client.ReadHardwareVersion(4);
      client.CheckConnectedModel();
      // OnSaveSettings later takes this text from the control to build the file name.
      SetDlgItemText(IDC_DURNAK_MODEL, Text(slot.hardwareVersion));
    }
    deviceList.InsertItem(row, rowText);
    deviceList.SetItemText(row, 1, Text(slot.softwareVersion));
    deviceList.SetItemData(row, DWORD_PTR(n));
    ++row;
  }
}

// Sets the traction amplifier kind and, for the two kinds that come with a slave, describes node 3
// as well. The comparison with the selected model only warns; the selection stays as it is.
void CDurnakCB::IdentifyTraction(CString* rowText) {
  CDurnak::NodeSlot& amp = client.nodes[2];
  amp.hardwareVersion = client.ReadHardwareVersion(2);
  *rowText += L"(" + Text(amp.hardwareVersion) + L")";
  const std::string& h = amp.hardwareVersion;
  const std::string& c = SelectedModelCode;
  if (h == "DA2M" || h == "AEM2") {
    client.tractionAmplifierKind = h == "DA2M" ? 2 : 5;
    CDurnak::NodeSlot& slave = client.nodes[3];
    slave.hardwareVersion = client.ReadHardwareVersion(3);
    if (slave.hardwareVersion == "DA2S" || slave.hardwareVersion == "AEM2") {
      // The name is built anew from the fixed text, so repeated rebuilds do not pile up suffixes.
      slave.name = "Traction Slave(" + slave.hardwareVersion + ")";
      slave.softwareVersion = client.ReadStringObject(3);
      // UpdateNodeStateText skips node 3, so its state is copied from the master. This is what
      // lets the slave pass Listed when the loop in RebuildDeviceList reaches it.
      slave.stateText = amp.stateText;
    }
    std::int32_t flags = 0;
    // If the flags cannot be read, ReadParameter has already told the user and the model check is
    // skipped.
    if (client.ReadParameter(2, 0x214F, 0, &flags)) {
      // Bit 1 set contradicts neither 8039 nor 804F. With flags 0, 8039 is warned about, and so is
      // 804F unless the kind is AEM2. 803A needs DA2M in either case.
      if (flags & 2) {
        if (c == "803A" && h != "DA2M") AfxMessageBox(L"Model Connected is not 6600");
      } else if (c == "8039") {
        AfxMessageBox(L"Model Connected is not 6800");
      } else if (c == "804F" && h != "AEM2") {
        AfxMessageBox(L"Model Connected is not 6650");
      } else if (c == "803A" && h != "DA2M") {
        AfxMessageBox(L"Model Connected is not 6600");
      }
    }
    deviceList.Invalidate();
  } else if (h == "AC3T" || h == "AC4T") {
    client.tractionAmplifierKind = h == "AC3T" ? 3 : 4;
    if (c == "803A") AfxMessageBox(L"Model Connected is not 6600");
  } else {
    client.tractionAmplifierKind = 0;
  }
}

// Judges by the version RebuildDeviceList stored, so it has to run after a rebuild.
void CDurnakCB::ApplyCode96Rule() {
  const bool on = SelectedModelCode == "803A" && client.nodes[4].softwareVersion == "04.9";
  CWnd* button = GetDlgItem(IDC_DURNAK_CODE96);
  button->ShowWindow(on ? SW_SHOW : SW_HIDE);
  button->EnableWindow(on);
}

void CDurnakCB::CloseOwnedWindows() {
  // The windows this dialog owns are the modal and progress windows opened
  // from it: the active one is closed until none of them is left.
  for (int i = 0; i < 16; ++i) {
    // The active window is fetched anew on each pass, since closing one brings up the next. The
    // limit of 16 passes ends the loop if a window refuses to close.
    CWnd* w = CWnd::GetActiveWindow();
    if (!w || w == this) return;
    bool owned = false;
    // Climbs from owner to owner, and through the parent where a window has no owner, until it
    // meets this dialog or runs out.
    for (CWnd* o = w->GetOwner(); o; o = o->GetOwner() ? o->GetOwner() : o->GetParent()) {
      if (o == this) {
        owned = true;
        break;
      }
      if (!o->GetOwner() && !o->GetParent()) break;
    }
    if (!owned) return;
    // SendMessage returns only after the window has handled the close, so the next pass sees the
    // result.
    w->SendMessage(WM_CLOSE);
  }
}

HBRUSH CDurnakCB::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  const int id = wnd ? wnd->GetDlgCtrlID() : 0;
  if (id == IDC_DURNAK_LAMP) {
    const bool up = g_canLinkStatus.load() == CAN_LINK_DATA;
    // The text background and the returned brush must agree, or the lamp would show two colours.
    // The brushes remain members because the system goes on using the handle after this returns.
    // OnTimer invalidates the lamp on each tick, which brings the paint here.
    dc->SetBkColor(up ? RGB(0, 255, 0) : RGB(255, 0, 0));
    return static_cast<HBRUSH>(up ? greenBrush.GetSafeHandle() : redBrush.GetSafeHandle());
  }
  if (id == IDC_DURNAK_HELP_TEXT) dc->SetTextColor(RGB(0, 0, 255));
  return brush;
}

// ------------------------------------------------------------------ reading

bool CDurnakCB::ReadGearRatio() {
  std::int32_t ratio = 0;
  // The ratio sits at sub-index 27 in legacy software and 23 otherwise. On failure TruckGearRatio
  // keeps its former value.
  if (!client.ReadParameter(4, 0x2006, LegacyVmSoftware ? 27 : 23, &ratio)) {
    parametersRead = false;
    AfxMessageBox(L"Unable to read gear ratio, try a truck re-key", MB_ICONERROR);
    return false;
  }
  TruckGearRatio = ratio;
  return true;
}

void CDurnakCB::RefillLists() {
  // Throughout this dialog the second argument is false after values came from the truck and true
  // after an edit or a computed change.
  generalList.FillList(client.generalTable(), false);
  tractionList.FillList(client.tractionTable(), false);
  liftList.FillList(client.liftTable(), false);
}

void CDurnakCB::OnReread() { OnRereadTruckData(); }

void CDurnakCB::OnRereadTruckData() {
  // Type 0 means the truck is not identified yet; nothing is read and the lists stay as they are.
  if (client.truckType == 0) return;
  client.AdaptParameterTables();
  if (!ReadGearRatio()) return;
  wchar_t buf[32];
  // Meters count tenths of an hour: 1234 shows as 123.4. A meter that could not be read comes back
  // as 0.
  std::swprintf(buf, 32, L"%.1f", client.ReadMeter(2) / 10.0);
  meterList.SetItemText(0, 1, buf);
  std::swprintf(buf, 32, L"%.1f", client.ReadMeter(5) / 10.0);
  meterList.SetItemText(1, 1, buf);
  client.AdaptParameterTables();
  // A result of 0 is a failed read. The lists are then not refilled and the limits below not
  // recomputed.
  if (client.ReadTruckParameters(true) == 0) {
    parametersRead = false;
    return;
  }
  parametersRead = true;
  for (truck::LphParam& e : client.tractionTable())
    if (e.unit == "Hz mph" && (e.name == "Max Forward Speed" || e.name == "Max Reverse Speed"))
      e.max = TravelSpeedMaximum(client.truckType, client.batteryType, TruckGearRatio);
  const int t = client.truckType;
  // These types get lower lift limits. The tilt rule below leaves out 6 and 12, which keep the
  // limit of their table.
  const bool heavy = t == 4 || t == 5 || t == 6 || t == 10 || t == 11 || t == 12;
  for (truck::LphParam& e : client.tables.LiftLphParams) {
    if (e.name == "Max Sideshift Speed") e.max = heavy ? 30.0f : 40.0f;
    // The defaults hold three values per truck type, and the third is taken: type 4 reads element
    // (4 - 1) * 3 + 2 = 11. Types count from 1; the heavy test keeps the index within those of
    // types 4 to 12.
    if (e.name == "Max Lift Speed" && heavy)
      e.max = truck::defs::LiftLphDefaults[0].byTypeAndMode[std::size_t(t - 1) * 3 + 2];
    if (e.name == "Max Tilt Speed" && (t == 4 || t == 5 || t == 10 || t == 11)) e.max = 50.0f;
  }
  RefillLists();
}

// Recomputes the travel speed limits from the current TruckGearRatio and pulls values down to
// them. The global must be set before the call.
void CDurnakCB::ApplyGearRatio() {
  tractionList.FillList(client.tractionTable(), true);
  for (truck::LphParam& e : client.tractionTable()) {
    if (e.unit != "Hz mph") continue;
    // With ratio 220 and a truck type outside 13 to 16, battery type 2 gives 220 * 10.2 / 18.63 +
    // 0.9, about 121.4 Hz; other batteries use 8.8 and give about 104.8 Hz.
    if (e.name == "Max Forward Speed" || e.name == "Max Reverse Speed")
      e.max = TravelSpeedMaximum(client.truckType, client.batteryType, TruckGearRatio);
    // All three values of each speed entry are capped, including entries whose limit was not
    // recomputed. Values are only lowered: a larger ratio raises the limit but not the settings.
    for (float* v : {&e.valueH, &e.valueP, &e.valueL})
      if (*v > e.max) *v = e.max;
  }
  tractionList.FillList(client.tractionTable(), true);
}

// Relies on the serial number being the first entry of the table.
int CDurnakCB::SerialNumber() const { return int(client.tables.TruckConfigParams[0].value); }

// ------------------------------------------------------------------ lists

void CDurnakCB::OnActivateGeneralEntry(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int index = RowIndex(generalList, nm);
  // A cancelled edit or a click beside the rows leaves changesMade untouched.
  if (index < 0 || !generalList.EditEntry(index)) return;
  changesMade = true;
  truck::TruckParam& e = client.generalTable()[std::size_t(index)];
  if (e.name == "Battery Type") {
    // This entry does not wait for OnSendChanges: the sequence writes it, restarts the truck and
    // reads everything again, so the refill at the end is not needed.
    BatteryTypeSequence();
    return;
  }
  if (e.format == "TAlarm" || e.format == "LAlarm" || e.format == "PBAlarm")
    client.SetAlarmBits(e);
  else if (e.format == "Lights")
    client.SetLightsBits(e);
  else if (e.index == 0x2006 && e.subIndex == 0x23)
    client.SetOptionBits(e);
  if (e.name == "Gear Ratio") {
    TruckGearRatio = int(e.value);
    // The new ratio changes the speed limits and may lower traction values, so the traction list
    // is refreshed along with it.
    ApplyGearRatio();
  }
  generalList.FillList(client.generalTable(), true);
}

// Writes the edited battery type, has the user re-key, restores node 2 and then runs the full
// restore of defaults. The steps depend on their order, and a failed write throws WriteEx and ends
// the sequence.
void CDurnakCB::BatteryTypeSequence() {
  truck::TruckParam* entry = nullptr;
  for (truck::TruckParam& e : client.generalTable())
    if (e.name == "Battery Type") entry = &e;
  try {
    CProgressDlg progress(FALSE);
    progress.Create(this);
    progress.SetWindowText(L"Battery...");
    progress.SetStatus(L"Setting Battery Type...");
    client.SetBatteryType(int(entry->value));
    LinkSleep(50);
    client.RestartNode(4);
    // The box holds the sequence until the user confirms the re-key; only then is node 2 told to
    // restore its parameters.
    AfxMessageBox(L"When code 96 appears on the truck display, Please re-key the truck!\n After re-key, select OK");
    client.RestoreParameters(2);
    client.RestartNode(4);
    progress.DestroyWindow();
  } catch (const CDurnak::WriteEx&) {
    return;
  }
  // Waits until nodes 4 and 12 both report operational afresh. If the user gives up, the dialog
  // ends, since its contents no longer describe the truck.
  if (!client.WaitTruckOperational()) {
    EndDialog(0);
    return;
  }
  OnRereadTruckData();
  // Must be set before the call: it makes OnRestoreDefaults skip its confirmation, as the battery
  // change requires the restore.
  batteryTypeChanged = true;
  OnRestoreDefaults();
  // The edit has already been written, so leaving the dialog should not ask about unsent changes.
  changesMade = false;
}

void CDurnakCB::OnActivateTractionEntry(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int index = RowIndex(tractionList, nm);
  // The index test comes first, so EditEntry never receives -1.
  if (index >= 0 && tractionList.EditEntry(index)) {
    changesMade = true;
    tractionList.FillList(client.tractionTable(), true);
  }
}

void CDurnakCB::OnActivateLiftEntry(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int index = RowIndex(liftList, nm);
  if (index >= 0 && liftList.EditEntry(index)) {
    changesMade = true;
    liftList.FillList(client.liftTable(), true);
  }
}

namespace {
// The help line of the entry behind a clicked row, empty when no row was hit.
template <class List>
CString HelpOfRow(List& list, NMHDR* nm) {
  const int index = RowIndex(list, nm);
  // An index beyond the table also counts as no hit. The callers then leave the previous help text
  // standing.
  if (index < 0 || std::size_t(index) >= list.table().size()) return {};
  const auto& e = list.table()[std::size_t(index)];
  return ToCString(e.name + " - " + e.help);
}
}  // namespace

void CDurnakCB::OnClickGeneralList(NMHDR* nm, LRESULT* result) {
  *result = 0;
  if (CString text = HelpOfRow(generalList, nm); !text.IsEmpty()) helpText.SetWindowText(text);
}

void CDurnakCB::OnClickTractionList(NMHDR* nm, LRESULT* result) {
  *result = 0;
  if (CString text = HelpOfRow(tractionList, nm); !text.IsEmpty()) helpText.SetWindowText(text);
}

void CDurnakCB::OnClickLiftList(NMHDR* nm, LRESULT* result) {
  *result = 0;
  if (CString text = HelpOfRow(liftList, nm); !text.IsEmpty()) helpText.SetWindowText(text);
}

// ------------------------------------------------------------------ commands

void CDurnakCB::OnSendChanges() {
  if (!LinkTest()) return;
  if (!changesMade) {
    AfxMessageBox(L"No Changes were made!", MB_ICONINFORMATION);
    return;
  }
  if (AfxMessageBox(L"Changes have been made\nWRITE changes to truck?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  client.WriteTruckParameters(-1);
  changesMade = false;
  // Reads back so that the lists show what the truck holds rather than what was typed.
  OnRereadTruckData();
}

void CDurnakCB::OnCancel() {
  if (changesMade && AfxMessageBox(L"Changes have been made\nExit WITHOUT sending changes to truck?",
                                   MB_OKCANCEL | MB_ICONERROR) != IDOK)
    return;
  // Stops the ticks before the window goes away.
  KillTimer(kTimer);
  CDialog::OnCancel();
}

void CDurnakCB::OnLearn() {
  if (!LinkTest()) return;
  // The modal dialog pumps messages, so OnTimer keeps firing. The client has a single request and
  // a single reply frame, and a device scan during learning would compete for them. The link
  // checks in OnTimer go on.
  nodeWatchEnabled = false;
  learnDialog = new CDurnakLearn(&client, this);
  learnDialog->DoModal();
  // The result is a member of the dialog object, so it is looked at before the delete below.
  if (learnDialog->learned) {
    client.ReadLearnedValues();
    generalList.FillList(client.generalTable(), false);
  }
  delete learnDialog;
  learnDialog = nullptr;
  nodeWatchEnabled = true;
}

void CDurnakCB::OnRestoreDefaults() {
  if (!LinkTest()) return;
  // Set only by BatteryTypeSequence. Clearing it below makes the next restore ask again.
  if (!batteryTypeChanged) {
    CDurnakRestoreDef confirm;
    if (confirm.DoModal() != IDOK) return;
  }
  batteryTypeChanged = false;
  nodeWatchEnabled = false;
  // After the restore the truck comes up anew, hence the wait. The reread that follows fetches the
  // gear ratio, which ApplyGearRatio needs for its limits.
  client.RestoreDefaultParameters();
  if (!client.WaitTruckOperational()) {
    EndDialog(0);
    return;
  }
  OnRereadTruckData();
  if (!(SelectedModelCode == "8039" && client.nodes[4].softwareVersion == "05.0")) {
    client.SetFactoryDefaults();
    ApplyGearRatio();
    // Kind 2 is the DA2M amplifier.
    if (SelectedModelCode != "804F" && client.tractionAmplifierKind == 2) {
      try {
        // Truck types below 13 get 0, the others 1. WriteParameter reports a failure to the user
        // itself, so the exception is swallowed and the restore carries on with the reread.
        client.WriteParameter(2, 0x20ED, 1, client.truckType < 13 ? 0 : 1, true);
        // The store command goes to the same node as the write, so that the value outlives a
        // restart.
        client.StoreParameters(2);
        LinkSleep(100);
      } catch (const CDurnak::WriteEx&) {
      }
    }
    OnRereadTruckData();
  }
  nodeWatchEnabled = true;
  AfxMessageBox(L"Please re-learn the truck");
}

void CDurnakCB::OnCode96() {
  std::int32_t value = 0;
  CCode96ReadClear dlg;
  if (client.ReadParameter(4, 0x2003, 13, &value)) {
    dlg.m_valueText.Format(L"%d", value);
  } else {
    // No value was read: the dialog shows none rather than a made-up one.
    AfxMessageBox(L"Unable to read code 96, Check connection", MB_ICONERROR);
    dlg.m_valueText = L"";
  }
  if (dlg.DoModal() == IDOK) {
    try {
      // OK in the dialog clears the same object that was read above. A failed write has already
      // been reported by WriteParameter.
      client.WriteParameter(4, 0x2003, 13, 0, true);
    } catch (const CDurnak::WriteEx&) {
    }
  }
}

void CDurnakCB::OnDiagnostics() {
  if (!LinkTest()) return;
  // The pointer has to be in place before the dialog runs. Node watching stays on meanwhile,
  // unlike during learning.
  diagnostics.client = &client;
  diagnostics.DoModal();
}

void CDurnakCB::OnSoftware() {
  CDurnakSoftware software(this);
  // Result 4 closes this dialog too. Otherwise the button rule is applied again, as the version it
  // depends on may have changed.
  if (software.DoModal() == 4) EndDialog(0);
  ApplyCode96Rule();
  Invalidate();
}

void CDurnakCB::OnHelp() { OnHelpInfo(nullptr); }

BOOL CDurnakCB::OnHelpInfo(HELPINFO*) {
  if (GetFileAttributesA(g_HelpFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    AfxMessageBox(Text("File " + g_HelpFile + " not found."));
    return FALSE;
  }
  const std::string& c = SelectedModelCode;
  // These three model codes share one section of the help file; any other code opens the section
  // marked 0.
  const bool family = c == "8039" || truck::equalsIgnoreCase(c, "803A") || truck::equalsIgnoreCase(c, "804f");
  const std::string page = g_HelpFile + (family ? "#9" : "#0");
  ShellExecuteA(nullptr, "open", "iexplore.exe", page.c_str(), nullptr, SW_RESTORE);
  return TRUE;
}

// ------------------------------------------------------------------ vehicle settings file

VehicleSettings CDurnakCB::SettingsOnShow() {
  // Copies the text of the controls, not the tables: column 0 is the name and the next columns are
  // the values. The file thus holds exactly what the user sees.
  auto rows = [](CListCtrl& list, int values) {
    std::vector<VehicleSettings::Row> out;
    for (int r = 0; r < list.GetItemCount(); ++r) {
      VehicleSettings::Row row{FromCString(list.GetItemText(r, 0)), {}};
      for (int c = 1; c <= values; ++c) row.values.push_back(FromCString(list.GetItemText(r, c)));
      out.push_back(std::move(row));
    }
    return out;
  };
  VehicleSettings s;
  s.general = rows(generalList, 1);
  s.devices = rows(deviceList, 1);
  s.meters = rows(meterList, 1);
  // Traction and lift entries have three values each, the other lists one.
  s.traction = rows(tractionList, 3);
  s.lift = rows(liftList, 3);
  return s;
}

void CDurnakCB::OnSaveSettings() {
  if (!LinkTest()) return;
  CString variant;
  GetDlgItemText(IDC_DURNAK_MODEL, variant);
  const std::string folder = VehicleSettingsFolder(g_SavePath, SelectedModelCode);
  std::error_code ec;
  // An existing folder is no error, and the error_code form keeps a failure from throwing out of
  // the handler.
  std::filesystem::create_directories(folder, ec);
  const std::string name = VehicleSettingsFileName(FromCString(variant), SerialNumber());
  // An empty name means the variant text cannot name a file; truck.cfg then serves as the
  // suggestion in the file dialog.
  std::string path = (std::filesystem::path(folder) / (name.empty() ? "truck.cfg" : name)).string();
  CSaveSettings save;
  save.m_folder = Text(path);
  save.DoModal();
  if (save.m_result == CSaveSettings::Cancelled) return;
  // The file dialog asks about overwriting itself, which is why the separate question below covers
  // only the path accepted unchanged. OFN_NOCHANGEDIR keeps the process's current directory where
  // it was.
  if (save.m_result == CSaveSettings::Change || name.empty()) {
    // A variant text that cannot name a file: the user picks the name.
    CFileDialog dlg(FALSE, nullptr, Text(path), OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR,
                    L"Vehicle settings file (*.cfg)|*.cfg|Text file|*.txt|All files|*.*|", this);
    if (dlg.DoModal() != IDOK) return;
    path = FromCString(dlg.GetPathName());
  } else if (std::filesystem::exists(path) &&
             AfxMessageBox(L"File already exists, Overwrite?", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }
  std::string message;
  if (!WriteVehicleSettingsFile(path, SettingsOnShow(), &message)) AfxMessageBox(Text(message));
}
