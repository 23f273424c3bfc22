#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "truck/DeviceContract.h"
#include "truck/DeviceImage.h"
#include "truck/LinkGlobals.h"
#include <w32/paths.h>

#include "truck/pallet/PalletLoaders.h"
#include "support/ByteOrder.h"

namespace {

constexpr std::uint8_t kVmNode = 0x48;
constexpr unsigned kYesNoQuestion = 0x24;
constexpr int kIdYes = 6;

// Returns false whatever is pressed, so a failing step can show its text and return in one
// expression.
bool Box(const std::string& text, unsigned style = LINK_MB_OK) {
  LinkMessageBox(text, style);
  return false;
}

// Case is ignored: "s37" matches both VM.S37 and vm.s37. A string shorter than the tail is turned
// away first, because s.size() - n would wrap around.
bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(s[s.size() - n + i])) !=
        std::toupper(static_cast<unsigned char>(tail[i])))
      return false;
  return true;
}

// Stepping past the inserted text keeps it from being searched again. `from` must not be empty, or
// it would be found at each position and the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// The upper-cased path found without regard to case, as Windows does.
std::string Resolve(const std::string& path) {
  char buffer[4096];
  const DWORD n = W32ResolvePathA(path.c_str(), buffer, sizeof buffer);
  // A length of 0, or one that does not fit the buffer, gives back the path as it came; the caller
  // sees no error from here.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : path;
}

// The first generation's memory as its loads write it: the low area from
// 0x0E00 and the program area up to 0xFFFF (records from 0xFA00 on are not
// written). Checked before the truck goes into its boot loader.
bool RecordsFit(const std::vector<pallet::ImageRecord>& records, const std::optional<WholeFile>& whole) {
  DeviceImage checked({{0x0E00, 0x10000}});
  for (const pallet::ImageRecord& r : records) checked.Add(r.address, r.length);
  return checked.Accept(whole);
}

bool ImageFits(const MemFile& image) {
  return DeviceImage::AcceptPlain(image.GetLength(), CPalletSoftwareFAmp::kMaxImage, image.Whole());
}

// A read's refusal in words: "Unable to open file." and the path for a file
// that is not there, the reader's own words for one too large.
bool Refused(const FileRead& read, const std::string& path) {
  return Box(read.fault == FileRead::Fault::kOpen ? "Unable to open file.\n" + path : read.Text(path),
             LINK_MB_ICONSTOP);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(Resolve(path), ec);
}

}  // namespace

CPalletSoftwareVM::CPalletSoftwareVM(CPalletLink* link, CWnd* owner)
    : link(link), owner(owner), packageLoader(new CTivaProcess) {
  packageLoader->link = link;
}

// True only when the dialog closes with 1 (IDOK). BootAndLoadRoutines begins with it, while
// BootRequest turns to it only after its own request has brought no boot state.
bool CPalletSoftwareVM::RunAbortBoot() {
  CPalletAbortBoot dlg(link, owner);
  return dlg.DoModal() == 1;
}

void CPalletSoftwareVM::LoadSoftware(std::string path) {
  for (char& c : path) c = char(std::toupper(static_cast<unsigned char>(c)));
  const int generation = link->vmGeneration;
  if (generation == 2) {
    ReplaceAll(path, "S??", "S37");
  } else if (generation == 1) {
    ReplaceAll(path, "S??", "S19");
  } else {
    if (Exists(path)) link->vmGeneration = 2;
    std::string s19 = path;
    ReplaceAll(s19, "S??", "S19");
    if (Exists(s19) && link->vmGeneration == 0) {
      link->vmGeneration = 1;
      path = s19;
    } else if (Exists(s19)) {
      path = s19;
    } else {
      ReplaceAll(s19, "S19", "S37");
      if (!Exists(s19)) {
        Box("File not Found");
        return;
      }
      link->vmGeneration = 2;
      path = s19;
    }
  }
  if (LinkMessageBox("Load VM with " + path, kYesNoQuestion) != kIdYes) return;
  const std::string shown = path;
  path = Resolve(path);

  std::vector<pallet::ImageRecord> records;
  const bool trk = EndsWith(path, "TRK");
  if (link->vmGeneration == 2) {
    MemFile stream;
    if (trk) {
      std::vector<std::uint8_t> bytes;
      const FileRead read = pallet::ReadBytes(path, CPalletSoftwareFAmp::kMaxImage, bytes);
      if (!read) {
        Refused(read, path);
        return;
      }
      // A TRK copy goes into the stream byte for byte, without parsing. Seal hands on the reader's
      // end information, which ImageFits takes from the stream.
      stream.Write(bytes.data(), bytes.size());
      stream.Seal(read.whole);
      if (!ImageFits(stream)) return;
      if (BootRequest() && BlockDownload(stream)) RestartProgram();
      loaded = true;
      return;
    }
    const bool isS37 = EndsWith(path, "s37");
    const bool read = isS37 ? ReadS37File(path, stream) : packageLoader->LoadPackageFile(path, stream);
    if (!read || !ImageFits(stream) || !BootRequest()) return;
    // A Tiva image or an S37 file is tried at once, and the node's answer may still set
    // unlockNeeded. Other packages go straight to the unlock, since their image is chosen by the
    // chip found there.
    if (packageLoader->tivaImage || isS37) {
      if (BlockDownload(stream)) RestartProgram();
    } else {
      unlockNeeded = true;
    }
    if (unlockNeeded) {
      std::string chip;
      if (CheckAndUnlock(chip, kVmNode, isS37)) {
        if (isS37) {
          BlockDownload(stream);
        } else {
          // The stream still holds the image from the first read. It is emptied before the image
          // for the chip named by CheckAndUnlock is read from the same package.
          stream.Clear();
          if (packageLoader->LoadImageFile(path, chip, stream))
            BlockDownload(stream);
          else
            Box("Could not process load file. Download failed.");
        }
      }
      // Sent whether or not the unlock and second download succeeded, so the node is also told to
      // leave its boot loader after a refusal.
      RestartProgram();
    }
    loaded = true;
    return;
  }
  std::optional<WholeFile> whole;
  if (trk) {
    if (!ReadUploadCopy(path, records, whole)) return;
  } else if (EndsWith(path, "fsp")) {
    // For generation 1 a package is only read; the method returns before anything is sent to the
    // truck.
    MemFile stream;
    packageLoader->LoadPackageFile(path, stream);
    return;
  } else if (!ReadS19File(path, records, whole)) {
    return;
  }
  if (!RecordsFit(records, whole)) return;
  // The order matters: the erase follows the downloaded routines, and data follows the erase. The
  // first step that fails stops the rest, and then neither InitiateBoot nor the loaded mark is
  // reached.
  if (BootAndLoadRoutines() && EraseSoftware() && DownloadImage(records)) {
    link->InitiateBoot();
    LinkSleep(200);
    loaded = true;
  }
}

// ------------------------------------------------------------------ first generation

bool CPalletSoftwareVM::BootAndLoadRoutines() {
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("", "");
  progress.SetRange(0, 33);
  progress.SetPos(0);
  const bool booted = RunAbortBoot();
  if (!booted) {
    progress.Close();
    return false;
  }
  bool ok = link->LoadRoutinesAt(0x0200);
  progress.SetStatus("Downloading load and erase routines ");
  for (int i = 0; ok && i < 33; ++i) {
    std::uint8_t frame[8];
    std::memcpy(frame, pallet::kLoadRoutineTable.data() + 8 * i, 8);
    std::uint16_t value = 0;
    ok = link->SendDownloadData(value, frame);
    progress.SetPos(i);
  }
  progress.Close();
  return ok || Box("Unable to program truck software.", LINK_MB_ICONSTOP);
}

bool CPalletSoftwareVM::EraseSoftware() {
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("", "Erasing... ");
  progress.SetRange(0, 33);
  progress.SetPos(0);
  const bool ok = link->EraseUpTo(0xF9FF);
  progress.Close();
  return ok || Box("Unable to program truck software.", LINK_MB_ICONSTOP);
}

bool CPalletSoftwareVM::DownloadImage(std::vector<pallet::ImageRecord>& records) {
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("", "Programming truck with Software Version ");
  progress.SetRange(0, int(records.size()));
  progress.SetPos(0);
  std::uint32_t next = 0;
  std::uint8_t frame[8] = {};
  int fill = 0;
  std::uint16_t value = 0;
  auto fail = [&] {
    progress.Close();
    return Box("Unable to program truck software.", LINK_MB_ICONSTOP);
  };
  int taken = 0;
  for (pallet::ImageRecord& r : records) {
    ++taken;
    if (r.address == 0xF9F0 && r.length > 13) {
      // The checked areas sum to zero: the byte's own old value is taken
      // out of the sum first.
      const std::uint8_t rest = std::uint8_t(imageChecksum - r.data[13]);
      r.data[13] = std::uint8_t(-rest);
    }
    if (r.address >= 0xFA00) {
      progress.SetPos(taken);
      continue;
    }
    bool ok = true;
    if (r.address != next) {
      if (fill > 0) {
        std::memset(frame + fill, 0, std::size_t(8 - fill));
        ok = link->SendDownloadData(value, frame);
        fill = 0;
      }
      next = r.address;
      ok = link->SetLoadAddress(std::uint16_t(r.address)) && ok;
    }
    if (ok) {
      next += r.length;
      for (int i = 0; ok && i < r.length; ++i) {
        frame[fill++] = r.data[i];
        if (fill == 8) {
          ok = link->SendDownloadData(value, frame);
          fill = 0;
        }
      }
    }
    if (!ok) return fail();
    progress.SetPos(taken);
  }
  if (fill > 0) {
    std::memset(frame + fill, 0, std::size_t(8 - fill));
    if (!link->SendDownloadData(value, frame)) return fail();
  }
  progress.Close();
  return true;
}

bool CPalletSoftwareVM::ReadS19File(const std::string& path, std::vector<pallet::ImageRecord>& records,
                                    std::optional<WholeFile>& whole) {
  std::vector<std::string> lines;
  if (const FileRead read = pallet::ReadLines(path, pallet::kMaxTextFile, lines); !read) return Refused(read, path);
  // Besides the records, this fills imageChecksum, which DownloadImage needs for the balancing
  // byte, and lowAreaLength.
  const pallet::ReadResult read = pallet::ReadS19Image(lines, records, imageChecksum, lowAreaLength, whole);
  if (read == pallet::ReadResult::kNoEnd) return Box(pallet::ReadResultText(read), LINK_MB_ICONSTOP);
  if (read != pallet::ReadResult::kOk) return Box("Program load file checksum error. ", LINK_MB_ICONSTOP);
  return true;
}

bool CPalletSoftwareVM::ReadUploadCopy(const std::string& path, std::vector<pallet::ImageRecord>& records,
                                       std::optional<WholeFile>& whole) {
  // An upload copy of the first generation's 64 KB: 40 bytes for each 35.
  constexpr std::uint64_t kMaxCopy = (std::uint64_t{0x10000} / pallet::kImageRecordData + 1) * pallet::kImageRecordSize;
  std::vector<std::uint8_t> bytes;
  // The limit works out at 65536 / 35 + 1 = 1873 records, or 74920 bytes.
  const FileRead read = pallet::ReadBytes(path, kMaxCopy, bytes);
  if (!read) return Refused(read, path);
  if (!pallet::ReadUploadRecords(bytes, records))
    return Box(DeviceImage::FaultText(DeviceImage::Fault::kPartial), LINK_MB_ICONSTOP);
  whole = LoadEnd::Both(read.whole, LoadEnd::WholeRecords(bytes.size(), pallet::kImageRecordSize));
  return true;
}

// Reads [from, to) in records of up to 32 bytes; `to` itself is not read. `progress` carries on
// from the caller's value, so two areas can share one bar. On failure the records read so far stay
// in the vector.
bool CPalletSoftwareVM::UploadArea(std::vector<pallet::ImageRecord>& records, std::uint32_t from, std::uint32_t to,
                                   int& progress) {
  for (std::uint32_t block = from; block < to; block += 32) {
    pallet::ImageRecord r;
    r.address = block;
    const std::uint32_t n = std::min<std::uint32_t>(32, to - block);
    r.length = std::uint8_t(n);
    std::uint32_t at = 0;
    while (at < n) {
      // More than 4 left means at least 5, so a five-byte read cannot pass the block's end. A full
      // block takes six such reads and two single bytes.
      if (n - at > 4) {
        std::uint8_t five[5];
        if (!link->ReadMemoryBlock(std::uint16_t(block + at), five)) return false;
        std::memcpy(r.data + at, five, 5);
        at += 5;
      } else {
        if (!link->ReadMemoryByte(std::uint16_t(block + at), r.data[at])) return false;
        ++at;
      }
    }
    records.push_back(r);
    progress += int(n);
    CurrentLinkProgress().SetPos(progress);
  }
  return true;
}

bool CPalletSoftwareVM::UploadSoftware(std::FILE* file) {
  if (link->vmGeneration == 2) {
    if (!BootRequest()) return false;
    const bool ok = BlockUploadToFile(file);
    // Sent after a failed upload too, since BootRequest has already stopped the program.
    RestartProgram();
    return ok;
  }
  // 26080 is 0x65E0, so the low area read below ends before 0x73E0. Together with the 0x7A00 bytes
  // from 0x8000 it makes the bar's range of 57312.
  lowAreaLength = 26080;
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("", "Up loading version from truck ");
  progress.SetRange(0, lowAreaLength + 0x7A00);
  progress.SetPos(0);
  std::vector<pallet::ImageRecord> records;
  int position = 0;
  const bool ok = UploadArea(records, 0x0E00, 0x0E00u + std::uint32_t(lowAreaLength), position) &&
                  UploadArea(records, 0x8000, 0xFA00, position);
  progress.Close();
  if (!ok) return false;
  // Writing starts only after both areas are read, so a failed read leaves the file untouched.
  for (const pallet::ImageRecord& r : records) {
    std::uint8_t out[pallet::kImageRecordSize];
    pallet::WriteUploadRecord(r, out);
    if (std::fwrite(out, 1, sizeof out, file) != sizeof out) return false;
  }
  std::fflush(file);
  return true;
}

// ------------------------------------------------------------------ second generation

bool CPalletSoftwareVM::ReadS37File(const std::string& path, MemFile& stream) {
  std::vector<std::string> lines;
  if (const FileRead read = pallet::ReadLines(path, pallet::kMaxTextFile, lines); !read) return Refused(read, path);
  std::vector<std::uint8_t> data;
  std::optional<WholeFile> whole;
  if (const pallet::ReadResult read = pallet::ReadS3Stream(lines, data, whole); read != pallet::ReadResult::kOk)
    return Box(pallet::ReadResultText(read), LINK_MB_ICONSTOP);
  // The stream is touched only after the whole text has parsed, so a refused file leaves it as it
  // was.
  stream.Write(data.data(), data.size());
  stream.Seal(whole);
  return true;
}

bool CPalletSoftwareVM::BootRequest() {
  link->hbStateNode48 = 0xFF;
  LinkSleep(50);
  if (link->hbStateNode48 == 0) return true;
  if (link->SdoRequest(kVmNode, sdo::DownloadUnsized({0x1F51, 1}, 0u), 50, true) && (link->ReplyByte(0) & 0x80))
    return Box("Abort SDO received to Boot request");
  for (int poll = 0; poll < 401; ++poll) {
    if (link->hbStateNode48 == 0) return true;
    LinkSleep(5);
  }
  if (RunAbortBoot()) return true;
  return Box("Bootloader not indicated");
}

void CPalletSoftwareVM::RestartProgram() { link->SdoRequest(kVmNode, sdo::DownloadUnsized({0x1F51, 1}, 1u), 50, true); }

bool CPalletSoftwareVM::EraseProgram() {
  if (!BootRequest()) return false;
  return link->SdoRequest(kVmNode, sdo::DownloadUnsized({0x1F50, 2}, 0u), 2000, true);
}

bool CPalletSoftwareVM::BlockDownloadInitiate(std::uint8_t node, std::uint32_t size) {
  unlockNeeded = false;
  if (!link->SdoRequest(node, sdo::BlockDownloadStartSizeMsbFirst({0x1F50, 1}, size), 2000, true)) return false;
  const KVX_CAN_MSG m = link->Reply();
  if (m.msg[0] == 0xA0) return true;
  if (m.msg[0] == 0x80 && m.msg[4] == 0x21 && m.msg[5] == 0 && m.msg[6] == 0 && m.msg[7] == 0x08) unlockNeeded = true;
  return false;
}

bool CPalletSoftwareVM::BlockDownloadEnd(std::uint8_t node, std::uint8_t unused) {
  return link->SdoRequest(node, sdo::BlockDownloadEnd(unused), 50, true);
}

bool CPalletSoftwareVM::BlockDownload(MemFile& stream) {
  const std::vector<std::uint8_t> data = stream.Data();
  const std::size_t size = data.size();
  std::string error = "Acknowledge timeout.";
  bool ok = BlockDownloadInitiate(kVmNode, std::uint32_t(size));
  if (ok) {
    LinkProgress& progress = CurrentLinkProgress();
    progress.Open("Loading Software Version ", "Loading ");
    progress.SetRange(0, int(size));
    progress.SetPos(0);
    std::size_t pos = 0;
    std::uint8_t lastBytes = 0;
    bool last = false, failed = false;
    while (!last && !failed) {
      for (int seq = 1; seq <= 127 && !last; ++seq) {
        const std::size_t remaining = size - pos;
        last = remaining < 8;
        const std::size_t n = last ? remaining : 7;
        const sdo::Request segment = sdo::BlockSegment(std::uint8_t(seq), last, data.data() + pos, n);
        pos += n;
        lastBytes = std::uint8_t(n);
        if (!link->SdoBlockSegment(kVmNode, segment)) {
          error = "Bad download Ack";
          failed = true;
        }
        progress.SetPos(int(pos));
        LinkSleep(1);
      }
    }
    ok = !failed;
    if (ok && !BlockDownloadEnd(kVmNode, std::uint8_t(7 - lastBytes))) {
      error = "Bad End download Ack";
      ok = false;
    }
    progress.Close();
  }
  if (!ok && !unlockNeeded) Box(error);
  return ok;
}

bool CPalletSoftwareVM::BlockUploadInitiate(std::uint8_t node, std::uint32_t& size) {
  if (!link->SdoRequest(node, sdo::BlockUploadStart({0x1F50, 1}, 0x7F, false), 50, true)) return false;
  const KVX_CAN_MSG m = link->Reply();
  if (m.msg[0] != 0xC0) return false;
  size = support::load_le32(m.msg + 4);
  return true;
}

bool CPalletSoftwareVM::BlockUploadToFile(std::FILE* file) {
  std::fseek(file, 0, SEEK_SET);
  std::uint8_t buffer[889];
  std::uint32_t size = 0;
  bool ok = BlockUploadInitiate(kVmNode, size);
  if (ok) {
    LinkProgress& progress = CurrentLinkProgress();
    progress.Open("UpLoading Software Version ", "Uploading ");
    progress.SetRange(0, int(size));
    int position = 0;
    // The start request and each acknowledgement are the release frames of
    // the link's sub-block receive, which sends them itself.
    sdo::Request release = sdo::BlockUploadGo();
    for (;;) {
      std::uint8_t lastSeq = 0;
      int unused = -1;
      if (!link->SdoBlockUploadReceive(kVmNode, release, lastSeq, buffer, unused)) {
        Box("block rcv error");
        ok = false;
        break;
      }
      const std::size_t n = std::size_t(lastSeq) * 7 - std::size_t(unused < 0 ? 0 : unused);
      if (std::fwrite(buffer, 1, n, file) != n) {
        ok = false;
        break;
      }
      position += int(n);
      progress.SetPos(position);
      if (unused >= 0) break;
      std::fflush(file);
      release = sdo::BlockUploadAck(lastSeq, 0x7F);
    }
    progress.Close();
  }
  std::fflush(file);
  std::fseek(file, 0, SEEK_SET);
  if (!ok) Box("Unable to upload");
  return ok;
}

std::uint32_t CPalletSoftwareVM::ReadDeviceId(std::uint8_t node) {
  if (!link->SdoRequest(node, sdo::Upload({0x2105, 0}), 50, true)) return 0;
  const KVX_CAN_MSG m = link->Reply();
  if (m.msg[0] == 0x80) return 0;
  return support::load_le32(m.msg + 4);
}

bool CPalletSoftwareVM::CheckDeviceLevel(std::uint8_t node, int level) {
  if (link->SdoRequest(node, sdo::Upload({0x2104, 0}), 50, true)) {
    const KVX_CAN_MSG m = link->Reply();
    if (m.msg[0] != 0x80 && m.msg[6] == std::uint8_t(~m.msg[4]) && m.msg[7] == std::uint8_t(~m.msg[5]) &&
        level >= m.msg[4])
      return true;
  }
  return Box("Software not compatible with device. Download failed.");
}

bool CPalletSoftwareVM::WriteUnlockValue(std::uint8_t node, const std::string& chipName) {
  std::string chip = chipName;
  for (char& c : chip) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::uint32_t value;
  if (chip.empty() || chip.find("tiva") != std::string::npos)
    value = pallet::kTivaUnlockValue;
  else if (chip.find("nxp") != std::string::npos)
    value = pallet::kNxpUnlockValue;
  else
    return Box("Incompatible Software Selected.");
  return link->SdoRequest(node, sdo::Download({0x2106, 0}, value), 50, true) || Box("Incompatible Software Selected.");
}

bool CPalletSoftwareVM::CheckAndUnlock(std::string& chipName, std::uint8_t node, bool isS37) {
  int level = 0;
  if (!isS37) {
    // The device's id picks the package entry, which gives both the level limit and the name
    // handed back for LoadImageFile. An entry without a file name stops here, before the unlock
    // value is written.
    const ChipImageEntry entry = packageLoader->FindImageEntry(ReadDeviceId(node));
    if (entry.fileName.empty()) return Box("Attempted to load incompatible device. Download failed.");
    chipName = entry.fileName;
    level = entry.maxBoardIdentity;
  }
  if (!CheckDeviceLevel(node, level)) return false;
  return WriteUnlockValue(node, chipName);
}
