// The vehicle manager's truck data block and its sections: the model table,
// the block's addresses, the option list's and the meter list's data, the
// configuration items, the weight-height limits, the learn items and the
// error log's addresses; the configuration check word and the meter words.
//
// Every section parser takes a cursor and the buffer's end. It reads with one
// bounded big-endian reader: a field that would lie past the end leaves the
// cursor at the end (the caller then refuses the block with the section's
// "Reached end of buffer" message); a format error shows its message and
// leaves the cursor null.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <truck/tables/binding.h>

#include "truck/shell/CanDevices.h"

class CMailboxCanopen;

namespace truckdata {

// Bounded big-endian reads from [pos, end). A read that does not fit moves
// pos to end and returns false (pos then stays at end).
struct Reader {
  const std::uint8_t* pos;
  const std::uint8_t* end;
  bool u8(std::uint8_t& v);
  bool u16(std::uint16_t& v);  // high byte first
  // A zero-terminated text; false (pos at end) when no zero byte comes.
  bool text(std::string& s);
  bool atEnd() const { return pos >= end; }
};

// Splits a text at '|' into its fields; rest is what follows the last '|'.
std::vector<std::string> Fields(const std::string& s, std::string* rest = nullptr);

}  // namespace truckdata

struct ModelRecord {
  std::uint16_t modelNumber = 0;
  std::uint16_t subModelAddress = 0;
  std::uint8_t subModelMask = 0;
  std::uint8_t maxDragSpeed = 0;  // tenths
  std::uint8_t flags = 0;
  std::vector<std::string> subModelNames;
  std::uint16_t oachAddress = 0;
  std::uint16_t elevatedHeightAddress = 0;
  std::string oachList;
};

// One option byte of the option list: its address (0 = empty slot) and the
// value last read from or written to it.
struct OptionByte {
  std::uint16_t address = 0;
  std::uint16_t value = 0;
};

struct OptionBit {
  std::uint8_t byteIndex = 0;
  int checked = 0;
  std::uint8_t bit = 0;
  std::uint8_t code = 0;
  std::string name;
  std::uint8_t position = 0;
};

struct OptionChoice {
  std::uint16_t address = 0;
  std::uint16_t mask = 0;
  std::uint8_t code = 0;
  std::string name;
  std::vector<std::string> texts;
  std::vector<std::uint16_t> values;  // one per text
  std::uint16_t truckValue = 0;       // masked
  std::uint16_t chosenValue = 0;
  int chosen = -1;
  // The entry whose value equals the masked truck value, -1 for none.
  int EntryOfValue(std::uint16_t masked) const;
};

struct OptionNumeric {
  std::uint16_t address = 0;
  std::uint16_t mask = 0;
  std::uint8_t code = 0;
  std::uint16_t maximum = 0;
  std::uint16_t minimum = 0;
  std::string name;
  std::uint16_t truckValue = 0;  // masked and shifted
  std::uint16_t entered = 0;
  // The count of zero bits at the low end of the mask, at most 8 (0 for 0xFFFF).
  int Shift() const;
};

// The truck option list's data: the option section, the option bytes and
// the working bytes the list edits.
class OptionTable {
 public:
  static constexpr int kMaxCombos = 20;
  static constexpr int kMaxNumerics = 20;

  int byteCount = 0;  // 6 below data version 2, else 12
  OptionByte slots[12];
  std::uint8_t working[12] = {};
  std::vector<OptionBit> checks;
  std::vector<OptionChoice> combos;
  std::vector<OptionNumeric> numerics;

  // Parses the option section of data version dataVersion.
  void ParseOptions(const std::uint8_t*& cursor, const std::uint8_t* end, int dataVersion);
  // Reads one byte from each used slot's address into the slot's value.
  int ReadFromTruck(const std::function<std::uint8_t(std::uint16_t)>& readByte);
  void LoadValues();
  bool IsChecked(const OptionBit& b) const { return (working[b.byteIndex] >> b.bit) & 1; }
  void SetChecked(const OptionBit& b, bool on);
  // Puts a choice's chosen value (or a numeric's entered value) into the
  // working bytes under its mask; false, with nothing changed, when the
  // value has no slot to go to (a word mask on the last slot, a choice
  // without a chosen entry).
  bool ApplyChoice(OptionChoice& c);
  bool ApplyNumeric(const OptionNumeric& n);
  // "Please make a selection for " + name for the first choice without a
  // chosen entry.
  bool ValidateSelections() const;
  // Writes every used slot whose working byte differs from its value.
  void WriteToTruck(const std::function<void(std::uint16_t, std::uint8_t)>& writeByte);
  // The index of the first used slot at address, -1 for none.
  int SlotOf(std::uint16_t address) const;

 private:
  bool ApplyMasked(std::uint16_t address, std::uint16_t mask, std::uint16_t value);
};

struct Meter {
  std::uint16_t address = 0;
  std::uint16_t readHigh = 0, readLow = 0, newHigh = 0, newLow = 0;
  std::uint32_t value = 0;
  std::string name;
  std::uint32_t maximum = 0;  // 10^digits - 1
};

// The meter list's data: the meter section and the two-word encodings.
class MeterTable {
 public:
  static constexpr int kMaxMeters = 10;
  std::vector<Meter> meters;

  void ParseMeters(const std::uint8_t*& cursor, const std::uint8_t* end, int commType);
  // The value of two meter words: link type 2 high * 65536 + low, otherwise
  // high * 32 + the low word's fill count (255 for a word that is no run).
  static std::uint32_t Decode(int commType, std::uint16_t high, std::uint16_t low);
  static void Encode(int commType, std::uint32_t value, std::uint16_t& high, std::uint16_t& low);
  void ReadFromTruck(const std::function<std::uint16_t(std::uint16_t)>& readWord);
  // Takes an edited text ("1,234": commas between the digits are the
  // thousands' marks) as meter i's value, read with the one number reader
  // (blanks around it allowed); a text that is not a whole number from 0 to
  // the maximum is refused, the refusal naming the meter, and nothing taken.
  // The meter's own value, unedited, is kept as it is.
  truck::Checked TakeEditedValue(int commType, std::size_t i, const std::string& text);
  bool HasChanges() const;
  void WriteToTruck(const std::function<void(std::uint16_t, std::uint16_t)>& writeWord);
};

// One configuration setting the vehicle manager declares.
struct ConfigItem {
  std::uint16_t address = 0;
  std::uint16_t mask = 0;
  std::uint8_t controlType = 0;
  std::uint16_t valueWord = 0;  // type 5
  std::uint16_t conditionAddress = 0;
  std::uint8_t conditionMask = 0;
  std::string label, controlText, valueText;

  // The values as read and taken (number items: minimum, maximum, step and
  // scale from the control text).
  std::uint16_t readValue = 0;
  std::int32_t newValue = 0;
  std::string displayText;
  int listIndex = -1;
  std::int32_t defaultValue = 0;
  float minimum = 0, maximum = 0, step = 0, scale = 0;

  using ReadByteFn = std::function<std::uint8_t(std::uint16_t)>;
  using ReadWordFn = std::function<std::uint16_t(std::uint16_t)>;
  bool IsWord() const { return mask > 0xFF; }
  // The stored value of each choice of a list item.
  std::vector<std::int32_t> ListValues() const;
  // Reads the value (masked); false when the item is not to be shown (its
  // enable bits clear, or a number item without its four numbers).
  bool ReadFromTruck(const ReadByteFn& readByte, const ReadWordFn& readWord);
  // The number item's default as its edit box shows it.
  std::string DefaultText() const;
  // Takes the control's value: a list item's chosen index (-1 none: the
  // default), a number item's text ("" or no number: the default). Returns
  // nonzero when the value differs from the one read or the default was taken.
  int TakeChoice(int index);
  int TakeNumber(const std::string& text);
  // The item list's check of a typed number: within minimum and maximum
  // and a whole multiple of the step (all times the scale, rounded). A
  // refusal gives "Please enter a value between ..." in message.
  bool CheckNumber(const std::string& text, std::string* message) const;
  // A typed number as the item stores it (times the scale, rounded): none when
  // it lies outside the item's range or the byte or word that holds it.
  std::optional<std::int32_t> StoredNumber(double value) const;
  // A data-block item's bytes from a file: refused ("File size does not
  // match expected data size") unless the file holds exactly the block's
  // length; otherwise written byte by byte from the item's address.
  bool WriteDataBlock(const std::vector<std::uint8_t>& file,
                      const std::function<void(std::uint16_t, std::uint8_t)>& writeByte) const;
  // Writes the taken value (the bits outside the mask kept) when changed.
  void WriteToTruck(int changed, const ReadByteFn& readByte, const ReadWordFn& readWord,
                    const std::function<void(std::uint16_t, std::uint8_t)>& writeByte,
                    const std::function<void(std::uint16_t, std::uint16_t)>& writeWord);
};

// A configuration number item's number as its list shows it: "%d" of the
// integer part at scale 1, "%.1f" below 100, else "%.2f".
std::string ConfigNumberText(double value, float scale);

// The configuration items' set.
class ConfigItemSet {
 public:
  static constexpr int kMaxItems = 20;
  std::vector<std::unique_ptr<ConfigItem>> items;
  int Count() const { return static_cast<int>(items.size()); }
  // A refused table frees its items (the set is then empty).
  void ParseConfigItems(const std::uint8_t*& cursor, const std::uint8_t* end);
};

struct WeightHeightSection {
  std::uint16_t tableAddress = 0;
  std::string weightList, heightList;
  bool parsed = false;
  void ParseLimits(const std::uint8_t*& cursor, const std::uint8_t* end);
};

struct LearnItem {
  std::uint8_t type = 0;
  std::string name;
  std::uint16_t learnedAddress = 0, liveAddress = 0;
  std::uint8_t minimum = 0, maximum = 0;
  std::uint8_t learnedValue = 0;
};

struct LearnSection {
  std::vector<LearnItem> items;
  void ParseLearnItems(const std::uint8_t*& cursor, const std::uint8_t* end,
                       const std::function<std::uint8_t(std::uint16_t)>& readByte);
};

struct ErrorLogSection {
  std::uint16_t tableAddress = 0, positionAddress = 0, countAddress = 0;
  std::uint8_t slotCount = 0, entrySize = 0;
  std::uint16_t textTableAddress = 0;
  std::uint8_t textRecordSize = 0;
  void ParseLogSection(const std::uint8_t*& cursor, const std::uint8_t* end);
};

// What the block parser needs from the link: the bytes the learn section
// reads and the model word (read again for the error-log section).
struct TruckBlockLink {
  int commType = 2;
  std::function<std::uint8_t(std::uint16_t)> readByte;
  std::function<std::uint16_t()> readModel;
  CMailboxCanopen* mailbox = nullptr;
  // The device table's parser of the connected-devices dialog; without one
  // the block's own table is parsed.
  std::function<bool(const std::uint8_t*&, const std::uint8_t*)> parseCanDevices;
};

// The truck data block's fields and sections.
struct TruckDataBlock {
  static constexpr int kMaxDataVersion = 10;
  static constexpr int kMaxModels = 9;
  static constexpr int kMaxBlockSize = 4096;

  std::uint8_t dataVersion = 0;
  std::vector<ModelRecord> models;
  std::uint8_t serialFormat = 0;
  std::uint16_t altSerialAddress = 0;
  std::uint16_t serialAddress = 0;
  std::uint16_t dateAddress = 0;
  std::uint8_t softwareMajor = 0, softwareMinor = 0;
  std::string versionText;
  std::uint16_t checkWordAddress = 0;
  std::uint16_t clearMemoryAddress = 0;
  std::uint8_t clearMemoryMask = 0;
  std::uint16_t factoryDefaultsAddress = 0;
  std::uint16_t drawbarAddress = 0;
  std::uint16_t diagnosticsAddress = 0;
  bool hasErrorLog = false;

  OptionTable options;
  MeterTable meters;
  CanDeviceTable canDevices;
  ConfigItemSet config;
  WeightHeightSection weightHeight;
  LearnSection learn;
  ErrorLogSection errorLog;

  // Whether a block's end address E (read at blockAddress) is acceptable:
  // blockAddress + 2 <= E <= blockAddress + 4096 and the byte at E is 'Z'.
  static bool EndAddressOk(std::uint16_t blockAddress, std::uint16_t endAddress, std::uint8_t byteAtEnd);
  // Parses the E - blockAddress bytes that follow the end address (they end
  // with the 'Z' and the byte after it). endAddress gives the diagnostics
  // table's address. False after the refusal's message (or the section's).
  bool Parse(const std::uint8_t* buffer, std::size_t size, std::uint16_t endAddress, const TruckBlockLink& link);
  const ModelRecord* RecordOf(std::uint16_t model) const;
};

// The configuration check word's sum (16 bits, wrapping): the model's and
// the year's bytes, month, day, the serial's bytes 0 to 2, and the value of
// every used option byte.
std::uint16_t ConfigCheckSum(std::uint16_t model, std::uint16_t year, std::uint8_t month, std::uint8_t day,
                             std::uint32_t serial, const OptionByte* slots, int count);

class CErgIf;

// Finds the page-select register of a legacy vehicle manager (link type 1):
// 0xB040 when it keeps the pages 2 and 4 written there, else 0xB060 (the
// legacy routines then use it too) with DSR pacing of the port.
void ProbePageRegister(CErgIf& erg);

// Locates the truck data block (legacy: 0x5000 on page 2 through
// g_VmPageRegister; otherwise the locator at 0x418A, 0x4198 and 0x419A),
// checks its end address and marker, reads it in one request and parses it.
// False without a message when the block is not there or its end fails the
// checks; false after the refusal's message when the parse refuses it.
bool ReadTruckDataBlock(CErgIf& erg, TruckDataBlock& block, const TruckBlockLink& link);

// The truck values of the setup dialog as read from the vehicle manager,
// the working values it edits, and the writes that send them.
struct TruckSetup {
  TruckDataBlock block;
  // As read (or as last written).
  std::uint16_t truckModel = 0;
  std::uint32_t truckSerial = 0;
  std::uint16_t truckYear = 0;
  std::uint8_t truckMonth = 1, truckDay = 1;
  int truckSubModel = -1;
  std::uint16_t truckOach = 0, truckElevatedHeight = 0;
  std::uint16_t checkRead = 0, checkComputed = 0;
  bool dataValid = false;
  // Working values.
  int workingModel = 0;
  std::uint32_t workingSerial = 0;
  std::int16_t workingYear = 0;
  int chosenSubModel = -1;
  double dragSpeed = 3.5;
  const ModelRecord* current = nullptr;

  // The edited values into the option bytes: the chosen sub-model's bits
  // (below 10), the drawbar speed's tenths in the low 7 bits (bit 7 kept),
  // the OACH (from data version 6 high byte, then the next option byte the
  // low byte; before, the low byte alone) and the elevated height (high,
  // then low). An address without an option byte changes nothing.
  void ApplySubModel();
  // The drag speed into the drawbar option byte (tenths in its low seven
  // bits, bit 7 kept). A speed the byte cannot hold (not finite, below 3.5,
  // beyond 12.7) is refused, naming the field, and the byte stays as it was.
  truck::Checked ApplyDrawbar(double speed);
  void ApplyOach(int oach);
  void ApplyElevatedHeight(int height);

  bool TwoWordSerial() const { return block.dataVersion >= 9 && block.serialFormat == 2; }
  // The serial number: two words (blank ones replaced by the older word at
  // the alternate address, which is then written as the new low word) or one.
  std::uint32_t ReadSerial(CErgIf& erg);
  // The model word and the serial number; the working values take them.
  void ReadIdentity(CErgIf& erg, std::uint16_t modelAddress);
  // Reads the truck values at the block's addresses, checks the check
  // word, and sets the working values from them.
  void LoadTruckValues(CErgIf& erg);
  std::uint16_t ComputeConfigCheck() const;
  bool HasChanges() const;
  // Writes every changed value (model, serial, date, option bytes), then
  // the check word's complement, then the meters' changed words.
  void WriteChanges(CErgIf& erg, std::uint16_t modelAddress);
  // Sets the clear-memory bits and writes the check word that the byte's
  // new value gives.
  void ClearPrimaryMemory(CErgIf& erg);
  // Writes 0 to the factory-defaults byte; a block without that address
  // refuses with kNoFactoryDefaults and writes nothing.
  bool ResetFactoryDefaults(CErgIf& erg);
  static constexpr const char* kNoFactoryDefaults =
      "This truck does not name a factory-defaults setting. The defaults were not reset.";
};
