// The requests of a pallet truck's vehicle manager (0x6C8, answered on
// 0x6C9), one function per command: each takes what the command writes or
// names (an address, an index, a typed value) and packs the request's bytes,
// multi-byte values as the vehicle manager reads them. A `pallet::vm::Request`
// is made only by these functions, and the link sends the vehicle manager
// nothing else, so no caller packs a request by hand.
//
//     Command(vm::ReadEepromByte(0x0102), 50, 10);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pallet::vm {

// The bytes of one request (its first `Size()` are sent) and how many of them
// its answer repeats (the command byte, then the address, index or value it
// names): an answer that does not is another request's.
class Request {
 public:
  const std::uint8_t* Bytes() const { return bytes_.data(); }
  std::uint8_t Size() const { return size_; }
  std::uint8_t Echoed() const { return echoed_; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

 private:
  constexpr Request(std::uint8_t command, std::uint8_t size, std::uint8_t echoed) : size_(size), echoed_(echoed) {
    bytes_[0] = command;
  }
  // The command and one byte (an index, a value, a flag).
  static constexpr Request Two(std::uint8_t command, std::uint8_t byte, std::uint8_t echoed) {
    return Request(command, 2, echoed).Byte(1, byte);
  }
  constexpr Request& Le16(std::size_t at, std::uint16_t v) {
    bytes_[at] = std::uint8_t(v);
    bytes_[at + 1] = std::uint8_t(v >> 8);
    return *this;
  }
  constexpr Request& Be16(std::size_t at, std::uint16_t v) {
    bytes_[at] = std::uint8_t(v >> 8);
    bytes_[at + 1] = std::uint8_t(v);
    return *this;
  }
  constexpr Request& Byte(std::size_t at, std::uint8_t v) {
    bytes_[at] = v;
    return *this;
  }

  std::array<std::uint8_t, 8> bytes_{};
  std::uint8_t size_ = 1;
  std::uint8_t echoed_ = 1;

  friend constexpr Request Ask(std::uint8_t);
  friend constexpr Request WriteMemoryByte(std::uint16_t, std::uint8_t);
  friend constexpr Request WriteEepromByte(std::uint16_t, std::uint8_t);
  friend constexpr Request WriteSerialNumber(std::uint32_t);
  friend constexpr Request WriteDate(std::uint8_t, std::uint8_t, std::uint16_t);
  friend constexpr Request WriteModelCode(std::uint16_t);
  friend constexpr Request WriteWheelbase(std::uint8_t);
  friend constexpr Request WriteTimer(std::uint8_t, std::uint32_t);
  friend constexpr Request WriteEeParameter(std::uint8_t, std::uint16_t);
  friend constexpr Request ReadMemoryByte(std::uint16_t);
  friend constexpr Request ReadEepromByte(std::uint16_t);
  friend constexpr Request ReadMemoryBlock(std::uint16_t);
  friend constexpr Request ReadAdaptrunBlock(std::uint8_t);
  friend constexpr Request ReadTimer(std::uint8_t);
  friend constexpr Request ReadEeParameter(std::uint8_t);
  friend constexpr Request ReadErrorLog(std::uint8_t);
  friend constexpr Request ReadErrorLogEntry(std::uint8_t);
  friend constexpr Request StopAmpComm(bool);
};

// A command of the command byte alone, its answer repeating it.
constexpr Request Ask(std::uint8_t command) { return Request(command, 1, 1); }

// Writes: the answer repeats the whole request.
// A byte of memory or of the EEPROM at an address (low byte first).
constexpr Request WriteMemoryByte(std::uint16_t address, std::uint8_t value) {
  return Request(0x00, 4, 4).Le16(1, address).Byte(3, value);
}
constexpr Request WriteEepromByte(std::uint16_t address, std::uint8_t value) {
  return Request(0x01, 4, 4).Le16(1, address).Byte(3, value);
}
// The truck's 24-bit serial number, high byte first.
constexpr Request WriteSerialNumber(std::uint32_t serial) {
  return Request(0x03, 4, 4).Byte(1, std::uint8_t(serial >> 16)).Be16(2, std::uint16_t(serial));
}
// The date's two bytes and the year (high byte first).
constexpr Request WriteDate(std::uint8_t dateByteA, std::uint8_t dateByteB, std::uint16_t year) {
  return Request(0x04, 5, 5).Byte(1, dateByteA).Byte(2, dateByteB).Be16(3, year);
}
// The model code, high byte first.
constexpr Request WriteModelCode(std::uint16_t code) { return Request(0x05, 3, 3).Be16(1, code); }
constexpr Request WriteWheelbase(std::uint8_t value) { return Request::Two(0x06, value, 2); }
// Hour meter n (0x14 + n): the quarter hours below 10,000 hours, high byte
// first, and the ten thousands in byte 4.
constexpr Request WriteTimer(std::uint8_t n, std::uint32_t hours) {
  return Request(std::uint8_t(0x14 + n), 5, 5)
      .Be16(1, std::uint16_t((hours % 10000) * 4))
      .Byte(4, std::uint8_t(hours / 10000));
}
// An EE parameter's 16-bit value, high byte first.
constexpr Request WriteEeParameter(std::uint8_t index, std::uint16_t value) {
  return Request(0x29, 4, 4).Byte(1, index).Be16(2, value);
}
template <class T>
Request WriteEeParameter(std::uint8_t, T) = delete;
constexpr Request EraseErrorLog() { return Ask(0x2A); }
// Restarts the vehicle manager into its boot loader.
constexpr Request InitiateBoot() { return Ask(0x7F); }

// Reads: the answer repeats the command and the address or index it names.
constexpr Request ReadMemoryByte(std::uint16_t address) { return Request(0x80, 3, 3).Le16(1, address); }
constexpr Request ReadEepromByte(std::uint16_t address) { return Request(0x81, 3, 3).Le16(1, address); }
// Five bytes of memory from the address.
constexpr Request ReadMemoryBlock(std::uint16_t address) { return Request(0x82, 3, 3).Le16(1, address); }
constexpr Request ReadSerialNumber() { return Ask(0x83); }
constexpr Request ReadDate() { return Ask(0x84); }
constexpr Request ReadModelCode() { return Ask(0x85); }
constexpr Request ReadWheelbase() { return Ask(0x87); }
// The seven-byte blocks: the switch inputs, the analog values and the
// Adaptrun's blocks 0 to 6 (0xBD + block).
constexpr Request ReadSwitchInputs() { return Ask(0x8B); }
constexpr Request ReadAnalogValues() { return Ask(0x8C); }
constexpr Request ReadAdaptrunBlock(std::uint8_t block) { return Request(std::uint8_t(0xBD + block), 1, 1); }
// Hour meter n (0x94 + n).
constexpr Request ReadTimer(std::uint8_t n) { return Request(std::uint8_t(0x94 + n), 1, 1); }
constexpr Request ReadAnalogInputs() { return Ask(0xA2); }
constexpr Request ReadEeParameter(std::uint8_t index) { return Request::Two(0xA9, index, 2); }
// An error log record: the truck answers index 0 for an index it has no
// record for, so the answer repeats only the command (the link checks the
// index).
constexpr Request ReadErrorLog(std::uint8_t index) { return Request::Two(0xAA, index, 1); }
constexpr Request ReadErrorLogEntry(std::uint8_t index) { return Request::Two(0xAB, index, 2); }
constexpr Request ReadMagicNumber() { return Ask(0xAC); }
constexpr Request ResetDefaults() { return Ask(0xAD); }
constexpr Request ReadSoftwareNumber() { return Ask(0xB3); }
constexpr Request ReadHardwareNumber() { return Ask(0xB4); }
constexpr Request ReadHardwarePartNumber() { return Ask(0xB5); }
// Stops (0) or resumes (1) the vehicle manager's talk with the amplifiers;
// the answer repeats the command only.
constexpr Request StopAmpComm(bool stop) { return Request::Two(0xB6, std::uint8_t(stop ? 0 : 1), 1); }
// The learn-weight procedure's step, weight and result.
constexpr Request ReadLearnWeight() { return Ask(0xBC); }
constexpr Request ReadSteerLearnResult() { return Ask(0xC4); }
constexpr Request ReadHeightLearnResult() { return Ask(0xC5); }

}  // namespace pallet::vm
