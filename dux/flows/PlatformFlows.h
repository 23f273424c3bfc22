// What the platform steps and the target flows of the job share.
#pragma once

#include "dux/job/ConvertJob.h"
#include "dux/kit/IVMConverter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dux_job {

// The converter's last-error text ("" without a converter or an error).
std::wstring LastError(VMConverter::IVMConverter* converter);
// Posts "Invalid parameter." as an error line.
void PostInvalid(ConversionJob& job);
// "Error create virtual machine", then the target converter's last error
// (logged with withText) or, without one, bare logged (and "Invalid
// parameter." posted when invalidWithoutText).
void PostCreateFailure(ConversionJob& job, const char* withText, const char* bare, bool invalidWithoutText = true);

// A physical disk of this machine that holds a selected volume.
struct PhysicalDisk {
    uint32_t number = 0;
    uint8_t systemDisk = 0;
};
// In the order of their disk numbers.
std::vector<PhysicalDisk> SelectedPhysicalDisks(ConversionJob& job);

// One source disk of a whole-VM pass: a disk of the source VM, or a
// physical disk of this machine with a selected volume.
struct SourceDisk {
    std::wstring path;
    std::shared_ptr<VMConverter::HardDisk> disk; // null for a physical disk
    uint8_t systemDisk = 0;
};
std::vector<SourceDisk> SourceDisks(ConversionJob& job);
// The disks of the target record, in order.
std::vector<std::shared_ptr<VMConverter::HardDisk>> TargetDisks(ConversionJob& job);
bool Physical(ConversionJob& job);
// A source of this kind is a VM whose platform row sends it into a new cloud
// VM with its disks.
bool IntoCloudVm(ConvertEnd source);
std::wstring Lower(std::wstring text);
bool Contains(const std::wstring& text, const wchar_t* part);

void PostCreateVm(ConversionJob& job);
void PostSuccess(ConversionJob& job);
// "Creating virtual machine...", then CreateVM of the target record; its id
// becomes the output VM's name. info, withText and bare are the log lines of
// success and failure (PostCreateFailure).
ConvertResult CreateTargetVm(ConversionJob& job, const char* info, const char* withText, const char* bare,
                             bool invalidWithoutText = true);
// Reads the target's VM list after a creation; the listed record of the new
// VM replaces the description when replace is set.
void FindCreatedVm(ConversionJob& job, const char* listFail, const char* notFound, bool replace);
// Logs that the unfinished VM name (a run that did not copy all its disks
// made it) was removed from (from: "the host", ...), or names it and what it
// lacks when it is left there.
void RemoveUnfinishedVm(ConversionJob& job, bool removed, const std::wstring& name, const std::wstring& from,
                        size_t disks);
// Names the new VM a run left without all its disks, for its removal by hand.
void PostLeftIncomplete(ConversionJob& job, const std::wstring& name, size_t disks);
// False, with "Invalid parameter.", without a target converter or record.
bool NeedTarget(ConversionJob& job);
// A whole-VM flow that first, on its first pass, refuses a target place the
// host lacks (CheckTargetPlace, before anything is written) and says which
// disk the new VM boots from when the source VM's platform did not say
// (UnstatedBootDiskLine).
TargetFlow WholeVmFlow(TargetFlow flow);

// One disk onto a new VM (made first) or an existing one (ESXi, VirtualBox).
ConvertResult DiskOntoEsxiOrVBox(ConversionJob& job, size_t pass);

// The snapshot calls of a source platform; each true when done.
struct SourceSnapshots {
    std::function<bool(ConversionJob& job, std::wstring& id)> create;
    std::function<bool(ConversionJob& job, const std::wstring& id)> remove;
    // True when two disk records are at the same controller and place.
    std::function<bool(const VMConverter::HardDisk& a, const VMConverter::HardDisk& b)> samePlace;
    // The log line of a snapshot that remove did not delete (the text).
    const char* removeFailureLog = "WARNING: CPPConverting::DeleteSnapshot: Error deleting snapshot - %s";
};
void RegisterSourceSnapshots(VMConverter::PlatformType platform, SourceSnapshots calls);

} // namespace dux_job

// Registers the flows of every target kind whose converter is in this build.
void RegisterPlatformFlows();
