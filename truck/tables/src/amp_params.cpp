// Tuning tables of the brand-family motor amplifiers: where each parameter
// lies in the amplifier's objects and how it is bounded and shown.
#include <truck/tables/defs.h>
#include "table_checks.h"

namespace truck::defs {

namespace {

// How one amplifier parameter is bounded and shown; its object differs by table.
struct AmpParam {
  // A shown text and not a key: two entries below are both called "Battery Check" and differ in
  // their bounds and options.
  const char* name;
  // The bounds apply to the number that is written, not to the scaled one: bindingOf passes min
  // and max on without the scale, and checkWrite compares them with the whole number for the
  // object. The 20 to 200 of Max Slip Reset therefore limits the stored number, although its scale
  // is 10.
  float min, max, scale;
  // Either a printf format for one double or the word List, in which case help holds the choices.
  const char* format;
  const char* unit;
  // For a List row, the option texts separated by commas, one for each value from min to max.
  // Bounds of 0 to 4 need five texts, as in BatteryTypeAC.
  const char* help;
};

// Joins a parameter's description with its place in one amplifier, so the same AmpParam can serve
// several nodes and object maps. The result is filled by position and must follow the field order
// of TruckParamDef; the leading 1 and the 0 after the name are the same for all rows built here.
// It is constexpr because the static_asserts at the end read the finished tables.
constexpr TruckParamDef at(std::uint8_t node, const AmpParam& p, std::uint16_t index, std::uint8_t sub) {
  return {1, node, index, sub, p.name, 0, p.min, p.max, p.scale, p.format, p.unit, p.help};
}

// 255 / 100, the ratio of a full byte to 100 percent. The parameters that use it all have the unit
// %.
constexpr float k255 = 2.55f;

constexpr AmpParam Compensation{"Compensation", 0, 1, 1, "List", "", "Off,On"};
constexpr AmpParam SlipControl{"Slip Control", 0, 1, 1, "List", "", "Off,On"};
constexpr AmpParam DcLinkCompensation{"DC Link Compensation", 0, 1, 1, "List", "", "Off,On"};
constexpr AmpParam SlaveHelpInt{"Slave Help Int", 0, 1000, 0.1f, "%3.0f", "%", ""};
constexpr AmpParam SlaveFreeLevel{"Slave Free Level", 0, 1000, 0.1f, "%3.0f", "%", ""};
constexpr AmpParam SatFrequency{"Sat Frequency", 10, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam BrakingModulation{"Braking Modulation", 10, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MinVoltage{"Min Voltage", 0, 46, k255, "%3.0f", "%", ""};
constexpr AmpParam BoostLo{"Boost at Lo Frequency", 0, 90, k255, "%3.0f", "%", ""};
constexpr AmpParam BoostHi{"Boost at Hi Frequency", 0, 90, k255, "%3.0f", "%", ","};
constexpr AmpParam BoostCorner{"Boost at Corner Frequency", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam BrakingBooster{"Braking Booster", 0, 9, k255, "%3.1f", "%", ""};
// Differs from BrakingBooster only in the format, which shows no decimal. The AC lift table is its
// only user.
constexpr AmpParam BrakingBoosterLift{"Braking Booster", 0, 9, k255, "%3.0f", "%", ""};
constexpr AmpParam MotorResistance{"Motor Resistance", 0, 9, 1, "%3.0f", "", ""};
constexpr AmpParam SlipCoefficient{"Slip Coefficient", 10, 200, 1, "%3.0f", "", ""};
constexpr AmpParam MaxSlipReset{"Max Slip Reset", 20, 200, 10, "%3.1f", "Hz", ""};
constexpr AmpParam MaxSlipLo{"Max Slip Lo Frequency", 0, 100, 10, "%3.1f", "Hz", ""};
// Ten texts for the values 0 to 9, so the stored number is a position and not a frequency: 4
// stands for 2.0. MaxSlipLo, with the same name, is a plain scaled number instead, so the two
// cannot be exchanged.
constexpr AmpParam MaxSlipLoLift{
    "Max Slip Lo Frequency", 0, 9, 1, "List", "", "1.0,1.3,1.5,1.7,2.0,2.3,2.5,2.7,3.0,3.5"};
// The position is offset from the shown number: 0 stands for -.8 and 4 for 0.
constexpr AmpParam MaxSlipInc{"Max Slip Inc", 0, 9, 1, "List", "hz", "-.8,-.6,-.4,-.2,0,.2,.4,.6,.8,1.0"};
// Same name and bounds as MaxSlipInc but other texts: the value 4 means 2.0 here and 0 there.
// Using the wrong one would compile, pass the option count and show a wrong setting.
constexpr AmpParam MaxSlipIncLift{"Max Slip Inc", 0, 9, 1, "List", "", "0,.5,1.0,1.5,2.0,2.5,3.0,3.5,4.0,4.5"};
constexpr AmpParam BrkMaxSlipFreqInc{"Brk Max Slip Frequency Inc", 0, 200, 10, "%3.1f", "Hz", ""};
constexpr AmpParam MaxSlipInc1{"Max Slip Inc1", 0, 100, 10, "%3.1f", "Hz", ""};
constexpr AmpParam MaxSlipFreq{"Max Slip Frequency", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlipFreqBrk{"Max Slip Frequency Brk", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlipFreqInc{"Max Slip Frequency Inc", 0, 100, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlipFreqFlat{"Max Slip Frequency Flat", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlipFreqInc1{"Max Slip Frequency Inc1", 0, 100, 1, "%3.0f", "Hz", ""};
constexpr AmpParam Option06{"Option 06", 0, 9, 1, "%3.0f", "", ""};
constexpr AmpParam Option07{"Option 07", 0, 9, 1, "%3.0f", "", ""};
constexpr AmpParam Option08{"Option 08", 0, 9, 1, "%3.0f", "", ""};
constexpr AmpParam HourCounter{"Hour Counter", 0, 1, 1, "List", "", "Running,Key On"};
constexpr AmpParam BatteryCheck{"Battery Check", 0, 1, 1, "List", "", "Off,On"};
// Allows 0 to 3 where BatteryCheck stops at 1. On is repeated because a List row needs a text for
// each value, and 1, 2 and 3 all read as On.
constexpr AmpParam BatteryCheck4{"Battery Check", 0, 3, 1, "List", "", "Off,On,On,On"};
constexpr AmpParam HydroKeyOn{"Hydro Key On", 0, 1, 1, "List", "", "Off,On"};
constexpr AmpParam StopOnRamp{"Stop On Ramp", 0, 1, 1, "List", "", "Off,On"};
constexpr AmpParam SteerTable{"Steer Table", 0, 9, 1, "%3.0f", "", ""};
constexpr AmpParam MaxSteerRight{"Max Steer Right", 0, 1000, 51, "%3.1f", "V", ""};
constexpr AmpParam MaxSteerLeft{"Max Steer Left", 0, 1000, 51, "%3.1f", "V", ""};
constexpr AmpParam SetSteer0{"Set Steer 0 Pos", 0, 1000, 51, "%3.1f", "V", ""};
constexpr AmpParam SetSteerRight{"Set Steer Right", 0, 1000, 1, "%3.0f", "Degree", ""};
constexpr AmpParam SetSteerLeft{"Set Steer Left", 0, 1000, 1, "%3.0f", "Degree", ""};
constexpr AmpParam BdiAdjMin{"BDI Adj Min", 0, 1000, 1, "%3.0f", "", ""};
constexpr AmpParam BdiAdjMax{"BDI Adj Max", 0, 1000, 1, "%3.0f", "", ""};
constexpr AmpParam MainContVolt{"Main Cont Volt", 0, 1000, 1, "%3.0f", "V", ""};
constexpr AmpParam AuxOutVolt{"Aux Out Volt", 0, 1000, 1, "%3.0f", "V", ""};
// The AEM2 and AEP2 tables use this at object 0x20FB.02, the same place where the DA2 table has
// MainContVolt. Only the unit differs, so the family decides whether the number reads as V or %.
constexpr AmpParam MainContVoltPct{"Main Cont Volt", 0, 1000, 1, "%3.0f", "%", ""};
constexpr AmpParam AuxOutVoltPct{"Aux Out Volt", 0, 1000, 1, "%3.0f", "%", ""};
constexpr AmpParam MaxSlip0{"Max Slip 0", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlip1{"Max Slip 1", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlip2{"Max Slip 2", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlip3{"Max Slip 3", 0, 200, 1, "%3.0f", "Hz", ""};
constexpr AmpParam MaxSlip4{"Max Slip 4", 0, 200, 1, "%3.0f", "Hz", ""};
// The only entry with a negative minimum, so its value has to be handled as signed.
constexpr AmpParam BdiAdjustment3{"BDI Adjustment 3", -127, 127, 10, "%3.1f", "", ""};
constexpr AmpParam HydroSatFrequency{"Hydro Sat Frequency", 80, 120, 1, "%3.0f", "Hz", ""};
// Bounds and format equal those of BrkMaxSlipFreqInc, but the AC table places it at subindex 1,
// while the DA2 tables use subindex 2.
constexpr AmpParam BrkMaxSlipFreqIncAC{"Brk Max Slip Frequency Inc", 0, 200, 10, "%3.1f", "Hz", ""};
constexpr AmpParam BrkMaxSlipIncAC{"Brk_Max Slip Inc", 0, 100, 10, "%3.1f", "Hz", ""};
constexpr AmpParam FluxCompFrequency{"Flux Comp Frequency", 0, 50, 1, "%3.0f", "Hz", ""};
constexpr AmpParam Adjustment04{"Adjustment 04", 0, 1000, 1, "%3.0f", "C", ""};
constexpr AmpParam Adjustment05{"Adjustment 05", 0, 1000, 1, "%3.0f", "C", ""};
constexpr AmpParam BatteryTypeAC{"Battery Type", 0, 4, 1, "List", "", "24V,36V,48V,72V,80V"};
constexpr AmpParam AdjustBattery{"Adjust Battery", 0, 255, 1, "%3.0f", "", ""};

// The DA2 family's first 27 rows; the slave table leaves out row 22.
#define DA2_COMMON_0_21(N)                                                                                  \
  at(N, Compensation, 0x2035, 1), at(N, SlipControl, 0x20E3, 1), at(N, DcLinkCompensation, 0x20E6, 1),      \
      at(N, SlaveHelpInt, 0x20FE, 2), at(N, SlaveFreeLevel, 0x20EF, 2), at(N, SatFrequency, 0x20D8, 1),     \
      at(N, BrakingModulation, 0x200E, 1), at(N, MinVoltage, 0x20E2, 2), at(N, BoostLo, 0x20DE, 2),         \
      at(N, BoostHi, 0x20EC, 2), at(N, BoostCorner, 0x20D5, 1), at(N, BrakingBooster, 0x20EB, 2),           \
      at(N, MotorResistance, 0x20EE, 1), at(N, SlipCoefficient, 0x20F0, 1), at(N, MaxSlipReset, 0x20DF, 2), \
      at(N, MaxSlipLo, 0x20DC, 2), at(N, MaxSlipInc, 0x20DB, 1), at(N, BrkMaxSlipFreqInc, 0x20E5, 2),       \
      at(N, MaxSlipInc1, 0x20CE, 2), at(N, MaxSlipFreq, 0x20D7, 1), at(N, MaxSlipFreqBrk, 0x20F4, 1),       \
      at(N, MaxSlipFreqInc, 0x20D6, 1)
// In the slave table these rows follow directly on row 21 and so land at 22 to 25. From there on,
// one row number means different parameters in the two DA2 tables. The list has no trailing comma,
// as each use adds its own.
#define DA2_COMMON_23_26(N) \
  at(N, MaxSlipFreqInc1, 0x20D0, 1), at(N, Option07, 0x205D, 1), at(N, Option08, 0x205C, 1), at(N, Option06, 0x205E, 1)

// The AEM2 family's shared object map, rows 0 to 23.
#define AEM2_COMMON_0_23(N)                                                                                           \
  at(N, BrakingModulation, 0x200E, 1), at(N, Compensation, 0x2035, 1), at(N, SlipControl, 0x20E3, 1),                 \
      at(N, DcLinkCompensation, 0x20E6, 1), at(N, SatFrequency, 0x20D8, 1), at(N, MinVoltage, 0x20E2, 2),             \
      at(N, BoostLo, 0x20DE, 2), at(N, BoostHi, 0x20EC, 2), at(N, BoostCorner, 0x20D5, 1),                            \
      at(N, BrakingBooster, 0x20EB, 2), at(N, MotorResistance, 0x20EE, 1), at(N, SlipCoefficient, 0x20F0, 1),         \
      at(N, MaxSlipReset, 0x20DF, 2), at(N, MaxSlip0, 0x20BF, 1), at(N, MaxSlip1, 0x20C0, 1),                         \
      at(N, MaxSlip2, 0x20C1, 1), at(N, MaxSlip3, 0x20C2, 1), at(N, MaxSlip4, 0x20C3, 1), at(N, Option06, 0x205E, 1), \
      at(N, Option07, 0x205D, 1), at(N, Option08, 0x205C, 1), at(N, HourCounter, 0x207D, 1),                          \
      at(N, BatteryCheck4, 0x2079, 1), at(N, StopOnRamp, 0x20E9, 1)
// Kept apart from rows 0 to 23 because the AEP2 lift table takes those rows without the steering
// ones.
#define AEM2_STEER_24_29(N)                                                                      \
  at(N, SteerTable, 0x20F5, 1), at(N, MaxSteerRight, 0x20F9, 2), at(N, MaxSteerLeft, 0x20F3, 2), \
      at(N, SetSteer0, 0x2098, 2), at(N, SetSteerRight, 0x20F6, 1), at(N, SetSteerLeft, 0x20F1, 1)

}  // namespace

// Node 2. The rows add up as 22 + 1 + 4 + 14 = 41. The array size alone does not catch a missing
// row: too few initialisers leave value-initialised rows at the end, while one too many does not
// compile.
constexpr std::array<TruckParamDef, 41> TractionAmpParamsDA2 = {{
    DA2_COMMON_0_21(2),
    at(2, MaxSlipFreqFlat, 0x20CF, 1),
    DA2_COMMON_23_26(2),
    at(2, HourCounter, 0x207D, 1),
    at(2, BatteryCheck, 0x2079, 1),
    at(2, HydroKeyOn, 0x20ED, 1),
    at(2, StopOnRamp, 0x20E9, 1),
    at(2, SteerTable, 0x20F5, 1),
    at(2, MaxSteerRight, 0x20F9, 2),
    at(2, MaxSteerLeft, 0x20F3, 2),
    at(2, SetSteer0, 0x2098, 2),
    at(2, SetSteerRight, 0x20F6, 1),
    at(2, SetSteerLeft, 0x20F1, 1),
    at(2, BdiAdjMin, 0x20CD, 1),
    at(2, BdiAdjMax, 0x20CB, 1),
    at(2, MainContVolt, 0x20FB, 2),
    at(2, AuxOutVolt, 0x20FC, 2),
}};

// Node 3, with 22 + 4 + 1 = 27 rows. Aux Out Volt lies at 0x20F2 here and not at 0x20FC as on node
// 2, so the node number is not the only difference from the other table.
constexpr std::array<TruckParamDef, 27> TractionSlaveParamsDA2 = {{
    DA2_COMMON_0_21(3),
    DA2_COMMON_23_26(3),
    at(3, AuxOutVolt, 0x20F2, 2),
}};

// Node 2 again, with 24 + 6 + 3 = 33 rows. The DA2, AEM2 and AC traction tables share this node,
// so node and object alone do not tell which table a row came from.
constexpr std::array<TruckParamDef, 33> TractionAmpParamsAEM2 = {{
    AEM2_COMMON_0_23(2),
    AEM2_STEER_24_29(2),
    at(2, BdiAdjustment3, 0x209D, 1),
    at(2, MainContVoltPct, 0x20FB, 2),
    at(2, AuxOutVoltPct, 0x20FC, 2),
}};

// The rows of TractionAmpParamsAEM2 without BDI Adjustment 3, moved to node 3. The two voltage
// rows are therefore 30 and 31 here, but 31 and 32 there.
constexpr std::array<TruckParamDef, 32> TractionSlaveParamsAEM2 = {{
    AEM2_COMMON_0_23(3),
    AEM2_STEER_24_29(3),
    at(3, MainContVoltPct, 0x20FB, 2),
    at(3, AuxOutVoltPct, 0x20FC, 2),
}};

// Node 5, with 24 + 2 = 26 rows.
constexpr std::array<TruckParamDef, 26> LiftAmpParamsAEP2 = {{
    AEM2_COMMON_0_23(5),
    at(5, MainContVoltPct, 0x20FB, 2),
    at(5, AuxOutVoltPct, 0x20FC, 2),
}};

// The AC family has its own object map, so the shared row macros must not be used for it. Index
// 0x20F1.01 is Slip Control here but Set Steer Left in the DA2 and AEM2 tables, and 0x20E6.01 is
// Sat Frequency here but DC Link Compensation there. A wrong map would write a valid number to
// another parameter.
constexpr std::array<TruckParamDef, 30> TractionAmpParamsAC = {{
    at(2, Compensation, 0x2035, 1),    at(2, SlipControl, 0x20F1, 1),       at(2, DcLinkCompensation, 0x20F4, 1),
    at(2, SatFrequency, 0x20E6, 1),    at(2, BrakingModulation, 0x200E, 1), at(2, MinVoltage, 0x20F0, 2),
    at(2, BoostLo, 0x20EC, 2),         at(2, BoostHi, 0x20FA, 2),           at(2, BoostCorner, 0x20E3, 1),
    at(2, BrakingBooster, 0x20F9, 2),  at(2, MotorResistance, 0x20FC, 1),   at(2, SlipCoefficient, 0x20FE, 1),
    at(2, MaxSlipReset, 0x20ED, 2),    at(2, MaxSlipLo, 0x20EA, 2),         at(2, MaxSlipInc, 0x20E9, 1),
    at(2, MaxSlipFreq, 0x20E5, 1),     at(2, MaxSlipFreqInc, 0x20E4, 1),    at(2, BrkMaxSlipFreqIncAC, 0x20CA, 1),
    at(2, BrkMaxSlipIncAC, 0x20C9, 2), at(2, Option07, 0x205D, 1),          at(2, Option08, 0x205C, 1),
    at(2, Option06, 0x205E, 1),        at(2, FluxCompFrequency, 0x20DE, 1), at(2, HourCounter, 0x207D, 1),
    at(2, BatteryCheck, 0x2079, 1),    at(2, StopOnRamp, 0x20F7, 1),        at(2, BatteryTypeAC, 0x2091, 1),
    at(2, AdjustBattery, 0x208C, 1),   at(2, BdiAdjMin, 0x20DC, 1),         at(2, BdiAdjMax, 0x20DB, 1),
}};

// Differs from the AC traction map too: Slip Control is at 0x20EB and not 0x20F1, and 0x20F4 holds
// Flux Comp Frequency where traction has DC Link Compensation. Max Slip Lo Frequency is a List at
// 0x20EA.01, while traction has a scaled number at 0x20EA.02.
constexpr std::array<TruckParamDef, 26> LiftAmpParamsAC = {{
    at(5, Compensation, 0x2035, 1),
    at(5, SlipControl, 0x20EB, 1),
    at(5, DcLinkCompensation, 0x20FC, 1),
    at(5, SatFrequency, 0x20E6, 1),
    at(5, BrakingModulation, 0x200E, 1),
    at(5, HydroSatFrequency, 0x20F3, 1),
    at(5, MinVoltage, 0x20F7, 2),
    at(5, BoostLo, 0x20EC, 2),
    at(5, BoostHi, 0x20FA, 2),
    at(5, BoostCorner, 0x20E3, 1),
    at(5, BrakingBoosterLift, 0x20F9, 2),
    at(5, MotorResistance, 0x20FD, 1),
    at(5, SlipCoefficient, 0x20FE, 1),
    at(5, MaxSlipReset, 0x20FB, 2),
    at(5, MaxSlipLoLift, 0x20EA, 1),
    at(5, MaxSlipIncLift, 0x20E9, 1),
    at(5, MaxSlipFreq, 0x20E5, 1),
    at(5, MaxSlipFreqInc, 0x20E4, 1),
    at(5, Option07, 0x205D, 1),
    at(5, Option08, 0x205C, 1),
    at(5, Option06, 0x205E, 1),
    at(5, FluxCompFrequency, 0x20F4, 1),
    at(5, HourCounter, 0x207D, 1),
    at(5, BatteryCheck, 0x2079, 1),
    at(5, Adjustment04, 0x209C, 2),
    at(5, Adjustment05, 0x209D, 2),
}};

#undef DA2_COMMON_0_21
#undef DA2_COMMON_23_26
#undef AEM2_COMMON_0_23
#undef AEM2_STEER_24_29

// Evaluated by the compiler, so a row that fails a check stops the build instead of showing up in
// a dialog. A new table needs its own line here, as nothing adds it by itself.
static_assert(checks::truckParamFormatsOk(TractionAmpParamsDA2) && checks::listOptionCountsExact(TractionAmpParamsDA2));
static_assert(checks::truckParamFormatsOk(TractionSlaveParamsDA2) &&
              checks::listOptionCountsExact(TractionSlaveParamsDA2));
static_assert(checks::truckParamFormatsOk(TractionAmpParamsAEM2) &&
              checks::listOptionCountsExact(TractionAmpParamsAEM2));
static_assert(checks::truckParamFormatsOk(TractionSlaveParamsAEM2) &&
              checks::listOptionCountsExact(TractionSlaveParamsAEM2));
static_assert(checks::truckParamFormatsOk(TractionAmpParamsAC) && checks::listOptionCountsExact(TractionAmpParamsAC));
static_assert(checks::truckParamFormatsOk(LiftAmpParamsAEP2) && checks::listOptionCountsExact(LiftAmpParamsAEP2));
// The lift List rows with ten texts are covered here: dropping one text without lowering max
// leaves nine texts for ten values.
static_assert(checks::truckParamFormatsOk(LiftAmpParamsAC) && checks::listOptionCountsExact(LiftAmpParamsAC));

}  // namespace truck::defs
