#include "truck/pallet/PalletLoaders.h"

#include <minizip/unzip.h>

#include <cstring>
#include <fstream>

#include "truck/DeviceContract.h"
#include "truck/DeviceImage.h"
#include "truck/LinkGlobals.h"
#include "support/ByteOrder.h"

namespace {

// Returns false whatever the user answers, so a failing step can show its text and give up in one
// statement.
bool Box(const std::string& text, unsigned style = LINK_MB_OK) {
  LinkMessageBox(text, style);
  return false;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A device's image is whole and of a size it takes before the device is
// stopped, erased or switched into its boot loader.
bool ImageFits(std::size_t bytes, const std::optional<WholeFile>& whole) {
  // The FAmp loader's kMaxImage bounds the other loaders' images too, so changing it moves their
  // limit as well.
  return DeviceImage::AcceptPlain(bytes, CPalletSoftwareFAmp::kMaxImage, whole);
}
bool ImageFits(const MemFile& image) { return ImageFits(image.GetLength(), image.Whole()); }

// A read's refusal in words: the file's own, or "Unable to open file." for
// one that is not there.
bool Refused(const FileRead& read, const std::string& fileName, const std::string& openText) {
  return Box(read.fault == FileRead::Fault::kOpen ? openText : read.Text(fileName), LINK_MB_ICONSTOP);
}

// The caller's step before the first change, when it has one.
bool MayChange(const BeforeDeviceChange& before) { return !before || before(); }

// The program download object of the power amplifiers.
constexpr sdo::Object kProgramObject{0x3329, 0};

// The erase write of the guard value to 0x3329 sub 0, then 100 ms.
bool EraseWithGuard(CPalletLink& link, std::uint8_t node, std::uint32_t waitMs) {
  const bool ok = link.SdoRequest(node, sdo::Download(kProgramObject, std::uint32_t(kProgramGuard)), waitMs, true) &&
                  link.ReplyByte(0) == 0x60;
  LinkSleep(100);
  return ok;
}

// A block download of 0x3329 sub 0 (size least significant byte first).
bool DownloadProgramObject(CPalletLink& link, std::uint8_t node, const std::uint8_t* data, std::size_t size,
                           LinkProgress& progress) {
  const sdo::Request init = sdo::BlockDownloadStart(kProgramObject, std::uint32_t(size));
  if (!link.SdoRequest(node, init, 50, true) || link.ReplyByte(0) != 0xA0) return false;
  std::uint8_t unused = 0;
  if (!link.DownloadSubBlocks(node, data, size, 4, &progress, unused)) return false;
  return link.SdoRequest(node, sdo::BlockDownloadEnd(unused), 50, true);
}

// Restart after a load: reset, parameters or a second reset once the
// amplifier's heartbeat is back.
bool RestartAndWait(CPalletLink& link, std::uint8_t node) {
  // The caller has already reset the device. A true result lets it send the second reset; a
  // timeout has been reported here and needs no further message.
  link.hbStateNode26 = 0;
  if (link.WaitAmplifierHeartbeat()) return true;
  return Box("Amplifier not restated");
}

}  // namespace

// ================================================================== CANDirect

bool CPalletSoftwareCANDirect::StopProgram(std::uint8_t node) {
  bool ok = false;
  if (link->SdoRequest(node, sdo::Download({0x1F51, 1}, std::uint8_t(0)), 50, true)) {
    ok = (link->ReplyByte(0) & 0x80) == 0;
    if (!ok) Box("Abort SDO received to Boot request");
  }
  LinkSleep(500);
  return ok;
}

void CPalletSoftwareCANDirect::StartProgram(std::uint8_t node) {
  link->SdoRequest(node, sdo::Download({0x1F51, 1}, std::uint8_t(1)), 50, true);
  LinkSleep(500);
}

bool CPalletSoftwareCANDirect::ReadTrkFile(const std::string& fileName, MemFile& stream) {
  std::vector<std::uint8_t> bytes;
  const FileRead read = pallet::ReadBytes(fileName, CPalletSoftwareFAmp::kMaxImage, bytes);
  if (!read) return Refused(read, fileName, "Unable to open file.\n" + fileName);
  stream.Write(bytes.data(), bytes.size());
  // Seal hands on the read's evidence that the file was complete; ImageFits asks for it through
  // Whole() before the device is touched.
  stream.Seal(read.whole);
  return true;
}

// Turns text records into a flat image. The evidence of completeness comes from the records and
// not from the file read, because a text file can be read to its end and still lack records.
bool CPalletSoftwareCANDirect::ReadSRecordFile(const std::string& fileName, MemFile& stream) {
  std::vector<std::string> lines;
  if (const FileRead read = pallet::ReadLines(fileName, pallet::kMaxTextFile, lines); !read)
    return Refused(read, fileName, "Unable to open file.\n" + fileName);
  std::vector<std::uint8_t> data;
  std::optional<WholeFile> whole;
  if (const pallet::ReadResult read = pallet::ReadS3Stream(lines, data, whole); read != pallet::ReadResult::kOk)
    return Box(pallet::ReadResultText(read), LINK_MB_ICONSTOP);
  stream.Write(data.data(), data.size());
  stream.Seal(whole);
  return true;
}

bool CPalletSoftwareCANDirect::DownloadProgram(MemFile& stream, std::uint8_t node) {
  const char* error = node == 0x04 ? "SIC not loaded." : node == 0x4B ? "OCSS not loaded." : nullptr;
  if (!error) return Box("Invalid Device Type.");
  const std::vector<std::uint8_t> buffer = stream.Data();
  const std::uint32_t size = std::uint32_t(buffer.size());
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Loading Software Version ", "Loading software");
  progress.SetRange(0, int(size));
  progress.SetPos(0);
  deviceCheckNeeded = false;
  bool ok = false;
  if (link->SdoRequest(node, sdo::BlockDownloadStartSizeMsbFirst({0x1F50, 1}, size), 1000, true)) {
    const KVX_CAN_MSG m = link->Reply();
    if (m.msg[0] == 0xA0) {
      std::uint8_t unused = 0;
      if (link->DownloadSubBlocks(node, buffer.data(), buffer.size(), 4, &progress, unused)) {
        ok = link->SdoRequest(node, sdo::BlockDownloadEnd(unused), 50, true);
      }
    } else if (m.msg[0] == 0x80 && m.msg[4] == 0x21 && m.msg[5] == 0 && m.msg[6] == 0 && m.msg[7] == 0x08) {
      deviceCheckNeeded = true;
    }
  }
  if (!ok) Box(error);
  progress.Close();
  return ok;
}

// A raw image (.trk or S-records), or a package whose reader set tivaImage, is downloaded at once.
// Another package skips that step and goes to CheckDeviceImage, whose key then selects the image
// to load from the package. The check also follows a first download that set deviceCheckNeeded.
void CPalletSoftwareCANDirect::LoadSoftware(const std::string& fileName, std::uint8_t node) {
  MemFile stream;
  CTivaProcess packageReader;
  packageReader.link = link;
  bool raw = true;
  if (Contains(fileName, ".trk")) {
    if (!ReadTrkFile(fileName, stream)) return;
  } else if (Contains(fileName, ".fsp")) {
    raw = false;
    if (!packageReader.LoadPackageFile(fileName, stream)) return;
  } else if (!ReadSRecordFile(fileName, stream)) {
    return;
  }
  // The order matters: beforeChange runs once the image has been accepted, and the device is first
  // altered after this line.
  if (!ImageFits(stream) || !MayChange(beforeChange)) return;
  if (!StopProgram(node)) {
    Box("Could not enter bootmode. Load failed.");
    return;
  }
  if (raw || packageReader.tivaImage) {
    if (DownloadProgram(stream, node)) {
      StartProgram(node);
      Box("Download Success.");
    }
  } else {
    deviceCheckNeeded = true;
  }
  if (!deviceCheckNeeded) return;
  std::string imageKey;
  if (packageReader.CheckDeviceImage(imageKey, node, raw)) {
    if (raw) {
      // A raw file has a single image, so the second attempt sends the same bytes again once
      // CheckDeviceImage has agreed.
      if (DownloadProgram(stream, node)) Box("Download Success.");
    } else {
      // The stream still holds what LoadPackageFile put there; it is emptied so that the selected
      // image does not land behind it.
      stream.Clear();
      if (!packageReader.LoadImageFile(fileName, imageKey, stream))
        Box("Could not process load file. Download failed.");
      else if (DownloadProgram(stream, node))
        Box("Download Success.");
    }
  }
  // Runs whatever the check and the second download gave, because StopProgram has halted the
  // program.
  StartProgram(node);
}

// ================================================================== CANExpander

void CPalletSoftwareCANExpander::LoadSoftware(const std::string& fileName, int deviceType) {
  std::uint8_t node;
  const char* error;
  if (deviceType == 3) {
    node = 0x11;
    error = "PIM not loaded.";
  } else if (deviceType == 4) {
    node = 0x12;
    error = "TIM not loaded.";
  } else {
    Box("Invalid Device Type.");
    return;
  }
  std::vector<std::uint8_t> image;
  const FileRead read = pallet::ReadBytes(fileName, CPalletSoftwareFAmp::kMaxImage, image);
  if (!read) {
    Refused(read, fileName, "Unable to open file.");
    return;
  }
  if (!ImageFits(image.size(), read.whole) || !MayChange(beforeChange)) return;
  link->EnterPreOperational(node);
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Loading Software Version ", "Loading CAN Expander software");
  progress.SetRange(0, int(image.size()));
  progress.SetPos(0);
  const bool ok =
      EraseWithGuard(*link, node, 6000) && DownloadProgramObject(*link, node, image.data(), image.size(), progress);
  if (ok)
    loaded = true;
  else
    Box(error);
  progress.SetStatus("Restarting CAN Expander");
  if (link->ResetNode(node)) {
    LinkSleep(200);
    if (RestartAndWait(*link, node)) {
      progress.SetStatus("Restarting CAN Expander and acquiring version ");
      link->ResetNode(node);
    }
  }
  progress.Close();
}

// ================================================================== FAmp

CPalletSoftwareFAmp::CPalletSoftwareFAmp(CPalletLink* link) : link(link), packageReader(new CTivaProcess) {
  // The package reader reaches the device over the same link as this loader.
  packageReader->link = link;
}

// Sorts the entries by suffix: .bin goes to os, .cpkg to app, and another name, a folder entry
// included, fails the package. Entries of one kind are joined in archive order. After a failure os
// and app may hold part of the package, so use them on true alone.
bool CPalletSoftwareFAmp::ReadZipPackage(const std::string& fileName, MemFile& os, MemFile& app) {
  unzFile zip = unzOpen(fileName.c_str());
  if (!zip) return Box("Could not open file. Try again.");
  // Closes the archive before reporting; while zip is open, leave through this and not through a
  // plain Box.
  auto fail = [&](const char* text) {
    unzClose(zip);
    return Box(text);
  };
  unz_global_info info;
  if (unzGetGlobalInfo(zip, &info) != UNZ_OK) return fail("Could not read zip folder information");
  std::size_t total = 0;
  int result = unzGoToFirstFile(zip);
  while (result == UNZ_OK) {
    char name[512] = {};
    unz_file_info entry;
    // The call is offered one byte less than the buffer, which starts zeroed, so a name that fills
    // it is still terminated.
    if (unzGetCurrentFileInfo(zip, &entry, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
      return fail("Could not read zip folder information");
    const std::string n = name;
    MemFile* target = nullptr;
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".bin") == 0)
      target = &os;
    else if (n.size() >= 5 && n.compare(n.size() - 5, 5, ".cpkg") == 0)
      target = &app;
    else
      return fail("Software package contains invalid files.");
    // The sizes come from the package: the images together stay bounded.
    total += entry.uncompressed_size;
    // Tested before the buffer below is allocated, so an oversized declaration costs no memory.
    // The sum covers both targets: two entries that fit singly are refused when together they
    // exceed kMaxImage.
    if (total > kMaxImage) return fail("Error while reading data in software package.");
    if (unzOpenCurrentFile(zip) != UNZ_OK)
      return fail("Could not open file inside package. Please check package and try again.");
    std::vector<std::uint8_t> data(entry.uncompressed_size);
    // An empty entry is not read; got is 0, which agrees with its declared size.
    const int got = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), unsigned(data.size()));
    // Closing the entry checks its CRC once all of it was read.
    const bool crcHeld = unzCloseCurrentFile(zip) == UNZ_OK;
    const std::optional<WholeFile> whole = LoadEnd::ArchiveEntry(got, data.size(), crcHeld);
    if (!whole) return fail("Error while reading data in software package.");
    // An image of several entries is as whole as they are: each was.
    target->Write(data.data(), data.size());
    target->Seal(whole);
    result = unzGoToNextFile(zip);
    if (result != UNZ_OK && result != UNZ_END_OF_LIST_OF_FILE) return fail("Could not read next file.");
  }
  unzClose(zip);
  return true;
}

bool CPalletSoftwareFAmp::ReadSwIdent(std::uint8_t node, int k) {
  return link->SdoRequestChecked(node, sdo::Upload({0x1F56, std::uint8_t(k)}), 1000, true);
}

bool CPalletSoftwareFAmp::Control(std::uint8_t node, int k, std::uint8_t value, const char* name) {
  const std::string n = name;
  if (!link->SdoRequest(node, sdo::Download({0x1F51, std::uint8_t(k)}, std::uint16_t(value)), 1000, true))
    return Box(n + " reqeuest timeout, no response from device.");
  const std::uint8_t d0 = link->ReplyByte(0);
  if (d0 & 0x60) return true;
  if (d0 & 0x80) return Box("Abort SDO received to " + n + " request");
  return Box("Invalid response to " + n + " request");
}

bool CPalletSoftwareFAmp::VerifyStarted(std::uint8_t node, int k) {
  if (!link->SdoRequest(node, sdo::Upload({0x1F51, std::uint8_t(k)}), 1000, true))
    return Box("Verification reqeuest timeout, no response from device.");
  const KVX_CAN_MSG m = link->Reply();
  if (m.msg[4] & 1) return true;
  if (m.msg[0] & 0x80) return Box("Abort SDO received to Verify request");
  return Box("Invalid response to Verify request");
}

// An acknowledged start is not taken as proof; the device is asked for its state too. A failure
// shows two messages, the step's own and then the summary here.
bool CPalletSoftwareFAmp::StartImageAndVerify(std::uint8_t node, int k) {
  if (!Control(node, k, 1, "Start")) return Box("Could not read Start program.");
  if (!VerifyStarted(node, k)) return Box("Device not started when commanded to do so.");
  return true;
}

bool CPalletSoftwareFAmp::CheckFlashStatus(std::uint8_t node, int k) {
  const sdo::Request status = sdo::Upload({0x1F57, std::uint8_t(k)});
  for (int polls = 0;; ++polls) {
    if (!link->SdoRequest(node, status, 3000, true)) return false;
    if (polls == 6) return Box("Device could not flash software. Download failed.");
    const std::uint8_t d4 = link->ReplyByte(4);
    if (d4 & 1) {
      LinkSleep(500);
      continue;
    }
    switch (d4 >> 1) {
      case 0:
        return true;
      case 2:
        return Box("Data/File Format Error during flash.");
      case 3:
        return Box("CRC error during flash.");
      case 5:
        return Box("Flash write error.");
      case 63:
        return Box("Error during flash.");
      default:
        return false;
    }
  }
}

bool CPalletSoftwareFAmp::DownloadImage(MemFile& image, std::uint8_t node, int k) {
  const char* error = k == 1 ? "OS not loaded." : "App not loaded.";
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open(k == 1 ? "Loading file 1 of 2. This may take a few minutes."
                       : "Loading file 2 of 2. This may take a few minutes.",
                "Loading software");
  const std::vector<std::uint8_t> buffer = image.Data();
  const std::uint32_t size = std::uint32_t(buffer.size());
  progress.SetRange(0, int(size));
  progress.SetPos(0);
  link->EnterPreOperational(node);
  if (!ReadSwIdent(node, k)) return Box("Could not read Program Software Identification Object.");
  if (!Control(node, k, 0, "Stop")) return Box("Could not read Stop program.");
  LinkSleep(30);
  if (!Control(node, k, 3, "Clear")) return Box("Could not read Clear program.");
  bool ok = false;
  if (link->SdoRequest(node, sdo::BlockDownloadStart({0x1F50, std::uint8_t(k)}, size), 1000, true) &&
      link->ReplyByte(0) == 0xA0) {
    std::uint8_t unused = 0;
    if (link->DownloadSubBlocks(node, buffer.data(), buffer.size(), 2, &progress, unused)) {
      if (link->SdoRequest(node, sdo::BlockDownloadEnd(unused), 1000, true)) {
        ok = link->ReplyByte(0) != 0x80;
        if (!ok) Box("SDO Abort during End Block Download.");
      }
    }
  }
  if (!ok) return Box(error);
  if (!CheckFlashStatus(node, k)) return false;
  if (!ReadSwIdent(node, k)) return Box("Could not read Program Software Identification Object.");
  return true;
}

void CPalletSoftwareFAmp::LoadPackage(const std::string& fileName, std::uint8_t node) {
  MemFile os, app;
  bool read = false;
  if (Contains(fileName, ".trk")) {
    read = false;
  } else if (Contains(fileName, ".zip")) {
    read = ReadZipPackage(fileName, os, app);
  } else if (Contains(fileName, ".fsp")) {
    packageReader->LoadPackageFile(fileName, os);
    return;
  }
  if (!read) {
    Box("Could not extract files from software package.");
    return;
  }
  // Both images are judged before the first stop, so the OS is not replaced when the application
  // beside it would be refused.
  if (!ImageFits(os) || !ImageFits(app) || !MayChange(beforeChange)) return;
  // Node 0 addresses the whole network in CANopen network management. EnterPreOperational(0) below
  // uses the same address, after a failure too.
  link->StopNode(0);
  if (DownloadImage(os, node, 1) && DownloadImage(app, node, 2)) {
    // Set before the restart, because both images are in the device even if it does not start; the
    // user is then told to re-key.
    loaded = true;
    if (StartImageAndVerify(node, 1))
      Box("Download Success.");
    else
      Box("Download Success. Could not restart software. Please re-key truck.");
  }
  CurrentLinkProgress().Close();
  link->EnterPreOperational(0);
}

// ================================================================== Pamp

bool CPalletSoftwarePamp::EraseDevice(std::uint8_t node) {
  bool ok = false;
  if (link->SdoRequest(node, sdo::Download(kProgramObject, std::uint32_t(kProgramGuard)), 50, true)) {
    const KVX_CAN_MSG m = link->Reply();
    ok = m.msg[0] == 0x60 && m.msg[1] == 0x29 && m.msg[2] == 0x33 && m.msg[3] == 0x00;
  }
  LinkSleep(100);
  return ok;
}

void CPalletSoftwarePamp::LoadSoftware(const std::string& fileName) {
  if (fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".fsp") == 0) {
    CTivaProcess reader;
    MemFile stream;
    reader.LoadPackageFile(fileName, stream);
    return;
  }
  std::vector<std::uint8_t> file;
  const FileRead read = pallet::ReadBytes(fileName, 2 * CPalletSoftwareFAmp::kMaxImage + 8, file);
  if (!read) {
    Refused(read, fileName, "Unable to open file");
    return;
  }
  std::uint32_t size1 = 0, size2 = 0;
  if (!pallet::ParsePampHeader(file, size1, size2)) {
    Box("Bad or Corrupted load file");
    return;
  }
  // Both parts hold software, before the amplifier is erased.
  if (!ImageFits(size1, read.whole) || !ImageFits(size2, read.whole) || !MayChange(beforeChange)) return;
  constexpr std::uint8_t node = 0x26;
  link->EnterPreOperational(node);
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Loading Software Version ", "Loading power amplifier software");
  progress.SetRange(0, int(std::uint64_t(size1) + size2));
  progress.SetPos(0);
  bool ok = EraseDevice(node) && DownloadProgramObject(*link, node, file.data() + 8, size1, progress) &&
            DownloadProgramObject(*link, node, file.data() + 8 + size1, size2, progress);
  if (ok)
    loaded = true;
  else
    Box("Power amplifier not loaded");
  progress.SetStatus("Restarting ampilfier");
  if (link->ResetNode(node)) {
    progress.SetStatus("Resetting parameter defaults ");
    if (link->SdoRequest(node, sdo::DownloadUnsized({0x3180, 0}, 0xFFFFFFFFu), 50, true)) {
      LinkSleep(200);
      if (RestartAndWait(*link, node)) {
        progress.SetStatus("Restarting ampilfier and acquiring version ");
        link->ResetNode(node);
      }
    }
  }
  progress.Close();
}

bool CPalletSoftwarePamp::BlockUploadInitiate(std::uint8_t node, std::uint8_t sub) {
  if (!link->SdoRequest(node, sdo::BlockUploadStart({0x332A, sub}, 0x7F, true), 50, true)) return false;
  const KVX_CAN_MSG m = link->Reply();
  return m.msg[0] == 0xC0 && m.msg[1] == 0x2A && m.msg[2] == 0x33 && m.msg[3] == sub;
}

bool CPalletSoftwarePamp::UploadImage(std::FILE* file, std::uint8_t sub, std::uint32_t& size, int& position) {
  constexpr std::uint8_t node = 0x26;
  if (!BlockUploadInitiate(node, sub)) return false;
  std::uint8_t buffer[889];
  sdo::Request release = sdo::BlockUploadGo();
  for (;;) {
    std::uint8_t lastSeq = 0;
    int unused = -1;
    if (!link->SdoBlockUploadReceive(node, release, lastSeq, buffer, unused)) return Box("block rcv error");
    const std::size_t n = unused < 0 ? std::size_t(lastSeq) * 7 : std::size_t(lastSeq) * 7 - std::size_t(unused);
    if (std::fwrite(buffer, 1, n, file) != n) return false;
    size += std::uint32_t(n);
    position += int(n);
    CurrentLinkProgress().SetPos(position);
    if (sub == 1) std::fflush(file);
    if (unused >= 0) return true;
    release = sdo::BlockUploadAck(lastSeq, 0x7F);
  }
}

bool CPalletSoftwarePamp::UploadSoftware(std::FILE* file) {
  constexpr std::uint8_t node = 0x26;
  std::fseek(file, 0, SEEK_SET);
  link->EnterPreOperational(node);
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("UpLoading Software Version ", "Uploading ");
  progress.SetRange(0, 250000);
  progress.SetPos(0);
  const std::uint8_t placeholders[8] = {};
  std::fwrite(placeholders, 1, 8, file);
  link->SdoRequest(node, sdo::DownloadUnsized({0x3327, 0}, 0u), 50, true);
  std::uint32_t size1 = 0, size2 = 0;
  int position = 0;
  bool ok = UploadImage(file, 1, size1, position);
  if (ok) {
    LinkSleep(10);
    ok = UploadImage(file, 2, size2, position);
  }
  if (ok) {
    progress.SetPos(250000);
    std::fseek(file, 0, SEEK_SET);
    std::uint8_t header[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    support::store_le32(header, size1);
    support::store_le32(header + 4, size2);
    ok = std::fwrite(header, 1, 8, file) == 8;
    std::fflush(file);
  }
  progress.Close();
  if (!ok) Box("Unable to upload");
  return ok;
}

// ================================================================== Sevcon

CPalletSoftwareSevcon::CPalletSoftwareSevcon(CPalletLink* link) : link(link), packageReader(new CTivaProcess) {}

bool CPalletSoftwareSevcon::ResetSevcon() {
  if (link->SdoRequest(7, sdo::UploadShort({0x3002, 0}), 50, true)) {
    // The command word read, with its reset bit (bit 15) set.
    const std::uint32_t word = support::load_le32(link->Reply().msg + 4) | 0x8000u;
    if (link->SdoRequest(7, sdo::DownloadUnsized({0x3002, 0}, word), 500, true)) return true;
  }
  return Box("Unable to reset sevcon");
}

bool CPalletSoftwareSevcon::DownloadRecord(const std::vector<std::uint8_t>& record) {
  const std::size_t length = record.size();
  // A record is a line of a load file: its size is one byte.
  if (!link->SdoRequest(7, sdo::BlockDownloadStart({0x3333, 1}, std::uint8_t(length), true), 500, true)) return false;
  const std::uint8_t d0 = link->ReplyByte(0);
  if ((d0 & 0xA0) != 0xA0) return false;
  crcWanted = (d0 & 0x04) != 0;
  const std::size_t full = length / 7;
  std::size_t i = 1;
  for (; i <= full + (length % 7 ? 1 : 0); ++i) {
    // Every segment is answered; none is marked the last.
    const std::size_t at = (i - 1) * 7;
    const sdo::Request seg =
        sdo::BlockSegment(std::uint8_t(i), false, record.data() + at, std::min<std::size_t>(7, length - at));
    if (!link->SdoRequest(7, seg, 2000, true) || link->ReplyByte(1) != i) return false;
  }
  const std::uint16_t crc = crcWanted ? pallet::Crc16Sevcon(record.data(), length) : 0;
  const std::uint8_t n = length % 7 ? std::uint8_t(7 - length % 7) : 0;
  return link->SdoRequest(7, sdo::BlockDownloadEnd(n, crc), 2000, true) && (link->ReplyByte(0) & 1);
}

void CPalletSoftwareSevcon::LoadSoftwareWithStop(const std::string& fileName) { Load(fileName, true); }

void CPalletSoftwareSevcon::LoadSoftware(const std::string& fileName) {
  if (Contains(fileName, ".fsp")) {
    MemFile stream;
    packageReader->LoadPackageFile(fileName, stream);
    return;
  }
  Load(fileName, false);
}

void CPalletSoftwareSevcon::Load(const std::string& fileName, bool withStop) {
  std::vector<std::string> lines;
  if (const FileRead read = pallet::ReadLines(fileName, pallet::kMaxTextFile, lines); !read) {
    Refused(read, fileName, "Unable to open file.\n" + fileName);
    return;
  }
  // Every line is a record and the records hold data before the amplifier
  // is restarted into its download.
  std::size_t dataBytes = 0;
  std::optional<WholeFile> whole;  // the end record's (S7, S8 or S9)
  for (const std::string& line : lines) {
    std::vector<std::uint8_t> record;
    if (line.empty() || line[0] != 'S' || !pallet::SteerRecord(line, record)) {
      Box("Bad load file");
      return;
    }
    if (record[0] >= 7 && record[0] <= 9) whole = LoadEnd::EndRecord(line, LoadEnd::Format::kSRecord);
    if (record[0] == 7) break;
    if (record[0] >= 1 && record[0] <= 3) dataBytes += record.size() - 4 - std::size_t(record[0]);
  }
  if (!ImageFits(dataBytes, whole) || !MayChange(beforeChange)) return;
  if (withStop) link->StopAmpComm(true);
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Loading Software Version ", "Loading steer power amplifier software");
  progress.SetRange(0, int(lines.size()));
  progress.SetPos(0);
  auto finish = [&] {
    if (withStop) Box("Handle must be re-learned!");
    progress.Close();
  };
  std::uint32_t value = 0;
  if (versionUnknown) {
    if (!ResetSevcon()) {
      progress.Close();
      return;
    }
    if (!link->WaitForFrame(0x587, 200, value)) return finish();
  } else {
    CPalletSevconBoot notice;
    notice.Create(IDD_PALLET_SEVCON_BOOT, nullptr);
    notice.ShowWindow(SW_SHOW);
    notice.UpdateWindow();
    while (!link->WaitForFrame(0x587, startupWaitMs, value)) {
      if (LinkMessageBox("Steer amplifier startup not detected, try again?", LINK_MB_OKCANCEL) != LINK_IDOK) {
        notice.DestroyWindow();
        progress.Close();
        return;
      }
    }
    notice.DestroyWindow();
  }
  const auto& p = pallet::kSteerStartPattern;
  // The start pattern goes where a block download names its object.
  const sdo::Object patterned{std::uint16_t(p[0] | p[1] << 8), p[2]};
  if (!link->SdoRequest(7, sdo::BlockDownloadStart(patterned), 500, true)) {
    Box("Unable to start download to Steer Amplifier");
    return finish();
  }
  int position = 0;
  for (const std::string& line : lines) {
    progress.SetPos(++position);
    if (line.empty() || line[0] != 'S') {
      Box("Bad load file");
      progress.Close();
      return;
    }
    std::vector<std::uint8_t> record;
    if (!pallet::SteerRecord(line, record)) {
      Box("Bad load file");
      progress.Close();
      return;
    }
    if (!DownloadRecord(record)) {
      Box("Download Failed, Re-key truck to try again");
      progress.Close();
      return;
    }
    if (record[0] == 7) break;
  }
  finish();
}
