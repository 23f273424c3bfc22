// The truck setup dialog's services: the scan field's lookup in the
// configuration database, the settings file, the help page and the service
// buttons (learn, diagnostics, device software, weight and height, clear
// VM, error log).
#include "truck/shell/TruckServices.h"

#include <afxdlgs.h>
#include <windows.h>
#include <w32/paths.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/shell/ConfigDb.h"
#include "truck/shell/Diagnostics.h"
#include "truck/shell/LearnDlg.h"
#include "truck/shell/Opr2600ErrLog.h"
#include "truck/shell/ServiceSupport.h"
#include "truck/shell/TruckDlg.h"
#include "truck/shell/WeightHeightLimit.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/resource.h"
#include "support/TextCase.h"

namespace {

const wchar_t* const kNoDiagnosticsPages = L"The truck's diagnostics table holds no pages to show.";
const wchar_t* const kNotSent = L"Changes made have not been sent.\nDo you want to send the changes now?";

// The width in %4X pads on the left with blanks, not zeros: 0x103B gives "103B", 0x3B gives two
// blanks and "3B".
std::string Hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%4X", value);
  return text;
}

}  // namespace

// ---- the settings file and help ---------------------------------------------

std::string SettingsFileText(const SettingsFileData& d) {
  // Builds the whole file in memory as label and value lines ending in CRLF, in a fixed order.
  // SaveSettingsToFile fills the data and hands the finished text over in one piece.
  std::string out;
  auto line = [&](const std::string& label, const std::string& value) {
    std::string l = label;
    // Shorter labels are padded to 30 characters so that the values line up: "OACH" gets 26
    // blanks. A label of 30 or more is kept whole and its value follows at once.
    if (l.size() < 30) l.resize(30, ' ');
    out += l + value + "\r\n";
  };
  line("Serial Number ", d.serial);
  line("Model ", d.model);
  line("Software Version ", d.version);
  line("Software Model Number ", d.softwareModel);
  line("Year ", std::to_string(d.year));
  if (d.hasOach) line("OACH", std::to_string(d.oach));
  if (d.hasElevatedHeight) line("Elevated Height", std::to_string(d.elevatedHeight));
  if (d.hasDrawbar) {
    std::ostringstream speed;
    // The classic locale writes a point as the decimal sign and no digit grouping, whatever the
    // program's global locale is.
    speed.imbue(std::locale::classic());
    speed << d.dragSpeed;
    line("Drawbar Drag Speed", speed.str());
    out += "\r\n";
  }
  // Checks are written for every data version, choices only when it is not 0, numerics only above
  // 6: version 3 gets checks and choices, version 7 gets all three.
  for (const auto& [name, on] : d.checks) line(name, on ? "Y" : "N");
  if (d.dataVersion != 0)
    for (const auto& [name, text] : d.choices) line(name, text);
  if (d.dataVersion > 6)
    for (const auto& [name, text] : d.numerics) line(name, text);
  out += "\r\n";
  for (const auto& [name, value] : d.meters) line(name, std::to_string(value));
  return out;
}

// Turns the software model number, as text, into a help topic number. The table is compared
// without regard to case, so "102f" gives 17; a model that is not listed gives 0.
int HelpTopicOf(const std::string& m) {
  if (m == "1050") return 13;
  static const struct {
    const char* model;
    int topic;
  } kTopics[] = {{"101E", 18}, {"201E", 20}, {"1031", 17}, {"102F", 17}, {"1034", 16}, {"1035", 12}, {"1038", 10},
                 {"101C", 7},  {"1024", 7},  {"103B", 15}, {"1036", 8},  {"5020", 37}, {"5055", 38}};
  for (const auto& t : kTopics)
    if (support::equals_no_case(m, t.model)) return t.topic;
  return 0;
}

// Settles the path first and gathers the data afterwards, so each way of backing out returns
// before an existing file's attributes or contents are touched.
void CTruckDlg::SaveSettingsToFile() {
  CollectControls();
  // Both tests are needed: m_chosenEntry is the index for GetLBText below, and m_setup.current is
  // dereferenced for the model number and the addresses.
  if (m_chosenEntry < 0 || !m_setup.current) {
    AfxMessageBox(L"Please select a valid model/sub-model!", MB_ICONSTOP);
    return;
  }
  const std::string modelDir = "\\Model" + Hex4(m_setup.current->modelNumber);
  const std::string folder = JoinFolder(g_SavePath, modelDir);
  // CreateDirectoryA makes only the last folder of a path, so g_SavePath must exist already. A
  // failure is not reported here.
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  CString modelText, serialText;
  m_modelList.GetLBText(m_chosenEntry, modelText);
  GetDlgItemText(IDC_TS_SERIAL, serialText);
  const std::string name = FromCString(modelText) + "-" + FromCString(serialText) + ".cfg";
  const std::string proposed = JoinFolder(folder, "\\" + name);
  // The choice is read from m_result after the dialog closes, not from DoModal's return value,
  // because there are three ways to save.
  CSaveSettings save(this);
  save.m_folder = ToCString(proposed);
  save.DoModal();
  std::string path;
  switch (save.m_result) {
    case CSaveSettings::Ok:
      path = proposed;
      break;
    case CSaveSettings::Change: {
      // This dialog asks about overwriting by itself, which is why the question further down is
      // limited to Ok and SaveLocal. OFN_NOCHANGEDIR keeps browsing from moving the process's
      // current directory.
      CFileDialog dlg(FALSE, nullptr, ToCString(proposed), OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR,
                      L"Vehicle settings file (*.cfg)|*.cfg|Text file|*.txt|All files|*.*|", this);
      // lpstrInitialDir holds only a pointer, so the string needs a variable that lives until
      // DoModal returns.
      const CString initial = ToCString(folder);
      dlg.m_ofn.lpstrInitialDir = initial;
      if (dlg.DoModal() != IDOK) return;
      path = FromCString(dlg.GetPathName());
      break;
    }
    case CSaveSettings::SaveLocal:
      path = JoinFolder(JoinFolder(g_ProgramFolder, modelDir), "\\" + name);
      break;
    default:
      return;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if ((save.m_result == CSaveSettings::Ok || save.m_result == CSaveSettings::SaveLocal) &&
      attributes != INVALID_FILE_ATTRIBUTES &&
      AfxMessageBox(L"File already exists, Overwrite?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // Clears a read-only mark on the existing file, which would otherwise stop it from being opened
  // for writing.
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);

  SettingsFileData d;
  d.serial = FromCString(serialText);
  d.model = FromCString(modelText);
  d.version = FromCString(m_versionDisplay);
  CString softwareModel;
  GetDlgItemText(IDC_TS_SOFTWARE_MODEL, softwareModel);
  d.softwareModel = FromCString(softwareModel);
  d.year = m_setup.truckYear;
  // An address of 0 means the truck has no such value, and its line is then left out of the file.
  // The elevated height and the drawbar follow the same rule.
  d.hasOach = m_setup.current->oachAddress != 0;
  // An empty box gives -1, which keeps it apart from an entered 0.
  auto field = [this](int id) {
    CString text;
    GetDlgItemText(id, text);
    return text.IsEmpty() ? -1 : static_cast<int>(std::wcstol(text.GetString(), nullptr, 10));
  };
  d.oach = field(IDC_TS_OACH);
  d.hasElevatedHeight = m_setup.current->elevatedHeightAddress != 0;
  d.elevatedHeight = field(IDC_TS_ELEV);
  d.hasDrawbar = m_setup.block.drawbarAddress != 0;
  d.dragSpeed = m_setup.dragSpeed;
  d.dataVersion = m_setup.block.dataVersion;
  const OptionTable& o = m_setup.block.options;
  for (const OptionBit& b : o.checks) d.checks.emplace_back(b.name, o.IsChecked(b));
  // A selection outside the list of texts, such as -1 for none, is written as an empty value
  // instead of being used as an index.
  for (const OptionChoice& c : o.combos)
    d.choices.emplace_back(c.name,
                           c.chosen >= 0 && c.chosen < static_cast<int>(c.texts.size()) ? c.texts[c.chosen] : "");
  for (const OptionNumeric& n : o.numerics) d.numerics.emplace_back(n.name, std::to_string(n.entered));
  for (const Meter& m : m_setup.block.meters.meters) d.meters.emplace_back(m.name, static_cast<long>(m.value));
  if (!ReplaceFileWith(path, SettingsFileText(d))) AfxMessageBox(L"File could not be opened.");
}

// Serves both the Help button and F1. The help file is looked for first, and FALSE tells the F1
// handler's caller that nothing was shown.
BOOL CTruckDlg::ShowHelp() {
  CWaitCursor wait;
  CString softwareModel;
  GetDlgItemText(IDC_TS_SOFTWARE_MODEL, softwareModel);
  if (GetFileAttributesA(g_HelpFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    AfxMessageBox(ToCString("File " + g_HelpFile + " not found."));
    return FALSE;
  }
  ShowHelpTopic(HelpTopicOf(FromCString(softwareModel)));
  return TRUE;
}

void CTruckDlg::OnHelpButton() { ShowHelp(); }

BOOL CTruckDlg::OnHelpInfo(HELPINFO*) { return ShowHelp(); }

// ---- the scan field -----------------------------------------------------------

ScanTarget CTruckDlg::ScanTargetOf() {
  // The names and entered values are copies taken now, while the functions act on the live dialog
  // and option table. They capture this and a reference to a member, so the target must not
  // outlive the dialog.
  ScanTarget t;
  for (int i = 0; i < m_modelList.GetCount(); ++i) {
    CString text;
    m_modelList.GetLBText(i, text);
    t.modelEntries.emplace_back(static_cast<const wchar_t*>(text));
  }
  t.chosenEntry = m_modelList.GetCurSel();
  // SetCurSel sends no selection notice, so OnModelChange has to be called by hand. Choosing the
  // entry already selected does nothing and so leaves the current options alone.
  t.chooseEntry = [this](int entry) {
    if (entry == m_modelList.GetCurSel()) return;
    m_modelList.SetCurSel(entry);
    OnModelChange();
  };
  // The OACH and elevated height as their fields hold them (-1 empty).
  auto field = [this](int id) {
    CString text;
    GetDlgItemText(id, text);
    return text.IsEmpty() ? -1 : static_cast<int>(std::wcstol(text.GetString(), nullptr, 10));
  };
  t.oachEntered = field(IDC_TS_OACH);
  t.elevatedHeightEntered = field(IDC_TS_ELEV);
  // The box and the member are set together; changing only one would leave them holding different
  // values.
  t.setOach = [this](int v) {
    SetDlgItemInt(IDC_TS_OACH, static_cast<UINT>(v), FALSE);
    m_oachEntered = v;
  };
  t.setElevatedHeight = [this](int v) {
    SetDlgItemInt(IDC_TS_ELEV, static_cast<UINT>(v), FALSE);
    m_elevatedHeightEntered = v;
  };
  OptionTable& o = m_setup.block.options;
  for (const OptionBit& b : o.checks) t.checkNames.push_back(static_cast<const wchar_t*>(ToCString(b.name)));
  t.isChecked = [this, &o](std::size_t i) { return o.IsChecked(o.checks[i]); };
  // The same index picks the option in the table and the row in the list control, so checkNames,
  // o.checks and the list rows must stay in one order.
  t.setChecked = [this, &o](std::size_t i, bool on) {
    o.SetChecked(o.checks[i], on);
    m_optionList.SetCheck(static_cast<int>(i), on ? 1 : 0);
  };
  for (const OptionChoice& c : o.combos) {
    ScanTarget::Choice choice;
    choice.name = static_cast<const wchar_t*>(ToCString(c.name));
    for (const std::string& text : c.texts) choice.entries.push_back(static_cast<const wchar_t*>(ToCString(text)));
    choice.selected = c.chosen;
    t.choices.push_back(std::move(choice));
  }
  // The entry must be 0 or more, as only the upper end is tested. If there is no value for it,
  // chosenValue stays as it was. The combo box is updated only when ComboOf returns one.
  t.selectChoice = [this, &o](std::size_t i, int entry) {
    OptionChoice& c = o.combos[i];
    c.chosen = entry;
    if (entry < static_cast<int>(c.values.size())) c.chosenValue = c.values[entry];
    o.ApplyChoice(c);
    if (CComboBox* combo = m_optionList.ComboOf(i)) combo->SetCurSel(entry);
  };
  return t;
}

// Works on the scan box as it fills up: under 20 characters it just returns, and at 20 it looks
// the text up and applies the result. The processed flag marks that the box holds a finished scan.
void CTruckDlg::LookUpScan() {
  if (!m_scan) m_scan = std::make_shared<ScannedConfig>();
  ScannedConfig& scan = *m_scan;
  scan.pairs.clear();
  CString text;
  GetDlgItemText(IDC_TS_SCAN, text);
  // The first character after a finished scan begins a new one, so only the last character is
  // kept. The flag is cleared before the text is set, so a nested call caused by that change would
  // not cut the text again.
  if (scan.processed) {
    scan.processed = false;
    text = text.Right(1);
    SetDlgItemText(IDC_TS_SCAN, text);
    if (auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_TS_SCAN))) edit->SetSel(-1, -1);
  }
  if (text.GetLength() < 20) return;
  // Set before the lookup, so that a serial number that was not found also gives way to the next
  // scan.
  scan.processed = true;
  const std::wstring serial = TrimScan(static_cast<const wchar_t*>(text));
  bool truncated = false;
  if (LookUpConfiguration(serial.c_str(), ConfigDbSettings::FromRegistry(), scan.pairs, &truncated) ==
      ScanLookup::NotFound) {
    AfxMessageBox(L"This serial number was not found in the Database.");
    return;
  }
  // The pairs that did fit are still applied after this notice.
  if (truncated) AfxMessageBox(kTooManyScanPairs, MB_ICONINFORMATION);
  ApplyScan();
  GotoDlgCtrl(GetDlgItem(IDC_TS_SEND));
}

// Splits the scan text into year and serial number, keeps each both as working value and as
// scanned value for CompareWithScan, then applies the option pairs to the dialog.
void CTruckDlg::ApplyScan() {
  if (!m_scan) m_scan = std::make_shared<ScannedConfig>();
  ScannedConfig& scan = *m_scan;
  CString text;
  GetDlgItemText(IDC_TS_SCAN, text);
  int year = 0, serial = 0;
  ParseScanText(static_cast<const wchar_t*>(text), year, serial);
  // Stored before FormatSerialText is called, since that gets no argument and can only go by the
  // dialog's state.
  m_setup.workingSerial = static_cast<std::uint32_t>(serial);
  scan.scannedSerial = serial;
  SetDlgItemText(IDC_TS_SERIAL, FormatSerialText());
  m_setup.workingYear = static_cast<std::int16_t>(year);
  // Taken from the value already narrowed to 16 bits, so that CompareWithScan compares like with
  // like.
  scan.scannedYear = m_setup.workingYear;
  SetDlgItemInt(IDC_TS_YEAR, static_cast<UINT>(static_cast<int>(m_setup.workingYear)), TRUE);
  ScanTarget target = ScanTargetOf();
  std::wstring missing;
  // On failure the serial number and year stay changed, but scanned is not set.
  if (!ApplyScanPairs(scan.pairs, target, missing)) return;
  if (!missing.empty()) AfxMessageBox((L"The following options need to be added to the database:\n" + missing).c_str());
  scan.scanned = true;
  UpdateData(FALSE);
}

// Changes nothing: it takes a fresh picture of the dialog and lists what differs from the last
// scan. Without a scan so far m_scan is null and there is nothing to compare.
void CTruckDlg::CompareWithScan() {
  if (!m_scan) return;
  const ScannedConfig& scan = *m_scan;
  std::wstring message;
  if (static_cast<int>(m_setup.workingSerial) != scan.scannedSerial) message += L"Serial number\n";
  if (m_setup.workingYear != scan.scannedYear) message += L"Year\n";
  message += CompareScanPairs(scan.pairs, ScanTargetOf());
  if (!message.empty())
    AfxMessageBox((L"The following options do not match the original configuration:\n" + message).c_str());
}

// ---- the service buttons --------------------------------------------------------

int CTruckDlg::AskPendingChanges() {
  // Returns 0 when nothing is pending, otherwise IDYES or IDNO. Callers test for IDYES alone, so 0
  // and IDNO both go on without sending.
  CollectControls();
  if (!HasChanges()) return 0;
  return AfxMessageBox(kNotSent, MB_YESNO | MB_ICONINFORMATION);
}

void CTruckDlg::OnSaveSettings() { SaveSettingsToFile(); }

void CTruckDlg::OnLearn() {
  if (AskPendingChanges() == IDYES && !SendChanges()) return;
  try {
    VmLink().Restart();
    CLearnDlg dlg(m_setup.block.learn, this);
    dlg.DoModal();
  } catch (CComm::CommErr&) {
    // The link error is passed on after End(0), so callers must still expect a CommErr.
    End(0);
    throw;
  }
}

void CTruckDlg::OnDiagnostics() {
  if (AskPendingChanges() == IDYES && !SendChanges()) return;
  try {
    {
      // The inner block ends this progress window before the sheet opens; a second one is made for
      // the steps after it.
      CProgressDlg progress(FALSE);
      progress.Create(this);
      progress.SetWindowText(L"Connecting to truck...");
      progress.SetStatus(L"Acquiring diagnostic data...");
      m_diagnostics = std::make_shared<CDiagnostics>(L"Diagnostics", this);
      // A local copy, so the address in m_setup stays as it was whatever ReadSignalTable does with
      // its argument.
      std::uint16_t address = m_setup.block.diagnosticsAddress;
      m_diagnostics->ReadSignalTable(address);
      progress.DestroyWindow();
    }
    VmLink().Restart();
    // A sheet without a page would show nothing but its Exit button.
    if (m_diagnostics->GetPageCount() == 0)
      AfxMessageBox(kNoDiagnosticsPages, MB_ICONINFORMATION);
    else
      m_diagnostics->DoModal();
    CProgressDlg progress(FALSE);
    progress.Create(this);
    progress.SetWindowText(L"Done diagnostics...");
    progress.SetStatus(L"Stopping the truck software...");
    {
      CWaitCursor wait;
      VmLink().Connect(false);
      if (g_commType == CommType::kLegacyVm) VmLink().LoadHelperBlock();  // the legacy vehicle manager's routine
    }
    progress.DestroyWindow();
  } catch (CComm::CommErr&) {
    End(0);
    throw;
  }
}

// Choosing to send ends the call here, and the button must be pressed again to reach the device
// list. Otherwise the same truck must still be connected, and the link is set up again once the
// list closes.
void CTruckDlg::OnPowerAmpSoftware() {
  if (AskPendingChanges() == IDYES) {
    SendChanges();
    return;
  }
  if (!CheckSameTruck()) return;
  m_canConnections.DoModal();
  try {
    VmLink().Connect(true);
    if (g_commType == CommType::kLegacyVm) VmLink().LoadHelperBlock();
  } catch (CComm::CommErr&) {
    End(0);
    throw;
  }
}

void CTruckDlg::OnOtherDeviceSoftware() { OnPowerAmpSoftware(); }

// Unlike the other service buttons, answering No to sending stops here. After a write the method
// carries on and opens the dialog.
void CTruckDlg::OnWeightHeight() {
  CollectControls();
  if (HasChanges()) {
    if (AfxMessageBox(L"Changes made must be sent before entering the Weight vs Height Menu.\nDo You want to send "
                      L"the changes now?",
                      MB_YESNO | MB_ICONINFORMATION) != IDYES)
      return;
    // The checks of a send come first, so that nothing invalid is written.
    if (!ValidateChanges()) return;
    WriteChanges();
  }
  if (m_chosenEntry < 0 || !m_setup.current) {
    AfxMessageBox(L"Please setup the Model first");
    return;
  }
  CWeightHeightLimit dlg(this);
  dlg.ParseLimits(m_setup.block.weightHeight);
  dlg.m_subModelIndex = m_modelList.GetCurSel();
  if (dlg.m_subModelIndex < 0) {
    AfxMessageBox(L"Please setup the Model first");
    return;
  }
  CString modelText;
  m_modelList.GetLBText(dlg.m_subModelIndex, modelText);
  dlg.m_modelText = modelText;
  dlg.PrepareTexts();
  // PrepareTexts has put "Model: " in front of the name. The plain name is restored because the
  // label is added again below and would otherwise appear twice.
  dlg.m_modelText = modelText;
  // On a truck with an elevated height, the value in the setup dialog replaces the maximum height
  // taken from the list.
  if (m_setup.current->elevatedHeightAddress != 0) {
    GetDlgItemText(IDC_TS_ELEV, dlg.m_maxHeightText);
    if (dlg.m_maxHeightText.IsEmpty()) {
      AfxMessageBox(L"Please setup the Elevated Height first");
      return;
    }
  }
  auto number = [](const CString& s) { return static_cast<std::uint16_t>(std::wcstoul(s, nullptr, 10)); };
  // The numbers must be taken before the labels are added: "Maximum Weight(lbs): 3000" starts with
  // a letter and would read as 0.
  dlg.m_maxHeight = number(dlg.m_maxHeightText);
  dlg.m_maxWeight = number(dlg.m_maxWeightText);
  dlg.m_minHeight = number(dlg.m_minHeightText);
  dlg.m_modelText = L"Model: " + dlg.m_modelText;
  dlg.m_maxWeightText = L"Maximum Weight(lbs): " + dlg.m_maxWeightText;
  dlg.m_maxHeightText = L"Maximum Height(in): " + dlg.m_maxHeightText;
  dlg.m_minHeightText = L"Minimum Height(in): " + dlg.m_minHeightText;
  // Called by OnSend while the dialog is still open. The button click is posted, not called
  // directly, so the dialog can end before it is opened again; the handle test covers a setup
  // window that is gone after Reconnect.
  dlg.m_afterWrite = [this] {
    RestartTruck();
    Reconnect(false);
    if (GetSafeHwnd()) PostMessage(WM_COMMAND, MAKEWPARAM(IDC_TS_WEIGHT_HEIGHT, BN_CLICKED), 0);
  };
  dlg.DoModal();
}

// Both branches overwrite the model word and the check word, but only after the erase has
// succeeded. A failed erase returns with the setup dialog still open, while success leaves it
// through End(0).
void CTruckDlg::OnClearVm() {
  CEraseVM erase(this, static_cast<std::uint16_t>(m_setup.workingModel));
  if (erase.DoModal() != IDOK) return;
  CErgIf& erg = VmLink();
  if (g_commType == CommType::kLegacyVm) {
    if (g_pComm) g_pComm->EnableRts();
    erg.Connect(true);
    if (!erg.LoadHelperBlock()) AfxMessageBox(L"Unable to load FPGA");
    ProbePageRegister(erg);
    if (!erg.EraseSoftware()) return;
    erg.WriteWord(erg.m_modelAddress, 0xFFFF);
    erg.WriteWord(m_setup.block.checkWordAddress, 0xFFFF);
  } else {
    if (!erg.EraseFlash()) return;
    erg.WriteWord(erg.m_modelAddress, 0xFFFF);
    erg.WriteWord(static_cast<std::uint16_t>(erg.m_modelAddress + 2), 0xFFFF);
    erg.WriteWord(m_setup.block.checkWordAddress, 0xFFFF);
  }
  End(0);
}

void CTruckDlg::OnErrorLog() {
  COpr2600ErrLog dlg(this);
  dlg.ParseLogSection(m_setup.block.errorLog);
  dlg.DoModal();
}
