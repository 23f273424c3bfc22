/*
 * Builds the console's physical disk endpoint, a P2V over the caller's enumeration.
 */
#include "dux/console/PhysicalSource.h"

#include "dux/endpoints/PhysicalDiskSource.h"

std::shared_ptr<IDisk> MakePhysicalSource(std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> info, bool wholeDisk)
{
    // The move empties only this by-value parameter, not the caller's pointer.
    return std::make_shared<P2V>(std::move(info), wholeDisk, nullptr);
}
