// The physical disk source of the console: the endpoint that reads the
// selected volumes (or the whole disk) of this machine's enumeration.
#pragma once

#include "dux/endpoints/IDisk.h"
#include "dux/endpoints/PhysicalInfo.h"

#include <memory>

// Null when this build has no physical disk source.
std::shared_ptr<IDisk> MakePhysicalSource(std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> info, bool wholeDisk);
