#include "truck/shell/CanConnections.h"

#include <windows.h>

#include <w32/paths.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "truck/Comm.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"

#include "truck/shell/FlashRules.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"
#include "truck/ui/resource.h"

namespace {

std::string Lower(std::string s) {
  // The cast matters for characters above 127: std::tolower has undefined behaviour for negative
  // values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Last(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// Devices of these types are loaded through sdoLoader, which needs their program stopped first.
// OnUpload has no transfer for them, so their selection hides the upload button.
bool IsSdoType(char type) { return type == 'B' || type == 'D' || type == 'E'; }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The library file folder + name as the folder spells it (names match
// without regard to case), or as given when there is none.
std::string LibraryFile(const std::string& folder, const std::string& name) {
  std::string found = name;
  ForEachFileMatch(folder + name, [&](const std::string& match) {
    found = match;
    return false;
  });
  return folder + found;
}

// The whole file; false when it cannot be opened.
// An upload copy, read by the bounded reader (a package entry's bound).
FileRead ReadWholeFile(const std::string& path, std::string& bytes) {
  return ReadUserFile(path, CMailboxCanopen::kMaxPackageEntry, bytes);
}

CString Text(const std::string& s) { return ToCString(s); }

// The file system's path of a library path.
std::string Resolved(const std::string& path) {
  char resolved[4096];
  return W32ResolvePathA(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCanConnections, CDialog)
ON_LBN_SELCHANGE(IDC_CAN_DEVICE_LIST, &CCanConnections::OnDeviceListSelChange)
ON_BN_CLICKED(IDC_CAN_INSTALL, &CCanConnections::OnInstall)
ON_BN_CLICKED(IDC_CAN_LOAD, &CCanConnections::OnLoad)
ON_BN_CLICKED(IDC_CAN_UPLOAD, &CCanConnections::OnUpload)
ON_BN_CLICKED(IDC_CAN_DELETE, &CCanConnections::OnDelete)
ON_WM_HELPINFO()
ON_BN_CLICKED(IDC_CAN_HELP, &CCanConnections::OnHelpButton)
END_MESSAGE_MAP()

CCanConnections::CCanConnections(CWnd* pParent) : CDialog(IDD_CAN_CONNECTIONS, pParent) {}

CCanConnections::~CCanConnections() = default;

bool CCanConnections::ParseCanDeviceTable(const std::uint8_t*& cursor, const std::uint8_t* end) {
  return table.ParseCanDeviceTable(cursor, end, mailbox);
}

// The dialog and its three transfer objects share one clock, so a replacement clock governs all
// their time limits together. The argument is moved only in the last assignment, after the others
// have taken their copies.
void CCanConnections::SetClock(std::function<std::uint64_t()> clock) {
  m_clock = clock;
  mailbox.clock = clock;
  frameLoader.clock = clock;
  sdoLoader.clock = std::move(clock);
}

void CCanConnections::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CAN_VERSION_LIST, versionList);
}

BOOL CCanConnections::OnInitDialog() {
  CDialog::OnInitDialog();
  char code[16];
  std::snprintf(code, sizeof code, "%04X", m_modelNumber);
  modelCode = code;
  if (!deviceList.GetSafeHwnd()) deviceList.SubclassDlgItem(IDC_CAN_DEVICE_LIST, this);
  // BS_CHECKBOX does not toggle by itself on a click. The checks are set in code, which keeps at
  // most one device checked, in step with refreshIndex.
  deviceList.SetCheckStyle(BS_CHECKBOX);
  refreshIndex = -1;
  if (SynchronizeWithVm()) AcquireDeviceVersions();
  return TRUE;
}

void CCanConnections::OnCancel() {
  refreshIndex = -1;
  CDialog::OnCancel();
}

std::string CCanConnections::ModelFolderName() const {
  char name[16];
  // Pads with blanks, unlike modelCode, which pads with zeros: model 0x1050 gives "Model1050" and
  // "1050", but model 0x50 gives "Model  50" and "0050".
  std::snprintf(name, sizeof name, "Model%4X", m_modelNumber);
  return name;
}

// Repeats the handshake until it succeeds or the user cancels. Cancelling ends the dialog and
// returns false, so that OnInitDialog does not go on to read versions over a link that is not
// synchronized.
bool CCanConnections::SynchronizeWithVm() {
  CProgressDlg progress(FALSE);
  progress.Create();
  progress.SetWindowText(L"Software versions... CAN connections");
  progress.SetStatus(L"Synchronizing with Durezev Adudaze...");
  for (;;) {
    bool ok;
    {
      // The inner block ends the wait cursor before the retry question appears.
      CWaitCursor wait;
      ok = HandshakeWithVm();
    }
    if (ok) {
      progress.DestroyWindow();
      return true;
    }
    if (AfxMessageBox(L"Unable to synchronize with Durezev Adudaze.", MB_RETRYCANCEL) != IDRETRY) {
      progress.DestroyWindow();
      EndDialog(IDCANCEL);
      return false;
    }
  }
}

bool CCanConnections::HandshakeWithVm() {
  const std::uint16_t handshake = table.tableWord;
  const auto status = static_cast<std::uint16_t>(g_vmMailboxAddress + mailbox::kStatus);
  try {
    // Writes 1 to the handshake byte up to twelve times, 200 ms apart, until it reads back as 1;
    // the first of the two reads is discarded. Running out of attempts is not a failure by itself,
    // as the status byte polled below decides the outcome.
    for (int attempt = 0; attempt < 12; ++attempt) {
      g_pErgIf->WriteByte(handshake, 1);
      LinkSleep(200);
      g_pErgIf->ReadByte(handshake);
      if (g_pErgIf->ReadByte(handshake) == 1) break;
    }
    g_pErgIf->WriteByte(status, 0x3F);
    LinkSleep(500);
    g_pErgIf->Synchronize();
    LinkSleep(4000);
    // The time limit starts after the fixed waits of 500 ms and 4 s, so these do not use up any of
    // kReadyTimeoutMs.
    const std::uint64_t start = mailbox::NowMs(m_clock);
    for (;;) {
      LinkSleep(200);
      // The status is tested before the elapsed time, so an answer that arrives during the last
      // wait still counts. Clearing the byte is part of the handshake: if that write fails, so
      // does the handshake.
      if (g_pErgIf->ReadByte(status) == 1) return g_pErgIf->WriteByte(status, 0);
      if (mailbox::NowMs(m_clock) - start > kReadyTimeoutMs) return false;
    }
  } catch (...) {
    // A lost link, or anything else the link code raises, fails the handshake.
    return false;
  }
}

void CCanConnections::AcquireDeviceVersions() {
  DeviceVersionReaders readers{mailbox, sdoLoader, frameLoader};
  std::vector<std::string> lines;
  deviceList.ResetContent();
  {
    CWaitCursor wait;
    table.AcquireDeviceVersions(readers, refreshIndex, lines);
  }
  // The position of a line in the list is used as the index into table.devices when it is clicked,
  // so the lines must stay in table order.
  for (const std::string& line : lines) deviceList.AddString(Text(line));
  if (refreshIndex != -1) {
    // The checked device stays the checked and selected line.
    deviceList.SetCurSel(refreshIndex);
    deviceList.SetCheck(refreshIndex, 1);
  }
}

void CCanConnections::ShowUpload(bool shown) {
  CWnd* upload = GetDlgItem(IDC_CAN_UPLOAD);
  upload->EnableWindow(shown);
  upload->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

// The probe has to come first, because the extension depends on mailbox.kind. For model 0x1050,
// type '5' and extension "hex" the pattern is "10505*.hex".
std::string CCanConnections::SelectionPattern(const CanDeviceEntry& entry) {
  if (entry.extraByte == 'B') mailbox.ProbeDeviceKind(entry);
  return modelCode + entry.type + "*." + candevices::LibraryExtension(entry.extraByte, mailbox.kind);
}

void CCanConnections::OnDeviceListSelChange() {
  ShowUpload(true);
  if (refreshIndex != -1) deviceList.SetCheck(refreshIndex, 0);
  const int c = deviceList.GetCurSel();
  // Clicking the checked device again unchecks it and empties the version list. The same path
  // catches a missing selection and a line beyond the table, so refreshIndex is either -1 or a
  // valid index.
  if (c == refreshIndex || c < 0 || c >= table.entryCount) {
    refreshIndex = -1;
    deviceList.SetCurSel(-1);
    versionList.ResetContent();
    return;
  }
  refreshIndex = c;
  deviceList.SetCheck(c, 1);
  const CanDeviceEntry entry = table.devices[static_cast<std::size_t>(c)];
  if (IsSdoType(entry.type)) ShowUpload(false);
  const std::string pattern = SelectionPattern(entry);
  // This test has to follow SelectionPattern, which probes the device and so settles mailbox.kind.
  if (entry.extraByte == 'B' && mailbox.kind == 'F') ShowUpload(false);
  FillVersionList(pattern);
}

// Fills the list in three steps: library files matching the pattern, sorted; then the same pattern
// with other extensions; then whole file names from the development folder. The pattern must end
// in a three-letter extension, because the second step cuts off exactly three characters.
void CCanConnections::FillVersionList(const std::string& pattern) {
  modelFolder = JoinFolder(LibraryFolder(g_ProgramFolder, "\\" + ModelFolderName()), "\\");
  versionList.ResetContent();
  const char kind = mailbox.kind;
  bool renameFailed = false;
  ForEachFileMatch(modelFolder + pattern, [&](const std::string& name) {
    // For example "10508301upload.cbf" has 18 characters with "upload" at position 8, and becomes
    // "10508301.trk". It is not listed here; the later "trk" step picks it up under its new name.
    // If the new name is taken, the old file is left alone.
    if (kind != 'F' && name.size() == 18 && Lower(name.substr(8, 6)) == "upload") {
      // An upload of the old naming becomes <first 8 characters>.trk.
      const std::string renamed = modelFolder + name.substr(0, 8) + ".trk";
      if (Exists(renamed)) return true;
      std::error_code ec;
      std::filesystem::rename(Resolved(modelFolder + name), Resolved(renamed), ec);
      if (ec) {
        AfxMessageBox(Text(ec.message()), MB_OK | MB_ICONSTOP);
        renameFailed = true;
        return false;
      }
      return true;
    }
    std::string text;
    if (!candevices::VersionTextFromFileName(text, name, kind)) return true;
    const CString entry = Text(Upper(text));
    // Finds the place before the first smaller entry, which puts the highest version on top. The
    // comparison is by text, not by number: "9.00" would stand above "10.00".
    int at = 0;
    for (const int n = versionList.GetCount(); at < n; ++at) {
      CString listed;
      versionList.GetLBText(at, listed);
      if (FromCString(listed) < FromCString(entry)) break;
    }
    if (at == versionList.GetCount())
      versionList.AddString(Text(text));
    else
      versionList.InsertString(at, Text(text));
    return true;
  });
  if (renameFailed) return;
  auto appendVersions = [&](const std::string& extension) {
    ForEachFileMatch(modelFolder + pattern.substr(0, pattern.size() - 3) + extension, [&](const std::string& name) {
      std::string text;
      candevices::VersionTextFromFileName(text, name, kind);
      if (!text.empty()) versionList.AddString(Text(text));
      return true;
    });
  };
  if (kind != 'F') appendVersions("trk");
  appendVersions("fsp");
  const std::string last = Lower(Last(pattern, 3));
  const bool known = last == "s19" || last == "s37" || last == "cbf" || last == "epf" || last == "zip";
  // Development files are listed by full name, extension included. OnLoad tells them from library
  // versions by that extension.
  const std::string development = JoinFolder(g_ProgramFolder, "\\development\\");
  for (const std::string& wanted : {"*." + (known ? last : std::string("hex")), std::string("*.fsp")})
    ForEachFileMatch(development + wanted, [&](const std::string& name) {
      versionList.AddString(Text(name));
      return true;
    });
  // Preselects the top entry. With an empty list nothing is selected, and TakeSelectedVersion then
  // returns false.
  versionList.SetCurSel(0);
}

void CCanConnections::OnInstall() {
  const CanDeviceEntry* checked = CheckedDevice(L"Please check a connected device to install files.");
  if (!checked) return;
  const CanDeviceEntry entry = *checked;
  const std::string extension = candevices::LibraryExtension(entry.extraByte, mailbox.kind);
  const CString extensions = Text("*." + extension + ";*.fsp");
  const CString filter = L"Firmware Files (" + extensions + L")|" + extensions + L"||";
  CInstallDlg dlg(TRUE, extensions, extensions, 0x1604, filter);
  if (dlg.DoModal() == IDOK) dlg.InstallSoftware();
  FillVersionList(modelCode + entry.type + "*." + extension);
  Invalidate();
}

void CCanConnections::OnHelpButton() { ShowHelpTopic(26); }

BOOL CCanConnections::OnHelpInfo(HELPINFO* info) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(0, 11);
  return CDialog::OnHelpInfo(info);
}

// Skips five characters of the file name, the four model digits and the type letter, and stops at
// the last dot: "105083050.cbf" gives "3050". A name too short to hold a version gives an empty
// text.
std::string CCanConnections::VersionFromPath(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  const std::size_t start = slash == std::string::npos ? 5 : slash + 6;
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= start || start >= path.size()) return "";
  return path.substr(start, dot - start);
}

bool CCanConnections::LoadAmplifierFile(const std::string& path, const CanDeviceEntry& entry) {
  const std::string version = VersionFromPath(path);
  // The node list is rebuilt from the device table before each amplifier load, so no nodes remain
  // from an earlier one.
  mailbox.deviceNodes.clear();
  for (std::size_t i = 0; i < table.entryCount && i < table.devices.size(); ++i)
    mailbox.deviceNodes.push_back(table.devices[i].node);
  // Kind 'F' takes packages with no version check; 'E' needs a version above "30" and the other
  // kinds one below it. The comparison is by text, so "3050" counts as above "30" and "2950" as
  // below, while exactly "30" is refused by both.
  switch (mailbox.kind) {
    case 'F':
      return mailbox.LoadPackage(path, entry.node);
    case 'E':
      if (version > "30") return mailbox.LoadImageFile(path, entry.node, entry.name);
      AfxMessageBox(L"This version of software is incompatible with current AMP, please select a version above 30.00.",
                    MB_ICONSTOP);
      return false;
    default:
      if (version < "30") return mailbox.LoadImageFile(path, entry.node, entry.name);
      AfxMessageBox(L"This version of software is incompatible with current AMP, please select a version under 30.00.",
                    MB_ICONSTOP);
      return false;
  }
}

// Returns a pointer into the device table, or null after showing the refusal. Callers copy the
// entry before they start a transfer or read the versions again, as both work with that table.
const CanDeviceEntry* CCanConnections::CheckedDevice(const wchar_t* refusal) {
  if (refreshIndex != -1) return &table.devices[static_cast<std::size_t>(refreshIndex)];
  AfxMessageBox(refusal);
  return nullptr;
}

bool CCanConnections::TakeSelectedVersion() {
  CString chosen;
  if (versionList.GetCurSel() >= 0) versionList.GetLBText(versionList.GetCurSel(), chosen);
  selectedVersion = FromCString(chosen);
  return !selectedVersion.empty();
}

// Finds the file for the selected version and sends it by its extension: "trk" files are sent as
// raw bytes, or by path for type '8'; "cbf" and "zip" go to the amplifier loader; "fsp" packages
// and the text formats are first turned into an image. Refusals before the transfer return without
// touching the device.
void CCanConnections::OnLoad() {
  MemFile image;
  const CanDeviceEntry* checked = CheckedDevice(L"Please Check a connected device to load.");
  if (!checked) return;
  const CanDeviceEntry entry = *checked;
  if (!TakeSelectedVersion()) return;
  if (AfxMessageBox(Text("Load " + entry.name + " with Version " + selectedVersion), MB_OKCANCEL | MB_ICONQUESTION) !=
      IDOK)
    return;
  std::string x = Lower(Last(selectedVersion, 3));
  static const char* const kDevelopment[] = {"hex", "s19", "cbf", "epf", "s37", "zip", "fsp"};
  // A development entry ends in its extension, so "Test.HEX" yields "hex" and is taken from the
  // development folder. A library version such as "30.50" yields ".50", matches nothing and is
  // turned into a file name instead.
  if (std::find(std::begin(kDevelopment), std::end(kDevelopment), x) != std::end(kDevelopment)) {
    fileName = LibraryFile(JoinFolder(g_ProgramFolder, "\\development\\"), selectedVersion);
  } else {
    const std::string name = candevices::FileNameFromVersionText(selectedVersion, modelCode, entry.type, mailbox.kind);
    // Takes the extension again from the real file name, so that library files which are not "trk"
    // go through the same branches below as development files.
    x = Lower(Last(name, 3));
    fileName = LibraryFile(modelFolder, name);
    if (x == "trk") {
      if (entry.type == '8') {
        LoadAmplifierFile(fileName, entry);
      } else {
        std::string bytes;
        const FileRead read = ReadWholeFile(fileName, bytes);
        if (!read) {
          AfxMessageBox(
              Text(read.fault == FileRead::Fault::kOpen ? "Unable to open " + fileName : read.Text(fileName)));
          return;
        }
        if (bytes.empty()) {
          AfxMessageBox(Text("Bad file size, Unable to load " + fileName));
          return;
        }
        image.Write(bytes.data(), bytes.size());
        image.Seal(read.whole);
        if (entry.type == '5') {
          frameLoader.LoadBlocksStreamed(image, entry);
        } else if (IsSdoType(entry.type)) {
          // Must come before StopProgram: a refused image then leaves the device's program
          // running.
          if (!CSdoImageLoader::AcceptImage(image)) return;
          sdoLoader.StopProgram(entry.node);
          sdoLoader.LoadImage(image, entry);
        } else {
          frameLoader.LoadBlocks(image, entry);
        }
      }
      AcquireDeviceVersions();
      return;
    }
  }
  if (x == "cbf" || x == "zip") {
    LoadAmplifierFile(fileName, entry);
    AcquireDeviceVersions();
    return;
  }
  CTivaProcess tiva;
  tiva.mailboxClock = m_clock;
  // True for an image read from a single text file, false for one taken from an "fsp" package.
  // DownloadImage and the node check treat the two differently.
  bool plain = true;
  if (x == "fsp") {
    plain = false;
    // A package for a device of another type stays empty: its loader refuses it.
    // A package that cannot be read stops no device.
    if (IsSdoType(entry.type) && !tiva.LoadPackageFile(fileName, image)) return;
  } else {
    LoadFile file("");
    if (!LoadFile::Open(fileName, file)) {
      AfxMessageBox(file.TooLarge() ? Text(DeviceImage::FaultText(DeviceImage::Fault::kTooLarge))
                                    : Text("Unable to open file.\n" + fileName),
                    MB_ICONSTOP);
      return;
    }
    bool read;
    // "hex" and "epf" are read as Intel HEX whatever the device type. For S-records the type
    // decides, because sdoLoader and frameLoader each read them into an image with their own
    // reader.
    if (x == "hex" || x == "epf")
      read = frameLoader.ReadIntelHexBlocks(image, file);
    else if (IsSdoType(entry.type))
      read = sdoLoader.ReadSRecordImage(image, file);
    else
      read = frameLoader.ReadSRecordBlocks(image, file);
    if (!read) {
      AfxMessageBox(L"Software load file incomplete. ", MB_ICONSTOP);
      return;
    }
  }
  DownloadImage(image, entry, tiva, plain, fileName);
  AcquireDeviceVersions();
}

// Types '5' and the other block-loaded types need a single call. The remaining types have their
// program stopped, get a first attempt, and go through a node check and a second attempt when
// localControlAbort is set.
void CCanConnections::DownloadImage(MemFile& image, const CanDeviceEntry& entry, CTivaProcess& tiva, bool plain,
                                    const std::string& path) {
  if (entry.type == '5') {
    frameLoader.LoadBlocksStreamed(image, entry);
    return;
  }
  if (!IsSdoType(entry.type)) {
    frameLoader.LoadBlocks(image, entry);
    return;
  }
  // The image is whole before the device's program is stopped.
  if ((tiva.tivaImage || plain) && !CSdoImageLoader::AcceptImage(image)) return;
  sdoLoader.StopProgram(entry.node);
  // A package that gave no Tiva image has nothing to send yet. Setting the abort flag by hand
  // leads it to the node check below, which names the image to take from the package.
  if (tiva.tivaImage || plain)
    sdoLoader.LoadImage(image, entry);
  else
    sdoLoader.localControlAbort = true;
  if (!sdoLoader.localControlAbort) return;
  std::string imageName;
  // If the check fails, the program stopped above is started again. If it passes, a plain file is
  // sent a second time unchanged, while a package is opened again for the image named in
  // imageName.
  if (!tiva.CheckNodeImage(imageName, &entry.node, plain)) {
    sdoLoader.StartProgramDirect(entry.node);
  } else if (plain) {
    sdoLoader.LoadImage(image, entry);
  } else {
    image.Clear();
    if (tiva.LoadImageFile(path, imageName, image)) {
      sdoLoader.LoadImage(image, entry);
    } else {
      AfxMessageBox(L"Could not process load file. Download failed.");
      // Nothing was sent in this case, so the stopped program has to be started again or the
      // device would stay idle.
      sdoLoader.StartProgramDirect(entry.node);
    }
  }
}

bool CCanConnections::SaveToLibrary(MemFile& image, const std::string& path) {
  image.SeekToBegin();
  // Cuts the trailing separators before the folder is tested and created: "C:\Lib\Model1050\"
  // becomes "C:\Lib\Model1050".
  const std::string folder = modelFolder.substr(0, modelFolder.find_last_not_of("\\/") + 1);
  if (!Exists(folder)) CreateDirectoryA(folder.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // Windows refuses to replace a read-only file, so the attribute is cleared before the rename
  // below.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  const std::string target = Resolved(path);
  // The data goes to a side file that is renamed over the target once complete. A failed write
  // therefore leaves an existing library file as it was.
  const std::string part = target + ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  bool written = false;
  if (out) {
    const auto& data = image.Data();
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing comes before the test because buffered data may only fail to reach the disk at this
    // point. Windows also does not normally let a file be renamed while the stream holds it open.
    out.close();
    std::error_code ec;
    if (!out.fail()) std::filesystem::rename(part, target, ec);
    written = !out.fail() && !ec;
  }
  if (!written) {
    std::error_code ec;
    std::filesystem::remove(part, ec);
    AfxMessageBox(Text("File " + path + " could not be opened."));
  }
  return written;
}

void CCanConnections::OnUpload() {
  MemFile image;
  const CanDeviceEntry* checked = CheckedDevice(L"Please Check a connected device to upload.");
  if (!checked) return;
  const CanDeviceEntry entry = *checked;
  if (entry.versionText.empty()) {
    AfxMessageBox(Text("Unable to Upload " + entry.name + " amplifier.\nUnknown software version in power amplifier."));
    return;
  }
  // Builds the library name from the version without dots and outer blanks: "30.50" on model
  // 0x1050 gives "105083050.trk" for type '8', but "10503050.trk" for type '6', whose letter is
  // left out.
  std::string version = entry.versionText;
  version.erase(std::remove(version.begin(), version.end(), '.'), version.end());
  const auto first = version.find_first_not_of(" \t\r\n");
  version = first == std::string::npos ? "" : version.substr(first, version.find_last_not_of(" \t\r\n") - first + 1);
  // The version text comes from the device: only safe characters name the file.
  version = flashrules::SafeNamePart(version);
  const std::string path =
      modelFolder + modelCode + (entry.type == '6' ? "" : std::string(1, entry.type)) + version + ".trk";
  if (Exists(path) && AfxMessageBox(Text("Upload file for version " + entry.versionText +
                                         " already exists.\nDo you want upload this version again?"),
                                    MB_OKCANCEL | MB_ICONSTOP) != IDOK)
    return;
  // The upload is collected in memory and saved only when the transfer reports success, so a
  // broken transfer does not replace a library file. An empty refill means that no transfer exists
  // for the type; then nothing is saved and no failure is shown.
  bool uploaded = false;
  std::string refill;
  if (entry.type == '8') {
    std::ostringstream out;
    uploaded = mailbox.UploadSoftware(out, entry.node, entry.name, entry.versionText);
    const std::string bytes = out.str();
    image.Write(bytes.data(), bytes.size());
    refill = "cbf";
  } else if (entry.type == '5') {
    uploaded = frameLoader.UploadBlocksWide(image, entry);
    refill = "epf";
  } else if (!IsSdoType(entry.type)) {
    uploaded = frameLoader.UploadBlocks(image, entry);
    refill = entry.extraByte == 'S' ? "S19" : "HEX";
  }
  if (!refill.empty()) {
    if (uploaded) {
      SaveToLibrary(image, path);
      // The extension passed here serves the first listing step; the new file itself is a "trk"
      // and comes in through the step that adds those.
      FillVersionList(modelCode + entry.type + "*." + refill);
    } else {
      AfxMessageBox(L"Unable to upload!");
    }
  }
  AcquireDeviceVersions();
}

void CCanConnections::OnDelete() {
  const CanDeviceEntry* checked = CheckedDevice(L"Please check a connected device to delete files.");
  if (!checked) return;
  const CanDeviceEntry entry = *checked;
  if (!TakeSelectedVersion()) return;
  if (AfxMessageBox(Text("Delete Software Version " + selectedVersion + "?\nAre You Sure?"),
                    MB_OKCANCEL | MB_ICONSTOP) != IDOK)
    return;
  const std::string tail = Lower(Last(selectedVersion, 4));
  if (tail == ".hex" || tail == ".s19" || tail == ".cbf" || tail == ".fsp")
    fileName = LibraryFile(JoinFolder(g_ProgramFolder, "\\development\\"), selectedVersion);
  else
    fileName = LibraryFile(modelFolder,
                           candevices::FileNameFromVersionText(selectedVersion, modelCode, entry.type, mailbox.kind));
  const DWORD attributes = GetFileAttributesA(fileName.c_str());
  // DeleteFile fails on a read-only file, so the attribute is removed first.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(fileName.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(fileName.c_str())) {
    AfxMessageBox(SystemErrorText(GetLastError()), MB_OK | MB_ICONSTOP);
    return;
  }
  // Reached only after a successful deletion. The pattern is built as it was on selection, so the
  // list shows the same group of files without the deleted one.
  FillVersionList(SelectionPattern(entry));
}
