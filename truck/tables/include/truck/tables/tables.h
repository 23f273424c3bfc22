// The program-wide working copy of the tables that the dialogs change.
//
// The copy is built from the constant definitions (defs.h) on first use, which
// the service program makes at start-up before any window exists. Dialogs
// store readings and edits in its rows, on the GUI thread only; the values
// last until the program ends or reset() rebuilds the copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <truck/tables/records.h>

namespace truck {

struct Tables {
  // Brand-family trucks: configuration and L, P, H parameters.
  std::array<TruckParam, 52> TruckConfigParams;
  std::array<LphParam, 16> TractionLphParams;
  std::array<LphParam, 11> LiftLphParams;
  std::array<LphParam, 19> HydraulicLphParams;

  // Amplifier tuning tables.
  std::array<TruckParam, 41> TractionAmpParamsDA2;
  std::array<TruckParam, 27> TractionSlaveParamsDA2;
  std::array<TruckParam, 33> TractionAmpParamsAEM2;
  std::array<TruckParam, 32> TractionSlaveParamsAEM2;
  std::array<TruckParam, 30> TractionAmpParamsAC;
  std::array<TruckParam, 26> LiftAmpParamsAEP2;
  std::array<TruckParam, 26> LiftAmpParamsAC;

  // Model code of the brand-family truck chosen in the main menu.
  std::string SelectedTruckModel;

  std::array<BatteryValueItem, 19> BatteryModuleValues;

  // The 3700 pallet truck's table is used in place; the 3710-family tables
  // are copied by their users (pallet.h).
  std::array<PalletParam, 28> Pallet3700Params;
  PalletParam Pallet3700SerialHigh;

  std::array<SteerParam, 67> SteerAmpParams;
  std::array<SteerRegister, 65> SteerAmpRegisters;

  std::array<PalletParam, 20> SideLoaderParams;
  PalletParam SideLoaderTravelAlarm;

  std::array<UpmChannel, 19> UpmChannels;
  std::array<std::uint8_t, 32> UpmAddressTable;
  std::array<UpmReportItem, 6> UpmReportItems;

  Tables();
  // Rebuilds every table from its definition.
  void reset();
};

// The one program-wide copy.
Tables& tables();

}  // namespace truck
