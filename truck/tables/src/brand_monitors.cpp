// Monitor lists of the brand-family diagnostics, the vehicle-manager version
// rules, the battery-state module values and the package chip families.
#include <truck/tables/defs.h>

namespace truck::defs {

using R = MonitorRoutine;

// The row count is part of the array type: an extra row needs a larger count here and in the
// declaration, while a count that is too large leaves empty rows at the end.
constexpr std::array<MonitorItem, 3> TractionCommandMonitors = {{
    {" Speed Request", R::TractionSpeedRequest},
    {" Request Direction", R::TractionDirection},
    {" Service Brake Request", R::ServiceBrakeRequest},
}};

constexpr std::array<MonitorItem, 2> LiftCommandMonitors = {{
    {" Speed Request", R::LiftSpeedRequest},
    {" Pump Request", R::PumpRequest},
}};

// Row order sets only the order of the lines. The valve bits come from valveBit by routine, so
// moving a row does not change its bit.
constexpr std::array<MonitorItem, 8> HydraulicCommandMonitors = {{
    {" Lower (EV2P) request", R::LowerRequest},
    {" Lift (EV1)request", R::LiftRequest},
    {" Tilt Foward (EV3) request", R::TiltForwardRequest},
    {" Tilt Back (EV4) request", R::TiltBackRequest},
    {" Side Shift Right (EV5) request", R::SideShiftRightRequest},
    {" Side Shift Left (EV6) request", R::SideShiftLeftRequest},
    {" EV7 request", R::Ev7Request},
    {" EV8 request", R::Ev8Request},
}};

constexpr std::array<MonitorItem, 9> TractionStatusMonitors = {{
    {" Motor speed", R::TractionMotorSpeed},
    {" Main Contactor", R::MainContactor},
    {" Low Battery Speed Reduction", R::LowBatterySpeedReduction},
    {" Seat Switch", R::SeatSwitch},
    {" Digital Input Status", R::TractionInputs},
    {" Amplifier Temperature", R::TractionTemperature},
    {" Battery State of Charge", R::BatteryCharge},
    {" Steer Configuration", R::SteerConfiguration},
    {" Alarm Code", R::TractionAlarm},
}};

// monitorStatusLines adds this block only for traction amplifier kinds 2 and 5.
constexpr std::array<MonitorItem, 3> TractionSlaveStatusMonitors = {{
    {" Steer Angle", R::SteerAngle},
    {" Amplifier (Slave) Temperature", R::SlaveTemperature},
    {" Alarm (Slave) Code", R::SlaveAlarm},
}};

constexpr std::array<MonitorItem, 6> LiftStatusMonitors = {{
    {" Motor speed", R::LiftMotorSpeed},
    {" Main Contactor open request", R::ContactorOpenRequest},
    {" Speed Reduction request", R::SpeedReductionRequest},
    {" Digital Input Status", R::LiftInputs},
    {" Amplifier Temperature", R::LiftTemperature},
    {" Alarm Code", R::LiftAlarm},
}};

constexpr std::array<MonitorItem, 1> HydraulicStatusMonitors = {{
    {" Alarm Code", R::HydraulicAlarm},
}};

// One limit serves both memory sizes: 512 needs this version or later, 256 needs an earlier one.
// The comparison is textual, so keep three digits with leading zeros; "80" would sort after "150".
constexpr std::array<VersionLimit, 3> VmVersionLimits = {{
    {"1050", "080"},
    {"1036", "150"},
    {"6E3B", "100"},
}};

// The third field is the lowest vmVersion the rule applies to, and the fourth is the version that
// must then be chosen. Both are compared as text, so each must keep the form of the string it is
// held against, "VM 08.6" and "086".
constexpr std::array<MinimumVersionRule, 1> VmMinimumVersionRules = {{
    {"1050", 512, "VM 08.6", "086"},
}};

constexpr std::array<BatteryValueDef, 19> BatteryModuleValues = {{
    {"Battery ID", false},
    {"Nominal Battery Voltage - Volts", true},
    {"Battery Type", true},
    {"Battery Weight", true},
    {"Probe Option Included", true},
    {"Battery AH Rating - AH", true},
    {"BSOC Cutout", true},
    {"Battery Voltage - Volts", false},
    {"Battery Current - Amps", false},
    {"Battery Temperature - Degrees C", false},
    {"Battery State Of Charge - %", false},
    {"Fault Code", false},
    {"Water Level Sensed", false},
    {"AH during Discharge", false},
    {"AH during Regen", false},
    {"AH Fast Charge", false},
    {"AH Normal Charge", false},
    {"AH Equalizing Charge", false},
    {"BSM Software Version", false},
}};

// Unused places are filled with 0, which findChipSubset rejects before searching. An id belongs in
// one subset only, because a later match replaces an earlier one.
constexpr std::array<ChipSubset, 2> ChipSubsets = {{
    {"TivaSubset1", {0xA19, 0xA27, 0xA1C, 0xA24, 0xA1F, 0xA34, 0xA2D, 0xA35, 0}},
    {"NxpSubset1", {0x47191F43, 0, 0, 0, 0, 0, 0, 0, 0}},
}};

// The second number has the digits of the first but is written in hexadecimal, so its value is
// 18893173. The two are different keys and must not be brought to one notation.
constexpr std::array<PartNumberEntry, 3> MicroVmPartNumbers = {{
    {"microVMPartNoTarvos", 1204975},
    {"microVMPartNoOOPs", 0x01204975},
    {"microVMPartNo8720", 1229624},
}};

constexpr std::array<PalletDeviceEntry, 2> InterfaceModuleEntries = {{
    {'C', 0x11, "Platform Interface Module"},
    {'C', 0x12, "Tractor Interface Module"},
}};

}  // namespace truck::defs
