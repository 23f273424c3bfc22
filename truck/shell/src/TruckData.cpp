/*
 * Decodes the description block held in a truck's vehicle manager, then reads, edits and writes
 * back the values at the addresses it names. ReadTruckDataBlock fetches the bytes, and
 * TruckDataBlock::Parse passes one cursor through the sections in a fixed order. A section parser
 * leaves the cursor behind its data, at the end if the data ran out, or null if it has already
 * shown a message. ReadIdentity must come before LoadTruckValues, which judges the stored values
 * by a check word. Edits collect in working copies, and WriteChanges sends the differences with a
 * new check word.
 */
#include <cmath>
#include "truck/shell/TruckData.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/NumberText.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"
#include "support/ByteOrder.h"

namespace truckdata {

// When no byte is left, v keeps its old value and the reader stays at the end, so later reads fail
// as well.
bool Reader::u8(std::uint8_t& v) {
  if (pos >= end) {
    pos = end;
    return false;
  }
  v = *pos++;
  return true;
}

// Words are stored high byte first: 12 34 reads as 0x1234. A single leftover byte is not used as
// half a word; the reader jumps to the end instead.
bool Reader::u16(std::uint16_t& v) {
  if (end - pos < 2) {
    pos = end;
    return false;
  }
  v = support::load_be16(pos);
  pos += 2;
  return true;
}

// Reads up to a zero byte, which is skipped but not stored. Without a terminator the read fails
// and s is unchanged, so a cut-off text is never taken for a whole one.
bool Reader::text(std::string& s) {
  const std::uint8_t* zero = std::find(pos, end, 0);
  if (zero == end) {
    pos = end;
    return false;
  }
  s.assign(reinterpret_cast<const char*>(pos), static_cast<std::size_t>(zero - pos));
  pos = zero + 1;
  return true;
}

// A field counts only if a bar closes it. "A|B|C" gives the fields A and B and the rest C; "A|B|"
// gives the same fields and an empty rest. Callers use the rest as a format check or for a default
// value.
std::vector<std::string> Fields(const std::string& s, std::string* rest) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t bar = s.find('|'); bar != std::string::npos; bar = s.find('|', start)) {
    out.push_back(s.substr(start, bar - start));
    start = bar + 1;
  }
  if (rest) *rest = s.substr(start);
  return out;
}

}  // namespace truckdata

using truckdata::Reader;

namespace {

// A decimal field as the parsers read it (atoi: leading digits, else 0).
int Decimal(const std::string& s) { return std::atoi(s.c_str()); }

// The null cursor tells TruckDataBlock::Parse that the user has already seen a message. Data that
// merely ran out sets the cursor to the end instead, and Parse then shows its own text.
void Fail(const std::uint8_t*& cursor, const std::string& message) {
  LinkMessageBox(message);
  cursor = nullptr;
}

}  // namespace

// ---- options ---------------------------------------------------------------

int OptionChoice::EntryOfValue(std::uint16_t masked) const {
  // If two entries share a value the first one is returned. The caller must have masked the value
  // already.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == masked) return static_cast<int>(i);
  return -1;
}

// The position of the mask's lowest set bit, searched in the low byte only: 0x0030 gives 4, and a
// mask with an empty low byte gives 8. The full and the empty mask need no shift.
int OptionNumeric::Shift() const {
  if (mask == 0xFFFF || mask == 0) return 0;
  int shift = 0;
  while (shift < 8 && !((mask >> shift) & 1)) ++shift;
  return shift;
}

// Reads the slot addresses, then the option bits and, from version 1 on, the combo boxes; version
// 7 adds numeric options. The lists are emptied first, so a block that fails early shows nothing
// of the previous truck.
void OptionTable::ParseOptions(const std::uint8_t*& cursor, const std::uint8_t* end, int dataVersion) {
  combos.clear();
  numerics.clear();
  checks.clear();
  // This bounds everything below: 6 bytes allow 48 option bits, 12 bytes allow 96.
  byteCount = dataVersion < 2 ? 6 : 12;
  Reader r{cursor, end};
  std::uint8_t n = 0;
  if (!r.u8(n)) return void(cursor = end);
  if (n > 8 * byteCount) return Fail(cursor, "Too many options");
  // All twelve slots are cleared even if six are used, because LoadValues copies all twelve.
  for (int i = 0; i < 12; ++i) slots[i] = OptionByte{};
  for (int i = 0; i < byteCount; ++i)
    if (!r.u16(slots[i].address)) return void(cursor = end);
  std::string text;
  if (!r.text(text)) return void(cursor = end);
  std::size_t at = 0;
  static const char* const kMissing[3] = {
      "Reached end of option string looking for opt addr. Check options and configuration format.",
      "Reached end of option string looking for opt code. Check options and configuration format.",
      "Reached end of option string looking for opt name. Check options and configuration format."};
  // Each option is three fields closed by bars, all in one text. "13|5|Horn|" gives byte 1, bit 5,
  // code 5 and the name Horn.
  for (int i = 0; i < n; ++i) {
    std::string field[3];
    for (int f = 0; f < 3; ++f) {
      const std::size_t bar = text.find('|', at);
      if (bar == std::string::npos) return Fail(cursor, kMissing[f]);
      field[f] = text.substr(at, bar - at);
      at = bar + 1;
    }
    const int bit = Decimal(field[0]);
    // A bit beyond the option bytes would name a byte the list does not have.
    if (bit < 0 || bit >= 8 * byteCount)
      return Fail(cursor, "Option bit out of range. Check options and configuration format.");
    OptionBit b;
    b.byteIndex = static_cast<std::uint8_t>(bit / 8);
    b.bit = static_cast<std::uint8_t>(bit % 8);
    b.code = static_cast<std::uint8_t>(Decimal(field[1]));
    b.name = field[2];
    b.position = static_cast<std::uint8_t>(i);
    checks.push_back(b);
  }
  // One more bar means that the text holds more fields than the count announced, so count and text
  // do not belong together.
  if (text.find('|', at) != std::string::npos)
    return Fail(cursor, "Did not reach expected end of option list. Check opt byte count and configuration format.");
  if (dataVersion != 0) {
    std::uint8_t c = 0;
    if (!r.u8(c)) return void(cursor = end);
    // A count of zero ends the section, in version 7 too: no count of numeric options is read
    // after it.
    if (c == 0) return void(cursor = r.pos);
    if (c > kMaxCombos) return Fail(cursor, "Too many combo boxes, a maximum of 20 are allowed");
    for (int i = 0; i < c; ++i) {
      OptionChoice o;
      std::string texts, values;
      if (!r.u16(o.address) || !r.u16(o.mask) || !r.u8(o.code) || !r.text(o.name) || !r.text(texts) ||
          !r.text(values)) {
        combos.clear();
        return void(cursor = end);
      }
      o.texts = truckdata::Fields(texts);
      // The values are hexadecimal: "10|" is 16.
      for (const std::string& v : truckdata::Fields(values))
        o.values.push_back(static_cast<std::uint16_t>(std::strtoul(v.c_str(), nullptr, 16)));
      // Each text needs its value: a choice without one could not be sent.
      if (o.values.size() < o.texts.size()) {
        combos.clear();
        return Fail(cursor,
                    "Fewer choice values than choices for " + o.name + ". Check options and configuration format.");
      }
      combos.push_back(std::move(o));
    }
    if (dataVersion == 7) {
      std::uint8_t m = 0;
      if (!r.u8(m)) return void(cursor = end);
      if (m == 0) return void(cursor = r.pos);
      if (m > kMaxNumerics) return Fail(cursor, "Too many numeric options, a maximum of 20 are allowed");
      for (int i = 0; i < m; ++i) {
        OptionNumeric o;
        if (!r.text(o.name) || !r.u16(o.address) || !r.u16(o.mask) || !r.u16(o.minimum) || !r.u16(o.maximum) ||
            !r.u8(o.code)) {
          numerics.clear();
          return void(cursor = end);
        }
        numerics.push_back(std::move(o));
      }
    }
  }
  cursor = r.pos;
}

// Address 0 marks an unused slot, which is not read. The result is the size of the table, not the
// number of bytes read.
int OptionTable::ReadFromTruck(const std::function<std::uint8_t(std::uint16_t)>& readByte) {
  for (int i = 0; i < byteCount; ++i)
    if (slots[i].address) slots[i].value = readByte(slots[i].address);
  return byteCount;
}

// Edits change working only, while the slots keep what the truck holds; WriteToTruck finds the
// changes by comparing the two.
void OptionTable::LoadValues() {
  for (int i = 0; i < 12; ++i) working[i] = static_cast<std::uint8_t>(slots[i].value);
}

// With bit 5 the mask is 0x20: 0x01 becomes 0x21 when switched on, and the other bits stay. The
// byte index is in range because ParseOptions refuses bits beyond the table.
void OptionTable::SetChecked(const OptionBit& b, bool on) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << b.bit);
  working[b.byteIndex] = static_cast<std::uint8_t>(on ? (working[b.byteIndex] | bit) : (working[b.byteIndex] & ~bit));
}

int OptionTable::SlotOf(std::uint16_t address) const {
  for (int i = 0; i < byteCount; ++i)
    if (slots[i].address == address) return i;
  return -1;
}

// A mask above 0xFF covers two slots, high byte first. Mask 0x0F30 with value 0x0520 puts 5 into
// the low half of the first slot and 0x20 into bits 4 and 5 of the next. A smaller mask changes
// the slot at the address itself, which differs from ApplyNumeric.
bool OptionTable::ApplyMasked(std::uint16_t address, std::uint16_t mask, std::uint16_t value) {
  const int slot = SlotOf(address);
  if (slot < 0) return true;  // no slot: nothing changes
  // Bits outside the mask keep their old state, and value bits outside the mask are dropped.
  auto put = [&](int i, std::uint8_t m, std::uint8_t v) {
    working[i] = static_cast<std::uint8_t>((working[i] & ~m) | (v & m));
  };
  if (mask > 0xFF) {
    // The low byte goes to the next slot, which must exist.
    if (slot + 1 >= byteCount) return false;
    put(slot, static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(value >> 8));
    put(slot + 1, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(value));
  } else {
    put(slot, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(value));
  }
  return true;
}

// Returns false while nothing valid is chosen; ValidateSelections is what tells the user which
// choice is missing.
bool OptionTable::ApplyChoice(OptionChoice& c) {
  if (c.chosen < 0 || c.chosen >= static_cast<int>(c.values.size())) return false;
  c.chosenValue = c.values[static_cast<std::size_t>(c.chosen)];
  return ApplyMasked(c.address, c.mask, c.chosenValue);
}

// The entered number is shifted up to its mask first: mask 0x0030 and 2 entered give 0x0020. As
// the mask lies in the low byte, only the slot after the address changes.
bool OptionTable::ApplyNumeric(const OptionNumeric& n) {
  // The value is the word at the address: its high byte is the slot at the
  // address, its low byte the next slot.
  const std::uint16_t shifted = static_cast<std::uint16_t>(n.entered << n.Shift());
  const int slot = SlotOf(n.address);
  if (slot < 0) return true;
  const std::uint8_t highMask = static_cast<std::uint8_t>(n.mask >> 8), lowMask = static_cast<std::uint8_t>(n.mask);
  // Tested before either byte is stored, so a failure leaves both as they were.
  if (lowMask && slot + 1 >= byteCount) return false;
  auto put = [&](int i, std::uint8_t m, std::uint8_t v) {
    working[i] = static_cast<std::uint8_t>((working[i] & ~m) | (v & m));
  };
  if (highMask) put(slot, highMask, static_cast<std::uint8_t>(shifted >> 8));
  if (lowMask) put(slot + 1, lowMask, static_cast<std::uint8_t>(shifted));
  return true;
}

// Stops at the first combo box without a choice, so the user sees one message at a time.
bool OptionTable::ValidateSelections() const {
  for (const OptionChoice& c : combos)
    if (c.chosen < 0) {
      LinkMessageBox("Please make a selection for " + c.name);
      return false;
    }
  return true;
}

// Sends only the bytes that differ. Each slot then takes the written value, so a second call sends
// nothing and the check sum, which is taken from the slots, covers the new state.
void OptionTable::WriteToTruck(const std::function<void(std::uint16_t, std::uint8_t)>& writeByte) {
  for (int i = 0; i < byteCount; ++i)
    if (slots[i].address && working[i] != static_cast<std::uint8_t>(slots[i].value)) {
      writeByte(slots[i].address, working[i]);
      slots[i].value = working[i];
    }
}

// ---- meters ----------------------------------------------------------------

void MeterTable::ParseMeters(const std::uint8_t*& cursor, const std::uint8_t* end, int commType) {
  Reader r{cursor, end};
  std::uint8_t count = 0;
  meters.clear();
  if (!r.u8(count)) return void(cursor = end);
  if (count > kMaxMeters) return Fail(cursor, "Too many meters, a maximum of 10 are allowed");
  // Collected aside and moved into meters at the end, so a failure leaves the list empty rather
  // than half filled.
  std::vector<Meter> parsed;
  for (int i = 0; i < count; ++i) {
    Meter m;
    std::string def;
    if (!r.u16(m.address)) return void(cursor = end);
    if (commType == CommType::kLegacyVm && (m.address < 0xB600 || m.address > 0xB700))
      return Fail(cursor, "Out of range meter address");
    if (!r.text(def)) return void(cursor = end);
    // A definition has exactly two bars: "6|Hours|" is a meter of six digits named Hours, with a
    // maximum of 999999.
    const std::size_t first = def.find('|');
    if (first == std::string::npos) return Fail(cursor, "Reached end of meter string looking for digits");
    const std::size_t second = def.find('|', first + 1);
    if (second == std::string::npos) return Fail(cursor, "Reached end of meter string looking name");
    if (def.find('|', second + 1) != std::string::npos)
      return Fail(cursor, "Did not reach expected end of meter string. Check meter/configuration format.");
    const int digits = Decimal(def.substr(0, first));
    // 10 digits and more do not fit the value's 32 bits.
    if (digits > 9) return Fail(cursor, "Too many meter digits, a maximum of 9 are allowed");
    // Zero digits, or a field that is no number, leave the maximum at 0.
    m.maximum = 0;
    if (digits > 0) {
      std::uint32_t p = 1;
      for (int d = 0; d < digits; ++d) p *= 10;
      m.maximum = p - 1;
    }
    m.name = def.substr(first + 1, second - first - 1);
    parsed.push_back(std::move(m));
  }
  meters = std::move(parsed);
  cursor = r.pos;
}

// On the S12 manager the two words are a plain 32-bit number. Elsewhere the high word counts steps
// of 32 and the low word codes 0 to 31 as a run of ones: 0x0007 is 3, and the inverted 0xFFF8 is
// 16 + 3 = 19. High word 2 with 0x0007 is therefore 67.
std::uint32_t MeterTable::Decode(int commType, std::uint16_t high, std::uint16_t low) {
  if (commType == CommType::kS12Vm) return (static_cast<std::uint32_t>(high) << 16) | low;
  std::uint32_t base = 0;
  std::uint16_t w = low;
  // A set top bit marks the upper half of the code. 0xFFFF inverts to 0 and reads as 16.
  if (w & 0x8000) {
    w = static_cast<std::uint16_t>(~w);
    base = 16;
  }
  // A low word that is not a single run, such as 0x0005, adds 255, which lies outside the 0 to 31
  // of a proper code.
  std::uint32_t ones = 0;
  while (ones < 16 && ((w >> ones) & 1)) ++ones;
  // The ones must be one run from bit 0.
  const std::uint32_t f = (ones < 16 && (w >> ones) != 0) ? 255 : base + ones;
  return static_cast<std::uint32_t>(high) * 32 + f;
}

// The inverse of Decode: 67 gives high 2 and low 0x0007, 83 gives high 2 and low 0xFFF8. Within a
// group of 32, one step changes a single bit of the low word.
void MeterTable::Encode(int commType, std::uint32_t value, std::uint16_t& high, std::uint16_t& low) {
  if (commType == CommType::kS12Vm) {
    high = static_cast<std::uint16_t>(value >> 16);
    low = static_cast<std::uint16_t>(value);
    return;
  }
  high = static_cast<std::uint16_t>(value / 32);
  const unsigned r = value % 32;
  // The shift to the left runs past 16 bits and the cast cuts it back: 0xFFFF << 3 is stored as
  // 0xFFF8. Remainder 16 takes the first branch with a shift of 0 and gives 0xFFFF.
  low = r <= 16 ? static_cast<std::uint16_t>(0xFFFFu >> (16 - r)) : static_cast<std::uint16_t>(0xFFFFu << (r - 16));
}

// The new words start equal to those read, so HasChanges is false until an edit. The decoded value
// is not set here.
void MeterTable::ReadFromTruck(const std::function<std::uint16_t(std::uint16_t)>& readWord) {
  for (Meter& m : meters) {
    m.readHigh = m.newHigh = readWord(m.address);
    m.readLow = m.newLow = readWord(static_cast<std::uint16_t>(m.address + 2));
  }
}

// Commas are dropped, so "1,234" is taken as 1234. The value and its two words change only after
// the range check has passed; a refused text leaves the meter as it was.
truck::Checked MeterTable::TakeEditedValue(int commType, std::size_t i, const std::string& text) {
  if (i >= meters.size()) return truck::Checked{0, 0, "There is no meter " + std::to_string(i + 1) + "."};
  Meter& m = meters[i];
  std::string number;
  for (char c : text)
    if (c != ',') number += c;
  // The meter as read, not edited: kept as the truck counts it, even past
  // the field's digits.
  if (number == std::to_string(m.value)) return truck::Checked{m.value, double(m.value), ""};
  const truck::Binding field{truck::Target::kVmMemory, 0, m.address, 0, m.name, 0, double(m.maximum),
                             truck::Word::kU32};
  truck::Checked checked = truck::checkText(field, number);
  if (!checked) return checked;
  m.value = static_cast<std::uint32_t>(checked.raw);
  Encode(commType, m.value, m.newHigh, m.newLow);
  return checked;
}

bool MeterTable::HasChanges() const {
  return std::any_of(meters.begin(), meters.end(),
                     [](const Meter& m) { return m.newHigh != m.readHigh || m.newLow != m.readLow; });
}

// The two words are written independently: going from 66 to 67 changes the low word alone, from
// 0x0003 to 0x0007. The read copies follow, so a repeated call writes nothing.
void MeterTable::WriteToTruck(const std::function<void(std::uint16_t, std::uint16_t)>& writeWord) {
  for (Meter& m : meters) {
    if (m.newHigh != m.readHigh) {
      writeWord(m.address, m.newHigh);
      m.readHigh = m.newHigh;
    }
    if (m.newLow != m.readLow) {
      writeWord(static_cast<std::uint16_t>(m.address + 2), m.newLow);
      m.readLow = m.newLow;
    }
  }
}

// ---- configuration items, limits, learn items, error log -------------------

void ConfigItemSet::ParseConfigItems(const std::uint8_t*& cursor, const std::uint8_t* end) {
  Reader r{cursor, end};
  std::uint8_t count = 0;
  items.clear();
  if (!r.u8(count)) return void(cursor = end);
  if (count == 0) return void(cursor = r.pos);
  if (count > kMaxItems) return Fail(cursor, "Too many configuration items, a maximum of 20 are allowed");
  // Moved into items only when all of them were read, so a failure leaves the list empty.
  std::vector<std::unique_ptr<ConfigItem>> parsed;
  for (int i = 0; i < count; ++i) {
    auto item = std::make_unique<ConfigItem>();
    if (!r.u16(item->address) || !r.u16(item->mask) || !r.u8(item->controlType)) return void(cursor = end);
    if (item->controlType > 5) return Fail(cursor, "Configuration control type cannot be greater than 5");
    bool ok;
    // Type 5 is a data block: its word is the size in bytes that WriteDataBlock expects. The other
    // types have a condition and a value text instead.
    if (item->controlType == 5) {
      ok = r.u16(item->valueWord) && r.text(item->label) && r.text(item->controlText);
    } else {
      // The mask byte is present only with a nonzero condition address. Reading it regardless
      // would shift every field that follows by one byte.
      ok = r.u16(item->conditionAddress) && (item->conditionAddress == 0 || r.u8(item->conditionMask)) &&
           r.text(item->label) && r.text(item->controlText) && r.text(item->valueText);
    }
    if (!ok) return void(cursor = end);
    parsed.push_back(std::move(item));
  }
  items = std::move(parsed);
  cursor = r.pos;
}

void WeightHeightSection::ParseLimits(const std::uint8_t*& cursor, const std::uint8_t* end) {
  Reader r{cursor, end};
  // Set again only after all three fields were read, so that a cut section does not count as
  // present.
  parsed = false;
  if (!r.u16(tableAddress) || !r.text(weightList) || !r.text(heightList)) return void(cursor = end);
  parsed = true;
  cursor = r.pos;
}

// Items of type 1 carry a name, addresses and limits; the other types consist of the type byte
// alone. The learned value comes live from the truck during parsing if a read function is given.
void LearnSection::ParseLearnItems(const std::uint8_t*& cursor, const std::uint8_t* end,
                                   const std::function<std::uint8_t(std::uint16_t)>& readByte) {
  Reader r{cursor, end};
  std::uint8_t count = 0;
  items.clear();
  if (!r.u8(count)) return void(cursor = end);
  std::vector<LearnItem> parsed;
  for (int i = 0; i < count; ++i) {
    LearnItem item;
    if (!r.u8(item.type)) return void(cursor = end);
    if (item.type == 1) {
      if (!r.text(item.name) || !r.u16(item.learnedAddress) || !r.u16(item.liveAddress) || !r.u8(item.minimum) ||
          !r.u8(item.maximum))
        return void(cursor = end);
      if (readByte) item.learnedValue = readByte(item.learnedAddress);
    }
    parsed.push_back(std::move(item));
  }
  items = std::move(parsed);
  cursor = r.pos;
}

void ErrorLogSection::ParseLogSection(const std::uint8_t*& cursor, const std::uint8_t* end) {
  Reader r{cursor, end};
  if (!r.u16(tableAddress) || !r.u16(positionAddress) || !r.u16(countAddress) || !r.u8(slotCount) || !r.u8(entrySize) ||
      !r.u16(textTableAddress) || !r.u8(textRecordSize))
    return void(cursor = end);
  cursor = r.pos;
}

// ---- the block -------------------------------------------------------------

bool TruckDataBlock::EndAddressOk(std::uint16_t blockAddress, std::uint16_t endAddress, std::uint8_t byteAtEnd) {
  // Worked out in unsigned so that a block near the top of memory does not wrap: for 0xFFFE the
  // lowest allowed end is 0x10000, which no 16-bit end address reaches.
  const unsigned e = endAddress;
  return e >= blockAddress + 2u && e <= blockAddress + unsigned(kMaxBlockSize) && byteAtEnd == 'Z';
}

// The pointer goes into models and is stale once Parse replaces that list. TruckSetup keeps such a
// pointer in current.
const ModelRecord* TruckDataBlock::RecordOf(std::uint16_t model) const {
  for (const ModelRecord& m : models)
    if (m.modelNumber == model) return &m;
  return nullptr;
}

// The buffer starts behind the block's own end address word and must run one byte past the closing
// 'Z', as ReadTruckDataBlock fetches it. On failure a message has been shown, and the sections
// parsed up to that point keep their new contents.
bool TruckDataBlock::Parse(const std::uint8_t* buffer, std::size_t size, std::uint16_t endAddress,
                           const TruckBlockLink& link) {
  const std::uint8_t* const end = buffer + size;
  Reader r{buffer, end};
  auto refuse = [](const char* message) {
    LinkMessageBox(message);
    return false;
  };
  static const char* const kModelEnd =
      "Reached end of buffer. Failed after acquiring model information, oach and elevated height.";
  if (!r.u8(dataVersion)) return refuse(kModelEnd);
  if (dataVersion > kMaxDataVersion)
    return refuse("Unable to synchronize with truck data.\nA newer version of Veltrane may be required\n");
  std::uint8_t count = 0;
  if (!r.u8(count)) return refuse(kModelEnd);
  if (count == 0 || count > kMaxModels) return refuse("Number of models out of range. Only 1-9 models allowed.");
  // The old models stay in place until the whole list of new ones has been read.
  std::vector<ModelRecord> records;
  for (int i = 0; i < count; ++i) {
    ModelRecord m;
    std::string names;
    if (!r.u16(m.modelNumber) || !r.u16(m.subModelAddress) || !r.u8(m.subModelMask) || !r.u8(m.maxDragSpeed))
      return refuse(kModelEnd);
    if (dataVersion >= 2 && !r.u8(m.flags)) return refuse(kModelEnd);
    if (!r.text(names)) return refuse(kModelEnd);
    std::string rest;
    m.subModelNames = truckdata::Fields(names, &rest);
    // The list of names must end with a bar: "A|B|" passes and "A|B" does not. A wrong ending is
    // the sign that the cursor has lost the layout.
    if (!rest.empty() || names.empty())
      return refuse("Configuration offset or incorrect format while processing truck sub models.");
    if (dataVersion >= 2) {
      // The fields depend on each other: the height address follows only a nonzero oach address,
      // and up to version 4 a text that must end with '*' comes after it.
      if (!r.u16(m.oachAddress)) return refuse(kModelEnd);
      if (m.oachAddress != 0) {
        if (!r.u16(m.elevatedHeightAddress)) return refuse(kModelEnd);
        if (dataVersion <= 4) {
          if (!r.text(m.oachList)) return refuse(kModelEnd);
          if (m.oachList.empty() || m.oachList.back() != '*')
            return refuse("Configuration offset or incorrect format while processing truck oach data.");
        }
      }
    }
    records.push_back(std::move(m));
  }
  models = std::move(records);
  if (r.atEnd()) return refuse(kModelEnd);

  bool ok = true;
  // Only format 2 brings an alternative serial address. Blocks before version 9 have no format
  // byte and count as format 0.
  if (dataVersion >= 9) {
    ok = r.u8(serialFormat) && (serialFormat != 2 || r.u16(altSerialAddress));
  } else {
    serialFormat = 0;
  }
  // The evaluation stops at the first field that is missing, and the one test further down reports
  // it.
  ok = ok && r.u16(serialAddress) && r.u16(dateAddress) && r.u8(softwareMajor) && r.u8(softwareMinor);
  versionText.clear();
  if (ok && dataVersion >= 7) {
    std::string text;
    ok = r.text(text);
    // Blanks are removed and a single leading digit gets a zero: "1.05" becomes "01.05".
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    if (text.size() >= 2 && text[1] == '.') text.insert(0, "0");
    versionText = text;
  }
  ok = ok && r.u16(checkWordAddress) && r.u16(clearMemoryAddress) && r.u8(clearMemoryMask) &&
       r.u16(factoryDefaultsAddress) && r.u16(drawbarAddress);
  // The header's fields lead into the option section, whose message names them.
  static const char* const kOptionsEnd = "Reached end of buffer. Failed after acquiring option information.";
  if (!ok) return refuse(kOptionsEnd);

  const std::uint8_t* cursor = r.pos;
  // The last two bytes of the buffer are the closing 'Z' and the byte after it, so end - 2 points
  // at the 'Z'. Once the cursor is there, the optional sections are absent.
  auto remain = [&] { return cursor < end - 2; };
  // Turns a section's cursor into a result: null means that the message was already shown, and the
  // end means that the data ran out and this message is due.
  auto after = [&](const char* message) {
    if (!cursor) return false;  // the section showed its own message
    if (cursor >= end) return refuse(message);
    return true;
  };
  options.ParseOptions(cursor, end, dataVersion);
  if (!after(kOptionsEnd)) return false;
  meters.ParseMeters(cursor, end, link.commType);
  if (!after("Reached end of buffer. Failed after acquiring meter information.")) return false;
  if (remain()) {
    g_truckDataVersion = dataVersion;
    if (link.parseCanDevices) {
      link.parseCanDevices(cursor, end);
    } else {
      CMailboxCanopen none;
      canDevices.ParseCanDeviceTable(cursor, end, link.mailbox ? *link.mailbox : none);
    }
    if (!after("Reached end of buffer. Failed after acquiring CAN device information.")) return false;
  }
  if (remain()) {
    config.ParseConfigItems(cursor, end);
    if (!after("Reached end of buffer. Failed after acquiring config information.")) return false;
  }
  weightHeight.parsed = false;
  if (dataVersion >= 4 && remain()) {
    weightHeight.ParseLimits(cursor, end);
    if (!after("Reached end of buffer. Failed after acquiring weight height limit.")) return false;
  }
  learn.items.clear();
  if (remain()) learn.ParseLearnItems(cursor, end, link.readByte);
  if (!after("Reached end of buffer. Failed after acquiring learn information.")) return false;
  hasErrorLog = false;
  // The log section is expected only on two models, so the truck is asked for its model. A 'D' at
  // this place belongs to the diagnostics and must not be read as a log.
  if (remain() && *cursor != 'D' && link.readModel) {
    const std::uint16_t model = link.readModel();
    if (model == 0x1038 || model == 0x5055) {
      errorLog.ParseLogSection(cursor, end);
      hasErrorLog = true;
      if (!after("Reached end of buffer. Failed after acquiring error log information.")) return false;
    }
  }
  diagnosticsAddress = 0;
  if (remain()) {
    // The diagnostics lie directly behind the closing 'Z': with an end address of 0x5400 they
    // start at 0x5401.
    if (*cursor == 'D') diagnosticsAddress = static_cast<std::uint16_t>(endAddress + 1);
    ++cursor;
  }
  if (cursor >= end) return refuse("Reached end of buffer. Failed after acquiring diagnostic data.");
  return true;
}

// Adds up single bytes, not words. Model 0x1024, year 2005 (0x07D5), month 3 and day 4 give 0x34 +
// 0xDC + 7 = 0x117; serial 123456 (0x01E240) adds 0x123, making 0x23A. The low three bytes of the
// serial count, and so do the option slots that have an address.
std::uint16_t ConfigCheckSum(std::uint16_t model, std::uint16_t year, std::uint8_t month, std::uint8_t day,
                             std::uint32_t serial, const OptionByte* slots, int count) {
  unsigned sum = (model & 0xFF) + (model >> 8) + (year & 0xFF) + (year >> 8) + month + day;
  sum += (serial & 0xFF) + ((serial >> 8) & 0xFF) + ((serial >> 16) & 0xFF);
  for (int i = 0; i < count; ++i)
    if (slots[i].address) sum += slots[i].value & 0xFF;
  return static_cast<std::uint16_t>(sum);
}

// ---- the vehicle manager's side --------------------------------------------

#include "truck/ErgIf.h"
#include "truck/ui/Upload.h"

// Writes a page number and looks for it at 0xB047. Two different numbers are tried so that a byte
// which happens to hold the first one does not pass. If either is not echoed, the alternative
// register is used. ReadTruckDataBlock selects the page through the register found here on legacy
// managers.
void ProbePageRegister(CErgIf& erg) {
  erg.WriteByte(0xB040, 2);
  LinkSleep(100);
  bool kept = erg.ReadByte(0xB047) == 2;
  if (kept) {
    erg.WriteByte(0xB040, 4);
    LinkSleep(100);
    kept = erg.ReadByte(0xB047) == 4;
  }
  if (kept) {
    g_VmPageRegister = 0xB040;
  } else {
    g_VmPageRegister = 0xB060;
    CErgIf::UseAltBankRegister();
    g_commDsrWait = true;
  }
}

// Legacy managers hold the block at a fixed place; the others keep a pointer and a page at 0x4198
// and 0x419A, and 0xFFFF at 0x418A means that there is none to read. The page has to be selected
// before the first read from the block.
bool ReadTruckDataBlock(CErgIf& erg, TruckDataBlock& block, const TruckBlockLink& link) {
  std::uint16_t address;
  std::uint8_t page;
  if (link.commType == CommType::kLegacyVm) {
    address = 0x5000;
    page = 2;
    erg.WriteByte(g_VmPageRegister, page);
  } else {
    if (erg.ReadWord(0x418A) == 0xFFFF) return false;
    address = erg.ReadWord(0x4198);
    page = erg.ReadByte(0x419A);
    erg.WriteByte(erg.m_pageSelectAddress, page);
  }
  const std::uint16_t endAddress = erg.ReadWord(address, page);
  // The first word of the block is the address of its closing 'Z'. The range is checked before the
  // value is used to size the buffer.
  if (unsigned(endAddress) < address + 2u || unsigned(endAddress) > address + unsigned(TruckDataBlock::kMaxBlockSize))
    return false;
  if (erg.ReadByte(endAddress, page) != 'Z') return false;
  // For a block at 0x5000 that ends at 0x5400 this is 0x400 bytes, read from 0x5002 to 0x5401.
  // That includes the 'Z' and the byte after it, on which Parse relies.
  std::vector<std::uint8_t> buffer(endAddress - address);
  if (!erg.ReadBytes(static_cast<std::uint16_t>(address + 2), buffer.data(), static_cast<int>(buffer.size()), page))
    return false;
  if (!block.Parse(buffer.data(), buffer.size(), endAddress, link)) return false;
  erg.m_serialAddress = block.serialAddress;
  return true;
}

// Reading may also write. If the two-word serial is still 0 or all ones, the serial from the
// alternative address is copied into its low word and returned. A two-word serial is stored high
// word first: 0x0001 and 0xE240 are 123456.
std::uint32_t TruckSetup::ReadSerial(CErgIf& erg) {
  const std::uint16_t a = block.serialAddress;
  if (!TwoWordSerial()) return erg.ReadWord(a);
  const std::uint32_t value = (std::uint32_t(erg.ReadWord(a)) << 16) | erg.ReadWord(static_cast<std::uint16_t>(a + 2));
  if (value != 0 && value != 0xFFFFFFFFu) return value;
  const std::uint16_t old = erg.ReadWord(block.altSerialAddress);
  erg.WriteWord(a, 0);
  erg.WriteWord(static_cast<std::uint16_t>(a + 2), old);
  return old;
}

// Must run before LoadTruckValues, which looks up the model record by workingModel.
void TruckSetup::ReadIdentity(CErgIf& erg, std::uint16_t modelAddress) {
  truckModel = erg.ReadWord(modelAddress);
  truckSerial = ReadSerial(erg);
  workingModel = truckModel;
  workingSerial = truckSerial;
}

namespace {
// The lowest set bit of a mask, -1 for none.
int LowestBit(unsigned mask) {
  for (int j = 0; j < 8; ++j)
    if ((mask >> j) & 1) return j;
  return -1;
}
}  // namespace

// Reads everything from the truck and compares the check word. If it does not fit, the working
// values are reset to zeros and the first model's drag speed, and the function ends early;
// otherwise they are filled from what was read.
void TruckSetup::LoadTruckValues(CErgIf& erg) {
  current = block.RecordOf(static_cast<std::uint16_t>(workingModel));
  if (!current) workingModel = 0;
  // If the working model is no longer the truck's own, the truck model becomes 0, and the stored
  // data then counts as not valid.
  if (truckModel != workingModel) truckModel = 0;
  truckSerial = ReadSerial(erg);
  const std::uint16_t d = block.dateAddress;
  // The sums are cut to 16 bits, so a date address at the very top of memory, where month or day
  // would wrap to address 0, is treated like no date.
  if (d != 0 && std::uint16_t(d + 2) != 0 && std::uint16_t(d + 3) != 0) {
    truckYear = erg.ReadWord(d);
    truckMonth = erg.ReadByte(static_cast<std::uint16_t>(d + 2));
    truckDay = erg.ReadByte(static_cast<std::uint16_t>(d + 3));
    if (truckMonth == 0 || truckMonth > 12) truckMonth = 1;
    if (truckDay == 0 || truckDay > 31) truckDay = 1;
  } else {
    truckYear = 0;
    truckMonth = truckDay = 1;
  }
  OptionTable& o = block.options;
  o.ReadFromTruck([&](std::uint16_t a) { return erg.ReadByte(a); });
  block.meters.ReadFromTruck([&](std::uint16_t a) { return erg.ReadWord(a); });
  // The sum is taken from the model, date, serial and option slots, so it must come after all of
  // those reads.
  checkComputed = ComputeConfigCheck();
  checkRead = erg.ReadWord(block.checkWordAddress);
  if (truckModel == 0x1024 || truckModel == 0x101C) {
    // On these two models a stored word that also counts the byte behind the first serial word is
    // accepted: 0x23A computed, 0x05 in that byte and 0x23F stored fit together.
    const std::uint8_t b = erg.ReadByte(static_cast<std::uint16_t>(block.serialAddress + 2));
    if (checkComputed != checkRead && checkRead == std::uint16_t(checkComputed + b))
      checkComputed = static_cast<std::uint16_t>(checkComputed + b);
  }
  // The stored word may be the sum itself or its complement; WriteChanges stores the complement.
  dataValid = truckModel != 0 && (checkRead == checkComputed || checkRead == std::uint16_t(~checkComputed));
  const double firstMax = block.models.empty() ? 35 : block.models[0].maxDragSpeed / 10.0;
  if (!dataValid) {
    truckSubModel = !current ? -1 : (current->subModelAddress == 0 ? 0 : -1);
    if (!current) truckModel = 0;
    workingSerial = 0;
    dragSpeed = firstMax;
    for (std::uint8_t& w : o.working) w = 0;
    for (Meter& m : block.meters.meters) m.value = 0;
    return;
  }
  const bool yearOk = truckYear >= 1990 && truckYear <= 2050;
  // A year out of range becomes 0. It then differs from the year read, which HasChanges reports as
  // a change unless that was 0 too.
  workingYear = static_cast<std::int16_t>(yearOk ? truckYear : 0);
  if (!(yearOk && truckMonth >= 1 && truckMonth <= 12 && truckDay >= 1 && truckDay <= 31)) truckMonth = truckDay = 1;
  workingSerial = truckSerial;
  if (block.drawbarAddress) {
    // The low seven bits are the speed in tenths: 0xC1 gives 65, so 6.5. A speed below 3.5 or
    // above the first model's maximum is replaced by that maximum.
    dragSpeed = (erg.ReadByte(block.drawbarAddress) & 0x7F) / 10.0;
    if (dragSpeed > firstMax || dragSpeed < 3.5) dragSpeed = firstMax;
  }
  o.LoadValues();
  truckSubModel = -1;
  if (const ModelRecord* r = block.RecordOf(truckModel)) {
    if (r->subModelAddress == 0) {
      truckSubModel = 0;
    } else {
      const int j = LowestBit(r->subModelMask);
      // The field is moved down by the position of its lowest mask bit: mask 0x30 and byte 0x20
      // give sub model 2. ApplySubModel does the reverse.
      if (j >= 0) truckSubModel = (erg.ReadByte(r->subModelAddress) & r->subModelMask) >> j;
    }
  }
  chosenSubModel = truckSubModel;
  if (current && truckSubModel >= 0 && current->oachAddress) {
    // The value is a word from version 6 on and a byte before that; ApplyOach has to use the same
    // widths.
    truckOach = block.dataVersion >= 6 ? erg.ReadWord(current->oachAddress) : erg.ReadByte(current->oachAddress);
    if (current->elevatedHeightAddress) truckElevatedHeight = erg.ReadWord(current->elevatedHeightAddress);
  }
}

std::uint16_t TruckSetup::ComputeConfigCheck() const {
  return ConfigCheckSum(truckModel, truckYear, truckMonth, truckDay, truckSerial, block.options.slots,
                        block.options.byteCount);
}

// Compares the truck's values with the working ones. The test for the option bytes is the one
// WriteToTruck uses, so both agree on what has changed.
bool TruckSetup::HasChanges() const {
  if (truckModel != workingModel || truckSubModel != chosenSubModel || truckSerial != workingSerial ||
      static_cast<std::int16_t>(truckYear) != workingYear)
    return true;
  const OptionTable& o = block.options;
  for (int i = 0; i < o.byteCount; ++i)
    if (o.slots[i].address && o.working[i] != static_cast<std::uint8_t>(o.slots[i].value)) return true;
  return block.meters.HasChanges();
}

// Each written value is copied into the truck's fields first, so the check sum computed near the
// end describes the new state. The meters are not part of that sum and can follow it.
void TruckSetup::WriteChanges(CErgIf& erg, std::uint16_t modelAddress) {
  if (truckModel != workingModel) {
    truckModel = static_cast<std::uint16_t>(workingModel);
    erg.WriteWord(modelAddress, truckModel);
  }
  if (truckSerial != workingSerial) {
    truckSerial = workingSerial;
    if (TwoWordSerial()) {
      erg.WriteWord(block.serialAddress, static_cast<std::uint16_t>(truckSerial >> 16));
      erg.WriteWord(static_cast<std::uint16_t>(block.serialAddress + 2), static_cast<std::uint16_t>(truckSerial));
    } else {
      erg.WriteWord(block.serialAddress, static_cast<std::uint16_t>(truckSerial));
    }
  }
  // A block without a date address skips this; otherwise month and day are written again together
  // with a changed year.
  if (block.dateAddress && static_cast<std::int16_t>(truckYear) != workingYear) {
    truckYear = static_cast<std::uint16_t>(workingYear);
    erg.WriteWord(block.dateAddress, truckYear);
    erg.WriteByte(static_cast<std::uint16_t>(block.dateAddress + 2), truckMonth);
    erg.WriteByte(static_cast<std::uint16_t>(block.dateAddress + 3), truckDay);
  }
  block.options.WriteToTruck([&](std::uint16_t a, std::uint8_t v) { erg.WriteByte(a, v); });
  // The sub model itself goes to the truck within the option bytes, where ApplySubModel has put
  // it.
  truckSubModel = chosenSubModel;
  // Must come after the options were written: WriteToTruck copies the working bytes into the slots
  // that the sum reads.
  const std::uint16_t check = ComputeConfigCheck();
  // Stored as the complement: the sum 0x023A is written as 0xFDC5.
  erg.WriteWord(block.checkWordAddress, static_cast<std::uint16_t>(~check));
  checkRead = check;
  block.meters.WriteToTruck([&](std::uint16_t a, std::uint16_t v) { erg.WriteWord(a, v); });
}

// Sets the mask bits in the truck's byte and corrects the check word for it. With mask 0x04 a byte
// of 0x01 becomes 0x05 and the sum grows by 4; if the bit was set already, the sum stays.
void TruckSetup::ClearPrimaryMemory(CErgIf& erg) {
  const std::uint8_t mask = block.clearMemoryMask;
  const std::uint8_t b = erg.ReadByte(block.clearMemoryAddress);
  const std::uint8_t set = static_cast<std::uint8_t>(b | mask);
  // The check word follows the byte's real change: bits already set add nothing.
  const std::uint16_t c = static_cast<std::uint16_t>(ComputeConfigCheck() + (set - b));
  erg.WriteByte(block.clearMemoryAddress, set);
  erg.WriteWord(block.checkWordAddress, static_cast<std::uint16_t>(~c));
}

// Address 0 marks a block without this function. Otherwise the request is a 0 written to the byte,
// and nothing is read back.
bool TruckSetup::ResetFactoryDefaults(CErgIf& erg) {
  if (block.factoryDefaultsAddress == 0) {
    LinkMessageBox(kNoFactoryDefaults);
    return false;
  }
  erg.WriteByte(block.factoryDefaultsAddress, 0);
  return true;
}

// ---- configuration item values ---------------------------------------------

std::vector<std::int32_t> ConfigItem::ListValues() const {
  // The text behind the last bar is not a value: "0|1|2|1" lists 0, 1 and 2, and ReadFromTruck
  // takes the final 1 as the default.
  std::vector<std::int32_t> values;
  for (const std::string& v : truckdata::Fields(valueText)) values.push_back(Decimal(v));
  return values;
}

// Returns false if the item does not apply, because none of its condition bits is set in the
// truck, or if a number item has fewer than four settings. Type 5 has no value to read.
bool ConfigItem::ReadFromTruck(const ReadByteFn& readByte, const ReadWordFn& readWord) {
  listIndex = -1;
  if (controlType == 5) return true;
  if (conditionAddress != 0 && (readByte(conditionAddress) & conditionMask) == 0) return false;
  // The value is masked but not shifted down, so the values of a list must be given in the
  // position of the mask.
  readValue = static_cast<std::uint16_t>((IsWord() ? readWord(address) : readByte(address)) & mask);
  if (controlType == 2) {
    // The settings are minimum, maximum, step and scale. "1.0|5.0|0.5|10|" allows stored values
    // from 10 to 50, and a stored 25 is shown as "2.5".
    const std::vector<std::string> f = truckdata::Fields(controlText);
    if (f.size() < 4) return false;
    minimum = std::strtof(f[0].c_str(), nullptr);
    maximum = std::strtof(f[1].c_str(), nullptr);
    step = std::strtof(f[2].c_str(), nullptr);
    scale = std::strtof(f[3].c_str(), nullptr);
    defaultValue = Decimal(valueText);
    const long high = static_cast<long>(maximum * scale + 0.5f);
    const long low = static_cast<long>(minimum * scale + 0.5f);
    char text[32];
    // A stored value outside the limits is shown as an empty text. Otherwise scales below 100 show
    // one decimal and larger ones two, so 250 at scale 100 is "2.50".
    if (readValue > high || readValue < low)
      text[0] = 0;
    else if (scale == 1)
      std::snprintf(text, sizeof text, "%u", unsigned(readValue));
    else if (scale < 100)
      std::snprintf(text, sizeof text, "%u.%u", unsigned(readValue / 10), unsigned(readValue % 10));
    else
      std::snprintf(text, sizeof text, "%u.%02u", unsigned(readValue / 100), unsigned(readValue % 100));
    displayText = text;
  } else if (controlType == 1) {
    std::string rest;
    const std::vector<std::string> f = truckdata::Fields(valueText, &rest);
    // For a list the default is an index into the values, not a value; TakeChoice uses it that
    // way.
    defaultValue = Decimal(rest);
    for (std::size_t i = 0; i < f.size(); ++i)
      if (Decimal(f[i]) == readValue) {
        listIndex = static_cast<int>(i);
        break;
      }
  }
  return true;
}

std::string ConfigItem::DefaultText() const {
  char text[32];
  if (scale == 1)
    std::snprintf(text, sizeof text, "%d", int(defaultValue));
  else if (scale == 10)
    std::snprintf(text, sizeof text, "%.1f", defaultValue / scale);
  else
    std::snprintf(text, sizeof text, "%.2f", scale != 0 ? defaultValue / scale : 0.0f);
  return text;
}

// Without a valid choice the default index is taken and reported as a change, even if the truck
// already holds that value. The result is the flag that WriteToTruck expects.
int ConfigItem::TakeChoice(int index) {
  const std::vector<std::int32_t> values = ListValues();
  int changed = 0;
  if (index < 0 || index >= static_cast<int>(values.size())) {
    index = defaultValue;
    changed = 1;
  }
  // A default beyond the values names no value: nothing can be taken.
  if (index < 0 || index >= static_cast<int>(values.size())) return 0;
  newValue = values[static_cast<std::size_t>(index)];
  return changed || newValue != readValue;
}

// A text that is no number takes the default and counts as a change. A number out of range keeps
// the stored value and returns 0, so nothing is written.
int ConfigItem::TakeNumber(const std::string& text) {
  const support::NumberRead read = support::ReadNumber(std::string_view(text));
  if (!read) {
    newValue = defaultValue;
    return 1;
  }
  // A number the item cannot take ("nan" passed no check before; the list
  // refuses it when the edit loses the focus) writes nothing: the stored value
  // stays.
  const std::optional<std::int32_t> stored = StoredNumber(read.value);
  if (!stored) {
    newValue = readValue;
    return 0;
  }
  newValue = *stored;
  return newValue != readValue;
}

// Rounds to the nearest stored unit: 2.54 at scale 10 becomes 25. The result must lie within the
// scaled limits and fit the item's byte or word.
std::optional<std::int32_t> ConfigItem::StoredNumber(double value) const {
  const double scaled = std::floor(value * scale + 0.5);
  const double low = std::floor(double(minimum) * scale + 0.5), high = std::floor(double(maximum) * scale + 0.5);
  const double wordMax = IsWord() ? 65535.0 : 255.0;
  // NaN and infinity are refused here as well. The test has to come before the cast, which is
  // undefined for values an integer cannot hold.
  if (!std::isfinite(scaled) || scaled < low || scaled > high || scaled < 0 || scaled > wordMax) return std::nullopt;
  return static_cast<std::int32_t>(scaled);
}

// Applies to lists (type 1) and numbers (type 2) only. With a partial mask the truck's current
// value is read first to keep its other bits: 0xA3 with mask 0x0F and the new value 5 becomes
// 0xA5. A full mask needs no read.
void ConfigItem::WriteToTruck(int changed, const ReadByteFn& readByte, const ReadWordFn& readWord,
                              const std::function<void(std::uint16_t, std::uint8_t)>& writeByte,
                              const std::function<void(std::uint16_t, std::uint16_t)>& writeWord) {
  if (!changed || controlType == 5 || (controlType != 1 && controlType != 2)) return;
  if (!IsWord()) {
    std::uint8_t b = static_cast<std::uint8_t>(newValue);
    if (mask != 0xFF) b = static_cast<std::uint8_t>((readByte(address) & ~mask) | (newValue & mask));
    writeByte(address, b);
  } else {
    std::uint16_t w = static_cast<std::uint16_t>(newValue);
    if (mask != 0xFFFF) w = static_cast<std::uint16_t>((readWord(address) & ~mask) | (newValue & mask));
    writeWord(address, w);
  }
  readValue = static_cast<std::uint16_t>(newValue);
}

// Expects the value in shown units, unlike DefaultText, which divides by the scale: 2.5 at scale
// 10 is "2.5".
std::string ConfigNumberText(double value, float scale) {
  char text[32];
  if (scale == 1)
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  else if (scale < 100)
    std::snprintf(text, sizeof text, "%.1f", value);
  else
    std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

bool ConfigItem::CheckNumber(const std::string& text, std::string* message) const {
  // The whole text, one finite number ("nan" and "12abc" are none), that the
  // item's word holds within its range.
  const support::NumberRead read = support::ReadNumber(std::string_view(text));
  const std::optional<std::int32_t> value = read ? StoredNumber(read.value) : std::nullopt;
  // The step is compared in stored units and counted from zero, not from the minimum. Step 0.5 at
  // scale 10 is 5, so 2.5 (25) passes and 2.7 (27) does not. A step of 0 allows each value in
  // range.
  const long stepScaled = static_cast<long>(step * scale + 0.5);
  const bool ok = value && (stepScaled == 0 || *value % stepScaled == 0);
  if (!ok && message) {
    auto shown = [this](float x) { return ConfigNumberText(x, scale); };
    *message =
        "Please enter a value between " + shown(minimum) + " and " + shown(maximum) + " in steps of " + shown(step);
  }
  return ok;
}

// For a type 5 item valueWord is the size in bytes. On a mismatch nothing is written; otherwise
// the file goes byte by byte to consecutive addresses.
bool ConfigItem::WriteDataBlock(const std::vector<std::uint8_t>& file,
                                const std::function<void(std::uint16_t, std::uint8_t)>& writeByte) const {
  if (file.size() != valueWord) {
    LinkMessageBox("File size does not match expected data size");
    return false;
  }
  for (std::size_t i = 0; i < file.size(); ++i) writeByte(static_cast<std::uint16_t>(address + i), file[i]);
  return true;
}

// ---- edited values into the option bytes -----------------------------------

void TruckSetup::ApplySubModel() {
  // A model without a sub model address and a choice outside 0 to 9 leave the option bytes alone.
  if (!current || !current->subModelAddress || chosenSubModel < 0 || chosenSubModel >= 10) return;
  OptionTable& o = block.options;
  const int slot = o.SlotOf(current->subModelAddress);
  const int j = LowestBit(current->subModelMask);
  if (slot < 0 || j < 0) return;
  // Sub model 2 with mask 0x30 is moved up to 0x20. The second mask cuts off a number too large
  // for the field, so that it cannot spill into neighbouring bits.
  o.working[slot] = static_cast<std::uint8_t>((o.working[slot] & ~current->subModelMask) |
                                              ((chosenSubModel << j) & current->subModelMask));
}

// The speed is stored in tenths, from 35 to 127: 6.5 becomes 65. Without a slot for the address no
// byte changes, and the result still tells whether the speed was in range.
truck::Checked TruckSetup::ApplyDrawbar(double speed) {
  // NaN passed every range check and became 0 (below the field's minimum).
  static const truck::Binding kDrawbar{truck::Target::kVmMemory,      0,  0,   0,
                                       "Drawbar Drag Speed (tenths)", 35, 127, truck::Word::kU8};
  const truck::Checked checked = truck::checkWrite(kDrawbar, std::trunc(speed * 10));
  OptionTable& o = block.options;
  const int slot = block.drawbarAddress ? o.SlotOf(block.drawbarAddress) : -1;
  if (slot < 0 || !checked) return checked;
  // Bit 7 belongs to something other than the speed and keeps its state; LoadTruckValues masks it
  // off when reading.
  o.working[slot] = static_cast<std::uint8_t>((o.working[slot] & 0x80) | std::uint8_t(checked.raw));
  return checked;
}

namespace {
// A word into the option byte at address and the one after it in the table.
void PutWord(OptionTable& o, std::uint16_t address, int value, bool highAndLow) {
  const int slot = o.SlotOf(address);
  if (slot < 0) return;
  // A field of one byte takes the low eight bits of the value. A word puts its high byte at the
  // address: 300 is 0x012C, so this slot gets 0x01 and the next 0x2C.
  if (!highAndLow) {
    o.working[slot] = static_cast<std::uint8_t>(value);
    return;
  }
  o.working[slot] = static_cast<std::uint8_t>(value >> 8);
  if (slot + 1 < o.byteCount) o.working[slot + 1] = static_cast<std::uint8_t>(value);
}
}  // namespace

// A negative number means no choice and changes nothing. The width follows the version, word from
// 6 on and byte before, just as LoadTruckValues reads it.
void TruckSetup::ApplyOach(int oach) {
  if (!current || !current->oachAddress || oach < 0) return;
  PutWord(block.options, current->oachAddress, oach, block.dataVersion >= 6);
}

// Always a word, whatever the version, matching the word read in LoadTruckValues.
void TruckSetup::ApplyElevatedHeight(int height) {
  if (!current || !current->elevatedHeightAddress || height < 0) return;
  PutWord(block.options, current->elevatedHeightAddress, height, true);
}
