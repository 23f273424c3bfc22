// Configuration and L, P, H parameter tables of the brand-family
// counterbalanced trucks, with their factory defaults.
#include <truck/tables/defs.h>
#include "table_checks.h"

namespace truck::defs {

namespace {
// The first field of a row is a small number and not a bool, because the same column also takes
// kLevelHidden, as in the last row of HydraulicLphParams.
constexpr std::int8_t on = 1;
// In the truck configuration this marks the five extra traction throttle points, XL, XH, YL, YH
// and MAX, which lie together at 0x2003 sub-indexes 0x17 to 0x1B.
constexpr std::int8_t off = 0;
}  // namespace

// After the name come the starting value, min, max, scale, format, unit and help. For option rows
// the format is a keyword and the help text is the comma-separated option list, so its order
// carries meaning and a comma cannot appear inside an option. Rows of format "Lights" use scale as
// a bit mask: 48 selects bits 4 and 5, giving the four choices of Working Lights. Several rows may
// share one object, as the three alarms do at 0x2006/0x01, each covering its own bits. Min and max
// play no part in reading or choosing alarm and mask options.
constexpr std::array<TruckParamDef, 52> TruckConfigParams = {{
    {on, 4, 0x2004, 0x08, "Serial Number", 0, 0, 65535, 1, "%05.0f", "", "The Serial number of this truck"},
    {on, 4, 0x2006, 0x22, "Year of Manufacture", 0, 2006, 3000, 1, "%04.0f", "",
     "The year of manufacture of this truck"},
    {on, 4, 0x2004, 0x0A, "Battery Type", 0, 1, 2, 1, "List", "Volts", "36,48"},
    {on, 4, 0x2006, 0x01, "Travel Alarm", 0, 0, 3, 1, "TAlarm", "", "Off,Backup,Forward,Both"},
    {on, 4, 0x2006, 0x01, "Lift Alarm", 0, 12, 15, 1, "LAlarm", "", "Off,Lower,Lift,Both"},
    {on, 4, 0x2006, 0x01, "Parking Brake Alarm", 0, 16, 31, 1, "PBAlarm", "", "Off,On"},
    {on, 4, 0x2006, 0x03, "Working Lights", 0, 15, 64, 48, "Lights", "", "None,Forward,Back,Both"},
    {on, 4, 0x2006, 0x03, "Warning Light", 0, 0, 63, 8, "Lights", "", "Off,On"},
    {on, 4, 0x2006, 0x0C, "Traction Turtle Speed", 0, 0, 100, 1, "%3.0f", "%",
     "Percent of Max speed (100% = max speed)"},
    {on, 4, 0x2006, 0x0E, "Traction Digital Input Speed", 0, 0, 100, 1, "%3.0f", "%", "Digital Input"},
    {on, 4, 0x2006, 0x08, "Lift Turtle Speed", 0, 0, 100, 1, "%3.0f", "%", "Turtle Button or temperature"},
    {on, 4, 0x2006, 0x09, "Lift Digital Input", 0, 0, 100, 1, "%3.0f", "%", "Digital Input"},
    {on, 4, 0x2006, 0x18, "Bottlers Tilt", 0, 0, 63, 1, "List", "", "Off,On"},
    {on, 4, 0x2006, 0x19, "Mast Switch Limit", 0, 0, 63, 1, "List", "", "Off,On"},
    {on, 4, 0x2006, 0x1A, "High Speed Limit", 0, 0, 100, 1, "%3.0f", "%", "Percent of Max speed (100% = max speed)"},
    {on, 4, 0x2006, 0x1B, "Lift Limit with Bypass", 0, 0, 63, 1, "List", "", "Off,On"},
    {on, 4, 0x2006, 0x03, "Lift/Lower EV", 0, 0, 63, 16, "Lights", "", "Off,On"},
    {on, 4, 0x2006, 0x03, "Tilt EV", 0, 0, 63, 8, "Lights", "", "Off,On"},
    {on, 4, 0x2006, 0x0F, "Traction Frequency Creep", 0, 0, 255, 100, "%3.2f", "Hz", "Minimum traction motor speed"},
    {on, 4, 0x2006, 0x0D, "Traction Brake Pedal Speed", 0, 0, 100, 1, "%3.0f", "%", "Service Brake Pedal"},
    {on, 12, 0x2002, 0x04, "Speed Display", 0, 0, 1, 1, "List", "", "Off,On"},
    {on, 12, 0x2002, 0x03, "Hour Meter Mode", 0, 0, 1, 1, "List", "", "Pump,Key On"},
    {on, 4, 0x2006, 0x02, "Enable L,P,H Mode", 0, 0, 1, 1, "List", "", "No,Yes"},
    {on, 4, 0x2006, 0x04, "Lift Throttle 0 Zone", 0, 0, 100, 1, "%3.0f", "%", "Handle Shaping"},
    {on, 4, 0x2006, 0x05, "Lift Throttle X Point", 0, 0, 100, 1, "%3.0f", "%", "Handle Shaping"},
    {on, 4, 0x2006, 0x06, "Lift Throttle Y Point", 0, 0, 100, 1, "%3.0f", "%", "Handle Shaping"},
    {on, 4, 0x2003, 0x09, "Lift Min Potentiometer", 0, 0, 255, 1, "%3.0f", "", "Learned pot value"},
    {on, 4, 0x2003, 0x0A, "Lift Max Potentiometer", 0, 0, 255, 1, "%3.0f", "", "Learned pot value"},
    {on, 4, 0x2006, 0x07, "Steer Assist Speed", 0, 0, 255, 1, "%3.0f", "Hz", "Motor speed for steering assist"},
    {on, 4, 0x2006, 0x0A, "Minimum Lift Speed", 0, 0, 255, 1, "%3.0f", "Hz", "Motor speed of mimimum lift"},
    {on, 4, 0x2006, 0x11, "Traction Throttle 0 Zone", 0, 0, 100, 1, "%3.0f", "%", "Handle shaping"},
    {off, 4, 0x2003, 0x17, "Traction Throttle XL Point", 0, 0, 100, 1, "%3.0f", "%", "Handle shaping"},
    {on, 4, 0x2006, 0x12, "Traction Throttle X Point", 0, 0, 100, 1, "%3.0f", "%", "Handle Shaping"},
    {off, 4, 0x2003, 0x18, "Traction Throttle XH Point", 0, 0, 100, 1, "%3.0f", "%", "Handle shaping"},
    {off, 4, 0x2003, 0x19, "Traction Throttle YL Point", 0, 0, 100, 1, "%3.0f", "%", "Handle shaping"},
    {on, 4, 0x2006, 0x13, "Traction Throttle Y Point", 0, 0, 100, 1, "%3.0f", "%", "Handle Shaping"},
    {off, 4, 0x2003, 0x1A, "Traction Throttle YH Point", 0, 0, 100, 1, "%3.0f", "%", "Handle shaping"},
    {off, 4, 0x2003, 0x1B, "Traction Throttle MAX Point", 0, 0, 100, 1, "%3.0f", "%", "Handle shaping"},
    {on, 4, 0x2003, 0x0B, "Traction Min Potentiometer", 0, 0, 1024, 1, "%3.0f", "", "Learned pot value"},
    {on, 4, 0x2003, 0x0C, "Traction Max Potentiometer", 0, 0, 1024, 1, "%3.0f", "", "Learned pot value"},
    {on, 4, 0x2006, 0x14, "Max Angle", 0, 0, 90, 1, "%3.0f", "Degree", "Curve speed reduction"},
    {on, 4, 0x2006, 0x16, "Angle Threshold2", 0, 0, 90, 1, "%3.0f", "Degree", "Curve speed reduction"},
    {on, 4, 0x2006, 0x15, "Angle Threshold", 0, 0, 90, 1, "%3.0f", "Degree", "Curve speed reduction"},
    {on, 4, 0x2006, 0x1C, "Angle Reduction Y Point", 0, 0, 100, 1, "%3.0f", "%",
     "Percent of Max speed (100% = max speed)"},
    {on, 4, 0x2006, 0x1D, "Cornering Max Speed", 0, 0, 46, 1, "%3.0f", "Hz mph", "Maximum Speed in corner"},
    {on, 4, 0x2006, 0x17, "Gear Ratio", 200, 100, 400, 1, "%3.0f", "", "Factor for Speed Display"},
    {on, 2, 0x2098, 0x02, "Steer Center Potentiometer", 0, 0, 255, 1, "%3.0f", "", "Learned Steer Center pot value"},
    {on, 2, 0x20F3, 0x02, "Steer Left(max) Potentiometer", 0, 0, 255, 1, "%3.0f", "",
     "Learned Steer Maximum Left pot value"},
    {on, 2, 0x20F9, 0x02, "Steer Right(max) Potentiometer", 0, 0, 255, 1, "%3.0f", "",
     "Learned Steer Maximum Right pot value"},
    {on, 2, 0x20CB, 0x01, "BSOC 100% Adjust", 0, 0, 9, 1, "%-3.0f", "",
     "Increase to raise voltage corresponding to 100%, Decrease to lower"},
    {on, 2, 0x20CD, 0x01, "BSOC 0% Adjust", 0, 0, 9, 1, "%-3.0f", "",
     "Increase to raise voltage corresponding to 0%, Decrease to lower"},
    {on, 8, 0x2008, 0x0C, "5th/Clamp", 0, 0, 1, 1, "List", "", "Off,On"},
}};

// These rows carry no starting value; after the name come min, max and divisor. Limits are raw
// numbers like the defaults: Regen Braking Time stops at 50, which the divisor 10 shows as 5.0.
// Index and sub-index do not identify an object by themselves, since "5th/Clamp" in the truck
// configuration also has 0x2008/0x0C, the pair of Delta Frequency X1 here. The second field, 8
// there and 4 here, tells them apart.
constexpr std::array<LphParamDef, 16> TractionLphParams = {{
    {on, 4, 0x2008, 0x07, "Max Forward Speed", 0, 255, 1, "%3.0f", "Hz mph",
     "Increase motor frequency (Hz) to increase speed (mph)"},
    {on, 4, 0x2008, 0x08, "Max Reverse Speed", 0, 255, 1, "%3.0f", "Hz mph",
     "Increase motor frequency (Hz) to increase speed (mph)"},
    {on, 4, 0x2008, 0x01, "Acceleration Time", 30, 255, 10, "%3.1f", "", "Decrease time for faster acceleration"},
    {on, 4, 0x2008, 0x02, "Coast Braking Time", 30, 120, 10, "%3.1f", "", "Decrease time for shorter coast distance"},
    {on, 4, 0x2008, 0x03, "Regen Braking Time", 30, 50, 10, "%3.1f", "",
     "Decrease time for shorter regen braking distance"},
    {on, 4, 0x2008, 0x04, "Pedal Braking Time", 30, 70, 10, "%3.1f", "",
     "Decrease time for shorter pedal braking distance"},
    {on, 4, 0x2008, 0x05, "Non Neutral Braking Time", 30, 120, 10, "%3.1f", "",
     "Decrease time for faster speed reduction"},
    {on, 4, 0x2008, 0x06, "Brake Cutback Time", 0, 255, 10, "%3.1f", "",
     "Time to decelerate for a speed reduction input (non pedal)"},
    {on, 4, 0x2008, 0x0B, "Smoothing speed", 0, 255, 1, "%3.0f", "Hz mph",
     "Apply Acceleration and Regen smoothing below this speed"},
    {on, 4, 0x2008, 0x09, "Acceleration Smooth", 0, 255, 10, "%3.1f", "secs",
     "Increase time to decrease acceleration (< smoothing speed)"},
    {on, 4, 0x2008, 0x0A, "Inversion Smooth", 0, 255, 10, "%3.1f", "secs", "Decrease deceleration (< smoothing speed)"},
    {on, 4, 0x2008, 0x0C, "Delta Frequency X1", 0, 255, 1, "%3.0f", "Hz",
     "Frequency gap corresponding to the minimum modulation"},
    {on, 4, 0x2008, 0x0D, "Delta Frequency X2", 0, 255, 1, "%3.0f", "Hz",
     "Frequency gap corresponding to the 100% modulation"},
    {on, 4, 0x2008, 0x0E, "Modulation Minimum", 0, 100, 1, "%3.0f", "%",
     "The minimum modulation corresponding to Delta Frequency X1"},
    {on, 4, 0x2008, 0x0F, "Switch Input Speed Percent", 0, 100, 1, "%3.0f", "%", "Digital Input"},
    {on, 4, 0x2008, 0x12, "10% BSOC Cutback Speed", 0, 100, 1, "%3.0f", "%",
     "Speed reduction (% of max speed) when battery is 10% or less "},
}};

// The unit text "Hz" makes lphValueText add the rpm figure, so a raw 150 for Max Lift Speed reads
// 150 Hz with 4500 rpms. Changing that string, even by a space, drops the figure. Some names also
// occur in the traction and hydraulic tables, so a name identifies a row only within its own
// table.
constexpr std::array<LphParamDef, 11> LiftLphParams = {{
    {on, 4, 0x2007, 0x01, "Max Lift Speed", 0, 150, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 4, 0x2007, 0x07, "Max Tilt Speed", 0, 150, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 4, 0x2007, 0x08, "Max Sideshift Speed", 0, 40, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 4, 0x2007, 0x09, "Max 4th Function Speed", 0, 150, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 4, 0x2007, 0x0A, "Max 5th Function Speed", 0, 150, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 4, 0x2007, 0x05, "Acceleration Delay", 0, 255, 10, "%3.1f", "", "Time to accelerate"},
    {on, 4, 0x2007, 0x06, "Deceleration Delay", 0, 255, 10, "%3.1f", "", "Time to decelerate"},
    {on, 4, 0x2007, 0x02, "Delta Frequency X1", 0, 100, 1, "%3.0f", "Hz",
     "Frequency gap corresponding to the minimum modulation"},
    {on, 4, 0x2007, 0x03, "Delta Frequency X2", 0, 100, 1, "%3.0f", "Hz",
     "Frequency gap corresponding to the 100% modulation"},
    {on, 4, 0x2007, 0x04, "Modulation Minimum", 0, 100, 1, "%3.0f", "%",
     "The minimum modulation corresponding to Delta Frequency X1"},
    {on, 4, 0x2007, 0x0B, "10% BSOC Cutback Speed", 0, 100, 1, "%3.0f", "%",
     "Speed reduction (% of max speed) when battery is 10% or less "},
}};

// "10% BSOC Cutback Speed" has an object of its own here: sub-index 0x0F
// belongs to "Deceleration Delay", and a row sharing it would overwrite that
// setting on every write. 0x13 is the one free sub-index of the object's range.
constexpr std::array<LphParamDef, 19> HydraulicLphParams = {{
    {on, 8, 0x2002, 0x03, "Max Lift Speed", 0, 150, 1, "%3.0f", "Hz",
     "Maximum Lift Speed, Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 8, 0x2002, 0x05, "Max Tilt Speed", 0, 150, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 8, 0x2002, 0x06, "Max Sideshift Speed", 0, 40, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 8, 0x2002, 0x07, "Max 4th Function Speed", 0, 150, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 8, 0x2002, 0x08, "Max 5th Function Speed", 0, 150, 1, "%3.0f", "Hz",
     "Increase motor frequency (Hz) to increase speed (rpm)"},
    {on, 8, 0x2002, 0x0E, "Acceleration Delay", 0, 255, 10, "%3.1f", "", "Time to accelerate"},
    {on, 8, 0x2002, 0x0F, "Deceleration Delay", 0, 255, 10, "%3.1f", "", "Time to decelerate"},
    {on, 8, 0x2002, 0x10, "Cutback Speed Turtle", 0, 100, 1, "%3.0f", "%", "Maximum lift speed for turtle"},
    {on, 8, 0x2002, 0x11, "Cutback Speed 2", 0, 100, 1, "%3.0f", "%",
     "Reduction of speed from digital input on traction amp"},
    {on, 8, 0x2002, 0x04, "Minimum Lift Speed", 0, 255, 1, "%3.0f", "%", "Minimum Lift motor speed"},
    {on, 8, 0x2002, 0x02, "Aux Function 1", 0, 255, 1, "%3.0f", "%", "Handle % when drain value is closed"},
    {on, 8, 0x2002, 0x12, "Hydralic Speed Fine", 0, 255, 1, "%3.0f", "Hz", "Motor speed for steering assist"},
    {on, 8, 0x2002, 0x0D, "Lift Pot Curve", 0, 255, 1, "%3.0f", "",
     "0 =linear, 0xff=higher initial slope, 0x7f=lower initial slope"},
    {on, 8, 0x2002, 0x09, "Double Function RPM", 0, 100, 1, "%3.0f", "%",
     "Minimum speed during transition to 2 functions"},
    {on, 8, 0x2002, 0x0A, "Double Function Drain", 0, 100, 1, "%3.0f", "%",
     "Drain opening during transition to 2 functions"},
    {on, 8, 0x2002, 0x0B, "Double Function Transition Ramp", 0, 100, 1, "%3.0f", "%", "Transition to 2 functions"},
    {on, 8, 0x2002, 0x0C, "Double Function Downstep", 0, 100, 1, "%3.0f", "%", "Transition to 2 functions"},
    {on, 8, 0x2002, 0x13, "10% BSOC Cutback Speed", 0, 100, 1, "%3.0f", "%",
     "Speed reduction (% of max speed) when battery is 10% or less "},
    {kLevelHidden, 8, 0x2002, 0x14, "Bottlers Tilt", 0, 1, 1, "%3.0f", "", "On/OFF"},
}};

namespace {
// Short name for the tables below. It tells the apply functions to keep what the row already
// holds, which differs from 0, a real default that gets written.
constexpr float X = kNoDefault;

// 14 equal defaults for types 1 to 14, none for 15 and 16.
constexpr std::array<float, 16> first14(float v) { return {v, v, v, v, v, v, v, v, v, v, v, v, v, v, X, X}; }

// The member order matches modes 0, 1 and 2, so the braces in the default tables read as L, P, H.
struct Lph3 {
  float l, p, h;
};

// L, P, H defaults given per group of types 1-3, 4-6, 7-9, 10-12 (type 9 may
// differ from 7 and 8); types 13 to 16 have none.
constexpr std::array<float, 48> byGroups(Lph3 g1, Lph3 g2, Lph3 g3, Lph3 g4, Lph3 type9) {
  // 48 entries are 16 types times 3 modes. The braces zero the array, which constant evaluation
  // before C++20 requires of a local variable.
  std::array<float, 48> out{};
  // Zero would count as a real default, so every entry first becomes X. Without this step types 13
  // to 16, which the next loop does not reach, would have their settings overwritten with 0.
  for (auto& v : out) v = X;
  const Lph3 groups[4] = {g1, g2, g3, g4};
  // Types count from 1, as truckTypeForVariant returns them. Twelve is the last type with a group;
  // going further would index past groups[3].
  for (int t = 1; t <= 12; ++t) {
    // Integer division puts types 1-3 in group 0, 4-6 in group 1 and so on. Type 9 must be picked
    // out first, because (9 - 1) / 3 = 2 would give it the values of types 7 and 8.
    const Lph3 g = t == 9 ? type9 : groups[(t - 1) / 3];
    // The index rule is shared with applyLphTypeDefaults and must change in both places. Type 5
    // fills entries 12, 13 and 14.
    out[(t - 1) * 3 + 0] = g.l;
    out[(t - 1) * 3 + 1] = g.p;
    out[(t - 1) * 3 + 2] = g.h;
  }
  return out;
}
// Passing g3 again as the type 9 value makes types 7, 8 and 9 equal, the usual case.
constexpr std::array<float, 48> byGroups(Lph3 g1, Lph3 g2, Lph3 g3, Lph3 g4) { return byGroups(g1, g2, g3, g4, g3); }
// An entry built from this matches its row by name but changes none of the three modes for any
// type.
constexpr std::array<float, 48> noDefaults() {
  std::array<float, 48> out{};
  for (auto& v : out) v = X;
  return out;
}
}  // namespace

// Place n holds the default for truck type n: 1 to 6 are the variants with battery type 1, 7 to 12
// the same variants with battery type 2, 13 and 14 model 6600, 15 and 16 model 6650. Names must
// equal those in TruckConfigParams, since an entry without a matching row is passed over silently.
// Values are raw words, not option positions: 16 for Working Lights under mask 48 is position 1,
// "Forward". Gear Ratio is X for types 1 to 3 and 7 to 9, so these keep the row's own value, 200
// at the start.
constexpr std::array<TypeDefaults, 16> TruckConfigDefaults = {{
    {"Lift Turtle Speed", first14(100)},
    {"Speed Display", first14(0)},
    {"Enable L,P,H Mode", first14(1)},
    {"Traction Throttle 0 Zone", first14(2)},
    {"Traction Throttle X Point", first14(50)},
    {"Traction Throttle Y Point", first14(33)},
    {"Travel Alarm", first14(0)},
    {"Lift Alarm", first14(0)},
    {"Parking Brake Alarm", first14(0)},
    {"Working Lights", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 16, X, X}},
    {"Warning Light", first14(0)},
    {"Gear Ratio", {X, X, X, 259, 259, 259, X, X, X, 259, 259, 259, 213, 213, X, X}},
    {"Traction Digital Input Speed", {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 0, 0, X, X}},
    {"Lift Digital Input", {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, X, X, X, X}},
    {"BSOC 0% Adjust", {4, 4, 4, 3, 3, 5, 4, 4, 4, 3, 3, 3, 4, 4, 226, 226}},
    {"BSOC 100% Adjust", {5, 5, 5, 1, 1, 5, 5, 5, 5, 1, 1, 1, 5, 5, 246, 246}},
}};

// Each entry gives one triple per group of three types. For variant "680C5K" with battery type 2
// the type is 10, which falls in the fourth group, so Max Forward Speed becomes 94, 117 and 137
// for L, P and H. Times are raw tenths, before the divisor: 105 for Acceleration Time is shown as
// 10.5. Rows of TractionLphParams that have no entry here, such as Smoothing speed, keep their
// values when a type is applied.
constexpr std::array<LphTypeDefaults, 7> TractionLphDefaults = {{
    {"Max Forward Speed", byGroups({71, 89, 104}, {94, 117, 123}, {71, 95, 121}, {94, 117, 137})},
    {"Max Reverse Speed", byGroups({71, 89, 104}, {94, 117, 123}, {71, 95, 121}, {94, 117, 137})},
    {"Acceleration Time", byGroups({105, 85, 65}, {105, 85, 65}, {105, 85, 65}, {105, 85, 65})},
    {"Coast Braking Time", byGroups({120, 120, 120}, {120, 120, 120}, {120, 120, 120}, {120, 120, 120})},
    {"Regen Braking Time", byGroups({50, 50, 50}, {50, 50, 50}, {50, 50, 50}, {50, 50, 50})},
    {"Pedal Braking Time", byGroups({40, 40, 40}, {40, 40, 40}, {40, 40, 40}, {40, 40, 40})},
    {"Non Neutral Braking Time", byGroups({120, 120, 120}, {120, 120, 120}, {120, 120, 120}, {120, 120, 120})},
}};

// The fifth triple sets type 9 apart, which is "680CHM" with battery type 2: it gets 79 in all
// three modes, while types 7 and 8 get 150. The same variant with battery type 1 is type 3 and
// takes 150 from the first group.
constexpr std::array<LphTypeDefaults, 1> LiftLphDefaults = {{
    {"Max Lift Speed", byGroups({150, 150, 150}, {125, 125, 125}, {150, 150, 150}, {140, 140, 140}, {79, 79, 79})},
}};

// Kept apart from LiftLphDefaults because both tables have a "Max Lift Speed" row and matching
// goes by name alone. Applying the lift defaults to the hydraulic rows would write lift values
// there, whereas this entry leaves them as they are.
constexpr std::array<LphTypeDefaults, 1> HydraulicLphDefaults = {{
    {"Max Lift Speed", noDefaults()},
}};

// Evaluated at compile time, so a row that fails the check stops the build. The tables must stay
// constexpr for this to work. Here a format may be an option keyword as well as a number format.
static_assert(checks::truckParamFormatsOk(TruckConfigParams));
// In the L, P, H tables the format goes straight from lphValueText to formatDouble, with no option
// branch before it. A keyword such as "List" therefore has no meaning in these rows; a switch like
// the hydraulic "Bottlers Tilt" is shown as a plain number.
static_assert(checks::lphFormatsOk(TractionLphParams));
static_assert(checks::lphFormatsOk(LiftLphParams));
static_assert(checks::lphFormatsOk(HydraulicLphParams));

}  // namespace truck::defs
