/*
 * Keeps a shared working copy of the truck tables, filled from the constant definitions in defs.
 * The first call of tables() constructs it, the constructor runs reset(), and later callers get
 * the same object and see each other's edits. Calling reset() again overwrites those edits.
 */
#include <truck/tables/tables.h>

#include <algorithm>

#include <truck/tables/defs.h>

namespace truck {

namespace {
// Both arrays share the one N, so a table whose size differs from its definition does not compile.
template <typename Out, typename In, std::size_t N>
void build(std::array<Out, N>& out, const std::array<In, N>& in) {
  std::transform(in.begin(), in.end(), out.begin(), [](const In& d) { return Out(d); });
}
}  // namespace

Tables::Tables() { reset(); }

// Rows are assigned in place, so a reference to a row of a built table stays valid across a reset,
// though its contents change.
void Tables::reset() {
  build(TruckConfigParams, defs::TruckConfigParams);
  build(TractionLphParams, defs::TractionLphParams);
  build(LiftLphParams, defs::LiftLphParams);
  build(HydraulicLphParams, defs::HydraulicLphParams);

  build(TractionAmpParamsDA2, defs::TractionAmpParamsDA2);
  build(TractionSlaveParamsDA2, defs::TractionSlaveParamsDA2);
  build(TractionAmpParamsAEM2, defs::TractionAmpParamsAEM2);
  build(TractionSlaveParamsAEM2, defs::TractionSlaveParamsAEM2);
  build(TractionAmpParamsAC, defs::TractionAmpParamsAC);
  build(LiftAmpParamsAEP2, defs::LiftAmpParamsAEP2);
  build(LiftAmpParamsAC, defs::LiftAmpParamsAC);

  SelectedTruckModel.clear();
  for (std::size_t i = 0; i < BatteryModuleValues.size(); ++i)
    BatteryModuleValues[i] = {defs::BatteryModuleValues[i].name, "", defs::BatteryModuleValues[i].editable};

  Pallet3700Params = defs::Pallet3700Params;
  Pallet3700SerialHigh = defs::Pallet3700SerialHigh;
  SteerAmpParams = defs::SteerAmpParams;
  SteerAmpRegisters = defs::SteerAmpRegisters;
  SideLoaderParams = defs::SideLoaderParams;
  SideLoaderTravelAlarm = defs::SideLoaderTravelAlarm;
  UpmChannels = defs::UpmChannels;
  UpmAddressTable.fill(0);
  UpmReportItems = defs::UpmReportItems;
}

Tables& tables() {
  // The language runs this initialisation once, even when several threads make the first call;
  // later edits get no lock from it.
  static Tables instance;
  return instance;
}

}  // namespace truck
