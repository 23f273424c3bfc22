#include "truck/brand/BootLink.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cstring>

#include "truck/DeviceContract.h"
#include "truck/LinkGlobals.h"
#include <truck/tables/globals.h>

// ProgramAmplifier returns false when this is null; AmpProgramRecords and AmpWriteBlock use it
// without a test, so it must stay set for the whole load.
const AmpMemoryMap* CurrentAmpMemoryMap = nullptr;

namespace {

// Amplifier requests go out under the first identifier and their answers are awaited under the
// second.
constexpr std::uint32_t kAmpRequestId = 0x7B0;
constexpr std::uint32_t kAmpAnswerId = 0x7B4;

}  // namespace

// ------------------------------------------------------------------ frames

bool DurnakBoot::Send(std::uint32_t id, const std::uint8_t* data, int length, std::uint32_t replyId) {
  if (g_canHandle < 0) return false;
  KVX_CAN_MSG f{};
  f.id = id;
  f.length = std::uint8_t(length);
  if (length > 0) std::memcpy(f.msg, data, std::size_t(length));
  ++requests;
  return client.PostRequest(f, replyId);
}

// In the system tick, as the client's own waits.
bool DurnakBoot::WaitAnswer(int ms) { return client.WaitReply(std::max(1, int(long(ms) * long(waitPercent) / 100))); }

// ------------------------------------------------------------------ modules

bool DurnakBoot::SendBootCommand(int id, std::uint32_t address, std::uint8_t command, std::uint8_t argument) {
  std::uint8_t d[8] = {0, 0, 0, 0, command, argument};
  support::store_le24(d, address);
  return Send(std::uint32_t(id), d, 8, std::uint32_t(profile.commandReplyId));
}

bool DurnakBoot::SetBootWriteAddress(int id, std::uint32_t address) { return SendBootCommand(id, address, 0x1D, 0); }

bool DurnakBoot::SetBootReadAddress(int id, std::uint32_t address) { return SendBootCommand(id, address, 0x18, 0); }

bool DurnakBoot::SetBootClosingAddress(int id, std::uint32_t address) { return SendBootCommand(id, address, 0x11, 0); }

bool DurnakBoot::ResetBootLoader(int id) { return SendBootCommand(id, 0, 0x10, 1); }

bool DurnakBoot::SendBootData(int id, const std::uint8_t* bytes, int count) {
  if (count < 1 || count > 8) return false;
  return Send(std::uint32_t(id) | 1, bytes, count, std::uint32_t(profile.dataReplyId));
}

bool DurnakBoot::RequestBootData(int id) {
  return Send(std::uint32_t(id) | 3, nullptr, 0, std::uint32_t(profile.dataReplyId));
}

void DurnakBoot::EnterBootLoader(int node) {
  const std::uint8_t sub = node == 4 ? 6 : node == 8 ? 2 : 3;
  try {
    client.WriteParameter(node, 0x2005, sub, std::int32_t(kBrandBootEntrySignature), false);
  } catch (const CDurnak::WriteEx&) {
  }
  LinkSleep(200);
  ResetBootLoader(profile.bootId);
  LinkSleep(10);
}

int DurnakBoot::DownloadModuleImage(int id, const std::vector<std::uint8_t>& image) {
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Downloading Software...", "Downloading " + selectedVersion + " to " + deviceTitle);
  progress.SetRange(0, profile.regionEnd + profile.region2Size + int(kModuleRegion3Size));
  progress.SetPos(0);
  LinkSleep(1000);
  const std::size_t counts[3] = {std::size_t(profile.regionEnd) - kModuleRegion1, std::size_t(profile.region2Size),
                                 kModuleRegion3Size};
  std::size_t at = 0;
  int position = 0;
  auto fail = [&] {
    progress.Close();
    return 1;
  };
  for (int region = 0; region < 3; ++region) {
    if (at + 4 > image.size()) return fail();
    const std::uint32_t address = support::load_le32(image.data() + at);
    at += 4;
    if (!SetBootWriteAddress(id, address) || !WaitAnswer(2000)) {
      if (region == 2) LinkMessageBox("Load Ack timeout");
      return fail();
    }
    for (std::size_t left = counts[region]; left > 0;) {
      const int n = int(std::min<std::size_t>(8, left));
      if (at + std::size_t(n) > image.size()) return fail();
      if (!SendBootData(id, &image[at], n) || !WaitAnswer(2000)) return fail();
      at += std::size_t(n);
      left -= std::size_t(n);
      position += n;
      progress.SetPos(position);
    }
  }
  progress.Close();
  return 0;
}

int DurnakBoot::UploadModuleImage(std::vector<std::uint8_t>& image, int id) {
  LinkProgress& progress = CurrentLinkProgress();
  progress.Open("Uploading Software...", "Uploading " + selectedVersion + " from " + deviceTitle);
  progress.SetRange(0, profile.regionEnd + profile.region2Size + int(kModuleRegion3Size));
  progress.SetPos(0);
  const std::uint32_t starts[3] = {kModuleRegion1, kModuleRegion2, kModuleRegion3};
  const std::size_t counts[3] = {std::size_t(profile.regionEnd) - kModuleRegion1, std::size_t(profile.region2Size),
                                 kModuleRegion3Size};
  image.clear();
  int position = 0;
  for (int region = 0; region < 3; ++region) {
    for (int i = 0; i < 4; ++i) image.push_back(std::uint8_t(starts[region] >> (8 * i)));
    if (!SetBootReadAddress(id, starts[region]) || !WaitAnswer(2000)) {
      progress.Close();
      LinkMessageBox("Read Ack timeout");
      return 1;
    }
    for (std::size_t got = 0; got < counts[region];) {
      // An answer without bytes is a failure too: taking it would ask forever.
      if (!RequestBootData(id) || !WaitAnswer(2000) || client.replyFrame.length == 0) {
        progress.Close();
        LinkMessageBox("upLoad Ack timeout");
        return 1;
      }
      const std::size_t n = std::min<std::size_t>({client.replyFrame.length, 8, counts[region] - got});
      image.insert(image.end(), client.replyFrame.msg, client.replyFrame.msg + n);
      got += n;
      position += int(n);
      progress.SetPos(position);
    }
  }
  progress.Close();
  return 0;
}

bool DurnakBoot::FinishModuleLoad(int id) {
  const std::uint8_t zero = 0;
  if (!SetBootClosingAddress(id, kModuleRegion2 + std::uint32_t(profile.region2Size) - 1) || !WaitAnswer(2000))
    return false;
  if (!SendBootData(id, &zero, 1) || !WaitAnswer(2000)) return false;
  ResetBootLoader(id);
  LinkSleep(1);
  LinkSleep(500);
  return true;
}

// ------------------------------------------------------------------ amplifiers

bool DurnakBoot::LoadDeviceData() {
  // Only success is remembered; after a failure the next call reads the file again.
  if (deviceDataLoaded_) return true;
  const std::string path = deviceDataPath.empty() ? g_ProgramFolder + "/AmpRoutines.dat" : deviceDataPath;
  std::string error;
  if (!LoadAmpDeviceData(path, &deviceData_, &error)) {
    LinkMessageBox(error, LINK_MB_ICONSTOP);
    return false;
  }
  deviceDataLoaded_ = true;
  return true;
}

// True means that some answer came in time; what it says is left to the caller.
bool DurnakBoot::AmpRequest(const std::uint8_t* data, int length, int waitMs) {
  return Send(kAmpRequestId, data, length, kAmpAnswerId) && WaitAnswer(waitMs);
}

bool DurnakBoot::AmpConnect(const AmpMemoryMap& map) {
  const std::uint8_t d[2] = {0x20, map.deviceByte};
  // Sends the request at most twice. A frame that cannot be posted ends the attempt at once, while
  // silence does not.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Send(kAmpRequestId, d, 2, kAmpAnswerId)) return false;
    if (WaitAnswer(4000)) break;
  }
  // An amplifier that did not answer may still be listening: go on.
  LinkSleep(2000);
  if (!map.accessText) return true;
  if (!LoadDeviceData()) return false;
  return AmpSendAccessText(deviceData_.accessText);
}

bool DurnakBoot::AmpSendAccessText(const std::string& text) {
  // The frame is always eight bytes long, and a text shorter than seven characters is filled up
  // with zeros.
  std::uint8_t d[8] = {0x50};
  for (std::size_t i = 0; i < 7 && i < text.size(); ++i) d[1 + i] = std::uint8_t(text[i]);
  return AmpRequest(d, 8, 4000);
}

bool DurnakBoot::AmpSetPointer(std::uint32_t a) {
  std::uint8_t d[4] = {0x10};
  support::store_le24(d + 1, a);
  if (!AmpRequest(d, 4, 4000)) return false;
  const std::uint8_t* r = client.replyFrame.msg;
  // The answer must repeat the address. Otherwise the bytes written next could land somewhere else
  // in the device.
  return r[1] == d[1] && r[2] == d[2] && r[3] == d[3];
}

bool DurnakBoot::AmpWrite(const std::uint8_t* bytes, int count) {
  // The command byte takes one of the frame's eight bytes, which leaves one to seven for data.
  if (count < 1 || count >= 8) return false;
  std::uint8_t d[8] = {0x11};
  std::memcpy(d + 1, bytes, std::size_t(count));
  return AmpRequest(d, count + 1, 2000);
}

bool DurnakBoot::AmpExecute(std::uint32_t a) {
  std::uint8_t d[4] = {0x13};
  support::store_le24(d + 1, a);
  return AmpRequest(d, 4, 4000);
}

// The data arrives in client.replyFrame from byte 1 on and must be taken before the next request.
bool DurnakBoot::AmpRead(std::uint32_t a) {
  std::uint8_t d[4] = {0x12};
  support::store_le24(d + 1, a);
  return AmpRequest(d, 4, 5000);
}

// The pointer is set once by the caller and not between pieces, so the amplifier has to advance it
// itself. A block of 64 bytes takes nine frames of 7 and one of 1.
bool DurnakBoot::AmpWriteBuffer(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t at = 0; at < count; at += 7)
    if (!AmpWrite(bytes + at, int(std::min<std::size_t>(7, count - at)))) return false;
  return true;
}

bool DurnakBoot::RunRoutine(const AmpRoutineRef& routine, bool execute) {
  // at() throws for an unknown letter, so LoadDeviceData must have succeeded first; it checks the
  // letters of all maps.
  const std::vector<std::uint8_t>& bytes = deviceData_.routines.at(routine.letter);
  if (!AmpSetPointer(routine.address) || !AmpWriteBuffer(bytes.data(), bytes.size())) return false;
  return !execute || AmpExecute(routine.address);
}

bool DurnakBoot::ProgramAmplifier(const std::vector<AmpLoadRecord>& records) {
  const AmpMemoryMap* map = CurrentAmpMemoryMap;
  if (!map || !LoadDeviceData()) return false;
  AmpTransfer transfer(client);
  LinkProgress& progress = CurrentLinkProgress();
  const std::string status = "Downloading " + selectedVersion + " to " + deviceTitle;
  progress.Open("Configuring device", status);
  auto done = [&](bool ok) {
    progress.Close();
    return ok;
  };
  if (!AmpConnect(*map)) return done(false);
  if (map->unprotectRoutine.letter) {
    if (!RunRoutine(map->unprotectRoutine, false)) return done(false);
    // If the unprotect routine gets no answer, the user may re-key the truck and go on without it.
    // The device is then connected afresh, since the earlier connection is gone.
    if (!AmpExecute(map->unprotectRoutine.address)) {
      if (LinkMessageBox("Load failed trying to unprotect the Flash\nTo try again without the unprotect, Re-key "
                         "the truck\nand hit OK",
                         LINK_MB_OKCANCEL) != LINK_IDOK)
        return done(false);
      if (!AmpConnect(*map)) return done(false);
    }
  }
  progress.Open("Erasing device", status);
  // The order matters because routines share memory: in map F all four load at 0xF900. The erase
  // routine must have run before the program routine replaces it.
  if (!RunRoutine(map->eraseRoutine, false) || !AmpExecute(map->eraseEntry) || !RunRoutine(map->programRoutine, false))
    return done(false);
  progress.Open("Programming flash memory", status);
  if (!AmpProgramRecords(records)) return done(false);
  // Comes after the last block, since this routine may overwrite the program routine that
  // AmpWriteBlock starts for each block.
  if (map->closingRoutine.letter && !RunRoutine(map->closingRoutine, true)) return done(false);
  return done(true);
}

bool DurnakBoot::AmpProgramRecords(const std::vector<AmpLoadRecord>& records) {
  LinkProgress& progress = CurrentLinkProgress();
  // Progress counts records, not blocks, because PackAmpBlocks reports each record it has taken.
  progress.SetRange(0, int(records.size()));
  const std::uint32_t block = CurrentAmpMemoryMap->blockSize;
  return PackAmpBlocks(
      records, block, [&](const std::uint8_t* bytes, std::uint32_t address) { return AmpWriteBlock(bytes, address); },
      [&](int taken) { progress.SetPos(taken); });
}

// Puts the block into the device's RAM, then the flash address at the place where the program
// routine expects it, and starts that routine.
bool DurnakBoot::AmpWriteBlock(const std::uint8_t* bytes, std::uint32_t a) {
  const AmpMemoryMap& map = *CurrentAmpMemoryMap;
  if (!AmpSetPointer(map.ramBuffer) || !AmpWriteBuffer(bytes, map.blockSize)) return false;
  if (!AmpSetPointer(map.parameterAddress)) return false;
  std::uint8_t address[3] = {0, 0, 0};
  support::store_le24(address, a);
  // For 0x1234 the bytes 34 12 00 become 12 34 00. The third byte stays zero because map H ends at
  // 0xF900.
  if (map.name == 'H') std::swap(address[0], address[1]);  // the hydraulic control takes the high byte first
  return AmpWrite(address, 3) && AmpExecute(map.programEntry);
}

bool DurnakBoot::UploadAmplifier(const AmpMemoryMap& map, std::vector<std::uint8_t>* bytes) {
  AmpTransfer transfer(client);
  bytes->clear();
  if (!AmpConnect(map)) return false;
  LinkProgress& progress = CurrentLinkProgress();
  int position = 0;
  for (const AmpRange& r : map.ranges) {
    // Each range is read from its own start in steps of seven: 0x10000 bytes take 9362 full reads
    // and a last one of 2 bytes. No addresses are stored, which is the form ReadAmpBackup expects.
    for (std::uint32_t a = r.start; a < r.end; a += 7) {
      const std::uint32_t n = std::min<std::uint32_t>(7, r.end - a);
      // A short answer would put stale bytes into the backup.
      if (!AmpRead(a) || client.replyFrame.length < n + 1) return false;
      bytes->insert(bytes->end(), client.replyFrame.msg + 1, client.replyFrame.msg + 1 + n);
      position += int(n);
      progress.SetPos(position);
    }
  }
  return true;
}
