// The first pallet family's setup dialog.
#include "truck/pallet/Pallet3700.h"
#include "support/ByteOrder.h"

#include <mfc_resource.h>

#include <algorithm>
#include <cstdio>

#include <truck/tables/globals.h>
#include <truck/tables/binding.h>
#include <truck/tables/pallet.h>
#include <truck/tables/tables.h>
#include <truck/tables/text.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLibrary.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr UINT_PTR kTimer = 1;
constexpr unsigned kYesNo = MB_YESNO | MB_ICONQUESTION;
// The node that the SDO requests of this dialog are addressed to.
constexpr std::uint8_t kAmp = 0x26;
// Shown when a write gets no answer; an abort is reported as a write error with the row's name
// instead.
constexpr const char* kWriteStopped = "Write Stopped, Check connection and retry Read";
constexpr const char* kReKey = "Please re-key truck to activate new changes\nSelect OK after truck restarts";

void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog(
      {IDD_PALLET_3700,
       kDialog,
       0,
       0,
       440,
       280,
       L"Truck Setup",
       L"MS Shell Dlg",
       8,
       {
           EDITTEXT(IDC_P3700_LAMP, 8, 8, 14, 12, ES_READONLY),
           LTEXT(L"?", IDC_P3700_LINK_TEXT, 26, 10, 160, 8),
           LTEXT(L"Software Model Number 9042", IDC_P3700_MODEL, 8, 26, 120, 8),
           LTEXT(L"Software Version:", IDC_STATIC, 8, 40, 70, 8),
           LTEXT(L"????", IDC_P3700_VERSION, 80, 40, 60, 8),
           LTEXT(L"VCL Version:", IDC_STATIC, 8, 52, 70, 8),
           LTEXT(L"????", IDC_P3700_VCL, 80, 52, 60, 8),
           GROUPBOX(L"Software", IDC_STATIC, 8, 66, 200, 130),
           LTEXT(L"Select a Software Version", IDC_STATIC, 14, 78, 120, 8),
           COMBOBOX(IDC_P3700_VERSIONS, 14, 88, 188, 80, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL),
           PUSHBUTTON(L"Load with Selected Software Version", IDC_P3700_LOAD, 14, 110, 188, 14),
           PUSHBUTTON(L"Upload (extract) Software Version", IDC_P3700_UPLOAD, 14, 128, 188, 14),
           PUSHBUTTON(L"Install Software Version into Directory", IDC_P3700_INSTALL, 14, 146, 188, 14),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_P3700_DELETE, 14, 164, 188, 14),
           PUSHBUTTON(L"Read Parameters", IDC_P3700_READ, 8, 206, 96, 14),
           PUSHBUTTON(L"Send Parameters", IDC_P3700_SEND, 112, 206, 96, 14),
           PUSHBUTTON(L"Reset Defaults", IDC_P3700_DEFAULTS, 8, 224, 96, 14),
           PUSHBUTTON(L"EXIT", IDCANCEL, 112, 224, 96, 14),
           CONTROL(L"", IDC_P3700_PARAMS, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 216, 8, 216, 230),
           LTEXT(L"", IDC_P3700_HELP_LINE, 216, 242, 216, 30),
       }});
}

// Hands the template to the registrar during static initialisation, so that IDD_PALLET_3700 is
// known by the time a dialog is constructed with it.
const mfc::ResourceRegistrar resources(Register);

// Gives a reference into the shared table, so an assignment through it changes the table itself
// and not a copy held by the dialog. The index is not checked here; callers keep it within 0 to
// kRows - 1.
truck::PalletParam& Row(int i) { return truck::tables().Pallet3700Params[std::size_t(i)]; }
truck::PalletParam& SerialHigh() { return truck::tables().Pallet3700SerialHigh; }

// The three hour meters. Each has a second object three indexes lower (0x33BE goes with 0x33BB),
// which ReadHourMeter and WriteHourMeter handle together with it.
bool IsMeter(std::uint16_t index) { return index >= 0x33BE && index <= 0x33C0; }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F can be.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Turns a displayed version into bare digits for comparing and for file names: "1.90" becomes
// "190".
std::string WithoutPoints(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
  return s;
}

}  // namespace

// The values as last read from or written to the amplifier. A row whose raw value differs from its
// entry here counts as changed. Being static, the values outlive one dialog, as the shared table
// rows do.
std::array<std::int32_t, CPallet3700::kRows> CPallet3700::lastRead{};

BEGIN_MESSAGE_MAP(CPallet3700, CDialog)
ON_WM_TIMER()
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_P3700_LOAD, &CPallet3700::OnLoad)
ON_BN_CLICKED(IDC_P3700_UPLOAD, &CPallet3700::OnUpload)
ON_BN_CLICKED(IDC_P3700_INSTALL, &CPallet3700::OnInstall)
ON_BN_CLICKED(IDC_P3700_DELETE, &CPallet3700::OnDelete)
ON_BN_CLICKED(IDC_P3700_READ, &CPallet3700::OnRead)
ON_BN_CLICKED(IDC_P3700_SEND, &CPallet3700::OnSendParameters)
ON_BN_CLICKED(IDC_P3700_DEFAULTS, &CPallet3700::OnResetDefaults)
ON_BN_CLICKED(IDCANCEL, &CPallet3700::OnExit)
ON_NOTIFY(NM_CLICK, IDC_P3700_PARAMS, &CPallet3700::OnListClick)
ON_NOTIFY(LVN_HOTTRACK, IDC_P3700_PARAMS, &CPallet3700::OnListHotTrack)
ON_NOTIFY(LVN_GETINFOTIPW, IDC_P3700_PARAMS, &CPallet3700::OnListInfoTip)
END_MESSAGE_MAP()

CPallet3700::CPallet3700(CWnd* parent)
    : CPalletChannelDlg(IDD_PALLET_3700, parent), loader(std::make_unique<CPalletSoftwarePamp>(&link)) {}

CPallet3700::~CPallet3700() {
  if (g_canHandle >= 0) CloseCanChannel();
}

// Nothing is read from the truck here. The timer started at the end does the connecting, so the
// dialog can appear before the first exchange.
BOOL CPallet3700::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list.SubclassDlgItem(IDC_P3700_PARAMS, this);
  m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);
  m_list.SetHoverTime(1);
  m_list.InsertColumn(0, L"Item", LVCFMT_LEFT, 200);
  m_list.InsertColumn(1, L"Value", LVCFMT_RIGHT, 90);
  firstConnect = true;
  SetTimer(kTimer, firstTickMs, nullptr);
  return TRUE;
}

// The base class runs first so that its brush is the fallback; LampColour's brush replaces it when
// there is one.
HBRUSH CPallet3700::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  if (HBRUSH lamp = LampColour(dc, wnd, IDC_P3700_LAMP, IDC_P3700_HELP_LINE)) return lamp;
  return brush;
}

// The callback checks the kind of amplifier before anything else is read from it. On a mismatch
// the dialog ends with -3, which DoModal returns to its caller. firstConnect is cleared after the
// first listing has been made.
void CPallet3700::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  ConnectionTick(IDC_P3700_LAMP, IDC_P3700_LINK_TEXT, firstConnect, [this] {
    if (!CheckAmplifier()) {
      LinkMessageBox("Incompatible amp.");
      EndDialog(-3);
      return false;
    }
    ListSoftware(true);
    firstConnect = false;
    return true;
  });
}

// True when neither checked request succeeds. Both are sent whatever the first one gives, since
// their results are stored before they are combined.
bool CPallet3700::CheckAmplifier() {
  // An amplifier of the other family answers one of the two objects.
  const bool probeAnswered = link.SdoRequestChecked(kAmp, sdo::UploadShort({0x3FFF, 0}), 50, true);
  const bool kindAnswered = link.SdoRequestChecked(kAmp, sdo::UploadShort({0x2003, 2}), 50, true);
  return !probeAnswered && !kindAnswered;
}

std::string CPallet3700::LibraryFolder() const { return JoinFolder(g_ProgramFolder, "\\Model" + modelKey); }

// Refills the combo from the library folder and, with readAmplifier, reads the versions and
// parameters too. Names are inserted at position 0, so the one found last heads the list and is
// selected. OnInstall and OnDelete pass false because they change the folder and not the
// amplifier.
void CPallet3700::ListSoftware(bool readAmplifier) {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_P3700_VERSIONS));
  combo->ResetContent();
  ForEachFileMatch(JoinFolder(LibraryFolder(), "\\" + modelKey + "8*.*"), [&](const std::string& name) {
    if (auto label = pallet::Library3700Label(name)) combo->InsertString(0, ToCString(*label));
    return true;
  });
  if (combo->GetCount() > 0) combo->SetCurSel(0);
  if (!readAmplifier) return;
  link.ReadAmpVersion(kAmp, ampVersion);
  SetText(IDC_P3700_VERSION, ampVersion);
  ReadVclVersion();
  // Both version fields must be filled by now, as the decision is taken from their text. It has to
  // come before ReadParameters, which uses extended to choose how many rows to read.
  const std::string software = WithoutPoints(Text(IDC_P3700_VERSION)).substr(0, 2);
  const std::string vcl = WithoutPoints(Text(IDC_P3700_VCL));
  // The comparison goes character by character: "11" is below "12", while "12" and "1a" are not.
  // Software "10" gets the extra rows with VCL 190 alone, which is displayed as "1.90" and loses
  // its point again above.
  extended = Lower(software) >= "12" || (software == "10" && vcl == "190");
  ReadParameters();
}

// With no answer or an abort the field keeps its text. Otherwise the 16-bit word of bytes 4 and 5
// gets a point before its last two digits: 190 becomes "1.90", while 45 is too short and stays
// "45". ampVersion is reused for this text, so ListSoftware and OnUpload take the software version
// from its dialog field.
void CPallet3700::ReadVclVersion() {
  if (!link.SdoRequest(kAmp, sdo::UploadShort({0x3463, 0}), 50, true) || (link.ReplyByte(0) & 0x80)) return;
  std::string text = std::to_string(support::load_le16(link.Reply().msg + 4));
  if (text.size() > 2) text.insert(text.size() - 2, ".");
  ampVersion = text;
  SetText(IDC_P3700_VCL, ampVersion);
}

// Returns 0 for a value, 1 for an abort and -1 for no answer. The caller stops the whole read at
// -1 but carries on after an abort, for which the row's raw value is 0. Without an answer the row
// keeps its old raw value.
int CPallet3700::ReadParameter(truck::PalletParam& row) {
  if (!link.SdoRequest(kAmp, sdo::UploadShort({row.index, row.subIndex}), 50, true)) {
    LinkMessageBox("Read Stopped, Check connection and retry Read");
    return -1;
  }
  row.raw = 0;
  if (link.ReplyByte(0) & 0x80) {
    LinkMessageBox(std::string("Read error - ") + row.name);
    return 1;
  }
  row.raw = std::int32_t(support::load_le32(link.Reply().msg + 4));
  return 0;
}

// Joins two objects into hundredths of an hour: the row's own object counts whole hours, and the
// one three indexes lower is divided by 60 to give the hundredths. With 123 and 2700 the row gets
// 123 * 100 + 45 = 12345.
void CPallet3700::ReadHourMeter(truck::PalletParam& row) {
  truck::PalletParam hours = row, minutes = row;
  minutes.index = std::uint16_t(row.index - 3);
  (void)ReadParameter(hours);
  (void)ReadParameter(minutes);
  row.raw = hours.raw * 100 + minutes.raw / 60;
}

// Reads and lists the rows, putting a default in place of a value outside its row's range. After
// such a replacement the changes are written and all is read again to see whether they held. There
// are at most three reads with two writes between them; if the third still finds something to
// replace, the user is told and the loop ends.
void CPallet3700::ReadParameters() {
  for (int pass = 1;; ++pass) {
    m_list.DeleteAllItems();
    bool reset = false;
    // Rows from kBaseRows on are read when ListSoftware found a version that has them.
    for (int i = 0; i < kRows && (i < kBaseRows || extended); ++i) {
      truck::PalletParam& row = Row(i);
      const int item = m_list.InsertItem(i, ToCString(row.name));
      if (IsMeter(row.index)) {
        ReadHourMeter(row);
      } else {
        if (ReadParameter(row) < 0) return;
        // The serial number is spread over two objects. This row's object gives the low word, and
        // the high word is read straight after it so that the range check below sees the whole
        // number.
        if (row.index == 0x3117) {
          if (ReadParameter(SerialHigh()) < 0) return;
          row.raw = truck::mergeSerial(row.raw, SerialHigh().raw);
        }
      }
      // Recorded before any default is put in, so that a replaced value shows up as a change.
      lastRead[std::size_t(i)] = row.raw;
      if (truck::equalsIgnoreCase(row.name, " Serial Number")) {
        serialNumber = row.raw;
        // An impossible serial number becomes 0 in both the row and lastRead, so this step by
        // itself leaves no difference for WriteChanges to send.
        if (row.raw < 0 || row.raw > 99999) {
          serialNumber = 0;
          lastRead[std::size_t(i)] = 0;
          row.raw = 0;
          reset = true;
        }
      }
      // An hour meter is shown as the amplifier counts it: its raw value
      // lawfully passes the row's limit, which bounds what may be typed, and
      // a read never resets it.
      if (!IsMeter(row.index) && (lastRead[std::size_t(i)] < row.min || lastRead[std::size_t(i)] > row.max)) {
        // lastRead still holds the value that was read. With a limit of 100 and a reading of 250,
        // the row gets its default while lastRead stays 250, and the changes-only write below
        // therefore sends the default.
        row.raw = row.defaultRaw;
        reset = true;
      }
      truck::setRaw(row, row.raw);
      m_list.SetItemText(item, 1, ToCString(truck::palletValueText(row)));
      // The item remembers its row number; OnListClick and ShowHelpOf find the table row through
      // it.
      m_list.SetItemData(item, DWORD_PTR(i));
    }
    if (!reset) return;
    if (pass >= 3) {
      LinkMessageBox("Unable to reset out of range values\n");
      return;
    }
    // The re-key message only when the defaults reached the amplifier.
    if (WriteChanges(false))
      LinkMessageBox(
          "Some out of range parameters were set to default value\nPlease re-key truck to activate new "
          "changes\nSelect OK after truck restarts and check values");
  }
}

// Returns codes like those of ReadParameter: 0 when accepted, 1 for an abort, -1 for no answer. It
// shows no message, so each caller reports in its own words.
int CPallet3700::Download(std::uint16_t index, std::uint8_t sub, std::int32_t value) {
  if (!link.SdoRequest(kAmp, sdo::DownloadUnsized({index, sub}, std::uint32_t(value)), 50, true)) return -1;
  return (link.ReplyByte(0) & 0x80) ? 1 : 0;
}

// The reverse of ReadHourMeter: 12345 is sent as 123 to the row's object and 45 * 60 = 2700 to the
// one three indexes lower. If the first write fails, the second is not sent and minutes takes over
// the failure code, so one report covers both.
bool CPallet3700::WriteHourMeter(truck::PalletParam& row) {
  const int hours = Download(row.index, row.subIndex, row.raw / 100);
  const int minutes = hours == 0 ? Download(std::uint16_t(row.index - 3), row.subIndex, (row.raw % 100) * 60) : hours;
  if (minutes < 0)
    LinkMessageBox(kWriteStopped);
  else if (minutes > 0)
    LinkMessageBox(std::string("Write error - ") + row.name);
  return minutes == 0;
}

// Writes the changed rows, or with all every row that has an object (index other than 0). A
// refused value or an abort makes the result false but lets the remaining rows go on; a missing
// answer to an ordinary row ends the loop at once. The caller must have switched write mode on.
bool CPallet3700::WriteParameters(bool all) {
  bool ok = true;
  for (int i = 0; i < kRows; ++i) {
    truck::PalletParam& row = Row(i);
    if ((!all && row.raw == lastRead[std::size_t(i)]) || row.index == 0) continue;
    if (IsMeter(row.index)) {
      // A meter counts as written only when both its objects took it.
      if (WriteHourMeter(row))
        lastRead[std::size_t(i)] = row.raw;
      else
        ok = false;
      continue;
    }
    // The amplifier takes the row's value with the row's own range: one
    // outside it is refused, naming the row, and not written.
    if (const truck::Checked c = truck::checkWrite(truck::bindingOf(row), double(row.raw)); !c) {
      LinkMessageBox(c.refusal);
      ok = false;
      continue;
    }
    // The split has to follow the range check, which needs the whole number. From here the row
    // holds just the low word until a new read merges both again.
    if (row.index == 0x3117) {
      const auto words = truck::splitSerial(row.raw);
      SerialHigh().raw = words.high;
      row.raw = words.low;
    }
    const int r = Download(row.index, row.subIndex, row.raw);
    if (r < 0) {
      LinkMessageBox(kWriteStopped);
      return false;
    }
    if (r > 0) {
      LinkMessageBox(std::string("Write error - ") + row.name);
      ok = false;
    } else {
      lastRead[std::size_t(i)] = row.raw;
    }
    if (row.index == 0x3117) {
      // The high word goes out as a second write to its own object, from the value put aside
      // above.
      const int h = Download(SerialHigh().index, SerialHigh().subIndex, SerialHigh().raw);
      if (h < 0) {
        LinkMessageBox(kWriteStopped);
        return false;
      }
      if (h > 0) {
        LinkMessageBox(std::string("Write error - ") + SerialHigh().name);
        ok = false;
      }
    }
  }
  return ok;
}

// Object 0x332F takes 1 before parameter writes and 0 after them. A failure is reported here, so
// callers need no message of their own.
bool CPallet3700::SetWriteMode(bool on) {
  const int r = Download(0x332F, 0, on ? 1 : 0);
  if (r < 0) {
    LinkMessageBox(kWriteStopped);
    return false;
  }
  if (r > 0) {
    LinkMessageBox("Write error, abort received ");
    return false;
  }
  return true;
}

// Once write mode is on, it is switched off again even when a row failed; testing written before
// that call would leave the amplifier in write mode. Success needs both steps.
bool CPallet3700::WriteChanges(bool all) {
  if (!SetWriteMode(true)) return false;
  const bool written = WriteParameters(all);
  const bool closed = SetWriteMode(false);
  return written && closed;
}

bool CPallet3700::ParametersChanged() const {
  for (int i = 0; i < kRows; ++i)
    if (Row(i).raw != lastRead[std::size_t(i)]) return true;
  return false;
}

// The rows are read again whether or not the write succeeded, so the list shows what the amplifier
// now holds and not what was typed.
void CPallet3700::OnSendParameters() {
  if (!ParametersChanged()) {
    LinkMessageBox("No changes have been made");
    return;
  }
  if (LinkMessageBox("Save changes to truck?", kYesNo) != IDYES) return;
  if (WriteChanges(false)) LinkMessageBox(kReKey);
  ReadParameters();
}

// Only rows with number 0 take their default; the others keep their value. The write that follows
// sends changes alone, so a row already at its default causes no traffic.
void CPallet3700::OnResetDefaults() {
  if (LinkMessageBox("Parameters will be reset to the Factory Defaults\nAre you sure?", kYesNo) != IDYES) return;
  for (int i = 0; i < kRows; ++i)
    if (Row(i).number == 0) truck::setRaw(Row(i), Row(i).defaultRaw);
  if (WriteChanges(false)) LinkMessageBox(kReKey);
  ReadParameters();
}

// The dialog closes whatever the answer and whatever the result of the write.
void CPallet3700::OnExit() {
  if (ParametersChanged() && LinkMessageBox("Changes have been made.\nSave changes to truck?", kYesNo) == IDYES)
    (void)WriteChanges(false);
  EndDialog(IDCANCEL);
}

std::string CPallet3700::FilePath(const std::string& text) const {
  return JoinFolder(LibraryFolder(), "\\" + pallet::Library3700File(modelKey, text));
}

void CPallet3700::OnLoad() {
  const std::string text = Text(IDC_P3700_VERSIONS);
  if (text.empty()) {
    LinkMessageBox("Please select a software version to load");
    return;
  }
  // The text may have been typed rather than picked, so the file name made from it is checked
  // before it becomes part of a path.
  if (!pallet::IsLibraryFileName(pallet::Library3700File(modelKey, text))) {
    LinkMessageBox("Please select a software version to load");
    return;
  }
  const std::string path = FilePath(text);
  if (LinkMessageBox("Load Power amplifiler with " + text + "\nAre you sure?", kYesNo) == IDYES) {
    bool started = false;
    // The hook records that the loader reached the point of changing the amplifier, and lets it go
    // on by returning true.
    loader->beforeChange = [&] {
      started = true;
      return true;
    };
    loader->LoadSoftware(path);
    // The hook refers to the local variable started, so it must be removed before this block ends;
    // a later load would otherwise write to a variable that no longer exists.
    loader->beforeChange = nullptr;
    // The values read before the load go back into the loaded amplifier; a
    // file the loader refused (or a package, only read) changed nothing,
    // and nothing is written.
    if (started) (void)WriteChanges(true);
  }
  ListSoftware(true);
  ReadParameters();
}

// Saves the amplifier's software under a name made from the model key, "8" and the version without
// points: version "12.34" gives a name ending in "81234.trk". The library folder is created if it
// does not exist yet.
void CPallet3700::OnUpload() {
  const std::string version = Text(IDC_P3700_VERSION);
  if (version == "????") {
    LinkMessageBox("Current version number was not found, Upload aborted");
    return;
  }
  if (LinkMessageBox("UpLoad Power amplifiler software version " + version + "\nAre you sure?", kYesNo) != IDYES)
    return;
  const std::string folder = LibraryFolder();
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = JoinFolder(folder, "\\" + modelKey + "8" + WithoutPoints(version) + ".trk");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    LinkMessageBox("Unable to open file " + path, LINK_MB_ICONSTOP);
    return;
  }
  (void)loader->UploadSoftware(file);
  std::fclose(file);
  LinkMessageBox("Please re-key to restart truck\nSelect OK after restart");
  ListSoftware(true);
}

void CPallet3700::OnInstall() {
  const CString mask = ToCString(modelKey + "8*.cbf;" + modelKey + "8*.fsp");
  // A file dialog filter is a description and a pattern separated by bars and closed by two; the
  // same mask serves as both.
  const CString filter = L"Firmware Files (" + mask + L")|" + mask + L"||";
  CInstallDlg dlg(TRUE, L"cbf;fsp", mask, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST, filter, nullptr);
  if (dlg.DoModal() != IDOK) return;
  dlg.InstallSoftware();
  ListSoftware(false);
}

void CPallet3700::OnDelete() {
  const std::string text = Text(IDC_P3700_VERSIONS);
  if (text.empty()) {
    LinkMessageBox("Please select a software version to to delete.");
    return;
  }
  if (!pallet::IsLibraryFileName(pallet::Library3700File(modelKey, text))) {
    LinkMessageBox("Please select a software version to to delete.");
    return;
  }
  if (LinkMessageBox("Delete " + text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const std::string path = FilePath(text);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // DeleteFile fails on a read-only file, so that attribute is removed first and the others are
  // kept.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) LinkMessageBox("Unable to delete file.", LINK_MB_ICONSTOP);
  ListSoftware(false);
}

// An edit changes the table row and the list, and nothing is sent. lastRead is left alone, which
// is what makes the row count as changed for OnSendParameters and OnExit. A click beside the items
// arrives as item -1 and is ignored.
void CPallet3700::OnListClick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int item = reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem;
  if (item < 0 || item >= m_list.GetItemCount()) return;
  const int i = int(std::intptr_t(m_list.GetItemData(item)));
  if (i < 0 || i >= kRows) return;
  CNumericEntry entry;
  if (!EditPalletRow(Row(i), entry)) return;
  Row(i).raw = entry.m_rawValue;
  Row(i).value = entry.m_value;
  m_list.SetItemText(item, 1, ToCString(truck::palletValueText(Row(i))));
}

// Clears the help line for an item outside the list or a row without help, so the previous row's
// text does not linger.
void CPallet3700::ShowHelpOf(int item) {
  std::string help;
  if (item >= 0 && item < m_list.GetItemCount()) {
    const int i = int(std::intptr_t(m_list.GetItemData(item)));
    if (i >= 0 && i < kRows && Row(i).help) help = Row(i).help;
  }
  SetText(IDC_P3700_HELP_LINE, help);
}

void CPallet3700::OnListHotTrack(NMHDR* nm, LRESULT* result) {
  ShowHelpOf(reinterpret_cast<NMLISTVIEW*>(nm)->iItem);
  *result = 0;
}

void CPallet3700::OnListInfoTip(NMHDR* nm, LRESULT* result) {
  const auto* tip = reinterpret_cast<NMLVGETINFOTIP*>(nm);
  ShowHelpOf(tip->iSubItem < 0 ? -1 : tip->iItem);
  *result = 0;
}
