// The amplifier software half of the side-loader dialog: the library, and
// loads and uploads by SDO block transfer.
#include <afxdlgs.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "truck/DeviceImage.h"
#include "truck/MailboxCanopen.h"
#include <w32/paths.h>

#include "truck/shell/SideLoader.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"
#include "support/ByteOrder.h"

namespace sideloader {

namespace {

// Little-endian read, the counterpart of Put32 below.
std::uint32_t Get32(const std::uint8_t* p) { return support::load_le32(p); }

// Appends the least significant byte first, so 0x00000102 goes out as 02 01 00 00, the order Get32
// reads back.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

bool EndsWith(const CString& text, const wchar_t* tail) {
  const int n = int(std::wcslen(tail));
  return text.GetLength() >= n && text.Right(n) == tail;
}

}  // namespace

// The file is two little-endian 32-bit sizes followed by the two parts back to back. The sizes
// must account for the rest of the file exactly: 20 bytes with sizes 5 and 7 are accepted, with 5
// and 6 refused. On refusal the image is left untouched.
bool ParseTwoPartImage(const std::vector<std::uint8_t>& file, TwoPartImage* image) {
  if (file.size() < 8) return false;
  // Held in 64 bits so that the sum of the sizes cannot wrap; in 32 bits 0xFFFFFFFF + 9 would come
  // out as 8.
  const std::uint64_t size1 = Get32(file.data()), size2 = Get32(file.data() + 4);
  const std::uint64_t body = file.size() - 8;
  if (size1 > body || size2 > body || size1 + size2 != body) return false;
  image->part1.assign(file.begin() + 8, file.begin() + 8 + std::ptrdiff_t(size1));
  image->part2.assign(file.begin() + 8 + std::ptrdiff_t(size1), file.end());
  return true;
}

// The inverse of ParseTwoPartImage. An empty second part gives a header whose second size is 0,
// which the parser accepts.
std::vector<std::uint8_t> MakeTwoPartImage(const std::vector<std::uint8_t>& part1,
                                           const std::vector<std::uint8_t>& part2) {
  std::vector<std::uint8_t> out;
  Put32(out, std::uint32_t(part1.size()));
  Put32(out, std::uint32_t(part2.size()));
  out.insert(out.end(), part1.begin(), part1.end());
  out.insert(out.end(), part2.begin(), part2.end());
  return out;
}

CString VersionEntry(const std::string& fileName) {
  CString text = ToCString(fileName.size() > 7 ? fileName.substr(7) : std::string());
  // FillVersionList passes upper-case names, while the comparison in EndsWith is case-sensitive
  // and uses lower-case extensions.
  text.MakeLower();
  const wchar_t* suffix = L"";
  if (EndsWith(text, L".cbf")) {
    text = text.Left(text.GetLength() - 4);
  } else if (EndsWith(text, L".trk")) {
    text = text.Left(text.GetLength() - 4);
    suffix = L" Upload";
  } else if (EndsWith(text, L".fsp")) {
    text = text.Left(text.GetLength() - 4);
    suffix = L"pkg";
  }
  text.Insert(std::min(2, text.GetLength()), L'.');
  return L"Version " + text + suffix;
}

bool IsPackageEntry(const CString& entry) { return EndsWith(entry, L"pkg"); }

// Rebuilds the file name from a text made by VersionEntry: "Version 05.12 Upload" with model 1234
// and lift false gives "1234TPA0512.trk". The extension comes from the entry's ending, which is
// cut off before the digits are used.
std::string EntryFileName(const CString& entry, const std::string& model, bool lift) {
  CString text = entry;
  const wchar_t* extension = L".cbf";
  if (EndsWith(text, L"Upload")) {
    extension = L".trk";
    text.Replace(L" Upload", L"");
  } else if (IsPackageEntry(text)) {
    extension = L".fsp";
    text = text.Left(text.GetLength() - 3);
  }
  text.Replace(L"Version ", lift ? L"LPA" : L"TPA");
  // Done before the extension is appended, so that the extension keeps its dot.
  text.Remove(L'.');
  return model + FromCString(text) + FromCString(extension);
}

// The last two decimal digits are the part behind the dot: 512 gives "5.12" and 1234 gives
// "12.34". Numbers of one or two digits stay without a dot.
CString VersionText(std::uint16_t word) {
  CString text;
  text.Format(L"%d", int(word));
  if (text.GetLength() > 2) text.Insert(text.GetLength() - 2, L'.');
  return text;
}

// Turns the shown version into the digits of an upload's file name: "5.12" becomes "0512", and an
// empty column becomes "0000". More than four digits are kept as they are.
std::string UploadDigits(const CString& versionColumn) {
  std::string digits;
  // The cast keeps negative char values away from isdigit, whose behaviour is undefined for them.
  for (char c : FromCString(versionColumn))
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

}  // namespace sideloader

namespace {

constexpr int kLeftTraction = 0x26;
// UploadPart tests for more than this number, so the fourth empty block in a row ends the upload.
constexpr int kMaxEmptyBlocks = 3;

// The answer a step waits for: its command byte or an abort. Another reply
// for the same object (a late one of an earlier step) is passed over.
CSideLoader::ReplyTest AnswerOrAbort(std::uint8_t command) {
  return [command](const KVX_CAN_MSG& m) { return m.msg[0] == command || m.msg[0] == 0x80; };
}

bool IsAmplifier(int node) { return node == 0x26 || node == 0x27 || node == 0x28; }

// The segments of one block download part, without the window: the number of
// data bytes the last segment carries unused.
int UnusedInLast(std::size_t size) { return size == 0 ? 0 : int((7 - size % 7) % 7); }

}  // namespace

std::string CSideLoader::LibraryFolderPath() const {
  return LibraryFolder(g_ProgramFolder, "\\Model" + FromCString(m_softwareModel));
}

// Node 0x28 uses the LPA names and the other nodes the TPA names, the same split that
// FillVersionList makes when it searches the folder.
std::string CSideLoader::ChosenEntryPath(const CString& entry) const {
  return JoinFolder(LibraryFolderPath(),
                    "\\" + sideloader::EntryFileName(entry, FromCString(m_softwareModel), m_selectedAmplifier == 0x28));
}

// Rebuilds the list from the files on disk. With refresh set, as after a load, the version of the
// selected amplifier is updated too, and the parameters are read again if the left traction
// amplifier is selected and reachable.
void CSideLoader::FillVersionList(bool refresh) {
  m_versions.ResetContent();
  const bool traction = m_selectedAmplifier == 0x26 || m_selectedAmplifier == 0x27;
  const std::string pattern = FromCString(m_softwareModel) + (traction ? "TPA*.*" : "LPA*.*");
  CFileFind find;
  BOOL more = find.FindFile(ToCString(JoinFolder(LibraryFolderPath(), "\\" + pattern)));
  std::vector<std::string> names;
  while (more) {
    // CFileFind has file details only after FindNextFile, whose result tells whether another file
    // follows. The last file is therefore handled in the loop pass where more is already FALSE.
    more = find.FindNextFile();
    if (find.IsDirectory() || find.IsDots()) continue;
    CString name = find.GetFileName();
    name.MakeUpper();
    names.push_back(FromCString(name));
  }
  // Each entry goes in at the top, so the list shows the files in the reverse of the order in
  // which they were found.
  for (const std::string& name : names) m_versions.InsertString(0, sideloader::VersionEntry(name));
  if (!refresh) return;
  UpdateAmplifierVersion(m_selectedAmplifier);
  if (m_selectedAmplifier == kLeftTraction && m_leftTractionReachable) OnReadParameters();
}

// For model 1234 and node 0x28 the dialog's pattern is "1234LPA*.cbf;1234LPA*.fsp". The list is
// filled again even if the dialog was cancelled.
void CSideLoader::OnInstallSoftware() {
  if (!IsAmplifier(m_selectedAmplifier)) {
    AfxMessageBox(L"Please select a amplifier", MB_OK);
    return;
  }
  const CString kind = m_selectedAmplifier == 0x28 ? L"LPA" : L"TPA";
  const CString pattern = m_softwareModel + kind + L"*.cbf;" + m_softwareModel + kind + L"*.fsp";
  CInstallDlg dlg(TRUE, L"cbf;fsp", pattern, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST,
                  L"Firmware Files (" + pattern + L")|" + pattern + L"||", this);
  if (dlg.DoModal() == IDOK) dlg.InstallSoftware();
  FillVersionList(false);
}

void CSideLoader::OnDeleteSoftware() {
  CString entry;
  m_versions.GetWindowText(entry);
  if (entry.IsEmpty()) {
    AfxMessageBox(L"Please select a software version to to delete.", MB_OK);
    return;
  }
  if (AfxMessageBox(L"Delete " + entry, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const std::string path = ChosenEntryPath(entry);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // DeleteFile refuses a read-only file, so that one attribute is removed first and the others are
  // kept. A file that does not exist skips this step and ends in the error message below.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) AfxMessageBox(L"Unable to delete file.", MB_OK | MB_ICONERROR);
  FillVersionList(false);
}

// The list is refreshed with the amplifier's version whether the user agreed, declined or the load
// failed.
void CSideLoader::OnLoadSoftware() {
  CString entry;
  m_versions.GetWindowText(entry);
  if (!IsAmplifier(m_selectedAmplifier) || entry.IsEmpty()) {
    AfxMessageBox(L"Please select a amplifier and software version to load", MB_OK);
    return;
  }
  const std::string path = ChosenEntryPath(entry);
  if (AfxMessageBox(L"Load Power amplifiler with " + entry + L"\nAre you sure?", MB_YESNO) == IDYES)
    LoadAmplifierSoftware(path);
  FillVersionList(true);
}

// A time of zero returns at once, without the yield that Sleep(0) would make.
void CSideLoader::Pause(DWORD ms) {
  if (ms) Sleep(ms);
}

// m_progress is set only while a load or an upload has its dialog open; at other times the text is
// dropped.
void CSideLoader::SetProgressStatus(const wchar_t* text) {
  if (m_progress) m_progress->SetStatus(text);
}

// A CANopen NMT command: identifier 0, command 0x80 for pre-operational, then the node. Nodes do
// not acknowledge NMT commands, so the pause is what gives the node time to change state.
void CSideLoader::SendPreOperational(int node) {
  m_request = KVX_CAN_MSG{};
  m_request.id = 0;
  m_request.length = 2;
  m_request.msg[0] = 0x80;
  m_request.msg[1] = std::uint8_t(node);
  SendFrame();
  Pause(m_timings.nmtPauseMs);
}

bool CSideLoader::WriteProgramUnlock() {
  const sdo::Request rq = sdo::Download({0x3329, 0}, std::uint32_t(m_programUnlock));
  return SdoRequest(m_selectedAmplifier, rq, m_timings.attemptMs, true, 10, AnswerOrAbort(0x60)) &&
         Reply().msg[0] == 0x60;
}

bool CSideLoader::BlockDownloadInitiate(std::uint32_t size) {
  const sdo::Request rq = sdo::BlockDownloadStart({0x3329, 0}, size);
  return SdoRequest(m_selectedAmplifier, rq, m_timings.attemptMs, true, 10, AnswerOrAbort(0xA0)) &&
         Reply().msg[0] == 0xA0;
}

// The low seven bits of number are the position in the block, counted from 1, and bit 7 marks the
// last segment of the part. Segments are sent without waiting for a reply because the protocol
// acknowledges whole blocks only.
bool CSideLoader::BlockDownloadSegment(std::uint8_t number, const std::uint8_t* data, std::size_t n) {
  // Clearing the frame first zero-fills the bytes that a short last segment leaves unused.
  m_request = KVX_CAN_MSG{};
  m_request.id = 0x600u | std::uint32_t(m_selectedAmplifier);
  m_request.length = 8;
  m_request.msg[0] = number;
  std::memcpy(m_request.msg + 1, data, std::min<std::size_t>(n, 7));
  return SendFrame();
}

bool CSideLoader::BlockDownloadEnd(int unused) {
  if (!SdoRequest(m_selectedAmplifier, sdo::BlockDownloadEnd(unsigned(unused)), m_timings.attemptMs, true))
    return false;
  return Reply().msg[0] != 0x80;
}

// 0x81 is the NMT command to reset a node. The wait for its restart is made only if the frame went
// out.
void CSideLoader::ResetAmplifierNode() {
  m_request = KVX_CAN_MSG{};
  m_request.length = 2;
  m_request.msg[0] = 0x81;
  m_request.msg[1] = std::uint8_t(m_selectedAmplifier);
  if (SendFrame()) Pause(m_timings.resetWaitMs);
}

void CSideLoader::PauseAfterLoad() {
  Pause(m_timings.defaultsPauseMs);
  Pause(m_timings.defaultsWaitMs);
}

// One part of a load: initiate, the blocks of up to 127 segments with their
// acknowledgements, the end.
bool CSideLoader::TransferPart(const std::vector<std::uint8_t>& part) {
  // An empty part is still announced with size 0; the loop below is then skipped and the end
  // request follows at once.
  if (!BlockDownloadInitiate(std::uint32_t(part.size()))) return false;
  const std::uint32_t ackId = 0x580u | std::uint32_t(m_selectedAmplifier);
  std::size_t pos = 0;
  // With 127 segments of 7 bytes, a 1000-byte part goes out as a block of 889 bytes and one of
  // 111. The second has 16 segments, the last of which carries 6 bytes, so the end request reports
  // 1 unused byte.
  while (pos < part.size()) {
    const std::size_t blockBytes = std::min(sideloader::kBlockBytes, part.size() - pos);
    if (m_progress) m_progress->OffsetPos(int(blockBytes));
    // Segment numbers start again at 1 in each block.
    std::uint8_t number = 0;
    for (std::size_t sent = 0; sent < blockBytes; sent += 7) {
      const std::size_t n = std::min<std::size_t>(7, part.size() - pos - sent);
      const bool last = pos + sent + n == part.size();
      ++number;
      // The acknowledgement is armed before the block's last segment goes out.
      // A block acknowledgement names the last segment, not the object. One
      // that names more segments than this block has is a late copy of an
      // earlier block's and is passed over; one that names fewer fails below.
      if (last || number == sideloader::kSegmentsPerBlock)
        Arm(ackId, false, false,
            [number](const KVX_CAN_MSG& m) { return (m.msg[0] == 0xA2 && m.msg[1] <= number) || m.msg[0] == 0x80; });
      if (!BlockDownloadSegment(std::uint8_t(number | (last ? 0x80 : 0)), part.data() + pos + sent, n)) return false;
      Pause(m_timings.segmentPauseMs);
    }
    if (!WaitArmed(m_timings.blockAckMs)) {
      AfxMessageBox(L"No response from Traction Amplifier", MB_OK);
      return false;
    }
    const KVX_CAN_MSG ack = Reply();
    // A lower number means that the amplifier missed a segment. The block is not repeated; the
    // whole load fails.
    if (ack.msg[0] != 0xA2 || ack.msg[1] != number) return false;
    pos += blockBytes;
  }
  return BlockDownloadEnd(UnusedInLast(part.size()));
}

// The file is read and checked in full before the first frame is sent, so a bad file leaves the
// amplifiers as they are. After that the order is pre-operational, unlock, part 1, part 2, and
// then two resets with a pause between them.
void CSideLoader::LoadAmplifierSoftware(const std::string& path) {
  if (path.find(".fsp") != std::string::npos) {
    // A package holds the images of a vehicle manager's devices, not an
    // amplifier's two parts: nothing is sent, and the user is told so.
    AfxMessageBox(
        L"A software package cannot be loaded into a power amplifier.\nSelect an amplifier software "
        L"version (.cbf or Upload).",
        MB_OK | MB_ICONINFORMATION);
    return;
  }
  char resolved[4096];
  const std::string local = W32ResolvePathA(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
  // The header's two sizes and the two parts, at most the package bound.
  std::vector<std::uint8_t> file;
  const FileRead read = ReadUserFile(local, CMailboxCanopen::kMaxPackageTotal + 8, file);
  if (!read) {
    AfxMessageBox(read.fault == FileRead::Fault::kOpen ? CString(L"Unable to open file") : ToCString(read.Text(path)),
                  MB_OK);
    return;
  }
  sideloader::TwoPartImage image;
  if (!sideloader::ParseTwoPartImage(file, &image)) {
    AfxMessageBox(L"Bad or Corrupted load file", MB_OK);
    return;
  }
  // One part may be empty, not both: the image holds software before the
  // amplifiers go pre-operational and the program guard is written.
  DeviceImage checked = DeviceImage::Plain(CMailboxCanopen::kMaxPackageTotal);
  checked.Append(image.part1.size() + image.part2.size());
  if (const DeviceImage::Fault fault = checked.Check(read.whole); fault != DeviceImage::Fault::kNone) {
    AfxMessageBox(ToCString(DeviceImage::FaultText(fault)), MB_ICONSTOP);
    return;
  }
  SendPreOperational(m_selectedAmplifier);
  // The left traction amplifier is put into pre-operational as well when another node is the
  // target; if it is the target, the frame above was enough.
  if (m_selectedAmplifier != kLeftTraction) SendPreOperational(kLeftTraction);
  Pause(m_timings.preOpPauseMs);
  CProgressDlg progress(TRUE);
  // m_progress points at a local dialog, so it has to be null again before this function returns.
  // If Create fails it stays null, and TransferPart and SetProgressStatus skip the display.
  if (progress.Create(this)) m_progress = &progress;
  progress.SetWindowText(L"Loading Software Version ");
  SetProgressStatus(L"Loading power amplifier software");
  progress.SetRange32(0, int(image.part1.size() + image.part2.size()));
  progress.SetPos(0);
  // The evaluation stops at the first failure: no data goes out unless the unlock was accepted,
  // and part 2 starts only after part 1 was closed.
  const bool loaded = WriteProgramUnlock() && TransferPart(image.part1) && TransferPart(image.part2);
  if (!loaded) AfxMessageBox(L"Power amplifier not loaded", MB_OK);
  SetProgressStatus(L"Restarting ampilfier and acquiring version ");
  // Runs after a failed transfer too, so that the target is restarted either way.
  ResetAmplifierNode();
  SetProgressStatus(L"Resetting parameter defaults ");
  PauseAfterLoad();
  SetProgressStatus(L"Restarting ampilfier and acquiring version ");
  ResetAmplifierNode();
  m_progress = nullptr;
  progress.DestroyWindow();
}

void CSideLoader::OnUploadSoftware() {
  if (!IsAmplifier(m_selectedAmplifier)) {
    AfxMessageBox(L"Please select a amplifier to upload", MB_OK);
    return;
  }
  // Without a row for the amplifier the version text is empty, and the file is named with the
  // digits 0000.
  const int row = AmplifierRow(m_selectedAmplifier);
  const std::string digits = sideloader::UploadDigits(row >= 0 ? m_amplifiers.GetItemText(row, 1) : CString());
  if (AfxMessageBox(ToCString("UpLoad Power amplifiler software version " + digits + "\nAre you sure?"), MB_YESNO) !=
      IDYES)
    return;
  const std::string folder = LibraryFolderPath();
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  const std::string name =
      FromCString(m_softwareModel) + (m_selectedAmplifier == 0x28 ? "LPA" : "TPA") + digits + ".trk";
  const std::string path = JoinFolder(folder, "\\" + name);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (AfxMessageBox(ToCString("File " + path + " already exists. Overwrite?"), MB_YESNO) != IDYES) return;
    // A read-only library file could keep the rename at the end from replacing it.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // The upload goes to "<file>.part" and replaces the library file only when
  // it is complete: a failed upload leaves the old file (or none) behind.
  char resolved[4096];
  const std::string local = W32ResolvePathA(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
  const std::string temp = local + ".part";
  {
    // Opening the temporary file before the upload finds an unwritable folder while the amplifier
    // has not been touched yet. The block closes the probe so that the file can be opened again
    // below.
    std::ofstream probe(temp, std::ios::binary | std::ios::trunc);
    if (!probe) {
      AfxMessageBox(ToCString("Unable to open file " + path), MB_OK | MB_ICONERROR);
      return;
    }
  }
  std::vector<std::uint8_t> image;
  const bool ok = UploadAmplifierSoftware(image);
  std::error_code ec;
  if (ok) {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // Closing flushes the last buffered bytes, so a full disk shows in the stream state only after
    // this call.
    out.close();
    if (out.fail()) {
      std::filesystem::remove(temp, ec);
    } else {
      std::filesystem::rename(temp, local, ec);
    }
  } else {
    std::filesystem::remove(temp, ec);
  }
  // Shown after a failed upload as well: by then the amplifier has been sent to pre-operational,
  // and the upload sends no reset.
  AfxMessageBox(L"Please re-key to restart truck\nSelect OK after restart", MB_OK);
  FillVersionList(false);
}

void CSideLoader::WriteUploadMode() {
  SdoRequest(m_selectedAmplifier, sdo::DownloadUnsized({0x3327, 0}, 0u), m_timings.attemptMs, true);
}

bool CSideLoader::BlockUploadInitiate(std::uint8_t sub, bool* refused) {
  *refused = false;
  const sdo::Request rq = sdo::BlockUploadStart({0x332A, sub}, std::uint8_t(sideloader::kSegmentsPerBlock), true);
  if (!SdoRequest(m_selectedAmplifier, rq, m_timings.attemptMs, true, 10, AnswerOrAbort(0xC0))) return false;
  const KVX_CAN_MSG r = Reply();
  if (r.msg[0] != 0xC0) {
    *refused = r.msg[0] == 0x80;
    return false;
  }
  return true;
}

// Returns -1 on timeout, otherwise seven bytes for each segment received in sequence: 127 segments
// give 889 and none gives 0. For the last block this still includes the padding, which UploadPart
// takes off.
int CSideLoader::ReceiveUploadBlock() {
  if (!WaitArmed(m_timings.uploadBlockMs)) return -1;
  std::lock_guard<std::mutex> lock(m_slot);
  return int(m_segmentCounter) * 7;
}

// One part of an upload into out; absent tells that the amplifier refused
// the part's initiate with an abort (it has no such part).
bool CSideLoader::UploadPart(std::uint8_t sub, std::vector<std::uint8_t>& out, bool optional, bool* absent) {
  *absent = false;
  bool refused = false;
  if (!BlockUploadInitiate(sub, &refused)) {
    *absent = optional && refused;
    return false;
  }
  const std::uint32_t id = 0x580u | std::uint32_t(m_selectedAmplifier);
  Arm(id, true);
  SdoRequest(m_selectedAmplifier, sdo::BlockUploadGo(), 0, false);
  // Blocks that bring no segment in sequence make no progress: a few in a
  // row end the upload, so that an amplifier that keeps failing cannot keep
  // it going for ever.
  int emptyBlocks = 0;
  for (;;) {
    const int bytes = ReceiveUploadBlock();
    emptyBlocks = bytes == 0 ? emptyBlocks + 1 : 0;
    if (bytes < 0 || emptyBlocks > kMaxEmptyBlocks) {
      AfxMessageBox(L"block rcv error", MB_OK);
      return false;
    }
    std::array<std::uint8_t, sideloader::kBlockBytes> block;
    std::uint8_t counter;
    bool last;
    {
      std::lock_guard<std::mutex> lock(m_slot);
      block = m_block;
      counter = m_segmentCounter;
      last = m_lastSegment;
    }
    const sdo::Request ack = sdo::BlockUploadAck(counter, std::uint8_t(sideloader::kSegmentsPerBlock));
    if (!last) {
      out.insert(out.end(), block.begin(), block.begin() + bytes);
      if (m_progress) m_progress->OffsetPos(bytes);
      Arm(id, true);
      m_request = KVX_CAN_MSG{};
      SdoRequest(m_selectedAmplifier, ack, 0, false);
      continue;
    }
    // The amplifier answers the last acknowledgement with its end request.
    if (!SdoRequest(m_selectedAmplifier, ack, m_timings.uploadEndMs, false, 10,
                    [](const KVX_CAN_MSG& m) { return (m.msg[0] & 0xE3) == 0xC1 || m.msg[0] == 0x80; }))
      return false;
    const KVX_CAN_MSG end = Reply();
    if (end.msg[0] == 0x80 || (end.msg[0] & 0xE3) != 0xC1) return false;
    const int unused = end.msg[0] >> 2 & 7;
    if (!SdoRequest(m_selectedAmplifier, sdo::BlockUploadEnd(), 0, false)) return false;
    const int keep = std::max(0, bytes - unused);
    out.insert(out.end(), block.begin(), block.begin() + keep);
    if (m_progress) m_progress->OffsetPos(keep);
    return true;
  }
}

// Collects both parts and builds the same layout that LoadAmplifierSoftware reads. The output
// stays empty on failure, and an amplifier without a second part gives an image whose second size
// is 0.
bool CSideLoader::UploadAmplifierSoftware(std::vector<std::uint8_t>& file) {
  file.clear();
  SendPreOperational(m_selectedAmplifier);
  CProgressDlg progress(TRUE);
  if (progress.Create(this)) m_progress = &progress;
  progress.SetWindowText(L"UpLoading Software Version ");
  SetProgressStatus(L"Uploading ");
  // The size of the upload is not known here beforehand, so the bar gets a fixed range and is
  // moved to its end on success.
  progress.SetRange32(0, 250000);
  progress.SetPos(0);
  WriteUploadMode();
  std::vector<std::uint8_t> part1, part2;
  bool absent = false;
  // The first part is not optional: a refusal of it ends the upload like any other failure.
  bool ok = UploadPart(1, part1, false, &absent);
  if (ok) {
    Pause(m_timings.partPauseMs);
    // An amplifier without a second part refuses its initiate with an abort;
    // no answer at all is a failure.
    ok = UploadPart(2, part2, true, &absent) || absent;
    if (absent) part2.clear();
  }
  if (ok) {
    progress.SetPos(250000);
    file = sideloader::MakeTwoPartImage(part1, part2);
  } else {
    AfxMessageBox(L"Unable to upload", MB_OK);
  }
  m_progress = nullptr;
  progress.DestroyWindow();
  return ok;
}
