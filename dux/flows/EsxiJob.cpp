// The ESXi half of the conversion job.
#include "dux/flows/EsxiJob.h"
#include "dux/flows/PlatformFlows.h"
#include "dux/flows/PlatformJob.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/endpoints/ESXIDisk.h"
#include "dux/hosts/Platforms.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>

using namespace VMConverter;
using namespace dux_job;

namespace {

std::shared_ptr<IDisk> MakeEsxiEndpoint(const EndpointRequest& request)
{
    ConvertJobState& state = request.job->State();
    IVMConverter* converter = request.input ? state.m_pConverterInput : state.m_pConverterOutput;
    VMEntry& entry = request.input ? state.m_inputVM : state.m_outputVM;
    VM* record = entry.m_vm.get();
    // The converter and the record are those of the kind's row.
    const Platform* row = FindPlatformOf(request.end);
    // The null tests stand before the calls that use the pointers. Converter and record are
    // checked separately, since either could belong to another platform than the requested end.
    if (row == nullptr || converter == nullptr || !row->OwnsRecords(converter->GetType()) || record == nullptr ||
        !row->OwnsRecords(record->getType())) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::CreateIDisk: Invalid ESXi parram.");
        return nullptr;
    }
    // The static cast rests on the test above that the record is of this row's type; without that
    // test it would be undefined for a foreign record.
    return std::make_shared<ESXIDisk>(converter, entry.m_name, static_cast<VM_ESX*>(record));
}

// Fills id with the new snapshot's id, which DeleteEsxiSnapshot needs later. A missing or foreign
// converter gives false.
bool CreateEsxiSnapshot(ConversionJob& job, std::wstring& id)
{
    auto* esx = dynamic_cast<ESXIConverter*>(job.State().m_pConverterInput);
    return esx != nullptr && esx->CreateSnapshot(job.State().m_inputVM.m_name, L"Dux snapshot", id);
}

bool DeleteEsxiSnapshot(ConversionJob& job, const std::wstring& id)
{
    auto* esx = dynamic_cast<ESXIConverter*>(job.State().m_pConverterInput);
    return esx != nullptr && esx->DeleteSnapshot(id);
}

// Two disks share a place when controller key and unit number both match: units 0 and 1 on one
// controller are different places. A record of another class matches nothing.
bool SameEsxiPlace(const HardDisk& a, const HardDisk& b)
{
    auto* x = dynamic_cast<const HardDiskESX*>(&a);
    auto* y = dynamic_cast<const HardDiskESX*>(&b);
    return x != nullptr && y != nullptr && x->m_controllerKey == y->m_controllerKey &&
           x->m_unitNumber == y->m_unitNumber;
}

// A disk on ESXi: the VMDK is made by adding the disk to the target VM,
// then opened by the endpoint.
ConvertResult AddEsxiDisk(ConversionJob& job, const ConvertItem& item, IDisk& input, size_t, bool&)
{
    ConvertJobState& state = job.State();
    auto disk = std::make_shared<HardDiskESX>();
    disk->m_path = item.pathOutput;
    // No controller is asked for. MadeFor reads the same value as "no place known".
    disk->m_controllerKey = HardDiskESX::kAnyPlace;
    // Widened before multiplying, since disk sizes pass 32 bits quickly: 512 * 8388608 is already
    // 4294967296, one more than 32 bits hold.
    disk->m_capacity = uint64_t(input.GetSectorSize()) * input.GetSectorCount();
    // Only the two ESX image types can be made here; any other ends the step before the host is
    // asked for anything.
    if (item.imageType == IMAGE_TYPE_VMDK_ESX_THIN) {
        disk->m_provisioning = 2;
    } else if (item.imageType == IMAGE_TYPE_VMDK_ESX_PREALLOCATED) {
        disk->m_provisioning = 1;
    } else {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: Invalid output image format - %d",
                     int(state.m_outputImageFormat));
        job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE"));
        PostInvalid(job);
        return CONVERT_FAILED;
    }
    IVMConverter* converter = state.m_pConverterOutput;
    // The null test must come first, as the call goes through the pointer.
    if (converter == nullptr || !converter->AddVirtualDisk(state.m_outputVM.m_name, disk, true)) {
        job.Page().PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE"));
        std::wstring text = LastError(converter);
        // With a text from the converter the user sees that; without one, the general message of
        // PostInvalid.
        if (!text.empty()) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: Error add disk: %s",
                         dux_formats::WideToUtf8(text).c_str());
            job.Page().PostLog(JOB_LINE_ERROR, text);
        } else {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: Error add disk.");
            PostInvalid(job);
        }
        return CONVERT_FAILED;
    }
    return CONVERT_SUCCESS;
}

// The listed disk of the new VM that was made for a described one: the same
// file, else the same controller and unit; null when the VM has none.
std::shared_ptr<HardDisk> MadeFor(const HardDisk& described, const std::vector<std::shared_ptr<HardDisk>>& listed)
{
    // The whole list is searched by path before any place is compared, so a disk that merely
    // shares the place cannot win over the exact file further down.
    for (const auto& disk : listed)
        if (disk->m_path == described.m_path)
            return disk;
    auto* place = dynamic_cast<const HardDiskESX*>(&described);
    // Disks without a chosen place all carry the same value, so comparing by it would pair them at
    // random.
    if (place == nullptr || place->m_controllerKey == HardDiskESX::kAnyPlace)
        return nullptr;
    for (const auto& disk : listed)
        if (SameEsxiPlace(described, *disk))
            return disk;
    return nullptr;
}

// A run that did not copy every disk takes the VM it made off the host, or
// names it and what it lacks when the host keeps it.
void RemoveUnfinishedEsxiVm(ConversionJob& job, const std::wstring& vmId, const std::wstring& name, size_t total)
{
    auto* esx = dynamic_cast<ESXIConverter*>(job.State().m_pConverterOutput);
    const bool removed = esx != nullptr && esx->DeleteVM(vmId);
    if (!removed)
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterESX: DeleteVM %s - %s",
                     dux_formats::WideToUtf8(vmId).c_str(),
                     dux_formats::WideToUtf8(LastError(job.State().m_pConverterOutput)).c_str());
    // Called whether or not the deletion worked, since it needs the result to choose what to tell
    // the user.
    RemoveUnfinishedVm(job, removed, name, L"the host", total);
}

// Creates the VM with its disks first and then copies into those disks, so any failure after the
// creation has to take the VM away again.
ConvertResult ConverterESX(ConversionJob& job, size_t)
{
    if (!NeedTarget(job))
        return CONVERT_FAILED;
    ConvertJobState& state = job.State();
    if (auto* vm = dynamic_cast<VM_ESX*>(state.m_outputVM.m_vm.get())) {
        CheckFileESX check(state.m_pConverterOutput, vm->m_morHost.value);
        // Must run before the VM is created, because it may change m_path in the record to a free
        // name. A failed check leaves the path as it was.
        for (const auto& disk : vm->m_disks)
            if (disk)
                check.CheckFileExistance(disk->m_path);
    }
    // The described disks follow the source disks; the host lists the new
    // VM's disks in an order of its own.
    std::vector<std::shared_ptr<HardDisk>> described = TargetDisks(job);
    // Kept now for the messages of a later removal; the output entry's own name serves as the VM's
    // id further down.
    const std::wstring name = state.m_outputVM.m_vm->m_name;
    if (CreateTargetVm(job, "INFO: CPPConverting::ConverterESX: Create VM %s",
                       "ERROR: CPPConverting::ConverterESX: Create VM %s",
                       "ERROR: CPPConverting::ConverterESX: Create VM error", false) != CONVERT_SUCCESS)
        return CONVERT_FAILED;
    // Taken before FindCreatedVm works on the entry, so that the removal addresses the VM this run
    // made.
    const std::wstring vmId = state.m_outputVM.m_name;
    FindCreatedVm(job, "WARNING: CPPConverting::ConverterESX: GetVMListInfo is fail - %s",
                  "WARNING: CPPConverting::ConverterESX: Error found vm", true);

    std::vector<SourceDisk> sources = SourceDisks(job);
    // Read again after the lookup to get the disks as the host lists them, while described keeps
    // the order of the sources.
    std::vector<std::shared_ptr<HardDisk>> listed = TargetDisks(job);
    std::vector<ConvertItem> items;
    for (size_t i = 0; i < std::min(sources.size(), described.size()); ++i) {
        // Source i belongs to described disk i, and MadeFor finds the listed disk for that one. If
        // the host lists B before A, source 0 still goes to A.
        std::shared_ptr<HardDisk> made = MadeFor(*described[i], listed);
        if (!made) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConverterESX: The new VM has no disk %s",
                         dux_formats::WideToUtf8(described[i]->m_path).c_str());
            job.Page().PostLog(JOB_LINE_ERROR, L"The new virtual machine has no disk " + described[i]->m_path +
                                                   L" for the source disk " + sources[i].path + L".");
            RemoveUnfinishedEsxiVm(job, vmId, name, described.size());
            return CONVERT_FAILED;
        }
        // The path is the one the host reports, and no image type is chosen because the disk
        // already exists with the VM. The system disk flag comes from the description.
        items.push_back({sources[i].path, made->m_path, IMAGE_TYPE_UNKNOWN, uint8_t(described[i]->m_isOsDisk)});
    }
    const ConvertResult copied = job.ConvertDisks(items);
    // Covers every result but success, a cancel included.
    if (copied != CONVERT_SUCCESS)
        RemoveUnfinishedEsxiVm(job, vmId, name, items.size());
    return copied;
}

} // namespace

// ------------------------------------------------------------ VMDK names

CheckFileESX::CheckFileESX(IVMConverter* converter, std::string host) : m_converter(converter), m_host(std::move(host))
{
    // The lambda keeps the plain pointer, so the converter must outlive this object. With a
    // converter of another class m_browser stays empty, and the check fails once it has a folder
    // to read.
    if (auto* esx = dynamic_cast<ESXIConverter*>(converter))
        m_browser = [esx](const std::shared_ptr<Datastore>& datastore, const std::wstring& folder,
                          std::vector<std::pair<int, std::wstring>>& entries) {
            return esx->GetBrowser(datastore, folder, entries);
        };
}

// Takes the folder listing from the caller; the datastores are still asked of the converter.
CheckFileESX::CheckFileESX(IVMConverter* converter, std::string host, Browser browser)
    : m_converter(converter), m_host(std::move(host)), m_browser(std::move(browser))
{ }

namespace {

// The next candidate of a taken name: "vm" -> "vm(1).vmdk", "vm(n)" -> "vm(n+1).vmdk".
std::wstring NextVmdkName(const std::wstring& cut)
{
    if (cut.size() >= 3 && cut.back() == L')') {
        size_t open = cut.rfind(L'(');
        // Asks for at least one character between the brackets: "vm()" fails here and becomes
        // "vm()(1).vmdk".
        if (open != std::wstring::npos && open + 2 < cut.size()) {
            std::wstring digits = cut.substr(open + 1, cut.size() - open - 2);
            // Nine digits at most keep both the number and its successor within a 32-bit long.
            // "vm(2)" gives the digits "2" and so "vm(3).vmdk".
            bool decimal = digits.size() <= 9 &&
                           std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
            if (decimal) {
                long n = std::stol(digits);
                // Zero does not count as a running number: "vm(0)" becomes "vm(0)(1).vmdk".
                if (n != 0)
                    return cut.substr(0, open) + L"(" + std::to_wstring(n + 1) + L").vmdk";
            }
        }
    }
    return cut + L"(1).vmdk";
}

} // namespace

// Changes path only when it returns true; every false return leaves the caller's path untouched.
bool CheckFileESX::CheckFileExistance(std::wstring& path)
{
    if (m_converter == nullptr) {
        report_error(LogLevel::Error, -1, "ERROR: CheckFileESX::CheckFileExistance: Converter is null");
        return false;
    }
    std::vector<std::shared_ptr<Datastore>> datastores;
    if (!m_converter->GetDatastoreListInfo(datastores)) {
        report_error(LogLevel::Error, -1, "ERROR: CheckFileESX::CheckFileExistance: GetDatastoreInfo fail - %s",
                     dux_formats::WideToUtf8(LastError(m_converter)).c_str());
        return false;
    }
    const size_t open = path.find(L'[');
    const size_t close = path.find(L']');
    // A path without a well-formed "[datastore]" part cannot be looked up.
    if (open == std::wstring::npos || close == std::wstring::npos || close < open)
        return false;
    const std::wstring datastoreName = path.substr(open + 1, close - open - 1);
    std::wstring folder, name;
    const size_t slash = path.find(L'/', close);
    const bool root = slash == std::wstring::npos;
    if (!root) {
        // "[ds1] vm/disk.vmdk" splits into the folder "[ds1] vm" and the name "disk.vmdk".
        folder = path.substr(0, slash);
        name = path.substr(slash + 1);
    } else {
        // "[ds1] disk.vmdk" lies in the datastore's root: the folder is "[ds1]", and the one space
        // taken off the name is put back when the path is rebuilt.
        folder = path.substr(0, close + 1);
        name = path.substr(close + 1);
        if (!name.empty() && name.front() == L' ')
            name.erase(0, 1);
    }
    for (const auto& datastore : datastores) {
        auto* esx = dynamic_cast<DatastoreESX*>(datastore.get());
        // Hosts may have datastores of the same name, so the host must match as well as the name.
        if (esx == nullptr || esx->m_morHost.value != m_host || datastore->m_name != datastoreName)
            continue;
        std::vector<std::pair<int, std::wstring>> entries;
        if (!m_browser || !m_browser(datastore, folder, entries)) {
            // An unread folder proves nothing free: the name is not taken
            // on trust.
            report_error(LogLevel::Error, -1, "ERROR: CheckFileESX::CheckFileExistance: GetBrowser fail - %s",
                         dux_formats::WideToUtf8(LastError(m_converter)).c_str());
            return false;
        }
        for (size_t i = 0; i < entries.size();) {
            if (entries[i].first != 1 || entries[i].second != name) {
                ++i;
                continue;
            }
            const size_t dot = name.find(L'.');
            // Without a dot there is no base name to number, so a taken name of that form is given
            // up.
            if (dot == std::wstring::npos)
                return false;
            name = NextVmdkName(name.substr(0, dot));
            // Starts over because the new name may belong to an entry already passed. With
            // "vm(1).vmdk" listed before "vm.vmdk", the second gives "vm(1).vmdk", the restart
            // finds that taken too, and the result is "vm(2).vmdk".
            i = 0;
        }
    }
    path = root ? folder + L" " + name : folder + L"/" + name;
    return true;
}

void RegisterEsxiConversions()
{
    // The ESXi row must be in the platform table; the result is dereferenced untested.
    const Platform& esx = *FindPlatformByRecords(ConnectESX::Records());
    RegisterEndpointMaker(esx.DiskEnd(), MakeEsxiEndpoint);
    RegisterEndpointMaker(esx.VmEnd(), MakeEsxiEndpoint);
    RegisterSourceSnapshots(ConnectESX::Records(), {CreateEsxiSnapshot, DeleteEsxiSnapshot, SameEsxiPlace});
    // Registered for the single-disk end only: in the whole-VM flow the disks come into being with
    // the VM.
    RegisterOutputStep(esx.DiskEnd(), AddEsxiDisk);
    RegisterTargetFlow(esx.VmEnd(), WholeVmFlow(ConverterESX));
    RegisterTargetFlow(esx.DiskEnd(), DiskOntoEsxiOrVBox);
}
