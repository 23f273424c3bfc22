/*
 * Turns host, VM and disk records into the text lines shown for them, and maps a source disk to
 * its image type. The functions are plugged by pointer into the platform table's rows, so each row
 * decides which of them sees its records. They take the base record and cast it down to their
 * platform's own class, which makes the pairing of row and record type a precondition. The VM
 * functions first have TextOf prepare the common lines, then choose which to show and in what
 * order, adding the platform's own fields.
 */
#include "dux/hosts/PlatformTexts.h"

#include "dux/converters/AzureConverter.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/platforms/AWSRecords.h"
#include "dux/texts/LanguageManager.h"
#include "dux/texts/TextCodec.h"

using namespace VMConverter;

// Label and value are joined by one space, so an empty value still leaves the label with a
// trailing space. Integer arguments go to the second overload.
std::wstring PhraseLine(const char* phrase, const std::wstring& value) { return Phrase(phrase) + L" " + value; }
std::wstring PhraseLine(const char* phrase, long long value) { return Phrase(phrase) + L" " + std::to_wstring(value); }

namespace {

const char* const kName = "IDS_CONVERTER_TREE_HOST_NAME";
const char* const kVersion = "IDS_CONVERTER_TREE_HOST_VERSION";

// The lines every platform's VM description draws from.
struct VmText {
    // The bare state text is kept beside stateLine because AWS puts its own label before it.
    std::wstring state, name, cpu, memory, boot, stateLine, nets, disks;
};

// Prepares the whole set whichever lines the caller will use; leaving a line out is the caller's
// choice.
VmText TextOf(const VM& vm)
{
    // Power states 0 and 1 count as running and 2 and 3 as stopped; another value, such as 4,
    // gives the unknown text.
    const bool running = vm.m_powerState == 0 || vm.m_powerState == 1;
    VmText t;
    t.state = running                                        ? Phrase("IDS_CONVERTER_TREE_STATE_VM_RUN")
              : vm.m_powerState == 2 || vm.m_powerState == 3 ? Phrase("IDS_CONVERTER_TREE_STATE_VM_STOP")
                                                             : Phrase("IDS_CONVERTER_TREE_STATE_VM_UNKNOWN");
    t.name = PhraseLine("IDS_CONVERTER_TREE_VM_NAME", vm.m_name);
    t.cpu = PhraseLine("IDS_CONVERTER_TREE_VM_CPU", vm.m_cpuCount);
    t.memory = PhraseLine("IDS_CONVERTER_TREE_VM_MEMORY", vm.m_memoryMB);
    // Zero firmware reads as bios and a nonzero value as efi.
    t.boot = PhraseLine("IDS_CONVERTER_TREE_VM_BOOT", vm.m_firmware != 0 ? L"efi" : L"bios");
    t.stateLine = PhraseLine("IDS_CONVERTER_TREE_VM_STATE", t.state);
    // Networks and disks appear as counts, so an empty list reads 0.
    t.nets = PhraseLine("IDS_CONVERTER_TREE_VM_NA", (long long)vm.m_networks.size());
    t.disks = PhraseLine("IDS_CONVERTER_TREE_VM_DISK", (long long)vm.m_disks.size());
    return t;
}

// The fallback text covers every value except 1 and 2, not just 0: family 7 gives "Other" for
// VirtualBox and an empty string for Proxmox.
std::wstring Family(int family, const wchar_t* zero)
{
    return family == 1 ? L"Windows" : family == 2 ? L"Linux" : zero;
}

} // namespace

// ------------------------------------------------------------ hosts

std::vector<std::wstring> EsxHostLines(const Host& host)
{
    // The cast is unchecked, so the caller must pass a HostESX. The same holds for the casts in
    // the other host and VM functions.
    auto& h = static_cast<const HostESX&>(host);
    return {PhraseLine(kName, h.m_name), PhraseLine("IDS_CONVERTER_TREE_HOST_DESCRIPTION", h.m_productName),
            PhraseLine(kVersion, h.m_version)};
}

std::vector<std::wstring> HyperVHostLines(const Host& host)
{
    auto& h = static_cast<const HostHyperV&>(host);
    // The three parts are joined with dots: 10, 0 and 17763 give "10.0.17763".
    return {PhraseLine(kName, h.m_name),
            PhraseLine(kVersion, std::to_wstring(h.m_versionMajor) + L"." + std::to_wstring(h.m_versionMinor) + L"." +
                                     std::to_wstring(h.m_versionBuild))};
}

std::vector<std::wstring> AzureHostLines(const Host& host)
{
    auto& h = static_cast<const HostAzure&>(host);
    return {PhraseLine(kName, h.m_name), PhraseLine("IDS_CONVERTER_TREE_HOST_LOCATION", h.m_location)};
}

std::vector<std::wstring> AwsHostLines(const Host& host) { return {PhraseLine(kName, host.m_name)}; }

std::vector<std::wstring> OvirtHostLines(const Host& host)
{
    return {PhraseLine(kName, host.m_name), PhraseLine(kVersion, static_cast<const KVMHost&>(host).m_engineVersion)};
}

std::vector<std::wstring> VBoxHostLines(const Host& host)
{
    return {PhraseLine(kName, host.m_name), PhraseLine(kVersion, static_cast<const OracleHost&>(host).m_version)};
}

std::vector<std::wstring> ProxmoxHostLines(const Host& host)
{
    return {PhraseLine(kName, host.m_name), PhraseLine(kVersion, static_cast<const ProxmoxHost&>(host).m_node)};
}

// ------------------------------------------------------------ VMs

std::vector<std::wstring> EsxVmLines(VM& vm)
{
    const VmText t = TextOf(vm);
    return {t.name, t.cpu, t.memory, t.boot, t.stateLine, t.nets, t.disks};
}

std::vector<std::wstring> HyperVVmLines(VM& vm)
{
    const VmText t = TextOf(vm);
    // Same lines as ESXi, with the generation put in after the memory.
    return {
        t.name, t.cpu,       t.memory, PhraseLine("IDS_CONVERTER_TREE_VM_G", static_cast<VM_HyperV&>(vm).m_generation),
        t.boot, t.stateLine, t.nets,   t.disks};
}

std::vector<std::wstring> AzureVmLines(VM& vm)
{
    const VmText t = TextOf(vm);
    auto& a = static_cast<VM_Azure&>(vm);
    // The size name stands in place of the processor and memory lines, and the boot line comes
    // last.
    return {t.name,
            PhraseLine("IDS_CONVERTER_TREE_VM_SIZE", a.m_vmSize),
            PhraseLine("IDS_CONVERTER_TREE_VM_LOCATION", a.m_location),
            t.stateLine,
            t.nets,
            t.disks,
            t.boot};
}

std::vector<std::wstring> AwsVmLines(VM& vm)
{
    const VmText t = TextOf(vm);
    // Uses t.state rather than t.stateLine, since the latter already carries the general state
    // label.
    return {t.name, PhraseLine("IDS_CONVERTER_TREE_VM_TYPE", static_cast<VM_AWS&>(vm).m_instanceType),
            PhraseLine("IDS_CONVERTER_TREE_VM_I_STATE", t.state), t.nets, t.disks};
}

std::vector<std::wstring> OvirtVmLines(VM& vm)
{
    const VmText t = TextOf(vm);
    return {t.name, t.cpu, t.memory, t.stateLine, t.boot, t.disks};
}

std::vector<std::wstring> VBoxVmLines(VM& vm)
{
    const VmText t = TextOf(vm);
    // Widened one char at a time below, which keeps the text intact for plain ASCII identifiers.
    const std::string& os = static_cast<OracleVM&>(vm).m_osTypeId;
    return {t.name,
            t.cpu,
            t.memory,
            t.stateLine,
            PhraseLine("IDS_CONVERTER_TREE_VM_OS", Family(vm.m_guestFamily, L"Other")),
            PhraseLine("IDS_CONVERTER_TREE_VM_OS_SUBTYPE", std::wstring(os.begin(), os.end())),
            t.boot,
            t.disks};
}

std::vector<std::wstring> ProxmoxVmLines(VM& vm)
{
    const VmText t = TextOf(vm);
    // These two labels are literals rather than phrases, so they carry their own colon and space.
    return {t.name,
            L"OS family: " + (vm.m_guestFamily == 0 ? std::wstring(L"Other") : Family(vm.m_guestFamily, L"")),
            L"OS subtype: " + static_cast<ProxmoxVM&>(vm).m_osType,
            t.cpu,
            t.memory,
            t.boot,
            t.disks};
}

// ------------------------------------------------------------ disks

std::vector<std::wstring> ProvisionedDiskLines(const HardDisk& disk, ByteSizeText bytes)
{
    std::vector<std::wstring> lines = {PhraseLine("IDS_CONVERTER_TREE_DISK_NAME", disk.m_fileName)};
    // Provisioning 1 is fixed: one size line with the capacity. Provisioning 2 is dynamic and
    // needs two: a disk with 20 GiB allocated of a 100 GiB capacity shows 20 as its size and 100
    // as its maximum. Another value adds neither type nor size, leaving the name and path.
    if (disk.m_provisioning == 1) {
        lines.push_back(Phrase("IDS_CONVERTER_TREE_DISK_TYPE_F"));
        lines.push_back(PhraseLine("IDS_CONVERTER_TREE_DISK_SIZE", bytes(disk.m_capacity)));
    } else if (disk.m_provisioning == 2) {
        lines.push_back(Phrase("IDS_CONVERTER_TREE_DISK_TYPE_D"));
        lines.push_back(PhraseLine("IDS_CONVERTER_TREE_DISK_SIZE", bytes(disk.m_allocatedSize)));
        lines.push_back(PhraseLine("IDS_CONVERTER_TREE_DISK_MAX", bytes(disk.m_capacity)));
    }
    lines.push_back(PhraseLine("IDS_CONVERTER_TREE_DISK_PATH", disk.m_path));
    return lines;
}

std::vector<std::wstring> CapacityDiskLines(const HardDisk& disk, ByteSizeText bytes)
{
    return {PhraseLine("IDS_CONVERTER_TREE_DISK_NAME", disk.m_fileName),
            PhraseLine("IDS_CONVERTER_TREE_DISK_MAX", bytes(disk.m_capacity)),
            PhraseLine("IDS_CONVERTER_TREE_DISK_PATH", disk.m_path)};
}

// Same three labels as CapacityDiskLines, but the number comes from m_allocatedSize.
std::vector<std::wstring> AllocatedDiskLines(const HardDisk& disk, ByteSizeText bytes)
{
    return {PhraseLine("IDS_CONVERTER_TREE_DISK_NAME", disk.m_fileName),
            PhraseLine("IDS_CONVERTER_TREE_DISK_MAX", bytes(disk.m_allocatedSize)),
            PhraseLine("IDS_CONVERTER_TREE_DISK_PATH", disk.m_path)};
}

// ------------------------------------------------------------ source disks

ImageFileType EsxSourceDisk(const HardDisk& disk)
{
    // A provisioning other than 1 or 2 yields the unknown type instead of a default, so callers
    // must be ready for it.
    return disk.m_provisioning == 1   ? IMAGE_TYPE_VMDK_ESX_PREALLOCATED
           : disk.m_provisioning == 2 ? IMAGE_TYPE_VMDK_ESX_THIN
                                      : IMAGE_TYPE_UNKNOWN;
}

// A VHD or VHDX by its provisioning and, for a VHDX, its sector size.
ImageFileType HyperVSourceDisk(const HardDisk& disk)
{
    // The pointer form of the cast gives null for a record of another class, and 512 is then taken
    // as the sector size.
    const auto* hyperv = dynamic_cast<const HardDiskHyperV*>(&disk);
    const int sector = hyperv ? hyperv->m_logicalSectorSize : 512;
    // Lowered so that "VHDX" and "vhdx" match alike; the comparisons expect no leading dot.
    const std::wstring extension = LowerAscii(disk.m_extension);
    if (extension == L"vhd")
        return disk.m_provisioning == 1   ? IMAGE_TYPE_VHD_FIXED
               : disk.m_provisioning == 2 ? IMAGE_TYPE_VHD_DYNAMIC
                                          : IMAGE_TYPE_UNKNOWN;
    // Only 4096 selects the 4K types; other sizes fall to the plain ones. Provisioning 2 with 4096
    // gives IMAGE_TYPE_VHDX_4K_DYNAMIC, with 512 IMAGE_TYPE_VHDX_DYNAMIC.
    if (extension == L"vhdx")
        return disk.m_provisioning == 1   ? (sector == 4096 ? IMAGE_TYPE_VHDX_4K_FIXED : IMAGE_TYPE_VHDX_FIXED)
               : disk.m_provisioning == 2 ? (sector == 4096 ? IMAGE_TYPE_VHDX_4K_DYNAMIC : IMAGE_TYPE_VHDX_DYNAMIC)
                                          : IMAGE_TYPE_UNKNOWN;
    return IMAGE_TYPE_UNKNOWN;
}

// These three ignore the record, since their rows use one image type for every source disk. They
// keep the parameter to fit the table's function pointer.
ImageFileType VhdSourceDisk(const HardDisk&) { return IMAGE_TYPE_VHD_FIXED; }
ImageFileType RawSourceDisk(const HardDisk&) { return IMAGE_TYPE_RAW; }
ImageFileType VdiSourceDisk(const HardDisk&) { return IMAGE_TYPE_VDI_PREALLOCATED; }
