// The platform table's rows and the makers they name.
#include "dux/hosts/Platforms.h"

#include "dux/hosts/PlatformTexts.h"

#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/endpoints/HyperVDisk.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/endpoints/OracleVBoxDisk.h"
#include "dux/endpoints/OvirtDisk.h"
#include "dux/endpoints/ProxmoxDisk.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

using namespace VMConverter;

namespace {

// The records whose constructors take C strings, and those that take strings.
template <class Record>
std::shared_ptr<Connect> MakeCConnect(const std::wstring& address, const std::wstring& user,
                                      const std::wstring& password)
{
    // The pointers reach into the caller's three strings, so they hold for the constructor call
    // and no longer than those strings do. A record type belongs here rather than in MakeConnect
    // when its constructor takes C strings, as ConnectESX and ConnectHyperV do.
    return std::make_shared<Record>(address.c_str(), user.c_str(), password.c_str());
}
// Has the same signature as MakeCConnect, so an instantiation of either one fits
// Platform::makeConnect and callers need not know which kind of constructor the record has.
template <class Record>
std::shared_ptr<Connect> MakeConnect(const std::wstring& address, const std::wstring& user,
                                     const std::wstring& password)
{
    return std::make_shared<Record>(address, user, password);
}

// ------------------------------------------------------------ endpoints on a VM

std::shared_ptr<IDisk> HyperVVmEndpoint(const std::shared_ptr<IVMConverter>& converter, const std::wstring& key,
                                        const std::shared_ptr<VM>& vm)
{
    // The endpoint is handed plain pointers while the shared ownership stays with the caller, who
    // keeps converter and VM alive as long as the endpoint uses them. The last argument is null
    // here; HyperVJobEndpoint passes the job page's cancel event in that place.
    return std::make_shared<HyperVDisk>(converter.get(), key, vm.get(), nullptr);
}
std::shared_ptr<IDisk> ProxmoxVmEndpoint(const std::shared_ptr<IVMConverter>& converter, const std::wstring&,
                                         const std::shared_ptr<VM>& vm)
{
    // The cast gives null for a converter of another class and the result is passed on untested,
    // so the caller pairs this row's endpoint with this row's converter. The true stands where
    // ProxmoxJobEndpoint passes the record's m_shrinkDisks. The key is unused: the VM record alone
    // names the source.
    return std::make_shared<ProxmoxDisk>(dynamic_cast<ProxmoxConverter*>(converter.get()), vm.get(), true,
                                         std::wstring());
}
std::shared_ptr<IDisk> OvirtVmEndpoint(const std::shared_ptr<IVMConverter>& converter, const std::wstring&,
                                       const std::shared_ptr<VM>& vm)
{
    // As with Proxmox, the key goes unused and the converter must be this row's own.
    // OvirtJobEndpoint, by contrast, tests the cast and reports a mismatch.
    return std::make_shared<OvirtDisk>(dynamic_cast<KVMConverter*>(converter.get()), vm.get());
}
std::shared_ptr<IDisk> VBoxVmEndpoint(const std::shared_ptr<IVMConverter>& converter, const std::wstring& key,
                                      const std::shared_ptr<VM>& vm)
{
    // Unlike the Proxmox and oVirt endpoints, this one also passes the key. VBoxJobEndpoint gives
    // the entry's m_name in the same place.
    return std::make_shared<OracleVBoxDisk>(dynamic_cast<OracleVBoxConverter*>(converter.get()), key, vm.get());
}

// Serves the host path case: the same HyperVDisk class as on a VM, but with no key, no VM record
// and no cancel event.
std::shared_ptr<IDisk> HyperVHostEndpoint(const std::shared_ptr<IVMConverter>& converter)
{
    return std::make_shared<HyperVDisk>(converter.get(), L"", nullptr, nullptr);
}

// ------------------------------------------------------------ the job's endpoints

struct JobEnd {
    // May be null, so the job endpoints test it, directly or through dynamic_cast, before they use
    // it.
    IVMConverter* converter;
    // Points into the job's own state and is therefore not null, even when the entry holds no VM
    // record.
    VMEntry* entry;
    // Borrowed from the entry's m_vm and null when that is empty. It must not be kept beyond a
    // change of the entry.
    VM* record;
};

// Picks the side of the job that the request asks for, so one maker serves source and target. With
// request.input false, for example, the result holds m_pConverterOutput, the address of m_outputVM
// and that entry's record.
JobEnd EndOf(const EndpointRequest& request)
{
    // The state and the entry are taken by reference because the result carries the entry's
    // address out of this function; a local copy would leave that pointer dangling.
    ConvertJobState& state = request.job->State();
    IVMConverter* converter = request.input ? state.m_pConverterInput : state.m_pConverterOutput;
    VMEntry& entry = request.input ? state.m_inputVM : state.m_outputVM;
    return {converter, &entry, entry.m_vm.get()};
}

// The strictest of the job makers: it needs a converter and a VM record, both of the Hyper-V type.
// The others test the converter only and accept a missing record.
std::shared_ptr<IDisk> HyperVJobEndpoint(const EndpointRequest& request)
{
    JobEnd end = EndOf(request);
    // The null tests come first in each pair, since GetType and getType are called through the
    // pointers. The type is compared instead of cast because HyperVDisk is given the general
    // converter pointer.
    if (end.converter == nullptr || end.converter->GetType() != HYPER_V || end.record == nullptr ||
        end.record->getType() != HYPER_V) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::CreateIDisk: Invalid HyperV parram.");
        return nullptr;
    }
    // The entry's m_name takes the place that HyperVVmEndpoint fills with the VM's key, and the
    // cancel event is the one of the page that runs this job.
    return std::make_shared<HyperVDisk>(end.converter, end.entry->m_name, end.record,
                                        request.job->Page().GetCancelEvent());
}

std::shared_ptr<IDisk> OvirtJobEndpoint(const EndpointRequest& request)
{
    // The endpoint works through the converter's client: without an oVirt
    // converter it has nothing to work with.
    JobEnd end = EndOf(request);
    // A null converter also fails this cast, so one test covers both a missing converter and one
    // of another platform. The record may be null and is passed as it is.
    if (auto* kvm = dynamic_cast<KVMConverter*>(end.converter))
        return std::make_shared<OvirtDisk>(kvm, end.record);
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::CreateIDisk: Invalid oVirt parram.");
    return nullptr;
}

std::shared_ptr<IDisk> VBoxJobEndpoint(const EndpointRequest& request)
{
    JobEnd end = EndOf(request);
    // The cast covers a null converter too. The name is read through end.entry, which is set for
    // either side, while the record may still be null.
    if (auto* vbox = dynamic_cast<OracleVBoxConverter*>(end.converter))
        return std::make_shared<OracleVBoxDisk>(vbox, end.entry->m_name, end.record);
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::CreateIDisk: Invalid VirtualBox parram.");
    return nullptr;
}

std::shared_ptr<IDisk> ProxmoxJobEndpoint(const EndpointRequest& request)
{
    JobEnd end = EndOf(request);
    if (auto* proxmox = dynamic_cast<ProxmoxConverter*>(end.converter)) {
        // The format is the job's output format even when the request is for the input end;
        // nothing here depends on request.input except EndOf.
        const ImageFormat* format = FindImageFormat(request.job->State().m_outputImageFormat);
        // Two cases fall back to ft_raw: an output format with no entry in the format table, and
        // an entry without a keyword. The null tests must come before the conversion, since a
        // std::wstring cannot be built from a null pointer.
        std::wstring keyword = format != nullptr && format->keyword != nullptr ? format->keyword : L"ft_raw";
        // Without a record the shrink argument is true; the null test on the left keeps
        // m_shrinkDisks from being read through a null pointer. With a record, its own flag
        // decides.
        return std::make_shared<ProxmoxDisk>(proxmox, end.record, end.record == nullptr || end.record->m_shrinkDisks,
                                             keyword);
    }
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::CreateIDisk: Invalid Proxmox parram.");
    return nullptr;
}

// ------------------------------------------------------------ new disks of a VM target

ImageFileType EsxNewDisk(const HardDisk* disk)
{
    // The value 1 means a fixed disk and 2 a growing one, here as in HyperVNewDisk. The disk is
    // read without a null test, so callers must pass one.
    if (disk->m_provisioning == 1)
        return IMAGE_TYPE_VMDK_ESX_PREALLOCATED;
    if (disk->m_provisioning == 2)
        return IMAGE_TYPE_VMDK_ESX_THIN;
    // Reached with a provisioning other than 1 or 2. The caller gets IMAGE_TYPE_UNKNOWN and has to
    // treat it as a refusal; no default is chosen.
    report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::GetImageType: Output DiskType is fail - %d",
                 disk->m_provisioning);
    return IMAGE_TYPE_UNKNOWN;
}

// Chooses by provisioning first, then by generation, then by logical sector size. Combinations
// that no branch accepts are logged and give IMAGE_TYPE_UNKNOWN.
ImageFileType HyperVNewDisk(const HardDisk* disk)
{
    // Logs and returns in one expression, so that it can stand as the last arm of the conditional
    // chains below.
    auto sectorFail = [](int32_t size) {
        report_error(LogLevel::Warning, -1,
                     "WARNING: CPPConverting::GetImageType: Output disk sector size is fail - %d", size);
        return IMAGE_TYPE_UNKNOWN;
    };
    // Generation and sector size exist only on the Hyper-V record, so both the reported type and
    // the actual class must match before they are read. Either mismatch leads to the warning
    // below.
    const auto* hyperv = disk->getType() == HYPER_V ? dynamic_cast<const HardDiskHyperV*>(disk) : nullptr;
    if (hyperv == nullptr) {
        report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::GetImageType: Output disk type is fail - %d",
                     int(disk->getType()));
        return IMAGE_TYPE_UNKNOWN;
    }
    const int32_t generation = hyperv->m_generation;
    const int32_t size = hyperv->m_logicalSectorSize;
    if (disk->m_provisioning == 1) {
        // A fixed disk of generation 1 is accepted with 512-byte sectors only: 4096 goes to
        // sectorFail here, although the same size is accepted for generation 2.
        if (generation == 1) {
            if (size != 512)
                return sectorFail(size);
            // A fixed VHD needs both conditions, a system disk and the exact lower-case extension
            // vhd. A data disk with that extension becomes VHDX, and so does a system disk with
            // the extension vhdx.
            return disk->m_extension == L"vhd" && disk->m_isOsDisk ? IMAGE_TYPE_VHD_FIXED : IMAGE_TYPE_VHDX_FIXED;
        }
        // Every generation other than 1 arrives here. A size of 512 gives the plain VHDX, 4096
        // gives the 4K one, and another size such as 520 is logged and refused.
        return size == 512 ? IMAGE_TYPE_VHDX_FIXED : size == 4096 ? IMAGE_TYPE_VHDX_4K_FIXED : sectorFail(size);
    }
    if (disk->m_provisioning == 2) {
        // This case is decided before the sector size and without the extension, unlike the fixed
        // branch. A generation 1 data disk goes on to the next line, where 4096 gives
        // IMAGE_TYPE_VHDX_4K_DYNAMIC.
        if (generation == 1 && disk->m_isOsDisk)
            return IMAGE_TYPE_VHD_DYNAMIC;
        return size == 512 ? IMAGE_TYPE_VHDX_DYNAMIC : size == 4096 ? IMAGE_TYPE_VHDX_4K_DYNAMIC : sectorFail(size);
    }
    report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::GetImageType: Output DiskType is fail - %d",
                 disk->m_provisioning);
    return IMAGE_TYPE_UNKNOWN;
}

// The clouds take fixed VHD uploads.
ImageFileType CloudNewDisk(const HardDisk*) { return IMAGE_TYPE_VHD_FIXED; }

// ------------------------------------------------------------ the rows

template <class Converter> std::shared_ptr<IVMConverter> MakeConverter() { return std::make_shared<Converter>(); }

// Not const: the ESXi row's converter and VM endpoint are installed by the
// program that reaches ESXi hosts (InstallEsxiPlatform).
Platform kPlatforms[] = {
    {.word = L"local", .consoleSource = ConsoleSource::LocalPath, .consoleTarget = ConsoleTarget::LocalPath},
    {.word = L"esx",
     .diskKind = Kind::Disk,
     .vmKind = Kind::Vm,
     .records = ESXI,
     .newVm = {.esxiControllers = EsxiControllers::Copied, .esxiKeepsSecureBoot = true, .esxiDisksKeepPlaces = true},
     .connectLog = {"ERROR: RunConsole: Connect error to esx server %s. %s",
                    "ERROR: RunConsole: Connect error to esx server %s. %s"},
     .consoleSource = ConsoleSource::DiskOfVm,
     .consoleTarget = ConsoleTarget::NewDiskOfVm,
     .wholeVm = WholeVmRun::CreateThenRelist,
     .stopsAtFailedDisk = true,
     .consoleName = "ESXi",
     .thinDisks = true,
     .recordsKeepSecureBoot = true,
     .makeConnect = MakeCConnect<ConnectESX>,
     .newDiskImage = EsxNewDisk,
     .vmIntoCloud = true,
     .kindPage = {.place = 1,
                  .phrase = "IDS_CONVERTER_LOCATION_ESXI",
                  .descriptionPhrase = "IDS_CONVERTER_LOCATION_DESCRIPTION_ESXI"},
     .connect = {.hostPhrase = "IDS_CONVERTER_ESXCONNECT_IP",
                 .userPhrase = "IDS_CONVERTER_ESXCONNECT_USER",
                 .passPhrase = "IDS_CONVERTER_ESXCONNECT_PASSWORD",
                 .title = "IDS_CONVERTER_ESXCONNECT_TITLE",
                 .onActive = {ConnectButtons::Credentials, ConnectButtons::Credentials},
                 .onChange = ConnectButtons::Credentials,
                 .reconnects = true,
                 .confirmsCertificate = true,
                 .failure = ConnectFailure::LoggedError},
     .sourceDiskImage = EsxSourceDisk,
     .syncsRunningVm = true,
     .targetFolder = TargetFolder::Datastore,
     .hostLines = EsxHostLines,
     .vmLines = EsxVmLines,
     .diskLines = ProvisionedDiskLines,
     .snapshotsRunningSource = true},
    {.word = L"win",
     .diskKind = Kind::Disk,
     .vmKind = Kind::Vm,
     .records = HYPER_V,
     .newVm = {.esxiControllers = EsxiControllers::Counted,
               .esxiKeepsSecureBoot = true,
               .esxiDisksKeepPlaces = true,
               .hypervGeneration = HyperVGeneration::Copied,
               .hypervDisksKeepPlaces = true},
     .connectLog = {"ERROR: RunConsole: Connect error to win hypervisor %s. %s",
                    "ERROR: RunConsole: Connect error to win hypervisor - %s, %s"},
     .consoleSource = ConsoleSource::HostPath,
     .consoleTarget = ConsoleTarget::HostPath,
     .wholeVm = WholeVmRun::CopyThenCreate,
     .readsDisksByName = true,
     .consoleName = "Hyper-V",
     .addressWithoutPort = true,
     .recordsKeepSecureBoot = true,
     .recordsLoadLazily = true,
     .makeConverter = MakeConverter<HyperVConverter>,
     .makeConnect = MakeCConnect<ConnectHyperV>,
     .vmEndpoint = HyperVVmEndpoint,
     .hostEndpoint = HyperVHostEndpoint,
     .jobEndpoint = HyperVJobEndpoint,
     .newDiskImage = HyperVNewDisk,
     .vmIntoCloud = true,
     .kindPage = {.place = 2,
                  .phrase = "IDS_CONVERTER_LOCATION_HYPERV",
                  .descriptionPhrase = "IDS_CONVERTER_LOCATION_DESCRIPTION_HYPER_V",
                  .takesFourKSources = true},
     .connect = {.hostPhrase = "IDS_CONVERTER_HYPER_V_HOSTNAME",
                 .userPhrase = "IDS_CONVERTER_HYPER_V_USERNAME",
                 .passPhrase = "IDS_CONVERTER_HYPER_V_PASSWORD",
                 .title = "IDS_CONVERTER_HYPER_V_TITLE",
                 .ownLogonPhrase = "IDS_CONVERTER_HYPER_V_AUTHENTICATION",
                 .onActive = {ConnectButtons::HostName, ConnectButtons::Both},
                 .onChange = ConnectButtons::HostName,
                 .reconnects = true,
                 .failure = ConnectFailure::LoggedError},
     .sourceDiskImage = HyperVSourceDisk,
     .syncsRunningVm = true,
     .syncsRunningDisk = true,
     .targetFolder = TargetFolder::HostFolder,
     .hostLines = HyperVHostLines,
     .vmLines = HyperVVmLines,
     .diskLines = ProvisionedDiskLines,
     .snapshotsRunningSource = true},
    {.word = L"proxmox",
     .diskKind = Kind::Disk,
     .vmKind = Kind::Vm,
     .records = PROXMOX,
     .newVm = {.hypervKeepsSecureBoot = false,
               .hypervAllocatesCapacity = true,
               .hypervProvisioning = DiskProvisioning::Thin,
               .hypervEachDiskIsOsDisk = true},
     .connectLog = {nullptr, "ERROR: RunConsole: Connect error to proxmox hypervisor %s. %s"},
     .consoleSource = ConsoleSource::NamedVm,
     .consoleTarget = ConsoleTarget::DiskOfVm,
     .wholeVm = WholeVmRun::CreateWithPaths,
     .disconnectsTarget = true,
     .consoleName = "Proxmox",
     .plainRecords = true,
     .disksNamedByFormat = true,
     .makeConverter = MakeConverter<ProxmoxConverter>,
     .makeConnect = MakeConnect<ProxmoxConnect>,
     .vmEndpoint = ProxmoxVmEndpoint,
     .jobEndpoint = ProxmoxJobEndpoint,
     .kindPage = {.place = 7,
                  .phrase = "IDS_CONVERTER_LOCATION_PROXMOX",
                  .descriptionPhrase = "IDS_CONVERTER_LOCATION_DESCRIPTION_PROXMOX"},
     .connect = {.hostPhrase = "IDS_CONVERTER_PROXMOX_HOST_TITLE",
                 .userPhrase = "IDS_CONVERTER_PROXMOX_USER_TITLE",
                 .passPhrase = "IDS_CONVERTER_PROXMOX_PASSWORD_TITLE",
                 .title = "IDS_CONVERTER_PROXMOX_CONNECT_TITLE",
                 .sourceIsVmKind = true,
                 .targetImage = IMAGE_TYPE_QCOW2_V3},
     .sourceDiskImage = RawSourceDisk,
     .hostLines = ProxmoxHostLines,
     .vmLines = ProxmoxVmLines,
     .diskLines = AllocatedDiskLines,
     .uploadChunkSectors = 128},
    {.word = L"ovirt",
     .job = {.targetRunsVmLoop = true},
     .diskKind = Kind::Vm,
     .vmKind = Kind::Vm,
     .records = KVM,
     .newVm = {.esxiControllers = EsxiControllers::ScsiPerDisk,
               .esxiProvisioning = DiskProvisioning::Thin,
               .hypervWholeNameAsBase = true,
               .hypervProvisioning = DiskProvisioning::Thin,
               .hypervEachDiskIsOsDisk = true},
     .consoleSource = ConsoleSource::NamedVm,
     .wholeVm = WholeVmRun::Upload,
     .disconnectsTarget = true,
     .consoleName = "oVirt",
     .addressIsUrl = true,
     .disksNamedByFormat = true,
     .makeConverter = MakeConverter<KVMConverter>,
     .makeConnect = MakeConnect<KVMConnect>,
     .vmEndpoint = OvirtVmEndpoint,
     .jobEndpoint = OvirtJobEndpoint,
     .vmIntoCloud = true,
     .kindPage = {.place = 5,
                  .phrase = "IDS_CONVERTER_LOCATION_KVM",
                  .descriptionPhrase = "IDS_CONVERTER_LOCATION_DESCRIPTION_KVM",
                  .fourKCheckMovesToFourKTarget = true},
     .connect = {.hostPhrase = "IDS_CONVERTER_KVM_HOST_TITLE",
                 .userPhrase = "IDS_CONVERTER_KVM_USER_TITLE",
                 .passPhrase = "IDS_CONVERTER_KVM_PASSWORD_TITLE",
                 .title = "IDS_CONVERTER_KVM_CONNECT_TITLE",
                 .onActive = {ConnectButtons::Both, ConnectButtons::Leave},
                 .sourceIsVmKind = true,
                 .targetImage = IMAGE_TYPE_QCOW2_V2},
     .sourceDiskImage = RawSourceDisk,
     .hostLines = OvirtHostLines,
     .vmLines = OvirtVmLines,
     .diskLines = AllocatedDiskLines},
    {.word = L"vbox",
     .diskKind = Kind::Disk,
     .vmKind = Kind::Vm,
     .records = VBOX,
     .newVm = {.esxiIdeOnly = true,
               .esxiControllers = EsxiControllers::IdeAndBus,
               .hypervKeepsSecureBoot = false,
               .hypervProvisioning = DiskProvisioning::Thick},
     .connectLog = {nullptr, "ERROR: RunConsole: Connect error to VBox hypervisor %s. %s"},
     .consoleSource = ConsoleSource::NamedVm,
     .wholeVm = WholeVmRun::CreateThenCopy,
     .stopsAtFailedDisk = true,
     .consoleName = "VBox",
     .plainRecords = true,
     .disksNamedByFormat = true,
     .makeConverter = MakeConverter<OracleVBoxConverter>,
     .makeConnect = MakeConnect<OracleVBoxConnect>,
     .vmEndpoint = VBoxVmEndpoint,
     .jobEndpoint = VBoxJobEndpoint,
     .vmDiskKeepsInputPath = true,
     .wholeVmDefaultOs = L"Linux",
     .kindPage = {.place = 6,
                  .phrase = "IDS_CONVERTER_LOCATION_ORACLE",
                  .descriptionPhrase = "IDS_CONVERTER_LOCATION_DESCRIPTION_ORACLE"},
     .connect = {.hostPhrase = "IDS_CONVERTER_HYPER_V_HOSTNAME",
                 .userPhrase = "IDS_CONVERTER_HYPER_V_USERNAME",
                 .passPhrase = "IDS_CONVERTER_HYPER_V_PASSWORD",
                 .title = "IDS_CONVERTER_VBOXCONNECT_TITLE",
                 .handsSourceFirst = true,
                 .failure = ConnectFailure::Error,
                 .sourceIsVmKind = true},
     .sourceDiskImage = VdiSourceDisk,
     .hostLines = VBoxHostLines,
     .vmLines = VBoxVmLines,
     .diskLines = AllocatedDiskLines,
     .uploadChunkSectors = 512},
    // The clouds: reached from the window only; their job library registers
    // their endpoints.
    {.diskKind = Kind::Disk,
     .vmKind = Kind::Vm,
     .records = AZURE,
     .newVm = {.esxiKeepsSecureBoot = true},
     .newDiskImage = CloudNewDisk,
     .vmIntoCloud = true,
     .kindPage = {.place = 3,
                  .phrase = "IDS_CONVERTER_LOCATION_AZURE",
                  .descriptionPhrase = "IDS_CONVERTER_LOCATION_DESCRIPTION_AZURE",
                  .cloud = true,
                  .fourKCheckMovesToFourKTarget = true},
     .sourceDiskImage = VhdSourceDisk,
     .refusesRunningSource = true,
     .hostLines = AzureHostLines,
     .vmLines = AzureVmLines,
     .diskLines = CapacityDiskLines},
    {.job = {.vmTargetTakesLargeChunks = true},
     .diskKind = Kind::Disk,
     .vmKind = Kind::Vm,
     .records = AWS,
     .newVm = {.esxiDiskNamedByPath = true,
               .esxiProvisioning = DiskProvisioning::Thin,
               .hypervGeneration = HyperVGeneration::First,
               .hypervNameWithoutFolder = true,
               .hypervAllocatesAsSource = true},
     .newDiskImage = CloudNewDisk,
     .vmIntoCloud = true,
     .vmDiskImage = IMAGE_TYPE_VHD_FIXED,
     .kindPage = {.place = 4,
                  .phrase = "IDS_CONVERTER_LOCATION_AWS",
                  .descriptionPhrase = "IDS_CONVERTER_LOCATION_DESCRIPTION_AWS",
                  .cloud = true,
                  .fourKCheckMovesToFourKTarget = true},
     .sourceDiskImage = VhdSourceDisk,
     .refusesRunningSource = true,
     .sourceDiskByFileName = true,
     .hostLines = AwsHostLines,
     .vmLines = AwsVmLines,
     .diskLines = AllocatedDiskLines,
     .vmIntoAzureOsDiskOnly = true},
};

// Shared by the lookups below. The first matching row wins, so the order of the table matters when
// a condition fits several rows.
template <class Match> const Platform* FindRow(Match match, std::span<const Platform> rows = kPlatforms)
{
    auto it = std::find_if(rows.begin(), rows.end(), match);
    // The result points at the row itself, not at a copy. For the built-in table it stays valid
    // for the whole program and shows makers installed later; for a caller's rows it lives as long
    // as they do.
    return it == rows.end() ? nullptr : &*it;
}

} // namespace

// A view of the live table: makers installed afterwards are seen through a span taken earlier.
std::span<const Platform> Platforms() { return kPlatforms; }

const Platform* FindPlatformByWord(const std::wstring& word) { return FindPlatformByWord(kPlatforms, word); }

const Platform* FindPlatformByWord(std::span<const Platform> rows, const std::wstring& word)
{
    // Only the asked word is lowered, so the words in the rows must be written in lower case to be
    // found. "ESX" becomes "esx" and matches the ESXi row.
    const std::wstring lower = LowerAscii(word);
    // The null test must come first: the cloud rows have no word, and comparing a string with a
    // null pointer is undefined.
    return FindRow([&lower](const Platform& row) { return row.word != nullptr && lower == row.word; }, rows);
}

// A plain comparison without the diskKind test that FindPlatformByRecords makes. The local row
// carries a default value in records, so the answer means something only for rows that have
// records.
bool Platform::OwnsRecords(PlatformType type) const { return records == type; }

const Platform* FindPlatformOf(ConvertEnd end)
{
    // Local ends carry no platform pointer, so they are answered before the table is searched.
    if (end.platform == nullptr)
        return nullptr;
    // An end is matched by the address of the row's job member, not by its contents. An end built
    // from a copy of a row therefore finds nothing here.
    return FindRow([&end](const Platform& row) { return &row.job == end.platform; });
}

const Platform* FindPlatformByRecords(PlatformType records)
{
    // The diskKind test shuts out the local row. Its records member is value-initialised and might
    // equal a real platform type, and as the first row it would then win the search.
    return FindRow([records](const Platform& row) { return row.diskKind != Kind::None && row.records == records; });
}

ConvertEnd DiskEndOf(PlatformType records)
{
    const Platform* row = FindPlatformByRecords(records);
    // A type without a row gives the empty end, so callers need no null test of their own. For
    // oVirt the result equals that of VmEndOf, as both of its kinds are Kind::Vm.
    return row == nullptr ? ConvertEnd{} : row->DiskEnd();
}

ConvertEnd VmEndOf(PlatformType records)
{
    const Platform* row = FindPlatformByRecords(records);
    return row == nullptr ? ConvertEnd{} : row->VmEnd();
}

bool SourceReachesClouds(ConvertEnd source)
{
    // Local ends and single disks are accepted before any row is read, so vmIntoCloud limits whole
    // VMs only.
    if (source.platform == nullptr || !source.IsWhole())
        return true;
    // A whole VM needs a known row with the flag set: an ESXi VM passes, while a Proxmox or
    // VirtualBox VM does not, as those rows leave vmIntoCloud false.
    const Platform* row = FindPlatformOf(source);
    return row != nullptr && row->vmIntoCloud;
}

namespace {

// The numbers of the ends. Only this table names a platform's end by a
// number: everything else asks the end's row.
enum EndNumbers : int32_t {
    // Must stay out of kEndNumbers: EndNumber returns it when nothing matches, and EndOfNumber
    // turns it into the empty end because no entry carries it.
    NO_END = 0,
    PHYSICAL_VOLUME = 1,
    PHYSICAL_DISK = 2,
    PHYSICAL_MACHINE = 3,
    LOCAL_FILE = 4,
    ESXI_DISK = 5,
    ESXI_VM = 6,
    HYPERV_DISK = 7,
    HYPERV_VM = 8,
    AZURE_DISK = 9,
    AZURE_VM = 10,
    AWS_DISK = 11,
    AWS_VM = 12,
    // One number is enough for oVirt, whose disks and VMs are the same kind of end.
    OVIRT = 13,
    // From here on the VM has the lower number, 14 before 15 and 16 before 17, the reverse of
    // ESXi's 5 for a disk and 6 for a VM. The kind therefore cannot be worked out from the number;
    // it has to be looked up.
    VBOX_VM = 14,
    VBOX_DISK = 15,
    PROXMOX_VM = 16,
    PROXMOX_DISK = 17,
};

// Names the platform by its records type instead of pointing at a row, so the table can be
// constexpr and does not depend on the order of kPlatforms. The row is found at each lookup.
struct NumberedEnd {
    int32_t number;
    // Must agree with the diskKind or vmKind of the row, otherwise the end built from this entry
    // would not equal the one that DiskEnd or VmEnd gives and EndNumber would miss it.
    Kind kind;
    // The records of the end's row; none for an end of this machine.
    std::optional<PlatformType> records;
};

// clang-format off
constexpr NumberedEnd kEndNumbers[] = {
    {PHYSICAL_VOLUME, Kind::Volume, {}},
    {PHYSICAL_DISK, Kind::PhysicalDisk, {}},
    {PHYSICAL_MACHINE, Kind::PhysicalMachine, {}},
    {LOCAL_FILE, Kind::File, {}},
    {ESXI_DISK, Kind::Disk, ESXI},
    {ESXI_VM, Kind::Vm, ESXI},
    {HYPERV_DISK, Kind::Disk, HYPER_V},
    {HYPERV_VM, Kind::Vm, HYPER_V},
    {AZURE_DISK, Kind::Disk, AZURE},
    {AZURE_VM, Kind::Vm, AZURE},
    {AWS_DISK, Kind::Disk, AWS},
    {AWS_VM, Kind::Vm, AWS},
    {OVIRT, Kind::Vm, KVM},
    {VBOX_VM, Kind::Vm, VBOX},
    {VBOX_DISK, Kind::Disk, VBOX},
    {PROXMOX_VM, Kind::Vm, PROXMOX},
    {PROXMOX_DISK, Kind::Disk, PROXMOX},
};
// clang-format on

ConvertEnd EndOf(const NumberedEnd& numbered)
{
    // An empty optional marks an end of this machine, which is fully described by its kind.
    if (!numbered.records)
        return ConvertEnd::Local(numbered.kind);
    const Platform* row = FindPlatformByRecords(*numbered.records);
    // Uses the address of the row's job, as DiskEnd and VmEnd do, so ends from either path refer
    // to the same platform and FindPlatformOf can find the row again.
    return row == nullptr ? ConvertEnd{} : ConvertEnd{&row->job, numbered.kind};
}

} // namespace

int32_t EndNumber(ConvertEnd end)
{
    // Each entry is turned into an end and compared. The Proxmox disk end, for example, matches
    // PROXMOX with Kind::Disk and gives 17. The test for Kind::None keeps an empty end from
    // matching an entry whose row was not found, which also resolves to an empty end.
    for (const NumberedEnd& numbered : kEndNumbers)
        if (end.kind != Kind::None && EndOf(numbered) == end)
            return numbered.number;
    return NO_END;
}

ConvertEnd EndOfNumber(int32_t number)
{
    // The reverse of EndNumber over the same table, so a new entry serves both directions. Numbers
    // must be unique, since the first match is returned.
    for (const NumberedEnd& numbered : kEndNumbers)
        if (numbered.number == number)
            return EndOf(numbered);
    return {};
}

void InstallPlatformMakers(const wchar_t* word, std::shared_ptr<IVMConverter> (*makeConverter)(),
                           decltype(Platform::vmEndpoint) vmEndpoint)
{
    // The word must not be null and is compared exactly, without the lowering that
    // FindPlatformByWord does: "ESX" would change no row, and nothing reports that.
    for (Platform& row : kPlatforms)
        if (row.word != nullptr && std::wstring_view(row.word) == word) {
            // Both makers are replaced together, whatever the row held before, so passing null for
            // one clears it. The writes take no lock, which is why they belong before the table is
            // read by other threads.
            row.makeConverter = makeConverter;
            row.vmEndpoint = vmEndpoint;
        }
}

void InstallPlatformDialog(PlatformType records, decltype(Platform::makeDialog) makeDialog)
{
    // Skips the local row for the same reason as FindPlatformByRecords. A type without a row
    // changes nothing, and a later call for the same type replaces the earlier maker.
    for (Platform& row : kPlatforms)
        if (row.diskKind != Kind::None && row.records == records)
            row.makeDialog = makeDialog;
}

void RegisterPlatformEndpoints()
{
    // Passes the function itself, so a number is looked up in kEndNumbers at the time it is asked
    // for.
    SetEndNumbering(EndNumber);
    for (const Platform& row : kPlatforms) {
        // The local, ESXi, Azure and AWS rows have no job endpoint in this table and are passed
        // over.
        if (row.jobEndpoint == nullptr)
            continue;
        // The same maker is registered for disk and VM ends, and the request then tells it which
        // side of the job to open. Hyper-V, for example, is registered twice with
        // HyperVJobEndpoint.
        RegisterEndpointMaker(row.DiskEnd(), row.jobEndpoint);
        // When both kinds are equal, as for oVirt, DiskEnd and VmEnd are the same end and the line
        // above has already registered it.
        if (row.vmKind != row.diskKind)
            RegisterEndpointMaker(row.VmEnd(), row.jobEndpoint);
    }
}
