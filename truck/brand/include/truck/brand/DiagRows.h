// The value texts of the brand-family diagnostics rows: each a function of
// the process data frames the client keeps (the last frame of each
// identifier, all zero before the first), the traction amplifier kind and
// the gear ratio.
#pragma once

#include <array>
#include <string>

#include "kvxlib.h"
#include <truck/tables/records.h>

// The client's eleven frames, in the order of CDurnak::kPdoIds.
using PdoFrames = std::array<KVX_CAN_MSG, 11>;

std::string MonitorValueText(truck::MonitorRoutine routine, const PdoFrames& frames, int tractionAmplifierKind,
                             int gearRatio);
