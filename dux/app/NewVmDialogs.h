// The new-VM dialog of each target kind, made for one of the three sources
// (a single disk, a source VM, the whole physical machine), with the
// platform's folder picker put in.
#pragma once

#include "dux/dialogs/IConfigNewVM.h"

#include <memory>

struct NewVmSource {
    int mode = IConfigNewVM::MODE_DISK;
    IConfigNewVM::DiskSummary disk;                          // MODE_DISK
    std::shared_ptr<VMConverter::VM> vm;                     // MODE_VM
    int32_t editExisting = 0;                                // MODE_VM
    int32_t proxmoxIndex = 0;                                // MODE_VM, Proxmox
    std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> physical;  // MODE_PHYSICAL
    uint64_t usedSize = 0;                                   // MODE_PHYSICAL
};

// Null for a kind without a dialog (or a converter of another platform).
std::unique_ptr<IConfigNewVM> MakeNewVmDialog(int outputKind, VMConverter::IVMConverter* converter,
                                              const NewVmSource& source);
