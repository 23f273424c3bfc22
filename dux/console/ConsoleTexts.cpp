/*
 * Holds the help text of the console and turns the words a user types into the host and image
 * types the program works with. Both parsers look the word up in a table kept elsewhere and
 * translate a missing row into an unknown value instead of failing, so the caller has to check for
 * it. Case is folded for ASCII letters only, by one helper that the comparison and the file type
 * lookup share. No state is kept between calls.
 */
#include "dux/console/ConsoleTexts.h"

#include "dux/formats/ImageFormats.h"

// The adjacent literals join into one string, so a line of output ends only where "\n" is written;
// the long samples run over several literals without one. Backslashes and quotes are escaped for
// C++: the four backslashes before "?" print as two. The extern declaration in the header gives
// this constant external linkage, which a const at namespace scope would not have by itself. The
// keywords here are plain text, not generated from the tables the parsers search, so a change
// there has to be repeated here.
const wchar_t* const kUsageText =
    L"Usage:\n"
    L"Dux_ConverterConsole.exe command parameter1=value1 parameter2=value2 parameter3=value3...\n"
    L"\n"
    L"Command:\n"
    L"convert - convert virtual or physical disk\n"
    L"list - list available disks\n"
    L"-c - using configuration file, see docs/dux-console.md#configuration-file\n"
    L"\n"
    L"Parameters for convert command:\n"
    L"in_host_type=<esx/win/ovirt/proxmox/local>, default value - local\n"
    L"in_host_address=<ip address/hostname/localhost>, default value - localhost\n"
    L"in_host_username=<username>, default - empty\n"
    L"in_host_password=<password>, default - empty\n"
    L"in_host_port=<port number> (default for esx - 443, for windows - not used)\n"
    L"in_file_name=<path to file on server/physical disk name/logical volume name>\n"
    L"out_host_type=<esx/win/ovirt/proxmox/local>, default value - local\n"
    L"out_host_address=<ip address/hostname/localhost>, default value - localhost\n"
    L"out_host_username=<username>, default - empty\n"
    L"out_host_password=<password>, default - empty\n"
    L"out_host_port=<port number> (default for esx - 443, for windows - not used)\n"
    L"out_vm_name=<vm name to disk attach>, required parameter for ESXi\n"
    L"out_file_name=<path to file on server>\n"
    L"out_file_type=<file type>\n"
    L"out_vm_path=<output virtual machine files path>\n"
    L"in_host_type and out_host_type also take vbox (Oracle VirtualBox)\n"
    L"Parameters for converting a whole virtual machine (in_vm_name given, in_file_name empty):\n"
    L"in_vm_name=<name of the source virtual machine>\n"
    L"out_vm_os=<guest system of the new virtual machine, Windows or Linux>\n"
    L"out_vm_cluster=<oVirt cluster>, out_vm_template=<oVirt template>, out_vm_domain=<oVirt storage domain>\n"
    L"out_proxmox_node=<Proxmox node>, out_proxmox_storage=<Proxmox storage>, out_proxmox_vmid=<Proxmox VM id>\n"
    L"shrink_out_disks=<true/false>, default value - true (disks of a new Proxmox virtual machine)\n"
    L"File types:\n"
    L"ft_vhd_growable - MS VHD growable;\n"
    L"ft_vhd_pre_allocated - MS VHD pre-allocated;\n"
    L"ft_vhdx_growable - MS VHDX growable;\n"
    L"ft_vhdx_pre_allocated - MS VHDX pre-allocated;\n"
    L"ft_vmdk_ws_growable - VMDK growable for VMware Workstation;\n"
    L"ft_vmdk_ws_pre_allocated - VMDK pre-allocated for VMware Workstation;\n"
    L"ft_vmdk_esx_growable - VMDK growable for VMware ESXi Server;\n"
    L"ft_vmdk_esx_pre_allocated - VMDK pre-allocated for VMware ESXi Server;\n"
    L"ft_vmdk_so -  VMDK stream-optimized;\n"
    L"ft_raw - RAW image;\n"
    L"ft_raw_kvm - RAW image for KVM \n"
    L"ft_qcow2 - QCOW2 virtual disk;\n"
    L"ft_qcow2_v3 - QCOW2 version 3 virtual disk;\n"
    L"ft_vdi_growable - VDI growable for Oracle VirtualBox;\n"
    L"ft_vdi_pre_allocated - VDI pre-allocated for Oracle VirtualBox.\n"
    L"\n"
    L"Parameters for list command:\n"
    L"object=<object type>\n"
    L"\n"
    L"Object types:\n"
    L"ot_disks - local physical disks\n"
    L"ot_volumes - local logical volumes\n"
    L"\n"
    L"Samples:\n"
    L"Convert local .img file to local vmdk file:\n"
    L"Dux_ConverterConsole.exe convert in_file_name=\"c:\\test\\disk.img\" out_file_name=\"d:\\disk.vmdk\" "
    L"out_file_type=ft_vmdk_ws_pre_allocated\n"
    L"\n"
    L"Convert remote vhdx to remote vmdk file:\n"
    L"Dux_ConverterConsole.exe convert in_host_type=win in_host_address=\"hostWin\" in_host_username=\"user1\" "
    L"in_host_password=\"qxj4\" in_file_name=\"d:\\virtual machines\\vm_sql\\disk1.vhdx\" out_host_type=esx "
    L"out_host_address=\"hostEsx\" out_host_username=\"user2\" out_host_password=\"qxj5\" out_vm_name=\"NameVM\" "
    L"out_file_type=\"ft_vmdk_esx_growable\" out_file_name=\"[datastore] vm/disk1.vmdk\"\n"
    L"\n"
    L"Convert local physical disk 1 to remote esx disk:\n"
    L"Dux_ConverterConsole.exe convert in_file_name=\"\\\\?\\PhysicalDrive1\" out_host_type=esx "
    L"out_host_address=\"hostEsx\" out_host_username=\"user\" out_host_password=\"qxj\" out_vm_name=\"NameVM\" "
    L"out_file_type=\"ft_vmdk_esx_pre_allocated\" out_file_name=\"[datastore] vm/disk2.vmdk\"\n"
    L"\n"
    L"List local physical disks:\n"
    L"Dux_ConverterConsole.exe list object=ot_disks\n"
    L"\n"
    L"List local disk volumes:\n"
    L"Dux_ConverterConsole.exe list object=ot_volumes\n";

// Folds A to Z and leaves every other character as it is, accented letters included, so the result
// does not depend on the locale. The length never changes.
std::wstring LowerAscii(const std::wstring& text)
{
    std::wstring out = text;
    // Each capital moves by the distance between the two alphabets: "Q" is 81, and 81 - 65 + 97
    // gives 113, "q".
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    return out;
}

// Compares two lowered copies, so neither argument is changed. "ESX" equals "esx", while texts of
// different length are never equal.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return LowerAscii(a) == LowerAscii(b); }

HostType ParseHostType(const std::wstring& text)
{
    // The text is passed on as typed, without lowering it first, so ignoring case is left to the
    // platform lookup. A null row means that no platform has this word.
    const Platform* row = FindPlatformByWord(text);
    return row ? row->host : HostType::Unknown;
}

ImageFileType ParseOutputFileType(const std::wstring& text)
{
    // Lowered before the lookup so that "FT_QCOW2" is searched as "ft_qcow2". Keywords in the
    // format table therefore have to be in lower case to be found from here.
    const ImageFormat* format = FindImageFormatByKeyword(LowerAscii(text));
    return format ? format->type : IMAGE_TYPE_UNKNOWN;
}
