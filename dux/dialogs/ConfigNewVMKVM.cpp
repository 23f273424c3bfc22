/*
 * Describes the oVirt VM of a conversion in a modal dialog and keeps the answer as a KVM_VM. The
 * template is registered at static initialization; OnInitDialog then fills the lists from the
 * converter, sets the fields for the source mode and ends with OnOsChange. The operating system
 * map loaded there is shared state: the list shows its labels, while the virtio check and the
 * description use its identifiers. OnOK checks the name, stores the description in m_result and
 * closes, so GetConfigVM has a result only after a successful OK.
 */
#include "dux/dialogs/ConfigNewVMKVM.h"

#include "dux/dialogs/ConfigNewVMKVMResource.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include <unistd.h>

using VMConverter::KVM_VM;
using VMConverter::KVMHardDisk;

// Registration runs in this object's constructor, during static initialization, so the template
// can be found by its id before a dialog is opened.
static const mfc::ResourceRegistrar resources([] {
    using namespace mfc::rc;
    // Top of a control row in dialog units: row(0) is 22 and row(10) is 222. The check box of row
    // 10 therefore ends at 236, inside the group box, which ends at 245. A further row would need
    // a taller group box and lower buttons.
    auto row = [](int n) { return 22 + 20 * n; };
    mfc::RegisterDialog(
        {IDD_CONFIG_NEW_KVM_VM,
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         0,
         0,
         262,
         274,
         L"New oVirt Virtual Machine",
         L"MS Shell Dlg",
         8,
         {
             GROUPBOX(L"", IDC_GROUP_KVM_PARAMETERS, 7, 7, 248, 238),
             LTEXT(L"", IDC_STATIC_KVM_NAME, 16, row(0) + 2, 76, 8),
             EDITTEXT(IDC_EDIT_KVM_NAME, 96, row(0), 150, 14, ES_AUTOHSCROLL),
             LTEXT(L"", IDC_STATIC_KVM_DESCRIPTION, 16, row(1) + 2, 76, 8),
             EDITTEXT(IDC_EDIT_KVM_DESCRIPTION, 96, row(1), 150, 14, ES_AUTOHSCROLL),
             LTEXT(L"", IDC_STATIC_KVM_STORAGES, 16, row(2) + 2, 76, 8),
             COMBOBOX(IDC_COMBO_KVM_STORAGES, 96, row(2), 150, 100),
             LTEXT(L"", IDC_STATIC_KVM_TEMPLATE, 16, row(3) + 2, 76, 8),
             COMBOBOX(IDC_COMBO_KVM_TEMPLATE, 96, row(3), 150, 100),
             LTEXT(L"", IDC_STATIC_KVM_CLUSTER, 16, row(4) + 2, 76, 8),
             COMBOBOX(IDC_COMBO_KVM_CLUSTER, 96, row(4), 150, 100),
             LTEXT(L"", IDC_STATIC_KVM_OS, 16, row(5) + 2, 76, 8),
             COMBOBOX(IDC_COMBO_KVM_OS, 96, row(5), 150, 100),
             LTEXT(L"", IDC_STATIC_KVM_BOOT, 16, row(6) + 2, 76, 8),
             COMBOBOX(IDC_COMBO_KVM_BOOT, 96, row(6), 150, 100),
             LTEXT(L"", IDC_STATIC_KVM_MEMORY, 16, row(7) + 2, 76, 8),
             EDITTEXT(IDC_EDIT_KVM_MEMORY, 96, row(7), 150, 14, ES_AUTOHSCROLL),
             LTEXT(L"", IDC_STATIC_KVM_CORES, 16, row(8) + 2, 76, 8),
             EDITTEXT(IDC_EDIT_KVM_CORES, 96, row(8), 150, 14, ES_AUTOHSCROLL),
             LTEXT(L"", IDC_STATIC_KVM_OS_DISK, 16, row(9) + 2, 76, 8),
             COMBOBOX(IDC_COMBO_KVM_OS_DISK, 96, row(9), 150, 100),
             AUTOCHECKBOX(L"Install VirtIO Drivers", IDC_CHECK_KVM_VIRTIO, 16, row(10) + 2, 150, 12, WS_GROUP),
             DEFPUSHBUTTON(L"OK", IDOK, 148, 252, 50, 14),
             PUSHBUTTON(L"Cancel", IDCANCEL, 205, 252, 50, 14),
         }});
});

// A selection set in code sends no CBN_SELCHANGE, so OnInitDialog has to call OnOsChange itself.
BEGIN_MESSAGE_MAP(ConfigNewVMKVM, IConfigNewVM)
ON_CBN_SELCHANGE(IDC_COMBO_KVM_OS, &ConfigNewVMKVM::OnOsChange)
END_MESSAGE_MAP()

namespace {

// Reads the leading decimal number and ignores what follows: "4096 MB" gives 4096. Leading blanks
// are skipped and a sign is accepted.
int64_t ReadNumber(const CString& text)
{
    const wchar_t* s = text;
    wchar_t* end = nullptr;
    long long v = wcstoll(s, &end, 10);
    // No digit was consumed, as for "" or "abc"; the result is then 0.
    return end == s ? 0 : v;
}

// Removes white space everywhere in the text, not just at its ends: "my disk.vmdk" becomes
// "mydisk.vmdk". OnOK treats both sides of its disk comparison this way, so they still match.
std::wstring NoBlanks(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (!iswspace(c))
            out += c;
    return out;
}

// Gives an empty text when nothing is selected, which callers take as "no choice".
std::wstring Selected(const CComboBox& combo)
{
    CString text;
    if (combo.GetCurSel() >= 0)
        combo.GetLBText(combo.GetCurSel(), text);
    return std::wstring(text);
}

// Replaces the list and selects its first entry. With no items the selection fails and Selected
// returns an empty text.
void Fill(CComboBox& combo, const std::vector<std::string>& items)
{
    combo.ResetContent();
    for (const std::string& item : items)
        combo.AddString(VMConverter::FromUtf8(item).c_str());
    combo.SetCurSel(0);
}

// The search starts before the first entry and compares whole strings. A text that is not in the
// list leaves the present selection, usually the first entry chosen by Fill.
void SelectExact(CComboBox& combo, const std::wstring& text)
{
    int at = combo.FindStringExact(-1, text.c_str());
    if (at >= 0)
        combo.SetCurSel(at);
}

} // namespace

// These are operating system identifiers, not the labels shown in the list, and OnOsChange
// compares them exactly. An identifier missing here keeps the driver check box disabled for that
// system.
static std::vector<std::string> VirtioList()
{
    return {"windows_2008r2",    "windows_2008r2x64", "windows_2008",    "windows_2008x64", "windows_2012r2",
            "windows_2012r2x64", "windows_2012",      "windows_2012x64", "windows_2016",    "windows_2016x64",
            "windows_2019",      "windows_2019x64",   "windows_2022",    "windows_10",      "windows_10x64",
            "windows_11",        "windows_11x64",     "windows_7",       "windows_7x64"};
}

// The three constructors differ only in the source they pass to the base; OnInitDialog and OnOK
// later branch on the mode.
ConfigNewVMKVM::ConfigNewVMKVM(VMConverter::IVMConverter* target, const std::shared_ptr<VMConverter::VM>& sourceVM,
                               int32_t editExisting)
    : IConfigNewVM(IDD_CONFIG_NEW_KVM_VM, target, sourceVM, editExisting), m_virtioSystems(VirtioList())
{ }

ConfigNewVMKVM::ConfigNewVMKVM(VMConverter::IVMConverter* target, const DiskSummary& disk)
    : IConfigNewVM(IDD_CONFIG_NEW_KVM_VM, target, disk), m_virtioSystems(VirtioList())
{ }

ConfigNewVMKVM::ConfigNewVMKVM(VMConverter::IVMConverter* target,
                               const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                               uint64_t requiredSize)
    : IConfigNewVM(IDD_CONFIG_NEW_KVM_VM, target, physicalInfo, requiredSize), m_virtioSystems(VirtioList())
{ }

// Binds the combo boxes to their controls. The edit fields and the check box have no members and
// are read and written by control id.
void ConfigNewVMKVM::DoDataExchange(CDataExchange* pDX)
{
    IConfigNewVM::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_COMBO_KVM_STORAGES, m_storageCombo);
    DDX_Control(pDX, IDC_COMBO_KVM_TEMPLATE, m_templateCombo);
    DDX_Control(pDX, IDC_COMBO_KVM_CLUSTER, m_clusterCombo);
    DDX_Control(pDX, IDC_COMBO_KVM_OS, m_osCombo);
    DDX_Control(pDX, IDC_COMBO_KVM_BOOT, m_bootCombo);
    DDX_Control(pDX, IDC_COMBO_KVM_OS_DISK, m_osDiskCombo);
}

// Explicit ranges keep the rule independent of the locale, so an accented letter is refused.
// "web_01.a" passes and "web 01" does not.
bool ConfigNewVMKVM::IsValidName(const std::wstring& name)
{
    return std::all_of(name.begin(), name.end(), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
               c == L'-' || c == L'_';
    });
}

// Translates the selected label into its identifier; the map's keys are UTF-8, hence the
// conversion. No selection or an unknown label gives an empty string.
std::string ConfigNewVMKVM::SelectedOsId() const
{
    auto it = m_operatingSystems.find(VMConverter::ToUtf8(Selected(m_osCombo)));
    return it == m_operatingSystems.end() ? std::string() : it->second;
}

// The box is cleared before it is disabled, because OnOK reads its state whether or not it is
// enabled. An empty identifier is not in the list and so disables it too.
void ConfigNewVMKVM::OnOsChange()
{
    std::string id = SelectedOsId();
    bool windows = std::find(m_virtioSystems.begin(), m_virtioSystems.end(), id) != m_virtioSystems.end();
    if (!windows)
        CheckDlgButton(IDC_CHECK_KVM_VIRTIO, BST_UNCHECKED);
    GetDlgItem(IDC_CHECK_KVM_VIRTIO)->EnableWindow(windows ? TRUE : FALSE);
}

// The tool tip sees the mouse only through relayed messages. They can arrive before OnInitDialog
// has created its window, hence the handle check.
BOOL ConfigNewVMKVM::PreTranslateMessage(MSG* pMsg)
{
    if (m_toolTip.GetSafeHwnd())
        m_toolTip.RelayEvent(pMsg);
    return IConfigNewVM::PreTranslateMessage(pMsg);
}

// The order matters: the lists must be filled before the mode's part selects entries in them, and
// the check box is settled last, when the operating system is known.
BOOL ConfigNewVMKVM::OnInitDialog()
{
    // The base call runs the data exchange that attaches the combo members; before it they have no
    // window to fill.
    IConfigNewVM::OnInitDialog();
    SetWindowText(L"New oVirt Virtual Machine");
    const std::pair<int, const char*> labels[] = {
        {IDC_GROUP_KVM_PARAMETERS, "IDS_CONVERTER_NEW_VM_KVM_PARAMETERS"},
        {IDC_STATIC_KVM_NAME, "IDS_CONVERTER_NEW_VM_KVM_NAME"},
        {IDC_STATIC_KVM_DESCRIPTION, "IDS_CONVERTER_NEW_VM_KVM_DESCRIPTION"},
        {IDC_STATIC_KVM_STORAGES, "IDS_VM_KVM_STATIC_STORAGES"},
        {IDC_STATIC_KVM_TEMPLATE, "IDS_CONVERTER_NEW_VM_KVM_TEMPLATE"},
        {IDC_STATIC_KVM_CLUSTER, "IDS_CONVERTER_NEW_VM_KVM_CLUSTER"},
        {IDC_STATIC_KVM_OS, "IDS_VM_KVM_STATIC_OS"},
        {IDC_STATIC_KVM_BOOT, "IDS_VM_KVM_STATIC_BOOT"},
        {IDC_STATIC_KVM_MEMORY, "IDS_VM_KVM_STATIC_MEMORY"},
        {IDC_STATIC_KVM_CORES, "IDS_VM_KVM_STATIC_PROCESSOR_CORES"},
        {IDC_STATIC_KVM_OS_DISK, "IDS_CONVERTER_NEW_VM_KVM_DISK_NAME"},
    };
    for (const auto& [id, phrase] : labels)
        SetDlgItemText(id, Phrase(phrase).c_str());

    // With another kind of converter, or none, these four lists stay empty and the dialog still
    // opens.
    if (auto* kvm = dynamic_cast<VMConverter::KVMConverter*>(m_targetConverter)) {
        std::vector<std::string> items;
        for (const auto& [name, id] : kvm->GetStorageDomains())
            items.push_back(name);
        Fill(m_storageCombo, items);
        items.clear();
        for (const auto& [name, id] : kvm->GetTemplates())
            items.push_back(name);
        Fill(m_templateCombo, items);
        items.clear();
        for (const auto& [name, version] : kvm->GetClusters())
            items.push_back(name);
        Fill(m_clusterCombo, items);
        // Kept as a member because the list holds just the labels, and the identifiers are needed
        // again on each change and at OK.
        m_operatingSystems = kvm->GetOperatingSystems();
        items.clear();
        for (const auto& [label, id] : m_operatingSystems)
            items.push_back(label);
        Fill(m_osCombo, items);
    }
    // The code below selects by position, 0 for efi and 1 for bios, so this order must stay.
    Fill(m_bootCombo, {"efi", "bios"});

    switch (m_mode) {
    case MODE_DISK:
        SetDlgItemText(IDC_EDIT_KVM_MEMORY, L"1024");
        SetDlgItemText(IDC_EDIT_KVM_CORES, L"1");
        SetDlgItemText(IDC_EDIT_KVM_NAME, MakeUniqueName(L"MyVM", m_targetVMNames).c_str());
        m_osDiskCombo.ShowWindow(SW_HIDE);
        GetDlgItem(IDC_STATIC_KVM_OS_DISK)->ShowWindow(SW_HIDE);
        break;
    case MODE_PHYSICAL: {
        // sysconf gives -1 for an unknown value, which leads to 0 here and to the 4096 default
        // below. For example, 4194304 pages of 4096 bytes are 16777216 KiB, shown as 16384 MiB.
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        uint64_t kib = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 1024 : 0;
        SetDlgItemText(IDC_EDIT_KVM_MEMORY, kib ? std::to_wstring(kib >> 10).c_str() : L"4096");
        // hardware_concurrency may return 0 when the count is unknown; a VM needs at least one
        // core.
        SetDlgItemText(IDC_EDIT_KVM_CORES, std::to_wstring(std::max(1u, std::thread::hardware_concurrency())).c_str());
        SetDlgItemText(IDC_EDIT_KVM_NAME, MakeUniqueName(L"MyPC", m_targetVMNames).c_str());
        // A GPT system disk means efi; an MBR one, or missing disk information, means bios. The
        // choice is derived from the machine and therefore locked.
        m_bootCombo.SetCurSel(m_physicalInfo && m_physicalInfo->systemDiskIsGPT ? 0 : 1);
        m_bootCombo.EnableWindow(FALSE);
        if (m_physicalInfo) {
            // Disks without a selected volume are left out, and the entry keeps the disk's own
            // number: if disk 1 of 0, 1 and 3 is not selected, the list shows HDD0 and HDD3.
            for (const auto& [number, info] : m_physicalInfo->disks) {
                if (!info || std::none_of(info->volumes.begin(), info->volumes.end(),
                                          [](const auto& v) { return v.second && v.second->selected; }))
                    continue;
                int at = m_osDiskCombo.AddString((L"HDD" + std::to_wstring(number)).c_str());
                if (at < 0)
                    report_error(LogLevel::Warning, -1, "WARNING: ConfigNewVMKVM::OnInitDialog: Add string to OS_DISK");
                else if (info->systemDisk)
                    m_osDiskCombo.SetCurSel(at);
            }
        }
        // The entry is found by identifier and selected by its label. If the engine does not offer
        // it, the first entry stays selected.
        for (const auto& [label, id] : m_operatingSystems)
            if (id == "windows_11")
                SelectExact(m_osCombo, VMConverter::FromUtf8(label));
        m_osCombo.EnableWindow(FALSE);
        break;
    }
    // Any other mode value is treated as a source VM, and the mode is corrected so that later
    // checks agree.
    default: {
        m_mode = MODE_VM;
        if (!m_sourceVM)
            break;
        SetDlgItemText(IDC_EDIT_KVM_NAME, MakeUniqueName(m_sourceVM->m_name, m_targetVMNames).c_str());
        SetDlgItemText(IDC_EDIT_KVM_CORES, std::to_wstring(m_sourceVM->m_cpuCount).c_str());
        SetDlgItemText(IDC_EDIT_KVM_MEMORY, std::to_wstring(m_sourceVM->m_memoryMB).c_str());
        // Firmware 1 is UEFI. The copied guest must boot as it did in the source, so the user
        // cannot change it.
        m_bootCombo.SetCurSel(m_sourceVM->m_firmware == 1 ? 0 : 1);
        m_bootCombo.EnableWindow(FALSE);
        for (const auto& disk : m_sourceVM->m_disks)
            if (disk)
                m_osDiskCombo.AddString(disk->m_fileName.c_str());
        m_osDiskCombo.SetCurSel(0);
        auto earlier = std::dynamic_pointer_cast<KVM_VM>(m_sourceVM);
        // Reopened for editing: the earlier answers replace the values proposed above. The name is
        // set as it was, without passing through MakeUniqueName again.
        if (m_editExisting && earlier) {
            SetDlgItemText(IDC_EDIT_KVM_NAME, earlier->m_name.c_str());
            SetDlgItemText(IDC_EDIT_KVM_DESCRIPTION, earlier->m_description.c_str());
            // m_memory is in bytes and the field in MiB: 4294967296 >> 20 is 4096. OnOK shifts the
            // other way.
            SetDlgItemText(IDC_EDIT_KVM_MEMORY, std::to_wstring(earlier->m_memory >> 20).c_str());
            SetDlgItemText(IDC_EDIT_KVM_CORES, std::to_wstring(earlier->m_cpuCores).c_str());
            SelectExact(m_templateCombo, earlier->m_template);
            SelectExact(m_clusterCombo, earlier->m_cluster);
            SelectExact(m_storageCombo, earlier->m_storageDomain);
            // The description stores the identifier, so its label has to be looked up by value.
            for (const auto& [label, id] : m_operatingSystems)
                if (VMConverter::FromUtf8(id) == earlier->m_osType)
                    SelectExact(m_osCombo, VMConverter::FromUtf8(label));
            for (const auto& disk : earlier->m_disks)
                if (disk && disk->m_isOsDisk) {
                    SelectExact(m_osDiskCombo, disk->m_fileName);
                    break;
                }
            // Must come before the OnOsChange call below, which clears the box again if the system
            // takes no virtio drivers.
            CheckDlgButton(IDC_CHECK_KVM_VIRTIO, earlier->m_installVirtio ? BST_CHECKED : BST_UNCHECKED);
        }
        break;
    }
    }
    // The check box follows the operating system (only Windows guests).
    OnOsChange();
    if (m_toolTip.Create(this, TTS_ALWAYSTIP | TTS_BALLOON)) {
        // A maximum width also makes the tip multiline; without it the line break in the text has
        // no effect.
        m_toolTip.SetMaxTipWidth(400);
        m_toolTip.AddTool(
            GetDlgItem(IDC_CHECK_KVM_VIRTIO),
            L"Installs VirtIO drivers on the Windows VM.\nRequires Internet access or VirtIO ISO in Ovirt storage.");
        m_toolTip.Activate(TRUE);
    }
    return TRUE;
}

// Builds the description completely before closing. A refused name returns early, leaving the
// dialog open and m_result as it was.
void ConfigNewVMKVM::OnOK()
{
    CString name;
    GetDlgItemText(IDC_EDIT_KVM_NAME, name);
    if (!IsValidName(std::wstring(name))) {
        ::MessageBoxW(nullptr, L"oVirt name can containt the only alphanumeric symbols or \".\", \"-\", \"_\"",
                      Phrase("IDS_IMAGE_CONVERTER_ERROR_START").c_str(), MB_OK | MB_ICONERROR);
        return;
    }
    CString text;
    auto vm = std::make_shared<KVM_VM>();
    vm->m_name = std::wstring(name);
    GetDlgItemText(IDC_EDIT_KVM_DESCRIPTION, text);
    vm->m_description = std::wstring(text);
    GetDlgItemText(IDC_EDIT_KVM_MEMORY, text);
    // The field is in MiB and m_memory in bytes, so 2048 becomes 2147483648; m_memoryMB keeps the
    // 2048.
    vm->m_memory = ReadNumber(text) << 20;
    vm->m_memoryMB = ReadNumber(text);
    GetDlgItemText(IDC_EDIT_KVM_CORES, text);
    vm->m_cpuCores = int32_t(ReadNumber(text));
    vm->m_cpuCount = vm->m_cpuCores;
    vm->m_template = Selected(m_templateCombo);
    vm->m_cluster = vm->m_location = Selected(m_clusterCombo);
    vm->m_storageDomain = Selected(m_storageCombo);
    vm->m_osType = VMConverter::FromUtf8(SelectedOsId());
    vm->m_firmware = Selected(m_bootCombo) == L"efi" ? 1 : 0;
    vm->m_installVirtio = IsDlgButtonChecked(IDC_CHECK_KVM_VIRTIO) == BST_CHECKED;
    // A single disk adds no disk records to the description. For a source VM each disk gets a new
    // record, so the source is not changed.
    if (m_mode != MODE_DISK && m_sourceVM) {
        std::wstring osDisk = NoBlanks(Selected(m_osDiskCombo));
        bool found = false;
        for (const auto& source : m_sourceVM->m_disks) {
            if (!source)
                continue;
            auto disk = std::make_shared<KVMHardDisk>();
            std::wstring file = NoBlanks(source->m_fileName);
            // Only the first disk whose name matches is marked, so two disks named "disk.vmdk"
            // never give two system disks. The full name is compared, as the list shows it, before
            // the extension is removed.
            disk->m_isOsDisk = !found && !osDisk.empty() && file == osDisk;
            found = found || disk->m_isOsDisk;
            disk->m_fileName = RemoveExtension(file);
            disk->m_storageDomain = vm->m_storageDomain;
            disk->m_allocatedSize = source->m_capacity;
            disk->m_provisioning = source->m_provisioning;
            // Provisioning 2 is thin, which oVirt calls sparse.
            disk->m_sparse = source->m_provisioning == 2;
            vm->m_disks.push_back(disk);
        }
    }
    // The VM is created by the conversion job, once; nothing is created here.
    m_result = vm;
    m_vmName = name;
    EndDialog(IDOK);
}

void ConfigNewVMKVM::GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) { outVM = m_result; }
