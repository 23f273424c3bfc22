// Rules of the pallet-truck, steer amplifier, side-loader and relay module
// tables, and the part-number and package-version checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <truck/tables/records.h>

namespace truck {

// ------------------------------------------------------------ pallet rows

// The display text of a row: printf(format + unit, value); a "bit" row
// shows its format alone.
std::string palletValueText(const PalletParam& row);

// Sets raw and the display value raw / divisor (raw itself on a "bit" row).
void setRaw(PalletParam& row, std::int32_t raw);

// Replaces a raw value outside [min, max] by the default; true when replaced.
bool rangeCheck(PalletParam& row);

// The serial number from the serial row's raw (low word) and the serial-high
// record's raw (high word), and its split back into the two words.
std::int32_t mergeSerial(std::int32_t low, std::int32_t high);
struct SerialWords {
  std::int32_t low;
  std::int32_t high;
};
SerialWords splitSerial(std::int32_t serial);

// The serial number check after a read: a serial below 0 or above the row's
// maximum becomes 0; true when it was out of range.
bool checkSerial(PalletParam& serialRow);

// Maximum of the 3710 family's " Reverse (Forks) Max Speed" for the value read
// from " Forks First Speed Limit".
std::int32_t reverseSpeedMax3710(std::int32_t forksFirstValue);

// Defaults reset: rows whose number is 0 (and that are not read-only) take
// their default; returns the number of rows changed.
int resetDefaults(std::span<PalletParam> rows);
int resetDefaults(std::span<PalletParamEx> rows);

// The variants of the 3710 family's parameter object.
enum class Pallet3710Variant { Pallet3710, KT2 };

// A copy of the table a 3710-family dialog works on, with its list of values
// last read (all 0). The 3710 variant takes the 2023 table for a year of
// manufacture of 2023 or later; a failed year read (none) counts as earlier.
struct Pallet3710Copy {
  std::vector<PalletParamEx> rows;
  std::vector<std::int32_t> lastRead;
  PalletParamEx userBit;
};
Pallet3710Copy copyPallet3710Table(Pallet3710Variant variant, std::optional<int> yearRead);

// ------------------------------------------------------------ part numbers and versions

// True when the first four bytes of a hardware number, most significant
// first, are one of the micro vehicle-manager part numbers.
bool isMicroVmPartNumber(std::span<const std::uint8_t> hardwareNumber);

// A version text as a floating number (0 when it holds none).
double versionNumber(std::string_view text);
// The package check: refused when the program's version is the smaller.
bool packageVersionAccepted(std::string_view packageVersion, std::string_view programVersion);

// ------------------------------------------------------------ steer amplifier

// The value of a row from an upload answer carrying `dataBytes` bytes: two
// bytes sign-extended when the format begins with "%d", else zero-extended;
// otherwise the answer's 32 bits.
std::uint32_t steerValueFromAnswer(const SteerParam& row, std::uint32_t answer, int dataBytes);

std::string steerValueText(const SteerParam& row);
// True when the value is shown and entered in hexadecimal.
bool steerEditsHex(const SteerParam& row);
// The Configuration Word from registers 0x202 and 0x200.
std::uint32_t configurationWord(std::uint16_t reg202, std::uint16_t reg200);
// The expedited download request that writes a row's new value: command,
// object index (low byte first), sub-index and `size` data bytes, low byte
// first. Command 0x22 for 4-byte rows, 0x2B for 2-byte rows and 0x2F for
// 1-byte rows, whose one data byte the command must announce.
std::vector<std::uint8_t> steerDownloadRequest(const SteerParam& row, std::uint32_t value);

// The raw view's line text of a register and its value text.
std::string steerRegisterLineText(const SteerRegister& reg);
std::string steerRegisterValueText(const SteerRegister& reg);

// ------------------------------------------------------------ side loaders

inline constexpr std::int32_t kSideLoaderBsoc7400 = 160;

// A "bit" row's value in the option-bits word: 1 when any of its bits is set.
std::int32_t sideLoaderBitValue(std::uint32_t optionBits, std::uint32_t mask);
// The option-bits word with the row's bits cleared, or set for a non-zero value.
std::uint32_t sideLoaderSetBits(std::uint32_t optionBits, std::uint32_t mask, std::int32_t value);
// Defaults reset: rows numbered 0 or below take their default; the row
// numbered -1 takes 160 when the truck-model row holds 7400.
void resetSideLoaderDefaults(std::span<PalletParam> rows);

// ------------------------------------------------------------ relay module

// The function name of a channel, or null for a value without a name (the
// module accepts function values up to 14; names exist for 0 to 9).
const char* upmFunctionName(std::uint8_t function);
// Full scale in volts of a range index (3, 5, 12, 67), none outside 0 to 3.
std::optional<int> upmFullScale(std::uint8_t range);
// Volts of a 12-bit reading on a range; none for a range outside 0 to 3.
std::optional<double> upmVolts(std::uint32_t reading, std::uint8_t range);
// "%.2fV" of the volts, empty for a range outside 0 to 3.
std::string upmVoltsText(std::uint32_t reading, std::uint8_t range);
// The threshold column: "%d (%.2fv)" with " (" written as "%(".
std::string upmThresholdText(const UpmChannel& channel);
// An hour meter held in hundredths of an hour.
std::string upmHoursText(std::uint32_t hundredths);

}  // namespace truck
