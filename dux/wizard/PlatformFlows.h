// What the platform steps and the target flows of the job share.
#pragma once

#include "dux/wizard/ConvertJob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dux_job {

// The converter's last-error text ("" without a converter or an error).
std::wstring LastError(VMConverter::IVMConverter* converter);
// Posts "Invalid parameter." as an error line.
void PostInvalid(ConversionJob& job);
// "Error create virtual machine", then the target converter's last error
// (logged with withText) or, without one, bare logged and "Invalid parameter.".
void PostCreateFailure(ConversionJob& job, const char* withText, const char* bare);

// A physical disk of this machine that holds a selected volume.
struct PhysicalDisk {
    uint32_t number = 0;
    uint8_t systemDisk = 0;
};
// In the order of their disk numbers.
std::vector<PhysicalDisk> SelectedPhysicalDisks(ConversionJob& job);

}  // namespace dux_job

// Registers the flows of every target kind whose converter is in this build.
void RegisterPlatformFlows();
