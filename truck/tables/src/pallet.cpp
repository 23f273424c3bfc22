#include <truck/tables/pallet.h>

#include <charconv>
#include <cctype>

#include "support/ByteOrder.h"
#include <truck/tables/defs.h>
#include <truck/tables/text.h>

namespace truck {

// ------------------------------------------------------------ pallet rows

namespace {
// A "bit" row is one bit field of an option word; its divisor is the mask.
bool isBitRow(const PalletParam& row) { return std::string_view(row.unit) == "bit"; }
}  // namespace

std::string palletValueText(const PalletParam& row) {
  // The unit "bit" is a marker and must not reach the display, so it is left off here.
  if (isBitRow(row)) return formatDouble(row.format, row.value);
  return formatDouble(std::string(row.format) + row.unit, row.value);
}

void setRaw(PalletParam& row, std::int32_t raw) {
  row.raw = raw;
  // A bit row's divisor is a mask and must not scale the value. For other rows raw 200 with
  // divisor 1000 gives 0.2; a zero divisor leaves the number unscaled.
  row.value = row.divisor != 0 && !isBitRow(row) ? static_cast<float>(static_cast<double>(raw) / row.divisor)
                                                 : static_cast<float>(raw);
}

bool rangeCheck(PalletParam& row) {
  // Both limits are inclusive and in raw units. True tells the caller that the row was changed to
  // its default.
  if (row.raw >= row.min && row.raw <= row.max) return false;
  setRaw(row, row.defaultRaw);
  return true;
}

std::int32_t mergeSerial(std::int32_t low, std::int32_t high) {
  // The mask drops the sign extension of a low word that was read as negative, and the unsigned
  // shift avoids signed overflow. Low 34464 and high 1 give 100000.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(low & 0xFFFF) + (static_cast<std::uint32_t>(high) << 16));
}

SerialWords splitSerial(std::int32_t serial) {
  const auto s = static_cast<std::uint32_t>(serial);
  return {static_cast<std::int32_t>(s & 0xFFFF), static_cast<std::int32_t>(s >> 16)};
}

bool checkSerial(PalletParam& row) {
  // Unlike rangeCheck, this ignores the row's minimum and default: a bad serial number becomes 0.
  if (row.raw >= 0 && row.raw <= row.max) return false;
  setRaw(row, 0);
  return true;
}

std::int32_t reverseSpeedMax3710(std::int32_t forksFirstValue) { return forksFirstValue == 1 ? 86 : 66; }

int resetDefaults(std::span<PalletParam> rows) {
  int changed = 0;
  for (auto& r : rows) {
    if (r.number != 0) continue;
    // Counts rows whose raw number really differs, while setRaw below still refreshes the value of
    // rows already at their default.
    if (r.raw != r.defaultRaw) ++changed;
    setRaw(r, r.defaultRaw);
  }
  return changed;
}

int resetDefaults(std::span<PalletParamEx> rows) {
  int changed = 0;
  for (auto& r : rows) {
    if (r.number != 0 || r.readOnly) continue;
    if (r.raw != r.defaultRaw) ++changed;
    setRaw(r, r.defaultRaw);
  }
  return changed;
}

// An unread year selects the older 3710 table, and the KT2 variant ignores the year. lastRead runs
// parallel to rows, so both must keep the same length and order.
Pallet3710Copy copyPallet3710Table(Pallet3710Variant variant, std::optional<int> yearRead) {
  Pallet3710Copy copy{{}, {}, defs::Pallet3710UserBit};
  if (variant == Pallet3710Variant::KT2)
    copy.rows.assign(defs::PalletKT2Params.begin(), defs::PalletKT2Params.end());
  else if (yearRead && *yearRead >= 2023)
    copy.rows.assign(defs::Pallet3710Params2023.begin(), defs::Pallet3710Params2023.end());
  else
    copy.rows.assign(defs::Pallet3710Params.begin(), defs::Pallet3710Params.end());
  copy.lastRead.assign(copy.rows.size(), 0);
  return copy;
}

// ------------------------------------------------------------ part numbers and versions

bool isMicroVmPartNumber(std::span<const std::uint8_t> hw) {
  if (hw.size() < 4) return false;
  const std::uint32_t number = support::load_be32(hw.data());
  for (const auto& entry : defs::MicroVmPartNumbers)
    if (entry.partNumber == number) return true;
  return false;
}

double versionNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // from_chars accepts neither leading blanks nor a plus sign, so both are skipped first. It stops
  // at the first character that does not fit: "10.1 b" gives 10.1, and text without a number gives
  // 0.
  if (i < text.size() && text[i] == '+') ++i;
  double v = 0;
  const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  return r.ec == std::errc() ? v : 0.0;
}

bool packageVersionAccepted(std::string_view packageVersion, std::string_view programVersion) {
  // Equal versions pass. Comparing numbers lets program 10.1 take package 9.5, which a text
  // comparison would refuse.
  return !(versionNumber(programVersion) < versionNumber(packageVersion));
}

// ------------------------------------------------------------ steer amplifier

std::uint32_t steerValueFromAnswer(const SteerParam& row, std::uint32_t answer, int dataBytes) {
  // Two-byte answers need their sign restored when the row prints as "%d": 0xFFFE becomes -2
  // there, but stays 65534 for other formats.
  if (dataBytes != 2) return answer;
  const auto word = static_cast<std::uint16_t>(answer & 0xFFFF);
  if (std::string_view(row.format).starts_with("%d"))
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word)));
  return word;
}

std::string steerValueText(const SteerParam& row) {
  if (row.index == 0) return {};
  return formatInt(row.format, row.value);
}

bool steerEditsHex(const SteerParam& row) {
  const std::string_view f = row.format;
  return f.size() >= 2 && f[1] == 'x';
}

std::uint32_t configurationWord(std::uint16_t reg202, std::uint16_t reg200) {
  return (std::uint32_t{reg202} << 16) + reg200;
}

std::vector<std::uint8_t> steerDownloadRequest(const SteerParam& row, std::uint32_t value) {
  // Sizes other than 1 and 2 are sent as four bytes. Index 0x3102, subindex 0, size 2 and value
  // 100 give 2B 02 31 00 64 00.
  const std::size_t size = row.size == 1 || row.size == 2 ? row.size : 4;
  const std::uint8_t command = size == 1 ? 0x2F : size == 2 ? 0x2B : 0x22;
  std::vector<std::uint8_t> request(8);
  request[0] = command;
  support::store_le16(&request[1], row.index);
  request[3] = row.subIndex;
  support::store_le32(&request[4], value);
  request.resize(4 + size);  // the value's low `size` bytes
  return request;
}

std::string steerRegisterLineText(const SteerRegister& reg) {
  return std::string(reg.text) + formatInt(" Index %04x", reg.index) + formatInt(" %02x", reg.subIndex);
}

std::string steerRegisterValueText(const SteerRegister& reg) { return hexText(reg.value); }

// ------------------------------------------------------------ side loaders

std::int32_t sideLoaderBitValue(std::uint32_t optionBits, std::uint32_t mask) {
  return (optionBits & mask) != 0 ? 1 : 0;
}

std::uint32_t sideLoaderSetBits(std::uint32_t optionBits, std::uint32_t mask, std::int32_t value) {
  // Clearing first lets a zero value switch the option off. A mask may hold several bits, and they
  // change together: 0x14 sets or clears two.
  optionBits &= ~mask;
  return value != 0 ? optionBits | mask : optionBits;
}

void resetSideLoaderDefaults(std::span<PalletParam> rows) {
  // The model is looked up in a pass of its own, because the row numbered -1 needs it wherever the
  // model row stands.
  bool is7400 = false;
  for (const auto& r : rows)
    if (r.index == 0x3100) is7400 = r.raw == 7400;
  for (auto& r : rows) {
    if (r.number > 0) continue;
    setRaw(r, r.number == -1 && is7400 ? kSideLoaderBsoc7400 : r.defaultRaw);
  }
}

// ------------------------------------------------------------ relay module

const char* upmFunctionName(std::uint8_t function) {
  return function < defs::UpmFunctionNames.size() ? defs::UpmFunctionNames[function] : nullptr;
}

std::optional<int> upmFullScale(std::uint8_t range) {
  static constexpr int kScale[] = {3, 5, 12, 67};
  if (range > 3) return std::nullopt;
  return kScale[range];
}

std::optional<double> upmVolts(std::uint32_t reading, std::uint8_t range) {
  // Factors scale the 0 to 3 V input back up. A full reading of 4095 gives 3.00, 5.05, 12.08 and
  // 67.80 V for ranges 0 to 3.
  static constexpr double kFactor[] = {1.0, 79.9 / 47.5, 43.1 / 10.7, 33.9 / 1.5};
  if (range > 3) return std::nullopt;
  return reading * 3.0 / 4095.0 * kFactor[range];
}

std::string upmVoltsText(std::uint32_t reading, std::uint8_t range) {
  const auto v = upmVolts(reading, range);
  return v ? formatDouble("%.2fV", *v) : std::string();
}

std::string upmThresholdText(const UpmChannel& c) {
  const auto scale = upmFullScale(c.range);
  if (!scale) return {};
  const double offsetVolts = c.offset / 10.0;
  // The threshold is a percentage of the span between offset and full scale. Offset 10 (1.0 V),
  // range 1 (5 V) and threshold 50 give 1 + 50 * 4 / 100, shown as "50%(3.00v)".
  const double volts = offsetVolts + c.threshold * (*scale - offsetVolts) / 100.0;
  std::string text = formatInt("%d", c.threshold) + formatDouble(" (%.2fv)", volts);
  if (const auto at = text.find(" ("); at != std::string::npos) text.replace(at, 2, "%(");
  return text;
}

std::string upmHoursText(std::uint32_t hundredths) { return formatDouble("%.2f", hundredths / 100.0); }

}  // namespace truck
