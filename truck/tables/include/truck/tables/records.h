// Record types of the service program's parameter, monitor and status tables.
//
// Each table exists twice: a constant definition (the `...Def` records, or the
// record itself where its texts never change) and, for the tables the dialogs
// change, a program-wide working copy held by truck::Tables (tables.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace truck {

// ------------------------------------------------------------ brand family

// One parameter of a brand-family truck, held in an object of a CANopen
// device on the truck network. `format` is a printf format for value / scale
// or one of the keywords "List", "TAlarm", "LAlarm", "PBAlarm", "Lights".
struct TruckParamDef {
  std::int8_t level;      // 0 or less: off; above 0: on
  std::uint8_t node;      // CANopen node of the device
  std::uint16_t index;    // object index
  std::uint8_t subIndex;  // object sub-index
  const char* name;
  float value;
  float min;
  float max;
  float scale;  // display divisor, or the bit mask of a "Lights" row
  const char* format;
  const char* unit;
  const char* help;  // help text, or the comma-separated options
};

struct TruckParam {
  std::int8_t level = 0;
  std::uint8_t node = 0;
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  std::string name;
  float value = 0;
  float min = 0;
  float max = 0;
  float scale = 1;
  std::string format;
  std::string unit;
  std::string help;
  float readValue = 0;  // the value as last read from the truck

  TruckParam() = default;
  explicit TruckParam(const TruckParamDef& d)
      : level(d.level),
        node(d.node),
        index(d.index),
        subIndex(d.subIndex),
        name(d.name),
        value(d.value),
        min(d.min),
        max(d.max),
        scale(d.scale),
        format(d.format),
        unit(d.unit),
        help(d.help) {}
};

// Level of an LphParam row that is read and written but not listed.
inline constexpr std::int8_t kLevelHidden = 5;

// One performance parameter, kept by the truck once per mode L, P and H.
struct LphParamDef {
  std::int8_t level;
  std::uint8_t node;
  std::uint16_t index;
  std::uint8_t subIndex;
  const char* name;
  float min;
  float max;
  std::int32_t divisor;
  const char* format;
  const char* unit;
  const char* help;
};

struct LphParam {
  std::int8_t level = 0;
  std::uint8_t node = 0;
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  std::string name;
  float valueL = 0, valueP = 0, valueH = 0;
  float min = 0;
  float max = 0;
  std::int32_t divisor = 1;
  std::string format;
  std::string unit;
  std::string help;
  float readL = 0, readP = 0, readH = 0;

  LphParam() = default;
  explicit LphParam(const LphParamDef& d)
      : level(d.level),
        node(d.node),
        index(d.index),
        subIndex(d.subIndex),
        name(d.name),
        min(d.min),
        max(d.max),
        divisor(d.divisor),
        format(d.format),
        unit(d.unit),
        help(d.help) {}

  // Value of mode 0 (L), 1 (P) or 2 (H).
  float& valueFor(int mode) { return mode == 0 ? valueL : mode == 1 ? valueP : valueH; }
  float& readFor(int mode) { return mode == 0 ? readL : mode == 1 ? readP : readH; }
};

// A row is on (listed, read and written) when its level is above 0.
inline bool isOn(const TruckParam& p) { return p.level > 0; }
inline bool isOn(const LphParam& p) { return p.level > 0; }
// An L, P, H row is listed when it is on and not hidden.
inline bool isListed(const LphParam& p) { return p.level > 0 && p.level != kLevelHidden; }

// "No default" in the defaults tables.
inline constexpr float kNoDefault = -256.0f;

// Factory defaults of one TruckParam row, for truck types 1 to 16.
struct TypeDefaults {
  const char* name;
  std::array<float, 16> byType;
};

// Factory defaults of one LphParam row: type t, mode m at (t - 1) * 3 + m.
struct LphTypeDefaults {
  const char* name;
  std::array<float, 48> byTypeAndMode;
};

// The routines of the brand-family diagnostics dialog that show one monitor
// line each; the dialog maps them to its members.
enum class MonitorRoutine : std::uint8_t {
  TractionSpeedRequest,
  TractionDirection,
  ServiceBrakeRequest,
  LiftSpeedRequest,
  PumpRequest,
  LowerRequest,
  LiftRequest,
  TiltForwardRequest,
  TiltBackRequest,
  SideShiftRightRequest,
  SideShiftLeftRequest,
  Ev7Request,
  Ev8Request,
  TractionMotorSpeed,
  MainContactor,
  LowBatterySpeedReduction,
  SeatSwitch,
  TractionInputs,
  TractionTemperature,
  BatteryCharge,
  SteerConfiguration,
  TractionAlarm,
  SteerAngle,
  SlaveTemperature,
  SlaveAlarm,
  LiftMotorSpeed,
  ContactorOpenRequest,
  SpeedReductionRequest,
  LiftInputs,
  LiftTemperature,
  LiftAlarm,
  HydraulicAlarm,
};

struct MonitorItem {
  const char* name;
  MonitorRoutine show;
};

// One line of the battery-state module's value list.
struct BatteryValueItem {
  std::string name;
  std::string value;  // the value last shown; empty at start
  bool editable = false;
};

// One chip family of the module software packages; 0 fills the free places.
struct ChipSubset {
  const char* name;
  std::array<std::uint32_t, 9> ids;
};

struct VersionLimit {
  const char* partNumber;
  const char* version;
};

struct MinimumVersionRule {
  const char* partNumber;
  std::uint32_t memorySize;
  const char* vmVersion;
  const char* minimumVersion;
};

// ------------------------------------------------------------ pallet trucks

// One parameter of a pallet truck or a side loader, held in an object of the
// truck controller. The value is shown as printf(format + unit, value).
struct PalletParam {
  std::int32_t number;  // 0: reset to its default; otherwise kept
  const char* name;
  std::uint16_t index;
  std::uint8_t subIndex;
  const char* format;
  const char* unit;
  std::int32_t divisor;  // value = raw / divisor (a bit mask on a "bit" row)
  std::int32_t raw;
  float value;
  const char* help;
  std::int32_t min;
  std::int32_t max;
  std::int32_t step;
  std::int32_t defaultRaw;
};

// A PalletParam with a read-only flag: shown, but neither edited, written
// nor reset.
struct PalletParamEx : PalletParam {
  bool readOnly;
};

struct PartNumberEntry {
  const char* key;
  std::uint32_t partNumber;
};

struct PalletDeviceEntry {
  std::uint8_t kind;    // device kind, an ASCII letter or digit
  std::uint8_t nodeId;  // CANopen node id
  const char* name;
};

// One row of the steer amplifier's parameter list; index 0 is a heading.
struct SteerParam {
  const char* name;
  std::uint16_t index;
  std::uint8_t subIndex;
  const char* format;  // printf format of the u32 value, units included
  std::uint8_t size;   // object size in bytes: 1, 2 or 4
  std::uint32_t value;
};

// One parameter register of the steer amplifier.
struct SteerRegister {
  const char* text;  // " 2a6": a blank and the register number
  std::uint16_t index;
  std::uint8_t subIndex;
  std::uint32_t value;
};

// One field of a status frame. A top-level row of a grouped list takes a
// 16-bit field (mask 0xFFFF), a 24-bit field (0xFFFFFF, AGV lists) or one byte;
// `childCount` bit rows follow it and test the parent's value with their mask.
struct StatusItem {
  const char* name;  // empty: the row is not shown
  const char* format;
  float scale;
  std::uint32_t mask;
  std::uint8_t swapBytes;  // 1: the 16-bit field is sent high byte first
  std::uint8_t isSigned;   // 1: the 16-bit field is signed for floating formats
  std::uint8_t childCount;
  std::uint16_t objectIndex;  // steer lists: object read by SDO (1, 2: computed)
  std::uint8_t subIndex;
};

// ------------------------------------------------------------ relay module

struct UpmChannel {
  const char* name;
  std::uint8_t function;  // index into UpmFunctionNames (10, 11: monitor rows)
  float value;
  std::uint8_t polarity;
  std::uint8_t range;      // 0 "3v", 1 "5v", 2 "12v", 3 "67v"
  std::uint8_t threshold;  // percent of the span above the offset
  std::uint8_t offset;     // tenths of a volt
  std::uint8_t kind;       // 0 digital, 1 analog, 2 relay, 3 monitor A side, 4 B side
  std::uint32_t changed;   // bits of the settings that differ from the module
};

inline constexpr std::uint32_t kUpmChangedFunction = 0x01;
inline constexpr std::uint32_t kUpmChangedPolarity = 0x02;
inline constexpr std::uint32_t kUpmChangedRange = 0x04;
inline constexpr std::uint32_t kUpmChangedThreshold = 0x08;
inline constexpr std::uint32_t kUpmChangedOffset = 0x10;

struct UpmReportItem {
  const char* name;
  const void* valueRef;  // into the dialog's copy of the truck data; null until read
  std::int32_t min;
  std::int32_t max;
  const char* prompt;
  std::uint32_t changed;
  const char* format;  // "%s" text, "%.2f" hundredths of an hour
};

}  // namespace truck
