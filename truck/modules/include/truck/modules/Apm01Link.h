// The APM01 module through the USB adapter (16-bit memory): its version
// block, the command byte handshake, the clock record, the equipment ID, the
// two g thresholds and the load of its USB device's program (.rom blocks of
// 128 bytes). Plain C++ over CErgIf; messages go through LinkMessageBox and
// waits through LinkSleep.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

class CErgIf;

// hour, minute, second, month, day, year - 2000, as the module keeps them.
struct Apm01DateTime {
  std::uint8_t hour = 0, minute = 0, second = 0, month = 0, day = 0, year = 0;
  bool Valid() const;
  bool operator==(const Apm01DateTime&) const = default;
};

// Process-wide: the addresses read last and the values last read.
extern std::uint16_t g_apm01CommandAddress;
extern std::uint16_t g_apm01DataAddress;
extern std::uint16_t g_apm01IdAddress;
extern Apm01DateTime g_apm01LastRecord;
extern char g_apm01IdBuffer[21];

class Apm01Link {
 public:
  explicit Apm01Link(CErgIf& link) : link_(link) {}

  // The wake-up of the adapter connection, without questions.
  void Wake();
  // Version, clock, ID and thresholds (ReadApm01Data).
  void ReadData();
  // Writes the record and command 2 unless it equals the record read last;
  // false when nothing was sent.
  bool SendDateTime(const Apm01DateTime& record, const std::function<bool()>& confirm);
  enum class IdResult { Unchanged, Written, TooLong };
  IdResult WriteId(const std::string& text);
  // which 0 vertical, 1 horizontal; false for a value outside 0 to 10.
  bool WriteThreshold(int which, double value);
  // Sends the program in 128-byte blocks; a last, shorter block goes with
  // its real length. False when the module stopped taking blocks.
  bool ProgramUsb(std::istream& file, const std::function<void(int block)>& progress);

  static std::uint8_t ThresholdByte(double value);

  std::string version = "??.? ";
  std::string idText;
  std::uint16_t thresholdAddress[2] = {};
  std::uint8_t thresholdBytes[2] = {};
  double thresholds[2] = {};

 private:
  bool WaitReady(int reads, unsigned everyMs);
  CErgIf& link_;
};
