// The platform table: one row per host type, with what the console, the
// conversion job and the window need to know of it. Code that asks "which
// converter talks to an ESXi host", "what does the console call Hyper-V" or
// "which endpoint writes a Proxmox disk" reads a row here instead of listing
// host types of its own. Adding a platform is a row here and its folder.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/endpoints/IDisk.h"
#include "dux/wizard/ConvertJob.h"

#include <memory>
#include <span>
#include <string>

// The console's host types (in_host_type, out_host_type).
enum class HostType { Unknown, Local, Esx, Win, Proxmox, Ovirt, Vbox };

// How the console finds the disk of a disk copy on a source host.
enum class ConsoleSource {
    None,       // the host is no source of the console
    LocalPath,  // in_file_name is a drive, a volume or a file of this machine
    DiskOfVm,   // in_file_name is the path of a disk of a listed VM, the VM's key opens it
    HostPath,   // in_file_name is a path on the host, opened without a VM
    NamedVm,    // in_vm_name names the VM, in_file_name one of its disks
};

// How the console writes a disk copy to a target host.
enum class ConsoleTarget {
    None,         // no disk copy to this host (VM-to-VM only)
    LocalPath,    // out_file_name on this machine
    NewDiskOfVm,  // a new disk attached to out_vm_name, then written
    HostPath,     // out_file_name on the host, written without a VM
    DiskOfVm,     // a new disk of out_vm_name, written by the endpoint
};

// How the console's whole-VM run writes a VM to a target host; the new VM's
// description goes with it.
enum class WholeVmRun {
    None,              // the host takes no whole VM
    CopyThenCreate,    // the disks are written as files, the VM is made around them
    CreateThenCopy,    // the VM is made first, each copy becomes a medium of it
    CreateThenRelist,  // the VM is made on the first host and read back, its disks are written into it
    CreateWithPaths,   // the VM is made with its disk paths, the disks are written to them
    Upload,            // the platform's own conversion uploads the disks
};

struct Platform {
    HostType host = HostType::Unknown;
    // The console's keyword (lower case); null for a platform the console
    // does not reach.
    const wchar_t* word = nullptr;
    // The convert types of the platform's disks and of its VMs (the same for
    // a platform with one kind); CONVERT_TYPE_NONE when it has none.
    ConvertType diskKind = CONVERT_TYPE_NONE;
    ConvertType vmKind = CONVERT_TYPE_NONE;
    // The type of the platform's records and converter (meaningless for the
    // local host, which has none).
    VMConverter::PlatformType records = VMConverter::ESXI;
    // The console's log line of a failed connection, for the source and for
    // the target (address, error text); null: no log line.
    const char* connectLog[2] = {nullptr, nullptr};
    ConsoleSource consoleSource = ConsoleSource::None;
    ConsoleTarget consoleTarget = ConsoleTarget::None;
    WholeVmRun wholeVm = WholeVmRun::None;
    // For a source of this platform, the whole-VM run disconnects the target
    // after the copy (a run that ends on its disks).
    bool disconnectsTarget = false;
    // For a source of this platform, a whole-VM run into files stops at the
    // first failed disk (the others write the rest).
    bool stopsAtFailedDisk = false;
    // For a source of this platform, the source disks are opened by their
    // file names and the target's keep their paths (the others the reverse).
    bool readsDisksByName = false;
    // The converter (null for the local host). Building the VirtualBox one
    // loads the bridge from the library folder.
    std::shared_ptr<VMConverter::IVMConverter> (*makeConverter)() = nullptr;
    // The connection record of address, user and password.
    std::shared_ptr<VMConverter::Connect> (*makeConnect)(const std::wstring& address, const std::wstring& user,
                                                         const std::wstring& password) = nullptr;
    // The endpoint on the disks of vm (key: its key in the converter's list);
    // null where the platform reads its disks without a VM.
    std::shared_ptr<IDisk> (*vmEndpoint)(const std::shared_ptr<VMConverter::IVMConverter>& converter,
                                         const std::wstring& key, const std::shared_ptr<VMConverter::VM>& vm) = nullptr;
    // The endpoint on a path of the host, without a VM.
    std::shared_ptr<IDisk> (*hostEndpoint)(const std::shared_ptr<VMConverter::IVMConverter>& converter) = nullptr;
    // The job's endpoint of either end of the platform's kinds; null where
    // the platform's job library registers its own.
    std::shared_ptr<IDisk> (*jobEndpoint)(const EndpointRequest& request) = nullptr;
    // The image type of a new disk of a VM target of the job; null where a
    // VM target writes no image of its own choosing.
    ImageFileType (*newDiskImage)(const VMConverter::HardDisk* disk) = nullptr;
    // The image type of every disk the window copies into an existing VM of
    // the platform, chosen with the VM; IMAGE_TYPE_UNKNOWN: the option pages
    // choose.
    ImageFileType vmDiskImage = IMAGE_TYPE_UNKNOWN;
    // A disk the window copies into an existing VM of the platform keeps the
    // source's path (its file name goes to the VM's folder).
    bool vmDiskKeepsInputPath = false;
    // The system of a console whole-VM run's new VM when out_vm_os is empty,
    // for a source of this platform; null: left empty.
    const wchar_t* wholeVmDefaultOs = nullptr;
};

// Every row, the local host first.
std::span<const Platform> Platforms();
// The row of a host type; null for Unknown.
const Platform* FindPlatform(HostType host);
// The row of a console keyword, compared without regard to case; null when
// the text is no keyword.
const Platform* FindPlatformByWord(const std::wstring& word);
// The row whose disk or VM kind is kind; null for the local and physical kinds.
const Platform* FindPlatformByKind(ConvertType kind);
// The row of a converter's platform type.
const Platform* FindPlatformByRecords(VMConverter::PlatformType records);

// Installs the converter and the VM endpoint of a row whose libraries not
// every program links: the ESXi client's SOAP code and the VirtualBox
// service's cannot share a program, so the job's libraries leave them out.
// Called before the rows are read, from the program's first thread.
void InstallPlatformMakers(HostType host, std::shared_ptr<VMConverter::IVMConverter> (*makeConverter)(),
                           decltype(Platform::vmEndpoint) vmEndpoint);
// The ESXi row's makers (target dux_hosts_esxi).
void InstallEsxiPlatform();

// Registers the job's endpoint makers of every row that has one.
void RegisterPlatformEndpoints();
