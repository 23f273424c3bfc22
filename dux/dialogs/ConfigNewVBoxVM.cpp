/*
 * Asks the user for the settings of a new VirtualBox VM and builds an OracleVM with VDI disks from
 * them. OnInitDialog loads OS families and networks through the target converter and then sets
 * starting values for a single disk, a source VM or the physical machine. OnFamilyChange keeps the
 * OS type list in step with the family. OnOK moves the controls into members, and GetConfigVM
 * later works from those members and from the source description, so the dialog must have been
 * accepted before its result means anything.
 */
#include "dux/dialogs/ConfigNewVBoxVM.h"

#include "dux/kit/ConverterKit.h"
#include "dux/dialogs/resource.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <set>
#include <thread>

// Each constructor calls this, because the dialog template must be registered before the window is
// created. It runs again for every dialog constructed, so it has to tolerate repeated calls.
void RegisterConfigDialogResources();

BEGIN_MESSAGE_MAP(ConfigNewVBoxVM, IConfigNewVM)
ON_CBN_SELCHANGE(IDC_VBOX_OS_FAMILY, &ConfigNewVBoxVM::OnFamilyChange)
END_MESSAGE_MAP()

namespace {

// Accepts the text only if all of it is one number. "1024" gives 1024, while "4 GB", " 4", "+4",
// an empty box and a value too large for int all give 0. from_chars stops at the first character
// it cannot use, hence the comparison of end with the end of the text.
int ToInt(const CString& text)
{
    const std::string narrow = VMConverter::ToUtf8(std::wstring(text.GetString()));
    int value = 0;
    auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return error == std::errc() && end == narrow.data() + narrow.size() ? value : 0;
}

std::wstring Number(long long value) { return std::to_wstring(value); }

} // namespace

ConfigNewVBoxVM::ConfigNewVBoxVM(VMConverter::OracleVBoxConverter* converter,
                                 const std::shared_ptr<VMConverter::VM>& sourceVM, int32_t editExisting)
    : IConfigNewVM(IDD_CONFIG_NEW_VBOX_VM, converter, sourceVM, editExisting)
{
    RegisterConfigDialogResources();
}

ConfigNewVBoxVM::ConfigNewVBoxVM(VMConverter::OracleVBoxConverter* converter, const DiskSummary& disk)
    : IConfigNewVM(IDD_CONFIG_NEW_VBOX_VM, converter, disk)
{
    RegisterConfigDialogResources();
}

ConfigNewVBoxVM::ConfigNewVBoxVM(VMConverter::OracleVBoxConverter* converter,
                                 const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                                 uint64_t requiredSize)
    : IConfigNewVM(IDD_CONFIG_NEW_VBOX_VM, converter, physicalInfo, requiredSize)
{
    RegisterConfigDialogResources();
}

// The cast is unchecked and relies on the constructors, which accept nothing but an
// OracleVBoxConverter. A null converter stays null, so callers still have to test for it.
VMConverter::OracleVBoxConverter* ConfigNewVBoxVM::Converter() const
{
    return static_cast<VMConverter::OracleVBoxConverter*>(m_targetConverter);
}

BOOL ConfigNewVBoxVM::OnInitDialog()
{
    IConfigNewVM::OnInitDialog();
    // These pointers are fetched ahead of everything else because OnFamilyChange and InitPhysical
    // use them without a null check.
    m_osFamilyList = static_cast<CComboBox*>(GetDlgItem(IDC_VBOX_OS_FAMILY));
    m_osTypeList = static_cast<CComboBox*>(GetDlgItem(IDC_VBOX_OS_TYPE));
    m_systemDiskList = static_cast<CComboBox*>(GetDlgItem(IDC_VBOX_OS_DISK));
    m_networkList = static_cast<CComboBox*>(GetDlgItem(IDC_VBOX_NETWORK));

    SetDlgItemText(IDC_VBOX_NAME_LABEL, Phrase("IDS_CONVERTER_NEW_VM_VBOX_NAME").c_str());
    SetDlgItemText(IDC_VBOX_BOOT_LABEL, Phrase("IDS_CONVERTER_NEW_VM_VBOX_BOOT").c_str());
    SetDlgItemText(IDC_VBOX_NET_LABEL, Phrase("IDS_CONVERTER_NEW_VM_VBOX_NET").c_str());
    SetDlgItemText(IDC_VBOX_OS_LABEL, Phrase("IDS_CONVERTER_NEW_VM_VBOX_OS").c_str());
    SetDlgItemText(IDC_VBOX_OS_DISK_LABEL, Phrase("IDS_CONVERTER_NEW_VM_VBOX_OS_DISK").c_str());

    VMConverter::OracleVBoxConverter* converter = Converter();
    if (converter != nullptr) {
        const std::wstring folder = VMConverter::FromUtf8(converter->GetClient().GetDefaultMachineFolder());
        // The folder's own separator: a host that is not Windows uses "/".
        const wchar_t* separator =
            folder.find(L'\\') == std::wstring::npos && folder.find(L'/') != std::wstring::npos ? L"/" : L"\\";
        CString notice;
        notice.Format(L"%s %s%s", Phrase("IDS_CONVERTER_NEW_VM_VBOX_OUTPUT_VM_FOLDER").c_str(), folder.c_str(),
                      separator);
        SetDlgItemText(IDC_VBOX_FOLDER_NOTICE, notice);

        for (const auto& [family, types] : converter->GetClient().GetGuestOSTypes())
            m_osFamilyList->AddString(VMConverter::FromUtf8(family).c_str());
    }
    if (m_osFamilyList->GetCount() > 0)
        m_osFamilyList->SetCurSel(0);
    // Selecting an entry from code sends no CBN_SELCHANGE, so the type list has to be filled by
    // hand. If there are no families, the call just leaves the type list empty.
    OnFamilyChange();

    std::vector<std::shared_ptr<VMConverter::Network>> networks;
    // A failed query does not stop the dialog. It is logged if the converter has an error text,
    // and if no networks came back the list is merely disabled.
    if (m_targetConverter && !m_targetConverter->GetNetworkListInfo(networks)) {
        std::wstring error;
        if (m_targetConverter->GetLastError(error))
            report_error(LogLevel::Warning, -1, "WARNING: ConfigNewVBoxVM::OnInitDialog: GetNetworkConnects fail - %s",
                         VMConverter::ToUtf8(error).c_str());
    }
    if (networks.empty()) {
        m_networkList->EnableWindow(FALSE);
    } else {
        m_networkList->EnableWindow(TRUE);
        for (const auto& network : networks) {
            if (network)
                m_networkList->AddString(network->m_name.c_str());
        }
        if (m_networkList->GetCurSel() < 0)
            m_networkList->SetCurSel(0);
    }

    switch (m_mode) {
    // With a single disk there is no system disk to choose, so that list and its label are hidden.
    // No firmware button is preset here, and OnOK stores 0 unless UEFI is checked.
    case MODE_DISK:
        SetDlgItemText(IDC_VBOX_NAME, L"MyVM");
        SetDlgItemText(IDC_VBOX_MEMORY, L"1024");
        SetDlgItemText(IDC_VBOX_CORES, L"1");
        m_systemDiskList->ShowWindow(SW_HIDE);
        GetDlgItem(IDC_VBOX_OS_DISK_LABEL)->ShowWindow(SW_HIDE);
        break;
    case MODE_VM: {
        if (!m_sourceVM)
            break;
        SetDlgItemText(IDC_VBOX_NAME, m_sourceVM->m_name.c_str());
        SetDlgItemText(IDC_VBOX_MEMORY, Number(m_sourceVM->m_memoryMB).c_str());
        SetDlgItemText(IDC_VBOX_CORES, Number(m_sourceVM->m_cpuCount).c_str());
        // The firmware is taken over from the source VM and both buttons are locked. OnOK still
        // reads the check state, so the value carries through.
        CheckRadioButton(IDC_VBOX_BIOS, IDC_VBOX_UEFI, m_sourceVM->m_firmware != 0 ? IDC_VBOX_UEFI : IDC_VBOX_BIOS);
        GetDlgItem(IDC_VBOX_BIOS)->EnableWindow(FALSE);
        GetDlgItem(IDC_VBOX_UEFI)->EnableWindow(FALSE);
        for (const auto& disk : m_sourceVM->m_disks) {
            if (disk)
                m_systemDiskList->AddString(disk->m_fileName.c_str());
        }
        if (m_systemDiskList->GetCount() > 0)
            m_systemDiskList->SetCurSel(0);
        if (m_editExisting) {
            for (size_t i = 0; i < m_sourceVM->m_disks.size(); ++i) {
                if (m_sourceVM->m_disks[i] && m_sourceVM->m_disks[i]->m_isOsDisk) {
                    m_systemDiskList->SetCurSel(int(i));
                    break;
                }
            }
            // Reverses the family codes that OnOK assigns: 1 for Windows, 2 for Linux, anything
            // else for the rest. The two mappings must stay in step.
            const wchar_t* family = m_sourceVM->m_guestFamily == 1   ? L"Windows"
                                    : m_sourceVM->m_guestFamily == 2 ? L"Linux"
                                                                     : L"Other";
            const int at = m_osFamilyList->FindStringExact(-1, family);
            if (at >= 0) {
                m_osFamilyList->SetCurSel(at);
                // Must come before the type is selected, because it empties the type list and
                // selects its first entry. The list holds the type ids themselves, so the stored
                // id can be searched for directly.
                OnFamilyChange();
            }
            if (auto oracle = std::dynamic_pointer_cast<VMConverter::OracleVM>(m_sourceVM)) {
                const int type = m_osTypeList->FindStringExact(-1, VMConverter::FromUtf8(oracle->m_osTypeId).c_str());
                if (type >= 0)
                    m_osTypeList->SetCurSel(type);
            }
        }
        break;
    }
    case MODE_PHYSICAL: InitPhysical(); break;
    default:
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewVBoxVM::OnInitDialog: Incorrect input type");
        return FALSE;
    }
    return TRUE;
}

// Suggests values read from the running machine. Should sysconf fail, 4096 MB is used; otherwise
// bytes are divided down to MB, so 2097152 pages of 4096 bytes give 8192. The product is computed
// in long long so that it does not overflow where long has 32 bits.
void ConfigNewVBoxVM::InitPhysical()
{
    SetDlgItemText(IDC_VBOX_NAME, L"MyPC");
    long long memory = 4096;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        memory = (long long)pages * pageSize / (1024 * 1024);
    SetDlgItemText(IDC_VBOX_MEMORY, Number(memory).c_str());
    SetDlgItemText(IDC_VBOX_CORES, Number(std::max(1u, std::thread::hardware_concurrency())).c_str());
    std::error_code ignored;
    // Linux provides this directory only when it was booted through UEFI. The error_code overload
    // keeps exists from throwing, and a failed lookup counts as BIOS.
    const bool uefi = std::filesystem::exists(PhysicalInfo::RootFolder() + "/sys/firmware/efi", ignored);
    CheckRadioButton(IDC_VBOX_BIOS, IDC_VBOX_UEFI, uefi ? IDC_VBOX_UEFI : IDC_VBOX_BIOS);
    GetDlgItem(IDC_VBOX_BIOS)->EnableWindow(FALSE);
    GetDlgItem(IDC_VBOX_UEFI)->EnableWindow(FALSE);
    // GetConfigVM walks the same ChosenDisks result, so the entries here appear in the order in
    // which the target disks are created. Both use the physical disk number in the name, for
    // example HDD0.
    for (const auto& [number, disk] : ChosenDisks(m_physicalInfo.get()))
        m_systemDiskList->AddString((L"HDD" + Number(number)).c_str());
    if (m_systemDiskList->GetCount() > 0)
        m_systemDiskList->SetCurSel(0);
}

// Clears the type list first, so each early return leaves it empty and not filled with another
// family's types. The family name goes back to UTF-8 for the lookup, the reverse of the conversion
// made when the list was filled.
void ConfigNewVBoxVM::OnFamilyChange()
{
    m_osTypeList->ResetContent();
    VMConverter::OracleVBoxConverter* converter = Converter();
    const int at = m_osFamilyList->GetCurSel();
    if (converter == nullptr || at < 0)
        return;
    CString family;
    m_osFamilyList->GetLBText(at, family);
    // This local copy has to live as long as the iterator found, which points into it.
    const auto types = converter->GetClient().GetGuestOSTypes();
    auto found = types.find(VMConverter::ToUtf8(std::wstring(family.GetString())));
    if (found == types.end())
        return;
    for (const auto& id : found->second)
        m_osTypeList->AddString(VMConverter::FromUtf8(id).c_str());
    if (m_osTypeList->GetCount() > 0)
        m_osTypeList->SetCurSel(0);
}

// Stores values while it checks them, so after a refusal some members already hold the new input.
// That does no lasting harm to the result, as the next OK reads the controls again.
void ConfigNewVBoxVM::OnOK()
{
    CString text;
    GetDlgItemText(IDC_VBOX_MEMORY, text);
    m_memory = ToInt(text);
    GetDlgItemText(IDC_VBOX_CORES, text);
    m_cpuCount = ToInt(text);
    GetDlgItemText(IDC_VBOX_NETWORK, m_networkText);
    m_networkChoice = m_networkText;
    GetDlgItemText(IDC_VBOX_NAME, m_vmName);
    if (m_vmName.IsEmpty()) {
        MessageBox(L"Name cannot be empty.", L"Validation", MB_OK | MB_ICONWARNING);
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewVBoxVM::OnOK: VM name is empty.");
        return;
    }
    // A machine without a processor is refused by the host only after the whole copy.
    if (m_cpuCount < 1) {
        MessageBox(L"The number of processors must be at least 1.", L"Validation", MB_OK | MB_ICONWARNING);
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewVBoxVM::OnOK: processor count is %d.", m_cpuCount);
        return;
    }
    GetDlgItemText(IDC_VBOX_OS_FAMILY, m_osFamilyText);
    GetDlgItemText(IDC_VBOX_OS_TYPE, m_osTypeText);
    // m_osType receives the family here. The exact type stays in m_osTypeText, and that is what
    // GetConfigVM passes on as m_osTypeId.
    m_osType = m_osFamilyText;
    m_firmware = IsDlgButtonChecked(IDC_VBOX_UEFI) ? 1 : 0;
    m_guestFamily = m_osFamilyText == L"Windows" ? 1 : m_osFamilyText == L"Linux" ? 2 : 0;
    IConfigNewVM::OnOK();
}

// Builds a fresh OracleVM on each call. For an unknown mode outVM is reset, so the caller must be
// ready for null.
void ConfigNewVBoxVM::GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM)
{
    auto vm = std::make_shared<VMConverter::OracleVM>();
    vm->m_name = m_vmName.GetString();
    vm->m_firmware = m_firmware;
    vm->m_cpuCount = m_cpuCount;
    vm->m_memoryMB = m_memory;
    vm->m_osTypeId = VMConverter::ToUtf8(std::wstring(m_osTypeText.GetString()));
    vm->m_guestFamily = m_guestFamily;

    // Gives an empty name if there is no converter, the query fails, the list is empty or its
    // first entry is null. The order of the tests keeps hosts[0] from being read on an empty list.
    auto firstHost = [this]() -> std::wstring {
        std::vector<std::shared_ptr<VMConverter::Host>> hosts;
        if (m_targetConverter && m_targetConverter->GetHostListInfo(hosts) && !hosts.empty() && hosts[0])
            return hosts[0]->m_name;
        return {};
    };
    switch (m_mode) {
    case MODE_DISK: vm->m_location = firstHost(); break;
    case MODE_PHYSICAL:
        vm->m_location = firstHost();
        // Each entry is dereferenced without a test, so ChosenDisks must not yield null disks.
        // File names keep the physical number: choosing disks 0 and 2 gives HDD0.vdi and HDD2.vdi.
        for (const auto& [number, disk] : ChosenDisks(m_physicalInfo.get())) {
            auto target = std::make_shared<VMConverter::OracleHardDisk>();
            target->m_extension = L"vdi";
            target->m_fileName = L"HDD" + Number(number) + L".vdi";
            target->m_allocatedSize = 0;
            target->m_capacity = uint64_t(disk->size);
            target->m_provisioning = 2;
            target->m_isOsDisk = false;
            vm->m_disks.push_back(target);
        }
        break;
    case MODE_VM: configureVMToVM(*vm); break;
    default: outVM.reset(); return;
    }
    outVM = vm;
}

// Carries over the secure boot setting and adds one VDI disk per non-null source disk. Without a
// source VM it leaves vm as it is.
void ConfigNewVBoxVM::configureVMToVM(VMConverter::OracleVM& vm)
{
    if (!m_sourceVM)
        return;
    vm.m_secureBoot = m_sourceVM->m_secureBoot;
    // Holds the file names already given out. Different sources can lead to the same name once the
    // extension is replaced: disk.vmdk becomes disk.vdi, and a following disk.vhdx finds that
    // taken and becomes disk-1.vdi.
    std::set<std::wstring> taken;
    for (const auto& source : m_sourceVM->m_disks) {
        if (!source)
            continue;
        const std::wstring& name = source->m_fileName;
        std::wstring base;
        // Cuts at the last dot, so "web.data.vmdk" keeps "web.data". A name without a dot is used
        // whole and only causes a warning.
        const auto dot = name.rfind(L'.');
        if (dot == std::wstring::npos) {
            report_error(LogLevel::Warning, -1, "WARNING: ConfigNewVBoxVM::configureVMToVM: Don't finded . in %s",
                         VMConverter::ToUtf8(name).c_str());
            base = name;
        } else {
            // The whole name before the extension, so that disk1 and disk2
            // stay two media.
            base = name.substr(0, dot);
        }
        std::wstring fileName = base + L".vdi";
        for (int n = 1; taken.count(fileName); ++n)
            fileName = base + L"-" + Number(n) + L".vdi";
        taken.insert(fileName);
        auto target = std::make_shared<VMConverter::OracleHardDisk>();
        target->m_extension = L"vdi";
        target->m_fileName = fileName;
        // The capacity is the size the guest will see and comes from the source; the allocated
        // size starts at 0.
        target->m_allocatedSize = 0;
        target->m_capacity = source->m_capacity;
        target->m_provisioning = source->m_provisioning;
        target->m_isOsDisk = false;
        vm.m_disks.push_back(target);
    }
}
