#include "PhysicalSource.h"

std::shared_ptr<IDisk> MakePhysicalSource(std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> info, bool wholeDisk)
{
    return nullptr;
}
