// The target flows of the conversion job: one pass of the per-VM loop into
// a new VM on each platform, and the single-disk flows of the disk-level pass.
#include "dux/flows/PlatformFlows.h"
#include "dux/flows/PlatformJob.h"

#include "dux/converters/AzureConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/hosts/Platforms.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>
#include <cwctype>

using namespace VMConverter;
using namespace dux_job;

namespace { } // namespace

namespace dux_job {

std::vector<SourceDisk> SourceDisks(ConversionJob& job)
{
    std::vector<SourceDisk> disks;
    ConvertJobState& state = job.State();
    if (state.m_source == ConvertEnd::Local(Kind::PhysicalMachine)) {
        for (const PhysicalDisk& physical : SelectedPhysicalDisks(job))
            disks.push_back({std::to_wstring(physical.number), nullptr, physical.systemDisk});
    } else if (state.m_inputVM.m_vm) {
        for (const auto& disk : state.m_inputVM.m_vm->m_disks)
            if (disk)
                disks.push_back({disk->m_path, disk, 0});
    }
    return disks;
}

bool Physical(ConversionJob& job) { return job.State().m_source == ConvertEnd::Local(Kind::PhysicalMachine); }

bool IntoCloudVm(ConvertEnd source)
{
    const Platform* row = FindPlatformOf(source);
    return row != nullptr && row->VmEnd() == source && row->vmIntoCloud;
}

// The entries share ownership with the target record, so a change made through this list is a
// change to the record's own disk. Without a target record the list is empty.
std::vector<std::shared_ptr<HardDisk>> TargetDisks(ConversionJob& job)
{
    std::vector<std::shared_ptr<HardDisk>> disks;
    if (job.State().m_outputVM.m_vm)
        for (const auto& disk : job.State().m_outputVM.m_vm->m_disks)
            if (disk)
                disks.push_back(disk);
    return disks;
}

// The returned function wraps flow with the checks of the first pass. Later passes go straight to
// flow, so the place check and the boot disk line come up once per job and not once per VM.
TargetFlow WholeVmFlow(TargetFlow flow)
{
    // The flow is moved into the lambda because the wrapper is registered and called long after
    // this function has returned.
    return [flow = std::move(flow)](ConversionJob& job, size_t pass) {
        IVMConverter* target = job.State().m_pConverterOutput;
        const auto& described = job.State().m_outputVM.m_vm;
        // The place check is skipped when the converter or the record is missing. That case is
        // left to the wrapped flow, which tests for both itself and reports the failure in its own
        // words.
        if (pass == 0 && target && described && !target->CheckTargetPlace(*described)) {
            const std::wstring reason = LastError(target);
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: No place for the new VM - %s",
                         dux_formats::WideToUtf8(reason).c_str());
            job.Page().PostLog(JOB_LINE_ERROR, L"The target host has no place for the new virtual machine" +
                                                   (reason.empty() ? std::wstring() : L": " + reason));
            return CONVERT_FAILED;
        }
        const auto& source = job.State().m_inputVM.m_vm;
        // A physical machine has no source VM record whose boot disk could be left unstated, so it
        // is passed over. An empty line means there is nothing to tell the user, and the pass goes
        // on either way.
        if (pass == 0 && source && !Physical(job))
            if (const std::wstring line = UnstatedBootDiskLine(*source); !line.empty()) {
                report_error(LogLevel::Info, -1, "INFO: CPPConverting::Convert: %s",
                             dux_formats::WideToUtf8(line).c_str());
                job.Page().PostLog(JOB_LINE_INFO, line);
            }
        return flow(job, pass);
    };
}

// The match is case-sensitive and may be anywhere in the text, not just at its end.
bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The text is taken by value, so the caller's string keeps its case. The mapping goes one wchar_t
// at a time and follows the current C locale.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

void PostCreateVm(ConversionJob& job)
{
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CREATE_VM"));
}

void PostSuccess(ConversionJob& job)
{
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
}

// A missing converter, a missing record and a failed CreateVM end in the same failure report. In
// these cases the output VM's name stays as it was, so ExistingVm does not take a failed creation
// for a VM. The info text needs one %s for the new id.
ConvertResult CreateTargetVm(ConversionJob& job, const char* info, const char* withText, const char* bare,
                             bool invalidWithoutText)
{
    ConvertJobState& state = job.State();
    PostCreateVm(job);
    std::wstring id;
    if (state.m_pConverterOutput == nullptr || !state.m_outputVM.m_vm ||
        !state.m_pConverterOutput->CreateVM(state.m_outputVM.m_vm, id)) {
        PostCreateFailure(job, withText, bare, invalidWithoutText);
        return CONVERT_FAILED;
    }
    // From here on ExistingVm is true for this job, because it tests just this name. A later
    // single-disk pass on the same state therefore adds to this VM and makes no second one.
    state.m_outputVM.m_name = id;
    report_error(LogLevel::Info, -1, info, dux_formats::WideToUtf8(id).c_str());
    PostSuccess(job);
    return CONVERT_SUCCESS;
}

// The target converter must not be null here. A list that cannot be read or lacks the VM is a
// warning and not a failure: the VM has been created, and the caller goes on with the id and
// description it has.
void FindCreatedVm(ConversionJob& job, const char* listFail, const char* notFound, bool replace)
{
    ConvertJobState& state = job.State();
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    if (!state.m_pConverterOutput->GetVMListInfo(vms))
        report_error(LogLevel::Warning, -1, listFail,
                     dux_formats::WideToUtf8(LastError(state.m_pConverterOutput)).c_str());
    // The list is searched by the id that CreateTargetVm stored as the name, not by the display
    // name in the record. After a failed listing the map is searched all the same, so the second
    // warning can follow the first.
    auto found = vms.find(state.m_outputVM.m_name);
    if (found == vms.end() || !found->second) {
        report_error(LogLevel::Warning, -1, "%s", notFound);
        return;
    }
    if (replace) {
        state.m_outputVM.m_name = found->first;
        state.m_outputVM.m_vm = found->second;
    }
}

// Nothing is removed here. The caller does the removal and passes its outcome as removed, usually
// by calling RemoveVM within the argument list, so the attempt is over before the first line is
// logged. The place in from is used for the success text, and the disk count for the failure text.
void RemoveUnfinishedVm(ConversionJob& job, bool removed, const std::wstring& name, const std::wstring& from,
                        size_t disks)
{
    if (removed) {
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::Convert: Removed the unfinished VM %s",
                     dux_formats::WideToUtf8(name).c_str());
        job.Page().PostLog(JOB_LINE_INFO,
                           L"The unfinished virtual machine " + name + L" was removed from " + from + L".");
        return;
    }
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Could not remove the unfinished VM %s",
                 dux_formats::WideToUtf8(name).c_str());
    job.Page().PostLog(JOB_LINE_ERROR, L"The unfinished virtual machine " + name +
                                           L" could not be removed; not all of its " + std::to_wstring(disks) +
                                           L" disks hold their source, and it should be removed by hand.");
}

// This is for targets where the VM exists before its disks are filled and the flow does not take
// it away again. It just reports; disks is the number of disks the pass set out to copy.
void PostLeftIncomplete(ConversionJob& job, const std::wstring& name, size_t disks)
{
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: VM %s left without all its disks",
                 dux_formats::WideToUtf8(name).c_str());
    job.Page().PostLog(JOB_LINE_ERROR, L"The virtual machine " + name + L" is left on the host without all of its " +
                                           std::to_wstring(disks) +
                                           L" disks holding their source; it is incomplete and should be removed by "
                                           L"hand.");
}

// After a true result the flows use the converter and the record without testing them again, so
// this call has to come before the first such use.
bool NeedTarget(ConversionJob& job)
{
    if (job.State().m_pConverterOutput != nullptr && job.State().m_outputVM.m_vm)
        return true;
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: No target converter or VM description");
    PostInvalid(job);
    return false;
}

} // namespace dux_job

namespace {

// ------------------------------------------------------------ whole VMs

ConvertResult ConverterVMtoVM(ConversionJob& job, size_t)
{
    // Here the disks are written first and the VM is created from them afterwards, the reverse of
    // ConvertVBox. That order is what lets a failed copy be undone by deleting files alone.
    if (!NeedTarget(job))
        return CONVERT_FAILED;
    std::vector<SourceDisk> sources = SourceDisks(job);
    std::vector<std::shared_ptr<HardDisk>> targets = TargetDisks(job);
    // Sources and targets are paired by index below, so the counts must agree. With three sources
    // and two targets, targets[2] would be read past the end. The refusal comes before anything is
    // written.
    if (sources.size() != targets.size()) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterVMtoVM: Size does not match");
        return CONVERT_FAILED;
    }
    std::vector<ConvertItem> items;
    for (size_t i = 0; i < sources.size(); ++i)
        items.push_back({sources[i].path, targets[i]->m_path, GetImageType(job, targets[i].get()),
                         uint8_t(targets[i]->m_isOsDisk)});
    ConvertResult copied = job.ConvertDisks(items);
    if (copied != CONVERT_SUCCESS) {
        // The VM is made after its disks: a failed or cancelled copy leaves
        // no VM, and the disk files written whole before it go too.
        size_t kept = 0;
        // An output whose LeftBehind text is not empty after the deletion could not be removed,
        // and it adds one to kept. With three outputs and one left behind, kept is 1 and the line
        // below is posted as an error; with kept at 0 it is an info line.
        for (const auto& output : job.WrittenOutputs()) {
            job.DeleteOutput(*output);
            kept += !output->LeftBehind().empty();
        }
        const std::wstring name = job.State().m_outputVM.m_vm->m_name;
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterVMtoVM: VM %s not made, %zu disk files kept",
                     dux_formats::WideToUtf8(name).c_str(), kept);
        job.Page().PostLog(kept ? JOB_LINE_ERROR : JOB_LINE_INFO,
                           L"The virtual machine " + name + L" was not made on the Hyper-V host; " +
                               (kept ? std::wstring(L"the disk files named above could not be removed.")
                                     : L"the " + std::to_wstring(job.WrittenOutputs().size()) +
                                           L" disk files written whole for it were removed."));
        // The copy's own result is passed on, so a cancelled job stays CONVERT_CANCELLED and does
        // not turn into a failure.
        return copied;
    }
    return CreateTargetVm(job, "INFO: CPPConverting::ConverterVMtoVM: Create VM %s",
                          "ERROR: CPPConverting::ConverterVMtoVM: Create VM - %s",
                          "ERROR: CPPConverting::ConverterVMtoVM: Create VM");
}

// The storage account of an Azure target and the container of its blobs.
bool AzureStorage(ConversionJob& job, const char* fail, const char* bare, std::wstring& endpoint,
                  std::wstring& accountId, std::wstring& container)
{
    // The caller must have checked the target record, which is read here without a test. The three
    // output strings are ready for use when the result is true. The endpoint then ends in a slash
    // unless it is empty, and the container name is in lower case.
    ConvertJobState& state = job.State();
    auto* azure = dynamic_cast<AzureConverter*>(state.m_pConverterOutput);
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CREATE_STORAGE"));
    // The resource group of the target: the record's own field, else its location.
    const auto* target = dynamic_cast<const VM_Azure*>(state.m_outputVM.m_vm.get());
    const std::wstring group = target != nullptr && !target->m_resourceGroup.empty()
                                   ? target->m_resourceGroup
                                   : state.m_outputVM.m_vm->m_location;
    // A converter of another type makes the cast null and takes the same path as a failed
    // creation. The error text is then read through the base pointer, since azure may be null.
    if (azure == nullptr || !azure->CreateStorageAccount(group, endpoint)) {
        job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_STORAGE"));
        std::wstring text = LastError(state.m_pConverterOutput);
        if (!text.empty()) {
            report_error(LogLevel::Error, -1, fail, dux_formats::WideToUtf8(text).c_str());
            job.Page().PostLog(JOB_LINE_ERROR, text);
        } else {
            report_error(LogLevel::Error, -1, "%s", bare);
        }
        return false;
    }
    // The account id is looked up with the endpoint as CreateStorageAccount returned it. The
    // closing slash is added further down, after this call.
    if (!GetAzureStorageAccountId(job, endpoint, accountId)) {
        job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_STORAGE"));
        return false;
    }
    PostSuccess(job);
    // The container is named after the VM. Azure wants at least three characters and no capitals
    // in a container name, so a VM called "VM" becomes "VM01" and then "vm01", while "Web" just
    // becomes "web".
    container = state.m_outputVM.m_vm->m_name;
    if (container.size() < 3)
        container += L"01";
    container = Lower(container);
    // Callers join endpoint, container and file name by plain concatenation, so the slash between
    // the first two has to be there exactly once.
    if (!endpoint.empty() && endpoint.back() != L'/')
        endpoint += L'/';
    return true;
}

// The disk describes a managed disk to be made from the blob at url. The url may be empty when the
// blob's name depends on the file name made here; the caller must then set m_path and m_id itself,
// as DiskIntoAzure does.
std::shared_ptr<HardDiskAzure> NewAzureDisk(const std::wstring& url, const std::wstring& accountId, bool os,
                                            const std::wstring& generation)
{
    auto disk = std::make_shared<HardDiskAzure>();
    disk->m_path = disk->m_id = url; // the blob the managed disk is made from
    disk->m_storageAccountId = accountId;
    disk->m_lun = -1;
    disk->m_isOsDisk = os;
    disk->m_fileName = os ? L"OS_Disk_" : L"DataDisk_";
    // The generation belongs to the disk the VM boots from, so a data disk keeps its default even
    // when the caller passes one.
    if (os)
        disk->m_hyperVGeneration = generation;
    // The suffix goes onto the prefix chosen above, so this must come after the assignment. It
    // keeps the names of several data disks apart, which would otherwise all be "DataDisk_".
    AppendGuidSuffix(disk->m_fileName);
    return disk;
}

ConvertResult ConverterAzure(ConversionJob& job, size_t)
{
    ConvertJobState& state = job.State();
    // The target converter is of the Azure row's records.
    const Platform* azure = FindPlatformByRecords(ConnectAzure::Records());
    if (state.m_pConverterOutput == nullptr || azure == nullptr ||
        !azure->OwnsRecords(state.m_pConverterOutput->GetType()) || !state.m_outputVM.m_vm) {
        report_error(LogLevel::Error, -1,
                     "ERROR: CPPConverting::ConverterAzure: Output converter don't type Azure - %d",
                     state.m_pConverterOutput ? int(state.m_pConverterOutput->GetType()) : -1);
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    std::wstring endpoint, accountId, container;
    if (!AzureStorage(job, "ERROR: CPPConverting::ConverterAzure: CreateStorageAccount - %s",
                      "ERROR: CPPConverting::ConverterAzure: CreateStorageAccount error", endpoint, accountId,
                      container))
        return CONVERT_FAILED;
    VM& target = *state.m_outputVM.m_vm;
    const auto* azureTarget = dynamic_cast<const VM_Azure*>(&target);
    const std::wstring generation = azureTarget ? azureTarget->m_hyperVGeneration : L"";
    auto url = [&](const std::wstring& file) { return endpoint + container + L"/" + file; };

    std::vector<ConvertItem> items;
    std::vector<std::shared_ptr<HardDisk>> disks;
    const ConvertEnd source = state.m_source;
    if (source == ConvertEnd::Local(Kind::PhysicalMachine)) {
        for (const PhysicalDisk& physical : SelectedPhysicalDisks(job)) {
            std::wstring blob = url(L"HDD" + std::to_wstring(physical.number) + L".vhd");
            disks.push_back(NewAzureDisk(blob, accountId, physical.systemDisk != 0, generation));
            items.push_back({std::to_wstring(physical.number), blob, IMAGE_TYPE_VHD_FIXED, physical.systemDisk});
        }
    } else if (IntoCloudVm(source) && state.m_inputVM.m_vm) {
        const bool osOnly = FindPlatformOf(source)->vmIntoAzureOsDiskOnly;
        auto& sourceDisks = state.m_inputVM.m_vm->m_disks;
        if (!osOnly)
            for (const auto& t : target.m_disks)
                for (const auto& s : sourceDisks)
                    if (t && s && s->m_fileName == t->m_fileName)
                        s->m_isOsDisk = t->m_isOsDisk;
        int data = 0;
        for (const auto& s : sourceDisks) {
            if (!s || (osOnly && !s->m_isOsDisk))
                continue;
            std::wstring blob = url(s->m_isOsDisk ? L"DiskOS.vhd" : L"DataDisk" + std::to_wstring(++data) + L".vhd");
            disks.push_back(NewAzureDisk(blob, accountId, s->m_isOsDisk, generation));
            items.push_back({s->m_path, blob, IMAGE_TYPE_VHD_FIXED, uint8_t(s->m_isOsDisk)});
        }
    } else {
        PostInvalid(job);
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterAzure: Input vm type is fail - %d",
                     state.m_inputVM.m_vm ? int(state.m_inputVM.m_vm->getType()) : -1);
        return CONVERT_FAILED;
    }
    target.m_disks = disks;
    ConvertResult copied = job.ConvertDisks(items);
    if (copied != CONVERT_SUCCESS)
        return copied;
    return CreateTargetVm(job, "INFO: CPPConverting::ConverterAzure: Create VM %s",
                          "ERROR: CPPConverting::ConverterAzure: Create VM - %s",
                          "ERROR: CPPConverting::ConverterAzure: Create VM");
}

ConvertResult ConverterKVM(ConversionJob& job, size_t)
{
    if (!NeedTarget(job))
        return CONVERT_FAILED;
    ConvertJobState& state = job.State();
    std::vector<std::shared_ptr<HardDisk>> targets = TargetDisks(job);
    std::vector<ConvertItem> items;
    if (state.m_inputVM.m_vm && state.m_source.IsWhole() && !Physical(job)) {
        for (const SourceDisk& s : SourceDisks(job))
            items.push_back({s.path, L"", IMAGE_TYPE_QCOW2_V2, 1});
    } else if (Physical(job)) {
        std::vector<SourceDisk> sources = SourceDisks(job);
        for (size_t i = 0; i < std::min(sources.size(), targets.size()); ++i)
            items.push_back({sources[i].path, targets[i]->m_path, IMAGE_TYPE_UNKNOWN, uint8_t(targets[i]->m_isOsDisk)});
    } else {
        for (const auto& t : targets)
            items.push_back({state.m_strInputPath, t->m_path, IMAGE_TYPE_UNKNOWN, uint8_t(t->m_isOsDisk)});
    }
    ConvertResult copied = job.ConvertDisks(items);
    // The VM is made with the first disk (its id is then known).
    if (copied != CONVERT_SUCCESS && state.m_source.IsWhole() && !state.m_outputVM.m_name.empty())
        PostLeftIncomplete(job, state.m_outputVM.m_vm->m_name, items.size());
    auto* kvm = dynamic_cast<KVMConverter*>(state.m_pConverterOutput);
    auto* record = dynamic_cast<KVM_VM*>(state.m_outputVM.m_vm.get());
    if (copied == CONVERT_SUCCESS && kvm != nullptr && record != nullptr && record->m_installVirtio) {
        job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_MESSAGE_INSTALLING_DRIVERS"));
        job.Page().PostProgress(0);
        kvm->InstallWinVirtioDrivers(*record, [&job](int percent, const std::string& text) {
            job.Report(0, {}, percent);
            job.Report(JOB_LINE_INFO, text, percent);
        });
        PostSuccess(job);
    }
    return copied;
}

// The work is done by the VirtualBox converter's CloseIO, so call this after the copy. With
// another converter, or none, the cast is null and nothing is posted.
void ShrinkVBoxDisks(ConversionJob& job)
{
    auto* vbox = dynamic_cast<OracleVBoxConverter*>(job.State().m_pConverterOutput);
    if (vbox == nullptr)
        return;
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_MESSAGE_SHRINKING_DISKS"));
    vbox->CloseIO();
    PostSuccess(job);
}

ConvertResult ConvertVBox(ConversionJob& job, size_t)
{
    if (!NeedTarget(job))
        return CONVERT_FAILED;
    ConvertJobState& state = job.State();
    PostCreateVm(job);
    std::wstring id;
    if (!state.m_pConverterOutput->CreateVM(state.m_outputVM.m_vm, id)) {
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::ConvertVBox: Error aiming to create VM ");
        job.Page().PostLog(JOB_LINE_INFO, L"Error aiming to create VM ");
        return CONVERT_FAILED;
    }
    state.m_outputVM.m_name = id;
    report_error(LogLevel::Info, -1, "INFO: CPPConverting::ConvertVBox: Create VM %s",
                 dux_formats::WideToUtf8(id).c_str());
    PostSuccess(job);

    std::vector<ConvertItem> items;
    std::vector<std::shared_ptr<HardDisk>> targets = TargetDisks(job);
    const ConvertEnd source = state.m_source;
    if (source == ConvertEnd::Local(Kind::File)) {
        items.push_back({state.m_strInputPath, state.m_strInputPath, IMAGE_TYPE_UNKNOWN, 1});
    } else if (Physical(job)) {
        std::vector<SourceDisk> sources = SourceDisks(job);
        for (size_t i = 0; i < std::min(sources.size(), targets.size()); ++i)
            items.push_back({sources[i].path, targets[i]->m_path, IMAGE_TYPE_UNKNOWN, uint8_t(targets[i]->m_isOsDisk)});
    } else if (state.m_inputVM.m_vm && source.IsWhole()) {
        for (const SourceDisk& s : SourceDisks(job))
            items.push_back({s.path, s.disk->m_fileName,
                             s.disk->m_provisioning == 2 ? IMAGE_TYPE_VDI_GROWABLE : IMAGE_TYPE_VDI_PREALLOCATED, 1});
    } else {
        for (const auto& t : targets)
            items.push_back({state.m_strInputPath, t->m_path, IMAGE_TYPE_UNKNOWN, uint8_t(t->m_isOsDisk)});
    }
    ConvertResult copied = job.ConvertDisks(items);
    ShrinkVBoxDisks(job);
    if (copied != CONVERT_SUCCESS)
        PostLeftIncomplete(job, state.m_outputVM.m_vm->m_name, items.size());
    return copied;
}

// A path such as vm-100-disk-0.qcow2 gives QCOW2 version 3. A path without that part gives the
// unknown type, and so does one with the extension in capitals.
ImageFileType ProxmoxTypeOfPath(const std::wstring& path)
{
    return Contains(path, L".qcow2") ? IMAGE_TYPE_QCOW2_V3 : IMAGE_TYPE_UNKNOWN;
}

ConvertResult ConverterProxmox(ConversionJob& job, size_t)
{
    if (!NeedTarget(job))
        return CONVERT_FAILED;
    ConvertJobState& state = job.State();
    auto* proxmox = dynamic_cast<ProxmoxConverter*>(state.m_pConverterOutput);
    auto* record = dynamic_cast<ProxmoxVM*>(state.m_outputVM.m_vm.get());
    if (proxmox == nullptr || record == nullptr) {
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    if (state.m_source.IsWhole()) {
        PostCreateVm(job);
        ConvertResult created = CreateProxmoxVM(job);
        if (created == CONVERT_CANCELLED && proxmox->RemoveVM(*record)) {
            // The node may have made the VM before the creation was given up.
            RemoveUnfinishedVm(job, true, std::to_wstring(record->m_vmId) + L" (" + record->m_name + L")",
                               L"the Proxmox node with its volumes", record->m_disks.size());
        }
        if (created != CONVERT_SUCCESS)
            return created;
        proxmox->UpdateDiskPaths(*record);
    }
    std::vector<SourceDisk> sources = SourceDisks(job);
    std::vector<std::shared_ptr<HardDisk>> targets = TargetDisks(job);
    std::vector<ConvertItem> items;
    if (Physical(job)) {
        for (size_t i = 0; i < std::min(sources.size(), targets.size()); ++i)
            items.push_back({sources[i].path, targets[i]->m_path, ProxmoxTypeOfPath(targets[i]->m_path),
                             uint8_t(targets[i]->m_isOsDisk)});
    } else if (state.m_inputVM.m_vm && state.m_source.IsWhole()) {
        // Disks are paired by position: another count would copy nothing
        // and pass for a converted VM.
        if (sources.size() != targets.size()) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterProxmox: Size does not match");
            job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM"));
            RemoveUnfinishedVm(job, proxmox->RemoveVM(*record),
                               std::to_wstring(record->m_vmId) + L" (" + record->m_name + L")",
                               L"the Proxmox node with its volumes", targets.size());
            return CONVERT_FAILED;
        }
        for (size_t i = 0; i < sources.size(); ++i)
            items.push_back({sources[i].path, targets[i]->m_path,
                             Contains(targets[i]->m_extension, L"raw") ? IMAGE_TYPE_RAW_KVM : IMAGE_TYPE_QCOW2_V3, 1});
    } else {
        for (const auto& t : targets)
            items.push_back({state.m_strInputPath, t->m_path, ProxmoxTypeOfPath(t->m_path), uint8_t(t->m_isOsDisk)});
    }
    const ConvertResult copied = job.ConvertDisks(items);
    if (copied != CONVERT_SUCCESS && state.m_source.IsWhole())
        RemoveUnfinishedVm(job, proxmox->RemoveVM(*record),
                           std::to_wstring(record->m_vmId) + L" (" + record->m_name + L")",
                           L"the Proxmox node with its volumes", items.size());
    return copied;
}

// ------------------------------------------------------------ single disks

ConvertItem SingleItem(ConversionJob& job, const std::wstring& output)
{
    // The single-disk flows copy the job's input as a whole in the chosen output format. The last
    // field, which whole-VM flows often fill from m_isOsDisk, is fixed at 1.
    return {job.State().m_strInputPath, output, job.State().m_outputImageFormat, 1};
}

// The name is filled either by the job's settings or by an earlier creation, so the answer can
// change during a flow. Ask before creating a VM if the difference matters afterwards.
bool ExistingVm(ConversionJob& job) { return !job.State().m_outputVM.m_name.empty(); }

} // namespace

ConvertResult dux_job::DiskOntoEsxiOrVBox(ConversionJob& job, size_t)
{
    ConvertJobState& state = job.State();
    if (!ExistingVm(job)) {
        if (!NeedTarget(job))
            return CONVERT_FAILED;
        if (CreateTargetVm(job, "INFO: CPPConverting::Convert: Create VM %s",
                           "ERROR: CPPConverting::Convert: Create VM %s",
                           "ERROR: CPPConverting::Convert: Create VM error", false) != CONVERT_SUCCESS)
            return CONVERT_FAILED;
        FindCreatedVm(job, "WARNING: CPPConverting::Convert: GetVMListInfo is fail - %s",
                      "WARNING: CPPConverting::Convert: Error found vm", false);
    }
    ConvertResult copied = job.ConvertDisks({SingleItem(job, state.m_strOutputPath)});
    return copied;
}

namespace {

// A disk into an existing VirtualBox VM is compacted after its copy.
ConvertResult DiskOntoVBox(ConversionJob& job, size_t pass)
{
    const ConvertResult copied = DiskOntoEsxiOrVBox(job, pass);
    if (copied == CONVERT_SUCCESS)
        ShrinkVBoxDisks(job);
    return copied;
}

} // namespace

namespace {

// The disk is copied first, so a failed or cancelled copy returns before a VM is changed or
// created. Afterwards the finished file is attached to the existing VM, or put into the record
// from which a new one is made.
ConvertResult ConverterDiskToVM(ConversionJob& job, size_t)
{
    ConvertJobState& state = job.State();
    ConvertResult copied = job.ConvertDisks({SingleItem(job, state.m_strOutputPath)});
    if (copied != CONVERT_SUCCESS)
        return copied;
    auto disk = std::make_shared<HardDiskHyperV>();
    disk->m_path = state.m_strOutputPath;
    disk->m_controllerNumber = 1000;
    IVMConverter* converter = state.m_pConverterOutput;
    if (ExistingVm(job)) {
        job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ATTACH"));
        // A null converter takes the same path as a refused attachment. LastError gives an empty
        // text for it, which leads to the "Invalid parameter." line.
        if (converter == nullptr || !converter->AddVirtualDisk(state.m_outputVM.m_name, disk, false)) {
            job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_ATTACH"));
            std::wstring text = LastError(converter);
            if (!text.empty()) {
                report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterDiskToVM: Attach disk - %s",
                             dux_formats::WideToUtf8(text).c_str());
                job.Page().PostLog(JOB_LINE_ERROR, text);
            } else {
                report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterDiskToVM: Attach disk");
                PostInvalid(job);
            }
            return CONVERT_FAILED;
        }
        PostSuccess(job);
        return CONVERT_SUCCESS;
    }
    // The record is needed just for a new VM; attaching works with the name alone. That is why
    // this test stands here and not at the top.
    if (!NeedTarget(job))
        return CONVERT_FAILED;
    state.m_outputVM.m_vm->m_disks.push_back(disk);
    return CreateTargetVm(job, "INFO: CPPConverting::ConverterDiskToVM: Create VM %s",
                          "ERROR: CPPConverting::ConverterDiskToVM: Create VM - %s",
                          "ERROR: CPPConverting::ConverterDiskToVM: Create VM");
}

// Storage comes first, then the blob is written, and last the disk is added to the existing VM or
// a new VM is created from it.
ConvertResult DiskIntoAzure(ConversionJob& job, size_t)
{
    ConvertJobState& state = job.State();
    if (!NeedTarget(job))
        return CONVERT_FAILED;
    std::wstring endpoint, accountId, container;
    if (!AzureStorage(job, "ERROR: CPPConverting::Convert: CreateStorageAccount - %s",
                      "ERROR: CPPConverting::Convert: CreateStorageAccount error", endpoint, accountId, container))
        return CONVERT_FAILED;
    // This also settles the role of the disk. On an existing VM it becomes a data disk without a
    // generation; for a new VM it is the OS disk and takes the generation of the target record.
    const bool existing = ExistingVm(job);
    const auto* target = dynamic_cast<const VM_Azure*>(state.m_outputVM.m_vm.get());
    auto disk = NewAzureDisk(L"", accountId, !existing, target && !existing ? target->m_hyperVGeneration : L"");
    // The blob is named after the generated file name, which exists just after NewAzureDisk
    // returns, so the empty url passed above is filled in here. A new VM's blob is thus OS_Disk_,
    // the suffix and .vhd. Both fields must hold the same url.
    disk->m_path = disk->m_id = endpoint + container + L"/" + disk->m_fileName + L".vhd";
    // The record must hold the disk before CreateTargetVm passes it to CreateVM.
    state.m_outputVM.m_vm->m_disks.push_back(disk);
    ConvertResult copied = job.ConvertDisks({SingleItem(job, disk->m_path)});
    if (copied != CONVERT_SUCCESS)
        return copied;
    if (existing) {
        if (!state.m_pConverterOutput->AddVirtualDisk(state.m_outputVM.m_name, disk, false)) {
            job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_VM"));
            std::wstring text = LastError(state.m_pConverterOutput);
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Add virtual failed - %s",
                         dux_formats::WideToUtf8(text).c_str());
            job.Page().PostLog(JOB_LINE_ERROR, text);
            return CONVERT_FAILED;
        }
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::Convert: Virtual disk succesfully added %s",
                     dux_formats::WideToUtf8(disk->m_path).c_str());
        PostSuccess(job);
        return CONVERT_SUCCESS;
    }
    return CreateTargetVm(job, "INFO: CPPConverting::Convert: Create VM %s",
                          "ERROR: CPPConverting::Convert: Create VM - %s", "ERROR: CPPConverting::Convert: Create VM");
}

// A disk this run added and could not fill is taken off the VM again: a
// part-written disk must not stay attached as if it held the source.
void RemoveAddedProxmoxDisk(ConversionJob& job, ProxmoxConverter& proxmox, const std::wstring& path)
{
    // The removal is done first, as an argument, and its outcome is what gets reported. The path
    // tells which of the VM's disks is meant.
    ReportUnfinishedDisk(job, proxmox.RemoveVirtualDisk(job.State().m_outputVM.m_name, path), path,
                         L"the virtual machine");
}

ConvertResult DiskOntoProxmox(ConversionJob& job, size_t)
{
    ConvertJobState& state = job.State();
    auto* proxmox = dynamic_cast<ProxmoxConverter*>(state.m_pConverterOutput);
    auto* record = dynamic_cast<ProxmoxVM*>(state.m_outputVM.m_vm.get());
    // Without a target there is nothing to copy into: that is a failure,
    // not an empty success.
    if (proxmox == nullptr || record == nullptr) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: No Proxmox target VM");
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    // With no VM named yet, one is created first, and its failure or cancellation is returned as
    // it is. The disk is added in both cases.
    if (!ExistingVm(job)) {
        PostCreateVm(job);
        ConvertResult created = CreateProxmoxVM(job);
        if (created != CONVERT_SUCCESS)
            return created;
    }
    auto disk = std::make_shared<ProxmoxHardDisk>();
    const ImageFileType format = state.m_outputImageFormat;
    // Both QCOW2 versions ask for a qcow2 volume; other formats ask for a raw one.
    disk->m_extension = format == IMAGE_TYPE_QCOW2_V2 || format == IMAGE_TYPE_QCOW2_V3 ? L"qcow2" : L"raw";
    disk->m_capacity = state.m_ullInputSize;
    disk->m_storage = record->m_storage;
    // The new disk's path is the output of the copy below, so a call that reports success but
    // leaves the path empty counts as a failure too.
    if (!proxmox->AddVirtualDisk(state.m_outputVM.m_name, disk, true) || disk->m_path.empty()) {
        job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE"));
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Error add disk to VM %s",
                     dux_formats::WideToUtf8(state.m_outputVM.m_name).c_str());
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    proxmox->UpdateDiskPaths(*record);
    ConvertResult copied = job.ConvertDisks({SingleItem(job, disk->m_path)});
    // Just the disk added by this pass is taken off. The VM stays, whether it was there before or
    // was created above.
    if (copied != CONVERT_SUCCESS)
        RemoveAddedProxmoxDisk(job, *proxmox, disk->m_path);
    return copied;
}

} // namespace

void RegisterPlatformFlows()
{
    const Platform& hyperv = *FindPlatformByRecords(ConnectHyperV::Records());
    const Platform& azure = *FindPlatformByRecords(ConnectAzure::Records());
    const Platform& ovirt = *FindPlatformByRecords(KVMConnect::Records());
    const Platform& vbox = *FindPlatformByRecords(OracleVBoxConnect::Records());
    const Platform& proxmox = *FindPlatformByRecords(ProxmoxConnect::Records());
    RegisterTargetFlow(hyperv.VmEnd(), WholeVmFlow(ConverterVMtoVM));
    RegisterTargetFlow(azure.VmEnd(), WholeVmFlow(ConverterAzure));
    RegisterTargetFlow(ovirt.VmEnd(), WholeVmFlow(ConverterKVM));
    RegisterTargetFlow(vbox.VmEnd(), WholeVmFlow(ConvertVBox));
    RegisterTargetFlow(proxmox.VmEnd(), WholeVmFlow(ConverterProxmox));
    RegisterTargetFlow(vbox.DiskEnd(), DiskOntoVBox);
    RegisterTargetFlow(hyperv.DiskEnd(), ConverterDiskToVM);
    RegisterTargetFlow(azure.DiskEnd(), DiskIntoAzure);
    RegisterTargetFlow(proxmox.DiskEnd(), DiskOntoProxmox);
}
