#include "dux/dialogs/ConfigNewProxmoxVM.h"

#include "dux/dialogs/ConfigNewProxmoxVMResource.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include <unistd.h>

using VMConverter::ProxmoxHardDisk;
using VMConverter::ProxmoxVM;

static const mfc::ResourceRegistrar resources([] {
    using namespace mfc::rc;
    // The captions left empty here are filled by OnInitDialog from the phrase table. WS_GROUP on
    // the BIOS button starts the radio group and WS_GROUP on the Qcow2 box ends it, so a control
    // placed between them would join the group.
    mfc::RegisterDialog({IDD_CONFIG_NEW_PROXMOX_VM,
                         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                         0,
                         0,
                         262,
                         254,
                         L"Create new virtual machine on proxmox host",
                         L"MS Shell Dlg",
                         8,
                         {
                             GROUPBOX(L"", IDC_GROUP_PROXMOX_PARAMETERS, 7, 7, 248, 216),
                             LTEXT(L"", IDC_STATIC_PROXMOX_NAME, 16, 24, 76, 8),
                             EDITTEXT(IDC_EDIT_PROXMOX_NAME, 96, 22, 150, 14, ES_AUTOHSCROLL),
                             LTEXT(L"", IDC_STATIC_PROXMOX_ID, 16, 42, 76, 8),
                             EDITTEXT(IDC_EDIT_PROXMOX_ID, 96, 40, 150, 14, ES_AUTOHSCROLL),
                             LTEXT(L"", IDC_STATIC_PROXMOX_STORAGES, 16, 61, 76, 8),
                             COMBOBOX(IDC_COMBO_PROXMOX_STORAGES, 96, 59, 150, 100),
                             LTEXT(L"", IDC_STATIC_PROXMOX_NODES, 16, 81, 76, 8),
                             COMBOBOX(IDC_COMBO_PROXMOX_NODES, 96, 79, 150, 100),
                             LTEXT(L"", IDC_STATIC_PROXMOX_FAMILY, 16, 101, 76, 8),
                             COMBOBOX(IDC_COMBO_PROXMOX_FAMILY, 96, 99, 150, 100),
                             LTEXT(L"", IDC_STATIC_PROXMOX_SUBTYPE, 16, 121, 76, 8),
                             COMBOBOX(IDC_COMBO_PROXMOX_SUBTYPE, 96, 119, 150, 100),
                             LTEXT(L"", IDC_STATIC_PROXMOX_MEMORY, 16, 141, 76, 8),
                             EDITTEXT(IDC_EDIT_PROXMOX_MEMORY, 96, 139, 150, 14, ES_AUTOHSCROLL),
                             LTEXT(L"", IDC_STATIC_PROXMOX_CORES, 16, 159, 76, 8),
                             EDITTEXT(IDC_EDIT_PROXMOX_CORES, 96, 157, 150, 14, ES_AUTOHSCROLL),
                             LTEXT(L"", IDC_STATIC_PROXMOX_FIRMWARE, 16, 177, 76, 8),
                             AUTORADIOBUTTON(L"BIOS", IDC_RADIO_PROXMOX_BIOS, 96, 176, 60, 10, WS_GROUP),
                             AUTORADIOBUTTON(L"UEFI", IDC_RADIO_PROXMOX_UEFI, 160, 176, 60, 10),
                             AUTOCHECKBOX(L"Use Qcow2 format", IDC_CHECK_PROXMOX_QCOW2, 16, 197, 110, 10, WS_GROUP),
                             AUTOCHECKBOX(L"Shrink disks", IDC_CHECK_PROXMOX_SHRINK, 136, 197, 110, 10),
                             DEFPUSHBUTTON(L"OK", IDOK, 148, 232, 50, 14),
                             PUSHBUTTON(L"Cancel", IDCANCEL, 205, 232, 50, 14),
                         }});
});

// Windows sends CBN_SELCHANGE when the user picks an entry, not when code calls SetCurSel. That is
// why OnInitDialog calls FillStorages and FillSubtypes itself after each selection it makes.
BEGIN_MESSAGE_MAP(ConfigNewProxmoxVM, IConfigNewVM)
ON_CBN_SELCHANGE(IDC_COMBO_PROXMOX_NODES, &ConfigNewProxmoxVM::OnNodeChange)
ON_CBN_SELCHANGE(IDC_COMBO_PROXMOX_FAMILY, &ConfigNewProxmoxVM::OnFamilyChange)
ON_BN_CLICKED(IDC_CHECK_PROXMOX_QCOW2, &ConfigNewProxmoxVM::OnQcow2Click)
END_MESSAGE_MAP()

namespace {

// Reads the leading number and ignores what follows it: "8 cores" gives 8. Text without a leading
// number, the empty box included, gives 0, which OnOK then refuses for memory and cores.
int32_t ReadNumber(const CString& text)
{
    const wchar_t* s = text;
    wchar_t* end = nullptr;
    long v = wcstol(s, &end, 10);
    return end == s ? 0 : int32_t(v);
}

// Any family other than these two, and an empty one, becomes 0. OnInitDialog maps the same codes
// back to list entries when a VM is edited, so both places have to change together.
int32_t FamilyCode(const std::wstring& family) { return family == L"Windows" ? 1 : family == L"Linux" ? 2 : 0; }

} // namespace

ConfigNewProxmoxVM::ConfigNewProxmoxVM(VMConverter::IVMConverter* target,
                                       const std::shared_ptr<VMConverter::VM>& sourceVM, int32_t editExisting,
                                       int32_t index)
    : IConfigNewVM(IDD_CONFIG_NEW_PROXMOX_VM, target, sourceVM, editExisting), m_index(index)
{ }

ConfigNewProxmoxVM::ConfigNewProxmoxVM(VMConverter::IVMConverter* target, const DiskSummary& disk)
    : IConfigNewVM(IDD_CONFIG_NEW_PROXMOX_VM, target, disk)
{ }

ConfigNewProxmoxVM::ConfigNewProxmoxVM(VMConverter::IVMConverter* target,
                                       const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                                       uint64_t requiredSize)
    : IConfigNewVM(IDD_CONFIG_NEW_PROXMOX_VM, target, physicalInfo, requiredSize)
{ }

// The cast gives null when there is no target or when it is another kind of converter, so callers
// test the result before using it.
VMConverter::ProxmoxConverter* ConfigNewProxmoxVM::Proxmox() const
{
    return dynamic_cast<VMConverter::ProxmoxConverter*>(m_targetConverter);
}

// DDX_Control ties the four combo members to their windows during the first data exchange. Before
// that they have no window, so OnInitDialog calls its base before it touches any of them.
void ConfigNewProxmoxVM::DoDataExchange(CDataExchange* pDX)
{
    IConfigNewVM::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_COMBO_PROXMOX_STORAGES, m_storageCombo);
    DDX_Control(pDX, IDC_COMBO_PROXMOX_NODES, m_nodeCombo);
    DDX_Control(pDX, IDC_COMBO_PROXMOX_FAMILY, m_familyCombo);
    DDX_Control(pDX, IDC_COMBO_PROXMOX_SUBTYPE, m_subtypeCombo);
}

// Compares against ASCII ranges instead of asking the locale, so an accented letter fails
// everywhere. The empty test has to stay first, because front() and back() are undefined on an
// empty string. "web-01" passes, "web_01" fails on the underscore and "-web" fails on its first
// character.
bool ConfigNewProxmoxVM::IsValidName(const std::wstring& name)
{
    auto alnum = [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
    };
    if (name.empty() || name.size() > 63 || !alnum(name.front()) || !alnum(name.back()))
        return false;
    return std::all_of(name.begin(), name.end(), [&](wchar_t c) { return alnum(c) || c == L'-'; });
}

// Rebuilds the storage list for the node now selected. The list is cleared before the early
// return, so without a node or a Proxmox target it ends up empty instead of showing another node's
// storages.
void ConfigNewProxmoxVM::FillStorages()
{
    m_storageCombo.ResetContent();
    int sel = m_nodeCombo.GetCurSel();
    auto* proxmox = Proxmox();
    if (sel < 0 || !proxmox)
        return;
    CString node;
    m_nodeCombo.GetLBText(sel, node);
    for (const std::wstring& storage : proxmox->GetNodeStorages(std::wstring(node)))
        m_storageCombo.AddString(storage.c_str());
    m_storageCombo.SetCurSel(0);
}

// Rebuilds the type list for the selected family out of m_osTypes, which must be loaded first. The
// list shows labels; OnOK turns the chosen label back into its id.
void ConfigNewProxmoxVM::FillSubtypes()
{
    m_subtypeCombo.EnableWindow(TRUE);
    m_subtypeCombo.ResetContent();
    int sel = m_familyCombo.GetCurSel();
    if (sel >= 0) {
        CString family;
        m_familyCombo.GetLBText(sel, family);
        auto it = m_osTypes.find(std::wstring(family));
        if (it != m_osTypes.end())
            for (const auto& [id, label] : it->second)
                m_subtypeCombo.AddString(label.c_str());
    }
    // With fewer than two entries there is nothing to choose, so the list is disabled. A single
    // entry is still selected below, and OnOK reads it from the disabled list just the same. The
    // enabling call at the top undoes this for the next family.
    if (m_subtypeCombo.GetCount() < 2)
        m_subtypeCombo.EnableWindow(FALSE);
    m_subtypeCombo.SetCurSel(0);
}

void ConfigNewProxmoxVM::OnNodeChange() { FillStorages(); }
void ConfigNewProxmoxVM::OnFamilyChange() { FillSubtypes(); }

// Makes the shrink option available only while qcow2 is ticked. OnInitDialog also calls it at its
// end, so that the state fits a qcow2 tick set by code.
void ConfigNewProxmoxVM::OnQcow2Click()
{
    GetDlgItem(IDC_CHECK_PROXMOX_SHRINK)->EnableWindow(IsDlgButtonChecked(IDC_CHECK_PROXMOX_QCOW2) == BST_CHECKED);
}

// The order matters: the base call attaches the controls, the target's lists are loaded next, and
// the mode step comes last because editing a VM selects entries in lists that must already be
// filled.
BOOL ConfigNewProxmoxVM::OnInitDialog()
{
    IConfigNewVM::OnInitDialog();
    const std::pair<int, const char*> labels[] = {
        {IDC_GROUP_PROXMOX_PARAMETERS, "IDS_CONVERTER_NEW_VM_PROXMOX_PARAMETERS"},
        {IDC_STATIC_PROXMOX_NAME, "IDS_CONVERTER_NEW_VM_KVM_NAME"},
        {IDC_STATIC_PROXMOX_ID, "IDS_CONVERTER_NEW_VM_PROXMOX_ID"},
        {IDC_STATIC_PROXMOX_STORAGES, "IDS_VM_PROXMOX_STATIC_STORAGES"},
        {IDC_STATIC_PROXMOX_NODES, "IDS_CONVERTER_PROXMOX_NODES"},
        {IDC_STATIC_PROXMOX_FAMILY, "IDC_STATIC_PROXMOX_OS_FAMILY"},
        {IDC_STATIC_PROXMOX_SUBTYPE, "IDC_STATIC_PROXMOX_OS_ID"},
        {IDC_STATIC_PROXMOX_MEMORY, "IDS_VM_KVM_STATIC_MEMORY"},
        {IDC_STATIC_PROXMOX_CORES, "IDS_VM_KVM_STATIC_PROCESSOR_CORES"},
        {IDC_STATIC_PROXMOX_FIRMWARE, "IDS_CONVERTER_NEW_VM_ESX_FIRMWARE"},
    };
    for (const auto& [id, phrase] : labels)
        SetDlgItemText(id, Phrase(phrase).c_str());
    SetDlgItemText(IDC_RADIO_PROXMOX_BIOS, L"BIOS");
    SetDlgItemText(IDC_RADIO_PROXMOX_UEFI, L"UEFI");

    if (m_targetConverter) {
        m_nodeCombo.ResetContent();
        std::vector<std::shared_ptr<VMConverter::Host>> hosts;
        m_targetConverter->GetHostListInfo(hosts);
        for (const auto& host : hosts)
            if (host)
                m_nodeCombo.AddString(host->m_name.c_str());
        if (m_nodeCombo.GetCount() > 0) {
            m_nodeCombo.SetCurSel(0);
            FillStorages();
        }
        std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
        m_targetConverter->GetVMListInfo(vms);
        // The value -1 means that no ProxmoxVM was found, in which case the id box is left alone.
        // Entries of other types or null entries fail the cast and are skipped.
        int32_t largest = -1;
        for (const auto& [key, vm] : vms)
            if (auto p = std::dynamic_pointer_cast<ProxmoxVM>(vm))
                largest = std::max(largest, p->m_vmId);
        // Suggests the first id above those in use, moved on by the VM's place in the run. With
        // 104 as the largest id, index 0 gets 105 and index 1 gets 106, so VMs set up before any
        // of them exists do not receive the same suggestion.
        if (largest >= 0)
            SetDlgItemText(IDC_EDIT_PROXMOX_ID, std::to_wstring(largest + m_index + 1).c_str());
        // The table is kept in a member because FillSubtypes, the edit branch below and OnOK all
        // look up families in it.
        if (auto* proxmox = Proxmox())
            m_osTypes = proxmox->GetOperatingSystems();
        m_familyCombo.ResetContent();
        for (const auto& [family, types] : m_osTypes)
            m_familyCombo.AddString(family.c_str());
        m_familyCombo.SetCurSel(0);
        FillSubtypes();
    }

    switch (m_mode) {
    case MODE_PHYSICAL: {
        SetDlgItemText(IDC_EDIT_PROXMOX_NAME, L"MyPC");
        // sysconf returns -1 on failure, hence the checks and the 4096 MB fallback. Otherwise the
        // value goes from bytes to KiB to MB: 2097152 pages of 4096 bytes are 8388608 KiB, and the
        // shift by 10 gives 8192.
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        uint64_t kib = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 1024 : 0;
        SetDlgItemText(IDC_EDIT_PROXMOX_MEMORY, kib ? std::to_wstring(kib >> 10).c_str() : L"4096");
        // hardware_concurrency may return 0 when the count is unknown; the lower bound of 1 keeps
        // the suggestion acceptable to OnOK.
        SetDlgItemText(IDC_EDIT_PROXMOX_CORES,
                       std::to_wstring(std::max(1u, std::thread::hardware_concurrency())).c_str());
        // A GPT system disk is taken as the sign of a UEFI machine, and missing disk information
        // counts as BIOS. Both buttons are then locked, but their check state is still what OnOK
        // reads.
        bool uefi = m_physicalInfo && m_physicalInfo->systemDiskIsGPT;
        CheckRadioButton(IDC_RADIO_PROXMOX_BIOS, IDC_RADIO_PROXMOX_UEFI,
                         uefi ? IDC_RADIO_PROXMOX_UEFI : IDC_RADIO_PROXMOX_BIOS);
        GetDlgItem(IDC_RADIO_PROXMOX_BIOS)->EnableWindow(FALSE);
        GetDlgItem(IDC_RADIO_PROXMOX_UEFI)->EnableWindow(FALSE);
        break;
    }
    // A single disk tells nothing about a machine, so fixed values are suggested. The hidden
    // format boxes stay unticked, which makes OnOK choose raw. No firmware button is preset here;
    // if the user checks none, m_firmwareChoice keeps its default of 0, the BIOS value.
    case MODE_DISK:
        SetDlgItemText(IDC_EDIT_PROXMOX_MEMORY, L"1024");
        SetDlgItemText(IDC_EDIT_PROXMOX_CORES, L"1");
        SetDlgItemText(IDC_EDIT_PROXMOX_NAME, L"MyVM");
        GetDlgItem(IDC_CHECK_PROXMOX_SHRINK)->ShowWindow(SW_HIDE);
        GetDlgItem(IDC_CHECK_PROXMOX_QCOW2)->ShowWindow(SW_HIDE);
        break;
    case MODE_VM: {
        if (!m_sourceVM)
            break;
        SetDlgItemText(IDC_EDIT_PROXMOX_MEMORY, std::to_wstring(m_sourceVM->m_memoryMB).c_str());
        SetDlgItemText(IDC_EDIT_PROXMOX_CORES, std::to_wstring(m_sourceVM->m_cpuCount).c_str());
        SetDlgItemText(IDC_EDIT_PROXMOX_NAME, m_sourceVM->m_name.c_str());
        CheckRadioButton(IDC_RADIO_PROXMOX_BIOS, IDC_RADIO_PROXMOX_UEFI,
                         m_sourceVM->m_firmware ? IDC_RADIO_PROXMOX_UEFI : IDC_RADIO_PROXMOX_BIOS);
        GetDlgItem(IDC_RADIO_PROXMOX_BIOS)->EnableWindow(FALSE);
        GetDlgItem(IDC_RADIO_PROXMOX_UEFI)->EnableWindow(FALSE);
        // Earlier choices can be restored only if the VM being edited is itself a ProxmoxVM. For
        // any other source type the cast gives null and the defaults set above remain.
        auto earlier = std::dynamic_pointer_cast<ProxmoxVM>(m_sourceVM);
        if (m_editExisting && earlier) {
            SetDlgItemText(IDC_EDIT_PROXMOX_ID, std::to_wstring(earlier->m_vmId).c_str());
            const wchar_t* family = earlier->m_guestFamily == 1   ? L"Windows"
                                    : earlier->m_guestFamily == 2 ? L"Linux"
                                                                  : L"Other";
            // FindStringExact searches the whole list when started at -1 and returns a negative
            // value if there is no match, so a family the target no longer offers leaves the first
            // entry selected.
            int f = m_familyCombo.FindStringExact(-1, family);
            if (f >= 0) {
                m_familyCombo.SetCurSel(f);
                // Has to run before the type is selected, since it empties the list and selects
                // entry 0. The stored id is then translated to its label, and the label to a list
                // position.
                FillSubtypes();
                auto it = m_osTypes.find(family);
                if (it != m_osTypes.end())
                    for (const auto& [id, label] : it->second)
                        if (id == earlier->m_osType) {
                            int t = m_subtypeCombo.FindStringExact(-1, label.c_str());
                            if (t >= 0)
                                m_subtypeCombo.SetCurSel(t);
                        }
            }
            CheckDlgButton(IDC_CHECK_PROXMOX_QCOW2, earlier->m_diskFormat == L"qcow2" ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(IDC_CHECK_PROXMOX_SHRINK, earlier->m_shrinkDisks ? BST_CHECKED : BST_UNCHECKED);
            // The node is restored before the storage because FillStorages replaces the storage
            // list. If the node is gone, the storage is looked up among those of the first node,
            // which was selected earlier.
            int n = m_nodeCombo.FindStringExact(-1, earlier->m_node.c_str());
            if (n >= 0) {
                m_nodeCombo.SetCurSel(n);
                FillStorages();
            }
            int s = m_storageCombo.FindStringExact(-1, earlier->m_storage.c_str());
            if (s >= 0)
                m_storageCombo.SetCurSel(s);
        }
        break;
    }
    default:
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewProxmoxVM::OnInitDialog: Incorrect input type");
        return FALSE;
    }
    OnQcow2Click();
    return TRUE;
}

// Checks everything before it stores anything: a refused entry returns with the dialog still open
// and the members as they were. The members are written together once all checks have passed.
void ConfigNewProxmoxVM::OnOK()
{
    CString name;
    GetDlgItemText(IDC_EDIT_PROXMOX_NAME, name);
    if (name.IsEmpty()) {
        MessageBoxW(L"Name cannot be empty.", L"Validation", MB_OK | MB_ICONWARNING);
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewProxmoxVM::OnOK: VM name is empty.");
        return;
    }
    const std::wstring caption = Phrase("IDS_IMAGE_CONVERTER_WIZARD");
    if (!IsValidName(std::wstring(name))) {
        MessageBoxW(Phrase("IDS_CONVERTER_PROXMOX_ERROR_INVALID_VM_NAME").c_str(), caption.c_str(),
                    MB_OK | MB_ICONWARNING);
        report_error(
            LogLevel::Warning, -1,
            "WARNING: ConfigNewProxmoxVM::OnOK: The name of the virtual machine containes invalid characters.");
        return;
    }
    CString text;
    GetDlgItemText(IDC_EDIT_PROXMOX_ID, text);
    int32_t vmId = ReadNumber(text);
    GetDlgItemText(IDC_EDIT_PROXMOX_MEMORY, text);
    int32_t memory = ReadNumber(text);
    GetDlgItemText(IDC_EDIT_PROXMOX_CORES, text);
    int32_t cores = ReadNumber(text);
    // A VM without memory or processors is refused by the node only later,
    // after the disks were prepared: say so now.
    if (memory < 1) {
        MessageBoxW(Phrase("IDS_CONVERTER_PROXMOX_MEMORY_IS_NEGATIVE").c_str(), caption.c_str(),
                    MB_OK | MB_ICONWARNING);
        return;
    }
    if (cores < 1) {
        MessageBoxW(Phrase("IDS_CONVERTER_PROXMOX_CPU_IS_NEGATIVE").c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    m_vmName = name;
    m_vmId = vmId;
    m_memoryMB = memory;
    m_cores = cores;
    // A list without a selection returns a negative index, which GetLBText cannot use. In that
    // case the member keeps its earlier value, which is empty on the first run.
    if (m_familyCombo.GetCurSel() >= 0)
        m_familyCombo.GetLBText(m_familyCombo.GetCurSel(), m_osFamily);
    if (m_subtypeCombo.GetCurSel() >= 0)
        m_subtypeCombo.GetLBText(m_subtypeCombo.GetCurSel(), m_osLabel);
    if (m_storageCombo.GetCurSel() >= 0)
        m_storageCombo.GetLBText(m_storageCombo.GetCurSel(), m_storage);
    if (m_nodeCombo.GetCurSel() >= 0)
        m_nodeCombo.GetLBText(m_nodeCombo.GetCurSel(), m_node);
    if (IsDlgButtonChecked(IDC_RADIO_PROXMOX_BIOS) == BST_CHECKED)
        m_firmwareChoice = 0;
    else if (IsDlgButtonChecked(IDC_RADIO_PROXMOX_UEFI) == BST_CHECKED)
        m_firmwareChoice = 1;
    // Finds the id behind the chosen label within the chosen family. The loop does not stop at a
    // match, so if two ids shared a label the later one would win; without a match m_osTypeId
    // stays unchanged.
    auto family = m_osTypes.find(std::wstring(m_osFamily));
    if (family != m_osTypes.end())
        for (const auto& [id, label] : family->second)
            if (label == std::wstring(m_osLabel))
                m_osTypeId = id;
    // This string serves twice: Common stores it as the VM's disk format, and GetConfigVM uses it
    // as the extension of each disk.
    m_diskFormat = IsDlgButtonChecked(IDC_CHECK_PROXMOX_QCOW2) == BST_CHECKED ? L"qcow2" : L"raw";
    m_shrinkDisks = IsDlgButtonChecked(IDC_CHECK_PROXMOX_SHRINK) == BST_CHECKED;
    EndDialog(IDOK);
}

// Builds the part of the VM that does not depend on the mode, from the members OnOK has set. The
// node name is stored both as m_node and as m_location. The disk list is left empty for
// GetConfigVM to fill.
std::shared_ptr<ProxmoxVM> ConfigNewProxmoxVM::Common() const
{
    auto vm = std::make_shared<ProxmoxVM>();
    vm->m_name = std::wstring(m_vmName);
    vm->m_vmId = m_vmId;
    vm->m_storage = std::wstring(m_storage);
    vm->m_memoryMB = m_memoryMB;
    vm->m_cpuCount = m_cores;
    vm->m_diskFormat = m_diskFormat;
    vm->m_node = std::wstring(m_node);
    vm->m_location = vm->m_node;
    vm->m_shrinkDisks = m_shrinkDisks;
    vm->m_osType = m_osTypeId;
    vm->m_guestFamily = FamilyCode(std::wstring(m_osFamily));
    vm->m_firmware = m_firmwareChoice;
    return vm;
}

// Adds one target disk per source disk or chosen physical disk. In single-disk mode, or when the
// source description is null, the VM is still handed out but without disks, so the caller has to
// expect an empty list.
void ConfigNewProxmoxVM::GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM)
{
    auto vm = Common();
    // Counts the disks actually added, not the entries looked at, so that skipped entries leave no
    // gaps in m_diskNumber.
    int32_t number = 0;
    if (m_mode == MODE_VM && m_sourceVM) {
        for (const auto& source : m_sourceVM->m_disks) {
            if (!source)
                continue;
            auto disk = std::make_shared<ProxmoxHardDisk>();
            std::wstring file;
            // Drops all white space before the extension is removed: "Web Server.vmdk" is passed
            // on as "WebServer.vmdk".
            for (wchar_t c : source->m_fileName)
                if (!iswspace(c))
                    file += c;
            disk->m_fileName = RemoveExtension(file);
            disk->m_extension = m_diskFormat;
            // The new disk gets the full capacity of the source here, not the space the source has
            // in use.
            disk->m_allocatedSize = source->m_capacity;
            disk->m_provisioning = source->m_provisioning;
            disk->m_diskNumber = number++;
            vm->m_disks.push_back(disk);
        }
    } else if (m_mode == MODE_PHYSICAL && m_physicalInfo) {
        for (const auto& [diskNumber, info] : m_physicalInfo->disks) {
            if (!info)
                continue;
            // One selected volume is enough to include its disk, and the disk then counts with its
            // whole size. Null volume entries are passed over.
            bool selected = std::any_of(info->volumes.begin(), info->volumes.end(),
                                        [](const auto& v) { return v.second && v.second->selected; });
            if (!selected)
                continue;
            auto disk = std::make_shared<ProxmoxHardDisk>();
            // The file is named after the physical disk number, while m_diskNumber is the running
            // count. If disks 0 and 2 are chosen out of three, their names are "0" and "2" and
            // their numbers 0 and 1.
            disk->m_fileName = std::to_wstring(diskNumber);
            disk->m_extension = m_diskFormat;
            disk->m_allocatedSize = uint64_t(info->size);
            disk->m_provisioning = 2;
            disk->m_diskNumber = number++;
            vm->m_disks.push_back(disk);
        }
    }
    outVM = vm;
}
