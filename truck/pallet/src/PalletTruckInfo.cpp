/*
 * Reads the truck's information block over the link, takes it apart, and supplies the tables,
 * conversions and limits the pallet dialogs use. ReadInfoBlock fetches the bytes, and the parsers
 * take their fields from an InfoCursor strictly in stored order, ParseTruckInfo handing over to
 * ParseDiagLabels near its end. The cursor carries the position and a failure mark between them,
 * so a parser can read several fields and test once. The helpers after that work from their
 * arguments alone, except ReadErrorLogEntries, which asks the link.
 */
#include "truck/pallet/PalletTruckInfo.h"

#include <cstdio>
#include <cstring>

#include "truck/pallet/PalletLink.h"

namespace pallet {

std::uint8_t InfoCursor::Byte() {
  if (pos_ >= n_) {
    failed_ = true;
    return 0;
  }
  return p_[pos_++];
}

std::uint16_t InfoCursor::Word() {
  // Read in its own statement because the operands of | have no fixed order of evaluation. Bytes
  // 0x90 and 0x40 give 0x9040.
  const std::uint16_t hi = Byte();
  return std::uint16_t(hi << 8 | Byte());
}

std::string InfoCursor::Text() {
  const void* end = pos_ < n_ ? std::memchr(p_ + pos_, 0, n_ - pos_) : nullptr;
  if (!end) {
    failed_ = true;
    // A text without its closing zero uses up the rest, so that later reads fail too. An empty
    // text, a lone zero, is valid.
    pos_ = n_;
    return {};
  }
  const auto* e = static_cast<const std::uint8_t*>(end);
  std::string s(reinterpret_cast<const char*>(p_ + pos_), std::size_t(e - (p_ + pos_)));
  pos_ = std::size_t(e - p_) + 1;
  return s;
}

std::string ModelText(std::uint16_t model) {
  char buf[8];
  // The model's hex digits are its number: 0x9040 gives "9040".
  std::snprintf(buf, sizeof buf, "%4X", unsigned(model));
  return buf;
}

bool ParseInfoHeader(InfoCursor& cursor, TruckInfo& info) {
  info.reserved = cursor.Word();
  info.model = cursor.Word();
  info.vehicleText = cursor.Text();
  return !cursor.Failed();
}

bool ParseDiagLabels(InfoCursor& cursor, std::vector<DiagLabel>& labels) {
  labels.clear();
  const std::uint8_t count = cursor.Byte();
  if (cursor.Failed()) return false;
  if (count > kMaxDiagLabels) {
    cursor.Empty();
    return false;
  }
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::string text = cursor.Text();
    if (cursor.Failed()) return false;
    DiagLabel l;
    // "B3:Horn" gives kind 'B', digit 3, mask 8 and label "Horn"; the third character is dropped.
    // Digits 8 and 9 have no bit in a byte and get mask 0.
    if (text.size() >= 3 && text[1] >= '0' && text[1] <= '9') {
      l.kind = text[0];
      l.digit = std::uint8_t(text[1] - '0');
      l.mask = l.digit < 8 ? std::uint8_t(1u << l.digit) : 0;
      l.label = text.substr(3);
    }
    // A text of another form still adds an entry, which keeps positions in line with the truck's
    // list.
    labels.push_back(l);
  }
  return true;
}

std::uint16_t AddInterfaceModules(std::vector<PalletDevice>& devices, bool hb11, bool hb12) {
  std::uint16_t n = 0;
  if (hb11) {
    devices.push_back({'C', 0x11, "Platform Interface Module"});
    ++n;
  }
  if (hb12) {
    devices.push_back({'C', 0x12, "Tractor Interface Module"});
    ++n;
  }
  return n;
}

// Fills all but the header fields, which belong to ParseInfoHeader. On false, lists already read
// may remain partly filled.
bool ParseTruckInfo(InfoCursor& cursor, TruckInfo& info, bool hb11, bool hb12) {
  info.params.clear();
  info.devices.clear();
  info.blockDevices = 0;
  info.interfaceModules = 0;
  const std::uint8_t count = cursor.Byte();
  if (cursor.Failed() || count > kMaxParams) return false;
  for (std::uint8_t i = 0; i < count; ++i) {
    PalletParamDesc d;
    d.number = cursor.Byte() & 0x7F;
    d.name = cursor.Text();
    d.help = cursor.Text();
    if (cursor.Failed()) return false;
    info.params.push_back(std::move(d));
  }
  const std::uint8_t devices = cursor.Byte();
  if (cursor.Failed() || devices > kMaxDevices) return false;
  for (std::uint8_t i = 0; i < devices; ++i) {
    PalletDevice d;
    d.type = char(cursor.Byte());
    d.node = cursor.Byte();
    d.name = cursor.Text();
    if (cursor.Failed()) return false;
    info.devices.push_back(std::move(d));
  }
  // Set before the modules are appended, so it counts the block's own devices only.
  info.blockDevices = devices;
  info.interfaceModules = AddInterfaceModules(info.devices, hb11, hb12);
  if (!ParseDiagLabels(cursor, info.labels)) return false;
  // A closing 'Z' proves the fields stayed aligned; a block that ends early fails here.
  return cursor.Byte() == 'Z' && !cursor.Failed();
}

BlockRead ReadInfoBlock(CPalletLink& link, std::vector<std::uint8_t>& block) {
  block.clear();
  std::uint8_t hi = 0, lo = 0;
  if (!link.ReadMemoryByte(kInfoBlockAddress, hi)) return BlockRead::kNoFirstByte;
  if (!link.ReadMemoryByte(kInfoBlockAddress + 1, lo)) return BlockRead::kNoBlock;
  const std::size_t length = std::size_t(hi) << 8 | lo;
  if (length == 0xFFFF || length > kMaxInfoBlock) return BlockRead::kNoBlock;
  block.reserve(length);
  std::uint16_t address = kInfoBlockAddress + 2;
  // The length leaves out its own two bytes. For 12, five-byte reads at offsets 2 and 7 are
  // followed by single bytes at 12 and 13.
  for (std::size_t i = 0; i < length / 5; ++i, address = std::uint16_t(address + 5)) {
    std::uint8_t chunk[5];
    if (!link.ReadMemoryBlock(address, chunk)) return BlockRead::kNoBlock;
    block.insert(block.end(), chunk, chunk + 5);
  }
  for (std::size_t i = 0; i < length % 5; ++i, ++address) {
    std::uint8_t b = 0;
    if (!link.ReadMemoryByte(address, b)) return BlockRead::kNoBlock;
    block.push_back(b);
  }
  return BlockRead::kRead;
}

std::vector<std::string> ModelEntries(const std::string& text, bool& isList) {
  std::vector<std::string> entries;
  isList = !text.empty() && text[0] == '/';
  if (!isList) {
    entries.push_back(text);
    return entries;
  }
  std::size_t from = 1;
  // An entry needs a slash after it: "/5410/5420/" gives both, while "/5410/5420" gives only
  // "5410".
  for (std::size_t slash; (slash = text.find('/', from)) != std::string::npos; from = slash + 1)
    entries.push_back(text.substr(from, slash - from));
  return entries;
}

int ModelCodeOf(const std::string& entry) {
  if (entry == "6PLM2535") return 3300;
  if (entry == "6RW45") return 3400;
  int v = 0;
  for (char c : entry) {
    // Stops at the first non-digit, so "5410A" gives 5410. The limit keeps the next multiplication
    // within an int.
    if (c < '0' || c > '9' || v > 100000000) break;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string ModelEntryFor(int code) {
  if (code == 3300) return "6PLM2535";
  if (code == 3400) return "6RW45";
  return std::to_string(code);
}

bool YearReadInRange(int year) { return year >= 1990 && year <= 2100; }
bool YearSendable(int year) { return year >= 1990 && year <= 2038; }

SerialFormat SerialFormatFor(int yearRead, const std::string& modelText) {
  SerialFormat f;
  // From 2023, a model such as "9040", with 0 as its second digit, has seven-digit serials; "9154"
  // keeps the default.
  if (yearRead >= 2023 && modelText.size() > 1 && modelText[1] == '0') {
    f.digits = 7;
    f.maximum = 9999999;
  }
  return f;
}

std::string SerialText(std::uint32_t value, const SerialFormat& f) {
  char buf[16];
  std::snprintf(buf, sizeof buf, f.format(), int(value));
  return buf;
}

bool ParseSerialText(const std::string& text, const SerialFormat& f, std::uint32_t& value) {
  // Limiting the length first keeps the sum below from overflowing. value is written only on
  // success.
  if (text.empty() || text.size() > std::size_t(f.digits)) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + std::uint32_t(c - '0');
  }
  if (v > f.maximum) return false;
  value = v;
  return true;
}

// Takes the hex-coded model, while the next function takes decimal codes such as 5410.
bool HasWheelbase(std::uint16_t model) { return model == 0x905B || model == 0x9064 || model == 0x906B; }
bool WheelbaseModelCode(int code) { return code == 5410 || code == 5420 || code == 5430 || code == 5620; }
bool WheelbaseShown(int inches) { return inches >= 31 && inches <= 149; }

int SteerTypeFor(std::uint16_t model, bool steerPresent) {
  if (!steerPresent) return 0;
  switch (model) {
    case 0x905B:
    case 0x915C:
    case 0x9064:
    case 0x906B:
    case 0x904E:
    case 0x915A:
    case 0x905D:
    case 0x9171:
      return 2;
    default:
      return 1;
  }
}

int HelpTopicFor(std::uint16_t model) {
  switch (model) {
    case 0x9040:
    case 0x9041:
      return 0;
    case 0x905B:
      return 34;
    case 0x9155:
      return 39;
    case 0x9154:
      return 40;
    default:
      return 14;
  }
}

std::string ActivityTime(std::uint16_t time) {
  char buf[16];
  // Bit 0 is a half, bits 1 to 14 are the whole part and the top bit is ignored: 7 gives "3.5".
  std::snprintf(buf, sizeof buf, "%d.%1d", int((time >> 1) & 0x3FFF), (time & 1) ? 5 : 0);
  return buf;
}

bool EmptyErrorSlot(std::uint16_t code) { return code == 0xFFFF || code == 0x00FF; }

std::vector<ErrorLogEntry> ReadErrorLogEntries(CPalletLink& link) {
  std::vector<ErrorLogEntry> entries;
  for (int n = 1; n <= 50; ++n) {
    std::uint8_t number = std::uint8_t(n);
    ErrorLogEntry e;
    if (!link.ReadErrorLog(number, e.code, e.time)) break;  // reported by the link
    // The link hands back the entry number it answered with; a different one ends the list, and
    // the entries before it are kept.
    if (number != n) break;
    e.number = n;
    entries.push_back(e);
  }
  return entries;
}

std::string AmpDateText(std::uint16_t w) {
  char buf[32];
  // 2660 is 5 * 512 + 3 * 32 + 4 and gives "5/3/2000".
  std::snprintf(buf, sizeof buf, "%0d/%0d/%d", (w >> 9) & 0x1F, (w >> 5) & 0x0F, (w & 0x1F) + 1996);
  return buf;
}

const std::vector<std::string>& WheelbaseForkLengths() {
  static const std::vector<std::string> k{"36", "42", "48", "60", "84", "93", "96"};
  return k;
}

const std::vector<std::string>& WheelbaseCompartments(int model) {
  static const std::vector<std::string> k5410{"23.25", "17.25"}, k5420{"21.8", "15.8"}, none;
  return model == 5410 ? k5410 : model == 5420 ? k5420 : none;
}

int WheelbaseFor(int model, const std::string& compartment, const std::string& fork) {
  if (model == 5420) return compartment == "21.8" ? 44 : compartment == "15.8" ? 38 : 0;
  if (model != 5410) return 0;
  // Columns follow WheelbaseForkLengths, so a change there needs the same change in both rows.
  static const int k2325[] = {79, 85, 91, 103, 112, 112, 112};
  static const int k1725[] = {73, 79, 85, 97, 106, 106, 106};
  const int* row = compartment == "23.25" ? k2325 : compartment == "17.25" ? k1725 : nullptr;
  if (!row) return 0;
  const auto& forks = WheelbaseForkLengths();
  for (std::size_t i = 0; i < forks.size(); ++i)
    if (forks[i] == fork) return row[i];
  return 0;
}

// Keeps a zero step from dividing by zero in EntryRefusal.
int EntryStep(int step) { return step <= 0 ? 1 : step; }

int SpinValue(int value, bool up, int minimum, int maximum, int step) {
  // The wider type prevents overflow near the int limits. A step past a limit stops on it: 95 up
  // by 10 with maximum 100 gives 100.
  long long v = (long long)value + (up ? 1 : -1) * (long long)EntryStep(step);
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  return int(v);
}

std::string EntryRefusal(int value, int minimum, int maximum, int step) {
  if (value < minimum || value > maximum) return "Entry out of range";
  // Multiples count from zero, not from the minimum: with minimum 5 and step 10, 15 is refused and
  // 20 accepted. An empty result means accepted.
  if (value % EntryStep(step) != 0) return "Entry must be in increments of " + std::to_string(EntryStep(step));
  return {};
}

}  // namespace pallet
