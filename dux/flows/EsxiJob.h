// The conversion job's ESXi half: the ESXi disk endpoints, the VMDK name
// check, the snapshots of running ESXi VMs, the disk added to an ESXi VM
// before its endpoint opens and the whole-VM flow into ESXi. Its own library
// (dux_job_esxi), so that a program without the vSphere client links the
// rest of the job.
#pragma once

#include "dux/job/ConvertJob.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VMConverter {
class Datastore;
}

// Registers the endpoint makers of kinds 5 and 6, the ESXi snapshots, the
// output step of kind 5 and the flows of kinds 5 and 6. Idempotent.
void RegisterEsxiConversions();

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
