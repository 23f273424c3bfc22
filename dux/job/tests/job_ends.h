// Ends of platforms for the job core's own tests. The core reads only a
// row's job part, so these stand for the platform table's rows (which sit
// above the core): a plain hypervisor of each name, and the two rows whose
// job part says more (a target that runs the per-VM loop, a VM target that
// takes VHD sources in large chunks).
#pragma once

#include "dux/job/ConvertJob.h"

namespace job_ends {

inline const JobRow kEsxi{};
inline const JobRow kHyperV{};
inline const JobRow kVBox{};
inline const JobRow kProxmox{};
inline const JobRow kOvirt{.targetRunsVmLoop = true};
inline const JobRow kAws{.vmTargetTakesLargeChunks = true};

inline const ConvertEnd kEsxiDisk{&kEsxi, Kind::Disk};
inline const ConvertEnd kEsxiVm{&kEsxi, Kind::Vm};
inline const ConvertEnd kHyperVDisk{&kHyperV, Kind::Disk};
inline const ConvertEnd kHyperVVm{&kHyperV, Kind::Vm};
inline const ConvertEnd kVBoxVm{&kVBox, Kind::Vm};
inline const ConvertEnd kProxmoxDisk{&kProxmox, Kind::Disk};
inline const ConvertEnd kProxmoxVm{&kProxmox, Kind::Vm};
inline const ConvertEnd kOvirtVm{&kOvirt, Kind::Vm};
inline const ConvertEnd kAwsVm{&kAws, Kind::Vm};

} // namespace job_ends
