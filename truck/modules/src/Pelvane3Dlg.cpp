#include "truck/modules/Pelvane3Dlg.h"

#include <afxdlgs.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "truck/CanChannel.h"
#include "truck/DeviceImage.h"
#include "truck/MailboxCanopen.h"
#include "truck/modules/Launchers.h"
#include "truck/modules/ModuleLoaderDlg.h"
#include "truck/modules/Pelvane3WiFiLogDlg.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"
#include "support/ByteOrder.h"

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr const char* kFolder = "\\Model3BSM";
constexpr const char* kPrefix = "3BSM";

using moduleloader::EndsWithNoCase;
// An empty result means the extension did not match. Otherwise the suffix replaces the extension,
// so with ".fsp" and "pkg" the name "A.fsp" becomes "Apkg".
std::wstring Strip(const std::string& file, const char* extension, const char* suffix) {
  if (!EndsWithNoCase(file, extension)) return {};
  return ToCString(file.substr(0, file.size() - std::strlen(extension)) + suffix).GetString();
}
std::wstring HexEntry(const std::string& f, const void*) { return Strip(f, ".hex", ""); }
std::wstring UcfEntry(const std::string& f, const void*) { return Strip(f, ".ucf", ""); }
std::wstring PackageEntry(const std::string& f, const void*) { return Strip(f, ".fsp", "pkg"); }

}  // namespace

BEGIN_MESSAGE_MAP(CPelvane3Dlg, CModuleChannelDlg)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_P3_EDIT_CONFIGURATION, &CPelvane3Dlg::OnEditConfiguration)
ON_BN_CLICKED(IDC_P3_LOAD, &CPelvane3Dlg::OnLoad)
ON_BN_CLICKED(IDC_P3_INSTALL, &CPelvane3Dlg::OnInstall)
ON_BN_CLICKED(IDC_P3_DELETE, &CPelvane3Dlg::OnDelete)
ON_BN_CLICKED(IDC_P3_LOAD_WIFI_CONFIGURATION, &CPelvane3Dlg::OnLoadWifiConfiguration)
ON_BN_CLICKED(IDC_P3_LOG_WIFI, &CPelvane3Dlg::OnLogWifi)
ON_NOTIFY(TVN_SELCHANGED, IDC_P3_TREE, &CPelvane3Dlg::OnSelChangedTree)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_P3_DEVICES, &CPelvane3Dlg::OnDeviceItemChanged)
END_MESSAGE_MAP()

CPelvane3Dlg::CPelvane3Dlg(CWnd* parent) : CModuleChannelDlg(IDD_PELVANE3, parent), m_loader(new CTivaProcess) {
  RegisterModuleResources();
  // Any frame with the node's 0x700 identifier counts as a boot-up; its data is not examined.
  // WaitBootUp and BlockDownload depend on this flag.
  m_link.onFrame = [this](const KVX_CAN_MSG& frame) {
    if (frame.id == 0x700u + kNode) m_booted = true;
  };
}

CPelvane3Dlg::~CPelvane3Dlg() {
  EndChannel();
  delete m_loader;
}

void CPelvane3Dlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_P3_TREE, m_tree);
  DDX_Control(pDX, IDC_P3_DEVICES, m_deviceList);
}

// ------------------------------------------------------------------ requests

bool CPelvane3Dlg::SdoExchange(const sdo::Request& request, DWORD timeoutMs) {
  if (timeoutMs == 0) {
    if (m_link.Send(kNode, request)) return true;
    AfxMessageBox(L"Unable to send SDO");
    return false;
  }
  switch (m_link.Exchange(kNode, request, timeoutMs)) {
    case ModuleCanLink::Result::kOk:
      return true;
    case ModuleCanLink::Result::kAborted:
      AfxMessageBox(L"BSM Communication fault Occurred");
      return false;
    default:
      if (!Leaving()) AfxMessageBox(L"BSM Communication fault occurred.");
      return false;
  }
}

bool CPelvane3Dlg::RequestBootMode(int slot) {
  Sleep(50);
  // Cleared before the request: a boot-up that follows the answer closely
  // must not be lost to a clear after the answer.
  m_booted = false;
  if (!SdoExchange(sdo::DownloadUnsized({0x1F51, std::uint8_t(slot)}, 0u), 50)) {
    AfxMessageBox(L"Failed to boot Pelvane 3.0.");
    Sleep(500);
    return false;
  }
  Sleep(500);
  return true;
}

bool CPelvane3Dlg::ClearProgram(int slot) {
  Sleep(50);
  m_booted = false;  // before the request, as for the boot request
  if (!SdoExchange(sdo::DownloadUnsized({0x1F51, std::uint8_t(slot)}, 3u), 10000)) {
    AfxMessageBox(L"Failed to clear Pelvane 3.0.");
    Sleep(500);
    return false;
  }
  Sleep(500);
  return true;
}

bool CPelvane3Dlg::StartModuleProgram() {
  m_booted = false;  // before the request, as for the boot request
  return SdoExchange(sdo::Download({0x1F51, 1}, std::uint8_t(1)), 5000);
}

void CPelvane3Dlg::ReadSoftwareVersion(int row) {
  CString text = L"????";
  const std::uint16_t index = row == 0 ? 0x100A : 0x2021;
  if (SdoExchange(sdo::Upload({index, 0}), 500)) {
    const KVX_CAN_MSG reply = m_link.Reply();
    text.Empty();
    if (reply.msg[0] & 0x02) {
      for (int i = 4; i < 8; ++i) text += wchar_t(reply.msg[i]);
    } else {
      text = ReadSegmentedValue();
    }
  }
  m_deviceList.SetItemText(row, 1, text);
}

CString CPelvane3Dlg::ReadSegmentedValue() {
  const KVX_CAN_MSG initiate = m_link.Reply();
  const int sizeBytes = 4 - (initiate.msg[0] >> 2 & 3);
  std::uint32_t size = 0;
  for (int i = 0; i < sizeBytes; ++i) size |= std::uint32_t(initiate.msg[4 + i]) << (8 * i);
  CString text;
  std::uint32_t count = 0;
  bool toggle = false;
  for (;;) {
    if (!SdoExchange(sdo::UploadSegment(toggle), 50)) return L"????";
    const KVX_CAN_MSG reply = m_link.Reply();
    const int unused = reply.msg[0] >> 1 & 7;
    for (int i = 1; i <= 7 - unused; ++i, ++count) text += wchar_t(reply.msg[i]);
    toggle = !toggle;
    if (reply.msg[0] & 0x01) break;
  }
  return count == size ? text : CString(L"????");
}

void CPelvane3Dlg::CheckWifiCompatibility() {
  if (SdoExchange(sdo::Upload({0x2700, 0}), 500) && m_link.Reply().msg[4] == 1)
    AfxMessageBox(L"Wifi chip software is incompatible with Pelvane 3.0.\n\nCode: Pv20 at the BSM");
}

void CPelvane3Dlg::WaitBootUp() {
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
  // gives 32 ms. The loop ends on the flag or on the time limit without telling which, so the
  // caller must test m_booted itself.
  while (!m_booted && GetTickCount() - start < m_bootUpWaitMs) {
  }
}

bool CPelvane3Dlg::BlockDownload(MemFile& stream, std::uint16_t index, std::uint8_t sub) {
  // The configuration's progress window serves its downloads too; a program
  // load has its own.
  CProgressDlg own(TRUE);
  CProgressDlg* progress = m_progress;
  if (!progress) {
    own.Create(this);
    own.SetWindowText(L"Loading Software ");
    own.SetStatus(L"Loading ");
    progress = &own;
  }
  const auto size = std::uint32_t(stream.GetLength());
  stream.SeekToBegin();
  progress->SetRange32(0, int(size));
  progress->SetPos(0);
  const wchar_t* error = L"Acknowledge timeout.";
  bool ok = false;
  WaitBootUp();
  const sdo::Request initiate = sdo::BlockDownloadStart({index, sub}, size);
  if (m_booted && SdoExchange(initiate, 60000) && m_link.Reply().msg[0] == 0xA0) {
    const KVX_CAN_MSG reply = m_link.Reply();
    if (std::memcmp(reply.msg + 1, initiate.Bytes() + 1, 3) == 0) m_blockSize = reply.msg[4];
    moduleloader::BlockRules rules;
    rules.blockSize = m_blockSize;
    rules.followModule = true;
    rules.ackTimeoutMs = m_row == 1 ? 60000 : 12000;
    int lastBytes = 0;
    const bool sent = moduleloader::SendBlocks(m_link, kNode, stream, rules, *progress, &lastBytes, [&] {
      if (sub != 2) return;
      progress->SetWindowText(L"Device is installing software ");
      progress->SetStatus(L"Please wait this may take a minute.");
    });
    if (!sent) {
      error = L"Bad download Ack";
    } else {
      if (SdoExchange(sdo::BlockDownloadEnd(unsigned(7 - lastBytes)), 5000))
        ok = true;
      else
        error = L"Bad End download Ack";
    }
  }
  if (progress == &own) own.DestroyWindow();
  if (ok) {
    Sleep(50);
    return true;
  }
  AfxMessageBox(error);
  return false;
}

// ------------------------------------------------------------- program loads

bool CPelvane3Dlg::ReadHexTextFile(const std::string& path, MemFile& stream) {
  LoadFile file("");
  if (!LoadFile::Open(path, file)) {
    AfxMessageBox(file.TooLarge() ? ToCString(DeviceImage::FaultText(DeviceImage::Fault::kTooLarge))
                                  : L"Unable to open file.\n" + ToCString(path),
                  MB_ICONERROR);
    return false;
  }
  std::string line;
  while (file.ReadString(line)) stream.Write(line.data(), line.size());
  stream.Seal(file.Whole());
  return true;
}

bool CPelvane3Dlg::ReadBinaryFile(const std::string& path, MemFile& stream) {
  std::string bytes;
  // The size limit is the same one LoadSelectedSoftware gives to its image check.
  const FileRead read = ReadUserFile(path, CMailboxCanopen::kMaxPackageEntry, bytes);
  if (!read) {
    AfxMessageBox(read.fault == FileRead::Fault::kOpen ? CString(L"Unable to open file") : ToCString(read.Text(path)));
    return false;
  }
  stream.Write(bytes.data(), bytes.size());
  stream.Seal(read.whole);
  return true;
}

void CPelvane3Dlg::LoadSelectedSoftware(const std::string& path) {
  MemFile stream;
  if (EndsWithNoCase(path, ".fsp")) {
    // Read and checked only: which slot a package serves is not settled.
    if (m_loader->LoadPackageFile(path, stream)) AfxMessageBox(moduleloader::kPackageNotLoaded);
    return;
  }
  // Row 0 is slot 1 and takes a text file; the other row is slot 2 and takes a binary file. The
  // slot later serves as subindex for boot, clear and download.
  const int slot = m_row == 0 ? 1 : 2;
  if (!(slot == 1 ? ReadHexTextFile(path, stream) : ReadBinaryFile(path, stream))) return;
  // The image is whole before the module is asked into its boot loader and
  // its program cleared.
  DeviceImage checked = DeviceImage::Plain(CMailboxCanopen::kMaxPackageEntry);
  checked.Append(stream.GetLength());
  if (const DeviceImage::Fault fault = checked.Check(stream.Whole()); fault != DeviceImage::Fault::kNone) {
    AfxMessageBox(ToCString(DeviceImage::FaultText(fault)), MB_ICONERROR);
    return;
  }
  // The order matters: boot loader, clear, download, start. The first failure skips the rest, and
  // each step has already shown its own message, so returning is enough.
  if (!RequestBootMode(slot) || !ClearProgram(slot) || !BlockDownload(stream, 0x1F50, std::uint8_t(slot)) ||
      !StartModuleProgram())
    return;
  AfxMessageBox(L"Download Success.");
  // Both versions are read again so the list shows what the module now reports.
  ReadSoftwareVersion(0);
  ReadSoftwareVersion(1);
  CheckWifiCompatibility();
}

// --------------------------------------------------------- Wi-Fi configuration

namespace {
// A Wi-Fi configuration or a certificate file is a few kilobytes.
constexpr std::uint64_t kMaxConfigurationFile = std::uint64_t{1} << 20;
}  // namespace

bool CPelvane3Dlg::ReadWpaConfiguration(const std::string& path, MemFile& stream) {
  // Names and paths of an earlier configuration are dropped first; otherwise its certificates
  // could be sent along with this one.
  m_certificateNames = {};
  m_certificatePaths = {};
  std::string text;
  if (const FileRead read = ReadUserFile(path, kMaxConfigurationFile, text); !read) {
    AfxMessageBox(read.fault == FileRead::Fault::kOpen ? CString(L"Unable to open file") : ToCString(read.Text(path)));
    return false;
  }
  const std::string converted = pelvane3::ConvertConfiguration(text, &m_certificateNames);
  stream.Write(converted.data(), converted.size());
  return true;
}

// Fills m_certificatePaths for each certificate the configuration names. False means one of them
// has no file, for instance because the user cancelled, and nothing has been sent by then.
bool CPelvane3Dlg::FindCertificateFiles(const std::string& folder) {
  auto ask = [&](const std::string& fileName) -> std::string {
    const CString name = ToCString(fileName);
    const CString filter = L"Pem Files (" + name + L")|" + name + L"||";
    CFileDialog dlg(TRUE, name, nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR, filter, this);
    // The dialog structure stores just the pointer, so this string must live until DoModal
    // returns.
    const CString initial = ToCString(folder);
    dlg.m_ofn.lpstrTitle = L"Select pem file to download.";
    dlg.m_ofn.lpstrInitialDir = initial;
    if (dlg.DoModal() != IDOK) return {};
    return FromCString(dlg.GetPathName());
  };
  const std::pair<const std::string*, std::string*> entries[] = {
      {&m_certificateNames.ca, &m_certificatePaths.ca},
      {&m_certificateNames.client, &m_certificatePaths.client},
      {&m_certificateNames.key, &m_certificatePaths.key},
  };
  for (const auto& [name, path] : entries) {
    // A certificate the configuration does not name is no error; its path stays empty and the
    // download skips it.
    if (name->empty()) continue;
    *path = pelvane3::LocateCertificateFile(folder, *name, ask);
    if (path->empty()) return false;
  }
  return true;
}

bool CPelvane3Dlg::ReadCertificateFile(const std::string& path, MemFile& stream) {
  std::string text;
  if (const FileRead read = ReadUserFile(path, kMaxConfigurationFile, text); !read) {
    AfxMessageBox(read.fault == FileRead::Fault::kOpen ? CString(L"Unable to open file") : ToCString(read.Text(path)));
    return false;
  }
  std::istringstream in(text);
  // Text mode: each line with a line feed, carriage returns dropped.
  std::string line;
  // The last line gets a line feed even if the file has none, so "a\r\nb" is sent as "a\nb\n".
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += '\n';
    stream.Write(line.data(), line.size());
  }
  return true;
}

// Sends the configuration first, then each certificate that was found, to its own object. The one
// stream is reused, so it is cleared before every certificate.
bool CPelvane3Dlg::DownloadWifiConfiguration(MemFile& stream) {
  CProgressDlg progress(TRUE);
  progress.Create(this);
  progress.SetWindowText(L"Loading wpa_supplicant ");
  progress.SetStatus(L"Preparing wpa_supplicant for load...");
  // While this is set, BlockDownload shows its progress here instead of opening a window for each
  // file.
  m_progress = &progress;
  bool ok = BlockDownload(stream, 0x2210, 0);
  const struct {
    const std::string& path;
    const wchar_t* status;
    std::uint16_t index;
  } certificates[] = {
      {m_certificatePaths.ca, L"Preparing Server Certificate for load...", 0x2211},
      {m_certificatePaths.client, L"Preparing Client Certificate for load...", 0x2212},
      {m_certificatePaths.key, L"Preparing Private Key Certificate for load...", 0x2213},
  };
  for (const auto& c : certificates) {
    if (!ok || c.path.empty()) continue;
    stream.Clear();
    ok = ReadCertificateFile(c.path, stream);
    if (!ok) break;
    progress.SetStatus(c.status);
    ok = BlockDownload(stream, c.index, 0);
  }
  // The pointer refers to a local window and must be reset before that window goes, or the next
  // program load would use it.
  m_progress = nullptr;
  progress.DestroyWindow();
  return ok;
}

void CPelvane3Dlg::OnLoadWifiConfiguration() {
  const CString pattern = L"*.conf";
  const CString filter = L"Configuration Files (" + pattern + L")|" + pattern + L"||";
  CFileDialog dlg(TRUE, pattern, nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR, filter, this);
  dlg.m_ofn.lpstrTitle = L"Select configuration file to download.";
  dlg.m_ofn.lpstrInitialDir = L"C:\\";
  if (dlg.DoModal() != IDOK) return;
  const std::string path = FromCString(dlg.GetPathName());
  // The folder of the chosen file is where the certificate search starts: "C:\\cfg\\a.conf" gives
  // "C:\\cfg".
  const std::size_t cut = path.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
  MemFile stream;
  if (!ReadWpaConfiguration(path, stream)) return;
  if (!FindCertificateFiles(folder)) {
    AfxMessageBox(L"Could not find certificate file(s).");
    return;
  }
  if (!DownloadWifiConfiguration(stream))
    AfxMessageBox(L"Could not process certificate file(s).");
  else
    AfxMessageBox(L"WPA loaded successful.");
}

// ------------------------------------------------------------------- library

void CPelvane3Dlg::FillSoftwareTree() {
  const std::string prefix = kPrefix;
  moduleloader::FillLibraryTree(m_tree, LibraryFolder(g_ProgramFolder, kFolder),
                                {m_row == 0 ? moduleloader::LibraryGroup{prefix + "*.hex", HexEntry}
                                            : moduleloader::LibraryGroup{prefix + "*.ucf", UcfEntry},
                                 {"*.fsp", PackageEntry}},
                                &m_entryFiles, &m_folderName);
  m_selectedFile.clear();
  SetDlgItemText(IDC_P3_SELECTED, L"");
  Invalidate();
}

void CPelvane3Dlg::OnSelChangedTree(NMHDR*, LRESULT* result) {
  m_selectedFile = moduleloader::SelectedLibraryFile(m_tree, m_entryFiles);
  HTREEITEM item = m_tree.GetSelectedItem();
  // Top-level items are group headings, so only an item with a parent puts its text in the
  // selection box.
  SetDlgItemText(IDC_P3_SELECTED, item && m_tree.GetParentItem(item) ? m_tree.GetItemText(item) : CString());
  if (result) *result = 0;
}

void CPelvane3Dlg::OnDeviceItemChanged(NMHDR* nm, LRESULT* result) {
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(nm);
  // The list also reports changes other than selection, so the tree is rebuilt only when a row
  // becomes selected. Deselecting leaves m_row as it was.
  if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED) && change->iItem >= 0) {
    m_row = change->iItem;
    FillSoftwareTree();
  }
  if (result) *result = 0;
}

// Joins the folder found while filling the tree with the selected file. The callers first make
// sure through VersionSelected that there is a selection.
std::string CPelvane3Dlg::SelectedPath() const {
  return JoinFolder(LibraryFolder(g_ProgramFolder, "\\" + m_folderName), "\\" + m_selectedFile);
}

void CPelvane3Dlg::OnLoad() {
  CString box;
  if (!moduleloader::VersionSelected(*this, IDC_P3_SELECTED, m_selectedFile, &box)) return;
  LoadSelectedSoftware(SelectedPath());
}

void CPelvane3Dlg::OnInstall() {
  // This pattern and the extension list below must name the same types, and they match what
  // FillSoftwareTree lists for the row.
  const CString pattern = m_row == 0 ? L"*.hex;*.fsp" : L"*.ucf;*.fsp";
  if (!moduleloader::InstallLibraryFiles(
          this, m_row == 0 ? L".hex;.fsp" : L".ucf;.fsp", pattern,
          OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST))
    return;
  FillSoftwareTree();
}

void CPelvane3Dlg::OnDelete() {
  CString box;
  if (!moduleloader::VersionSelected(*this, IDC_P3_SELECTED, m_selectedFile, &box)) return;
  if (AfxMessageBox(L"Delete Version " + box, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const std::string path = SelectedPath();
  moduleloader::DeleteLibraryFile(path);
  FillSoftwareTree();
}

// ---------------------------------------------------------------------- life

BOOL CPelvane3Dlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CloseCanChannel();
  // Runs again after the two external windows: the list starts empty.
  moduleloader::SetUpDeviceList(m_deviceList, {L"BSM", L"Wifi"});
  FillSoftwareTree();
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  m_tree.ShowWindow(SW_SHOW);
  // The channel is not opened here but on the first tick, 1 ms later, when the dialog is already
  // set up.
  SetTimer(kTimer, 1, nullptr);
  Sleep(20);
  return TRUE;
}

void CPelvane3Dlg::OnTimer(UINT_PTR id) {
  if (id != kTimer) {
    CDialog::OnTimer(id);
    return;
  }
  // The timer is stopped during the work, because message boxes shown meanwhile still dispatch
  // timer messages and would start this again. It is set anew only at the end, so giving up or an
  // ended search stops the polling.
  KillTimer(kTimer);
  if (OpenOrAsk(m_channelMode) == ChannelOpen::GaveUp) return;
  DropRemovedChannel();
  if (m_versionPending && g_canHandle >= 0) {
    // Cleared before the search so the versions are read once per opened dialog, not every 10
    // seconds; TakeChannelBack sets it again.
    m_versionPending = false;
    const bool goesOn = Search(
        [this] {
          ReadSoftwareVersion(0);
          ReadSoftwareVersion(1);
          if (!Leaving()) CheckWifiCompatibility();
        },
        {IDC_P3_EDIT_CONFIGURATION, IDC_P3_LOG_WIFI, IDC_P3_LOAD_WIFI_CONFIGURATION, IDC_P3_LOAD, IDC_P3_INSTALL,
         IDC_P3_DELETE});
    if (!goesOn) return;
  }
  SetTimer(kTimer, 10000, nullptr);
}

void CPelvane3Dlg::GiveChannelUp() {
  // The timer goes first, since a tick after the close would open the channel again while the
  // other window needs it.
  KillTimer(kTimer);
  CloseCanChannel();
  g_canHandle = -1;
}

void CPelvane3Dlg::TakeChannelBack() {
  // Set before the dialog is initialised again, so that the first tick after reopening reads the
  // versions anew.
  m_versionPending = true;
  OnInitDialog();
}

void CPelvane3Dlg::OnEditConfiguration() {
  GiveChannelUp();
  CPelvane3 launcher;
  launcher.LaunchDisplayProgram();
  TakeChannelBack();
}

void CPelvane3Dlg::OnLogWifi() {
  GiveChannelUp();
  CPelvane3WiFiLogDlg log(this);
  log.DoModal();
  TakeChannelBack();
}
