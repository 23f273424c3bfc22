// The second pallet family's setup dialog, its software menu, its settings
// report and its error log dialog.
#include "truck/pallet/Pallet3710Dlg.h"
#include "truck/pallet/PalletSubDialogs.h"

#include <afxdlgs.h>
#include <mfc_resource.h>

#include <cstdio>
#include <ctime>

#include <truck/tables/globals.h>
#include <truck/tables/pallet.h>
#include <truck/tables/text.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLibrary.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/pallet/PalletSettingsFile.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kList = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP;
constexpr UINT_PTR kTimer = 1;
constexpr unsigned kYesNo = MB_YESNO | MB_ICONQUESTION;
// The same node as the first row of kDevices. The identity probes, the log clear request and the
// pre-operational step before a load all address it.
constexpr std::uint8_t kTpa = 0x26;

void Register() {
  using namespace mfc::rc;
  // The IDOK button is hidden and disabled, so the user leaves through EXIT, which carries
  // IDCANCEL.
  mfc::RegisterDialog(
      {IDD_PALLET_3710,
       kDialog,
       0,
       0,
       440,
       300,
       L"3710 Pallet Truck Setup",
       L"MS Shell Dlg",
       8,
       {
           EDITTEXT(IDC_P3710_LAMP, 8, 8, 14, 12, ES_READONLY),
           LTEXT(L"?", IDC_P3710_LINK_TEXT, 26, 10, 160, 8),
           LTEXT(L"Software Model Number:", IDC_P3710_SW_MODEL_LABEL, 8, 26, 84, 8),
           LTEXT(L"", IDC_P3710_SW_MODEL, 94, 26, 40, 8),
           CONTROL(L"", IDC_P3710_DEVICES, WC_LISTVIEW, kList, 8, 38, 200, 64),
           GROUPBOX(L"Software Menu", IDC_P3710_MENU, 8, 106, 200, 112),
           LTEXT(L"Select a Software Version", IDC_P3710_VERSION_LABEL, 14, 118, 120, 8),
           COMBOBOX(IDC_P3710_VERSIONS, 14, 128, 188, 80, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL),
           PUSHBUTTON(L"Load with Selected Software Version", IDC_P3710_LOAD, 14, 150, 188, 14),
           PUSHBUTTON(L"Install Software Version into Directory", IDC_P3710_INSTALL, 14, 168, 188, 14),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_P3710_DELETE, 14, 186, 188, 14),
           PUSHBUTTON(L"Read Parameters", IDC_P3710_READ, 8, 224, 96, 14),
           PUSHBUTTON(L"Send Parameters", IDC_P3710_SEND, 112, 224, 96, 14),
           PUSHBUTTON(L"Reset Defaults", IDC_P3710_DEFAULTS, 8, 242, 96, 14),
           PUSHBUTTON(L"Error Log", IDC_P3710_ERRLOG, 112, 242, 96, 14),
           PUSHBUTTON(L"Save Settings to File", IDC_P3710_SAVE, 8, 260, 96, 14),
           PUSHBUTTON(L"EXIT", IDCANCEL, 112, 260, 96, 14),
           CONTROL(L"", IDC_P3710_PARAMS, WC_LISTVIEW, kList, 216, 8, 216, 250),
           LTEXT(L"", IDC_P3710_HELP_LINE, 216, 262, 216, 30),
           DEFPUSHBUTTON(L"OK", IDOK, 8, 280, 40, 14).Without(WS_VISIBLE).With(WS_DISABLED),
       }});
  mfc::RegisterDialog({IDD_PALLET_3710_ERRLOG,
                       kDialog,
                       0,
                       0,
                       220,
                       220,
                       L"Error Log",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_P3710_LOG_LIST, WC_LISTVIEW, kList, 8, 8, 204, 160),
                           PUSHBUTTON(L"Save Extended Log", IDC_P3710_EXT_LOG, 8, 176, 100, 14),
                           PUSHBUTTON(L"Save Error Log", IDC_P3710_SAVE_LOG, 112, 176, 100, 14),
                           PUSHBUTTON(L"Clear Error Log", IDC_P3710_CLEAR_LOG, 8, 196, 100, 14),
                           DEFPUSHBUTTON(L"E&XIT", IDOK, 112, 196, 100, 14),
                       }});
}

const mfc::ResourceRegistrar resources(Register);

// One row of the device list: the name shown, the letter or digit that follows the model code in a
// library file name, the file extension, and the CAN node the software is loaded to.
struct DeviceRow {
  const char* name;
  const char* prefix;
  const char* extension;  // the TPA's is set when the truck is identified
  std::uint8_t node;
};
// The order is the order of the list rows, since OnDeviceChanged uses the selected row as an index
// here. OnInitDialog inserts the first three; the fourth appears only through UpdateCssRow, under
// the name CssName() gives.
constexpr DeviceRow kDevices[] = {
    {"TPA", "8", "", 0x26}, {"PSU", "9", ".s19", 7}, {"SIC", "F", ".s37", 4}, {"OCSS", "E", ".s37", 0x4B}};

// Takes the model code off the end of a folder name: "Model906C" gives "906C". Text shorter than
// four characters comes back whole, so substr is never asked for a negative start.
std::string Last4(const std::string& s) { return s.size() >= 4 ? s.substr(s.size() - 4) : s; }

// Rows may have no name; a null name matches nothing.
bool NameIs(const truck::PalletParamEx& row, const char* name) {
  return row.name && truck::equalsIgnoreCase(row.name, name);
}

// Pads with zeros but does not cut: 42 gives "00042", and 123456 keeps its six digits.
std::string Padded5(int serial) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", serial);
  return buf;
}

}  // namespace

// --- Error Log -----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPallet3710ErrLogDlg, CDialog)
ON_BN_CLICKED(IDC_P3710_CLEAR_LOG, &CPallet3710ErrLogDlg::OnClear)
ON_BN_CLICKED(IDC_P3710_SAVE_LOG, &CPallet3710ErrLogDlg::OnSaveLog)
ON_BN_CLICKED(IDC_P3710_EXT_LOG, &CPallet3710ErrLogDlg::OnSaveExtended)
END_MESSAGE_MAP()

CPallet3710ErrLogDlg::CPallet3710ErrLogDlg(CPallet3710FSeries* m, CPalletLink* l, CWnd* parent)
    : CDialog(IDD_PALLET_3710_ERRLOG, parent), model(m), link(l) {}

// The log is pulled from the truck here, before the dialog is first shown, so the list opens
// already filled.
BOOL CPallet3710ErrLogDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list.SubclassDlgItem(IDC_P3710_LOG_LIST, this);
  m_list.SetExtendedStyle(LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, L"Error Number", LVCFMT_LEFT, 96);  // the heading whole in this font
  m_list.InsertColumn(1, L"Error Code", LVCFMT_CENTER, 80);
  m_list.InsertColumn(2, L"Activity Hour", LVCFMT_CENTER, 120);
  entries = model->PullErrorLog(false);
  Fill();
  return TRUE;
}

// Rebuilds the list from entries. Entries with no error code are skipped and use up no number, so
// codes A, empty, B are listed as 1 and 2.
void CPallet3710ErrLogDlg::Fill() {
  m_list.DeleteAllItems();
  int number = 0;
  for (const auto& e : entries) {
    if (e.errorCode.empty()) continue;
    const int row = m_list.InsertItem(m_list.GetItemCount(), ToCString(std::to_string(++number)));
    m_list.SetItemText(row, 1, ToCString(e.errorCode));
    m_list.SetItemText(row, 2, ToCString(pallet3710::ListHours(e.time)));
  }
}

void CPallet3710ErrLogDlg::OnClear() {
  if (LinkMessageBox("Are you sure you want to clear?", kYesNo) == IDYES) {
    (void)link->SdoRequest(kTpa, sdo::Download({0x4527, 0}, std::uint32_t(1)), 50, true);
  }
  entries = model->PullErrorLog(false);
  Fill();
}

// Differs from the plain refresh only in the true passed to PullErrorLog; the list then shows the
// same entries that this call returned.
void CPallet3710ErrLogDlg::OnSaveLog() {
  entries = model->PullErrorLog(true);
  Fill();
}

void CPallet3710ErrLogDlg::OnSaveExtended() { (void)model->SaveExtendedLog(); }

// --- the setup dialog ------------------------------------------------------------

// The report's customer lines from the truck report dialog (245).
std::function<bool(pallet3710::Report3710&)> CPallet3710Dlg::truckReport = [](pallet3710::Report3710& report) {
  // The serial is offered as a starting value and can be edited. Cancel returns false with the
  // report untouched, and OnSaveSettings then stops. An edited serial changes the report only,
  // because the file name is built from model->serial.
  CPalletTruckInfo info;
  info.m_serial = ToCString(report.serialText);
  if (info.DoModal() != IDOK) return false;
  report.serialText = FromCString(info.m_serial);
  report.customer = FromCString(info.m_customer);
  report.technician = FromCString(info.m_technician);
  report.company = FromCString(info.m_company);
  report.notes = FromCString(info.m_notes);
  return true;
};

BEGIN_MESSAGE_MAP(CPallet3710Dlg, CDialog)
ON_WM_TIMER()
ON_WM_CTLCOLOR()
ON_NOTIFY(LVN_ITEMCHANGED, IDC_P3710_DEVICES, &CPallet3710Dlg::OnDeviceChanged)
ON_NOTIFY(NM_CLICK, IDC_P3710_PARAMS, &CPallet3710Dlg::OnParamClick)
ON_NOTIFY(LVN_GETINFOTIPW, IDC_P3710_PARAMS, &CPallet3710Dlg::OnParamInfoTip)
ON_NOTIFY(LVN_HOTTRACK, IDC_P3710_PARAMS, &CPallet3710Dlg::OnParamHotTrack)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_P3710_PARAMS, &CPallet3710Dlg::OnParamCustomDraw)
ON_BN_CLICKED(IDC_P3710_READ, &CPallet3710Dlg::OnRead)
ON_BN_CLICKED(IDC_P3710_SEND, &CPallet3710Dlg::OnSend)
ON_BN_CLICKED(IDC_P3710_DEFAULTS, &CPallet3710Dlg::OnDefaults)
ON_BN_CLICKED(IDC_P3710_ERRLOG, &CPallet3710Dlg::OnErrorLog)
ON_BN_CLICKED(IDC_P3710_LOAD, &CPallet3710Dlg::OnLoad)
ON_BN_CLICKED(IDC_P3710_DELETE, &CPallet3710Dlg::OnDelete)
ON_BN_CLICKED(IDC_P3710_INSTALL, &CPallet3710Dlg::OnInstall)
ON_BN_CLICKED(IDC_P3710_SAVE, &CPallet3710Dlg::OnSaveSettings)
END_MESSAGE_MAP()

CPallet3710Dlg::CPallet3710Dlg(CWnd* parent)
    : CPalletChannelDlg(IDD_PALLET_3710, parent), model(std::make_unique<CPallet3710FSeries>(&link)) {}

// A negative handle means there is no open channel to close.
CPallet3710Dlg::~CPallet3710Dlg() {
  if (g_canHandle >= 0) CloseCanChannel();
}

// Sets up the controls but does not talk to the truck. It leaves identifyPending set, and the
// identification follows from the timer through OnTimer.
BOOL CPallet3710Dlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_devices.SubclassDlgItem(IDC_P3710_DEVICES, this);
  m_params.SubclassDlgItem(IDC_P3710_PARAMS, this);
  m_devices.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  m_devices.InsertColumn(0, L"Device", LVCFMT_LEFT, 150);
  m_devices.InsertColumn(1, L"Software Version", LVCFMT_CENTER, 112);  // the heading whole in this font
  m_params.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);
  m_params.SetHoverTime(1);
  m_params.InsertColumn(0, L"Item", LVCFMT_LEFT, 200);
  m_params.InsertColumn(1, L"Value", LVCFMT_RIGHT, 90);
  // Only the three fixed devices go in here. The fourth row depends on a truck parameter and is
  // added by UpdateCssRow when that parameter has been read.
  for (int i = 0; i < 3; ++i) m_devices.InsertItem(i, ToCString(kDevices[i].name));
  identifyPending = true;
  SetWindowText(L"Pallet Truck Setup");
  // Stays disabled until OnReadParameters has run to its normal end.
  GetDlgItem(IDC_P3710_ERRLOG)->EnableWindow(FALSE);
  SetTimer(kTimer, firstTickMs, nullptr);
  LinkSleep(20);
  return TRUE;
}

// LampColour supplies a brush for the controls it colours and null for others, which then keep the
// brush from the base class.
HBRUSH CPallet3710Dlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  if (HBRUSH lamp = LampColour(dc, wnd, IDC_P3710_LAMP, IDC_P3710_HELP_LINE)) return lamp;
  return brush;
}

void CPallet3710Dlg::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  // The callback does the identification for ConnectionTick. It returns false only after
  // EndDialog, and in that case identifyPending stays set; otherwise the flag is cleared so that
  // later ticks do not repeat the work.
  ConnectionTick(IDC_P3710_LAMP, IDC_P3710_LINK_TEXT, identifyPending, [this] {
    identifyResult = IdentifyTruck();
    if (identifyResult == -1) {
      EndDialog(-3);
      return false;
    }
    // 255 means the controller answered but gave an empty name. The dialog stays open with the
    // parameter controls disabled, and no versions or parameters are read.
    if (identifyResult == 255) {
      LinkMessageBox("Could not determine amp software version.");
      m_devices.SetItemText(0, 1, L"");
    } else {
      ReadDeviceVersions();
    }
    identifyPending = false;
    return true;
  });
}

void CPallet3710Dlg::EnableParameters(bool on) {
  for (int id : {IDC_P3710_PARAMS, IDC_P3710_READ, IDC_P3710_SEND, IDC_P3710_DEFAULTS})
    GetDlgItem(id)->EnableWindow(on);
}

int CPallet3710Dlg::IdentifyTruck() {
  int result = -1;
  [&] {
    // A controller that answers the probe of 0x3FFF is of another kind.
    if (link.SdoRequestChecked(kTpa, sdo::Upload({0x3FFF, 0}), 50, true)) return;
    if (!link.SdoRequest(kTpa, sdo::Upload({0x2003, 2}), 50, true)) return;
    tpaExtension = ".zip";
    EnableParameters(true);
    std::string name;
    if (!link.ReadVehicleName(kTpa, name)) return;
    if (name == "3710") {
      result = 0;
      model->InitModel906C();
    } else if (name == "KT2-MRx0") {
      result = 1;
      model->InitModel916C();
    } else if (name.empty()) {
      result = 255;
      model->InitModel906C();
    } else {
      LinkMessageBox("Vehicle Name not recognized.");
    }
  }();
  if (result == -1)
    LinkMessageBox("Incorrect amp or no communication error.");
  else if (result == 255)
    EnableParameters(false);
  else
    SetText(IDC_P3710_SW_MODEL, model->modelCode);
  if (selectedDevice == 0) deviceExtension = tpaExtension;
  return result;
}

// Fills the version column, with up to three tries for each device. A failure is reported but does
// not stop the remaining reads. The parameters are read in between, and that can add or remove the
// fourth row.
void CPallet3710Dlg::ReadDeviceVersions() {
  std::string text = "??.?";
  bool ok = false;
  for (int i = 0; i < 3 && !ok; ++i) ok = model->ReadSoftwareVersion(kTpa, text);
  if (!ok) LinkMessageBox("Unable to get Power Amplifier software version");
  m_devices.SetItemText(0, 1, ToCString(text));
  OnReadParameters();
  text = "??.?";
  ok = false;
  for (int i = 0; i < 3 && !ok; ++i) ok = link.ReadAmpSerial(7, text);
  if (!ok) LinkMessageBox("Unable to get Steer Amplifier software version");
  m_devices.SetItemText(1, 1, ToCString(text));
  text = "??.?";
  ok = false;
  for (int i = 0; i < 3 && !ok; ++i) ok = link.ReadAmpSoftwareVersion(4, text);
  if (!ok) LinkMessageBox("Unable to get software version");
  m_devices.SetItemText(2, 1, ToCString(text));
}

// Writes into row 3, so the row must already exist; UpdateCssRow inserts it just before calling
// this.
void CPallet3710Dlg::ReadCssVersion() {
  std::string text = "??.?";
  bool ok = false;
  for (int i = 0; i < 3 && !ok; ++i) ok = link.ReadAmpSoftwareVersion(0x4B, text);
  if (!ok) LinkMessageBox("Unable to get software version");
  m_devices.SetItemText(3, 1, ToCString(text));
}

// Used both to insert the row and to find it again for deletion, and also for the report line, so
// the three agree.
std::string CPallet3710Dlg::CssName() const { return model->modelNumber == 0x916C ? "CSS" : "OCSS"; }

// Keeps the fourth device row in step with the parameter: 1 adds it, 0 removes it, other values
// change nothing. cssRowShown prevents a second row, since the parameters are read again after
// each send or reset.
void CPallet3710Dlg::UpdateCssRow(const truck::PalletParamEx& row) {
  if (row.raw == 1 && !cssRowShown) {
    // Position 3 matters, because the row number selects kDevices[3] when the user picks this
    // device.
    m_devices.InsertItem(3, ToCString(CssName()));
    cssRowShown = true;
    ReadCssVersion();
  } else if (row.raw == 0 && cssRowShown) {
    for (int i = 0; i < m_devices.GetItemCount(); ++i)
      if (FromCString(m_devices.GetItemText(i, 0)) == CssName()) {
        m_devices.DeleteItem(i);
        break;
      }
    cssRowShown = false;
  }
}

std::string CPallet3710Dlg::ValueText(const truck::PalletParamEx& row) { return truck::palletValueText(row); }

// Reads all parameters into the list and repairs values out of range. Each pass fills the list; if
// a value had to be reset, the defaults are written to the truck and a new pass checks them. Two
// repairs are allowed, so a third pass that still needs one ends with a message and leaves the
// error log button disabled.
void CPallet3710Dlg::OnReadParameters() {
  GetDlgItem(IDC_P3710_ERRLOG)->EnableWindow(FALSE);
  int resets = 0;
  for (;;) {
    m_params.DeleteAllItems();
    bool reset = false;
    for (int i = 0; i < model->paramCount; ++i) {
      auto& row = model->params[i];
      const int item = m_params.InsertItem(i, ToCString(row.name ? row.name : ""));
      // -1 marks a row with no parameter behind it, such as a heading. The click, help and drawing
      // handlers read this item data and ignore such rows. Rows with a nonzero index get their
      // position in model->params instead.
      m_params.SetItemData(item, DWORD_PTR(-1));
      if (row.index == 0) continue;
      m_params.SetItemData(item, DWORD_PTR(i));
      // Read-only rows are not read from the truck. Of these, only index 0x20A3 shows a value, and
      // it is taken from the row's help text.
      if (row.readOnly) {
        if (row.index == 0x20A3) m_params.SetItemText(item, 1, ToCString(row.help ? row.help : ""));
        continue;
      }
      (void)model->ReadParameter(i, reset);
      m_params.SetItemText(item, 1, ToCString(ValueText(row)));
      // The leading space is part of the names in the parameter table, so the comparisons need it
      // too. Case does not matter.
      if (NameIs(row, " OCSS") || NameIs(row, " CSS"))
        UpdateCssRow(row);
      else if (NameIs(row, " Forks First Speed Limit"))
        model->forksSpeedCap = truck::reverseSpeedMax3710(row.raw);
      else if (NameIs(row, " Reverse (Forks) Max Speed"))
        model->reverseForksRow = i;
    }
    // Done after the loop because the limit comes from another row, and this way it does not
    // matter which of the two was read first.
    if (model->reverseForksRow >= 0 && model->reverseForksRow < model->paramCount) {
      auto& row = model->params[model->reverseForksRow];
      // A negative cap means none is known, and the table's own maximum stays. With a cap of 60,
      // for example, a raw value of 80 is now out of range and is replaced by defaultRaw, which
      // also triggers a repair pass.
      if (model->forksSpeedCap >= 0) row.max = model->forksSpeedCap;
      if (row.raw < row.min || row.raw > row.max) {
        row.raw = row.defaultRaw;
        reset = true;
      }
      truck::setRaw(row, row.raw);
      m_params.SetItemText(model->reverseForksRow, 1, ToCString(ValueText(row)));
    }
    if (!reset) break;
    if (resets >= 2) {
      LinkMessageBox("Unable to reset out of range values\n");
      return;
    }
    ++resets;
    // Write access has to be open for WriteParameters and is closed again before the store. If it
    // cannot be opened, nothing is written, but the attempt still counts towards the limit of two.
    if (model->SetWriteAccess(true)) {
      const bool written = model->WriteParameters(false);
      const bool closed = model->SetWriteAccess(false);
      // The re-key message only when the defaults reached the truck.
      if (model->StoreParameters() && written && closed)
        LinkMessageBox(
            "Some out of range parameters were set to default value\nPlease re-key truck to activate new "
            "changes\nSelect OK after truck restarts and check values");
    }
  }
  GetDlgItem(IDC_P3710_ERRLOG)->EnableWindow(TRUE);
}

// After a successful send the list is read back from the truck, so it shows what the truck now
// holds rather than what was typed.
void CPallet3710Dlg::OnSend() {
  if (model->SendParameters())
    OnReadParameters();
  else
    LinkMessageBox("No changes have been made");
}

// As with a send, success is followed by a full read, which also checks the ranges again.
void CPallet3710Dlg::OnDefaults() {
  if (model->ResetToFactoryDefaults())
    OnReadParameters();
  else
    LinkMessageBox("Parameters not reset to Factory Defaults.");
}

void CPallet3710Dlg::OnErrorLog() {
  // The log dialog borrows the model and the link by pointer. Both outlive it, because DoModal
  // returns before this handler does.
  CPallet3710ErrLogDlg dlg(model.get(), &link, this);
  dlg.DoModal();
}

// Edits one parameter in the model and the list. This handler sends nothing itself; the Send
// Parameters button does that through OnSend.
void CPallet3710Dlg::OnParamClick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int item = reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem;
  if (item < 0 || item >= m_params.GetItemCount()) return;
  // Going through intptr_t turns the stored DWORD_PTR(-1) back into -1, which the range check
  // below rejects.
  const int i = int(std::intptr_t(m_params.GetItemData(item)));
  if (i < 0 || i >= model->paramCount) return;
  CNumericEntry entry(this);
  if (!model->EditParameter(i, entry)) return;
  auto& row = model->params[i];
  row.raw = entry.m_rawValue;
  row.value = entry.m_value;
  m_params.SetItemText(item, 1, ToCString(ValueText(row)));
}

// Uses the tip notification only as a sign of where the mouse is. The help goes to the line under
// the list, and an item without help clears that line.
void CPallet3710Dlg::OnParamInfoTip(NMHDR* nm, LRESULT* result) {
  const auto* tip = reinterpret_cast<NMLVGETINFOTIP*>(nm);
  std::string help;
  if (tip->iItem >= 0 && tip->iSubItem >= 0 && tip->iItem < m_params.GetItemCount()) {
    const int i = int(std::intptr_t(m_params.GetItemData(tip->iItem)));
    if (i >= 0 && i < model->paramCount && model->params[i].help) help = model->params[i].help;
  }
  SetText(IDC_P3710_HELP_LINE, help);
  *result = 0;
}

void CPallet3710Dlg::OnParamHotTrack(NMHDR* nm, LRESULT* result) {
  const auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
  std::string help;
  // iItem is -1 when the mouse is off the items, so the help line is cleared then.
  if (lv->iItem >= 0 && lv->iItem < m_params.GetItemCount()) {
    const int i = int(std::intptr_t(m_params.GetItemData(lv->iItem)));
    if (i >= 0 && i < model->paramCount && model->params[i].help) help = model->params[i].help;
  }
  SetText(IDC_P3710_HELP_LINE, help);
  *result = 0;
}

// Greys the read-only parameters. Windows sends the later stages only if asked: the first stage
// requests a call for each item, and the item stage requests one for each subitem. The colour is
// set at both, so it covers the name and the value.
void CPallet3710Dlg::OnParamCustomDraw(NMHDR* nm, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      *result = CDRF_NOTIFYITEMDRAW;
      return;
    case CDDS_ITEMPREPAINT:
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      // lItemlParam is the item data set in OnReadParameters, so rows marked -1 fail the range
      // check and keep the normal colour.
      const int i = int(std::intptr_t(draw->nmcd.lItemlParam));
      if (i >= 0 && i < model->paramCount && model->params[i].readOnly) draw->clrText = g_DimColor;
      *result = draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT ? CDRF_NOTIFYSUBITEMDRAW : CDRF_DODEFAULT;
      return;
    }
    default:
      *result = CDRF_DODEFAULT;
  }
}

// --- the software menu ------------------------------------------------------------

void CPallet3710Dlg::OnDeviceChanged(NMHDR* nm, LRESULT* result) {
  const auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
  *result = 0;
  // The notification also arrives when a row loses its selection or only the focus moves. Ignoring
  // those keeps selectedDevice at the last row chosen.
  if (!(lv->uNewState & LVIS_SELECTED)) return;
  selectedDevice = lv->iItem;
  if (selectedDevice >= 0 && selectedDevice <= 3) {
    const DeviceRow& d = kDevices[selectedDevice];
    devicePrefix = d.prefix;
    // The table's extension for the first device is empty; the real one is known only after
    // IdentifyTruck has set tpaExtension.
    deviceExtension = selectedDevice == 0 ? tpaExtension : d.extension;
    deviceNode = d.node;
  } else {
    devicePrefix.clear();
    deviceExtension.clear();
    deviceNode = 0;
  }
  FillVersionList();
}

// Searches in two steps: first the model folders that match softwarePattern, then the files in
// each that start with the model code and device prefix. For folder "Model906C" and prefix "9" the
// file search is "\Model906C\906C9*".
void CPallet3710Dlg::FillVersionList() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_P3710_VERSIONS));
  combo->ResetContent();
  ForEachFileMatch(JoinFolder(g_ProgramFolder, "\\Model" + model->softwarePattern), [&](const std::string& folder) {
    const std::string code = Last4(folder);
    const std::string files = JoinFolder(g_ProgramFolder, "\\Model" + code + "\\" + code + devicePrefix + "*");
    ForEachFileMatch(files, [&](const std::string& name) {
      // Files for which no label can be made are left out of the list.
      if (auto label = pallet::Library3710Label(code, devicePrefix, deviceExtension, name))
        combo->InsertString(0, ToCString(*label));
      return true;
    });
    return true;
  });
  if (combo->GetCount() > 0) combo->SetCurSel(0);
}

std::string CPallet3710Dlg::VersionText() { return Text(IDC_P3710_VERSIONS); }

// Turns the chosen version back into a library path and hands it to the loader for the device
// prefix. The device and the version are both checked before the user is asked to confirm.
void CPallet3710Dlg::OnLoad() {
  if (selectedDevice < 0) {
    LinkMessageBox("Please select a device.");
    return;
  }
  const std::string text = VersionText();
  if (text.empty()) {
    LinkMessageBox("Please select a software version to load");
    return;
  }
  const auto file = pallet::Library3710File(model->softwarePattern, devicePrefix, deviceExtension, text);
  // The combo box also accepts typed text, so the folder code and file name derived from it are
  // both checked before they become part of a path.
  if (!pallet::IsLibraryFileName(file.code) || !pallet::IsLibraryFileName(file.fileName)) {
    LinkMessageBox("Please select a software version to load");
    return;
  }
  const std::string name = FromCString(m_devices.GetItemText(selectedDevice, 0));
  if (LinkMessageBox("Load " + name + " with " + text + "\nAre you sure?", kYesNo) == IDYES) {
    const std::string path = JoinFolder(g_ProgramFolder, "\\Model" + file.code + "\\" + file.fileName);
    // Prefix "8" is loaded by the model itself. The other three use separate loaders, which get
    // preOperational as a hook to run before the device is changed.
    if (devicePrefix == "8") {
      model->LoadTpaSoftware(path, deviceNode);
    } else if (devicePrefix == "9" || devicePrefix == "E" || devicePrefix == "F") {
      // The traction amplifier goes pre-operational once the file is read
      // and checked; a refused file leaves it as it is.
      const BeforeDeviceChange preOperational = [&] {
        link.EnterPreOperational(kTpa);
        return true;
      };
      if (devicePrefix == "9") {
        CPalletSoftwareSevcon loader(&link);
        if (FromCString(m_devices.GetItemText(1, 1)) == "??.?") loader.versionUnknown = true;
        loader.beforeChange = preOperational;
        // Switched on for this one loader and off again straight after, so that normal traffic
        // goes back to the stricter matching of replies.
        link.acceptAnySdoReply = true;
        loader.LoadSoftware(path);
        link.acceptAnySdoReply = false;
      } else {
        CPalletSoftwareCANDirect loader(&link);
        loader.beforeChange = preOperational;
        loader.LoadSoftware(path, deviceNode);
      }
    } else {
      LinkMessageBox("Device not recognized. Please select another device and try again.");
    }
  }
  // Also reached when the user answers No. The next identification reads the device versions
  // again, so the list reflects the result of a load.
  identifyPending = true;
}

// The text may have been typed, so it passes the same file name checks as in OnLoad before a path
// is built and deleted.
void CPallet3710Dlg::OnDelete() {
  const std::string text = VersionText();
  if (text.empty()) {
    LinkMessageBox("Please select a software version to to delete.");
    return;
  }
  const auto file = pallet::Library3710File(model->softwarePattern, devicePrefix, deviceExtension, text);
  if (!pallet::IsLibraryFileName(file.code) || !pallet::IsLibraryFileName(file.fileName)) {
    LinkMessageBox("Please select a software version to to delete.");
    return;
  }
  if (LinkMessageBox("Delete " + text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const std::string path = JoinFolder(g_ProgramFolder, "\\Model" + file.code + "\\" + file.fileName);
  // DeleteFile refuses a file marked read-only, so that attribute is removed first. The other
  // attributes are kept.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) LinkMessageBox("Unable to delete file.", LINK_MB_ICONSTOP);
  FillVersionList();
}

// Builds the file filter for the install dialog from the selected device, then refills the version
// list so that newly installed files show up.
void CPallet3710Dlg::OnInstall() {
  const std::string r = devicePrefix + "*";
  const std::string& p = model->softwarePattern;
  std::string pattern, defaultExtension;
  if (!deviceExtension.empty()) {
    // For prefix "9" and extension ".s19" this gives two patterns, each starting with
    // softwarePattern: one ending in "9*.s19" and one in "9*.fsp".
    pattern = p + r + deviceExtension + ";" + p + r + ".fsp";
    defaultExtension = deviceExtension + ";fsp";
  } else {
    // With no extension known, every firmware type is offered. The separator is left out before
    // the first entry; with an empty prefix the result starts "**.hex;**.s19".
    for (const char* ext : {"hex", "s19", "s37", "cbf", "epf", "zip", "fsp"})
      pattern += (pattern.empty() ? "" : ";") + r + "*." + ext;
    defaultExtension = "hex;s19;s37;cbf;epf;zip;fsp";
  }
  // MFC expects pairs of label and pattern divided by bars, with two bars at the end.
  const CString filter = ToCString("Firmware Files (" + pattern + ")|" + pattern + "||");
  CInstallDlg dlg(TRUE, ToCString(defaultExtension), ToCString(pattern),
                  OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT, filter, nullptr);
  if (dlg.DoModal() != IDOK) return;
  dlg.InstallSoftware();
  FillVersionList();
}

// --- the settings report ----------------------------------------------------------

void CPallet3710Dlg::OnSaveSettings() {
  pallet3710::Report3710 report;
  report.serialText = Padded5(model->serial);
  // An empty function or a cancelled dialog stops here, before a folder or file has been created.
  if (!truckReport || !truckReport(report)) return;
  const std::string name = pallet3710::ReportFileName(model->modelCode, model->serial);
  // The program folder stands in when no save path is set.
  const std::string saveFolder = g_SavePath.empty() ? g_ProgramFolder : g_SavePath;
  const std::string folder = JoinFolder(saveFolder, "\\Model" + model->modelCode);
  // CreateDirectory makes only the last level, so saveFolder itself must already exist.
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  CSaveSettings save(this);
  std::string path = JoinFolder(folder, "\\" + name);
  save.m_folder = ToCString(path);
  save.DoModal();
  switch (save.m_result) {
    case CSaveSettings::Change: {
      // The file dialog asks about overwriting by itself through OFN_OVERWRITEPROMPT, so this case
      // needs no question of its own.
      CFileDialog files(FALSE, nullptr, ToCString(name), OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR,
                        L"Vehicle settings file (*.cfg)|*.cfg|Text file|*.txt|All files|*.*|", this);
      // lpstrInitialDir only points at the text, so the string needs a named variable that lives
      // until DoModal has returned.
      const CString initial = ToCString(folder);
      files.m_ofn.lpstrInitialDir = initial;
      if (files.DoModal() != IDOK) return;
      path = FromCString(files.GetPathName());
      break;
    }
    case CSaveSettings::SaveLocal:
      // Goes under the program folder even when g_SavePath names another place.
      path = JoinFolder(g_ProgramFolder, "\\Model" + model->modelCode + "\\" + name);
      break;
    case CSaveSettings::Ok:
      if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
          LinkMessageBox("File already exists, Overwrite?", kYesNo) != IDYES)
        return;
      break;
    // Any other result, such as a cancelled dialog, leaves without writing.
    default:
      return;
  }
  // A read-only report from an earlier save would block the replacement, so the attribute is
  // cleared first.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, &report.now);
  // The truck model text is the help of the third parameter row. A shorter table or a missing help
  // text gives an empty string.
  report.truckModel = model->paramCount > 2 && model->params[2].help ? model->params[2].help : "";
  report.modelCode = model->modelCode;
  report.tpa = FromCString(m_devices.GetItemText(0, 1));
  report.psu = FromCString(m_devices.GetItemText(1, 1));
  report.sic = FromCString(m_devices.GetItemText(2, 1));
  // Row 3 exists only while cssRowShown is set, so the line is left out otherwise.
  if (cssRowShown) report.cssLine = CssName() + ": " + FromCString(m_devices.GetItemText(3, 1));
  // These are the values held in the model, including edits made in the list that have not been
  // sent to the truck.
  report.rows = model->params;
  if (!pallet::ReplaceFile(path, pallet3710::ReportText(report))) LinkMessageBox("File could not be opened.");
}
