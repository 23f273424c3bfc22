// The console's record builders: the description of a new VM on the target
// platform made from the source VM's description, the image type of a new
// Hyper-V disk, and the console's failure and result lines of a VM-to-VM
// conversion.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/formats/ImageFile.h"

#include <memory>
#include <string>

namespace VMConverter {
class VM_HyperV;
class VM_ESX;
class KVM_VM;
class OracleVM;
} // namespace VMConverter

namespace CLI {

// A Proxmox target as the console describes it: the output file-type text of
// the command line rides along, for it decides the disks' image type.
class ProxmoxTarget : public VMConverter::ProxmoxVM {
public:
    std::wstring m_fileType;
};

// Each returns empty for an empty source. path of CreateVMHyperV: the folder
// with its closing backslash; of CreateVMESX: the datastore path ("[ds1] ").
std::shared_ptr<VMConverter::VM_HyperV> CreateVMHyperV(const std::shared_ptr<VMConverter::VM>& source,
                                                       const std::wstring& name, const std::wstring& path,
                                                       const std::wstring& os);
// Empty also when os is empty for a source that is not ESXi (with a line on
// standard error).
std::shared_ptr<VMConverter::VM_ESX> CreateVMESX(const std::shared_ptr<VMConverter::VM>& source,
                                                 const std::wstring& name, const std::wstring& path,
                                                 const std::wstring& os);
std::shared_ptr<ProxmoxTarget> CreateVMProxmox(const std::shared_ptr<VMConverter::VM>& source, const std::wstring& name,
                                               const std::wstring& storage, const std::wstring& node, int32_t vmid,
                                               const std::wstring& fileType, bool shrink);
std::shared_ptr<VMConverter::KVM_VM> CreateVMKVM(const std::shared_ptr<VMConverter::VM>& source,
                                                 const std::wstring& name, const std::wstring& cluster,
                                                 const std::wstring& templateName, const std::wstring& os,
                                                 const std::wstring& domain);
std::shared_ptr<VMConverter::OracleVM> CreateVMVBox(const std::shared_ptr<VMConverter::VM>& source,
                                                    const std::wstring& name);

// text with oldEnding replaced by newEnding; unchanged when it does not end so.
std::wstring ReplaceSuffix(const std::wstring& text, const std::wstring& oldEnding, const std::wstring& newEnding);

// The image type of a new Hyper-V disk; IMAGE_TYPE_UNKNOWN (with a warning)
// when none fits.
ImageFileType GetImageType(const std::shared_ptr<VMConverter::HardDisk>& disk);

// "can not create virtual machine" on standard error, and the log line.
void PrintVMFailed();

// A disk name from a source host as a file name of the target VM: the text
// after the last "/" or "\", without ":"; "disk" when nothing usable is left
// ("", ".", "..").
std::wstring SafeDiskName(const std::wstring& name);

// name, or its stem with "_1", "_2", ... before the extension, whichever is
// not yet in taken (compared without regard to case); the result is added.
std::wstring UniqueDiskName(const std::wstring& name, std::vector<std::wstring>& taken);

} // namespace CLI
