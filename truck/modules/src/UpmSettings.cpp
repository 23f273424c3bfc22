/*
 * Turns UPM channel rows into display texts, writes them with the truck data to a settings file,
 * and reads that file's restore section back into the rows. It also maps rows to bytes of the I/O
 * block. The rows carry the shared state: DecodeIoBlock fills them and flags bytes it does not
 * take, RestoreSettings flags fields that differ, and FlaggedWrites turns those flags into byte
 * writes. File lines and block bytes are matched to rows by position, so the order of the rows
 * must stay fixed.
 */
#include "truck/modules/UpmSettings.h"
#include "support/ByteOrder.h"

#include <cstdio>
#include <cstring>
#include <istream>
#include <vector>

#include <truck/tables/pallet.h>
#include <truck/tables/text.h>

namespace upm {

namespace {

constexpr std::uint8_t kRelayMonitor = 10;
constexpr std::uint8_t kPlainMonitor = 11;
constexpr std::uint8_t kNotAssigned = 9;
constexpr std::size_t kModelAt = 0x00;
constexpr std::size_t kSerialAt = 0x14;
constexpr std::size_t kHoursAt = 0x2C;
constexpr std::size_t kPad = 15;

// The order matters: tests such as kind <= kRelay treat these three as the configurable kinds and
// anything higher as something else.
enum Kind : std::uint8_t { kDigital = 0, kAnalog = 1, kRelay = 2 };

// Saving and restoring both skip rows by this test. If the two differed, the lines of the restore
// section would land on the wrong rows.
bool InFile(const truck::UpmChannel& row) { return row.function != kRelayMonitor && row.function != kPlainMonitor; }

// Text of 15 characters or more comes back whole, not cut: "OFFSET VOLTAGE" (14) gains one space,
// "THRESHOLD PERCENT" (17) none.
std::string Padded(const std::string& text) {
  return text.size() >= kPad ? text : text + std::string(kPad - text.size(), ' ');
}

std::uint32_t Le32(const std::uint8_t* p) { return support::load_le32(p); }

// The length is bounded by kTextField, so a field filled to its last byte with no terminating zero
// is not read past its end.
std::string Field(const std::uint8_t* p) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), kTextField));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FunctionText(const truck::UpmChannel& row) {
  if (row.kind <= kRelay) {
    if (row.function == kNotAssigned) return "not assigned";
    const char* name = truck::upmFunctionName(row.function);
    return name ? name : "";
  }
  // Kinds above kRelay use polarity as a zero-based relay number: 0 gives "Relay 1" and 2 gives
  // "Relay 3".
  if (row.function != kPlainMonitor && row.polarity <= 2) return "Relay " + std::to_string(row.polarity + 1);
  return "";
}

std::string StateText(const truck::UpmChannel& row) {
  if (row.polarity > 1) return "-";
  if (row.kind == kDigital || row.kind == kAnalog) return row.polarity ? "Active High" : "Active Low";
  if (row.kind == kRelay) return row.polarity ? "Normally Closed" : "Normally Open";
  return "-";
}

std::string ScaleText(const truck::UpmChannel& row) {
  static const char* const kScale[] = {"3v", "5v", "12v", "67v"};
  if (row.kind != kAnalog || row.range > 3) return "-";
  return kScale[row.range];
}

std::string OffsetText(const truck::UpmChannel& row) {
  if (row.kind != kAnalog) return "-";
  // The offset is held in tenths of a volt: 120 shows as 12.0v.
  return truck::formatDouble("%.1f", row.offset / 10.0) + "v";
}

std::string ThresholdText(const truck::UpmChannel& row) {
  if (row.kind != kAnalog || row.threshold == 0) return "-";
  const std::string text = truck::upmThresholdText(row);
  return text.empty() ? "-" : text;
}

// Limits in tenths of a volt, indexed by scale: 30 is 3.0 V for scale 0, 120 is 12.0 V for scale
// 2. A scale above 3 gives 0.
int LargestOffset(std::uint8_t scale) {
  static constexpr int kLargest[] = {30, 50, 120, 255};
  return scale <= 3 ? kLargest[scale] : 0;
}

// Codes 0 to 4 belong to inputs and 5 to 8 to relays, while 9 (not assigned) fits all three kinds.
// Both the restore and the block decoding rely on this split.
bool FunctionAllowed(std::uint8_t kind, std::uint8_t function) {
  if (function == kNotAssigned) return kind <= kRelay;
  if (kind == kDigital || kind == kAnalog) return function <= 4;
  if (kind == kRelay) return function >= 5 && function <= 8;
  return false;
}

// An empty result means the row is acceptable; otherwise it names the first field that fails.
// Range, threshold and offset are checked for analog inputs alone, and kinds above kRelay are not
// checked at all.
std::string Refusal(const truck::UpmChannel& row) {
  const std::string name = row.name ? row.name : "";
  auto why = [&](const char* field, int value) { return name + ": " + field + " " + std::to_string(value); };
  if (row.kind > kRelay) return {};
  if (!FunctionAllowed(row.kind, row.function)) return why("function", row.function);
  // A relay may have state 0, 1 or 2, an input 0 or 1.
  if (row.polarity >= (row.kind == kRelay ? 3 : 2)) return why("state", row.polarity);
  if (row.kind != kAnalog) return {};
  if (row.range < 1 || row.range > 3) return why("voltage scale", row.range);
  if (row.threshold < 1 || row.threshold > 99) return why("threshold", row.threshold);
  // The range was limited to 1 to 3 above, so the table gives a real limit here: with range 1,
  // offset 50 passes and 51 is refused.
  if (row.offset > LargestOffset(row.range)) return why("voltage offset", row.offset);
  return {};
}

std::string ModelText(const std::uint8_t* data) { return Field(data + kModelAt); }
std::string SerialText(const std::uint8_t* data) { return Field(data + kSerialAt); }

std::array<std::string, 6> DataTexts(const std::uint8_t* data) {
  std::array<std::string, 6> texts{ModelText(data), SerialText(data)};
  // Four little-endian 32-bit counters follow one another from 0x2C to 0x3B, so the data must hold
  // at least 0x3C bytes. Their order matches the last four names in SettingsText.
  for (std::size_t i = 0; i < 4; ++i) texts[2 + i] = truck::upmHoursText(Le32(data + kHoursAt + 4 * i));
  return texts;
}

std::string DefaultFileName(const std::uint8_t* data) {
  std::string name = "UPM" + ModelText(data) + "-" + SerialText(data) + ".txt";
  // Characters that Windows forbids in file names, and control characters, become underscores, so
  // a serial number "A/1" gives "A_1".
  for (char& c : name)
    if (std::strchr("/\\:*?\"<>|", c) || static_cast<unsigned char>(c) < 0x20) c = '_';
  return name;
}

// The table in the upper part is for reading; RestoreSettings uses only what follows "start". Both
// parts leave out the monitor rows.
std::string SettingsText(std::span<const truck::UpmChannel> rows, const std::array<std::string, 6>& dataTexts) {
  static const char* const kDataNames[] = {"Model",         "Serial Number", "Key Hours",
                                           "Deadman Hours", "Lift Hours",    "Travel Hours"};
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  line(Padded("Truck Data"));
  line("");
  for (std::size_t i = 0; i < 6; ++i) line(Padded(kDataNames[i]) + dataTexts[i]);
  line("");
  line(Padded("IO ITEM") + Padded("FUNCTION") + Padded("ACTIVE STATE") + Padded("VOLTAGE RANGE") +
       Padded("OFFSET VOLTAGE") + Padded("THRESHOLD PERCENT"));
  for (const auto& r : rows)
    if (InFile(r))
      line(Padded(r.name ? r.name : "") + Padded(FunctionText(r)) + Padded(StateText(r)) + Padded(ScaleText(r)) +
           Padded(OffsetText(r)) + Padded(ThresholdText(r)));
  line("");
  line("restore info(do not modify)");
  line("start");
  for (const auto& r : rows) {
    if (!InFile(r)) continue;
    char hex[11];
    // Two digits per field in the order function, state, range, offset, threshold. Function 2,
    // state 1, range 2, offset 120 and threshold 50 give "0201027832". The buffer holds ten digits
    // and the terminator.
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x", r.function, r.polarity, r.range, r.offset, r.threshold);
    line(hex);
  }
  line("end");
  line("");
  return out;
}

// Works on a copy and writes to rows only after the last line has been accepted, so a refusal
// leaves them untouched. The error pointer may be null.
RestoreResult RestoreSettings(std::istream& in, std::span<truck::UpmChannel> rows, std::string* error) {
  const std::vector<truck::UpmChannel> snapshot(rows.begin(), rows.end());
  std::vector<truck::UpmChannel> restored = snapshot;
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return RestoreResult::Refused;
  };
  // Trailing carriage returns and spaces go, so files with either line ending compare equal to
  // "start" and "end".
  auto next = [&in](std::string& text) {
    if (!std::getline(in, text)) return false;
    if (text.size() > 199) text.resize(199);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return true;
  };
  std::string text;
  bool started = false;
  while (next(text)) {
    if (text == "start") {
      started = true;
      break;
    }
  }
  if (!started) return RestoreResult::NoSection;
  for (auto& r : restored) {
    if (!InFile(r)) continue;
    // A section that ends early is accepted: the remaining rows keep their present values and the
    // result is still Restored.
    if (!next(text) || text == "end") break;
    std::uint8_t v[5];
    if (text.size() != 10)
      return refuse((r.name ? std::string(r.name) : "") + ": \"" + text + "\" is not ten hexadecimal digits");
    for (int i = 0; i < 5; ++i) {
      const int hi = HexDigit(text[std::size_t(2 * i)]), lo = HexDigit(text[std::size_t(2 * i + 1)]);
      if (hi < 0 || lo < 0)
        return refuse((r.name ? std::string(r.name) : "") + ": \"" + text + "\" is not ten hexadecimal digits");
      // The first digit is the high half: "78" gives 7 * 16 + 8 = 120.
      v[i] = std::uint8_t(hi << 4 | lo);
    }
    r.function = v[0];
    r.polarity = v[1];
    r.range = v[2];
    r.offset = v[3];
    r.threshold = v[4];
    if (const std::string why = Refusal(r); !why.empty()) return refuse(why);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    truck::UpmChannel& r = restored[i];
    const truck::UpmChannel& s = snapshot[i];
    // Asks the snapshot, not the restored row, because the function code that decides this may
    // have just been replaced. Flags are added to those already set, so earlier pending changes
    // survive.
    if (InFile(s)) {
      if (r.function != s.function) r.changed |= truck::kUpmChangedFunction;
      if (r.polarity != s.polarity) r.changed |= truck::kUpmChangedPolarity;
      if (r.range != s.range) r.changed |= truck::kUpmChangedRange;
      if (r.offset != s.offset) r.changed |= truck::kUpmChangedOffset;
      if (r.threshold != s.threshold) r.changed |= truck::kUpmChangedThreshold;
    }
    rows[i] = r;
  }
  return RestoreResult::Restored;
}

namespace {

// Where a row's fields lie in the I/O block: function, state and, for an
// analog input, scale, threshold and offset; none for the monitors.
struct Fields {
  int function = -1, state = -1, scale = -1, threshold = -1, offset = -1;
};

// The block holds analog rows 4 to 9 first, five bytes each from 0x00, then digital rows 0 to 3
// from 0x1E and relay rows 10 to 13 from 0x26, two bytes each, ending at 0x2D. Analog row 6 starts
// at 5 * 2 = 10. Threshold comes before offset here, the reverse of the settings file. A row whose
// kind does not fit its position gets no fields.
Fields FieldsOf(std::size_t row, const truck::UpmChannel& r) {
  Fields f;
  if (r.kind == kDigital && row < 4) {
    f.function = int(0x1E + 2 * row);
    f.state = f.function + 1;
  } else if (r.kind == kAnalog && row >= 4 && row < 10) {
    f.function = int(5 * (row - 4));
    f.state = f.function + 1;
    f.scale = f.function + 2;
    f.threshold = f.function + 3;
    f.offset = f.function + 4;
  } else if (r.kind == kRelay && row >= 10 && row < 14) {
    f.function = int(0x26 + 2 * (row - 10));
    f.state = f.function + 1;
  }
  return f;
}

}  // namespace

// A value out of range is not taken: the row keeps its own value and the field is flagged, so
// FlaggedWrites would put the row's value in its place. Earlier flags are cleared first.
void DecodeIoBlock(const std::uint8_t* block, std::span<truck::UpmChannel> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    truck::UpmChannel& r = rows[i];
    r.changed = 0;
    const Fields f = FieldsOf(i, r);
    if (f.function < 0) continue;
    // Function codes by kind: a relay code on an input (or 10 to 14, which
    // have no name) is not taken.
    if (FunctionAllowed(r.kind, block[f.function]))
      r.function = block[f.function];
    else
      r.changed |= truck::kUpmChangedFunction;
    if (block[f.state] < (r.kind == kRelay ? 3 : 2))
      r.polarity = block[f.state];
    else
      r.changed |= truck::kUpmChangedPolarity;
    if (f.scale < 0) continue;
    if (block[f.scale] >= 1 && block[f.scale] <= 3)
      r.range = block[f.scale];
    else
      r.changed |= truck::kUpmChangedRange;
    if (block[f.threshold] >= 1 && block[f.threshold] <= 99)
      r.threshold = block[f.threshold];
    else
      r.changed |= truck::kUpmChangedThreshold;
    // Taken without a range test; OffsetBeyondRange is the check that compares it with the scale.
    r.offset = block[f.offset];
  }
}

// Expects a single flag. Several flags combined, or a field the row lacks, give -1.
int IoFieldOffset(std::size_t row, const truck::UpmChannel& r, std::uint32_t flag) {
  const Fields f = FieldsOf(row, r);
  switch (flag) {
    case truck::kUpmChangedFunction:
      return f.function;
    case truck::kUpmChangedPolarity:
      return f.state;
    case truck::kUpmChangedRange:
      return f.scale;
    case truck::kUpmChangedThreshold:
      return f.threshold;
    case truck::kUpmChangedOffset:
      return f.offset;
    default:
      return -1;
  }
}

// Yields one write per flagged field, in row order. The flags stay set, since the rows are
// read-only here.
std::vector<IoWrite> FlaggedWrites(std::span<const truck::UpmChannel> rows) {
  std::vector<IoWrite> writes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const truck::UpmChannel& r = rows[i];
    const Fields f = FieldsOf(i, r);
    auto put = [&](std::uint32_t flag, int at, std::uint8_t v) {
      if ((r.changed & flag) && at >= 0) writes.push_back({std::size_t(at), v});
    };
    put(truck::kUpmChangedFunction, f.function, r.function);
    put(truck::kUpmChangedPolarity, f.state, r.polarity);
    put(truck::kUpmChangedRange, f.scale, r.range);
    put(truck::kUpmChangedThreshold, f.threshold, r.threshold);
    put(truck::kUpmChangedOffset, f.offset, r.offset);
  }
  return writes;
}

// Returns the index of the first row whose offset exceeds its scale, or -1. Range 3 has no limit
// here, and the kind of the row is not considered.
int OffsetBeyondRange(std::span<const truck::UpmChannel> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const truck::UpmChannel& r = rows[i];
    if ((r.range == 0 && r.offset > 30) || (r.range == 1 && r.offset > 50) || (r.range == 2 && r.offset > 120))
      return int(i);
  }
  return -1;
}

}  // namespace upm
