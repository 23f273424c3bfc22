// The constant definitions of every table: the contents the program starts
// from. The working copies that the dialogs change live in truck::Tables.
#pragma once

#include <array>
#include <cstdint>

#include <truck/tables/records.h>

namespace truck::defs {

// Brand-family counterbalanced trucks.
extern const std::array<TruckParamDef, 52> TruckConfigParams;
extern const std::array<LphParamDef, 16> TractionLphParams;
extern const std::array<LphParamDef, 11> LiftLphParams;
extern const std::array<LphParamDef, 19> HydraulicLphParams;
extern const std::array<TypeDefaults, 16> TruckConfigDefaults;
extern const std::array<LphTypeDefaults, 7> TractionLphDefaults;
extern const std::array<LphTypeDefaults, 1> LiftLphDefaults;
extern const std::array<LphTypeDefaults, 1> HydraulicLphDefaults;

// Amplifier tuning tables.
extern const std::array<TruckParamDef, 41> TractionAmpParamsDA2;
extern const std::array<TruckParamDef, 27> TractionSlaveParamsDA2;
extern const std::array<TruckParamDef, 33> TractionAmpParamsAEM2;
extern const std::array<TruckParamDef, 32> TractionSlaveParamsAEM2;
extern const std::array<TruckParamDef, 30> TractionAmpParamsAC;
extern const std::array<TruckParamDef, 26> LiftAmpParamsAEP2;
extern const std::array<TruckParamDef, 26> LiftAmpParamsAC;

// Diagnostics monitor lists.
extern const std::array<MonitorItem, 3> TractionCommandMonitors;
extern const std::array<MonitorItem, 2> LiftCommandMonitors;
extern const std::array<MonitorItem, 8> HydraulicCommandMonitors;
extern const std::array<MonitorItem, 9> TractionStatusMonitors;
extern const std::array<MonitorItem, 3> TractionSlaveStatusMonitors;
extern const std::array<MonitorItem, 6> LiftStatusMonitors;
extern const std::array<MonitorItem, 1> HydraulicStatusMonitors;

// Vehicle-manager software version rules.
extern const std::array<VersionLimit, 3> VmVersionLimits;
extern const std::array<MinimumVersionRule, 1> VmMinimumVersionRules;

// Battery-state module value list: names and whether a line may be edited.
struct BatteryValueDef {
  const char* name;
  bool editable;
};
extern const std::array<BatteryValueDef, 19> BatteryModuleValues;

extern const std::array<ChipSubset, 2> ChipSubsets;

// Pallet trucks.
extern const std::array<PalletParam, 28> Pallet3700Params;
extern const PalletParam Pallet3700SerialHigh;
extern const std::array<PalletParamEx, 34> Pallet3710Params;
extern const std::array<PalletParamEx, 33> Pallet3710Params2023;
extern const std::array<PalletParamEx, 25> PalletKT2Params;
extern const PalletParamEx Pallet3710SerialHigh;
extern const PalletParamEx Pallet3710UserBit;

extern const std::array<PartNumberEntry, 3> MicroVmPartNumbers;
extern const std::array<PalletDeviceEntry, 2> InterfaceModuleEntries;

// Steer amplifier.
extern const std::array<SteerParam, 67> SteerAmpParams;
extern const std::array<SteerRegister, 65> SteerAmpRegisters;

// Side loaders.
extern const std::array<PalletParam, 20> SideLoaderParams;
extern const PalletParam SideLoaderTravelAlarm;

// Relay module.
extern const std::array<UpmChannel, 19> UpmChannels;
extern const std::array<const char*, 10> UpmFunctionNames;
extern const std::array<UpmReportItem, 6> UpmReportItems;

}  // namespace truck::defs
