// Every status list, for the tests that walk them all.
#pragma once

#include <array>
#include <span>

#include <truck/tables/status_lists.h>

namespace truck::test {

using List = std::span<const StatusItem>;

// The twenty distinct traction amplifier lists.
inline const std::array<List, 20> kTractionLists = {defs::ArmatureStatusItems,
                                                    defs::ArmatureCommandItems,
                                                    defs::InterlockStatusItems,
                                                    defs::InterlockCommandItems,
                                                    defs::HydraulicCommand2Items,
                                                    defs::MastStatusItems,
                                                    defs::MastAnalogItems,
                                                    defs::MastCommandItems,
                                                    defs::MastCommand2Items,
                                                    defs::GateStatusItems,
                                                    defs::BrakePotAnalogItems,
                                                    defs::GateCommandItems,
                                                    defs::LbrStatusItems,
                                                    defs::LbrCommandItems,
                                                    defs::HeightStatusItems,
                                                    defs::HeightAnalogItems,
                                                    defs::FSeriesStatusItems,
                                                    defs::FSeriesAnalogItems,
                                                    defs::FSeriesPressureAnalogItems,
                                                    defs::FSeriesCommandItems};

// The arrays in this header hold spans, so they refer to the status lists without copying any
// items. Being inline, each array is one object shared by all sources that include it. The count
// in the type needs care: with too many lists the code does not compile, but a count that is too
// high leaves an empty span at the end, and a test that walks its items would pass over it without
// checking anything.
inline const std::array<List, 3> kModuleLists = {defs::PimItems, defs::TimItems, defs::TimOutputItems};
// A new list of this family has to be added here, with the count raised, before tests that walk
// this array can reach it.
inline const std::array<List, 4> kAgvLists = {defs::AgvCommandItems, defs::AgvRateItems, defs::AgvFeedbackItems,
                                              defs::AgvTruckInfoItems};
// The short list is walked as a list of its own, so its rows are checked even where they repeat
// rows of the longer one.
inline const std::array<List, 2> kSteerLists = {defs::SteerStatusItems, defs::SteerStatusItemsShort};

}  // namespace truck::test
