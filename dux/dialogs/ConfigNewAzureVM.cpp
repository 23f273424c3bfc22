/*
 * Collects the settings of a new Azure VM for a source VM, a single disk or the physical machine,
 * and turns them into a VM_Azure record. Sizes and network interfaces depend on the location of a
 * resource group, so their lists stay disabled until Browse has picked a group or an earlier
 * record is edited. OnOK checks the name and path and copies the controls into members.
 * GetConfigVM builds the record from those members alone, so it has to follow an accepted OK. The
 * size travels as its label text, which SizeLabel writes and GetConfigVM takes apart again.
 */
#include "dux/dialogs/ConfigNewAzureVM.h"

#include "dux/dialogs/ConfigNewAzureVMResource.h"
#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

#include <unistd.h>

#include <cwchar>
#include <thread>

using VMConverter::AzureVMSizeInfo;
using VMConverter::HardDiskAzure;
using VMConverter::HostAzure;
using VMConverter::NetworkAzure;
using VMConverter::VM_Azure;

// Registers the template during static initialisation. Its combo boxes have no CBS_SORT, which the
// code relies on: BestSize and OnChangeGeneration compute list positions by counting the entries
// added.
static const mfc::ResourceRegistrar resources([] {
    using namespace mfc::rc;
    mfc::RegisterDialog({IDD_CONFIG_NEW_AZURE_VM,
                         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                         0,
                         0,
                         300,
                         178,
                         L"Dialog",
                         L"MS Shell Dlg",
                         8,
                         {
                             LTEXT(L"Name:", IDC_AZURE_NAME_LABEL, 10, 12, 85, 8),
                             EDITTEXT(IDC_AZURE_NAME, 100, 10, 190, 14, ES_AUTOHSCROLL),
                             LTEXT(L"Path:", IDC_AZURE_PATH_LABEL, 10, 32, 85, 8),
                             EDITTEXT(IDC_AZURE_PATH, 100, 30, 165, 14, ES_AUTOHSCROLL | ES_READONLY),
                             PUSHBUTTON(L"...", IDC_AZURE_BROWSE, 270, 30, 20, 14),
                             LTEXT(L"Size:", IDC_AZURE_SIZE_LABEL, 10, 53, 85, 8),
                             COMBOBOX(IDC_AZURE_SIZE, 100, 51, 190, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                             LTEXT(L"Platform:", IDC_AZURE_OS_LABEL, 10, 74, 85, 8),
                             COMBOBOX(IDC_AZURE_OS, 100, 72, 190, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                             LTEXT(L"Generation:", IDC_AZURE_GENERATION_LABEL, 10, 94, 85, 8),
                             AUTORADIOBUTTON(L"UEFI", IDC_AZURE_UEFI, 100, 93, 50, 10, WS_GROUP | WS_TABSTOP),
                             AUTORADIOBUTTON(L"BIOS", IDC_AZURE_BIOS, 155, 93, 50, 10),
                             LTEXT(L"Network interface:", IDC_AZURE_NI_LABEL, 10, 112, 85, 8),
                             COMBOBOX(IDC_AZURE_NI, 100, 110, 190, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                             LTEXT(L"OS disk:", IDC_AZURE_OS_DISK_LABEL, 10, 133, 85, 8),
                             COMBOBOX(IDC_AZURE_OS_DISK, 100, 131, 190, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                             DEFPUSHBUTTON(L"OK", IDOK, 185, 156, 50, 14),
                             PUSHBUTTON(L"Cancel", IDCANCEL, 240, 156, 50, 14),
                         }});
});

// Both radio buttons lead to one handler, which reads their state itself; an auto radio button is
// already checked when its click is reported.
BEGIN_MESSAGE_MAP(ConfigNewAzureVM, IConfigNewVM)
ON_BN_CLICKED(IDC_AZURE_BROWSE, &ConfigNewAzureVM::OnButtonBrowseClick)
ON_BN_CLICKED(IDC_AZURE_UEFI, &ConfigNewAzureVM::OnChangeGeneration)
ON_BN_CLICKED(IDC_AZURE_BIOS, &ConfigNewAzureVM::OnChangeGeneration)
ON_CBN_SELCHANGE(IDC_AZURE_SIZE, &ConfigNewAzureVM::OnSizeChange)
END_MESSAGE_MAP()

namespace {

std::string u8(const std::wstring& s) { return VMConverter::ToUtf8(s); }

// Plain ranges instead of iswalpha, whose answer depends on the locale and may accept letters
// outside ASCII.
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsAsciiAlnum(wchar_t c) { return IsAsciiLetter(c) || (c >= L'0' && c <= L'9'); }

// Subtracts the smaller from the larger, as unsigned 2 - 8 would wrap round to a huge number
// instead of giving 6.
uint32_t Difference(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// A size passes the generation filter: 1 leaves out sizes only for
// generation 2 ("V2"), 2 those only for generation 1 ("V1"), 0 none.
bool PassesGeneration(const AzureVMSizeInfo& size, int generation)
{
    // The whole text is compared, so a size whose text names both generations passes either
    // filter, and so does one with an empty text.
    return !(generation == 1 && size.hyperVGenerations == L"V2") &&
           !(generation == 2 && size.hyperVGenerations == L"V1");
}

std::wstring FileNameOf(const std::wstring& path)
{
    // A path without a separator is returned whole; "D:\disks\data.vhdx" gives "data.vhdx".
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

// The three constructors differ in the mode the base class sets from their arguments. Each also
// sets the name of the size that is offered for Linux only.
ConfigNewAzureVM::ConfigNewAzureVM(VMConverter::IVMConverter* target, const std::shared_ptr<VMConverter::VM>& sourceVM,
                                   int32_t editExisting)
    : IConfigNewVM(IDD_CONFIG_NEW_AZURE_VM, target, sourceVM, editExisting), m_linuxOnlySize(L"Standard_B1ls")
{ }

ConfigNewAzureVM::ConfigNewAzureVM(VMConverter::IVMConverter* target, const DiskSummary& disk)
    : IConfigNewVM(IDD_CONFIG_NEW_AZURE_VM, target, disk), m_linuxOnlySize(L"Standard_B1ls")
{ }

ConfigNewAzureVM::ConfigNewAzureVM(VMConverter::IVMConverter* target,
                                   const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                                   uint64_t requiredSize)
    : IConfigNewVM(IDD_CONFIG_NEW_AZURE_VM, target, physicalInfo, requiredSize), m_linuxOnlySize(L"Standard_B1ls")
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    // If sysconf fails, m_machineMemoryMB keeps its initial value. Otherwise the product is formed
    // in long long before the division: 4194304 pages of 4096 bytes give 16384 MB.
    if (pages > 0 && pageSize > 0)
        m_machineMemoryMB = uint32_t((long long)pages * pageSize / (1024 * 1024));
    // A result of 0 means the count is unknown and is raised to 1.
    m_machineCpus = std::max(1u, std::thread::hardware_concurrency());
    // Decides later which generation filter Browse applies to the sizes of a physical machine.
    m_uefiMachine = MachineBootsByUefi();
}

VMConverter::AzureConverter* ConfigNewAzureVM::Azure() const
{
    // Null for a missing target and for one that is not an Azure converter; the size lists cannot
    // be filled then.
    return dynamic_cast<VMConverter::AzureConverter*>(m_targetConverter);
}

std::wstring ConfigNewAzureVM::SizeLabel(const std::wstring& name, int64_t cpus, int64_t memoryMB)
{
    // The format is a contract: GetConfigVM finds its numbers at fixed distances from "(" and ",
    // memory - ", and an edited record finds its size again by the complete text. An example is
    // "Standard_B2s(CPU - 2, memory - 4096 MB)".
    return name + L"(CPU - " + std::to_wstring(cpus) + L", memory - " + std::to_wstring(memoryMB) + L" MB)";
}

// Returns the position of the size that comes nearest, or 0 for an empty list. A later size
// replaces the best one when it is no further off in both CPUs and memory, so ties go to the later
// entry. Wanted 4 CPUs and 8192 MB: after one with 2 and 8192 (off by 2 and 0), one with 4 and
// 16384 (off by 0 and 8192) is not taken.
int ConfigNewAzureVM::BestSize(const std::vector<AzureVMSizeInfo>& sizes, uint32_t cpus, uint32_t memoryMB)
{
    int best = 0;
    // The largest values let the first size through whatever its distance.
    uint32_t bestCpu = 0xFFFFFFFFu, bestMemory = 0xFFFFFFFFu;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const uint32_t dc = Difference(uint32_t(sizes[i].vCPUs), cpus);
        const uint32_t dm = Difference(uint32_t(sizes[i].memoryMB), memoryMB);
        if (dc <= bestCpu && dm <= bestMemory) {
            best = int(i);
            bestCpu = dc;
            bestMemory = dm;
        }
    }
    return best;
}

// Returns the phrase id of the first rule the name breaks and sets the log text with it. For an
// acceptable name it returns null and leaves logText untouched, so the caller has to test the
// result first.
const char* ConfigNewAzureVM::NameProblem(const std::wstring& name, const char** logText)
{
    if (name.empty()) {
        *logText = "The virtual machine name is empty.";
        return "IDS_CONVERTER_NEW_VM_AZURE_WARNING_EMPTY_NAME";
    }
    if (name.size() > 64) {
        *logText = "The virtual machine name must be between 1 and 64 characters.";
        return "IDS_CONVERTER_NEW_VM_AZURE_WARNING_LENGTH_NAME";
    }
    // Runs before the check for special characters, which would also stop these but with a less
    // exact message. The cast makes a negative wchar_t large, so it is caught as well.
    for (wchar_t c : name)
        if (uint32_t(c) >= 128) {
            *logText = "The virtual machine name cannot contain non-ASCII characters.";
            return "IDS_CONVERTER_NEW_VM_AZURE_WARNING_ASCII";
        }
    // A dash is enough to keep a name from counting as a number: "123" is refused, "1-2" passes.
    bool letterOrDash = false;
    for (wchar_t c : name) {
        if (!IsAsciiAlnum(c) && c != L'-') {
            *logText = "The virtual machine name cannot contain special characters.";
            return "IDS_CONVERTER_NEW_VM_AZURE_WARNING_SPECIAL";
        }
        letterOrDash = letterOrDash || IsAsciiLetter(c) || c == L'-';
    }
    if (!letterOrDash) {
        *logText = "The name of the virtual machine can not consist only of numbers.";
        return "IDS_CONVERTER_NEW_VM_AZURE_WARNING_NUMBER";
    }
    // front() and back() need a name that is not empty, which the first check ensures. Dashes are
    // allowed inside, so "-a" and "a-" are refused here.
    if (!IsAsciiAlnum(name.front()) || !IsAsciiAlnum(name.back())) {
        *logText = "The name of the virtual machine must begin with a letter or number and end with them.";
        return "IDS_CONVERTER_NEW_VM_AZURE_WARNING_BEGIN_END";
    }
    return nullptr;
}

BOOL ConfigNewAzureVM::OnInitDialog()
{
    const BOOL result = IConfigNewVM::OnInitDialog();
    // Looked up before anything else, as the fill functions called below and the later handlers
    // work through these pointers.
    m_platformList = static_cast<CComboBox*>(GetDlgItem(IDC_AZURE_OS));
    m_osDiskList = static_cast<CComboBox*>(GetDlgItem(IDC_AZURE_OS_DISK));
    m_sizeList = static_cast<CComboBox*>(GetDlgItem(IDC_AZURE_SIZE));
    m_networkList = static_cast<CComboBox*>(GetDlgItem(IDC_AZURE_NI));

    SetWindowText(Phrase("IDS_CONVERTER_NEW_VM_AZURE").c_str());
    SetDlgItemText(IDC_AZURE_NAME_LABEL, Phrase("IDS_CONVERTER_NEW_VM_AZURE_NAME").c_str());
    SetDlgItemText(IDC_AZURE_PATH_LABEL, Phrase("IDS_CONVERTER_NEW_VM_AZURE_PATH").c_str());
    SetDlgItemText(IDC_AZURE_SIZE_LABEL, Phrase("IDS_CONVERTER_NEW_VM_AZURE_SIZE").c_str());
    SetDlgItemText(IDC_AZURE_OS_LABEL, Phrase("IDS_CONVERTER_NEW_VM_AZURE_OS").c_str());
    SetDlgItemText(IDC_AZURE_GENERATION_LABEL, Phrase("IDS_CONVERTER_NEW_VM_AZURE_GENERATION").c_str());
    SetDlgItemText(IDC_AZURE_NI_LABEL, Phrase("IDS_CONVERTER_NEW_VM_AZURE_NI").c_str());
    SetDlgItemText(IDC_AZURE_OS_DISK_LABEL, L"OS disk:");
    SetDlgItemText(IDC_AZURE_NAME, L"MyVM");
    GetDlgItem(IDC_AZURE_UEFI)->EnableWindow(TRUE);
    GetDlgItem(IDC_AZURE_BIOS)->EnableWindow(TRUE);
    m_platformList->AddString(L"Windows");
    m_platformList->AddString(L"Linux");
    m_platformList->SetCurSel(0);
    // There is nothing to choose from before a resource group is known; Browse, or the editing
    // branch below, enables the lists again.
    m_platformList->EnableWindow(FALSE);
    m_sizeList->EnableWindow(FALSE);
    m_networkList->EnableWindow(FALSE);

    if (m_mode == MODE_DISK) {
        const int at = m_osDiskList->AddString(FileNameOf(m_diskSource.path.GetString()).c_str());
        if (at < 0)
            report_error(LogLevel::Warning, -1,
                         "WARNING: ConfigNewAzureVM::OnInitDialog: Failed to add disk to combo box.");
        else
            m_osDiskList->SetCurSel(at);
        m_osDiskList->EnableWindow(FALSE);
    } else if (m_mode == MODE_VM && m_sourceVM) {
        SetDlgItemText(IDC_AZURE_NAME, m_sourceVM->m_name.c_str());
        // Any firmware value other than 0 counts as UEFI and gives generation 2.
        m_generation = m_sourceVM->m_firmware != 0 ? 2 : 1;
        // CheckRadioButton clears a range of control ids, so UEFI and BIOS need neighbouring ids
        // with UEFI first.
        CheckRadioButton(IDC_AZURE_UEFI, IDC_AZURE_BIOS, m_generation == 2 ? IDC_AZURE_UEFI : IDC_AZURE_BIOS);
        // The generation follows the firmware of the source VM, so the user cannot change it in
        // this mode.
        GetDlgItem(IDC_AZURE_UEFI)->EnableWindow(FALSE);
        GetDlgItem(IDC_AZURE_BIOS)->EnableWindow(FALSE);
        const auto record = std::dynamic_pointer_cast<VM_Azure>(m_sourceVM);
        if (m_editExisting && record) {
            m_sizeList->EnableWindow(TRUE);
            m_platformList->EnableWindow(TRUE);
            m_networkList->EnableWindow(TRUE);
            // Put together from the stored values in the same way as the list entries, so that
            // FindStringExact can match it. If the size's CPU or memory figures differ from the
            // stored ones, nothing matches and the error is logged.
            m_sizeText = SizeLabel(record->m_vmSize, record->m_cpuCount, record->m_memoryMB).c_str();
            m_platformList->SetCurSel(record->m_guestFamily == 1 ? 0 : 1);
            m_osType = record->m_guestFamily == 1 ? L"Windows" : L"Linux";
            // Fills sizes and networks for the stored group; it has to come before the two
            // searches below, which would otherwise look through empty lists.
            FillComboBoxData(record->m_resourceGroup);
            const int size = m_sizeList->FindStringExact(-1, m_sizeText);
            if (size < 0)
                report_error(LogLevel::Error, -1,
                             "ERROR: ConfigNewAzureVM::OnInitDialog: Can not restore configured VM size.");
            else
                m_sizeList->SetCurSel(size);
            m_vmPath = record->m_resourceGroup.c_str();
            SetDlgItemText(IDC_AZURE_PATH, m_vmPath);
            if (!record->m_networks.empty() && record->m_networks.front()) {
                m_networkText = record->m_networks.front()->m_name.c_str();
                // A name no longer in the list gives -1, and SetCurSel(-1) clears the selection.
                m_networkList->SetCurSel(m_networkList->FindStringExact(-1, m_networkText));
            } else {
                report_error(LogLevel::Error, -1,
                             "ERROR: ConfigNewAzureVM::OnInitDialog: Unable to found configured network interfaces.");
            }
            // Emptied first, so the source disks are not added behind entries already there.
            m_osDiskList->ResetContent();
            AddSourceDisks(*m_osDiskList);
            if (SelectMarkedSourceDisk(*m_osDiskList)) {
                m_osDiskChoice = ChosenSourceDisk(*m_osDiskList);
                GetDlgItemText(IDC_AZURE_OS_DISK, m_osDiskText);
            }
        }
    }
    return result;
}

// Offers the interfaces that are free and lie in the chosen group and location. The argument
// "warning" is the name of the calling method, which goes into the log line.
void ConfigNewAzureVM::FillNetworks(const std::wstring& group, const std::wstring& location, const char* warning)
{
    m_networkList->EnableWindow(TRUE);
    m_networkList->ResetContent();
    std::vector<std::shared_ptr<VMConverter::Network>> networks;
    std::wstring error;
    // A failed listing is logged but does not end the method; with no networks found, the "create"
    // entry below is still offered.
    if (!m_targetConverter || !m_targetConverter->GetNetworkListInfo(networks)) {
        if (m_targetConverter)
            m_targetConverter->GetLastError(error);
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAzureVM::%s: GetNetworkListInfo is fail - %s", warning,
                     u8(error).c_str());
    }
    for (const auto& network : networks) {
        // An entry of another network type gives null and is left out by the first test of the
        // condition.
        const auto azure = std::dynamic_pointer_cast<NetworkAzure>(network);
        if (azure && azure->m_resourceGroup == group && azure->m_location == location && !azure->m_inUse)
            m_networkList->AddString(azure->m_name.c_str());
    }
    // The "create" entry appears only when no interface fits. GetConfigVM recognises it by its
    // text.
    if (m_networkList->GetCount() == 0)
        m_networkList->SetCurSel(m_networkList->AddString(Phrase("IDS_CONVERTER_NEW_VM_AZURE_CREATE_NI").c_str()));
    else
        m_networkList->SetCurSel(0);
}

// Fills the size list for a known machine and selects the closest size. The list is emptied before
// the query, so a failure leaves it empty.
void ConfigNewAzureVM::FillMatchingSizes(const std::wstring& location, uint32_t cpus, uint32_t memoryMB,
                                         int generationFilter)
{
    m_sizeList->EnableWindow(TRUE);
    m_sizeList->ResetContent();
    std::vector<AzureVMSizeInfo> sizes;
    auto* azure = Azure();
    if (!azure || !azure->getVMSizes(location, sizes)) {
        std::wstring error;
        if (m_targetConverter)
            m_targetConverter->GetLastError(error);
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAzureVM::OnButtonBrowseClick: getVMSizes is fail - %s",
                     u8(error).c_str());
        return;
    }
    // Mirrors the entries of the combo box one for one. BestSize searches this vector, not sizes,
    // because its result is used as a list index and skipped sizes would shift it.
    std::vector<AzureVMSizeInfo> added;
    for (const auto& size : sizes) {
        if (size.name == m_linuxOnlySize || !PassesGeneration(size, generationFilter))
            continue;
        m_sizeList->AddString(SizeLabel(size.name, size.vCPUs, size.memoryMB).c_str());
        added.push_back(size);
    }
    m_sizeList->SetCurSel(BestSize(added, cpus, memoryMB));
}

void ConfigNewAzureVM::OnButtonBrowseClick()
{
    BeginWaitCursor();
    std::vector<std::shared_ptr<VMConverter::Host>> hosts;
    const bool listed = m_targetConverter && m_targetConverter->GetHostListInfo(hosts);
    // Placed before the test of the result, so the wait cursor ends on failure too.
    EndWaitCursor();
    if (!listed) {
        std::wstring error;
        if (m_targetConverter && m_targetConverter->GetLastError(error))
            report_error(LogLevel::Error, -1, "ERROR: ConfigNewAzureVM::OnButtonBrowseClick: GetHostListInfo fail - %s",
                         u8(error).c_str());
        return;
    }
    // Keyed by group name for the picker. The two texts are fixed phrases, the same for each
    // group.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> groups;
    for (const auto& host : hosts)
        if (host)
            groups[host->m_name] = {Phrase("IDS_CONVERTER_FILE_FULL_MAX"), Phrase("IDS_CONVERTER_FILE_FREE_MAX")};
    std::wstring chosen;
    // Without a picker, or when it returns false, the path and lists stay as they were.
    if (!m_groupPicker || !m_groupPicker(groups, m_targetConverter, chosen))
        return;
    m_vmPath = chosen.c_str();
    SetDlgItemText(IDC_AZURE_PATH, m_vmPath);
    std::shared_ptr<HostAzure> group;
    // The picker returns a name only, so the host is looked up again to get its location. A host
    // of another type leaves group null.
    for (const auto& host : hosts)
        if (host && host->m_name == chosen)
            group = std::dynamic_pointer_cast<HostAzure>(host);
    if (!group)
        return;
    if (!Azure()) {
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewAzureVM::OnButtonBrowseClick: m_pConverterOutput is fail");
        return;
    }
    // Set ahead of the switch because OnChangeGeneration queries the sizes with m_location. The
    // other modes pass the group's location on directly and keep this member empty, and
    // GetConfigVM copies it as it is.
    m_location = m_mode == MODE_DISK ? group->m_location : L"";
    switch (m_mode) {
    case MODE_DISK:
        m_sizeList->EnableWindow(TRUE);
        m_platformList->EnableWindow(TRUE);
        GetDlgItem(IDC_AZURE_UEFI)->EnableWindow(TRUE);
        GetDlgItem(IDC_AZURE_BIOS)->EnableWindow(TRUE);
        m_networkList->EnableWindow(TRUE);
        // Called directly to fill the size list for the radio button that is checked now.
        OnChangeGeneration();
        break;
    case MODE_VM:
        // Browse can be used more than once, so the lists are emptied before they are filled
        // again.
        m_osDiskList->ResetContent();
        AddSourceDisks(*m_osDiskList);
        m_osDiskList->SetCurSel(0);
        m_platformList->ResetContent();
        m_platformList->EnableWindow(TRUE);
        m_platformList->AddString(L"Windows");
        m_platformList->AddString(L"Linux");
        m_platformList->SetCurSel(m_sourceVM && m_sourceVM->m_guestFamily == 1 ? 0 : 1);
        // Filter 0 lets both generations through.
        FillMatchingSizes(group->m_location, m_sourceVM ? uint32_t(m_sourceVM->m_cpuCount) : 0,
                          m_sourceVM ? uint32_t(m_sourceVM->m_memoryMB) : 0, 0);
        break;
    case MODE_PHYSICAL:
        m_osDiskList->ResetContent();
        for (const auto& [number, disk] : ChosenDisks(m_physicalInfo.get()))
            m_osDiskList->AddString((L"HDD" + std::to_wstring(number)).c_str());
        m_osDiskList->SetCurSel(0);
        m_platformList->ResetContent();
        m_platformList->EnableWindow(TRUE);
        m_platformList->SetCurSel(m_platformList->AddString(L"Windows"));
        // A physical machine passes its own CPU count and memory. One that boots by UEFI leaves
        // out sizes for V1 alone, any other those for V2 alone.
        FillMatchingSizes(group->m_location, m_machineCpus, m_machineMemoryMB, m_uefiMachine ? 2 : 1);
        break;
    default: break;
    }
    FillNetworks(chosen, group->m_location, "OnButtonBrowseClick");
}

// Keeps two members in step, m_generation with 1 or 2 for the size filter and m_firmwareChoice
// with 0 or 1 for the record, then rebuilds the size list.
void ConfigNewAzureVM::OnChangeGeneration()
{
    if (IsDlgButtonChecked(IDC_AZURE_UEFI)) {
        m_generation = 2;
        m_firmwareChoice = 1;
    } else {
        m_generation = 1;
        m_firmwareChoice = 0;
    }
    std::vector<AzureVMSizeInfo> sizes;
    auto* azure = Azure();
    if (!azure || !azure->getVMSizes(m_location, sizes)) {
        std::wstring error;
        if (m_targetConverter)
            m_targetConverter->GetLastError(error);
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAzureVM::OnChangeGeneration: getVMSizes is fail - %s",
                     u8(error).c_str());
        return;
    }
    // Emptied after the query has succeeded, so a failure leaves the earlier sizes in place.
    m_sizeList->ResetContent();
    // position counts the entries added, not the sizes read. If the first of three sizes is
    // filtered out and the third is Standard_B2s, select becomes 1. If that size is absent, the
    // first entry is selected.
    int select = 0, position = 0;
    for (const auto& size : sizes) {
        if (!PassesGeneration(size, m_generation))
            continue;
        m_sizeList->AddString(SizeLabel(size.name, size.vCPUs, size.memoryMB).c_str());
        if (size.name == L"Standard_B2s")
            select = position;
        ++position;
    }
    m_sizeList->SetCurSel(select);
}

void ConfigNewAzureVM::OnSizeChange()
{
    CString label;
    const int at = m_sizeList->GetCurSel();
    if (at >= 0)
        m_sizeList->GetLBText(at, label);
    // The label begins with the size name, so a match at position 0 is enough. That size locks the
    // platform to Linux, entry 1, which rests on Windows being added first; another size lets the
    // user choose again.
    if (std::wstring(label.GetString()).rfind(m_linuxOnlySize, 0) == 0) {
        m_platformList->EnableWindow(FALSE);
        m_platformList->SetCurSel(1);
    } else {
        m_platformList->EnableWindow(TRUE);
    }
}

// Fills sizes and networks for a record being edited. It makes no selection in the size list; the
// caller does that from the stored label.
void ConfigNewAzureVM::FillComboBoxData(const std::wstring& group)
{
    std::vector<std::shared_ptr<VMConverter::Host>> hosts;
    std::wstring error;
    if (!m_targetConverter || !m_targetConverter->GetHostListInfo(hosts)) {
        if (m_targetConverter)
            m_targetConverter->GetLastError(error);
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewAzureVM::FillComboBoxData: GetHostListInfo fail - %s",
                     u8(error).c_str());
    }
    std::shared_ptr<HostAzure> host;
    for (const auto& h : hosts)
        if (h && h->m_name == group)
            host = std::dynamic_pointer_cast<HostAzure>(h);
    // Reached after a failed host listing too, as the list is empty then; two lines are logged in
    // that case.
    if (!host) {
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewAzureVM::FillComboBoxData: ResourceGroup: %s not found.",
                     u8(group).c_str());
        return;
    }
    std::vector<AzureVMSizeInfo> sizes;
    auto* azure = Azure();
    if (!azure || !azure->getVMSizes(host->m_location, sizes)) {
        if (m_targetConverter)
            m_targetConverter->GetLastError(error);
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAzureVM::FillComboBoxData: getVMSizes is fail - %s",
                     u8(error).c_str());
    }
    // Sizes are not filtered by generation here, so the stored size can be found under either one.
    // After a failed query this adds nothing, but the networks are still filled.
    for (const auto& size : sizes)
        if (size.name != m_linuxOnlySize)
            m_sizeList->AddString(SizeLabel(size.name, size.vCPUs, size.memoryMB).c_str());
    FillNetworks(group, host->m_location, "FillComboBoxData");
}

void ConfigNewAzureVM::Warn(const char* phrase, const char* line)
{
    // The user sees the translated phrase, while the log gets the fixed English line once the box
    // is closed.
    MessageBox(Phrase(phrase).c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_OK | MB_ICONWARNING);
    report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAzureVM::OnOK: %s", line);
}

// Copies the controls into members while the window still exists, because GetConfigVM reads
// nothing but members. A failed check returns early and the dialog stays open.
void ConfigNewAzureVM::OnOK()
{
    GetDlgItemText(IDC_AZURE_NAME, m_vmName);
    GetDlgItemText(IDC_AZURE_PATH, m_vmPath);
    const char* line = nullptr;
    if (const char* phrase = NameProblem(m_vmName.GetString(), &line))
        return Warn(phrase, line);
    if (m_vmPath.IsEmpty())
        return Warn("IDS_CONVERTER_NEW_VM_AZURE_WARNING_PATH", "The virtual machine path is empty.");
    GetDlgItemText(IDC_AZURE_SIZE, m_sizeText);
    GetDlgItemText(IDC_AZURE_OS, m_osType);
    // An empty or different text gives 0, neither Windows nor Linux.
    m_platformKind = m_osType == L"Windows" ? 1 : m_osType == L"Linux" ? 2 : 0;
    // UEFI is the result unless BIOS is checked, so it also applies when neither button is.
    m_firmwareChoice = IsDlgButtonChecked(IDC_AZURE_BIOS) ? 0 : 1;
    GetDlgItemText(IDC_AZURE_NI, m_networkText);
    GetDlgItemText(IDC_AZURE_OS_DISK, m_osDiskText);
    // The disk is kept by its place in the source's list, as two disks may have the same file
    // name. The value -1 means that no choice applies.
    m_osDiskChoice = m_mode == MODE_VM ? ChosenSourceDisk(*m_osDiskList) : -1;
    // Comes last, once everything has been stored.
    IConfigNewVM::OnOK();
}

// Builds a new record on each call, so the caller's changes do not come back into the dialog.
void ConfigNewAzureVM::GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM)
{
    auto vm = std::make_shared<VM_Azure>();
    vm->m_isExisting = false;
    vm->m_name = m_vmName.GetString();
    vm->m_resourceGroup = m_vmPath.GetString();
    vm->m_hyperVGeneration = m_firmwareChoice == 1 ? L"V2" : L"V1";
    vm->m_guestFamily = m_platformKind;
    vm->m_firmware = m_firmwareChoice;
    vm->m_secureBoot = false;
    vm->m_powerState = 2;
    if (m_mode == MODE_VM && m_sourceVM) {
        // Counts null entries as well, though they are skipped, so that i stays comparable with
        // m_osDiskChoice.
        for (size_t i = 0; i < m_sourceVM->m_disks.size(); ++i) {
            const auto& source = m_sourceVM->m_disks[i];
            if (!source)
                continue;
            auto disk = std::make_shared<HardDiskAzure>();
            disk->m_fileName = source->m_fileName;
            // The test for a negative value comes first because the cast would turn -1 into a huge
            // index.
            disk->m_isOsDisk = m_osDiskChoice >= 0 && i == size_t(m_osDiskChoice);
            vm->m_disks.push_back(disk);
        }
    }
    // For the "create" entry no network is put into the record; its absence stands for a new
    // interface.
    if (m_networkText != Phrase("IDS_CONVERTER_NEW_VM_AZURE_CREATE_NI").c_str()) {
        auto network = std::make_shared<NetworkAzure>();
        network->m_name = m_networkText.GetString();
        network->m_startConnected = true;
        vm->m_networks.push_back(network);
    } else {
        report_error(LogLevel::Info, -1, "INFO: ConfigNewAzureVM::GetConfigVM: Create new NI");
    }
    const std::wstring text = m_sizeText.GetString();
    const size_t open = text.find(L'('), memory = text.find(L", memory - "), end = text.find(L" MB)");
    if (text.empty()) {
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAzureVM::GetConfigVM: Virtual machine size is empty.");
    } else if (open == std::wstring::npos || open == 0 || memory == std::wstring::npos || memory == 0 ||
               end == std::wstring::npos || end == 0) {
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAzureVM::GetConfigVM: Don't found id");
    } else {
        // Undoes SizeLabel. In "Standard_B2s(CPU - 2, memory - 4096 MB)" the bracket is at 12, and
        // 7 further on stands "2", where wcstol stops at the comma. The second mark is at 20, and
        // 11 further on stands "4096".
        vm->m_vmSize = text.substr(0, open);
        vm->m_cpuCount = int32_t(std::wcstol(text.c_str() + open + 7, nullptr, 10));
        vm->m_memoryMB = std::wcstoll(text.c_str() + memory + 11, nullptr, 10);
    }
    // Catches both an empty text and one that could not be taken apart, so the record leaves with
    // a named size and matching figures.
    if (vm->m_vmSize.empty()) {
        vm->m_vmSize = L"Standard_B2s";
        vm->m_cpuCount = 2;
        vm->m_memoryMB = 4096;
    }
    vm->m_location = m_location;
    vm->m_provisioningState.clear();
    outVM = vm;
}
