/*
 * Lets the user set up an AWS instance for a VM, a single disk or the physical machine, and turns
 * the choices into a VM_AWS record. The constructor used fixes the mode; OnInitDialog then fills
 * the lists from the AWS converter and, when editing, selects the values of the earlier record.
 * OnOK checks the fields one after another, builds the record with its bucket and object names,
 * and stores it in m_result as its last step before closing. GetConfigVM hands that record out, so
 * it gives null until an OK has been accepted.
 */
#include "dux/dialogs/ConfigNewAWSVM.h"

#include "dux/dialogs/ConfigNewAWSVMResource.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include <unistd.h>

using VMConverter::HardDiskAWS;
using VMConverter::ToUtf8;
using VMConverter::VM_AWS;

// Registers the template during static initialisation, before a dialog object can be created from
// its id.
static const mfc::ResourceRegistrar resources([] {
    using namespace mfc::rc;
    // CBS_SORT is left out on purpose of the indexes used below: GetInstanceTypes returns a
    // position in its label list, and Linux is selected as entry 1. Sorting would make both point
    // at other entries.
    const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    mfc::RegisterDialog({IDD_CONFIG_NEW_AWS_VM,
                         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                         0,
                         0,
                         290,
                         236,
                         L"Create new instance on AWS",
                         L"MS Shell Dlg",
                         8,
                         {
                             GROUPBOX(L"AWS Parameters", IDC_AWS_PARAMETERS, 7, 7, 276, 180),
                             LTEXT(L"Region", IDC_AWS_REGION_LABEL, 16, 25, 80, 8),
                             EDITTEXT(IDC_AWS_REGION, 100, 22, 174, 14, ES_AUTOHSCROLL | WS_DISABLED),
                             LTEXT(L"Name", IDC_AWS_NAME_LABEL, 16, 45, 80, 8),
                             EDITTEXT(IDC_AWS_NAME, 100, 42, 174, 14, ES_AUTOHSCROLL),
                             LTEXT(L"AMI (os disk)", IDC_AWS_AMI_LABEL, 16, 65, 80, 8),
                             COMBOBOX(IDC_AWS_AMI, 100, 62, 174, 100, list),
                             LTEXT(L"OS", IDC_AWS_OS_LABEL, 16, 85, 80, 8),
                             COMBOBOX(IDC_AWS_OS, 100, 82, 174, 100, list),
                             LTEXT(L"Instance Type", IDC_AWS_TYPE_LABEL, 16, 105, 80, 8),
                             COMBOBOX(IDC_AWS_TYPE, 100, 102, 174, 150, list),
                             LTEXT(L"Subnet", IDC_AWS_SUBNET_LABEL, 16, 125, 80, 8),
                             COMBOBOX(IDC_AWS_SUBNET, 100, 122, 174, 100, list),
                             LTEXT(L"Security Group", IDC_AWS_GROUP_LABEL, 16, 145, 80, 8),
                             COMBOBOX(IDC_AWS_GROUP, 100, 142, 174, 100, list),
                             LTEXT(L"Key Pair", IDC_AWS_KEY_LABEL, 16, 165, 80, 8),
                             COMBOBOX(IDC_AWS_KEY, 100, 162, 174, 100, list),
                             LTEXT(L"", IDC_AWS_WARNING, 7, 192, 276, 18),
                             DEFPUSHBUTTON(L"OK", IDOK, 176, 214, 50, 14),
                             PUSHBUTTON(L"Cancel", IDCANCEL, 233, 214, 50, 14),
                         }});
});

namespace {

// The file-name part of a path ("\" or "/" separated).
std::wstring FilePart(const std::wstring& path)
{
    // Either separator ends the folder part: "C:\vm\a.vhd" gives "a.vhd", a name without a
    // separator comes back whole, and a path that ends in one gives an empty string.
    size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

// The font of the warning line.
void CreateBoldFont(CFont& font)
{
    font.CreateFont(15, 0, 0, 0, FW_BOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_CHARACTER_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Shell Dlg");
}

// The caller raises its counter first, so the first data disk is DataDisk_1.vhd.
std::wstring DataKey(int n) { return L"DataDisk_" + std::to_wstring(n) + L".vhd"; }

} // namespace

ConfigNewAWSVM::ConfigNewAWSVM(VMConverter::IVMConverter* target, const std::shared_ptr<VMConverter::VM>& sourceVM,
                               int32_t editExisting)
    : IConfigNewVM(IDD_CONFIG_NEW_AWS_VM, target, sourceVM, editExisting)
{
    // The font is made here and kept as a member because a control uses the font it was given
    // without owning it; it has to live as long as the warning line does.
    CreateBoldFont(m_boldFont);
}

ConfigNewAWSVM::ConfigNewAWSVM(VMConverter::IVMConverter* target, const DiskSummary& disk)
    : IConfigNewVM(IDD_CONFIG_NEW_AWS_VM, target, disk)
{
    CreateBoldFont(m_boldFont);
}

ConfigNewAWSVM::ConfigNewAWSVM(VMConverter::IVMConverter* target,
                               const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                               uint64_t requiredSize)
    : IConfigNewVM(IDD_CONFIG_NEW_AWS_VM, target, physicalInfo, requiredSize)
{
    CreateBoldFont(m_boldFont);
}

// Shares the record instead of copying it, so changes made by the caller show up in the dialog's
// own result as well.
void ConfigNewAWSVM::GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) { outVM = m_result; }

VMConverter::AWSConverter* ConfigNewAWSVM::Aws() const
{
    // Null when there is no target or it is not an AWS converter, so callers test the result
    // before use.
    return dynamic_cast<VMConverter::AWSConverter*>(m_targetConverter);
}

std::wstring ConfigNewAWSVM::generateBucketName() { return VMConverter::GenerateBucketName(); }

std::wstring ConfigNewAWSVM::Selected(CComboBox* combo) const
{
    // A missing combo box and one without a selection both give an empty string. OnOK therefore
    // checks GetCurSel itself where it has to refuse.
    int at = combo ? combo->GetCurSel() : -1;
    if (at < 0)
        return L"";
    CString text;
    combo->GetLBText(at, text);
    return std::wstring(text.GetString());
}

// Looks up the controls first, since OnInitDialog and OnOK use the same pointers. Then it fills
// the lists that depend on the account, the name, disk and platform that depend on the mode, and
// last the instance types, which need the CPU and memory figures found on the way.
void ConfigNewAWSVM::FillComboBoxData()
{
    m_subnets = static_cast<CComboBox*>(GetDlgItem(IDC_AWS_SUBNET));
    m_groups = static_cast<CComboBox*>(GetDlgItem(IDC_AWS_GROUP));
    m_keyPairs = static_cast<CComboBox*>(GetDlgItem(IDC_AWS_KEY));
    m_disks = static_cast<CComboBox*>(GetDlgItem(IDC_AWS_AMI));
    m_platforms = static_cast<CComboBox*>(GetDlgItem(IDC_AWS_OS));
    m_types = static_cast<CComboBox*>(GetDlgItem(IDC_AWS_TYPE));
    VMConverter::AWSConverter* aws = Aws();
    // Without an AWS converter the text stays empty, and the callers below that test for an empty
    // text then log nothing.
    auto lastError = [&] {
        std::wstring text;
        if (aws)
            aws->GetLastError(text);
        return ToUtf8(text);
    };

    GetDlgItem(IDC_AWS_REGION)->EnableWindow(FALSE);
    GetDlgItem(IDC_AWS_WARNING)->ShowWindow(SW_HIDE);
    // The field is disabled, yet OnOK reads the region back from it, so an empty region here ends
    // in a refusal there.
    SetDlgItemText(IDC_AWS_REGION, aws ? aws->GetRegion().c_str() : L"");

    // Subnets and groups fall back to the one "create new" entry when they cannot be listed.
    struct Listing {
        CComboBox* combo;
        bool (VMConverter::AWSConverter::*list)(std::vector<std::wstring>&);
        const char* warning;
        const char* createNew;
    } listings[] = {
        {m_subnets, &VMConverter::AWSConverter::GetSubnets,
         "WARNING: ConfigNewAWSVM::FillComboBoxData: getSubnets is fail - %s", "IDS_CONVERTER_NEW_VM_AWS_CREAT_SUBNET"},
        {m_groups, &VMConverter::AWSConverter::GetSecurityGroups,
         "WARNING: ConfigNewAWSVM::FillComboBoxData: getSecurityGroups is fail - %s",
         "IDS_CONVERTER_NEW_VM_AWS_CREAT_SECRET_GROUP"},
    };
    for (const auto& listing : listings) {
        listing.combo->ResetContent();
        std::vector<std::wstring> found;
        // The table holds a pointer to a member function, which lets one loop serve both lists.
        // When the call fails, the error is read before anything else is asked of the converter,
        // then the "create new" entry is added.
        if (aws && (aws->*listing.list)(found)) {
            for (const auto& item : found)
                listing.combo->AddString(item.c_str());
        } else {
            std::string error = lastError();
            if (!error.empty())
                report_error(LogLevel::Warning, -1, listing.warning, error.c_str());
            listing.combo->AddString(Phrase(listing.createNew).c_str());
        }
        listing.combo->SetCurSel(0);
    }

    m_keyPairs->ResetContent();
    std::vector<std::wstring> keys;
    if (aws && aws->GetKeyPairs(keys)) {
        for (const auto& key : keys)
            m_keyPairs->AddString(key.c_str());
    } else {
        std::string error = lastError();
        if (!error.empty())
            report_error(LogLevel::Error, -1, "ERROR: ConfigNewAWSVM::FillComboBoxData: getKeyPairs is fail - %s",
                         error.c_str());
    }
    // Key pairs have no "create new" entry. An empty list stays without a selection, and OnOK then
    // refuses.
    if (m_keyPairs->GetCount() > 0)
        m_keyPairs->SetCurSel(0);
    else
        report_error(LogLevel::Error, -1,
                     "ERROR: ConfigNewAWSVM::FillComboBoxData: getKeyPairs didn't return empty list.");

    m_disks->ResetContent();
    m_platforms->ResetContent();
    // These figures stand for MODE_DISK, where no machine is known to take a size from; the other
    // modes replace them.
    int32_t vcpus = 1;
    uint64_t memoryMB = 1024;
    switch (m_mode) {
    case MODE_VM:
        if (m_sourceVM) {
            SetDlgItemText(IDC_AWS_NAME, m_sourceVM->m_name.c_str());
            vcpus = m_sourceVM->m_cpuCount;
            // A negative size is raised to 0 first, because the cast to unsigned would turn it
            // into a huge number.
            memoryMB = uint64_t(std::max<int64_t>(0, m_sourceVM->m_memoryMB));
            AddSourceDisks(*m_disks);
            m_disks->SetCurSel(0);
        }
        m_platforms->AddString(L"Windows");
        m_platforms->AddString(L"Linux");
        // Guest family 2 selects Linux, the second entry; other values and a missing source select
        // Windows.
        m_platforms->SetCurSel(m_sourceVM && m_sourceVM->m_guestFamily == 2 ? 1 : 0);
        break;
    case MODE_DISK: {
        m_platforms->AddString(L"Windows");
        m_platforms->AddString(L"Linux");
        m_platforms->SetCurSel(0);
        m_disks->AddString(FilePart(std::wstring(m_diskSource.path.GetString())).c_str());
        m_disks->SetCurSel(0);
        SetDlgItemText(IDC_AWS_NAME, L"MyVM");
        CWnd* warning = GetDlgItem(IDC_AWS_WARNING);
        warning->SetFont(&m_boldFont);
        warning->SetWindowText(Phrase("IDS_CONVERTER_NEW_VM_AWS_WARNING_OS_DISK").c_str());
        warning->ShowWindow(SW_SHOW);
        break;
    }
    case MODE_PHYSICAL: {
        // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
        vcpus = int32_t(std::max(1u, std::thread::hardware_concurrency()));
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        // Computed by way of KiB: 4194304 pages of 4096 bytes are 16777216 KiB, which gives 16384
        // MB. If sysconf fails, 0 leads to the fallback of 1024 MB.
        uint64_t kib = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 1024 : 0;
        memoryMB = kib ? kib / 1024 : 1024;
        SetDlgItemText(IDC_AWS_NAME, L"MyPC");
        // One entry, and later one target disk, per physical disk with a chosen volume; the
        // system disk is offered as the image.
        int system = 0;
        for (const auto& [number, info] : ChosenDisks(m_physicalInfo.get())) {
            // The index is remembered as AddString returns it, so it stays right whatever position
            // the entry gets. Without a system disk the first entry is selected.
            int at = m_disks->AddString((L"HDD" + std::to_wstring(number)).c_str());
            if (info->systemDisk)
                system = at;
        }
        m_disks->SetCurSel(m_disks->GetCount() > 0 ? system : -1);
        m_platforms->AddString(L"Windows");
        m_platforms->SetCurSel(0);
        break;
    }
    }

    m_types->ResetContent();
    std::vector<std::wstring> labels;
    // Returns the index of the suggested label, or a negative value on failure. After a failure
    // the list stays empty and OnOK refuses for want of a type.
    int64_t best = aws ? aws->GetInstanceTypes(vcpus, memoryMB, labels) : -1;
    if (best < 0) {
        std::string error = lastError();
        if (!error.empty())
            report_error(LogLevel::Warning, -1, "WARNING: ConfigNewAWSVM::FillComboBoxData: getTypes is fail - %s",
                         error.c_str());
    } else {
        for (const auto& label : labels)
            m_types->AddString(label.c_str());
        m_types->SetCurSel(int(best));
    }
}

BOOL ConfigNewAWSVM::OnInitDialog()
{
    IConfigNewVM::OnInitDialog();
    SetWindowText(Phrase("IDS_CONVERTER_NEW_VM_AWS_TITLE").c_str());
    // Must run before the restoring below, which can select only among entries already in the
    // lists.
    FillComboBoxData();
    // Null when the source is not an AWS record, for instance a VM of another platform; the
    // defaults just filled in are then kept.
    auto earlier = std::dynamic_pointer_cast<VM_AWS>(m_sourceVM);
    if (m_editExisting && earlier) {
        for (auto [combo, text] :
             {std::pair{m_subnets, &earlier->m_subnet}, std::pair{m_groups, &earlier->m_securityGroup},
              std::pair{m_keyPairs, &earlier->m_keyPair}}) {
            // An empty stored value is what OnOK writes for "create new". It and a name no longer
            // listed both leave the default selection alone.
            int at = text->empty() ? -1 : combo->FindStringExact(-1, text->c_str());
            if (at >= 0)
                combo->SetCurSel(at);
        }
        SelectMarkedSourceDisk(*m_disks);
        m_platforms->SetCurSel(m_platforms->FindStringExact(-1, earlier->m_guestFamily == 1 ? L"Windows" : L"Linux"));
        if (!earlier->m_instanceType.empty()) {
            std::wstring wanted = earlier->m_instanceType;
            // Both sides are put in lower case and the first label containing the stored type is
            // taken. A substring is enough because the label goes on with a bracket after the
            // type.
            std::transform(wanted.begin(), wanted.end(), wanted.begin(), ::towlower);
            for (int i = 0; i < m_types->GetCount(); ++i) {
                CString label;
                m_types->GetLBText(i, label);
                std::wstring lower(label.GetString());
                std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
                if (lower.find(wanted) != std::wstring::npos) {
                    m_types->SetCurSel(i);
                    break;
                }
            }
        }
        SetDlgItemText(IDC_AWS_NAME, earlier->m_name.c_str());
        // Replaces the converter's region with the stored one, and this is the text OnOK will
        // read.
        SetDlgItemText(IDC_AWS_REGION, earlier->m_location.c_str());
    }
    return TRUE;
}

void ConfigNewAWSVM::Refuse(const char* phrase, const char* line)
{
    // Shows the message and logs the line. Callers return right after it without EndDialog, so the
    // dialog stays open for a correction.
    MessageBoxW(Phrase(phrase).c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_OK | MB_ICONWARNING);
    report_error(LogLevel::Warning, -1, "%s", line);
}

void ConfigNewAWSVM::OnOK()
{
// Joins two string literals at compile time, so the argument has to be a literal.
#define OK_LINE(text) "WARNING: ConfigNewAWSVM::OnOK: " text
    CString regionText, nameText;
    GetDlgItemText(IDC_AWS_REGION, regionText);
    GetDlgItemText(IDC_AWS_NAME, nameText);
    const std::wstring region(regionText.GetString()), name(nameText.GetString());
    if (region.empty())
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_REGION", OK_LINE("Region is empty."));
    if (name.empty() || name.size() > 256)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_LENGTH_NAME",
                      OK_LINE("The virtual machine name must be between 1 and 256 characters."));
    if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c >= 128; }))
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_ASCII",
                      OK_LINE("The virtual machine name cannot contain non-ASCII characters."));
    const std::wstring chosenDisk = Selected(m_disks);
    if (m_disks->GetCurSel() < 0)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_AMI", OK_LINE("AMI is empty."));

    auto vm = std::make_shared<VM_AWS>();
    vm->m_name = name;
    vm->m_location = region;
    // Made once per OK, so that all disks of the VM share one bucket.
    const std::wstring bucket = generateBucketName();
    int dataDisks = 0;
    // Gives a new disk its object name and path. With three disks of which the second is the OS
    // disk, the names are DataDisk_1.vhd, OsDisk.vhd and DataDisk_2.vhd.
    auto target = [&](bool os) {
        auto disk = std::make_shared<HardDiskAWS>();
        disk->m_isOsDisk = os;
        disk->m_fileName = os ? L"OsDisk.vhd" : DataKey(++dataDisks);
        disk->m_bucketName = bucket;
        disk->m_path = bucket + L"/" + disk->m_fileName;
        return disk;
    };
    if (m_mode == MODE_VM && m_sourceVM) {
        // The chosen entry names the disk by its place in the list, not by its file name.
        MarkSourceOsDisk(ChosenSourceDisk(*m_disks));
        // Runs after the chosen disk has been marked, as the loop reads m_isOsDisk. Null entries
        // are skipped and use up no data disk number.
        for (const auto& source : m_sourceVM->m_disks) {
            if (!source)
                continue;
            auto disk = target(source->m_isOsDisk);
            std::wstring key = disk->m_fileName;
            // Copies the common HardDisk part of the source, which overwrites the file name and
            // path set by target(). The object name is saved before and put back after, or the
            // disk would keep its source name.
            static_cast<VMConverter::HardDisk&>(*disk) = *source;
            disk->m_fileName = key;
            disk->m_path = bucket + L"/" + key;
            vm->m_disks.push_back(disk);
        }
    } else if (m_mode == MODE_PHYSICAL) {
        // One target disk per physical disk with a chosen volume, as the copy moves whole
        // disks; the chosen entry becomes the image.
        for (const auto& [number, info] : ChosenDisks(m_physicalInfo.get())) {
            // Compares label texts, so "HDD" and the number must be put together exactly as in
            // FillComboBoxData.
            auto disk = target(L"HDD" + std::to_wstring(number) == chosenDisk);
            disk->m_capacity = disk->m_allocatedSize = uint64_t(std::max<int64_t>(0, info->size));
            vm->m_disks.push_back(disk);
        }
    }

    if (m_platforms->GetCurSel() < 0)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_PLATFORM", OK_LINE("Platform is empty."));
    // Goes by the text, not the index, since a physical machine is offered a list with Windows
    // alone.
    vm->m_guestFamily = Selected(m_platforms) == L"Windows" ? 1 : 2;
    if (m_types->GetCurSel() < 0)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_TYPE1", OK_LINE("Instance type is empty."));
    const std::wstring type = Selected(m_types);
    size_t bracket = type.find(L'(');
    if (bracket == std::wstring::npos)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_TYPE2", OK_LINE("Don't found '(' in type."));
    // Keeps what stands before the bracket, so a label "name(details)" gives "name".
    vm->m_instanceType = type.substr(0, bracket);
    if (m_subnets->GetCurSel() < 0)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_SUBNET", OK_LINE("Subnet is empty."));
    vm->m_subnet = Selected(m_subnets);
    // The "create new" text is turned into an empty name and must be the same phrase
    // FillComboBoxData adds.
    if (vm->m_subnet == Phrase("IDS_CONVERTER_NEW_VM_AWS_CREAT_SUBNET"))
        vm->m_subnet.clear();
    if (m_groups->GetCurSel() < 0)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_SG", OK_LINE("Security group is empty."));
    vm->m_securityGroup = Selected(m_groups);
    if (vm->m_securityGroup == Phrase("IDS_CONVERTER_NEW_VM_AWS_CREAT_SECRET_GROUP"))
        vm->m_securityGroup.clear();
    if (m_keyPairs->GetCurSel() < 0)
        return Refuse("IDS_CONVERTER_NEW_VM_AWS_WARNING_KEY", OK_LINE("Key pair is empty."));
    vm->m_keyPair = Selected(m_keyPairs);
    // Set after the last check, so a refused OK leaves the previous result in place.
    m_result = vm;
    EndDialog(IDOK);
#undef OK_LINE
}
