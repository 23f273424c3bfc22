// The host and cloud connection pages (the ones whose Next connects).
#pragma once

#include "dux/app/Wizard.h"

namespace VMConverter {
class IVMConverter;
}

// The two cloud families (AWS, Azure), source and target; AddHostPages adds them.
void AddCloudPages(CPS_Dux_Converter& sheet);
// The converter a cloud connection page owns (null for any other page).
VMConverter::IVMConverter* CloudPageConverter(ICPPage* page);
// The target VM and target folder pages; AddVmPages adds them.
void AddTargetPages(CPS_Dux_Converter& sheet);
// The seven VM settings pages of a whole-machine conversion; AddVmPages adds them.
void AddSettingsPages(CPS_Dux_Converter& sheet);
// The oVirt, Proxmox and virtio option pages; AddVmPages adds them.
void AddHostOptionPages(CPS_Dux_Converter& sheet);
