// The console's whole-VM runs: the source disk endpoints, the upload into an
// oVirt image transfer, the conversion into a new oVirt VM and the runs into
// the other target hosts.
#pragma once

#include "dux/console/ConsoleTexts.h"
#include "dux/kit/IVMConverter.h"
#include "dux/endpoints/IDisk.h"

#include <chrono>
#include <memory>

namespace VMConverter {
class KVMConverter;
}

// The endpoint that reads the disks of vm through the source converter (its
// platform decides the kind); empty for a converter of no source platform.
std::shared_ptr<IDisk> MakeSourceEndpoint(const std::shared_ptr<VMConverter::IVMConverter>& converter,
                                          const std::shared_ptr<VMConverter::VM>& vm);

// Renames vm with "_1", "_2", ... when the converter's host holds a VM of its
// name; true when it was renamed.
bool EnsureUniqueVMName(const std::shared_ptr<VMConverter::IVMConverter>& converter,
                        const std::shared_ptr<VMConverter::VM>& vm);

namespace CLI {

// How the upload sends: sectors per request, and how often a refused request
// is sent again (with a doubling pause) before the upload fails.
struct UploadSettings {
    uint32_t chunkSectors = 128;
    // Requests on their way at once, each on a kept connection.
    uint32_t inFlight = 4;
    int attempts = 5;
    std::chrono::milliseconds firstPause{200};
};

// Sends every sector of input into the upload transfer the converter holds
// open, then closes and finalizes it. -1 without a converter; 0; the read
// status; 4 when a request stayed refused or the engine did not finalize.
int UploadOvirtBuffer(IDisk& input, const std::shared_ptr<VMConverter::KVMConverter>& converter,
                      const UploadSettings& settings = {});

// A new oVirt VM from the source VM: the VM, then each disk added and
// uploaded. 0, 7 (no VM), -1 (a disk not added), or the failed step's status.
int ProcessConversion(const std::shared_ptr<VMConverter::IVMConverter>& source,
                      const std::shared_ptr<VMConverter::KVMConverter>& target,
                      const std::shared_ptr<VMConverter::VM>& sourceVm,
                      const std::shared_ptr<VMConverter::VM>& targetVm);

// The oVirt rule for a new disk's name: ASCII letters, digits, "-", "." and
// "_" kept, then cut before the last ".".
std::wstring OvirtDiskName(const std::wstring& name);

} // namespace CLI

// The whole-VM run into the target host once both converters are connected
// and the target description exists; the first non-zero status of any step.
int RunWholeVm(const Platform& sourceHost, const Platform& targetHost,
               const std::shared_ptr<VMConverter::IVMConverter>& source,
               const std::shared_ptr<VMConverter::IVMConverter>& target,
               const std::shared_ptr<VMConverter::VM>& sourceVm, std::shared_ptr<VMConverter::VM> targetVm);
