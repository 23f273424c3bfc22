#include "truck/modules/LithBattery.h"
#include "support/ByteOrder.h"

#include <afxdlgs.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/Crc.h"
#include "truck/CanChannel.h"
#include "truck/DeviceImage.h"
#include "truck/MailboxCanopen.h"
#include "truck/LoadImage.h"
#include "truck/modules/ModuleLoaderDlg.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"

namespace lithbattery {

// Characters 4 to 6 of the file name select the device: "BMS3BMC1.bin" gives "BMC" and target 1.
// The comparison is case-sensitive. A name under seven characters or with another key gives 0 and
// leaves device unset. The number is also the sub-index of the download object and one more than
// the device's row in the list.
int LoadTarget(const std::string& fileName, std::string* device) {
  const std::string key = fileName.size() >= 7 ? fileName.substr(4, 3) : std::string();
  if (key == "BMC" || key == "BMU") {
    *device = key;
    return key == "BMC" ? 1 : 2;
  }
  if (key == "LIB") {
    *device = "LIBUI";
    return 3;
  }
  return 0;
}

// The seven data bytes go out in reverse order behind the sequence byte: piece[0] lands in
// frame[7] and piece[6] in frame[1]. In a short last piece the padding zeros therefore come
// directly after the sequence byte.
std::array<std::uint8_t, 8> SegmentFrame(std::uint8_t sequence, const std::uint8_t (&piece)[7]) {
  std::array<std::uint8_t, 8> frame{sequence};
  for (int i = 0; i < 7; ++i) frame[std::size_t(7 - i)] = piece[i];
  return frame;
}

}  // namespace lithbattery

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr const char* kFolder = "\\ModelBMS";
// A block has at most 127 segments of seven bytes, 889 bytes in all.
constexpr std::size_t kBlockBytes = 127 * 7;

using moduleloader::EndsWithNoCase;

// Builds the tree text by replacing the extension with the suffix: "BMS3.fsp" becomes "BMS3pkg". A
// file with another extension gives an empty text.
std::wstring Without(const std::string& file, const char* extension, const char* suffix) {
  if (!EndsWithNoCase(file, extension)) return {};
  return ToCString(file.substr(0, file.size() - std::strlen(extension)) + suffix).GetString();
}

std::wstring BinaryEntry(const std::string& file, const void*) { return Without(file, ".bin", ""); }
std::wstring PackageEntry(const std::string& file, const void*) { return Without(file, ".fsp", "pkg"); }
std::wstring UploadEntry(const std::string& file, const void*) { return Without(file, ".trk", " Upload"); }

}  // namespace

BEGIN_MESSAGE_MAP(CLithBattery, CModuleChannelDlg)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_LITH_LOAD, &CLithBattery::OnLoad)
ON_BN_CLICKED(IDC_LITH_INSTALL, &CLithBattery::OnInstall)
ON_BN_CLICKED(IDC_LITH_DELETE, &CLithBattery::OnDelete)
ON_BN_CLICKED(IDC_LITH_EXIT, &CLithBattery::OnExit)
ON_BN_CLICKED(IDC_LITH_GENERAL_LOG, &CLithBattery::OnGeneralLog)
ON_BN_CLICKED(IDC_LITH_FAULT_LOG, &CLithBattery::OnFaultLog)
ON_BN_CLICKED(IDC_LITH_CLEAR_HISTORY, &CLithBattery::OnClearHistory)
ON_NOTIFY(TVN_SELCHANGED, IDC_LITH_TREE, &CLithBattery::OnSelChangedTree)
END_MESSAGE_MAP()

CLithBattery::CLithBattery(CWnd* parent) : CModuleChannelDlg(IDD_LITH_BATTERY, parent), m_loader(new CTivaProcess) {
  RegisterModuleResources();
  // The receive thread: block upload segments and the status frame. The
  // replies to requests are taken by the link itself.
  m_link.onFrame = [this](const KVX_CAN_MSG& frame) {
    // Runs on the receive thread, so everything below shares its data with the dialog thread under
    // this lock.
    std::lock_guard<std::mutex> hold(m_lock);
    if (frame.id == 0x19C) {
      std::memcpy(m_status.data(), frame.msg, 8);
      return;
    }
    // 0x580 plus the node is the id of the battery's SDO answers. Outside an armed block they are
    // ignored here.
    if (frame.id != 0x580u + kNode || !m_receiving) return;
    ++m_count;
    // Seven data bytes follow the sequence byte. The limit keeps surplus segments from growing the
    // block beyond 889 bytes.
    if (m_count <= 127) m_block.insert(m_block.end(), frame.msg + 1, frame.msg + 8);
    const std::uint8_t seq = frame.msg[0];
    // Bit 7 marks the last segment of the whole upload and 127 the end of a full block. A number
    // equal to the count so far means more is to come; any other number shows a lost or repeated
    // segment.
    if (seq & 0x80) {
      m_lastSeen = true;
    } else if (seq == 127) {
    } else if (seq == m_count) {
      return;
    } else {
      m_sequenceError = true;
    }
    // Disarmed before the waiting thread wakes, so a late frame cannot change the block while it
    // is being copied out.
    m_receiving = false;
    m_blockEnded = true;
    m_blockDone.notify_all();
  };
}

CLithBattery::~CLithBattery() {
  // The receive callback writes to members of this object, so the channel is ended before they are
  // destroyed.
  EndChannel();
  delete m_loader;
}

void CLithBattery::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LITH_TREE, m_tree);
  DDX_Control(pDX, IDC_LITH_DEVICES, m_deviceList);
}

// ------------------------------------------------------------------ requests

bool CLithBattery::Send(const sdo::Request& request) {
  if (m_link.Send(kNode, request)) return true;
  AfxMessageBox(L"Unable to send SDO");
  return false;
}

bool CLithBattery::Exchange(const sdo::Request& request, DWORD timeoutMs, int tries, bool anyReply) {
  switch (m_link.Exchange(kNode, request, timeoutMs, tries, anyReply)) {
    case ModuleCanLink::Result::kOk:
      return true;
    case ModuleCanLink::Result::kAborted: {
      const KVX_CAN_MSG reply = m_link.Reply();
      const std::uint32_t code = support::load_le32(reply.msg + 4);
      if (std::memcmp(reply.msg + 1, request.Bytes() + 1, 3) == 0 && code == 0x08000024)
        AfxMessageBox(L"No Data exists for log file.");
      return false;
    }
    default:
      return false;
  }
}

bool CLithBattery::ReadVersion(int sub, CString* text) {
  if (!Exchange(sdo::Upload({0x2203, std::uint8_t(sub)}), 500)) return false;
  const KVX_CAN_MSG reply = m_link.Reply();
  text->Format(L"%01d.%01d.%01d", int(reply.msg[4]), int(reply.msg[5]), int(reply.msg[6]));
  return true;
}

bool CLithBattery::ReadVersions() {
  CString text;
  // No answer here means no battery, and the caller ends the dialog on the first connection. Later
  // failures only put ?.?.? in the row of the device concerned.
  if (!ReadVersion(1, &text)) return false;
  // The battery answers its first request late: ask once or twice more.
  for (int i = 0; i < 2 && !ReadVersion(1, &text); ++i) {
  }
  for (int sub = 1; sub <= 3; ++sub)
    m_deviceList.SetItemText(sub - 1, 1, ReadVersion(sub, &text) ? text : CString(L"?.?.?"));
  return true;
}

// ------------------------------------------------------------------ download

bool CLithBattery::Restarting() {
  // Judges by the last status frame received, which the receive thread may be replacing at this
  // moment.
  std::lock_guard<std::mutex> hold(m_lock);
  return (m_status[2] & 0x20) != 0;
}

bool CLithBattery::DownloadImage(const std::vector<std::uint8_t>& image, int target, const std::string& device) {
  const auto size = std::uint32_t(image.size());
  CProgressDlg progress(TRUE);
  progress.Create(this);
  progress.SetWindowText(L"Loading Software Version ");
  progress.SetStatus(ToCString("Loading " + device + " software"));
  const int steps = int(size / 7) + 1003;
  progress.SetRange32(0, steps);
  progress.SetStep(1);
  progress.SetPos(0);
  auto fail = [&] {
    progress.DestroyWindow();
    return false;
  };

  if (!Exchange(sdo::BlockDownloadStart({0x2205, std::uint8_t(target)}, size), 500)) return fail();
  KVX_CAN_MSG reply = m_link.Reply();
  if ((reply.msg[0] & 0xA0) != 0xA0) return fail();
  m_crcSupported = (reply.msg[0] & 0x04) != 0;
  m_blockSize = reply.msg[4];
  progress.StepIt();

  std::size_t at = 0;
  std::uint8_t sequence = 0;
  int unused = 0;
  for (;;) {
    sequence = std::uint8_t(sequence % 127 + 1);
    std::uint8_t piece[7] = {};
    const std::size_t n = std::min<std::size_t>(7, image.size() - at);
    std::memcpy(piece, image.data() + at, n);
    at += n;
    const bool last = at >= image.size();
    // The battery takes a segment's bytes last first.
    const auto frame = lithbattery::SegmentFrame(std::uint8_t(sequence | (last ? 0x80 : 0)), piece);
    const sdo::Request segment = sdo::BlockSegment(sequence, last, frame.data() + 1);
    if (last) {
      unused = int(7 - n);
      if (m_link.Exchange(kNode, segment, 2000, 1) != ModuleCanLink::Result::kOk) return fail();
      reply = m_link.Reply();
      if (reply.msg[0] != 0xA2 || reply.msg[1] != sequence) return fail();
      progress.StepIt();
      break;
    }
    if (sequence == 127) {
      m_link.Exchange(kNode, segment, 100, 1);  // goes on whether or not it is acknowledged
    } else if (!m_link.Send(kNode, segment)) {
      return fail();
    }
    progress.StepIt();
    m_sleep(10);
  }

  const std::uint16_t crc = m_crcSupported ? support::crc16_8021(image.data(), image.size()) : 0;
  if (!Exchange(sdo::BlockDownloadEnd(unsigned(unused), crc), 2000)) return fail();
  if (!(m_link.Reply().msg[0] & 0x01)) return fail();
  progress.StepIt();
  m_sleep(1000);

  progress.SetStatus(L"Restarting system software.");
  int step = 0;
  for (; step < 1000; ++step) {
    if (step % 25 == 0 && !Restarting()) break;
    progress.StepIt();
    m_sleep(200);
  }
  m_restartSteps = step;
  for (int pos = progress.m_bar.GetPos(); pos < steps; ++pos) {
    progress.StepIt();
    m_sleep(5);
  }
  m_sleep(1000);
  progress.DestroyWindow();
  return true;
}

// ---------------------------------------------------------------------- logs

void CLithBattery::ArmBlock() {
  // Call this before sending the frame that starts a block; segments that arrive unarmed are
  // dropped and the count would no longer match. It leaves m_lastSeen alone, which UploadLog
  // resets at its end.
  std::lock_guard<std::mutex> hold(m_lock);
  m_receiving = true;
  m_blockEnded = false;
  m_sequenceError = false;
  m_count = 0;
  m_block.clear();
}

CLithBattery::Block CLithBattery::WaitBlock(DWORD timeoutMs) {
  std::unique_lock<std::mutex> hold(m_lock);
  // The condition also covers a block that ended before the wait began. The timeout applies to the
  // whole block, not to a single segment.
  if (!m_blockDone.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return m_blockEnded; })) {
    m_receiving = false;
    return Block::kTimeout;
  }
  return m_sequenceError ? Block::kMismatch : Block::kDone;
}

void CLithBattery::UploadLog(int kind) {
  const std::string name = kind == 1 ? "GeneralLog.txt" : "FaultLog.txt";
  const std::string path = JoinFolder(LibraryFolder(g_ProgramFolder, kFolder), "\\" + name);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    AfxMessageBox(ToCString("Unable to open file " + name), MB_ICONERROR);
    return;
  }
  CString error = L"Unable to upload.";
  if (!Exchange(sdo::BlockUploadStart({0x2810, std::uint8_t(kind)}, 127, false), 50)) {
    AfxMessageBox(error);
    return;
  }
  const KVX_CAN_MSG reply = m_link.Reply();
  const std::uint32_t size = reply.msg[0] == 0xC2 ? support::load_le32(reply.msg + 4) : 0;
  ArmBlock();
  if (!Send(sdo::BlockUploadGo())) return;
  CProgressDlg progress(TRUE);
  progress.Create(this);
  progress.SetWindowText(L"Uploading Software Version ");
  progress.SetStatus(L"Uploading ");
  progress.SetRange32(0, int(size));
  bool ok = false;
  for (;;) {
    const Block result = WaitBlock(10000);
    if (result != Block::kDone) {
      error = result == Block::kTimeout ? L"Unable to Upload: No response from device."
                                        : L"Unable to Upload: Segment Mismatch.";
      break;
    }
    std::vector<std::uint8_t> block;
    bool last;
    int count;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      block = m_block;
      last = m_lastSeen;
      count = m_count;
    }
    const sdo::Request ack = sdo::BlockUploadAck(std::uint8_t(count), 127);
    if (last) {
      if (!Exchange(ack, 1000, 10, true)) break;
      const int unused = m_link.Reply().msg[0] >> 2 & 7;
      Send(sdo::BlockUploadEnd());
      const std::size_t used = std::min(block.size(), std::size_t(std::max(0, count * 7 - unused)));
      file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(used));
      ok = true;
      break;
    }
    file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min(block.size(), kBlockBytes)));
    file.flush();
    progress.OffsetPos(int(block.size()));
    ArmBlock();
    if (!Send(ack)) break;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_receiving = false;
    m_lastSeen = false;
  }
  progress.DestroyWindow();
  file.close();
  if (ok) {
    AfxMessageBox(L"Upload Success!");
    return;
  }
  AfxMessageBox(L"blk error");
  AfxMessageBox(error);
}

void CLithBattery::ClearHistory() {
  const sdo::Request request = sdo::Upload({0x2810, 1});
  switch (m_link.Exchange(kNode, request, 500, 10, true)) {
    case ModuleCanLink::Result::kNoReply:
      return;
    default: {
      const KVX_CAN_MSG reply = m_link.Reply();
      if (std::memcmp(reply.msg + 1, request.Bytes() + 1, 3) == 0 && reply.msg[0] != 0x80)
        AfxMessageBox(L"Success! General logs have been cleared.");
      else
        AfxMessageBox(L"Failure! General logs did not clear.");
    }
  }
}

// ------------------------------------------------------------------- library

void CLithBattery::FillSoftwareTree() {
  const std::string folder = LibraryFolder(g_ProgramFolder, kFolder);
  // The file patterns come from the folder name: for ModelBMS they are "BMS*.bin" and
  // "ModelBMS*.trk", so renaming the folder changes which files are listed.
  const std::string name = folder.substr(folder.find_last_of("/\\") + 1);
  const std::string last3 = name.size() >= 3 ? name.substr(name.size() - 3) : name;
  const std::string last8 = name.size() >= 8 ? name.substr(name.size() - 8) : name;
  moduleloader::FillLibraryTree(
      m_tree, folder, {{last3 + "*.bin", BinaryEntry}, {"BMS*.fsp", PackageEntry}, {last8 + "*.trk", UploadEntry}},
      &m_entryFiles, &m_folderName);
  Invalidate();
}

void CLithBattery::OnSelChangedTree(NMHDR*, LRESULT* result) {
  m_selectedFile = moduleloader::SelectedLibraryFile(m_tree, m_entryFiles);
  HTREEITEM item = m_tree.GetSelectedItem();
  // Only an entry below a folder item counts as a version; selecting a top-level item empties the
  // field.
  SetDlgItemText(IDC_LITH_SELECTED, item && m_tree.GetParentItem(item) ? m_tree.GetItemText(item) : CString());
  if (result) *result = 0;
}

void CLithBattery::OnLoad() {
  CString box;
  if (!moduleloader::VersionSelected(*this, IDC_LITH_SELECTED, m_selectedFile, &box)) return;
  std::string device;
  // The file name alone decides which device is loaded, so an unknown name is refused before the
  // file is opened.
  const int target = lithbattery::LoadTarget(m_selectedFile, &device);
  if (target == 0) {
    AfxMessageBox(L"File name must be named in Zirova format... BMS3\"device name\"... Load failed.");
    return;
  }
  const std::string path = JoinFolder(LibraryFolder(g_ProgramFolder, "\\" + m_folderName), "\\" + m_selectedFile);
  if (EndsWithNoCase(path, ".fsp")) {
    MemFile image;
    // The battery takes no package: it is read and checked, and the user is
    // told that nothing was loaded.
    if (m_loader->LoadPackageFile(path, image)) AfxMessageBox(moduleloader::kPackageNotLoaded);
    return;
  }
  std::vector<std::uint8_t> image;
  const FileRead read = ReadUserFile(path, CMailboxCanopen::kMaxPackageEntry, image);
  if (!read) {
    AfxMessageBox(read.fault == FileRead::Fault::kOpen ? CString(L"Unable to open file") : ToCString(read.Text(path)));
    return;
  }
  // The image is whole before the controller's download starts.
  DeviceImage checked = DeviceImage::Plain(CMailboxCanopen::kMaxPackageEntry);
  checked.Append(image.size());
  if (const DeviceImage::Fault fault = checked.Check(read.whole); fault != DeviceImage::Fault::kNone) {
    AfxMessageBox(ToCString(DeviceImage::FaultText(fault)), MB_ICONERROR);
    return;
  }
  if (DownloadImage(image, target, device)) {
    AfxMessageBox(L"Download Success.");
    // Asks the battery again, so the list shows what it now reports and not what the file name
    // promised.
    ReadVersions();
  } else {
    AfxMessageBox(L"Download Failed, Re-key truck to try again");
  }
}

void CLithBattery::OnInstall() {
  const CString pattern = L"*.bin;*.fsp";
  if (!moduleloader::InstallLibraryFiles(
          this, L"bin;fsp", pattern, OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST))
    return;
  FillSoftwareTree();
}

void CLithBattery::OnDelete() {
  CString box;
  if (!moduleloader::VersionSelected(*this, IDC_LITH_SELECTED, m_selectedFile, &box)) return;
  if (AfxMessageBox(L"Delete Version " + box, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const std::string path = JoinFolder(LibraryFolder(g_ProgramFolder, "\\" + m_folderName), "\\" + m_selectedFile);
  moduleloader::DeleteLibraryFile(path);
  SetDlgItemText(IDC_LITH_SELECTED, L"");
  // Cleared together with the field, so a following Load or Delete cannot name the file just
  // removed.
  m_selectedFile.clear();
  FillSoftwareTree();
}

// ---------------------------------------------------------------------- life

BOOL CLithBattery::OnInitDialog() {
  CDialog::OnInitDialog();
  CloseCanChannel();
  moduleloader::SetUpDeviceList(m_deviceList, {L"BMC", L"BMU", L"LIBUI"});
  FillSoftwareTree();
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  // Opening the channel may ask the user and the search takes time, so both are left to the first
  // timer message, after initialisation has returned.
  SetTimer(kTimer, 1, nullptr);
  return TRUE;
}

void CLithBattery::OnTimer(UINT_PTR id) {
  if (id != kTimer) {
    CDialog::OnTimer(id);
    return;
  }
  // Stopped first, because the steps below may show windows that process messages, and another
  // timer message would enter this handler again. Each way out then decides whether to start it:
  // 100 ms for a retry, 10 seconds while open, not at all after giving up.
  KillTimer(kTimer);
  switch (OpenOrAsk(kChannelMode)) {
    case ChannelOpen::GaveUp:
      return;
    case ChannelOpen::Retry:
      SetTimer(kTimer, 100, nullptr);
      return;
    case ChannelOpen::Open:
      break;
  }
  DropRemovedChannel();
  if (m_firstConnection && g_canHandle >= 0) {
    // Cleared before the search, so the versions are read automatically only once, even when a
    // removed channel is opened again later.
    m_firstConnection = false;
    bool read = false;
    if (!Search([&] { read = ReadVersions(); }, {IDC_LITH_LOAD, IDC_LITH_INSTALL, IDC_LITH_DELETE, IDC_LITH_GENERAL_LOG,
                                                 IDC_LITH_FAULT_LOG, IDC_LITH_CLEAR_HISTORY}))
      return;
    if (!read) {
      EndChannel();
      EndDialog(-2);
      AfxMessageBox(L"Unable to communicate with battery.");
      return;
    }
  }
  SetTimer(kTimer, 10000, nullptr);
}

void CLithBattery::OnExit() {
  // While a search is running the exit is handed over and OnExit runs again from the callback, so
  // the channel is not ended under the search.
  if (EndAfterSearch([this] { OnExit(); })) return;
  EndChannel();
  EndDialog(IDOK);
}
