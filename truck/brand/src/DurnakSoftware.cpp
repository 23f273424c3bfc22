#include "truck/brand/DurnakSoftware.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "truck/LoadImage.h"
#include "truck/WholeFile.h"
#include <truck/tables/globals.h>
#include <truck/tables/text.h>
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"

#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/DurnakCB.h"
#include "truck/brand/resource.h"

namespace {

CString W(const std::string& s) { return ToCString(s); }

// The search goes on behind the inserted text, so a replacement that contains what it replaces
// cannot loop. The text searched for must not be empty, since an empty one is found at every
// position.
void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// Puts a version into a mask: 8039VM*.hex with 123 gives 8039VM123.hex. Every star is replaced, so
// a mask needs exactly one.
std::string WithDigits(std::string mask, const std::string& digits) {
  ReplaceAll(mask, "*", digits);
  return mask;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Last(const std::string& s, std::size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

int Ask(const char* text, UINT style) { return AfxMessageBox(W(text), style); }

// Writes a file the program rewrites: a new file moved over the old one, so
// that a failure keeps the old backup.
bool ReplaceFile(const std::string& temp, const std::string& path) {
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

}  // namespace

// Keeps only letters, digits, dot, underscore and hyphen, so that text from a device cannot add a
// folder or a wildcard to a file name. ../x becomes ..x, while a result of just . or .. becomes
// empty because those name folders.
std::string SafeTruckText(const std::string& text) {
  std::string out;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
      out.push_back(c);
  return out == "." || out == ".." ? std::string() : out;
}

// Lists the stored versions in descending name order. The wildcard also matches names with more or
// fewer digits, so each name must have exactly the length that mask and digits call for.
std::vector<std::string> SoftwareVersionEntries(const std::string& folder, const std::string& mask, int digits,
                                                bool vehicleManager, int generation) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(JoinFolder(folder, "\\" + mask).c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
      if (!(data.dwFileAttributes & kNotPlain)) names.push_back(data.cFileName);
    } while (FindNextFileA(h, &data));
    FindClose(h);
  }
  // The sorted list box of the names orders them without regard to case.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  });
  // The 5 takes off the star and the extension: 8039VM*.hex has 11 characters, which leaves 6, and
  // 3 digits make 9, the length of 8039VM123. An uploaded file has six more for its tail.
  const std::size_t n = mask.size() - 5 + std::size_t(digits);
  std::vector<std::string> entries;
  for (std::string name : names) {
    for (const char* ext : {".hex", ".h86", ".HEX", ".H86"}) ReplaceAll(name, ext, "");
    std::string entry;
    if (EndsWith(name, "Upload")) {
      if (name.size() != n + 6) continue;
      entry = "Version " + Last(name, std::size_t(digits) + 6);
    } else {
      if (name.size() != n) continue;
      entry = "Version " + Last(name, std::size_t(digits));
    }
    // With a four-character model code such as 8039 and two letters, the version starts at
    // position 6. Generation 2 drops versions below 100 and generation 1 those from 100 on;
    // another value, such as the 0 set by OnDeviceNotListed, keeps them all.
    if (vehicleManager && name.size() >= 9) {
      const std::string v = name.substr(6, 3);
      if ((generation == 2 && v < "100") || (generation == 1 && v >= "100")) continue;
    }
    // Position 10 lies behind the leading word, its space and two digits, so 123 is shown as 12.3.
    // Four-digit versions stay without a dot.
    if (digits == 3 && entry.size() >= 10) entry.insert(10, ".");
    // Inserting at the front reverses the ascending sort, so the highest version comes first.
    entries.insert(entries.begin(), entry);
  }
  return entries;
}

BEGIN_MESSAGE_MAP(CDurnakSoftware, CDialog)
ON_NOTIFY(NM_CLICK, IDC_SW_DEVICES, &CDurnakSoftware::OnClickDeviceList)
ON_BN_CLICKED(IDC_SW_LOAD, &CDurnakSoftware::OnLoad)
ON_BN_CLICKED(IDC_SW_UPLOAD, &CDurnakSoftware::OnUpload)
ON_BN_CLICKED(IDC_SW_ADD, &CDurnakSoftware::OnAddVersion)
ON_BN_CLICKED(IDC_SW_DELETE, &CDurnakSoftware::OnDeleteVersion)
ON_BN_CLICKED(IDC_SW_NOT_LISTED, &CDurnakSoftware::OnDeviceNotListed)
ON_BN_CLICKED(IDC_SW_ERASE, &CDurnakSoftware::OnEraseDevice)
ON_BN_CLICKED(IDC_SW_HELP, &CDurnakSoftware::OnHelp)
END_MESSAGE_MAP()

CDurnakSoftware::CDurnakSoftware(CDurnakCB* parent)
    : CDialog(IDD_DURNAK_SOFTWARE, parent), client(&parent->client), setupDialog(parent), boot(parent->client) {
  RegisterBrandResources();
}

void CDurnakSoftware::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SW_DEVICES, deviceList);
  DDX_Control(dx, IDC_SW_VERSIONS, versionCombo);
}

// Copies the setup dialog's rows together with their item data, which OnClickDeviceList reads as
// the node number.
BOOL CDurnakSoftware::OnInitDialog() {
  CDialog::OnInitDialog();
  GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
  deviceList.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  deviceList.InsertColumn(0, L"Device", LVCFMT_LEFT, 170);              // 150 cuts the amplifier rows
  deviceList.InsertColumn(1, L"Software Version", LVCFMT_CENTER, 130);  // 100 cuts its heading
  CListCtrl& from = setupDialog->deviceList;
  for (int r = 0; r < from.GetItemCount(); ++r) {
    const int row = deviceList.InsertItem(r, from.GetItemText(r, 0));
    deviceList.SetItemText(row, 1, from.GetItemText(r, 1));
    deviceList.SetItemData(row, from.GetItemData(r));
  }
  return TRUE;
}

std::string CDurnakSoftware::ModelFolder() { return JoinFolder(g_ProgramFolder, "\\Model" + SelectedModelCode); }

void CDurnakSoftware::OnClickDeviceList(NMHDR*, LRESULT* result) {
  *result = 0;
  const int row = deviceList.GetNextItem(-1, LVNI_SELECTED);
  if (row < 0) return;
  nodeId = int(deviceList.GetItemData(row));
  deviceRow = row;
  deviceName = FromCString(deviceList.GetItemText(row, 0));
  RefreshVersionList();
}

// The hardware version in a lift amplifier's file names: "2" reads "D" for
// the lift amplifiers of trucks with a traction slave and, when the user says
// so, for an AC2P outside a 5K truck.
std::string CDurnakSoftware::HardwareVersion(int node, bool askFiveK) {
  // Only node 5 gets the letter swap: AC2P becomes ACDP and so leads to other files. With askFiveK
  // false no question is shown and the traction kind alone decides.
  std::string h = SafeTruckText(client->nodes[std::size_t(node)].hardwareVersion);
  if (node != 5) return h;
  bool replace = client->tractionAmplifierKind == 2;
  if (askFiveK && client->liftAmplifierKind == 1 && client->tractionAmplifierKind == 0)
    replace = Ask("Is this lift amplifier for use in 5K truck?", MB_YESNO | MB_ICONQUESTION) == IDNO;
  if (replace) std::replace(h.begin(), h.end(), '2', 'D');
  return h;
}

// Works out mask, title and digit count for nodeId, then fills the combo box from the matching
// files. An amplifier kind is derived only while it is still 0, so a known one is not overwritten.
// Erasing is enabled only for nodes 4, 8 and 12.
void CDurnakSoftware::RefreshVersionList() {
  versionDigits = 3;
  GetDlgItem(IDC_SW_ERASE)->EnableWindow(FALSE);
  SetDlgItemText(IDC_SW_PROMPT, W("Select software version for " + deviceName));
  const std::string& c = SelectedModelCode;
  auto kindOf = [](const std::string& h, std::initializer_list<std::pair<const char*, int>> kinds) {
    for (auto [text, kind] : kinds)
      if (h == text) return kind;
    return 0;
  };
  switch (nodeId) {
    case 4:
    case 12:
    case 8:
      fileMask = c + (nodeId == 4 ? "VM*.hex" : nodeId == 12 ? "DH*.hex" : "AR*.hex");
      deviceTitle = nodeId == 4 ? "Durezev Adudaze" : nodeId == 12 ? "Operator Display" : "Armrest";
      GetDlgItem(IDC_SW_ERASE)->EnableWindow(TRUE);
      break;
    case 2: {
      // The unreduced text is compared with the known names to find the kind; only the file mask
      // needs the reduced one.
      const std::string h = client->nodes[2].hardwareVersion;
      fileMask = c + SafeTruckText(h) + "*.h86";
      deviceTitle = "Traction amplifier";
      versionDigits = 4;
      if (client->tractionAmplifierKind == 0)
        client->tractionAmplifierKind = kindOf(h, {{"DA2M", 2}, {"DA2S", 2}, {"AC3T", 3}, {"AC4T", 4}, {"AEM2", 5}});
      break;
    }
    case 3:
      fileMask = c + SafeTruckText(client->nodes[3].hardwareVersion) + "*.h86";
      deviceTitle = "Traction amplifier";
      versionDigits = 4;
      if (client->tractionAmplifierKind == 0)
        client->tractionAmplifierKind = client->nodes[3].hardwareVersion == "AEM2" ? 5 : 2;
      break;
    case 5:
      // The kind must be known before HardwareVersion runs, which asks about the 5K truck only for
      // kind 1. AC2P gives 1 here and may then bring up the question.
      if (client->liftAmplifierKind == 0)
        client->liftAmplifierKind = kindOf(client->nodes[5].hardwareVersion, {{"AC3P", 3}, {"AC2P", 1}, {"AEP2", 6}});
      fileMask = c + HardwareVersion(5, true) + "*.h86";
      deviceTitle = "Lift amplifier";
      versionDigits = 4;
      break;
    case 9:
      fileMask = c + "MY*.hex";
      deviceTitle = "Hydraulic Control";
      versionDigits = 4;
      break;
    default:
      break;
  }
  versionCombo.ResetContent();
  if (fileMask.empty()) return;
  for (const std::string& e :
       SoftwareVersionEntries(ModelFolder(), fileMask, versionDigits, nodeId == 4, client->deviceGeneration))
    versionCombo.AddString(W(e));
  versionCombo.SetCurSel(0);
}

void CDurnakSoftware::OnAddVersion() {
  if (nodeId == -1) {
    AfxMessageBox(L"Please select a device to install software.");
    return;
  }
  const std::string& c = SelectedModelCode;
  std::string pattern, ext = "hex";
  switch (nodeId) {
    case 4:
      pattern = c + "VM*.";
      break;
    case 12:
      pattern = c + "DH*.";
      break;
    case 8:
      pattern = c + "AR*.";
      break;
    case 9:
      pattern = c + "MY*.";
      break;
    default:
      pattern = c + HardwareVersion(nodeId, false) + "*.";
      ext = "h86";
      break;
  }
  pattern += ext;
  const CString filter = W("Firmware Files (" + pattern + ")|" + pattern + "||");
  CInstallDlg dlg(TRUE, W(ext), W(pattern), OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY, filter, this);
  if (dlg.DoModal() == IDOK) {
    dlg.InstallSoftware();
    RefreshVersionList();
  }
}

void CDurnakSoftware::OnDeleteVersion() {
  if (nodeId == -1) {
    AfxMessageBox(L"Please select a device");
    return;
  }
  const int sel = versionCombo.GetCurSel();
  if (sel < 0) {
    AfxMessageBox(L"Please select a software version to delete.");
    return;
  }
  CString text;
  versionCombo.GetLBText(sel, text);
  selectedVersion = FromCString(text);
  // Rebuilds the file name from the list text: Version 12.3Upload loses its dot, and its last 3 +
  // 6 characters, 123Upload, go into the mask.
  std::string digits = selectedVersion;
  ReplaceAll(digits, ".", "");
  digits = Last(digits, std::size_t(versionDigits) + (EndsWith(digits, "Upload") ? 6 : 0));
  const std::string path = JoinFolder(ModelFolder(), "\\" + WithDigits(fileMask, digits));
  const std::string row = deviceRow >= 0 ? FromCString(deviceList.GetItemText(deviceRow, 0)) : std::string();
  if (AfxMessageBox(W("Delete " + selectedVersion + " for " + row), MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  // Windows refuses to delete a read-only file, so that attribute is removed first.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) AfxMessageBox(L"Unable to delete file.", MB_ICONSTOP);
  RefreshVersionList();
}

// Adds a device chosen by hand as a new row and selects it as a click would. After a cancel the
// earlier device stays chosen and only the version list is refreshed.
void CDurnakSoftware::OnDeviceNotListed() {
  CDurnakSoftRecover recover(this);
  if (recover.DoModal() == IDOK) {
    nodeId = recover.m_nodeId;
    // Generation 0 turns off the filter in SoftwareVersionEntries, so versions below and above 100
    // are both offered.
    if (nodeId == 4) client->deviceGeneration = 0;
    deviceName = FromCString(recover.m_deviceName);
    const int row = deviceList.InsertItem(deviceList.GetItemCount(), recover.m_deviceName);
    deviceList.SetItemData(row, DWORD_PTR(nodeId));
    const int mark = deviceList.GetSelectionMark();
    if (mark >= 0) deviceList.SetItemState(mark, 0, LVIS_SELECTED);
    deviceList.SetSelectionMark(row);
    deviceList.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    deviceRow = row;
    // Takes the four characters before the last one: a name ending in (AC2P) gives AC2P. This must
    // be set before RefreshVersionList, which builds the mask from it.
    if (IsAmplifier() && deviceName.size() >= 5)
      client->nodes[std::size_t(nodeId)].hardwareVersion = deviceName.substr(deviceName.size() - 5, 4);
    else if (nodeId == 4 || nodeId == 12 || nodeId == 8)
      SetModuleProfile(nodeId);
  }
  RefreshVersionList();
}

void CDurnakSoftware::OnEraseDevice() {
  if (nodeId == -1) {
    AfxMessageBox(L"Please select a device to erase");
    return;
  }
  if (AfxMessageBox(L"Are you sure?", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    // Nothing was erased: the setup dialog must not end as after an erase.
    EndDialog(IDCANCEL);
    return;
  }
  SetModuleProfile(nodeId);
  EnterBootLoader(nodeId);
  AfxMessageBox(L"Device may now be removed and/or reprogrammed");
  // A result other than IDCANCEL lets the caller tell an erase from a refusal.
  EndDialog(4);
}

void CDurnakSoftware::OnHelp() { ShowHelpTopic(1); }

// ------------------------------------------------------------------ version rules

namespace {

// A version at least (upper) or at most the limit; otherwise the message.
bool VersionAllowed(const std::string& v, bool upper, const char* limit) {
  // Comparing as text equals comparing as numbers only while both sides have the same number of
  // digits, as 0110 and 0111 do.
  const bool ok = upper ? v >= limit : v <= limit;
  if (!ok) AfxMessageBox(W(std::string("Please select version ") + limit + (upper ? " or greater.  " : " or less.  ")));
  return ok;
}

}  // namespace

// The AC3 amplifiers load and upload only from software 0104 on; the lift
// amplifier of kind 4 not at all.
bool CDurnakSoftware::Ac3RuleAllows(bool upload) {
  // An empty version sorts below 0104 and so enters the check, but it means unknown, not old: the
  // user is asked, whereas a known older version is refused.
  const std::string& now = client->nodes[std::size_t(nodeId)].softwareVersion;
  const wchar_t* notYet = upload ? L"Software upload feature not yet available for this amplifier"
                                 : L"Software Download feature not yet available for this amplifier";
  if (((nodeId == 2 && client->tractionAmplifierKind == 3) || (nodeId == 5 && client->liftAmplifierKind == 3)) &&
      now < "0104") {
    if (!now.empty()) {
      AfxMessageBox(notYet);
      return false;
    }
    const char* question = upload ? "upLoad will not work if current software version on AC3 is less than 0104, "
                                    "Continue with load?"
                                  : "Load will not work if current software version on AC3 is less than 0104, "
                                    "Continue with load?";
    if (Ask(question, MB_YESNO) == IDNO) return false;
  }
  if (nodeId == 5 && client->liftAmplifierKind == 4) {
    AfxMessageBox(upload ? L"Software Upload feature not yet available for this amplifier" : notYet);
    return false;
  }
  return true;
}

// A serial number border decides which versions fit. For kind 2, serial 29999 needs 0111 or higher
// and 29998 needs 0110 or lower. For kind 3 the border is 10677 with limits 0127 and 0115, so 0116
// to 0126 are refused on both sides. Truck types 13 to 16 and other kinds have no rule.
bool CDurnakSoftware::CheckTractionVersionRule(const std::string& v) {
  const int type = client->truckType;
  if (type >= 13 && type <= 16) return true;
  auto rule = [&](bool upper, const char* limit) { return VersionAllowed(v, upper, limit); };
  const int serial = client->serialNumber;
  if (client->tractionAmplifierKind == 2) return serial >= 29999 ? rule(true, "0111") : rule(false, "0110");
  if (client->tractionAmplifierKind == 3) return serial >= 10677 ? rule(true, "0127") : rule(false, "0115");
  return true;
}

// The first rule also depends on the traction kind, the second on the truck type. Versions between
// the limits are refused on both sides of the serial border: 0104 to 0112 for kind 1, and 0118 for
// kind 3.
bool CDurnakSoftware::CheckLiftVersionRule(const std::string& v) {
  const int type = client->truckType;
  if (type >= 13 && type <= 16) return true;
  auto rule = [&](bool upper, const char* limit) { return VersionAllowed(v, upper, limit); };
  const int serial = client->serialNumber;
  if (client->liftAmplifierKind == 1 && client->tractionAmplifierKind == 2)
    return serial >= 29999 ? rule(true, "0113") : rule(false, "0103");
  if (client->liftAmplifierKind == 3 && (type == 5 || type == 6 || type == 11 || type == 12))
    return serial >= 10677 ? rule(true, "0119") : rule(false, "0117");
  return true;
}

// ------------------------------------------------------------------ boot loader operations

void CDurnakSoftware::SetModuleProfile(int node) {
  ModuleProfile p;
  if (!ModuleProfileOf(node, &p)) return;
  boot.profile = p;
  bootId = p.bootId;
  commandReplyId = p.commandReplyId;
  dataReplyId = p.dataReplyId;
  regionEnd = p.regionEnd;
  region2Size = p.region2Size;
}

void CDurnakSoftware::EnterBootLoader(int node) { boot.EnterBootLoader(node); }

// Reads the file against boot.profile, so SetModuleProfile must have run for this node.
bool CDurnakSoftware::ReadModuleHexFile(std::istream& file, std::vector<std::uint8_t>* image) {
  const LoadFileError e = ReadModuleHex(file, boot.profile, image);
  if (e != LoadFileError::Ok) AfxMessageBox(W(LoadFileMessage(e)), MB_ICONSTOP);
  return e == LoadFileError::Ok;
}

// The choice depends on the slot's software version, which is why OnLoad fills an empty one
// beforehand. Both amplifier file readers dereference the result, so they may run only after this
// has returned true.
bool CDurnakSoftware::SelectAmpMemoryMap(int node) {
  CurrentAmpMemoryMap = AmpLoadMap(node, client->nodes[std::size_t(node)].softwareVersion,
                                   client->tractionAmplifierKind, client->liftAmplifierKind, client->truckType);
  return CurrentAmpMemoryMap != nullptr;
}

bool CDurnakSoftware::ReadAmpHexFile(const std::string& path, std::vector<AmpLoadRecord>* records) {
  std::string text;
  if (const FileRead read = ReadUserFile(path, LoadFile::kMaxLength, text); !read) {
    AfxMessageBox(W(read.Text(path)), MB_ICONSTOP);
    return false;
  }
  std::istringstream in(std::move(text));
  const LoadFileError e = ReadAmpHex(in, *CurrentAmpMemoryMap, records);
  if (e != LoadFileError::Ok) AfxMessageBox(W(LoadFileMessage(e)), MB_ICONSTOP);
  return e == LoadFileError::Ok;
}

// Unlike the hex reader, this shows no message of its own for unusable content; LoadAmplifier
// reports the failed load.
bool CDurnakSoftware::ReadAmpBackupFile(const std::string& path, std::vector<AmpLoadRecord>* records) {
  std::string bytes;
  if (const FileRead read = ReadUserFile(path, LoadFile::kMaxLength, bytes); !read) {
    AfxMessageBox(W(read.Text(path)), MB_ICONSTOP);
    return false;
  }
  std::istringstream in(std::move(bytes), std::ios::binary);
  return ReadAmpBackup(in, *CurrentAmpMemoryMap, records) == LoadFileError::Ok;
}

// ------------------------------------------------------------------ LOAD

void CDurnakSoftware::OnLoad() {
  if (nodeId == -1) {
    AfxMessageBox(L"Please select a device to load software.");
    return;
  }
  CDurnak::NodeSlot& slot = client->nodes[std::size_t(nodeId)];
  const int type = client->truckType;
  // Types 15 and 16 skip the AC3 rule, the version rules and the axle question when loading.
  // OnUpload makes no such exception.
  const bool exempt = type == 15 || type == 16;
  if (!exempt && !Ac3RuleAllows(false)) return;
  const int sel = versionCombo.GetCurSel();
  if (sel < 0) {
    AfxMessageBox(L"Please select a software version.");
    return;
  }
  CString text;
  versionCombo.GetLBText(sel, text);
  selectedVersion = FromCString(text);
  // Backups and hex files share an extension, so this tail alone decides which way the file is
  // read.
  const bool backup = truck::equalsIgnoreCase(Last(selectedVersion, 6), "Upload");
  std::string digits = selectedVersion;
  ReplaceAll(digits, "Version ", "");
  ReplaceAll(digits, ".", "");
  const std::string fileName = WithDigits(fileMask, digits);
  std::string plain = digits;
  ReplaceAll(plain, "Upload", "");
  bool axleChange = false;
  if (!exempt) {
    if (nodeId == 2 || nodeId == 3) {
      if (!CheckTractionVersionRule(plain)) return;
      const std::string& now = slot.softwareVersion;
      // True when the change crosses 0127 in either direction: 0115 to 0127 asks, 0127 to 0130
      // does not, and an empty current version counts as below. This must come before the slot is
      // filled in, or an unknown version would look equal to the new one.
      axleChange = (plain >= "0127" && now < "0127") || (plain < "0127" && now >= "0127");
      if (axleChange &&
          Ask("WARNING!.\n\nThis change in software versions corresponds with a axle change.\n\nThe truck may drive in "
              "the opposite direction from the request.\n\nPlease verify the axle and software versions "
              "correspond.\n\nProceed with LOAD?",
              MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    } else if (nodeId == 5 && !CheckLiftVersionRule(plain)) {
      return;
    }
  }
  if (slot.softwareVersion.empty()) slot.softwareVersion = plain;
  const std::string path = JoinFolder(ModelFolder(), "\\" + fileName);
  if (AfxMessageBox(W("Load " + deviceName + " with " + selectedVersion), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return;
  boot.selectedVersion = selectedVersion;
  boot.deviceTitle = deviceTitle;
  try {
    if (IsAmplifier())
      LoadAmplifier(path, backup, axleChange);
    else
      LoadModule(path, backup, plain);
  } catch (const CDurnak::WriteEx&) {
    // The client has shown its message.
  }
}

// Reads and programs until it works or the user gives up; the file is read again on each try.
// Either way the user is then told to re-key, and the version is read back from the device.
void CDurnakSoftware::LoadAmplifier(const std::string& path, bool backup, bool axleChange) {
  setupDialog->nodeWatchEnabled = false;
  if (!SelectAmpMemoryMap(nodeId)) {
    AfxMessageBox(L"Bad configuration pointer");
    return;
  }
  bool success = false;
  for (;;) {
    std::vector<AmpLoadRecord> records;
    const bool read = backup ? ReadAmpBackupFile(path, &records) : ReadAmpHexFile(path, &records);
    if (read && boot.ProgramAmplifier(records)) {
      // A backup ends after the version display; only a load from a hex file goes on to the truck
      // parameters.
      success = !backup;
      break;
    }
    AfxMessageBox(L"Load Failed\nCheck for Bad Connection, then select OK", MB_ICONSTOP);
    if (AfxMessageBox(L"Retry Load?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) break;
  }
  AfxMessageBox(L"Please re-key truck,\nAfter truck restarts then select OK");
  CDurnak::NodeSlot& slot = client->nodes[std::size_t(nodeId)];
  slot.softwareVersion = client->ReadStringObject(nodeId);
  if (deviceRow != -1) deviceList.SetItemText(deviceRow, 1, W(slot.softwareVersion));
  setupDialog->nodeWatchEnabled = true;
  setupDialog->nodeListRefresh = true;
  if (!success) return;
  bool running = true;
  // Node 3 gets a fixed pause instead of the wait for an operational device, here as in
  // UploadAmplifier.
  if (nodeId == 3)
    LinkSleep(200);
  else
    running = client->WaitDeviceOperational(nodeId);
  if (running) {
    // Parameters are written to the amplifier only if the setup dialog had read them; the reread
    // of the truck data happens in either case.
    if (client->WaitTruckOperational() && setupDialog->parametersRead) {
      client->ReadTruckParameters(false);
      client->WriteTruckParameters(nodeId);
    }
    setupDialog->OnRereadTruckData();
  }
  if (axleChange)
    AfxMessageBox(
        L"WARNING! Test drive direction is correct.\n\nThis change in software versions corresponds with a "
        L"axle change.\n\nThe truck may drive in the opposite direction from the request.\n\nPlease verify "
        L"the axle and software versions correspond.\n\n");
}

void CDurnakSoftware::LoadModule(const std::string& path, bool backup, const std::string& plainVersion) {
  SetModuleProfile(nodeId);
  std::vector<std::uint8_t> image;
  std::string bytes;
  if (const FileRead read = ReadUserFile(path, LoadFile::kMaxLength, bytes); !read) {
    AfxMessageBox(W(read.Text(path)), MB_ICONSTOP);
    return;
  }
  std::istringstream in(std::move(bytes), std::ios::binary);
  // The image is checked whole before the module leaves its software.
  if (backup) {
    image.assign(std::istreambuf_iterator<char>(in), {});
    if (!CheckModuleImage(image, boot.profile)) {
      AfxMessageBox(W(LoadFileMessage(LoadFileError::Coverage)), MB_ICONSTOP);
      return;
    }
  } else if (!ReadModuleHexFile(in, &image)) {
    return;
  }
  setupDialog->nodeWatchEnabled = false;
  EnterBootLoader(nodeId);
  while (boot.DownloadModuleImage(bootId, image) != 0) {
    AfxMessageBox(L"Load Failed\nCheck for Bad Connection, then select OK", MB_ICONSTOP);
    boot.ResetBootLoader(bootId);
    if (AfxMessageBox(L"Retry Load?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  }
  boot.FinishModuleLoad(bootId);
  CDurnak::NodeSlot& slot = client->nodes[std::size_t(nodeId)];
  if (nodeId == 4) {
    std::string v = plainVersion;
    if (v.size() >= 2) v.insert(2, ".");
    if (SelectedModelCode == "8039" && (slot.softwareVersion == "05.0" || v == "05.0"))
      setupDialog->parametersRead = false;
    slot.softwareVersion = v;
  } else {
    client->RestartNode(4);
  }
  AfxMessageBox(L"Please re-key truck,\nAfter truck restarts then select OK");
  slot.nmtState = 9;
  if (!client->WaitDeviceOperational(nodeId)) return;
  if (deviceRow != -1) {
    deviceList.SetItemText(deviceRow, 1, W(client->ReadStringObject(nodeId)));
    deviceList.RedrawItems(0, deviceList.GetItemCount() - 1);
  }
  if (client->WaitTruckOperational()) {
    if (!setupDialog->parametersRead) {
      setupDialog->OnRereadTruckData();
      client->softwareLoaded = true;
    } else {
      if (client->truckType == 15 || client->truckType == 16) client->ApplySubIndexMap(false);
      client->ReadTruckParameters(false);
      client->WriteTruckParameters(-1);
      client->RestartNode(4);
      client->WaitTruckOperational();
      setupDialog->OnRereadTruckData();
    }
  }
  setupDialog->nodeWatchEnabled = true;
  setupDialog->nodeListRefresh = true;
  LinkSleep(500);
}

// ------------------------------------------------------------------ UPLOAD

void CDurnakSoftware::OnUpload() {
  if (nodeId == -1) {
    AfxMessageBox(L"Please select a device to load software.");
    return;
  }
  CDurnak::NodeSlot& slot = client->nodes[std::size_t(nodeId)];
  if (!Ac3RuleAllows(true)) return;
  const std::string v = slot.softwareVersion, name = slot.name;
  if (AfxMessageBox(W("Upload version " + v + " from " + name), MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  selectedVersion = v;
  // The version comes from the truck: only characters fit for a file name go into the name.
  std::string d = v;
  // Version 12.3 from node 4 gives 123Upload and the file 8039VM123Upload.hex, the form that
  // SoftwareVersionEntries lists and OnLoad takes for a backup.
  ReplaceAll(d, ".", "");
  d = SafeTruckText(d) + "Upload";
  const std::string fileName = WithDigits(fileMask, d);
  const std::string folder = ModelFolder();
  const std::string path = JoinFolder(folder, "\\" + fileName);
  std::error_code ec;
  // A folder just created holds no older file, so the overwrite question comes only when the
  // folder was already there. After Yes the attributes are reset, since a read-only file could not
  // be replaced.
  if (!std::filesystem::is_directory(folder)) {
    std::filesystem::create_directories(folder, ec);
  } else if (std::filesystem::exists(path)) {
    if (AfxMessageBox(W("File " + fileName + " already exists. Overwrite?"), MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  boot.selectedVersion = selectedVersion;
  boot.deviceTitle = deviceTitle;
  if (IsAmplifier())
    UploadAmplifier(path, fileName, d);
  else
    UploadModule(path, fileName);
}

void CDurnakSoftware::UploadAmplifier(const std::string& path, const std::string& fileName, const std::string& d) {
  const AmpMemoryMap& map = *AmpUploadMap(nodeId, client->nodes[std::size_t(nodeId)].softwareVersion,
                                          client->tractionAmplifierKind, client->liftAmplifierKind);
  // Written beside the old backup and moved over it only when complete.
  const std::string temp = path + ".new";
  std::ofstream file(temp, std::ios::binary | std::ios::trunc);
  if (!file) {
    AfxMessageBox(W("Unable to open file " + fileName), MB_ICONSTOP);
    return;
  }
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Uploading Software...", "Uploading " + d + " from " + client->nodes[std::size_t(nodeId)].name);
  progress.SetRange(0, int(AmpMapSize(map)));
  progress.SetPos(0);
  std::vector<std::uint8_t> bytes;
  // All bytes are collected in memory before the first one is written. A failed transfer removes
  // the temporary file and leaves an older backup as it was.
  if (!boot.UploadAmplifier(map, &bytes)) {
    file.close();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    AfxMessageBox(L"upLoad Ack timeout");
    progress.Close();
    return;
  }
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closing writes out what is still buffered, so the stream state is tested only afterwards.
  file.close();
  if (!file || !ReplaceFile(temp, path)) AfxMessageBox(L"File could not be written.");
  AfxMessageBox(L"Please re-key truck,\nAfter truck restarts then select OK");
  if (nodeId == 3)
    LinkSleep(2000);
  else if (!client->WaitDeviceOperational(nodeId))
    AfxMessageBox(L"Device not operational.Try a re-key");
  RefreshVersionList();
  progress.Close();
}

void CDurnakSoftware::UploadModule(const std::string& path, const std::string& fileName) {
  // The file is opened before the module enters its boot loader, so a folder that cannot be
  // written to ends the upload while the module still runs its software.
  const std::string temp = path + ".new";
  std::ofstream file(temp, std::ios::binary | std::ios::trunc);
  if (!file) {
    AfxMessageBox(W("Unable to open file " + fileName), MB_ICONSTOP);
    return;
  }
  SetModuleProfile(nodeId);
  EnterBootLoader(nodeId);
  std::vector<std::uint8_t> image;
  if (boot.UploadModuleImage(image, bootId) != 0) {
    file.close();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  } else {
    for (std::size_t at = 0; at < image.size(); at += 4096)
      file.write(reinterpret_cast<const char*>(image.data() + at),
                 std::streamsize(std::min<std::size_t>(4096, image.size() - at)));
    file.close();
    if (!file || !ReplaceFile(temp, path)) AfxMessageBox(L"File could not be written.");
    RefreshVersionList();
  }
  // Runs after success and failure alike, because EnterBootLoader has been called in both cases.
  boot.FinishModuleLoad(bootId);
}
