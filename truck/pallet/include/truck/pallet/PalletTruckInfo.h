// The pallet truck's self-description and the rules of its identity fields:
// the truck information block the vehicle manager keeps from 0x0E00 (its
// reader over CPalletLink and its parser), the model list of the vehicle
// text, the year, serial number and wheelbase rules, and the small value
// formats of the setup dialog's sub-dialogs (error log times, amplifier
// dates, the wheelbase table, the entry checks of "Change Parameter").
// Plain C++ without windows, so that the setup dialog, the settings files
// and the fuzz target share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CPalletLink;

namespace pallet {

// One parameter the truck describes.
struct PalletParamDesc {
  std::uint8_t number = 0;  // low seven bits of the block byte
  std::string name;
  std::string help;  // for parameter 20 the "|"-ended meter names
};

// One device of the truck: '0' drive amplifier, '9' steer amplifier,
// 'C' interface module ('8' is known to the software dialog).
struct PalletDevice {
  char type = 0;
  std::uint8_t node = 0;
  std::string name;
};

// One entry of the diagnostics label section ("K d:label").
struct DiagLabel {
  char kind = 0;           // 'B' button input, 'C' option output, 'G' speed-lever caption
  std::uint8_t digit = 0;  // 0-9
  std::uint8_t mask = 0;   // 1 << digit (0 for digits above 7)
  std::string label;       // from the fourth character on
};

constexpr std::uint16_t kInfoBlockAddress = 0x0E00;
constexpr std::size_t kMaxInfoBlock = 0x4000;
constexpr std::size_t kMaxParams = 60;
constexpr std::size_t kMaxDevices = 2;
constexpr std::size_t kMaxDiagLabels = 20;

// A bounded reader over the bytes of the block. A read past the end, or a
// text without its NUL, sets the failed flag and yields 0 / "".
class InfoCursor {
 public:
  InfoCursor(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  explicit InfoCursor(const std::vector<std::uint8_t>& v) : InfoCursor(v.data(), v.size()) {}
  std::uint8_t Byte();
  std::uint16_t Word();  // high byte first
  std::string Text();    // up to and past its NUL
  void Empty() { pos_ = n_; }
  bool Failed() const { return failed_; }
  std::size_t Position() const { return pos_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// The block as parsed. Devices holds the block's devices followed by the
// interface modules whose heartbeat was seen.
struct TruckInfo {
  std::uint16_t reserved = 0;
  std::uint16_t model = 0;
  std::string vehicleText;
  std::vector<PalletParamDesc> params;
  std::vector<PalletDevice> devices;
  std::size_t blockDevices = 0;        // the device count of the block
  std::uint16_t interfaceModules = 0;  // entries appended behind them
  std::vector<DiagLabel> labels;
};

// The software model number as its text, "%4X".
std::string ModelText(std::uint16_t model);

// Reserved word, software model number and vehicle text; false when the
// block ends before them.
bool ParseInfoHeader(InfoCursor& cursor, TruckInfo& info);

// Parameters, devices, the label section and the terminating 'Z'; false on
// a count above its limit, a short block or a missing 'Z'. hb11/hb12: the
// heartbeats of nodes 0x11 and 0x12 were seen.
bool ParseTruckInfo(InfoCursor& cursor, TruckInfo& info, bool hb11, bool hb12);

// The label section: a count of at most 20, then NUL-ended entries. An
// entry needs a kind, a digit and a separator; shorter entries or another
// second character take no lamp (kind 0). A count above 20 empties the
// cursor and fails.
bool ParseDiagLabels(InfoCursor& cursor, std::vector<DiagLabel>& labels);

// Appends {'C', 0x11, "Platform Interface Module"} and {'C', 0x12,
// "Tractor Interface Module"} for the heartbeats seen; returns the count added.
std::uint16_t AddInterfaceModules(std::vector<PalletDevice>& devices, bool hb11, bool hb12);

// The whole block behind the length word, read from the truck. Results:
// kBlockRead, kNoFirstByte (the byte 0x0E00 failed; the dialog runs the
// software dialog and then tries 0x0E01), kNoBlock (a length of 0xFFFF or
// above 0x4000, or a failed read inside the block).
enum class BlockRead { kRead, kNoFirstByte, kNoBlock };
BlockRead ReadInfoBlock(CPalletLink& link, std::vector<std::uint8_t>& block);

// --- model list and identity rules --------------------------------------------

// Entries of the model combo box: a text starting with "/" lists the names
// between two "/"; any other text is one (disabled) entry.
std::vector<std::string> ModelEntries(const std::string& vehicleText, bool& isList);
// The model code of an entry: "6PLM2535" 3300, "6RW45" 3400, else its
// leading decimal digits (0 without any).
int ModelCodeOf(const std::string& entry);
// The entry text the code selects ("%d" unless 3300 or 3400).
std::string ModelEntryFor(int code);

// A year read outside 1990-2100 shows and counts as 0.
bool YearReadInRange(int year);
// SEND takes 1990 to 2038.
bool YearSendable(int year);

struct SerialFormat {
  int digits = 5;  // 5 or 7
  std::uint32_t maximum = 99999;
  const char* format() const { return digits == 7 ? "%07d" : "%05d"; }
};
// Seven digits when the year read is 2023 or later and the second character
// of the model text is '0'.
SerialFormat SerialFormatFor(int yearRead, const std::string& modelText);
std::string SerialText(std::uint32_t value, const SerialFormat& f);
// The edited serial text: valid when it holds digits only, no more of them
// than the format has, and the value is at most the maximum. The length is
// checked before the value is taken, so a long text cannot wrap below the
// maximum.
bool ParseSerialText(const std::string& text, const SerialFormat& f, std::uint32_t& value);

// The software models with a wheelbase (0x905B, 0x9064, 0x906B), the model
// codes allowed for them (5410, 5420, 5430, 5620) and the wheelbase read
// that is shown (31-149 inches).
bool HasWheelbase(std::uint16_t model);
bool WheelbaseModelCode(int code);
bool WheelbaseShown(int inches);

// The steer type handed to the diagnostics dialog: 0 without steer
// amplifier, 2 for the models with the second steer table, else 1.
int SteerTypeFor(std::uint16_t model, bool steerPresent);
// The help topic of a software model.
int HelpTopicFor(std::uint16_t model);

// --- values of the sub-dialogs ----------------------------------------------

// An error log activity time: bit 0 a half hour, bits 1-14 hours ("%d.%1d").
std::string ActivityTime(std::uint16_t time);
// An error code that marks an empty slot (0xFFFF, 0x00FF).
bool EmptyErrorSlot(std::uint16_t code);

struct ErrorLogEntry {
  int number = 0;
  std::uint16_t code = 0;
  std::uint16_t time = 0;
};
// Entries 1 to 50, ending at the first reply that carries another number,
// or at the first request that gets no reply (the link has reported it once).
std::vector<ErrorLogEntry> ReadErrorLogEntries(CPalletLink& link);

// The amplifier's manufacture date word: day, month, year from 1996, "%d/%d/%d".
std::string AmpDateText(std::uint16_t word);

// The wheelbase in inches for a model, operator compartment and fork length
// (5420 takes no fork length); 0 when the combination has none.
int WheelbaseFor(int model, const std::string& compartment, const std::string& forkLength);
const std::vector<std::string>& WheelbaseCompartments(int model);  // empty: "Invalid model"
const std::vector<std::string>& WheelbaseForkLengths();

// "Change Parameter": a step from the truck of 0 or less counts as 1.
int EntryStep(int step);
// The spin: value plus or minus the step, clamped to the range.
int SpinValue(int value, bool up, int minimum, int maximum, int step);
// OK: empty when taken, else the message ("Entry out of range", or
// "Entry must be in increments of " and the step).
std::string EntryRefusal(int value, int minimum, int maximum, int step);

}  // namespace pallet
