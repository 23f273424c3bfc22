// Status item lists of the pallet trucks' traction amplifier, steer
// amplifier, AGV controller and interface modules.
#pragma once

#include <array>

#include <truck/tables/records.h>

namespace truck::defs {

// Traction amplifier lists. The lists that two layouts share are one table.
extern const std::array<StatusItem, 13> ArmatureStatusItems;
// A const array at namespace scope is local to its source file by default, so extern is what lets
// one definition serve all users. The size is part of the type, so adding a row means changing the
// number here and in the definition together.
extern const std::array<StatusItem, 9> ArmatureCommandItems;
extern const std::array<StatusItem, 10> InterlockStatusItems;
extern const std::array<StatusItem, 8> InterlockCommandItems;
// A single row is still an array, so it converts to the same std::span of items that LayoutList
// holds for the longer lists.
extern const std::array<StatusItem, 1> HydraulicCommand2Items;
extern const std::array<StatusItem, 10> MastStatusItems;
extern const std::array<StatusItem, 3> MastAnalogItems;
extern const std::array<StatusItem, 6> MastCommandItems;
extern const std::array<StatusItem, 3> MastCommand2Items;
extern const std::array<StatusItem, 10> GateStatusItems;
extern const std::array<StatusItem, 4> BrakePotAnalogItems;
extern const std::array<StatusItem, 8> GateCommandItems;
extern const std::array<StatusItem, 12> LbrStatusItems;
extern const std::array<StatusItem, 10> LbrCommandItems;
extern const std::array<StatusItem, 12> HeightStatusItems;
extern const std::array<StatusItem, 5> HeightAnalogItems;
extern const std::array<StatusItem, 16> FSeriesStatusItems;
extern const std::array<StatusItem, 4> FSeriesAnalogItems;
// Has the same type as FSeriesAnalogItems, so the compiler does not notice if one is passed for
// the other.
extern const std::array<StatusItem, 4> FSeriesPressureAnalogItems;
extern const std::array<StatusItem, 11> FSeriesCommandItems;

// Steer amplifier, AGV and interface module lists.
extern const std::array<StatusItem, 17> SteerStatusItems;
extern const std::array<StatusItem, 13> SteerStatusItemsShort;
extern const std::array<StatusItem, 7> AgvCommandItems;
extern const std::array<StatusItem, 6> AgvRateItems;
// Plain labels, not StatusItem rows. Their order has to match the four texts of agvStatusTexts:
// error status, obstruction, version, station.
extern const std::array<const char*, 4> AgvStatusLabels;
extern const std::array<StatusItem, 8> AgvFeedbackItems;
extern const std::array<StatusItem, 4> AgvTruckInfoItems;
extern const std::array<StatusItem, 9> PimItems;
extern const std::array<StatusItem, 8> TimItems;
extern const std::array<StatusItem, 5> TimOutputItems;

}  // namespace truck::defs
