// The description of the new VM of a whole-VM conversion, from the target
// parameters of the command line and the source VM; the ESXi and Hyper-V
// forms also find the source VM by in_vm_name.
#pragma once

#include "dux/console/CommandLineManager.h"
#include "dux/kit/IVMConverter.h"
#include "dux/hosts/Platforms.h"

#include <memory>

namespace CLI {

std::shared_ptr<VMConverter::VM> GetOutputMachineFromCLIESX(const CCommandLineManager& table,
                                                            const std::shared_ptr<VMConverter::IVMConverter>& source,
                                                            std::shared_ptr<VMConverter::VM>& sourceVm);
std::shared_ptr<VMConverter::VM> GetOutputMachineFromCLIHyperV(const CCommandLineManager& table,
                                                               const std::shared_ptr<VMConverter::IVMConverter>& source,
                                                               std::shared_ptr<VMConverter::VM>& sourceVm);
// The description for a source VM of a host that lists its VMs by name (the
// console has found sourceVm already).
std::shared_ptr<VMConverter::VM> GetOutputMachineFromCLI(const CCommandLineManager& table, const Platform& source,
                                                         const std::shared_ptr<VMConverter::VM>& sourceVm);
std::shared_ptr<VMConverter::VM> GetOutputMachineFromCLIProxmox(const CCommandLineManager& table,
                                                                const std::shared_ptr<VMConverter::VM>& sourceVm);
std::shared_ptr<VMConverter::VM> GetOutputMachineFromCLIKVM(const CCommandLineManager& table,
                                                            const std::shared_ptr<VMConverter::VM>& sourceVm);
std::shared_ptr<VMConverter::VM> GetOutputMachineFromCLIVBox(const CCommandLineManager& table,
                                                             const std::shared_ptr<VMConverter::VM>& sourceVm);

// out_proxmox_vmid: blanks, a sign and decimal digits up to the first other
// character; false when there is no digit or the number leaves 32 bits.
bool ParseVmId(const std::wstring& text, int32_t& vmid);
// shrink_out_disks: "true" or "false" in any letter case; false otherwise.
bool ParseShrinkFlag(const std::wstring& text, bool& shrink);
// Checks both Proxmox target values; on a bad one prints "Invalid parameter.
// <key>", logs it and returns false.
bool CheckProxmoxTargetValues(const CCommandLineManager& table);
// Checks the values of the new VM's description that a whole-VM run of that
// kind reads (the Proxmox values for a run with the disk paths); true when
// they are good or the run reads none.
bool CheckWholeVmTargetValues(const CCommandLineManager& table, WholeVmRun run);

} // namespace CLI
