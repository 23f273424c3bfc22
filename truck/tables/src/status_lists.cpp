// Status item lists: where each field of a device's frame lies and how it is shown.
#include <truck/tables/status_lists.h>
#include "table_checks.h"

namespace truck::defs {

namespace {
// Signed rows use half of this range: the largest positive raw value is 32767, which a scale of
// 327.67 turns into 100 percent.
constexpr std::uint32_t W = 0xFFFF;  // a 16-bit field
// The largest raw byte is 255, so byte rows shown as a percentage use 2.55 as their scale: 255 /
// 2.55 = 100.
constexpr std::uint32_t Y = 0xFF;    // one byte

// A top-level row.
constexpr StatusItem T(const char* name, const char* format, float scale, std::uint32_t mask, std::uint8_t swap = 0,
                       std::uint8_t isSigned = 0, std::uint8_t children = 0) {
  // The two closing zeros are the object index and sub-index, so a row built here names no SDO
  // object. Children is the number of B rows that must follow directly; the default 0 makes the
  // next row top-level again. Scale acts as a divisor, and statusFormatsOk refuses 0 for rows with
  // a floating-point format.
  return {name, format, scale, mask, swap, isSigned, children, 0, 0};
}
// A bit row of the row before it.
constexpr StatusItem B(const char* name, std::uint32_t mask) { return {name, "%x", 1, mask, 0, 0, 0, 0, 0}; }
// A steer row read by SDO (or computed, objects 1 and 2).
constexpr StatusItem O(const char* name, const char* format, float scale, std::uint16_t index, std::uint8_t sub) {
  // The mask is fixed at 16 bits, with no swap, sign or children, so an O row can't head a group
  // of bit rows. Objects 1 and 2 mark values worked out by the program, so those two numbers must
  // not be used for a real object.
  return {name, format, scale, W, 0, 0, 0, index, sub};
}
}  // namespace

// The order of rows carries meaning: Power Amp Inputs announces 7 children, and exactly the seven
// B rows below it belong to it. Adding or removing a pin means changing that 7 and the array size
// of 13 together. The currents are signed and use scale 8, so a raw 800 shows as 100.
constexpr std::array<StatusItem, 13> ArmatureStatusItems = {{
    T(" Armature PWM", "%.0f", 2.55f, Y),
    T(" Field PWM", "%.0f", 2.55f, Y),
    T(" Armature Current", "%.0f", 8, W, 1, 1),
    T(" Field Current", "%.0f", 8, W, 1, 1),
    T(" StatusS1", "", 1, Y),
    T(" Power Amp Inputs", "%x", 1, 0x0, 0, 0, 7),
    B("    INP pin13", 0x1),
    B("    INP pin14", 0x2),
    B("    INP pin15", 0x4),
    B("    INP pin12", 0x8),
    B("    INP/OUT pin2", 0x10),
    B("    INP/OUT pin3", 0x20),
    B("    INP/OUT pin5", 0x40),
}};

// Two groups follow each other, with 3 and 2 children. The output pins are listed by pin number
// and not by bit: pin 6 is 0x80 while pin 7 is 0x20. Both groups have their own masks, which is
// why a bit value in one says nothing about the other.
constexpr std::array<StatusItem, 9> ArmatureCommandItems = {{
    T(" Throttle percent", "%.f", 326.67f, W, 1, 1),
    T(" Lower Valve", "%.f", 128, W, 1),
    T(" Power Amp Outputs", "%x", 1, 0x0, 0, 0, 3),
    B("    OUT pin 4", 0x10),
    B("    OUT pin 6", 0x80),
    B("    OUT pin 7", 0x20),
    T(" Control Flags", "%x", 1, 0x0, 0, 0, 2),
    B("    Interlock", 0x1),
    B("    Emergency Reverse", 0x2),
}};

// The first row has no name and an empty format; it is there to carry three children. Main
// Contactor covers four bits (0xF), unlike the single-bit rows after it, so it can hold values
// from 0 to 15.
constexpr std::array<StatusItem, 10> InterlockStatusItems = {{
    T("", "", 1, W, 0, 0, 3),
    B(" Main Contactor", 0xF),
    B(" Interlock", 0x10),
    B(" Emergency Reverse", 0x20),
    T(" Input Switches", "%x", 1, W, 0, 0, 3),
    B("    Brake Switch", 0x200),
    B("    Redundant Brake Switch", 0x1),
    B("    Handle Brake Switch", 0x4),
    T(" Motor Rpm", "%d", 1, W, 0, 1),
    T(" Current Rms", "%d", 1, W),
}};

// Throttle is signed, so reverse shows as a negative percentage: raw 0xC000 is -16384, and -16384
// / 327.67 prints as -50.
constexpr std::array<StatusItem, 8> InterlockCommandItems = {{
    T(" Control Word", "%x", 1, W),
    T(" Throttle percent", "%.0f", 327.67f, W, 0, 1),
    T(" Outputs", "%x", 1, W, 0, 0, 4),
    B("    Lift Pump", 0x4),
    B("    Horn", 0x8),
    B("    Alarm", 0x20),
    B("    Lower Solenoid", 0x40),
    T(" Maximum Rpm", "%d", 1, W),
}};

// This row sets swap, unlike the throttle rows of the interlock and mast commands, although the
// scale is the same.
constexpr std::array<StatusItem, 1> HydraulicCommand2Items = {{
    T(" Hydraulic Throttle", "%.f", 327.67f, W, 1),
}};

// Highest Mast sits in the top bit, 0x8000, so the Input Switches word needs the full 16-bit mask
// and can't be narrowed to a byte.
constexpr std::array<StatusItem, 10> MastStatusItems = {{
    T(" Main Contactor", "%x", 1, W),
    T(" Input Switches", "%x", 1, W, 0, 0, 6),
    B("    Redundant Brake Switch", 0x1),
    B("    Handle Brake Switch", 0x4),
    B("    Battery Gate Interlock", 0x8),
    B("    Mid Mast", 0x40),
    B("    Lowest Mast", 0x80),
    B("    Highest Mast", 0x8000),
    T(" Motor Rpm", "%d", 1, W, 0, 1),
    T(" Current Rms", "%d", 1, W),
}};

// Scales keep the decimals of whole-number fields: a raw acceleration of -250 shows as -0.25, and
// a raw temperature of 235 as 23.5C.
constexpr std::array<StatusItem, 3> MastAnalogItems = {{
    T(" Analog Input", "%x", 1, W),
    T(" Vehicle Acceleration", "%.2f", 1000, W, 0, 1),
    T(" Motor temperature", "%.1fC", 10, W, 0, 1),
}};

// Outputs has two children here, Lift Contactor and Horn; Maximum Rpm comes after them and is
// top-level again.
constexpr std::array<StatusItem, 6> MastCommandItems = {{
    T(" Control Word", "%x", 1, W),
    T(" Throttle percent", "%.0f", 327.67f, W, 0, 1),
    T(" Outputs", "%x", 1, W, 0, 0, 2),
    B("    Lift Contactor", 0x4),
    B("    Horn", 0x8),
    T(" Maximum Rpm", "%d", 1, W),
}};

// The throttle and braking rows are unsigned 16-bit percentages, so 16384 / 327.67 shows as 50.
constexpr std::array<StatusItem, 3> MastCommand2Items = {{
    T(" Handle-Up Braking", "%.f", 327.67f, W),
    T(" Enc. Fault Detect (On/Off)", "%d", 1, Y, 1),
    T(" Lower Command Throttle", "%.f", 327.67f, W),
}};

// Masks belong to this list alone. Rabbit LBR is 0x4 here, a bit that the mast and LBR lists use
// for the Handle Brake Switch, so rows can't be copied between lists without checking their masks.
constexpr std::array<StatusItem, 10> GateStatusItems = {{
    T(" Main Contactor", "%x", 1, W),
    T(" Input Switches", "%x", 1, W, 0, 0, 6),
    B("    Battery Gate Interlock", 0x8),
    B("    Lower Switch LBR", 0x10),
    B("    Lift Switch LBR", 0x20),
    B("    Horn LBR", 0x40),
    B("    High Speed Enable", 0x80),
    B("    Rabbit LBR", 0x4),
    T(" Motor Rpm", "%d", 1, W, 0, 1),
    T(" Current Rms", "%d", 1, W),
}};

// The first three rows match MastAnalogItems; the fourth adds a one-byte voltage. With scale
// 25.454 a raw 255 shows as 10.02V, and 127 as 4.99V.
constexpr std::array<StatusItem, 4> BrakePotAnalogItems = {{
    T(" Analog Input", "%x", 1, W),
    T(" Vehicle Acceleration", "%.2f", 1000, W, 0, 1),
    T(" Motor temperature", "%.1fC", 10, W, 0, 1),
    T(" Brake Pot", "%.2fV", 25.454f, Y),
}};

// The output bits differ from the mast's: Lift Contactor is 0x2 and Horn 0x4, against 0x4 and 0x8
// there. Coast Solenoid is shown last although its bit, 0x10, lies below Alarm's 0x20.
constexpr std::array<StatusItem, 8> GateCommandItems = {{
    T(" Control Word", "%x", 1, W),
    T(" Throttle percent", "%.0f", 327.67f, W, 0, 1),
    T(" Outputs", "%x", 1, W, 0, 0, 5),
    B("    Lift Contactor", 0x2),
    B("    Horn", 0x4),
    B("    Lower Solenoid", 0x8),
    B("    Alarm", 0x20),
    B("    Coast Solenoid", 0x10),
}};

// Expands to 11 rows: the contactor, the switch word with its 8 children, and the motor speed.
// Both lists that use it add one row of their own to reach 12, so a row added here changes both
// array sizes, and a new switch also changes the 8.
#define LBR_STATUS_HEAD                                                                                              \
  T(" Main Contactor", "%x", 1, W), T(" Input Switches", "%x", 1, W, 0, 0, 8), B("    Redundant Brake Switch", 0x1), \
      B("    Handle Brake Switch", 0x4), B("    Battery Gate Interlock", 0x8), B("    Lower Switch LBR", 0x10),      \
      B("    Lift Switch LBR", 0x20), B("    Horn LBR", 0x40), B("    High Speed Enable", 0x80),                     \
      B("    Rabbit LBR", 0x8000), T(" Motor Rpm", "%d", 1, W, 0, 1)

// The twelfth row is the current; HeightStatusItems puts a voltage in the same place.
constexpr std::array<StatusItem, 12> LbrStatusItems = {{
    LBR_STATUS_HEAD,
    T(" Current Rms", "%d", 1, W),
}};

// A full-scale raw 65535 divided by 6553.45 shows as 10.0V, so this field spans 0 to 10 volts.
constexpr std::array<StatusItem, 12> HeightStatusItems = {{
    LBR_STATUS_HEAD,
    T(" Height Voltage", "%.1fV", 6553.45f, W),
}};

#undef LBR_STATUS_HEAD

// The six output bits run without a gap from 0x2 to 0x40, and bit 0x1 has no row.
constexpr std::array<StatusItem, 10> LbrCommandItems = {{
    T(" Control Word", "%x", 1, W),
    T(" Throttle percent", "%.0f", 327.67f, W, 0, 1),
    T(" Outputs", "%x", 1, W, 0, 0, 6),
    B("    Brake", 0x2),
    B("    Lift Contactor", 0x4),
    B("    Horn", 0x8),
    B("    Lower Solenoid", 0x10),
    B("    Alarm", 0x20),
    B("    Coast Solenoid", 0x40),
    T(" Maximum Rpm", "%d", 1, W),
}};

// The transducer's voltage and psi readings are separate rows, each with its own format.
constexpr std::array<StatusItem, 5> HeightAnalogItems = {{
    T(" Analog Input", "%x", 1, W),
    T(" Vehicle Acceleration", "%.2f", 1000, W, 0, 1),
    T(" Motor temperature", "%.1fC", 10, W, 0, 1),
    T(" Pressure Transducer (Voltage)", "%.1fV", 6553.4546f, W),
    T(" Pressure Transducer (psi)", "%.0fpsi", 6553.4546f, W),
}};

// The two switch words are separate groups of 7 and 4 children, so the same mask can appear in
// both: 0x10 is the Redundant Brake Switch in the first and Lower Status in the second. The second
// heading must stand right after the seventh child, or it would be taken for a bit row.
constexpr std::array<StatusItem, 16> FSeriesStatusItems = {{
    T(" Main Contactor", "%x", 1, Y),
    T(" Status Word", "%x", 1, Y),
    T(" Input Switches 1", "%x", 1, W, 0, 0, 7),
    B("    Redundant Brake Switch", 0x10),
    B("    Horn LBR", 0x40),
    B("    High Speed Enable", 0x80),
    B("    Battery Gate Interlock", 0x200),
    B("    Lower Switch LBR", 0x400),
    B("    Lift Switch LBR", 0x800),
    B("    Rabbit LBR", 0x1000),
    T(" Input Switches 2", "%x", 1, W, 0, 0, 4),
    B("    Lower Status", 0x10),
    B("    Output 2 Status", 0x20),
    B("    Pump Status", 0x40),
    B("    Digital Output 2 Status", 0x400),
    T(" Motor Rpm", "%d", 1, W, 0, 1),
}};

// Both pots are 16-bit fields in hundredths of a volt, so 250 shows as 2.50V; the pot in
// BrakePotAnalogItems is a byte with another scale.
constexpr std::array<StatusItem, 4> FSeriesAnalogItems = {{
    T(" Vehicle Acceleration", "%.2f", 1000, W, 0, 1),
    T(" Motor temperature", "%.1fC", 10, W),
    T(" Brake Pot", "%.2fV", 100, W),
    T(" Throttle Pot", "%.2fV", 100, W),
}};

// The first two rows equal those of FSeriesAnalogItems; the transducer rows take the place of the
// two pots.
constexpr std::array<StatusItem, 4> FSeriesPressureAnalogItems = {{
    T(" Vehicle Acceleration", "%.2f", 1000, W, 0, 1),
    T(" Motor temperature", "%.1fC", 10, W),
    T(" Pressure Transducer (Voltage)", "%.1fV", 100, W),
    T(" Pressure Transducer (psi)", "%.0fpsi", 0.1f, W),
}};

// Outputs is one byte wide, and its seven children, 0x1 to 0x40, all fit in it.
constexpr std::array<StatusItem, 11> FSeriesCommandItems = {{
    T(" Control Word", "%x", 1, W),
    T(" Throttle percent", "%.0f", 327.67f, W, 0, 1),
    T(" Outputs", "%x", 1, Y, 0, 0, 7),
    B("    Main Contactor", 0x1),
    B("    EM Brake", 0x2),
    B("    Lift Contactor", 0x4),
    B("    Horn", 0x8),
    B("    Lower Solenoid", 0x10),
    B("    Alarm", 0x20),
    B("    Coast Solenoid", 0x40),
    T(" Maximum Rpm", "%d", 1, W),
}};

// ------------------------------------------------------------ steer amplifier

#define STEER_TAIL                                                 \
  O(" Learned Analog Sum (volts)", "%.3f", 1000, 0x3095, 7),       \
      O(" Analog Input Offsets (volts)", "%.3f", 1000, 0x2401, 1), \
      O(" Actual Analog Sums (volts)", "%.3f", 1000, 1, 0), O(" Sum Dev From Learned (volts)", "%.3f", 1000, 2, 0)

// Mixes rows from the frame with rows fetched by SDO: the analog channels come from object 0x2400,
// sub-indexes 1 and 2. STEER_TAIL adds the last four rows. A scale of 182 per degree turns a raw
// 16380 into 90.00, and 1000 turns millivolts into volts.
constexpr std::array<StatusItem, 17> SteerStatusItems = {{
    T(" STATUS", "%x", 1, 0x0, 0, 0, 7),
    B("    Operational", 0x8000),
    B("    Power stage enabled", 0x4000),
    B("    Error power stage off", 0x2000),
    B("    I2T limiting", 0x1000),
    B("    Error warning", 0x800),
    B("    Reference switch", 0x2),
    B("    Reference run complete", 0x1),
    T(" I2T percent ", "%.1f", 10, W),
    T(" Position actual (degrees)", "%.2f", 182, W),
    T(" Position requested (degrees)", "%.2f", 182, W),
    O(" Analog channel 0 (volts)", "%.3f", 1000, 0x2400, 1),
    O(" Analog channel 1 (volts)", "%.3f", 1000, 0x2400, 2),
    STEER_TAIL,
}};

// The analog channels are T rows here, taken from the frame and not from object 0x2400. STATUS has
// five children because the two reference bits are left out, and there are no position rows.
constexpr std::array<StatusItem, 13> SteerStatusItemsShort = {{
    T(" STATUS", "%x", 1, 0x0, 0, 0, 5),
    B("    Operational", 0x8000),
    B("    Power stage enabled", 0x4000),
    B("    Error power stage off", 0x2000),
    B("    I2T limiting", 0x1000),
    B("    Error warning", 0x800),
    T(" I2T percent ", "%.1f", 10, W),
    T(" Analog channel 0 (volts)", "%.3f", 1000, W),
    T(" Analog channel 1 (volts)", "%.3f", 1000, W),
    STEER_TAIL,
}};

#undef STEER_TAIL

// ------------------------------------------------------------ AGV controller

constexpr std::array<StatusItem, 7> AgvCommandItems = {{
    T(" Throttle percent", "%.0f", 327.67f, W),
    T(" Maximum Rpm", "%d", 1, W),
    T(" Position requested (degrees)", "%.2f", 182, W),
    T(" Lift", "%x", 1, 0x1),
    T(" Lower", "%x", 1, 0x2),
    T(" E-Stop", "%x", 1, 0x8),
    T(" Control Mode", "%s", 1, 0xC0),
}};

// The rates are bytes in tenths, so 25 shows as 2.5 and the largest possible value is 25.5.
constexpr std::array<StatusItem, 6> AgvRateItems = {{
    T(" Steer limit (training)", "%.2f", 182, W),
    T(" Full accel rate (auto)", "%.1f", 10, Y),
    T(" Low accel rate (auto)", "%.1f", 10, Y),
    T(" Neutral decel rate (auto)", "%.1f", 10, Y),
    T(" Full brake rate (auto)", "%.1f", 10, Y),
    T(" Partial decel rate (auto)", "%.1f", 10, Y),
}};

// Plain labels without format, scale or mask, so statusFormatsOk doesn't apply to them.
constexpr std::array<const char*, 4> AgvStatusLabels = {{
    " Error Status",
    " Obstruction",
    " AGV Version",
    " Station",
}};

// The mode uses the two low bits, 0x3, and is shown as text; the three flags take the next bits,
// 0x4, 0x8 and 0x10, so no masks overlap.
constexpr std::array<StatusItem, 8> AgvFeedbackItems = {{
    T(" Position Actual (degrees)", "%.2f", 182, W),
    T(" Motor Rpm", "%d", 1, W),
    T(" Motor Current", "%.0f", 327.67f, W),
    T(" Battery", "%d", 1, Y),
    T(" Truck Control Mode", "%s", 1, 0x3),
    T(" Brake Switch", "%x", 1, 0x4),
    T(" Auto mode Denied", "%x", 1, 0x8),
    T(" Error auto mode", "%x", 1, 0x10),
}};

// The serial number is a 24-bit field, so it ends at 16777215.
constexpr std::array<StatusItem, 4> AgvTruckInfoItems = {{
    T(" Truck serial number", "%d", 1, 0xFFFFFF),
    T(" VM major software", "%d", 1, Y),
    T(" VM minor software", "%d", 1, Y),
    T(" Wheelbase", "%d", 1, Y),
}};

// ------------------------------------------------------------ interface modules

constexpr std::array<StatusItem, 9> PimItems = {{
    T(" PIM Swithces", "%x", 1, Y, 0, 0, 6),
    B("   Floor Mat Switch", 0x4),
    B("   Foot Lower Switch", 0x8),
    B("   Turtle Mode", 0x10),
    B("   LBR Horn Switch", 0x20),
    B("   LBR Forks Lift Switch", 0x40),
    B("   LBR Forks Lower Switch", 0x80),
    T(" PIM/TIM (TIM if on)", "%d", 1, Y),
    T(" EPO Button", "%d", 1, Y),
}};

// Two groups with a top-level row between them: the first has a single child, the second four.
constexpr std::array<StatusItem, 8> TimItems = {{
    T(" TIm Switches", "%d", 1, Y, 0, 0, 1),
    B("    Pallet Lift-off Switch", 0x20),
    T(" PIM/TIM (TIM if on)", "%d", 1, Y),
    T(" TIM Sensors", "%x", 1, Y, 0, 0, 4),
    B("   Pressure Transducer", 0x1),
    B("   Fork Height Sensor", 0x2),
    B("   Lift Contactor Tips", 0x4),
    B("   Lift Limit", 0x8),
}};

// Each output is a byte shown as a percentage, so 51 shows as 20.
constexpr std::array<StatusItem, 5> TimOutputItems = {{
    T(" Travel Alarm", "%.0f", 2.55f, Y),
    T(" Platform BL", "%.0f", 2.55f, Y),
    T(" Forks BL", "%.0f", 2.55f, Y),
    T(" Platform LH", "%.0f", 2.55f, Y),
    T(" Forks LH", "%.0f", 2.55f, Y),
}};

// The check steps over as many rows as each childCount says and fails if a group runs past the end
// of its list. A wrong count in the middle can still pass, because a B row also has the accepted
// format "%x", so compare counts with the rows by hand. A new list needs its own line here.
static_assert(checks::statusFormatsOk(ArmatureStatusItems) && checks::statusFormatsOk(ArmatureCommandItems));
static_assert(checks::statusFormatsOk(InterlockStatusItems) && checks::statusFormatsOk(InterlockCommandItems));
static_assert(checks::statusFormatsOk(HydraulicCommand2Items) && checks::statusFormatsOk(MastStatusItems));
static_assert(checks::statusFormatsOk(MastAnalogItems) && checks::statusFormatsOk(MastCommandItems));
static_assert(checks::statusFormatsOk(MastCommand2Items) && checks::statusFormatsOk(GateStatusItems));
static_assert(checks::statusFormatsOk(BrakePotAnalogItems) && checks::statusFormatsOk(GateCommandItems));
static_assert(checks::statusFormatsOk(LbrStatusItems) && checks::statusFormatsOk(LbrCommandItems));
static_assert(checks::statusFormatsOk(HeightStatusItems) && checks::statusFormatsOk(HeightAnalogItems));
static_assert(checks::statusFormatsOk(FSeriesStatusItems) && checks::statusFormatsOk(FSeriesAnalogItems));
static_assert(checks::statusFormatsOk(FSeriesPressureAnalogItems) && checks::statusFormatsOk(FSeriesCommandItems));
static_assert(checks::statusFormatsOk(SteerStatusItems) && checks::statusFormatsOk(SteerStatusItemsShort));
// The "%s" mode row passes without a scale check, as do "%x", "%d" and empty formats.
static_assert(checks::statusFormatsOk(AgvCommandItems) && checks::statusFormatsOk(AgvRateItems));
static_assert(checks::statusFormatsOk(AgvFeedbackItems) && checks::statusFormatsOk(AgvTruckInfoItems));
static_assert(checks::statusFormatsOk(PimItems) && checks::statusFormatsOk(TimItems));
static_assert(checks::statusFormatsOk(TimOutputItems));

}  // namespace truck::defs
