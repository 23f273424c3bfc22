// The platform steps of the conversion job: the endpoint makers, the image
// type of a target disk, the VMDK name check, the Azure account lookup, the
// snapshots and synchronisation of running sources, the output steps of the
// ESXi and oVirt disks and the upload into oVirt.
#include "dux/flows/PlatformJob.h"
#include "dux/flows/PlatformFlows.h"

#include "dux/converters/AzureConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/endpoints/HyperVDisk.h"
#include "dux/formats/CopyBuffer.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/OracleVBoxDisk.h"
#include "dux/endpoints/OvirtDisk.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/endpoints/ProxmoxDisk.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"
#include "dux/hosts/Platforms.h"

#include <algorithm>
#include <cwctype>
#include <future>
#include <mutex>
#include <thread>

using namespace VMConverter;

namespace {

// Guards g_uploadRetry alone. UploadBuffer copies the setting under this lock once at its start,
// so a change made during an upload takes effect with the next one.
std::mutex g_settingsLock;
UploadRetry g_uploadRetry;

} // namespace

namespace dux_job {

// A null converter gives an empty text, so failure paths can call this before they know whether a
// converter exists. Callers take an empty result to mean that there is no reason to show.
std::wstring LastError(IVMConverter* converter)
{
    std::wstring text;
    if (converter != nullptr)
        converter->GetLastError(text);
    return text;
}

void PostInvalid(ConversionJob& job) { job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM")); }

// The converter's own last error goes both to the log, through withText, and to the page. Without
// such a text the page gets its generic line alone, plus the invalid-parameter line if
// invalidWithoutText is set. withText is used as a format and must hold exactly one %s; bare is
// printed as it stands, so a percent sign in it does no harm.
void PostCreateFailure(ConversionJob& job, const char* withText, const char* bare, bool invalidWithoutText)
{
    job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_VM"));
    std::wstring text = LastError(job.State().m_pConverterOutput);
    if (!text.empty()) {
        report_error(LogLevel::Error, -1, withText, dux_formats::WideToUtf8(text).c_str());
        job.Page().PostLog(JOB_LINE_ERROR, text);
    } else {
        report_error(LogLevel::Error, -1, "%s", bare);
        if (invalidWithoutText)
            PostInvalid(job);
    }
}

// A disk counts as selected as soon as one of its volumes is, and it is listed once however many
// are: three volumes with two selected still give one entry. Without physical info the list is
// empty, and null disk or volume records are passed over.
std::vector<PhysicalDisk> SelectedPhysicalDisks(ConversionJob& job)
{
    std::vector<PhysicalDisk> disks;
    const auto& info = job.State().m_pPhysicalInfo;
    if (!info)
        return disks;
    for (const auto& [number, disk] : info->disks) {
        if (!disk)
            continue;
        bool selected = false;
        for (const auto& volume : disk->volumes)
            selected = selected || (volume.second && volume.second->selected);
        if (selected)
            disks.push_back({number, disk->systemDisk});
    }
    return disks;
}

} // namespace dux_job

using namespace dux_job;

namespace {
// Guards g_snapshots. Users copy the entry out under the lock and call its functions after
// releasing it, so a slow snapshot call does not block a registration or another job.
std::mutex g_snapshotLock;
std::map<int32_t, SourceSnapshots> g_snapshots;
} // namespace

// Registering a platform a second time replaces its calls, which lets RegisterPlatformConversions
// run repeatedly. The removeFailureLog of the calls is later used as a format with one string
// argument, so it must hold exactly one %s.
void dux_job::RegisterSourceSnapshots(PlatformType platform, SourceSnapshots calls)
{
    std::lock_guard<std::mutex> lock(g_snapshotLock);
    g_snapshots[platform] = std::move(calls);
}

// ------------------------------------------------------------ image type

ImageFileType GetImageType(ConversionJob& job, const HardDisk* disk)
{
    if (disk == nullptr) {
        report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::GetImageType: Output disk is fail");
        return IMAGE_TYPE_UNKNOWN;
    }
    const ConvertEnd target = job.State().m_target;
    // A VM target's row knows its new disks; its disk kind and the others
    // choose no image of their own.
    const Platform* row = FindPlatformOf(target);
    if (row != nullptr && target == row->VmEnd() && row->newDiskImage != nullptr)
        return row->newDiskImage(disk);
    report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::GetImageType: Output Convert Type is fail - %d",
                 EndNumber(target));
    return IMAGE_TYPE_UNKNOWN;
}

// ------------------------------------------------------------ Azure accounts

bool GetAzureStorageAccountId(ConversionJob& job, const std::wstring& url, std::wstring& accountId)
{
    AzureBlobAddress address;
    std::wstring why;
    // The address is parsed before the converter is asked for its datastores, so a malformed URL
    // costs no query and gets its own reason in the log.
    if (!ParseAzureBlobAddress(url, address, why)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: CPPConverting::getAzureStorageAccountId: The endpoint %s is refused: %s",
                     dux_formats::WideToUtf8(url).c_str(), dux_formats::WideToUtf8(why).c_str());
        PostInvalid(job);
        return false;
    }
    const std::wstring account = address.account;
    IVMConverter* converter = job.State().m_pConverterOutput;
    std::vector<std::shared_ptr<Datastore>> datastores;
    if (converter == nullptr || !converter->GetDatastoreListInfo(datastores)) {
        std::wstring text = LastError(converter);
        report_error(LogLevel::Error, -1,
                     "ERROR: CPPConverting::getAzureStorageAccountId: GetDatastoreListInfo is fail - %s",
                     dux_formats::WideToUtf8(text).c_str());
        job.Page().PostLog(JOB_LINE_ERROR, text);
        return false;
    }
    // Both names are lowered before they are compared, so an account spelled "MyStore" in the URL
    // matches a datastore named "mystore". The text is taken by value and neither original
    // changes.
    auto lower = [](std::wstring text) {
        for (wchar_t& c : text)
            c = wchar_t(std::towlower(c));
        return text;
    };
    for (const auto& datastore : datastores) {
        if (!datastore || lower(datastore->m_name) != lower(account))
            continue;
        if (auto* azure = dynamic_cast<DatastoreAzure*>(datastore.get()))
            accountId = azure->m_id;
        // The search ends at the first datastore with the right name, even when its record is not
        // a DatastoreAzure and therefore yields no id.
        break;
    }
    return !accountId.empty();
}

// ------------------------------------------------------------ snapshots

namespace {

// The snapshot calls of the source's platform when the source is a running
// VM of a platform that takes snapshots; null otherwise.
const SourceSnapshots* SnapshotOf(ConversionJob& job, SourceSnapshots& calls)
{
    ConvertJobState& state = job.State();
    const Platform* row = FindPlatformOf(state.m_source);
    if (row == nullptr || !row->snapshotsRunningSource)
        return nullptr;
    IVMConverter* converter = state.m_pConverterInput;
    const VM* vm = state.m_inputVM.m_vm.get();
    if (converter == nullptr || !row->OwnsRecords(converter->GetType()) || vm == nullptr ||
        !row->OwnsRecords(vm->getType()))
        return nullptr;
    if (vm->m_powerState != 0 && vm->m_powerState != 1)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_snapshotLock);
    auto found = g_snapshots.find(row->records);
    if (found == g_snapshots.end())
        return nullptr;
    calls = found->second;
    return &calls;
}

// The failure line of a snapshot step and the source converter's last error.
void PostSnapshotFailure(ConversionJob& job, const char* phrase, const char* line)
{
    // The phrase is shown in any case, but the log line is written only when the source converter
    // has an error text. The line parameter is a format that takes this text as its single %s.
    job.Page().PostLog(JOB_LINE_ERROR, Phrase(phrase));
    std::wstring text = LastError(job.State().m_pConverterInput);
    if (!text.empty()) {
        report_error(LogLevel::Warning, -1, line, dux_formats::WideToUtf8(text).c_str());
        job.Page().PostLog(JOB_LINE_ERROR, text);
    }
}

// True means that the job may go on, not that a snapshot exists: when none applies, id is left
// untouched. A caller that starts with an empty id can pass it to DeleteSnapshot in either case.
bool CreateSnapshot(ConversionJob& job, std::wstring& id)
{
    SourceSnapshots calls;
    if (SnapshotOf(job, calls) == nullptr)
        return true;
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CREATE_SNAPSHOT"));
    if (calls.create && calls.create(job, id)) {
        job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
        return true;
    }
    // A create call may have written an id before it failed. Clearing it makes the later
    // DeleteSnapshot a no-op instead of an attempt to remove a snapshot that was not reported as
    // made.
    id.clear();
    PostSnapshotFailure(job, "IDS_IMAGE_CONVERTER_USERLOG_CREATE_SNAPSHOT_ERROR",
                        "WARNING: CPPConverting::CreateSnapshot: Error creating snapshot - %s");
    return false;
}

// An empty id is the sign that CreateSnapshot made nothing, and it counts as success without any
// line on the page. SnapshotOf is evaluated anew here, so the calls are those registered at the
// time of deletion.
bool DeleteSnapshot(ConversionJob& job, const std::wstring& id)
{
    SourceSnapshots calls;
    if (id.empty() || SnapshotOf(job, calls) == nullptr)
        return true;
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_DELETE_SNAPSHOT"));
    if (calls.remove && calls.remove(job, id)) {
        job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
        return true;
    }
    PostSnapshotFailure(job, "IDS_IMAGE_CONVERTER_USERLOG_DELETE_SNAPSHOT_ERROR", calls.removeFailureLog);
    return false;
}

// The disk of the re-read record at the same controller and place.
std::wstring SnapshotPath(const HardDisk& disk, const VM& now)
{
    // The calls are found by the platform type of the disk itself, not by the job's source kind.
    // An unregistered platform leaves samePlace empty, so no disk matches and the empty path tells
    // Synchronization to skip this disk.
    SourceSnapshots calls;
    {
        std::lock_guard<std::mutex> lock(g_snapshotLock);
        auto found = g_snapshots.find(disk.getType());
        if (found != g_snapshots.end())
            calls = found->second;
    }
    for (const auto& other : now.m_disks)
        if (other && calls.samePlace && calls.samePlace(disk, *other))
            return other->m_path;
    return {};
}

// Hyper-V: the snapshot is named by the VM's id.
bool CreateHyperVSnapshot(ConversionJob& job, std::wstring& id)
{
    auto* hyperv = dynamic_cast<HyperVConverter*>(job.State().m_pConverterInput);
    if (hyperv == nullptr || !hyperv->CreateSnapshot(job.State().m_inputVM.m_name))
        return false;
    id = job.State().m_inputVM.m_name;
    return true;
}

// The id is the one CreateHyperVSnapshot returned, that is the VM's id. Success needs both a zero
// status and the destroyed flag, since a call can end without an error and still report that
// nothing was destroyed.
bool DeleteHyperVSnapshot(ConversionJob& job, const std::wstring& id)
{
    auto* hyperv = dynamic_cast<HyperVConverter*>(job.State().m_pConverterInput);
    if (hyperv == nullptr)
        return false;
    bool destroyed = false;
    int32_t status = hyperv->destroy_snapshot(id, destroyed);
    if (status != 0)
        report_error(LogLevel::Error, -1,
                     "ERROR: VMConverter::HyperVConverter::DeleteSnapshot: destroy_snapshot fail - 0x%x",
                     unsigned(status));
    return status == 0 && destroyed;
}

// Two records are the same disk if controller number and location agree; the path is left out
// because it may differ between the two readings. Controller 0, location 1 matches another 0 and
// 1, but not 0 and 2. A record of another type matches nothing.
bool SameHyperVPlace(const HardDisk& a, const HardDisk& b)
{
    auto* x = dynamic_cast<const HardDiskHyperV*>(&a);
    auto* y = dynamic_cast<const HardDiskHyperV*>(&b);
    return x != nullptr && y != nullptr && x->m_controllerNumber == y->m_controllerNumber &&
           x->m_location == y->m_location;
}

ConvertResult Synchronization(ConversionJob& job, std::vector<OpenPair>& pairs)
{
    ConvertJobState& state = job.State();
    IConvertPage& page = job.Page();
    page.PostLog(JOB_LINE_INFO, L"Synchronization...");
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    IVMConverter* converter = state.m_pConverterInput;
    if (converter == nullptr || !converter->GetVMListInfo(vms)) {
        std::wstring text = LastError(converter);
        if (!text.empty())
            report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::Synchronization: GetVMListInfo is fail - %s",
                         dux_formats::WideToUtf8(text).c_str());
        else
            report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::Synchronization: GetVMListInfo is fail");
    }
    auto found = vms.find(state.m_inputVM.m_name);
    if (found == vms.end() || !found->second || !state.m_inputVM.m_vm) {
        page.PostLog(JOB_LINE_ERROR, L"Synchronization fail.");
        PostInvalid(job);
        report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::Synchronization: Not found input vm - %s",
                     dux_formats::WideToUtf8(state.m_inputVM.m_name).c_str());
        return CONVERT_FAILED;
    }
    std::shared_ptr<VM> now = found->second;
    if (auto* hyperv = dynamic_cast<VM_HyperV*>(now.get()); hyperv != nullptr && hyperv->m_detailsLoader)
        hyperv->m_detailsLoader();
    std::wstring snapshot;
    CreateSnapshot(job, snapshot);

    ConvertResult result = CONVERT_SUCCESS;
    const Platform* row = FindPlatformOf(state.m_source);
    const bool snapshots = row != nullptr && row->snapshotsRunningSource;
    for (OpenPair& pair : pairs) {
        for (const auto& disk : state.m_inputVM.m_vm->m_disks) {
            if (!disk || disk->m_path != pair.pathInput || !disk->m_synchronize)
                continue;
            std::wstring path;
            if (!snapshots)
                report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::Synchronization: Input convert type - %d",
                             EndNumber(state.m_source));
            else
                path = SnapshotPath(*disk, *now);
            if (path.empty()) {
                report_error(LogLevel::Warning, -1,
                             "WARNING: CPPConverting::Synchronization: Not found path image snapshot - %s",
                             dux_formats::WideToUtf8(pair.pathInput).c_str());
                continue;
            }
            page.PostLog(JOB_LINE_INFO, L"Synchronization image - " + path);
            if (const dux::Error failure = pair.input->Synchronization(path, pair.output.get(), &page)) {
                report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::Synchronization: %s",
                             dux::LogText(L"Synchronization of " + path, failure).c_str());
                page.PostLog(JOB_LINE_ERROR, dux::ShownReason(failure));
                result = CONVERT_FAILED;
            }
            if (const dux::Error failure = pair.output->Flush()) {
                report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Synchronization: %s",
                             dux::LogText(L"Flush", failure).c_str());
                page.PostLog(JOB_LINE_ERROR, dux::ShownReason(failure));
                result = CONVERT_FAILED;
            }
        }
    }
    DeleteSnapshot(job, snapshot);
    return result;
}

// ------------------------------------------------------------ output steps

// A disk on oVirt: the VM (once, for a new one), the disk with its upload
// transfer, then the upload itself.
ConvertResult AddOvirtDisk(ConversionJob& job, const ConvertItem&, IDisk& input, size_t index, bool& handled)
{
    // Set before any check, so the failures below also count as handled by this step.
    handled = true;
    ConvertJobState& state = job.State();
    auto* converter = dynamic_cast<KVMConverter*>(state.m_pConverterOutput);
    const std::shared_ptr<VM>& record = state.m_outputVM.m_vm;
    if (converter == nullptr || !record) {
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    // An empty output name means that the VM does not exist yet. The first disk creates it and
    // stores the new id, so later disks and a VM that was there from the start skip this block.
    // The name must therefore stay set between the calls for one VM.
    if (index == 0 && state.m_outputVM.m_name.empty()) {
        std::wstring id;
        if (!converter->CreateVM(record, id)) {
            const std::wstring text = L"Can not create virtual machine in the oVirt host";
            job.Page().PostLog(JOB_LINE_ERROR, text);
            report_error(LogLevel::Error, -1,
                         "ERROR: CPPConverting::ConvertDisks: Error aiming to create virtual machine: %s",
                         dux_formats::WideToUtf8(text).c_str());
            return CONVERT_FAILED;
        }
        state.m_outputVM.m_name = id;
    }
    // An input without a disk record at its index is passed over as a success: nothing is created
    // and nothing is uploaded for it.
    if (index >= record->m_disks.size() || !record->m_disks[index])
        return CONVERT_SUCCESS;
    std::shared_ptr<HardDisk> disk = record->m_disks[index];
    // The size in bytes must be set before AddVirtualDisk receives the record. It is computed in
    // 64 bits: 8388608 sectors of 512 bytes are 4294967296 bytes, one more than 32 bits can hold.
    disk->m_allocatedSize = uint64_t(input.GetSectorSize()) * input.GetSectorCount();
    if (!converter->AddVirtualDisk(record->m_name, disk, true)) {
        const std::wstring text = L"Can not create disk in the oVirt host";
        job.Page().PostLog(JOB_LINE_ERROR, text);
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: Error add disk: %s",
                     dux_formats::WideToUtf8(text).c_str());
        RemoveAddedOvirtDisk(job, *converter); // made, but it cannot take its data
        return CONVERT_FAILED;
    }
    return UploadBuffer(job, input, *converter);
}

} // namespace

// ------------------------------------------------------------ oVirt upload

void SetUploadRetry(UploadRetry retry)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_uploadRetry = retry;
}

void ReportUnfinishedDisk(ConversionJob& job, bool removed, const std::wstring& name, const std::wstring& from)
{
    if (removed) {
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::Convert: Removed the unfinished disk %s",
                     dux_formats::WideToUtf8(name).c_str());
        job.Page().PostLog(JOB_LINE_INFO, L"The unfinished disk " + name + L" was removed from " + from + L".");
        return;
    }
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Could not remove the unfinished disk %s",
                 dux_formats::WideToUtf8(name).c_str());
    job.Page().PostLog(JOB_LINE_ERROR, L"The unfinished disk " + name + L" could not be removed from " + from +
                                           L"; it is incomplete and should be removed by hand.");
}

// The converter fills in the name of the disk it added last. An empty name means that there was
// none to speak of, so a failure before any disk was made adds no misleading line about an
// unfinished one.
void RemoveAddedOvirtDisk(ConversionJob& job, KVMConverter& converter)
{
    std::wstring name;
    const bool removed = converter.RemoveAddedDisk(name);
    if (!name.empty())
        ReportUnfinishedDisk(job, removed, name, L"the oVirt host");
}

ConvertResult UploadBuffer(ConversionJob& job, IDisk& input, KVMConverter& converter)
{
    UploadRetry retry;
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        retry = g_uploadRetry;
    }
    // Sectors per chunk: the source VM's row says where it differs.
    const ConvertEnd source = job.State().m_source;
    const Platform* row = FindPlatformOf(source);
    const uint32_t chunk =
        row != nullptr && source == row->VmEnd() && row->uploadChunkSectors != 0 ? row->uploadChunkSectors : 16384;
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERTING"));
    job.Page().PostProgress(0);
    auto& client = converter.Client();
    const uint32_t sectorSize = input.GetSectorSize();
    const uint64_t total = input.GetSectorCount();
    dux_formats::CopyBuffer buffer(size_t(chunk) * sectorSize);
    uint64_t position = 0;
    uint32_t percent = 0;
    ConvertResult result = CONVERT_SUCCESS;
    while (position < total) {
        if (job.IsCancelled()) {
            result = CONVERT_CANCELLED;
            break;
        }
        const uint32_t count = uint32_t(std::min<uint64_t>(total - position, chunk));
        uint64_t first = position;
        uint32_t delivered = 0;
        bool allZero = true;
        dux::Error failure = input.Read(buffer.Data(), first, count, delivered, allZero);
        if (!failure && delivered == 0) // an input that ends early is a failed read, not an endless loop
            failure =
                dux::Error(ImageStatus::ReadFailed, L"the input gave no data at sector " + std::to_wstring(position) +
                                                        L", before its end at sector " + std::to_wstring(total));
        if (failure) {
            if (job.AskToRepeat(input, true, failure))
                continue;
            result = CONVERT_FAILED;
            break;
        }
        // The bytes read go to their own offset: a short read sends only
        // what it delivered.
        const int length = int(uint64_t(delivered) * sectorSize);
        const uint64_t offset = position * sectorSize;
        const bool last = position + delivered >= total;
        bool sent = false;
        for (int attempt = 0; attempt < retry.attempts && !sent; ++attempt) {
            if (attempt > 0) {
                report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::UploadBuffer: Send again at %llu (%d)",
                             static_cast<unsigned long long>(offset), attempt + 1);
                std::this_thread::sleep_for(retry.pause);
            }
            if (job.IsCancelled())
                break;
            sent = client.writeBufferToDisk(buffer.Data(), length, offset, last);
        }
        if (!sent) {
            if (job.IsCancelled()) {
                result = CONVERT_CANCELLED;
            } else {
                report_error(LogLevel::Error, -1,
                             "ERROR: CPPConverting::UploadBuffer: The chunk at %llu was not accepted",
                             static_cast<unsigned long long>(offset));
                job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE"));
                result = CONVERT_FAILED;
            }
            break;
        }
        position += delivered;
        const uint32_t now = uint32_t(position * 100 / total);
        if (now != percent) {
            percent = now;
            job.Page().PostProgress(int(percent));
        }
    }
    if (result == CONVERT_SUCCESS) {
        bool finalized = client.ImageTransferFinalize();
        client.CloseTransfer();
        if (!finalized) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::UploadBuffer: The transfer was not finalized");
            job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE"));
            return CONVERT_FAILED;
        }
        job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
        return CONVERT_SUCCESS;
    }
    // A half-written disk is not committed as a whole one, nor left on the
    // engine as if it held the source.
    client.ImageTransferCancel();
    client.CloseTransfer();
    if (result == CONVERT_CANCELLED)
        report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::UploadBuffer: Cancel");
    RemoveAddedOvirtDisk(job, converter);
    return result;
}

// ------------------------------------------------------------ Proxmox creation

ConvertResult CreateProxmoxVM(ConversionJob& job, std::chrono::milliseconds wait)
{
    ConvertJobState& state = job.State();
    auto* converter = dynamic_cast<ProxmoxConverter*>(state.m_pConverterOutput);
    std::shared_ptr<VM> record = state.m_outputVM.m_vm;
    if (converter == nullptr || !record) {
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    // The task and this function share ownership of the id string, and the task holds its own
    // reference to the record. The id is read here only after the task has ended, so it needs no
    // lock.
    auto id = std::make_shared<std::wstring>();
    // Clears a stop request that may remain on the client, since it could end the new creation at
    // once. This must happen before the task starts; done later, it could wipe out a request meant
    // for this run.
    converter->Client().ClearStop();
    std::future<bool> task =
        std::async(std::launch::async, [converter, record, id] { return converter->CreateVM(record, *id); });
    for (;;) {
        // Tested before every wait, so a cancellation is noticed after at most one wait interval.
        // If the task ends during a wait, the loop is left without another test and the creation's
        // own result counts.
        if (job.IsCancelled()) {
            // The converter is not used again until its creation has ended.
            converter->Client().RequestStop();
            task.wait();
            converter->Client().ClearStop();
            report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::ConverterProxmox: Cancel");
            return CONVERT_CANCELLED;
        }
        if (task.wait_for(wait) == std::future_status::ready)
            break;
    }
    // Fetches the result once; an exception thrown inside the task would be rethrown here. The
    // converter's last error is read only now, when the task no longer uses the converter.
    if (!task.get()) {
        PostCreateFailure(job, "ERROR: CPPConverting::ConverterProxmox: Create VM - %s",
                          "ERROR: CPPConverting::ConverterProxmox: Create VM");
        return CONVERT_FAILED;
    }
    // The new id is stored only after success, so a failed or cancelled creation leaves the output
    // entry's name as it was.
    state.m_outputVM.m_name = *id;
    report_error(LogLevel::Info, -1, "INFO: CPPConverting::ConverterProxmox: Create VM %s",
                 dux_formats::WideToUtf8(*id).c_str());
    job.Page().PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
    return CONVERT_SUCCESS;
}

// ------------------------------------------------------------ registration

void RegisterPlatformConversions()
{
    RegisterPlatformEndpoints();
    PlatformSteps steps;
    steps.createSnapshot = CreateSnapshot;
    steps.deleteSnapshot = DeleteSnapshot;
    steps.synchronization = Synchronization;
    steps.vmName = [](const VMEntry& vm) { return vm.m_vm ? vm.m_vm->m_name : vm.m_name; };
    RegisterPlatformSteps(steps);
    RegisterSourceSnapshots(ConnectHyperV::Records(),
                            {CreateHyperVSnapshot, DeleteHyperVSnapshot, SameHyperVPlace,
                             "WARNING: CPPConverting::DeleteSnapshot: Error deleting snapsh - %s"});
    RegisterOutputStep(FindPlatformByRecords(KVMConnect::Records())->VmEnd(), AddOvirtDisk);
    RegisterPlatformFlows();
}
