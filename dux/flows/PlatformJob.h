// The conversion job's platform half: the disk endpoints of the hypervisor
// and cloud kinds, the target flows of every platform, the snapshots and
// synchronisation of running sources and the upload into oVirt. The job core
// (ConvertJob.h) reaches all of it through its registries, filled once by
// RegisterPlatformConversions.
#pragma once

#include "dux/job/ConvertJob.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VMConverter {
class HardDisk;
class KVMConverter;
} // namespace VMConverter

// Registers the endpoint makers of kinds 7, 8 and 13 to 17, the flows of
// every target kind whose converter is in this build but ESXi's (see
// EsxiJob.h), the snapshot and synchronisation steps and the oVirt output
// step. Idempotent.
void RegisterPlatformConversions();

// The image type of one target disk record of an ESXi, Hyper-V, Azure or AWS
// target; 0 when none fits.
ImageFileType GetImageType(ConversionJob& job, const VMConverter::HardDisk* disk);

// The account id of the storage account behind a blob endpoint URL (of a
// form ParseAzureBlobAddress takes), found among the target converter's
// datastores; false with a line when the URL is of no such form or no
// account matches.
bool GetAzureStorageAccountId(ConversionJob& job, const std::wstring& url, std::wstring& accountId);

// How a rejected chunk of an oVirt upload is sent again: at most attempts
// sends of the same chunk, pause between them (the cancel event is tested
// before each).
struct UploadRetry {
    int attempts = 5;
    std::chrono::milliseconds pause{2000};
};
void SetUploadRetry(UploadRetry retry);

// Copies input into the disk whose upload transfer the oVirt converter
// holds: every chunk at its own offset, then the transfer is finalised;
// after a failure or a cancellation it is cancelled instead.
ConvertResult UploadBuffer(ConversionJob& job, IDisk& input, VMConverter::KVMConverter& converter);
// Logs that the unfinished disk name was removed from (from: "the virtual
// machine", "the oVirt host"), or that it is left there and incomplete.
void ReportUnfinishedDisk(ConversionJob& job, bool removed, const std::wstring& name, const std::wstring& from);
// Deletes the disk the converter's last AddVirtualDisk created (a failed or
// cancelled upload) and logs it, or names it when the engine keeps it.
void RemoveAddedOvirtDisk(ConversionJob& job, VMConverter::KVMConverter& converter);

// The Proxmox creation of the job: runs on a task of its own, awaited in
// steps of wait (one second); a cancellation sets the client's stop request
// and waits for the task to end before it returns 1.
ConvertResult CreateProxmoxVM(ConversionJob& job, std::chrono::milliseconds wait = std::chrono::seconds(1));
