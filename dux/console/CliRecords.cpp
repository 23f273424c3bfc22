// The target VM descriptions a VM-to-VM conversion of the console creates.
#include "dux/console/CliRecords.h"

#include "dux/console/Console.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/hosts/Platforms.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <cwctype>

using namespace VMConverter;

namespace {

// Turns the record of a source VM into the record of the VM to be created on Hyper-V, ESXi,
// Proxmox, oVirt or VirtualBox. Each builder takes the source and the target values of the command
// line, copies or translates the fields the target needs and, but for VirtualBox, walks the
// source's disks, leaving out null entries. A null source gives a null result. The source's type,
// found by dynamic_cast or through its row of the platform table, picks the form of the
// translation. Once a Hyper-V record is built, GetImageType reads its disk fields to choose the
// image format, so the two must agree on them.
bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The match is case-sensitive and finds the word anywhere: "Windows Server" gives 1, while
// "windows", "Linux" and an empty text give 2.
int32_t GuestFamily(const std::wstring& os) { return Contains(os, L"Windows") ? 1 : 2; }

// How the source names its guest system ("" when it does not).
std::string SourceGuestType(const VM& source)
{
    // A source of none of the three types falls through to the empty string; CreateVMESX then has
    // only the guest family to tell EsxiGuestIdFor.
    if (const auto* vbox = dynamic_cast<const OracleVM*>(&source))
        return vbox->m_osTypeId;
    if (const auto* proxmox = dynamic_cast<const ProxmoxVM*>(&source))
        return dux_formats::WideToUtf8(proxmox->m_osType);
    if (const auto* kvm = dynamic_cast<const KVM_VM*>(&source))
        return dux_formats::WideToUtf8(kvm->m_osType);
    return {};
}

// name with its extension replaced by extension; a name without one gets it
// appended, with the warning (its argument: shown).
std::wstring WithExtension(const std::wstring& name, const wchar_t* extension, const char* warning,
                           const std::wstring& shown)
{
    // Only the last dot counts, so "disk.old.vmdk" with ".vhdx" becomes "disk.old.vhdx". A dot in
    // a folder would count too, which is why the callers pass the bare name from SafeDiskName.
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        return name.substr(0, dot) + extension;
    report_error(LogLevel::Warning, -1, warning, dux_formats::WideToUtf8(shown).c_str());
    return name + extension;
}

// Works on its own copy; UniqueDiskName uses the result for comparing only, so the names it hands
// out keep their letter case.
std::wstring LowerCase(std::wstring text)
{
    for (auto& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

// What the platform table says of the records of a source VM's platform: an
// empty row for a type of no row.
const Platform& RecordsRow(PlatformType from)
{
    // Static, because the function returns a reference that has to stay valid after the call.
    static const Platform kNone{};
    const Platform* row = FindPlatformByRecords(from);
    return row ? *row : kNone;
}

} // namespace

namespace CLI {

// Reduces a disk name from the source host to one plain file name that can be appended to a
// folder.
std::wstring SafeDiskName(const std::wstring& name)
{
    // Both separators count whatever the source's platform: "[store] web/disk.vmdk" and
    // "D:\vms\disk.vmdk" both give "disk.vmdk".
    size_t slash = name.find_last_of(L"/\\");
    std::wstring base = slash == std::wstring::npos ? name : name.substr(slash + 1);
    std::wstring kept;
    for (wchar_t c : base)
        if (c != L':')
            kept += c;
    // A name that ends in a separator leaves nothing, and "." or ".." would name a folder, so
    // these get a fixed name. Several such disks in one VM are told apart later by UniqueDiskName.
    if (kept.empty() || kept == L"." || kept == L"..")
        return L"disk";
    return kept;
}

// Returns name, or name with a number before its extension when it is taken, and adds the result
// to taken. The caller keeps one list per VM and passes it for each disk, otherwise repeats go
// unnoticed.
std::wstring UniqueDiskName(const std::wstring& name, std::vector<std::wstring>& taken)
{
    // Compares without regard to letter case, since "Disk.vhdx" and "disk.vhdx" are the same file
    // on a usual Windows volume.
    auto isTaken = [&](const std::wstring& candidate) {
        const std::wstring lower = LowerCase(candidate);
        for (const auto& t : taken)
            if (LowerCase(t) == lower)
                return true;
        return false;
    };
    std::wstring result = name;
    if (isTaken(result)) {
        size_t dot = name.rfind(L'.');
        std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
        std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
        // Counts up until a candidate is free: with "a.vhdx" and "a_1.vhdx" taken, "a.vhdx"
        // becomes "a_2.vhdx". The number always goes on the original stem, so suffixes do not pile
        // up. The loop ends because the list is finite.
        for (int n = 1; isTaken(result); ++n)
            result = stem + L"_" + std::to_wstring(n) + extension;
    }
    taken.push_back(result);
    return result;
}

std::wstring ReplaceSuffix(const std::wstring& text, const std::wstring& oldEnding, const std::wstring& newEnding)
{
    // The length test has to come first: for a text shorter than the ending the unsigned
    // subtraction would wrap and compare would throw. The match is case-sensitive, and a text
    // without the ending comes back unchanged.
    if (text.size() < oldEnding.size() ||
        text.compare(text.size() - oldEnding.size(), oldEnding.size(), oldEnding) != 0)
        return text;
    return text.substr(0, text.size() - oldEnding.size()) + newEnding;
}

std::shared_ptr<VM_HyperV> CreateVMHyperV(const std::shared_ptr<VM>& source, const std::wstring& name,
                                          const std::wstring& path, const std::wstring& os)
{
    if (!source)
        return {};
    // Form C: a Hyper-V source, whose generation is kept; its records and
    // those of form A keep their secure-boot flag; form B: the others.
    const auto* hyperVSource = dynamic_cast<const VM_HyperV*>(source.get());
    // This flag of the platform row does more than keep secure boot: below it also decides the
    // allocated size and the provisioning of each disk.
    const bool formA = RecordsRow(source->getType()).recordsKeepSecureBoot;
    const bool formC = hyperVSource != nullptr;

    auto vm = std::make_shared<VM_HyperV>();
    vm->m_name = name;
    vm->m_rootFolder = path;
    vm->m_cpuCount = source->m_cpuCount;
    vm->m_memoryMB = source->m_memoryMB;
    vm->m_networks = source->m_networks;
    vm->m_ideControllerCount = 1;
    vm->m_scsiControllerCount = 1;
    vm->m_guestFamily = GuestFamily(os);
    // A Hyper-V source keeps its generation. For the others the firmware decides: 1 gives
    // generation 2, any other value gives generation 1.
    vm->m_generation = formC ? hyperVSource->m_generation : source->m_firmware == 1 ? 2 : 1;
    vm->m_secureBoot = formA || formC ? source->m_secureBoot : false;

    std::vector<std::wstring> taken;
    // Counts the disks really added, so a null entry in the source leaves no gap in the locations.
    int32_t count = 0;
    for (const auto& from_disk : source->m_disks) {
        if (!from_disk)
            continue;
        // The name comes from the source host: only its base name is used, so
        // that it cannot lead out of the VM's folder.
        const std::wstring sourceName = SafeDiskName(from_disk->m_fileName);
        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_extension = L"vhdx";
        disk->m_fileName = UniqueDiskName(WithExtension(sourceName, L".vhdx",
                                                        formA ? "WARNING: CLI::CreateVMHyperV: Don't find . in %s"
                                                              : "WARNING: CLI::CreateVMHyperV: Don't finded . in %s",
                                                        sourceName),
                                          taken);
        // No separator is put between the root folder and the VM's name, so path has to end with
        // one: "D:\VMs\" and "web" give "D:\VMs\web\Virtual Hard Disks\disk.vhdx".
        disk->m_path = vm->m_rootFolder + vm->m_name + L"\\Virtual Hard Disks\\" + disk->m_fileName;
        disk->m_controllerNumber = 2;
        disk->m_location = count;
        disk->m_logicalSectorSize = 512;
        if (formC) {
            // A disk record of another type keeps the values set above: the running count as
            // location and 512-byte sectors.
            if (auto* hv = dynamic_cast<const HardDiskHyperV*>(from_disk.get())) {
                disk->m_location = hv->m_location;
                disk->m_logicalSectorSize = hv->m_logicalSectorSize;
            }
        }
        disk->m_generation = vm->m_generation;
        disk->m_isOsDisk = false;
        disk->m_capacity = from_disk->m_capacity;
        // Form B sets the full capacity and provisioning 2, for which GetImageType picks a dynamic
        // image; the other two forms keep the source's provisioning and start from 0.
        disk->m_allocatedSize = formA || formC ? 0 : from_disk->m_capacity;
        disk->m_provisioning = formA || formC ? from_disk->m_provisioning : 2;
        vm->m_disks.push_back(disk);
        ++count;
    }
    // Having no disks is not an error here: the VM is returned with a warning. The return must
    // stay ahead of front(), which is undefined on an empty list.
    if (vm->m_disks.empty()) {
        report_error(LogLevel::Warning, -1, "WARNING: CLI::CreateVMHyperV: Number of disks to low");
        return vm;
    }
    // The static_cast holds because the loop above adds nothing but HardDiskHyperV records.
    auto& first = static_cast<HardDiskHyperV&>(*vm->m_disks.front());
    first.m_isOsDisk = true;
    // In a generation 1 VM the first disk becomes a VHD on controller 0, while the others stay
    // VHDX on controller 2. GetImageType relies on the OS flag, the generation and the "vhd"
    // extension set here to choose a VHD format for it.
    if (vm->m_generation == 1) {
        first.m_extension = L"vhd";
        if (first.m_path.size() > 4)
            first.m_path = ReplaceSuffix(first.m_path, L".vhdx", L".vhd");
        first.m_generation = 1;
        first.m_controllerNumber = 0;
    }
    return vm;
}

// Form A carries over the ESXi settings and returns early; forms B and C fill in fixed hardware
// values and need a guest system in os. Form A accepts an empty os, which GuestFamily counts as 2.
std::shared_ptr<VM_ESX> CreateVMESX(const std::shared_ptr<VM>& source, const std::wstring& name,
                                    const std::wstring& path, const std::wstring& os)
{
    if (!source)
        return {};
    // Form A: an ESXi source; form B: a Hyper-V source; form C: the others.
    const auto* esxSource = dynamic_cast<const VM_ESX*>(source.get());
    const auto* hyperVSource = dynamic_cast<const VM_HyperV*>(source.get());
    const bool formA = esxSource != nullptr;
    const bool formB = !formA && hyperVSource != nullptr;

    auto vm = std::make_shared<VM_ESX>();
    vm->m_name = name;
    vm->m_datastorePath = path;

    // Shared by the three forms, which differ only in the fields each disk takes from its source.
    // It appends to vm, so it must run once per VM; a second run would add every disk again.
    auto buildDisks = [&] {
        std::vector<std::wstring> taken;
        int32_t unit = 0;
        for (const auto& from_disk : source->m_disks) {
            if (!from_disk)
                continue;
            // The disk name's own extension becomes ".vmdk" (a dot in the VM's
            // name is not the disk's), and names stay distinct in the VM.
            const std::wstring sourceName = SafeDiskName(from_disk->m_fileName);
            auto disk = std::make_shared<HardDiskESX>();
            // As path is joined to the name without a separator, it has to bring its own: "[store]
            // " and "web" give "[store] web/disk.vmdk". Uniqueness is checked on the file name
            // alone, since all disks share the folder.
            disk->m_path = path + name + L"/" +
                           UniqueDiskName(WithExtension(sourceName, L".vmdk",
                                                        formA ? "WARNING: CLI::CreateVMESX: Don't find . in %s"
                                                              : "WARNING: CLI::CreateVMESX: Don't finded . in %s",
                                                        path + name + L"/" + sourceName),
                                          taken);
            disk->m_unitNumber = unit;
            if (formA) {
                // The cast gives null for a disk record of another type, and the controller key is
                // then 0.
                auto* esx = dynamic_cast<const HardDiskESX*>(from_disk.get());
                disk->m_controllerKey = esx ? esx->m_controllerKey : 0;
                disk->m_extension = from_disk->m_extension;
                disk->m_allocatedSize = from_disk->m_allocatedSize;
                disk->m_capacity = from_disk->m_capacity;
                disk->m_provisioning = from_disk->m_provisioning;
                disk->m_isOsDisk = from_disk->m_isOsDisk;
            } else if (formB) {
                auto* hv = dynamic_cast<const HardDiskHyperV*>(from_disk.get());
                disk->m_controllerKey = hv ? hv->m_controllerNumber : 0;
                disk->m_capacity = from_disk->m_capacity;
                disk->m_allocatedSize = 0;
                disk->m_provisioning = 2;
            } else {
                disk->m_controllerKey = 2;
                disk->m_allocatedSize = from_disk->m_allocatedSize;
                disk->m_capacity = from_disk->m_capacity;
                disk->m_provisioning = 2;
            }
            vm->m_disks.push_back(disk);
            ++unit;
        }
    };

    if (formA) {
        vm->m_cpuCount = source->m_cpuCount;
        vm->m_memoryMB = source->m_memoryMB;
        vm->m_firmware = source->m_firmware;
        vm->m_secureBoot = source->m_secureBoot;
        vm->m_networks = source->m_networks;
        vm->m_location = source->m_location;
        vm->m_controllers = esxSource->m_controllers;
        vm->m_coresPerSocket = esxSource->m_coresPerSocket;
        vm->m_videoRamKB = esxSource->m_videoRamKB;
        vm->m_displayCount = esxSource->m_displayCount;
        vm->m_guestId = esxSource->m_guestId;
        vm->m_morDatacenter = esxSource->m_morDatacenter;
        vm->m_morComputeResource = esxSource->m_morComputeResource;
        vm->m_morHost = esxSource->m_morHost;
        vm->m_guestFamily = GuestFamily(os);
        buildDisks();
        return vm;
    }

    vm->m_cpuCount = source->m_cpuCount;
    vm->m_memoryMB = source->m_memoryMB;
    vm->m_coresPerSocket = 1;
    vm->m_videoRamKB = 4096;
    vm->m_displayCount = 1;
    if (formB) {
        // The reverse of the mapping in CreateVMHyperV: generation 2 becomes firmware 1, any other
        // generation 0.
        vm->m_firmware = hyperVSource->m_generation == 2 ? 1 : 0;
        vm->m_secureBoot = source->m_secureBoot;
        buildDisks();
    } else {
        vm->m_firmware = source->m_firmware;
        vm->m_secureBoot = false;
    }
    // Null here means the VM cannot be described without a guest system; the message has already
    // been printed, so a caller has only to stop.
    if (os.empty()) {
        ConsoleErr(L"the parameter out_vm_os should not be empty Linux or Windows are expected values\n");
        return {};
    }
    vm->m_guestFamily = GuestFamily(os);
    // The host's id of the guest system: the source's own system where it
    // is of the family asked for.
    vm->m_guestId = EsxiGuestIdFor(vm->m_guestFamily, SourceGuestType(*source));
    if (formB) {
        // IDE controllers are numbered from key 0 and SCSI controllers from key 2: two IDE and one
        // SCSI give keys 0, 1 and 2.
        for (int32_t i = 0; i < hyperVSource->m_ideControllerCount; ++i)
            vm->m_controllers[i] = 4;
        for (int32_t i = 0; i < hyperVSource->m_scsiControllerCount; ++i)
            vm->m_controllers[2 + i] = 4;
    } else {
        vm->m_controllers.clear();
        vm->m_controllers[0] = 4;
        vm->m_controllers[1] = 4;
        // Key 2 has to be present, because buildDisks puts every disk of form C on controller key
        // 2.
        vm->m_controllers[2] = 0;
        buildDisks();
    }
    return vm;
}

// Keeps the target's storage, node, VM number and file type with the VM, and numbers the disks
// from 0 without gaps.
std::shared_ptr<ProxmoxTarget> CreateVMProxmox(const std::shared_ptr<VM>& source, const std::wstring& name,
                                               const std::wstring& storage, const std::wstring& node, int32_t vmid,
                                               const std::wstring& fileType, bool shrink)
{
    if (!source)
        return {};
    const Platform& from = RecordsRow(source->getType());
    auto vm = std::make_shared<ProxmoxTarget>();
    vm->m_name = name;
    vm->m_storage = storage;
    vm->m_node = node;
    vm->m_location = node;
    vm->m_vmId = vmid;
    vm->m_fileType = fileType;
    vm->m_diskFormat = Contains(fileType, L"qcow2") ? L"qcow2" : L"raw";
    vm->m_shrinkDisks = shrink;
    vm->m_cpuCount = source->m_cpuCount;
    vm->m_memoryMB = source->m_memoryMB;
    vm->m_firmware = source->m_firmware;
    vm->m_osType = L"l26";

    int32_t index = 0;
    for (const auto& from_disk : source->m_disks) {
        if (!from_disk)
            continue;
        auto disk = std::make_shared<VMConverter::ProxmoxHardDisk>();
        disk->m_fileName = from_disk->m_fileName;
        disk->m_provisioning = from_disk->m_provisioning;
        disk->m_allocatedSize = from_disk->m_capacity;
        disk->m_diskNumber = index++;
        disk->m_extension = Contains(fileType, L"raw") ? L"raw" : L"qcow2";
        vm->m_disks.push_back(disk);
    }
    // Sources that name their disks after their format: the names follow
    // the output format.
    if (from.disksNamedByFormat) {
        // Only a matching ending is swapped: for qcow2 output "root.raw" becomes "root.qcow2",
        // while a name with neither ending stays as it is. The extension is set in both cases.
        const bool qcow2 = Contains(fileType, L"qcow2");
        for (auto& disk : vm->m_disks) {
            disk->m_extension = qcow2 ? L"qcow2" : L"raw";
            disk->m_fileName = qcow2 ? ReplaceSuffix(disk->m_fileName, L".raw", L".qcow2")
                                     : ReplaceSuffix(disk->m_fileName, L".qcow2", L".raw");
        }
    }
    return vm;
}

// Sources with plain records get a fixed guest system, an oVirt source hands over its own disk
// records, and the remaining ones get new disk records with the source's allocated size.
std::shared_ptr<KVM_VM> CreateVMKVM(const std::shared_ptr<VM>& source, const std::wstring& name,
                                    const std::wstring& cluster, const std::wstring& templateName,
                                    const std::wstring& os, const std::wstring& domain)
{
    if (!source)
        return {};
    const bool plainSource = RecordsRow(source->getType()).plainRecords;
    auto vm = std::make_shared<KVM_VM>();
    vm->m_name = name;
    vm->m_cluster = cluster;
    vm->m_template = templateName;
    vm->m_osType = os;
    vm->m_storageDomain = domain;
    vm->m_firmware = source->m_firmware;
    // Megabytes to bytes. The widening comes before the shift because 4096 MB is already
    // 4294967296 bytes, more than 32 bits can hold.
    vm->m_memory = int64_t(uint64_t(source->m_memoryMB) << 20);
    const auto* kvmSource = dynamic_cast<const KVM_VM*>(source.get());
    vm->m_cpuCores = kvmSource ? kvmSource->m_cpuCores : source->m_cpuCount;
    vm->m_description.clear();
    vm->m_installVirtio = false;
    if (plainSource) {
        vm->m_osType = L"debian_7";
        // "Linux" is the family the engine's system belongs to (and what the
        // console asks for when no system is given): only another system is
        // worth a word.
        if (!os.empty() && os != vm->m_osType && os != L"Linux") {
            report_error(LogLevel::Warning, -1, "WARNING: CLI::CreateVMKVM: guest system %s replaced by debian_7",
                         dux_formats::WideToUtf8(os).c_str());
            ConsoleOut(L"The guest system " + Shown(os) +
                       L" is replaced by debian_7, the system the engine is given for a "
                       L"VirtualBox or Proxmox source.\n");
        }
    }

    for (const auto& from_disk : source->m_disks) {
        if (!from_disk)
            continue;
        // The pointer is shared, not the record copied, so ProcessConversion changes the source's
        // disk too when it sets the new name and size. That is why it copies the input path
        // beforehand.
        if (kvmSource) {
            // The source engine's own records: the run's new names and sizes
            // land in them.
            vm->m_disks.push_back(from_disk);
            continue;
        }
        auto disk = std::make_shared<KVMHardDisk>();
        disk->m_fileName = from_disk->m_fileName;
        disk->m_isOsDisk = from_disk->m_isOsDisk;
        disk->m_capacity = from_disk->m_capacity;
        if (plainSource) {
            disk->m_provisioning = from_disk->m_provisioning;
            // Plain records give the capacity as the allocated size, so the new disk counts as
            // fully allocated.
            disk->m_allocatedSize = from_disk->m_capacity;
        } else {
            disk->m_allocatedSize = from_disk->m_allocatedSize;
        }
        disk->m_storageDomain = vm->m_storageDomain;
        vm->m_disks.push_back(disk);
    }
    return vm;
}

std::shared_ptr<OracleVM> CreateVMVBox(const std::shared_ptr<VM>& source, const std::wstring& name)
{
    if (!source)
        return {};
    auto vm = std::make_shared<OracleVM>();
    // Assigns the whole base part, the source's name included, so the new name has to be set after
    // this line. A change to a shared disk record shows in both VMs.
    static_cast<VM&>(*vm) = *source; // the base part, sharing the disk and network records
    vm->m_name = name;
    vm->m_osTypeId = source->m_guestFamily == 1 ? "Windows10_64" : "Linux_64";
    return vm;
}

// Chooses the image format from provisioning, generation, sector size, extension and the OS flag.
// Whatever has no format gives IMAGE_TYPE_UNKNOWN with a warning, which callers have to check for.
ImageFileType GetImageType(const std::shared_ptr<HardDisk>& disk)
{
    if (!disk) {
        report_error(LogLevel::Warning, -1, "WARNING: CLI::GetImageType: Output disk is fail");
        return IMAGE_TYPE_UNKNOWN;
    }
    const auto* hv = dynamic_cast<const HardDiskHyperV*>(disk.get());
    if (hv == nullptr) {
        report_error(LogLevel::Warning, -1, "WARNING: CLI::GetImageType: Output disk type is fail - %d",
                     int(disk->getType()));
        return IMAGE_TYPE_UNKNOWN;
    }
    const int32_t sector = hv->m_logicalSectorSize;
    // Logs and returns the unknown type in one expression, so that it can stand as the last branch
    // of the conditionals below.
    auto badSector = [&] {
        report_error(LogLevel::Warning, -1, "WARNING: CLI::GetImageType: Image disk sector size is fail - %d", sector);
        return IMAGE_TYPE_UNKNOWN;
    };
    switch (hv->m_provisioning) {
    case 1:
        // Fixed disks of generation 1 must have 512-byte sectors. The extension parts them: the
        // first disk, marked "vhd" by CreateVMHyperV, becomes a VHD and the others VHDX.
        if (hv->m_generation == 1)
            return sector == 512 ? (hv->m_extension == L"vhd" ? IMAGE_TYPE_VHD_FIXED : IMAGE_TYPE_VHDX_FIXED)
                                 : badSector();
        return sector == 512 ? IMAGE_TYPE_VHDX_FIXED : sector == 4096 ? IMAGE_TYPE_VHDX_4K_FIXED : badSector();
    case 2:
        // Decided before the sector size is looked at, so the OS disk of a generation 1 VM gets a
        // dynamic VHD whatever its sector size. Its other disks go on to the VHDX choice below.
        if (hv->m_isOsDisk && hv->m_generation == 1)
            return IMAGE_TYPE_VHD_DYNAMIC;
        return sector == 512 ? IMAGE_TYPE_VHDX_DYNAMIC : sector == 4096 ? IMAGE_TYPE_VHDX_4K_DYNAMIC : badSector();
    default:
        report_error(LogLevel::Warning, -1, "WARNING: CLI::GetImageType: Output DiskType is fail - %d",
                     hv->m_provisioning);
        return IMAGE_TYPE_UNKNOWN;
    }
}

// Reports to both the log and the error output; it changes no state, and the caller picks the exit
// status, such as 7 in ProcessConversion.
void PrintVMFailed()
{
    report_error(LogLevel::Error, -1, "ERROR: CLI::PrintVMFailed: can not create virtual machine");
    ConsoleErr(L"can not create virtual machine\n");
}

} // namespace CLI
