// Rules of the brand-family tables: option rows, unit texts, factory
// defaults, truck types, monitor lists, version rules and amplifier lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <truck/tables/records.h>
#include <truck/tables/tables.h>

namespace truck {

// ------------------------------------------------------------ option rows

// The option at `position` of a comma-separated list: a negative position
// gives the first option, one past the end the last.
std::string pickOption(std::string_view options, int position);

// True for rows shown as an option ("List", the alarm and lights keywords,
// and the option word, object 0x2006 sub-index 0x23).
bool isOptionRow(const TruckParam& row);

// The option position a row shows, or none: a "List" row outside its range,
// a lights-style row whose mask has no bit among bits 0 to 7, or a row that
// is not an option row. `lightsWord` is the truck's lights word; while its
// bit 2 is clear the alarm rows show position 0.
std::optional<int> optionPosition(const TruckParam& row, std::uint32_t lightsWord);

// Sets the row's value for the chosen option position. False (and nothing
// changed) for a row that is not an option row or whose mask has no bit in
// the lowest byte.
bool chooseOption(TruckParam& row, int position);

// The option text a row shows ("" when it shows none).
std::string optionText(const TruckParam& row, std::uint32_t lightsWord);

// The gear ratio the brand-family dialogs use until they read one.
inline constexpr float kDefaultGearRatio = 220.0f;

// Value text of a row of the general list: the option text, or value / scale
// through the row's format.
std::string valueText(const TruckParam& row, std::uint32_t lightsWord);

// The unit part of a general-list line: "Hz" adds the motor speed in rpm,
// "Hz mph" the truck speed, any other unit stands as it is.
std::string unitText(const TruckParam& row, float gearRatio);

// One general-list line: value text, a blank and the unit text.
std::string generalListText(const TruckParam& row, float gearRatio, std::uint32_t lightsWord);

// Value text of one mode (0 L, 1 P, 2 H) of an L, P, H row, with its unit.
std::string lphValueText(const LphParam& row, int mode, float gearRatio);

// Stores a 32-bit reading into a row: the low byte taken as signed for the
// rows marked as signed 8-bit objects (min -127, max 127).
void storeReading(TruckParam& row, std::int32_t reading);

// Amplifier settings list text: value / scale through the format (or the
// option), a blank and the unit.
std::string ampValueText(const TruckParam& row);

// ------------------------------------------------------------ defaults and types

// Truck type (1 to 16, 0 unknown) of a software variant with battery type
// 1 (36 V) or 2 (48 V).
int truckTypeForVariant(std::string_view variant, int batteryType);
// Truck type of a variant of model 6600 or 6650.
int truckTypeForModel(int model, int batteryType);

// Applies the defaults of truck type t (1 to 16) by exact name; -256 keeps a
// value, a type outside 1 to 16 applies nothing.
void applyTypeDefaults(std::span<TruckParam> rows, std::span<const TypeDefaults> defaults, int truckType);
void applyLphTypeDefaults(std::span<LphParam> rows, std::span<const LphTypeDefaults> defaults, int truckType);

// ------------------------------------------------------------ monitors

// The valve bit a hydraulic request routine shows (0 for other routines).
std::uint8_t valveBit(MonitorRoutine r);

// One line of a diagnostics list: a header (item null) or a monitor item.
struct MonitorLine {
  const char* text;
  const MonitorItem* item;
};

std::vector<MonitorLine> monitorRequestLines(bool node8Present);
std::vector<MonitorLine> monitorStatusLines(int tractionAmpKind, bool node8Present);

// ------------------------------------------------------------ version rules

struct VmVersionQuery {
  std::string_view partNumber;     // the vehicle manager's part number
  std::uint32_t memorySize;        // 128, 256 or 512
  std::string_view vmVersion;      // the vehicle manager's own version text
  std::string_view chosenVersion;  // three digits, or "VM ??.?" when unknown
  std::string_view treeItemName;   // the chosen item of the software tree
};

// The refusal text for a chosen vehicle-manager software version, or an
// empty text when the choice may be programmed.
std::string checkVmVersion(const VmVersionQuery& q);

// ------------------------------------------------------------ amplifier lists

inline constexpr const char* kTractionSlaveHeader = "  TRACTION SLAVE";

// One item of the amplifier settings lists: a row, or the header (row null).
struct AmpListItem {
  TruckParam* row;
  const char* header;
};

std::vector<AmpListItem> tractionAmpList(Tables& t, int tractionAmpKind);
std::vector<AmpListItem> liftAmpList(Tables& t, int liftAmpKind);

// Item number of the slave header in the traction list (33 for kind 5, else 41).
int tractionHeaderItem(int tractionAmpKind);
// Node to which a changed traction item is written: 3 after the header, else 2.
std::uint8_t tractionWriteNode(int tractionAmpKind, int item);

// ------------------------------------------------------------ packages

// The chip family of a module identifier (the last matching row), or null.
// An identifier of 0 (one that could not be read) matches no family.
const char* findChipSubset(std::uint32_t moduleId);

}  // namespace truck
