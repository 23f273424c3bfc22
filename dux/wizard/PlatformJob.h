// The conversion job's platform half: the disk endpoints of the hypervisor
// and cloud kinds, the target flows of every platform, the snapshots and
// synchronisation of running sources and the upload into oVirt. The job core
// (ConvertJob.h) reaches all of it through its registries, filled once by
// RegisterPlatformConversions.
#pragma once

#include "dux/wizard/ConvertJob.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VMConverter {
class Datastore;
class HardDisk;
class KVMConverter;
}  // namespace VMConverter

// Registers the endpoint makers of kinds 5 to 8 and 13 to 17, the flows of
// every target kind whose converter is in this build, the snapshot and
// synchronisation steps and the ESXi and oVirt output steps. Idempotent.
void RegisterPlatformConversions();

// The image type of one target disk record of an ESXi, Hyper-V, Azure or AWS
// target; 0 when none fits.
ImageFileType GetImageType(ConversionJob& job, const VMConverter::HardDisk* disk);

// Makes a VMDK file name unique in its datastore folder on one ESXi host.
class CheckFileESX {
public:
    // Lists a datastore folder ("[ds] folder"): entries of a kind (1 a file)
    // and a name; false when the listing failed.
    using Browser = std::function<bool(const std::shared_ptr<VMConverter::Datastore>& datastore,
                                       const std::wstring& folder, std::vector<std::pair<int, std::wstring>>& entries)>;

    // converter: the ESXi converter of the target; host: the managed-object
    // value of the host the target VM names.
    CheckFileESX(VMConverter::IVMConverter* converter, std::string host);
    // A converter with its own browser (tests).
    CheckFileESX(VMConverter::IVMConverter* converter, std::string host, Browser browser);

    // path: "[datastore] folder/name.vmdk" or "[datastore] name.vmdk", given
    // back with a free name. False on every error, path unchanged.
    bool CheckFileExistance(std::wstring& path);

private:
    VMConverter::IVMConverter* m_converter;
    std::string m_host;
    Browser m_browser;
};

// The account id of the storage account behind a blob endpoint URL, found
// among the target converter's datastores; false with a line when the URL
// is not a blob endpoint or no account matches.
bool GetAzureStorageAccountId(ConversionJob& job, const std::wstring& url, std::wstring& accountId);

// The form of an Azure blob endpoint URL: "https://" + account + suffix.
struct AzureBlobEndpointForm {
    std::wstring scheme = L"https://";
    std::wstring suffix = L".blob.core.windows.net";
};
void SetAzureBlobEndpointForm(AzureBlobEndpointForm form);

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

// The Proxmox creation of the job: runs on a task of its own, awaited in
// steps of wait (one second); a cancellation sets the client's stop request
// and waits for the task to end before it returns 1.
ConvertResult CreateProxmoxVM(ConversionJob& job, std::chrono::milliseconds wait = std::chrono::seconds(1));
