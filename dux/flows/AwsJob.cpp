// The AWS half of the conversion job over the AWS converter's operations.
#include "dux/flows/AwsJob.h"
#include "dux/flows/PlatformFlows.h"

#include "dux/hosts/Platforms.h"
#include "dux/kit/IVMConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"

#include <cwctype>
#include <mutex>

using namespace VMConverter;
using namespace dux_job;

namespace {

// Whether the converter is of the AWS row's records (the flow works through
// its operations).
bool IsAwsConverter(IVMConverter* converter)
{
    // The test goes by record type through the platform table, not by a cast to the converter
    // class. A null converter or an absent AWS row gives false, so a caller may dereference the
    // converter after a true result.
    const Platform* row = FindPlatformByRecords(ConnectAWS::Records());
    return converter != nullptr && row != nullptr && row->OwnsRecords(converter->GetType());
}

// Guards g_aws, which RegisterAwsOperations replaces and Operations copies. Touch g_aws only with
// this lock held.
std::mutex g_lock;
AwsOperations g_aws;

// Hands out a copy, so a flow keeps one consistent set of callables for its whole run, and the
// lock is not held through an export or import.
AwsOperations Operations()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_aws;
}

// The callable holds a reference to the job, so it must not be kept beyond the job's life.
ReportCallback Reporter(ConversionJob& job)
{
    return [&job](int level, const std::string& text, int percent) { job.Report(level, text, percent); };
}

// Asks the job anew at each call, so a cancel that comes while an export or import is running is
// seen at its next check. The reference to the job limits its life as in Reporter.
CancelCheck Canceller(ConversionJob& job)
{
    return [&job] { return job.IsCancelled(); };
}

// "sda1" -> "dev-sda-1": the device name as the export names its object.
std::wstring ExportedDeviceText(const std::wstring& path)
{
    // Without a slash the whole path is the device name; otherwise only what follows the last
    // slash counts, so "/dev/sda1" and "sda1" give the same text.
    std::wstring device = path.substr(path.find_last_of(L'/') == std::wstring::npos ? 0 : path.find_last_of(L'/') + 1);
    for (size_t i = 0; i < device.size(); ++i)
        if (std::iswdigit(device[i])) {
            // Only the first digit gets a hyphen: "sda10" becomes "sda-10". The break is needed,
            // since the insert moves that digit to i + 1, where the loop would meet it again and
            // go on inserting without end.
            device.insert(i, L"-");
            break;
        }
    return L"dev-" + device;
}

// The export of an AWS source into a fresh bucket: the objects become the
// inputs of the items.
ConvertResult ExportSource(ConversionJob& job, std::vector<ConvertItem>& items)
{
    AwsOperations aws = Operations();
    ConvertJobState& state = job.State();
    IVMConverter* converter = state.m_pConverterInput;
    if (!IsAwsConverter(converter)) {
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    const std::wstring bucket = aws.bucketName();
    if (!aws.createBucket(*converter, bucket)) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: Create bucket is fail - %s",
                     dux_formats::WideToUtf8(bucket).c_str());
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    std::vector<std::wstring> objects;
    if (!aws.instanceExport(*converter, state.m_inputVM.m_name, bucket, Reporter(job), Canceller(job), objects)) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: InstanceExport is fail - %s",
                     dux_formats::WideToUtf8(LastError(converter)).c_str());
        // A cancelled export also comes back as false; the job's own flag tells a cancel from a
        // real failure.
        return job.IsCancelled() ? CONVERT_CANCELLED : CONVERT_FAILED;
    }
    if (state.m_source.kind == Kind::Vm) {
        // One object per disk, in disk order: another count cannot be paired.
        const size_t disks = state.m_inputVM.m_vm ? state.m_inputVM.m_vm->m_disks.size() : 0;
        // A missing VM record counts as 0 disks, so any exported object then fails here and the
        // loop below never reaches the null record. The second comparison keeps objects[i] in
        // range for every item.
        if (objects.size() != disks || objects.size() < items.size()) {
            report_error(LogLevel::Error, -1,
                         "ERROR: CPPConverting::ConvertDisks: The export gave %d objects for %d disks",
                         int(objects.size()), int(disks));
            PostInvalid(job);
            return CONVERT_FAILED;
        }
        // An empty disk slot is skipped but still uses up its index, so the disks after it keep
        // their own objects.
        for (size_t i = 0; i < objects.size(); ++i)
            if (state.m_inputVM.m_vm->m_disks[i])
                state.m_inputVM.m_vm->m_disks[i]->m_path = objects[i];
        for (size_t i = 0; i < items.size(); ++i)
            items[i].pathInput = objects[i];
        return CONVERT_SUCCESS;
    }
    // A single disk is matched by name instead of by position, because the export covers the
    // instance and may give more objects than the one wanted.
    const std::wstring device = ExportedDeviceText(state.m_strInputPath);
    for (const std::wstring& object : objects) {
        // "dev-sda-1" must not take the object of "dev-sda-10".
        const size_t at = object.find(device);
        // When nothing was found this sum is meaningless, but the condition below tests at first
        // and never uses it then. For "dev-sda-1" found at 7 in "export-dev-sda-10", end is 7 + 9
        // = 16, where the digit 0 stands, so the object is passed over.
        const size_t end = at + device.size();
        if (at == std::wstring::npos || (end < object.size() && std::iswdigit(object[end])))
            continue;
        // Both the job's input path and the first item must name the object, or later steps would
        // still work with the device path.
        state.m_strInputPath = object;
        if (!items.empty())
            items[0].pathInput = object;
        return CONVERT_SUCCESS;
    }
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: No exported object of %s",
                 dux_formats::WideToUtf8(device).c_str());
    PostInvalid(job);
    return CONVERT_FAILED;
}

// The line must hold one %d, filled with the converter's type or -1 for none. A true result also
// promises a target VM record, which both flows dereference without asking again.
bool AwsTarget(ConversionJob& job, const char* line)
{
    IVMConverter* converter = job.State().m_pConverterOutput;
    if (IsAwsConverter(converter) && job.State().m_outputVM.m_vm)
        return true;
    report_error(LogLevel::Error, -1, line, converter ? int(converter->GetType()) : -1);
    PostInvalid(job);
    return false;
}

// Copies the disks into a bucket, imports them from there and then creates the VM. The bucket is
// needed only between the copy and the import, so every path after its creation deletes it.
ConvertResult ConverterAWS(ConversionJob& job, size_t)
{
    if (!AwsTarget(job, "ERROR: CPPConverting::ConverterAWS: Output converter don't type AWS - %d"))
        return CONVERT_FAILED;
    AwsOperations aws = Operations();
    ConvertJobState& state = job.State();
    IVMConverter& converter = *state.m_pConverterOutput;
    const ConvertEnd source = state.m_source;
    std::vector<SourceDisk> sources = SourceDisks(job);
    std::vector<std::shared_ptr<HardDisk>> targets = TargetDisks(job);
    std::vector<ConvertItem> items;
    // Sources and targets pair by index and the shorter list sets the count: 3 sources and 2
    // targets give 2 items. Here the source says which disk is the system disk; in the branch
    // below the target record does.
    if (source == ConvertEnd::Local(Kind::PhysicalMachine)) {
        // Every chosen disk: the import brings in every target disk.
        for (size_t i = 0; i < std::min(sources.size(), targets.size()); ++i)
            items.push_back({sources[i].path, targets[i]->m_path, IMAGE_TYPE_VHD_FIXED, sources[i].systemDisk});
    } else if (IntoCloudVm(source) && state.m_inputVM.m_vm) {
        for (size_t i = 0; i < std::min(sources.size(), targets.size()); ++i)
            items.push_back(
                {sources[i].path, targets[i]->m_path, IMAGE_TYPE_VHD_FIXED, uint8_t(targets[i]->m_isOsDisk)});
    } else {
        PostInvalid(job);
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterAWS: Input vm type is fail - %d",
                     state.m_inputVM.m_vm ? int(state.m_inputVM.m_vm->getType()) : -1);
        return CONVERT_FAILED;
    }
    // Must come before the bucket is looked up, which reads targets[0].
    if (targets.empty()) {
        PostInvalid(job);
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterAWS: Disk is empty");
        return CONVERT_FAILED;
    }
    const std::wstring bucket = aws.bucketOf(*targets[0]);
    if (!aws.createBucket(converter, bucket)) {
        PostInvalid(job);
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterAWS: Error creating bucket for VM disks.");
        return CONVERT_FAILED;
    }
    ConvertResult copied = job.ConvertDisks(items);
    if (copied != CONVERT_SUCCESS) {
        // The bucket is this job's: a copy that did not finish leaves no objects behind.
        aws.deleteBucket(converter, bucket);
        return copied;
    }
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CREATE_IMPORT"));
    // The import works on the target record's own disk list, not on the items, so whatever it
    // writes into those disks is there when CreateTargetVm runs afterwards.
    const bool imported =
        aws.importDisks(converter, state.m_outputVM.m_vm->m_disks, aws.subnetOf(*state.m_outputVM.m_vm),
                        state.m_outputVM.m_vm->m_guestFamily, Reporter(job), Canceller(job));
    // Runs before the import's result is looked at, so success, failure and cancel all remove the
    // bucket. A failed deletion does not change the job's result.
    aws.deleteBucket(converter, bucket);
    if (!imported) {
        PostInvalid(job);
        report_error(LogLevel::Error, -1,
                     "ERROR: CPPConverting::ConverterAWS: Failed to Import disks from S3. Converter error: %s.",
                     dux_formats::WideToUtf8(LastError(&converter)).c_str());
        return job.IsCancelled() ? CONVERT_CANCELLED : CONVERT_FAILED;
    }
    return CreateTargetVm(job, "INFO: CPPConverting::ConverterAWS: Create VM %s",
                          "ERROR: CPPConverting::ConverterAWS: Create VM - %s",
                          "ERROR: CPPConverting::ConverterAWS: Create VM");
}

// Brings one disk in through a bucket of its own, then either attaches it to an existing VM or
// creates a VM around it.
ConvertResult DiskIntoAws(ConversionJob& job, size_t)
{
    if (!AwsTarget(job, "ERROR: CPPConverting::Convert: Output converter don't type AWS - %d"))
        return CONVERT_FAILED;
    AwsOperations aws = Operations();
    ConvertJobState& state = job.State();
    IVMConverter& converter = *state.m_pConverterOutput;
    const std::wstring bucket = aws.bucketName();
    if (!aws.createBucket(converter, bucket)) {
        report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::Convert: Create bucket is fail - %s",
                     dux_formats::WideToUtf8(bucket).c_str());
        return CONVERT_FAILED;
    }
    std::shared_ptr<HardDisk> disk = aws.newDisk(bucket);
    disk->m_allocatedSize = state.m_ullInputUsedSize;
    disk->m_capacity = state.m_ullInputSize;
    disk->m_isOsDisk = true;
    // A name in the output entry means the VM is already there; an empty one means that this flow
    // has to create it.
    const bool existing = !state.m_outputVM.m_name.empty();
    // The subnet and platform chosen for the target; the region's first
    // subnet and Linux only where the target names none.
    std::wstring subnet = aws.subnetOf(*state.m_outputVM.m_vm);
    int32_t family = state.m_outputVM.m_vm->m_guestFamily;
    if (subnet.empty()) {
        std::vector<std::wstring> subnets;
        // A failed listing is only logged: the subnet stays empty and the import is tried with
        // that.
        if (!aws.subnets(converter, subnets))
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Error gettting subnets. %s",
                         dux_formats::WideToUtf8(LastError(&converter)).c_str());
        if (!subnets.empty())
            subnet = subnets.front();
    }
    if (family == 0)
        family = 2;
    std::wstring word = L"OsDisk";
    if (existing) {
        disk->m_isOsDisk = false;
        word = L"DataDisk";
    }
    AppendGuidSuffix(word);
    disk->m_fileName = word + L".vhd";
    // The copy writes to this path and the import gets the same record, so the bucket, the file
    // name and the path must agree: bucket "b1" gives "b1/OsDisk", the suffix and ".vhd".
    disk->m_path = bucket + L"/" + disk->m_fileName;
    ConvertResult copied = job.ConvertDisks({{state.m_strInputPath, disk->m_path, state.m_outputImageFormat, 1}});
    if (copied != CONVERT_SUCCESS) {
        aws.deleteBucket(converter, bucket);
        return copied;
    }
    // The list shares the record with disk, so what the import writes into it is seen by
    // AddVirtualDisk or CreateVM below.
    std::vector<std::shared_ptr<HardDisk>> disks = {disk};
    const bool imported = aws.importDisks(converter, disks, subnet, family, Reporter(job), Canceller(job));
    aws.deleteBucket(converter, bucket);
    if (!imported) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Error importing disks to EBS.");
        return job.IsCancelled() ? CONVERT_CANCELLED : CONVERT_FAILED;
    }
    bool done;
    if (existing) {
        done = converter.AddVirtualDisk(state.m_outputVM.m_name, disk, false);
    } else {
        // Added only after the import, so a run that fails earlier leaves the VM record without
        // this disk.
        state.m_outputVM.m_vm->m_disks.push_back(disk);
        std::wstring id;
        done = converter.CreateVM(state.m_outputVM.m_vm, id);
        // From here on the job's output entry names the VM that was just made.
        if (done)
            state.m_outputVM.m_name = id;
    }
    if (!done) {
        job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_VM"));
        job.Page().PostLog(JOB_LINE_ERROR, LastError(&converter));
        return CONVERT_FAILED;
    }
    PostSuccess(job);
    return CONVERT_SUCCESS;
}

} // namespace

void RegisterAwsOperations(AwsOperations operations)
{
    {
        // The inner block frees the lock before the registrations below, so no other function is
        // called with it held.
        std::lock_guard<std::mutex> lock(g_lock);
        g_aws = std::move(operations);
    }
    // The AWS row must be in the platform table; the result is dereferenced without a test.
    const Platform& aws = *FindPlatformByRecords(ConnectAWS::Records());
    // Disk and VM sources share one step, which tells them apart itself by the kind of the job's
    // source.
    RegisterSourceStep(aws.DiskEnd(), ExportSource);
    RegisterSourceStep(aws.VmEnd(), ExportSource);
    RegisterTargetFlow(aws.VmEnd(), WholeVmFlow(ConverterAWS));
    RegisterTargetFlow(aws.DiskEnd(), DiskIntoAws);
}
