#include "truck/shell/TruckDlg.h"
#include "support/NumberText.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwctype>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/shell/ConfigDb.h"
#include "truck/shell/ConfigDlg.h"
#include "truck/shell/FlashRules.h"
#include <truck/tables/globals.h>
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/SharedControls.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/Upload.h"
#include "truck/ui/resource.h"
#include "support/TextCase.h"

// Set by the constructor and cleared by the destructor, so it is null while no dialog object
// exists.
CTruckDlg* g_TruckDlg = nullptr;

namespace {

// A missing link object raises the same exception as a failed transfer, so callers need one
// handler for both.
CErgIf& Link() {
  if (!g_pErgIf) throw CComm::CommErr();
  return *g_pErgIf;
}

// snprintf cuts the result to the 32-byte buffer. "%4X" pads with blanks, not zeros: 0x36 becomes
// "  36".
CString Format(const char* format, unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return ToCString(text);
}

}  // namespace

BEGIN_MESSAGE_MAP(CTruckDlg, CDialog)
ON_BN_CLICKED(IDC_TS_SEND, &CTruckDlg::OnSend)
ON_BN_CLICKED(IDC_TS_RECONNECT, &CTruckDlg::OnReconnect)
ON_BN_CLICKED(IDC_TS_SOFTWARE, &CTruckDlg::OnSoftware)
ON_BN_CLICKED(IDC_TS_CLEAR_MEMORY, &CTruckDlg::OnClearMemory)
ON_BN_CLICKED(IDC_TS_FACTORY_DEFAULTS, &CTruckDlg::OnFactoryDefaults)
ON_BN_CLICKED(IDC_TS_EXIT, &CTruckDlg::OnExit)
ON_CBN_SELCHANGE(IDC_TS_MODEL_LIST, &CTruckDlg::OnModelChange)
ON_BN_CLICKED(IDC_TS_COMPUTE_SPEED, &CTruckDlg::OnComputeSpeed)
ON_NOTIFY(UDN_DELTAPOS, IDC_TS_DRAWBAR_SPIN, &CTruckDlg::OnDrawbarSpin)
ON_EN_KILLFOCUS(IDC_TS_DRAWBAR, &CTruckDlg::OnDrawbarKillFocus)
ON_EN_KILLFOCUS(IDC_TS_OACH, &CTruckDlg::OnOachKillFocus)
ON_EN_KILLFOCUS(IDC_TS_ELEV, &CTruckDlg::OnElevatedHeightKillFocus)
ON_EN_SETFOCUS(IDC_TS_SERIAL, &CTruckDlg::OnSerialSetFocus)
ON_EN_KILLFOCUS(IDC_TS_SERIAL, &CTruckDlg::OnSerialKillFocus)
ON_BN_CLICKED(IDC_TS_SAVE_SETTINGS, &CTruckDlg::OnSaveSettings)
ON_BN_CLICKED(IDC_TS_CLEAR_VM, &CTruckDlg::OnClearVm)
ON_BN_CLICKED(IDC_TS_HELP, &CTruckDlg::OnHelpButton)
ON_BN_CLICKED(IDC_TS_LEARN, &CTruckDlg::OnLearn)
ON_BN_CLICKED(IDC_TS_DIAGNOSTICS, &CTruckDlg::OnDiagnostics)
ON_BN_CLICKED(IDC_TS_POWER_AMP, &CTruckDlg::OnPowerAmpSoftware)
ON_BN_CLICKED(IDC_TS_OTHER_DEVICES, &CTruckDlg::OnOtherDeviceSoftware)
ON_BN_CLICKED(IDC_TS_WEIGHT_HEIGHT, &CTruckDlg::OnWeightHeight)
ON_BN_CLICKED(IDC_TS_ERROR_LOG, &CTruckDlg::OnErrorLog)
ON_EN_UPDATE(IDC_TS_SCAN, &CTruckDlg::LookUpScan)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CTruckDlg::CTruckDlg(CWnd* pParent) : CDialog(IDD_TRUCK_SETUP, pParent) {
  // The port follows the object's lifetime, not the window's: the link is usable before the dialog
  // is shown, and the destructor closes it if it is still open.
  if (g_pComm) g_pComm->Open();
  g_TruckDlg = this;
}

CTruckDlg::~CTruckDlg() {
  // An exception leaving a destructor would end the program, so a failure while closing the port
  // is swallowed here.
  try {
    if (g_pComm && g_pComm->IsOpen()) {
      g_pComm->ClearBreak();
      g_pComm->Close();
    }
  } catch (CComm::CommErr&) {
  }
  m_initialised = false;
  // A dialog constructed before this one was destroyed has already registered itself; its pointer
  // must not be wiped.
  if (g_TruckDlg == this) g_TruckDlg = nullptr;
}

// Before OnInitDialog has run there is no dialog to end, and the call does nothing. LoadSoftware
// depends on this, since ConnectAndRead can call it without a window.
void CTruckDlg::End(int result) {
  if (m_initialised && GetSafeHwnd()) EndDialog(result);
}

// Gives the block reader its access to the truck as callbacks. They ask Link() at each call
// instead of holding a reference, so they can throw CommErr. The device callback captures this, so
// the result must not outlive the dialog.
TruckBlockLink CTruckDlg::BlockLink() {
  TruckBlockLink link;
  link.commType = g_commType;
  link.readByte = [](std::uint16_t a) { return Link().ReadByte(a); };
  link.readModel = [] { return Link().ReadWord(Link().m_modelAddress); };
  link.parseCanDevices = [this](const std::uint8_t*& cursor, const std::uint8_t* end) {
    return m_canConnections.ParseCanDeviceTable(cursor, end);
  };
  return link;
}

// On false, m_setup.current is left as it was. After a good read the record is looked up again, by
// the workingModel of that moment, because the read refills the block that holds the records.
bool CTruckDlg::ReadTruckData() {
  if (!ReadTruckDataBlock(Link(), m_setup.block, BlockLink())) return false;
  m_setup.current = m_setup.block.RecordOf(static_cast<std::uint16_t>(m_setup.workingModel));
  return true;
}

// True means that the block, the identity and the working values have all been read. False covers
// every other outcome, including a successful recovery load: m_softwareLoaded is then true, which
// tells the caller that the truck was restarted with new software and has to be read afresh.
bool CTruckDlg::ConnectAndRead() {
  m_versionDisplay = L"VM ??.?";
  m_softwareLoaded = false;
  // The progress window stays up until every return.
  struct Progress {
    CProgressDlg dlg{FALSE};
    Progress() {
      if (dlg.Create(AfxGetMainWnd())) {
        dlg.SetWindowText(L"Connecting to truck...");
        dlg.SetStatus(L"Connecting to truck and acquiring data...");
      }
    }
    // Running in a destructor, this also takes the window down when a CommErr leaves the function
    // without passing a return.
    ~Progress() {
      if (dlg.GetSafeHwnd()) dlg.DestroyWindow();
    }
  } progress;
  CWaitCursor wait;
  LinkConnectingStatus connecting;
  CErgIf& erg = Link();
  if (!erg.Connect(false)) return false;
  if (g_commType == CommType::kModule) {
    AfxMessageBox(L"Wrong device selected/connected?");
    return false;
  }
  // A failed helper load does not stop here. The block and the identity are still tried, and the
  // failure then leads to the recovery load below.
  bool linkReady = true;
  if (g_commType == CommType::kLegacyVm) {
    linkReady = erg.LoadHelperBlock();
    ProbePageRegister(erg);
  }
  const bool dataReady = ReadTruckData();
  // Read even when the block read failed: the recovery load needs truckModel for its folder name
  // and file pattern.
  m_setup.ReadIdentity(erg, erg.m_modelAddress);
  // For model 0x1036 the folder is "Model1036\"; Mid(5, 4) takes "1036" out of it, and software
  // type '?' gives the pattern "1036?*.s19". It runs again after LoadTruckValues, whose own
  // m_loadPattern it replaces.
  auto buildFolder = [this] {
    m_modelFolder = Format("Model%4X\\", m_setup.truckModel);
    m_loadPattern = m_modelFolder.Mid(5, 4) + CString(static_cast<wchar_t>(m_softwareType)) + L"*.s19";
  };
  buildFolder();
  m_canConnections.SetTruckModel(m_setup.truckModel);
  // Without a readable block there is nothing to edit, so the user is offered a software load
  // instead.
  if (!linkReady || !dataReady) {
    // '?' stands for an unknown kind. LoadSoftware then skips the offer to upload the present
    // software, and after a good LoadFile it puts the chosen file's kind here.
    m_softwareType = '?';
    if (!LoadSoftware()) return false;
    try {
      // After loading kind '1' the user has to re-key the truck by hand, so no restart is sent and
      // m_softwareLoaded stays false.
      if (m_softwareType == '1') {
        AfxMessageBox(L"Load complete, Please re-key truck");
        return false;
      }
      if (!erg.Restart()) return false;
    } catch (CComm::CommErr&) {
      return false;
    }
    // The result is still false because what was read before the load no longer describes the
    // truck.
    m_softwareLoaded = true;
    return false;
  }
  LoadTruckValues();
  buildFolder();
  return true;
}

// Fills the working values from the truck and derives from them how serial and version are shown.
// It needs a block that has been read, since the version fields come from there.
void CTruckDlg::LoadTruckValues() {
  m_setup.LoadTruckValues(Link());
  const CString softwareModel = Format("%4X", static_cast<unsigned long>(m_setup.workingModel));
  // From year 2023 on, models whose hex number starts with 1 get seven-digit serials: 0x1036 up to
  // 0x1FFFF (131071), the others up to 9999999. A 2022 truck of the same model keeps five digits
  // and the limit 99999. A model below 0x1000 starts with a blank in softwareModel and so does not
  // match.
  if (m_setup.truckYear >= 2023 && softwareModel.Left(1) == L"1") {
    m_serialFormat = "%07d";
    m_serialMax = softwareModel == L"1036" ? 0x1FFFF : 9999999;
  } else {
    m_serialFormat = "%05d";
    m_serialMax = 99999;
  }
  if (m_setup.block.dataVersion >= 7) {
    m_versionDisplay = ToCString(m_setup.block.versionText);
  } else {
    char text[16];
    // The remainders hold the parts to two digits and one, so the text fits the buffer: major 9
    // and minor 6 give "VM 09.6".
    std::snprintf(text, sizeof text, "VM %02d.%1d", m_setup.block.softwareMajor % 100,
                  m_setup.block.softwareMinor % 10);
    m_versionDisplay = ToCString(text);
  }
  // The four question marks are file name wildcards. This pattern stays in force after Reconnect;
  // ConnectAndRead replaces it with its own.
  m_loadPattern = Format("%4X????.s19", static_cast<unsigned long>(m_setup.workingModel));
}

// Model 0x5055 shows its serial 80000 higher than it is stored: 123 appears as 80123.
// ParseSerialText takes the offset off again, so the two must change together.
CString CTruckDlg::FormatSerialText() const {
  if (m_setup.workingModel == 0x5055) return Format("%05d", m_setup.workingSerial + 80000);
  return Format(m_serialFormat, m_setup.workingSerial);
}

// Reads the leading digits and stops at the first other character. Empty text gives 0, which
// ValidateChanges refuses. A number beyond 32 bits is held at 0xFFFFFFFF instead of wrapping round
// to a small one that would look valid.
std::uint32_t CTruckDlg::ParseSerialText(const CString& text) const {
  const std::string s = FromCString(text);
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Leaving as soon as 32 bits are passed keeps the 64-bit sum itself from overflowing on a long
    // run of digits.
    if (v > 0xFFFFFFFFu) break;
  }
  if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  // 80123 becomes 123, while 80000 and anything below is taken as typed. So 123 entered without
  // the offset also means 123.
  if (m_setup.workingModel == 0x5055 && v > 80000) v -= 80000;
  return static_cast<std::uint32_t>(v);
}

// Turns the flat list index into a record and a sub-model within it, counting names in the order
// InitControls added them; the list must keep that order. With records of 2 and 3 names, entry 3
// is past the first record, becomes 3 - 2 = 1, and selects sub-model 1 of the second. An index
// past the last name changes nothing.
void CTruckDlg::SelectionToModel() {
  int e = m_chosenEntry;
  // No selection: the first record serves as the model, and sub-model -1 records that none was
  // chosen.
  if (e < 0) {
    if (!m_setup.block.models.empty()) {
      m_setup.current = &m_setup.block.models[0];
      m_setup.workingModel = m_setup.current->modelNumber;
    }
    m_setup.chosenSubModel = -1;
    return;
  }
  for (const ModelRecord& r : m_setup.block.models) {
    const int n = static_cast<int>(r.subModelNames.size());
    if (e < n) {
      m_setup.workingModel = r.modelNumber;
      m_setup.current = &r;
      m_setup.chosenSubModel = e;
      return;
    }
    e -= n;
  }
}

void CTruckDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_TS_VERSION, m_versionDisplay);
  DDX_Control(pDX, IDC_TS_MODEL_LIST, m_modelList);
  DDX_Control(pDX, IDC_TS_METERS, m_meterList);
  DDX_Control(pDX, IDC_TS_OPTIONS, m_optionList);
}

BOOL CTruckDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the list members to their controls.
  // InitControls uses those members, so it has to come later.
  CDialog::OnInitDialog();
  // From here on End can close the dialog.
  m_initialised = true;
  // EXIT leaves without sending: a line left for it is not checked. A
  // pressed button may leave the focus nowhere; then the pointer shows
  // where the press is.
  m_optionList.leavesWithoutSending = [this](const CWnd* gaining) {
    CWnd* exit = GetDlgItem(IDC_TS_EXIT);
    if (!exit || gaining) return gaining == exit;
    CRect r;
    exit->GetWindowRect(&r);
    POINT p{};
    return GetCursorPos(&p) && r.PtInRect(p);
  };
  try {
    InitControls();
  } catch (CComm::CommErr&) {
    // Ending a dialog during its initialisation is allowed: it closes without being shown, and
    // DoModal returns 0.
    EndDialog(0);
    AfxMessageBox(L"Communications lost:\nCheck Comm port or cable connection", MB_ICONSTOP);
  }
  // FALSE keeps Windows from setting the default focus, which would take it away from the scan box
  // that InitControls may have chosen.
  return FALSE;
}

// Both callbacks go through Link() at each read, so whoever uses them must expect CommErr.
TruckReads CTruckDlg::Reads() {
  TruckReads r;
  r.readByte = [](std::uint16_t a) { return Link().ReadByte(a); };
  r.readWord = [](std::uint16_t a) { return Link().ReadWord(a); };
  return r;
}

// The callbacks capture this, so the host must not outlive the dialog. The default file name is
// taken from the controls as they stand at that moment, unsent edits included.
CListCfg::Host CTruckDlg::ConfigListHost() {
  CListCfg::Host h;
  h.truckModel = [this] { return m_setup.truckModel; };
  h.defaultFileName = [this] {
    CString model, serial;
    if (GetSafeHwnd()) {
      m_modelList.GetWindowText(model);
      GetDlgItemText(IDC_TS_SERIAL, serial);
    }
    return model + L"-" + serial;
  };
  h.readBytes = [](std::uint16_t a, std::uint8_t* buffer, int n) { return Link().ReadBytes(a, buffer, n); };
  h.writeByte = [](std::uint16_t a, std::uint8_t v) { Link().WriteByte(a, v); };
  return h;
}

// The last argument is true when the truck reported a model and its data is valid.
void CTruckDlg::FillOptions() {
  m_optionList.FillList(m_setup.block.options, Reads(), m_setup.truckModel != 0 && m_setup.dataValid);
}

// With invalid data the values are set to 0 in m_setup itself, not just on display, so code that
// reads the meters later sees the zeros too.
void CTruckDlg::FillMeters() {
  for (Meter& m : m_setup.block.meters.meters)
    if (!m_setup.dataValid) m.value = 0;
  m_meterList.FillList(m_setup.block.meters, g_commType, m_setup.dataValid);
}

// Creates the list at the first call and refills it at later ones. Once m_configListShown is set,
// HasChanges, WriteChanges and OnFactoryDefaults take the list into account.
void CTruckDlg::ShowConfigList() {
  if (!m_configList.GetSafeHwnd()) {
    // The list takes the meter list's place (its place in the template).
    CRect rect(10, 118, 182, 264);
    // The rectangle is in dialog units; Create expects pixels.
    MapDialogRect(&rect);
    m_configList.Create(WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_OWNERDRAWVARIABLE | LBS_NOTIFY, rect, this,
                        IDC_TS_CONFIG_LIST);
  }
  m_configList.SetHost(ConfigListHost());
  // Filled at every read: a new read made new items.
  FillConfigItemList(m_setup.block.config, m_configList, Reads());
  m_configList.ShowWindow(SW_SHOW);
  m_configListShown = true;
}

// Does nothing for a model without an OACH address. Otherwise it reveals the hidden OACH and
// elevated height controls when needed and fills the OACH field.
void CTruckDlg::SetupOachEdit() {
  if (!m_setup.current || !m_setup.current->oachAddress) return;
  if (!GetDlgItem(IDC_TS_OACH_LABEL)->IsWindowVisible()) {
    for (int id :
         {IDC_TS_OACH_LABEL, IDC_TS_ELEV_LABEL, IDC_TS_OACH, IDC_TS_ELEV, IDC_TS_ELEV_SPIN, IDC_TS_OACH_SPIN}) {
      GetDlgItem(id)->EnableWindow(TRUE);
      GetDlgItem(id)->ShowWindow(SW_SHOW);
    }
    // The range is set while revealing the controls, so m_oachMax must be final by then.
    // InitControls therefore assigns the 500 of data version 5 and up before it calls this.
    static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_TS_OACH_SPIN))->SetRange32(0, m_oachMax);
    Invalidate();
  }
  // Zero or a value above the limit counts as not set: the field stays empty, and sending then
  // asks for an entry.
  if (m_setup.truckOach != 0 && m_setup.truckOach <= m_oachMax) {
    SetDlgItemInt(IDC_TS_OACH, m_setup.truckOach, FALSE);
    m_oachEntered = m_setup.truckOach;
  } else {
    SetDlgItemText(IDC_TS_OACH, L"");
    m_oachEntered = 0;
  }
}

// The limit of 1000 is also tested in OnElevatedHeightKillFocus and ValidateChanges; change all
// three together. A larger value from the truck leaves the field empty.
void CTruckDlg::SetupElevatedHeight() {
  if (!m_setup.current || !m_setup.current->oachAddress) return;
  static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_TS_ELEV_SPIN))->SetRange32(0, 1000);
  if (m_setup.truckElevatedHeight <= 1000)
    SetDlgItemInt(IDC_TS_ELEV, m_setup.truckElevatedHeight, FALSE);
  else
    SetDlgItemText(IDC_TS_ELEV, L"");
}

// Fifteen significant digits print 4.3 as "4.3", without the tail of its binary form, and drop
// trailing zeros.
void CTruckDlg::ShowDragSpeed() {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", m_setup.dragSpeed);
  SetDlgItemText(IDC_TS_DRAWBAR, ToCString(text));
}

// Runs at initialisation and again from Reconnect, so the model list is emptied first and show()
// can turn a control off as well as on. A CommErr from the reads made while filling the lists goes
// to the caller.
void CTruckDlg::InitControls() {
  SetDlgItemText(IDC_TS_SOFTWARE_MODEL, Format("%4X", static_cast<unsigned long>(m_setup.workingModel)));
  SetDlgItemText(IDC_TS_VERSION, m_versionDisplay);
  m_modelList.ResetContent();
  int first = -1, index = 0;
  for (const ModelRecord& r : m_setup.block.models) {
    // Holds the list index of the working model's first sub-model, so it is taken before that
    // record's names are added. If the record before it has two names, first is 2, and sub-model 1
    // is entry 3.
    if (r.modelNumber == m_setup.workingModel && first < 0) first = index;
    for (const std::string& name : r.subModelNames) {
      m_modelList.AddString(ToCString(name));
      ++index;
    }
  }
  // -1 leaves the list without a selection, and ValidateChanges refuses to send until one is made.
  m_chosenEntry = (m_setup.current && first >= 0 && m_setup.truckSubModel >= 0) ? first + m_setup.truckSubModel : -1;
  m_modelList.SetCurSel(m_chosenEntry);
  SetDlgItemText(IDC_TS_SERIAL, FormatSerialText());
  SetDlgItemInt(IDC_TS_YEAR, static_cast<UINT>(static_cast<int>(m_setup.workingYear)), TRUE);
  // The year can be edited if the block gives an address for the date.
  GetDlgItem(IDC_TS_YEAR)->EnableWindow(m_setup.block.dateAddress != 0);
  FillMeters();
  // Counts of 0 and 255 are both treated as having no configuration items; OnFactoryDefaults makes
  // the same test.
  const bool config = m_setup.block.config.Count() != 0 && m_setup.block.config.Count() != 255;
  // The configuration list stands in the meter list's place, so it appears when there are no
  // meters. With meters present, the factory defaults button is renamed further down and opens the
  // items in a dialog of their own.
  if (config && m_setup.block.meters.meters.empty()) {
    SetDlgItemText(IDC_TS_METERS_LABEL, L"Configuration:");
    GetDlgItem(IDC_TS_METERS_LABEL)->ShowWindow(SW_SHOW);
    ShowConfigList();
  }
  FillOptions();
  auto show = [this](int id, bool on) {
    CWnd* w = GetDlgItem(id);
    w->EnableWindow(on);
    w->ShowWindow(on ? SW_SHOW : SW_HIDE);
  };
  const bool drawbar = m_setup.block.drawbarAddress != 0;
  for (int id : {IDC_TS_DRAWBAR_LABEL, IDC_TS_DRAWBAR, IDC_TS_COMPUTE_SPEED, IDC_TS_DRAWBAR_SPIN}) show(id, drawbar);
  if (drawbar) static_cast<CEdit*>(GetDlgItem(IDC_TS_DRAWBAR))->SetReadOnly(FALSE);
  if (m_setup.current && m_setup.current->oachAddress) {
    if (m_setup.block.dataVersion >= 5) m_oachMax = 500;
    SetupOachEdit();
    SetupElevatedHeight();
  }
  const ModelRecord* speedRecord =
      m_setup.current ? m_setup.current : (m_setup.block.models.empty() ? nullptr : &m_setup.block.models[0]);
  // The record holds tenths: 85 becomes 8.5. With no record at all, m_maxDragSpeed keeps its
  // former value.
  if (speedRecord) m_maxDragSpeed = speedRecord->maxDragSpeed / 10.0;
  if (drawbar) ShowDragSpeed();
  if (config && !m_configListShown) SetDlgItemText(IDC_TS_FACTORY_DEFAULTS, L"Configuration");
  show(IDC_TS_WEIGHT_HEIGHT, m_setup.block.weightHeight.parsed);
  show(IDC_TS_LEARN, !m_setup.block.learn.items.empty());
  show(IDC_TS_DIAGNOSTICS, m_setup.block.diagnosticsAddress != 0);
  // Connected devices: the power amplifier's button for the models that
  // have one, otherwise the other devices' button in its place.
  if (!m_canConnections.table.devices.empty() && m_setup.truckModel != 0) {
    const std::uint16_t model = m_setup.truckModel;
    if (model == 0x1061 || model == 0x1062 || model == 0x1063) {
      show(IDC_TS_POWER_AMP, true);
    } else {
      CRect place(368, 220, 463, 236);  // the power amplifier button's place in the template
      MapDialogRect(&place);
      GetDlgItem(IDC_TS_OTHER_DEVICES)->MoveWindow(&place);
      show(IDC_TS_OTHER_DEVICES, true);
    }
  }
  // A truck that reports model 0 has no identity yet, so the scan box is offered and given the
  // focus.
  show(IDC_TS_SCAN_LABEL, m_setup.truckModel == 0);
  show(IDC_TS_SCAN, m_setup.truckModel == 0);
  if (m_setup.truckModel == 0) GetDlgItem(IDC_TS_SCAN)->SetFocus();
  show(IDC_TS_ERROR_LOG, m_setup.block.hasErrorLog && m_setup.block.errorLog.tableAddress != 0 &&
                             (m_setup.workingModel == 0x1038 || m_setup.workingModel == 0x5055));
  if (m_setup.truckModel == 0) SetDlgItemText(IDC_TS_SCAN_LABEL, L"Scan Here:");
}

// Swallows the mouse wheel for the whole dialog, so turning it cannot change a selection or a
// value by accident. Tab is handled on key release because the press has moved the focus by then,
// and GetFocus names the list just entered.
BOOL CTruckDlg::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message == WM_MOUSEWHEEL) return TRUE;
  if (pMsg->message == WM_KEYUP && pMsg->wParam == VK_TAB) {
    CWnd* focus = CWnd::GetFocus();
    if (focus == &m_meterList) m_meterList.SelectFirst();
    if (m_configListShown && focus == &m_configList) m_configList.SelectFirst();
  }
  return CDialog::PreTranslateMessage(pMsg);
}

// The limit goes to the dialog as the record holds it, or as 100 when there is no record. The
// result is kept in m_setup.dragSpeed and reaches the truck with the next send.
void CTruckDlg::OnComputeSpeed() {
  const ModelRecord* record =
      m_setup.current ? m_setup.current : (m_setup.block.models.empty() ? nullptr : &m_setup.block.models[0]);
  CDrawbar dlg(record ? record->maxDragSpeed : 100, this);
  if (dlg.DoModal() != IDOK) return;
  m_setup.dragSpeed = dlg.m_dragSpeed;
  ShowDragSpeed();
}

void CTruckDlg::OnDrawbarSpin(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  // Takes over or refuses typed text first, so that the step starts from the number in the field
  // and not from an older one.
  OnDrawbarKillFocus();
  const auto* nm = reinterpret_cast<NMUPDOWN*>(pNMHDR);
  // Stepping in whole tenths keeps rounding errors from adding up: 4.3 gives 43, one step up 44,
  // stored as 4.4. The steps stop at 35, the lower limit of 3.5, and at m_maxDragSpeed.
  int tenths = static_cast<int>(m_setup.dragSpeed * 10 + 0.5);
  if (nm->iDelta < 0 && tenths < static_cast<int>(m_maxDragSpeed * 10 + 0.5)) ++tenths;
  if (nm->iDelta > 0 && tenths > 35) --tenths;
  m_setup.dragSpeed = tenths / 10.0;
  ShowDragSpeed();
}

// Accepted text becomes m_setup.dragSpeed. Refused text brings up the permitted range, and the
// last accepted speed returns to the field.
void CTruckDlg::OnDrawbarKillFocus() {
  CString text;
  GetDlgItemText(IDC_TS_DRAWBAR, text);
  // The whole text, one finite number ("nan" passed every comparison and
  // was sent as 0.0), within the field's range in single precision.
  const support::NumberRead read =
      support::ReadNumber(std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength())));
  const double v = read ? read.value : 0.0;
  if (!read || static_cast<float>(v) < 3.5f || static_cast<float>(v) > static_cast<float>(m_maxDragSpeed)) {
    char message[96];
    std::snprintf(message, sizeof message, "Enter a number between %g and %g.", 3.5, m_maxDragSpeed);
    AfxMessageBox(ToCString(message), MB_ICONEXCLAMATION);
    ShowDragSpeed();
    return;
  }
  m_setup.dragSpeed = v;
}

// An empty field may be left, and sending asks for it later. Text that is no whole number becomes
// -1 and fails the same range test as a number that is too large.
void CTruckDlg::OnOachKillFocus() {
  CString text;
  GetDlgItemText(IDC_TS_OACH, text);
  if (text.IsEmpty()) return;
  const int v = WholeNumber(text).value_or(-1);
  if (v < 0 || v > m_oachMax) {
    SetDlgItemText(IDC_TS_OACH, L"");
    AfxMessageBox(L"OACH is out of range", MB_OK);
  }
}

// Checks the field by itself. The comparison with OACH waits for ValidateChanges, because the two
// fields may be filled in either order.
void CTruckDlg::OnElevatedHeightKillFocus() {
  CString text;
  GetDlgItemText(IDC_TS_ELEV, text);
  if (text.IsEmpty()) return;
  const int v = WholeNumber(text).value_or(-1);
  if (v < 0 || v > 1000) {
    SetDlgItemText(IDC_TS_ELEV, L"");
    AfxMessageBox(L"Elevated Height is out of range", MB_OK);
  }
}

// An empty result means accepted. A two-word serial is measured against the display limit
// m_serialMax on leaving the field but not on sending. A one-word serial is held to 16 bits in
// both cases, since 70000 cut to one word would become 4464.
CString CTruckDlg::SerialTooLarge(std::uint32_t serial, bool leaving) const {
  if (m_setup.TwoWordSerial()) {
    if (!leaving || serial <= m_serialMax) return CString();
    return ToCString("Please enter a number less than " + std::to_string(m_serialMax) + ".");
  }
  return serial > 0xFFFF ? CString(L"Please enter a number less than 65535.") : CString();
}

void CTruckDlg::OnSerialSetFocus() {
  // With five digits the caret lands behind the last one; with seven digits the last two are
  // selected.
  if (auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_TS_SERIAL))) edit->SetSel(5, 12);
}

void CTruckDlg::OnSerialKillFocus() {
  auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_TS_SERIAL));
  // The message box and the SetFocus below move the focus while this handler is still running.
  // Without the flag, that could start the check again and stack up a second message.
  if (!edit || m_checkingSerial) return;
  CString text;
  edit->GetWindowText(text);
  // Stored before the check, so a refused two-word serial remains in workingSerial and in the
  // field for correction.
  m_setup.workingSerial = ParseSerialText(text);
  const CString refusal = SerialTooLarge(m_setup.workingSerial, true);
  if (refusal.IsEmpty()) {
    // Accepted: the field shows the number in the serial format (42 as 00042).
    edit->SetWindowText(FormatSerialText());
    return;
  }
  m_checkingSerial = true;
  // Clears the flag on every way out, exceptions included; left set, it would switch the check off
  // for good.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_checkingSerial};
  AfxMessageBox(refusal, MB_OK);
  if (!m_setup.TwoWordSerial()) {
    // The field shows the number the truck holds now.
    std::uint16_t now = static_cast<std::uint16_t>(m_setup.truckSerial);
    try {
      now = Link().ReadWord(m_setup.block.serialAddress);
    } catch (CComm::CommErr&) {
    }
    m_setup.workingSerial = now;
    edit->SetWindowText(Format("%lu", now));
  }
  edit->SetFocus();
  edit->SetSel(0, -1);
}

// The selection is resolved first because the steps after it depend on the new model: the serial
// text gains or loses the 80000 offset of 0x5055, and the OACH fields need the record's address.
void CTruckDlg::OnModelChange() {
  m_chosenEntry = m_modelList.GetCurSel();
  SelectionToModel();
  SetDlgItemText(IDC_TS_SERIAL, FormatSerialText());
  SetupOachEdit();
  SetupElevatedHeight();
}

// Copies the controls into m_setup and must run before HasChanges or ValidateChanges. It shows no
// messages, since the exit handlers use it too: refusals are stored for ValidateChanges to report.
void CTruckDlg::CollectControls() {
  if (!GetSafeHwnd()) return;
  m_chosenEntry = m_modelList.GetCurSel();
  // Comes before the serial is parsed, because ParseSerialText looks at workingModel for the 80000
  // offset.
  SelectionToModel();
  CString serial;
  GetDlgItemText(IDC_TS_SERIAL, serial);
  m_setup.workingSerial = ParseSerialText(serial);
  // The whole text is the year; a number the truck's 16-bit year cannot
  // hold is no year (0), which sending refuses, never the number cut.
  BOOL ok = FALSE;
  const int year = static_cast<int>(GetDlgItemInt(IDC_TS_YEAR, &ok, TRUE));
  m_setup.workingYear = static_cast<std::int16_t>(ok && year >= INT16_MIN && year <= INT16_MAX ? year : 0);
  m_optionList.CollectValues();
  // The sub-model's bits in its option byte.
  m_setup.ApplySubModel();
  // Cleared first, so that a refusal from an earlier pass cannot block a later send.
  m_drawbarRefusal.clear();
  if (m_setup.block.drawbarAddress) m_drawbarRefusal = m_setup.ApplyDrawbar(m_setup.dragSpeed).refusal;
  // Empty: -1; a text that is no whole number within int: INT_MAX, which
  // the range checks of sending refuse.
  auto field = [this](int id) {
    CString text;
    GetDlgItemText(id, text);
    if (text.IsEmpty()) return -1;
    return WholeNumber(text).value_or(INT_MAX);
  };
  if (m_setup.current && m_setup.current->oachAddress) {
    m_oachEntered = field(IDC_TS_OACH);
    m_setup.ApplyOach(m_oachEntered);
  }
  if (m_setup.current && m_setup.current->elevatedHeightAddress) {
    m_elevatedHeightEntered = field(IDC_TS_ELEV);
    m_setup.ApplyElevatedHeight(m_elevatedHeightEntered);
  }
  m_meterRefusal = m_meterList.TakeEditedValues(g_commType, m_meterRefusedRow);
}

// The configuration list keeps its own edits outside m_setup, so it is asked separately, and only
// once it has been shown and has a window.
bool CTruckDlg::HasChanges() {
  if (m_setup.HasChanges()) return true;
  return m_configListShown && m_configList.GetSafeHwnd() && m_configList.ConfigItemsChanged() != 0;
}

// False means that a value was refused and the caller should stop. True covers the rest: written,
// nothing to write, or the user declined. A lost link during the write leaves as an exception, so
// the restart is not attempted.
bool CTruckDlg::SendChanges() {
  CollectControls();
  if (!ValidateChanges()) return false;
  if (m_scan && m_scan->scanned) CompareWithScan();
  if (!HasChanges()) {
    AfxMessageBox(L"No changes detected.", MB_ICONINFORMATION);
    return true;
  }
  if (AfxMessageBox(L"WRITE changes to truck?\nTruck software will momentarily restart to activate changes.",
                    MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
    WriteChanges();
    RestartTruck();
    End(IDRETRY);
  }
  return true;
}

// Reports the first problem found and stops, so the user corrects one at a time. It judges what
// CollectControls stored, not the controls themselves, apart from the option list, which checks
// its own selections at the end.
bool CTruckDlg::ValidateChanges() {
  if (!m_drawbarRefusal.empty()) {
    AfxMessageBox(ToCString(m_drawbarRefusal), MB_OK | MB_ICONEXCLAMATION);
    GotoDlgCtrl(GetDlgItem(IDC_TS_DRAWBAR));
    return false;
  }
  if (!m_meterRefusal.empty()) {
    AfxMessageBox(ToCString(m_meterRefusal), MB_OK | MB_ICONEXCLAMATION);
    m_meterList.FocusRow(m_meterRefusedRow);
    return false;
  }
  if (m_setup.workingSerial == 0) {
    AfxMessageBox(L"Please enter a valid Serial Number!", MB_ICONSTOP);
    return false;
  }
  // A number the truck's serial field cannot hold is never written cut.
  if (const CString refusal = SerialTooLarge(m_setup.workingSerial, false); !refusal.IsEmpty()) {
    AfxMessageBox(refusal, MB_OK);
    GotoDlgCtrl(GetDlgItem(IDC_TS_SERIAL));
    return false;
  }
  if (m_chosenEntry < 0) {
    AfxMessageBox(L"Please select a valid model/sub-model!", MB_ICONSTOP);
    return false;
  }
  // This also catches the 0 that CollectControls stores for a year it could not read.
  if (m_setup.workingYear < 1998 || m_setup.workingYear > 2050) {
    AfxMessageBox(L"Please select a valid year", MB_ICONSTOP);
    return false;
  }
  // -1 is the empty field. Text that is no number arrives as INT_MAX and is caught by the range
  // check that follows.
  if (m_setup.current && m_setup.current->oachAddress && m_oachEntered == -1) {
    AfxMessageBox(L"Please make a OACH selection!", MB_ICONSTOP);
    return false;
  }
  // The fields' ranges, as leaving each field checks them: a number that
  // reached SEND without leaving its field is never written cut.
  if (m_setup.current && m_setup.current->oachAddress && m_oachEntered > m_oachMax) {
    AfxMessageBox(L"OACH is out of range", MB_OK);
    GotoDlgCtrl(GetDlgItem(IDC_TS_OACH));
    return false;
  }
  if (m_setup.current && m_setup.current->elevatedHeightAddress && m_elevatedHeightEntered > 1000) {
    AfxMessageBox(L"Elevated Height is out of range", MB_OK);
    GotoDlgCtrl(GetDlgItem(IDC_TS_ELEV));
    return false;
  }
  // The elevated height may not lie below OACH: 150 against an OACH of 200 is refused. An empty
  // field counts as -1 and so fails against an OACH of 0 as well.
  if (m_setup.current && m_setup.current->elevatedHeightAddress && m_elevatedHeightEntered < m_oachEntered) {
    AfxMessageBox(L"Please make a Elevated Height selection!", MB_ICONSTOP);
    return false;
  }
  return m_optionList.ValidateSelections();
}

// Writes the setup values first, then the configuration items if the list stands in for the meters
// and was edited. Any link failure ends the dialog with 0 and is thrown on, so that SendChanges
// does not continue with a restart.
void CTruckDlg::WriteChanges() {
  try {
    CErgIf& erg = Link();
    m_setup.WriteChanges(erg, erg.m_modelAddress);
    if (m_setup.block.meters.meters.empty() && m_configListShown && m_configList.ConfigItemsChanged()) {
      m_configList.WriteConfigItems([&](std::uint16_t a) { return erg.ReadByte(a); },
                                    [&](std::uint16_t a) { return erg.ReadWord(a); },
                                    [&](std::uint16_t a, std::uint8_t v) { erg.WriteByte(a, v); },
                                    [&](std::uint16_t a, std::uint16_t v) { erg.WriteWord(a, v); });
      // Writing items changed the truck's memory, so the options are read again before the check
      // word is computed.
      m_setup.block.options.ReadFromTruck([&](std::uint16_t a) { return erg.ReadByte(a); });
      const std::uint16_t check = m_setup.ComputeConfigCheck();
      if (check != m_setup.checkRead) {
        // The truck receives the complement while checkRead keeps the plain value: a check of
        // 0x1234 is written as 0xEDCB. OnExit accepts either form.
        erg.WriteWord(m_setup.block.checkWordAddress, static_cast<std::uint16_t>(~check));
        m_setup.checkRead = check;
      }
    }
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Connection lost.\nUnable to update truck with changes.", MB_ICONSTOP);
    End(0);
    throw;
  }
}

// Keeps CommErr to itself. On failure it closes the port, asks the user to re-key the truck and
// ends the dialog with 0.
void CTruckDlg::RestartTruck() {
  try {
    Link().Restart();
  } catch (CComm::CommErr&) {
    // On a broken link closing may fail as well; the message to the user must still appear.
    try {
      if (g_pComm) g_pComm->Close();
    } catch (CComm::CommErr&) {
    }
    AfxMessageBox(L"Unable to restart, Please re-key the truck.");
    End(0);
  }
}

// Reads model and serial afresh and compares them with the working values, which follow the
// controls. Model 0 passes, as a truck without identity cannot be told apart. A mismatch or a lost
// link ends the dialog with 0.
bool CTruckDlg::CheckSameTruck() {
  std::uint16_t model;
  std::uint32_t serial;
  try {
    CErgIf& erg = Link();
    model = erg.ReadWord(erg.m_modelAddress);
    serial = m_setup.ReadSerial(erg);
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Connection lost", MB_ICONSTOP);
    End(0);
    throw;
  }
  m_setup.truckModel = model;
  m_setup.truckSerial = serial;
  if (model != 0 && (model != m_setup.workingModel || serial != m_setup.workingSerial)) {
    AfxMessageBox(L"Different model or truck now connected.", MB_ICONINFORMATION);
    End(0);
    return false;
  }
  return true;
}

// Reads the truck again and refills the open dialog, whereas OnReconnect ends the dialog with
// IDRETRY. Values edited but not sent are replaced by what the truck holds.
void CTruckDlg::Reconnect(bool ask) {
  if (ask && AfxMessageBox(L"Retry connection to truck?", MB_YESNO) != IDYES) return;
  try {
    {
      CWaitCursor wait;
      CErgIf& erg = Link();
      erg.Connect(false);
      if (g_commType == CommType::kLegacyVm) erg.LoadHelperBlock();
      ReadTruckData();
      LoadTruckValues();
    }
    InitControls();
    Invalidate();
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Unable to re-connect!", MB_ICONINFORMATION);
    End(0);
  }
}

// The truck's present software, when the library holds no file of its
// version, may be uploaded into the library before the load replaces it:
// the way back to it. False when the load is not to go on (Cancel).
bool CTruckDlg::OfferUploadOfPresentSoftware(const CFlashDlg& dlg) {
  // Nothing valid on the truck to keep.
  if (m_softwareType == '?' || !m_setup.dataValid) return true;
  const std::string model = FromCString(dlg.m_truckModel), current = FromCString(dlg.m_currentVersion);
  const std::string folder = LibraryFolder(g_ProgramFolder, "\\Model" + model);
  // One existing file among the possible names is enough: a way back is at hand, and no question
  // is asked.
  for (const std::string& name : flashrules::VersionFileNames(model, m_softwareType, current))
    if (GetFileAttributesA(JoinFolder(folder, "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const int answer = AfxMessageBox(
      L"A load file for the version of software currently on the truck was not found.\nUpload truck software "
      L"version " +
          dlg.m_currentVersion + L" into the library before loading?",
      MB_YESNOCANCEL | MB_ICONQUESTION);
  // Cancel stops the load, while No goes on without keeping a copy.
  if (answer == IDCANCEL) return false;
  // The upload's own messages say how it went; the load is asked for next.
  if (answer == IDYES) UploadPresentSoftware(model, m_softwareType, current);
  return true;
}

// Lets the user choose a file, offers to save the present software, asks for confirmation and
// loads. True means that the load succeeded. The dialog passes itself on only after
// initialisation, because ConnectAndRead may call this before its window exists.
bool CTruckDlg::LoadSoftware() {
  CFlashDlg dlg(m_loadPattern, this, m_initialised ? this : nullptr);
  if (m_setup.block.dataVersion >= 7)
    dlg.m_currentVersion = L"VM " + ToCString(m_setup.block.versionText);
  else {
    char text[16];
    std::snprintf(text, sizeof text, "VM %02d.%1d", m_setup.block.softwareMajor % 100,
                  m_setup.block.softwareMinor % 10);
    dlg.m_currentVersion = ToCString(text);
  }
  dlg.DoModal();
  if (dlg.m_programRequest != 1) return false;
  if (!OfferUploadOfPresentSoftware(dlg)) return false;
  // The version as the library lists it ("VM 09.6" for the digits 096).
  CString shown = dlg.m_selectedVersion;
  // Digits are split after the second: "096" gives "09" and "6", with "CM " in front for kind '1'.
  // Text that does not start with a digit is shown unchanged.
  if (shown.GetLength() >= 3 && std::iswdigit(shown[0]))
    shown = ToCString(dlg.m_softwareKind == '1' ? std::string("CM ") : SoftwarePrefix()) + shown.Left(2) + L"." +
            shown.Mid(2);
  if (AfxMessageBox(L"Continue with loading truck software version " + shown + L"?", MB_YESNO | MB_ICONQUESTION) !=
      IDYES)
    return false;
  m_versionDisplay = dlg.m_selectedVersion;
  const std::string path =
      JoinFolder(g_ProgramFolder, "\\" + FromCString(dlg.m_selectedFolder) + FromCString(dlg.m_selectedFile));
  const std::string version = FromCString(m_versionDisplay);
  // The end of the file name decides the way: "trk" goes through CUpload, "fsp" is refused, and
  // anything else is sent by LoadFile.
  if (support::ends_with_no_case(path, "trk")) {
    CUpload upload;
    return upload.ProgramVmFile(path, version);
  }
  if (support::ends_with_no_case(path, "fsp")) {
    // A package holds module software; nothing of it goes into the vehicle manager.
    AfxMessageBox(L"A software package cannot be loaded into the vehicle manager.", MB_ICONSTOP);
    return false;
  }
  try {
    if (!Link().LoadFile(path, version)) return false;
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Connection lost:\nUnable to load truck software.", MB_ICONSTOP);
    End(0);
    // Before the window exists End(0) has no effect, so the exception is what tells the caller of
    // the lost link.
    throw;
  }
  // ConnectAndRead looks at this kind next, to choose between a restart and asking for a re-key.
  if (m_softwareType == '?') m_softwareType = dlg.m_softwareKind;
  return true;
}

// A legacy link needs the restart sent from here. Either way the dialog ends with IDRETRY, as its
// values describe the software that was replaced.
void CTruckDlg::OnSoftware() {
  if (!LoadSoftware()) return;
  if (g_commType == CommType::kLegacyVm) RestartTruck();
  End(IDRETRY);
}

void CTruckDlg::OnSend() { SendChanges(); }

namespace {
const wchar_t* const kNotSent = L"Changes made have not been sent.\nDo you want to send the changes now?";
}

// Unsent changes may be sent first. Answering No goes on without them; a refused value stops the
// whole action.
void CTruckDlg::OnClearMemory() {
  CollectControls();
  if (HasChanges() && AfxMessageBox(kNotSent, MB_YESNO | MB_ICONINFORMATION) == IDYES && !SendChanges()) return;
  if (AfxMessageBox(L"The truck will be restarted momentarily to clear the primary memory.\nAre you sure?",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  try {
    m_setup.ClearPrimaryMemory(Link());
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Connection lost:\nUnable to clear memory.", MB_ICONINFORMATION);
    End(0);
    // Thrown on so that neither the restart nor the message about removing the memory follows a
    // failed clear.
    throw;
  }
  RestartTruck();
  AfxMessageBox(L"Remove cleared memory before continuing or\nrestarting the truck or memory will be restored.",
                MB_ICONINFORMATION);
}

// Offers to send pending changes, then asks for the reset itself. OnFactoryDefaults comes here
// when the truck has no configuration items to list.
void CTruckDlg::ConfirmFactoryReset() {
  CollectControls();
  if (HasChanges() && AfxMessageBox(kNotSent, MB_YESNO | MB_ICONINFORMATION) == IDYES && !SendChanges()) return;
  if (AfxMessageBox(L"IMPORTANT: Configuration items will be reset to their Factory Defaults.\n\nYou MUST set each "
                    L"item back to the customer's setting using the set configuration mode on the truck.\n\nThe "
                    L"truck will be restarted momentarily to set the defaults.\n\nAre you sure?",
                    MB_YESNO) == IDYES)
    ResetFactoryDefaults();
}

void CTruckDlg::ResetFactoryDefaults() {
  try {
    // A false result ends quietly, with neither restart nor message.
    if (!m_setup.ResetFactoryDefaults(Link())) return;
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Connection lost:\nUnable to reset factory defaults.", MB_ICONINFORMATION);
    End(0);
    throw;
  }
  RestartTruck();
  AfxMessageBox(
      L"Factory defaults have been reset\n\nYou MUST set each item back to the customer's setting using "
      L"the set configuration mode on the truck.");
}

// One button with three uses: a factory reset when there are no items, the list already in the
// dialog when it is shown, and otherwise a separate dialog for the items.
void CTruckDlg::OnFactoryDefaults() {
  const int count = m_setup.block.config.Count();
  if (count == 0 || count == 255) {
    ConfirmFactoryReset();
    return;
  }
  if (m_configListShown) {
    m_configList.ShowConfigItems(-1);
    return;
  }
  CollectControls();
  if (HasChanges() && AfxMessageBox(kNotSent, MB_YESNO | MB_ICONINFORMATION) == IDYES && !SendChanges()) return;
  CConfig dlg(m_setup.block.config, this);
  dlg.DoModal();
}

// Does not reconnect itself: IDRETRY leaves that to the code that opened the dialog.
void CTruckDlg::OnReconnect() {
  CollectControls();
  if (HasChanges() &&
      AfxMessageBox(L"Any changes will be DISCARDED and\ncurrent truck settings restored.\nAre you sure?",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  End(IDRETRY);
}

// With unsent changes the user just confirms leaving. Without any, the truck's check word is
// verified first, and a bad one brings an offer to write the values before the dialog closes.
void CTruckDlg::OnExit() {
  CollectControls();
  if (HasChanges()) {
    if (AfxMessageBox(L"Changes made have not been sent to the truck.\nDo you still want to EXIT?",
                      MB_YESNO | MB_ICONSTOP) == IDYES)
      End(IDOK);
    return;
  }
  try {
    CErgIf& erg = Link();
    m_setup.checkComputed = m_setup.ComputeConfigCheck();
    m_setup.checkRead = erg.ReadWord(m_setup.block.checkWordAddress);
    // The word may match plainly or as its complement: for 0x1234 both 0x1234 and 0xEDCB pass. The
    // cast is needed because ~ works on int and would set the upper bits, so a 16-bit word could
    // not match.
    const bool valid = m_setup.truckModel != 0 && (m_setup.checkRead == m_setup.checkComputed ||
                                                   m_setup.checkRead == std::uint16_t(~m_setup.checkComputed));
    if (!valid && AfxMessageBox(L"Truck's memory is invalid!\nDo you want to send the changes now?",
                                MB_YESNO | MB_ICONSTOP) == IDYES)
      WriteChanges();
  } catch (CComm::CommErr&) {
    End(0);
    throw;
  }
  End(IDOK);
}

// Asks about unsent changes as OnExit does, but leaves without verifying the check word and
// returns IDCANCEL.
void CTruckDlg::OnCancel() {
  CollectControls();
  if (HasChanges() && AfxMessageBox(L"Changes made have not been sent to the truck\nDo you still want to EXIT?",
                                    MB_YESNO | MB_ICONSTOP) != IDYES)
    return;
  EndDialog(IDCANCEL);
}
