/*
 * Reads and changes a module's clock, ID and two thresholds over the link, and loads a program
 * into it. ReadData has to run first: it takes the addresses from the module's information block
 * and keeps them, and the writing methods rely on them. Work is handed over through one command
 * byte, which is set once the data is in place and which WaitReady polls for the ready value.
 */
#include "truck/modules/Apm01Link.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/modules/ModuleAdapter.h"

std::uint16_t g_apm01CommandAddress = 0;
// 0xFFFF stands for no clock record: ReadData then leaves g_apm01LastRecord as it was.
std::uint16_t g_apm01DataAddress = 0xFFFF;
std::uint16_t g_apm01IdAddress = 0;
Apm01DateTime g_apm01LastRecord;
char g_apm01IdBuffer[21] = "01234567890123456789";

namespace {

constexpr std::uint8_t kReadClock = 0;
constexpr std::uint8_t kReady = 1;
constexpr std::uint8_t kSetClock = 2;
constexpr std::uint8_t kStartLoad = 3;
constexpr std::uint8_t kBlockReady = 4;
constexpr std::size_t kBlock = 128;

}  // namespace

bool Apm01DateTime::Valid() const {
  return hour < 24 && minute < 60 && second < 60 && day >= 1 && day <= 31 && month >= 1 && month <= 12 && year <= 98;
}

void Apm01Link::Wake() {
  if (link_.PingUsbLink()) return;
  for (int attempt = 0; attempt < 5; ++attempt)
    if (SendWakeUp() && link_.PingUsbLink()) return;
}

// Sleeps before each read, so a timeout takes reads times everyMs: 41 reads at 50 ms give 2050 ms
// for a program block.
bool Apm01Link::WaitReady(int reads, unsigned everyMs) {
  for (int i = 0; i < reads; ++i) {
    LinkSleep(everyMs);
    if (link_.ReadByte(g_apm01CommandAddress) == kReady) return true;
  }
  return false;
}

void Apm01Link::ReadData() {
  LinkProgressScope progress("APM01...", "Reading APM01 data...");
  try {
    std::string text = "??.? ";
    const std::uint16_t block = link_.m_moduleInfoBase;
    if (link_.ReadWord(link_.m_infoWordAddress) != 0xFFFF) {
      text.clear();
      for (int i = 1; i <= 4; ++i) {
        const std::uint8_t c = link_.ReadByte(std::uint16_t(block + i));
        if (c == 0) break;
        text += char(c);
      }
      const std::uint16_t command = link_.ReadWord(std::uint16_t(block + 8));
      // Tested before the first write to that address. The early return also leaves version and
      // idText as they were.
      if (command < 0x1000 || command > 0x3FFF) return;
      g_apm01CommandAddress = command;
      link_.WriteByte(command, kReadClock);
      if (!WaitReady(7, 1000)) LinkMessageBox("Timeout on Clock read, using current date and time");
      g_apm01DataAddress = link_.ReadWord(std::uint16_t(block + 10));
      if (g_apm01DataAddress != 0xFFFF) {
        std::uint8_t r[6];
        if (link_.ReadBytes(g_apm01DataAddress, r, 6)) g_apm01LastRecord = {r[0], r[1], r[2], r[3], r[4], r[5]};
      }
      g_apm01IdAddress = link_.ReadWord(std::uint16_t(block + 12));
      std::uint8_t id[21];
      if (link_.ReadBytes(g_apm01IdAddress, id, 21)) std::memcpy(g_apm01IdBuffer, id, 21);
      g_apm01IdBuffer[20] = '\0';  // the ID is read within its field
      for (int which = 0; which < 2; ++which) {
        thresholdAddress[which] = link_.ReadWord(std::uint16_t(block + 14 + 2 * which));
        // The byte counts tenths: 25 is shown as 2.5.
        thresholdBytes[which] = link_.ReadByte(thresholdAddress[which]);
        thresholds[which] = thresholdBytes[which] / 10.0;
      }
    }
    // Set after the last read, so a link error on the way keeps the earlier version.
    version = text;
  } catch (const CComm::CommErr&) {
    LinkMessageBox("Communications Error, Unable to read version", LINK_MB_ICONSTOP);
  }
  idText = g_apm01IdBuffer;
}

bool Apm01Link::SendDateTime(const Apm01DateTime& record, const std::function<bool()>& confirm) {
  if (record == g_apm01LastRecord) return false;
  if (confirm && !confirm()) return false;
  const std::uint8_t r[6] = {record.hour, record.minute, record.second, record.month, record.day, record.year};
  // The record has to be in place before the command goes out. ReadData then reads the clock back,
  // which also renews g_apm01LastRecord for the next comparison.
  link_.WriteBytes(g_apm01DataAddress, r, 6);
  link_.WriteByte(g_apm01CommandAddress, kSetClock);
  LinkSleep(500);
  ReadData();
  return true;
}

Apm01Link::IdResult Apm01Link::WriteId(const std::string& text) {
  if (text.size() > 20) {
    LinkMessageBox("ID maximum is 20 digits");
    return IdResult::TooLong;
  }
  if (text == idText) return IdResult::Unchanged;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The terminator goes along, so 20 digits fill the 21 bytes that ReadData reads.
  bytes.push_back(0);
  link_.WriteBytes(g_apm01IdAddress, bytes.data(), int(bytes.size()));
  idText = text;
  return IdResult::Written;
}

// Rounds to the nearest tenth: 2.56 becomes 26.1 and so 26, 2.54 becomes 25.9 and so 25. Values
// from 0 to 10 give 0 to 100, which fits the byte.
std::uint8_t Apm01Link::ThresholdByte(double value) { return std::uint8_t(int((value + 0.05) * 10)); }

bool Apm01Link::WriteThreshold(int which, double value) {
  if (value < 0 || value > 10) return false;
  thresholds[which] = value;
  const std::uint8_t b = ThresholdByte(value);
  // A value that rounds to the byte already stored costs no write.
  if (b != thresholdBytes[which]) {
    link_.WriteBytes(thresholdAddress[which], &b, 1);
    thresholdBytes[which] = b;
  }
  return true;
}

bool Apm01Link::ProgramUsb(std::istream& file, const std::function<void(int block)>& progress) {
  link_.WriteByte(g_apm01CommandAddress, kStartLoad);
  LinkSleep(2000);
  for (int block = 0;; ++block) {
    char data[kBlock];
    file.read(data, kBlock);
    const auto got = std::size_t(file.gcount());
    // A file of 256 bytes ends here after two full blocks; one of 300 ends below, after its
    // 44-byte block.
    if (got == 0) return true;
    if (!WaitReady(41, 50)) {
      LinkMessageBox("Timeout on Idle");
      return false;
    }
    if (progress) progress(block);
    // The frame's last byte is the block's length: a short last block goes
    // with its own (it was dropped, and the load reported as done).
    std::uint8_t frame[kBlock + 1] = {};
    std::memcpy(frame, data, got);
    frame[kBlock] = std::uint8_t(got);
    link_.WriteBytes(g_apm01DataAddress, frame, int(sizeof frame));
    link_.WriteByte(g_apm01CommandAddress, kBlockReady);
    if (got < kBlock) return true;
  }
}
