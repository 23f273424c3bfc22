/*
 * Lets the user describe a new ESXi virtual machine and builds a VM_ESX from the answers.
 * OnInitDialog loads hosts, guest systems and controller types from the target converter, then
 * fills the fields by mode: a single disk, a source VM or a physical machine. Choosing a host
 * stores its id in m_selectedHostId, which filters the networks and datastores offered afterwards.
 * OnOK validates the input and copies the controls into members, so it has to succeed before
 * GetConfigVM is of use. GetConfigVM then picks one of three builders, which share commonPart and
 * add firmware, controllers and disks according to the mode.
 */
#include "dux/dialogs/ConfigNewESXiVM.h"

#include "dux/dialogs/ConfigNewESXiVMResource.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <set>

using VMConverter::DatastoreESX;
using VMConverter::DiskProvisioning;
using VMConverter::EsxiControllers;
using VMConverter::HardDiskESX;
using VMConverter::HostESX;
using VMConverter::NetworkESX;
using VMConverter::VM_ESX;

// clang-format off
static const mfc::ResourceRegistrar resources([] {
    using namespace mfc::rc;
    // Host and OS disk use this style without CBS_SORT because their row index is used later as a
    // position, in m_hosts and among the chosen disks. The lists that add CBS_SORT are read back
    // by their text, so their order is free.
    constexpr DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    // The path box is read-only because it shows a display text with the free space appended. The
    // path that goes into the VM is kept apart in m_vmPath.
    mfc::RegisterDialog({IDD_CONFIG_NEW_ESX_VM, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 300, 258,
                         L"Dialog", L"MS Shell Dlg", 8,
                         {
                             LTEXT(L"Host:", IDC_ESX_HOST_LABEL, 10, 14, 88, 8),
                             COMBOBOX(IDC_ESX_HOST, 100, 12, 190, 80, list),
                             LTEXT(L"Name:", IDC_ESX_NAME_LABEL, 10, 35, 88, 8),
                             EDITTEXT(IDC_ESX_NAME, 100, 33, 190, 14, ES_AUTOHSCROLL),
                             LTEXT(L"", IDC_ESX_PATH_LABEL, 10, 54, 280, 8),
                             EDITTEXT(IDC_ESX_PATH, 10, 65, 255, 14, ES_AUTOHSCROLL | ES_READONLY),
                             PUSHBUTTON(L"...", IDC_ESX_BROWSE, 270, 65, 20, 14),
                             LTEXT(L"CPU count:", IDC_ESX_CPU_LABEL, 10, 89, 88, 8),
                             EDITTEXT(IDC_ESX_CPU, 100, 87, 45, 14, ES_AUTOHSCROLL),
                             LTEXT(L"Memory, MB:", IDC_ESX_MEMORY_LABEL, 155, 89, 65, 8),
                             EDITTEXT(IDC_ESX_MEMORY, 225, 87, 65, 14, ES_AUTOHSCROLL),
                             LTEXT(L"Firmware type:", IDC_ESX_FIRMWARE_LABEL, 10, 109, 88, 8),
                             AUTORADIOBUTTON(L"BIOS", IDC_ESX_BIOS, 100, 108, 50, 10, WS_GROUP | WS_TABSTOP),
                             AUTORADIOBUTTON(L"UEFI", IDC_ESX_UEFI, 155, 108, 50, 10),
                             LTEXT(L"OS type", IDC_ESX_OS_LABEL, 10, 128, 88, 8),
                             COMBOBOX(IDC_ESX_OS, 100, 126, 190, 80, list | CBS_SORT),
                             LTEXT(L"OS subtype:", IDC_ESX_OS_SUBTYPE_LABEL, 10, 149, 88, 8),
                             COMBOBOX(IDC_ESX_OS_SUBTYPE, 100, 147, 190, 80, list | CBS_SORT),
                             LTEXT(L"Network connection:", IDC_ESX_NET_LABEL, 10, 170, 88, 8),
                             COMBOBOX(IDC_ESX_NETWORK, 100, 168, 190, 80, list | CBS_SORT),
                             LTEXT(L"SCSI Controller Type:", IDC_ESX_SCSI_LABEL, 10, 191, 88, 8),
                             COMBOBOX(IDC_ESX_SCSI, 100, 189, 190, 80, list | CBS_SORT),
                             LTEXT(L"Select OS disk:", IDC_ESX_OS_DISK_LABEL, 10, 212, 88, 8),
                             COMBOBOX(IDC_ESX_OS_DISK, 100, 210, 190, 80, list),
                             DEFPUSHBUTTON(L"OK", IDOK, 185, 236, 50, 14),
                             PUSHBUTTON(L"Cancel", IDCANCEL, 240, 236, 50, 14),
                         }});
});
// clang-format on

BEGIN_MESSAGE_MAP(ConfigNewESXiVM, IConfigNewVM)
ON_CBN_SELCHANGE(IDC_ESX_HOST, &ConfigNewESXiVM::onChangeHost)
ON_CBN_SELCHANGE(IDC_ESX_OS, &ConfigNewESXiVM::OnFamilyChange)
ON_BN_CLICKED(IDC_ESX_BROWSE, &ConfigNewESXiVM::OnButtonBrowseClick)
END_MESSAGE_MAP()

namespace {

// The type code that marks an IDE controller in VM_ESX::m_controllers. The map goes from
// controller key to type code, and the builders put IDE at keys 0 and 1 and SCSI from key 2 on.
constexpr int32_t kIde = 4;
// Shown as the only row of the controller list. It is looked up like any other choice at the end,
// and a name that m_scsiTypes does not hold yields type code 0 in commonPart.
constexpr const wchar_t* kIdeOnly = L"Not Supported. Input VM uses IDE controllers.";

// The log format strings and the guest table work with UTF-8, while the controls and VM fields are
// wide, so texts pass through this pair in both directions.
std::string u8(const std::wstring& s) { return VMConverter::ToUtf8(s); }
std::wstring wide(const std::string& s) { return VMConverter::FromUtf8(s); }

// The leading decimal number of a text; 0 without one.
int64_t LeadingNumber(const CString& text) { return std::wcstoll(text.GetString(), nullptr, 10); }

bool HasLetter(const CString& text)
{
    for (int i = 0; i < text.GetLength(); ++i)
        if (std::iswalpha(wint_t(text[i])))
            return true;
    return false;
}

// Gives an empty text when no row is selected. commonPart relies on this: an empty network name
// means a VM without a network adapter.
std::wstring ComboText(CComboBox* combo)
{
    CString text;
    const int at = combo->GetCurSel();
    if (at >= 0)
        combo->GetLBText(at, text);
    return text.GetString();
}

// The datastore name of "[name] folder/"; false when the path is not of
// that form.
bool DatastoreOf(const std::wstring& path, std::wstring& name)
{
    // For "[store1] web/" the bracket closes at index 7, so the name is the 6 characters from
    // index 1, "store1". On failure the output name is left untouched.
    const size_t close = path.find(L']');
    if (path.empty() || path[0] != L'[' || close == std::wstring::npos)
        return false;
    name = path.substr(1, close - 1);
    return true;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    // The size test has to come first: std::equal is given only the start of b and would read past
    // its end if b were shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(wint_t(x)) == std::towlower(wint_t(y));
           });
}

// Thin disks count their allocated bytes, thick ones their capacity.
uint64_t AllocatedAsHyperV(const VMConverter::HardDisk& source)
{
    return source.m_provisioning == 1 ? source.m_capacity : source.m_allocatedSize;
}

// Unit 7 of a SCSI controller is the controller's own and a controller has
// units 0 to 15: a disk given such a place, or a place already taken, moves
// to the next free unit of its controller or of a further one, which joins
// the controllers with the type of controller 2.
void PlaceScsiDisks(VM_ESX& vm)
{
    auto valid = [](int32_t unit) { return unit >= 0 && unit <= 15 && unit != 7; };
    // Keys 0 and 1 are left to IDE and not touched. From key 2 on a disk counts as SCSI even when
    // its controller is not in the map yet; only an entry of type kIde excludes it.
    auto onScsi = [&](const HardDiskESX& d) {
        auto c = vm.m_controllers.find(d.m_controllerKey);
        return d.m_controllerKey >= 2 && (c == vm.m_controllers.end() || c->second != kIde);
    };
    // Two passes are needed. The first lets each disk with a valid, unique place keep it, and only
    // then are the others moved, so a moved disk cannot take the place of one that comes later in
    // the list.
    std::set<std::pair<int32_t, int32_t>> taken;
    std::vector<HardDiskESX*> moving;
    for (const auto& d : vm.m_disks) {
        auto* disk = static_cast<HardDiskESX*>(d.get());
        if (!onScsi(*disk))
            continue;
        // The insert runs only for a valid unit, and its result is false when an earlier disk
        // already holds the same controller and unit. Of two disks with the same place the first
        // one stays.
        if (valid(disk->m_unitNumber) && taken.insert({disk->m_controllerKey, disk->m_unitNumber}).second)
            continue;
        moving.push_back(disk);
    }
    const int32_t type = vm.m_controllers.count(2) ? vm.m_controllers[2] : 0;
    for (HardDiskESX* disk : moving) {
        // The search starts on the disk's own controller and goes to higher keys. With units 0 to
        // 8 in use on controller 2, the disk at unit 7 moves to 2:9. With units 0 to 16,
        // controller 2 keeps 15 disks and is full, so the disks from units 7 and 16 go to 3:0 and
        // 3:1. It ends because an unused key has 15 free units.
        for (int32_t key = disk->m_controllerKey;; ++key) {
            int32_t unit = 0;
            while (unit <= 15 && (!valid(unit) || taken.count({key, unit})))
                ++unit;
            // No unit was free on this controller, so the loop goes on to the next key.
            if (unit > 15)
                continue;
            // Logged before the disk is changed, as the message needs both the old place and the
            // new one.
            report_error(LogLevel::Warning, -1, "WARNING: ConfigNewESXiVM: disk %s moves from SCSI %d:%d to SCSI %d:%d",
                         u8(disk->m_path).c_str(), disk->m_controllerKey, disk->m_unitNumber, key, unit);
            taken.insert({key, unit});
            // emplace adds the controller only if the key is new; an existing one keeps its type.
            vm.m_controllers.emplace(key, type);
            disk->m_controllerKey = key;
            disk->m_unitNumber = unit;
            break;
        }
    }
}

} // namespace

ConfigNewESXiVM::ConfigNewESXiVM(VMConverter::IVMConverter* converter, const std::shared_ptr<VMConverter::VM>& sourceVM,
                                 int32_t editExisting)
    : IConfigNewVM(IDD_CONFIG_NEW_ESX_VM, converter, sourceVM, editExisting)
{ }

ConfigNewESXiVM::ConfigNewESXiVM(VMConverter::IVMConverter* converter, const DiskSummary& disk)
    : IConfigNewVM(IDD_CONFIG_NEW_ESX_VM, converter, disk)
{ }

ConfigNewESXiVM::ConfigNewESXiVM(VMConverter::IVMConverter* converter,
                                 const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                                 uint64_t requiredSize)
    : IConfigNewVM(IDD_CONFIG_NEW_ESX_VM, converter, physicalInfo, requiredSize)
{ }

// The path box and its browse button go together: datastores are filtered by host, so browsing
// makes sense only once a host is selected.
void ConfigNewESXiVM::enableFolder(bool on)
{
    GetDlgItem(IDC_ESX_BROWSE)->EnableWindow(on);
    GetDlgItem(IDC_ESX_PATH)->EnableWindow(on);
}

// Appends to the list without clearing it, so a caller that changes host must empty it first. The
// op argument is only the calling method's name for the log.
void ConfigNewESXiVM::fillNetworks(const char* op, bool onlySelectedHost)
{
    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_NETWORK));
    std::vector<std::shared_ptr<VMConverter::Network>> networks;
    std::wstring error;
    if (m_targetConverter && !m_targetConverter->GetNetworkListInfo(networks) && m_targetConverter->GetLastError(error))
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewESXiVM::%s: GetNetworkConnects fail - %s", op,
                     u8(error).c_str());
    for (const auto& network : networks) {
        if (!network)
            continue;
        // With the filter on, a network of another type or of another host is left out. Without
        // it, each non-null network is added by name.
        if (onlySelectedHost) {
            auto esx = std::dynamic_pointer_cast<NetworkESX>(network);
            if (!esx || esx->m_morHost.value != m_selectedHostId)
                continue;
        }
        list->AddString(network->m_name.c_str());
    }
    if (list->GetCount() > 0)
        list->SetCurSel(0);
}

// Can run twice in one OnInitDialog, once for the source VM and again for an edited one, so it
// empties the list first. It also enables the list again, which the IDE-only case may have
// disabled.
void ConfigNewESXiVM::fillScsiTypes()
{
    auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_SCSI));
    list->ResetContent();
    for (const auto& [name, code] : m_scsiTypes)
        list->AddString(name.c_str());
    list->EnableWindow(TRUE);
    // Preselects the fourth name in sorted order. With fewer names no row is selected, and the
    // empty name becomes type code 0 in commonPart.
    if (list->GetCount() > 3)
        list->SetCurSel(3);
}

BOOL ConfigNewESXiVM::OnInitDialog()
{
    IConfigNewVM::OnInitDialog();
    auto* hostList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_HOST));
    auto* familyList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS));
    auto* scsiList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_SCSI));
    auto* diskList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS_DISK));

    SetWindowText(Phrase("IDS_CONVERTER_NEW_VM_ESX").c_str());
    const std::pair<int, const char*> labels[] = {
        {IDC_ESX_HOST_LABEL, "IDS_CONVERTER_NEW_VM_ESX_HOST"},
        {IDC_ESX_NAME_LABEL, "IDS_CONVERTER_NEW_VM_ESX_NAME"},
        {IDC_ESX_CPU_LABEL, "IDS_CONVERTER_NEW_VM_ESX_CPU"},
        {IDC_ESX_MEMORY_LABEL, "IDS_CONVERTER_NEW_VM_ESX_MEMORY"},
        {IDC_ESX_FIRMWARE_LABEL, "IDS_CONVERTER_NEW_VM_ESX_FIRMWARE"},
        {IDC_ESX_OS_LABEL, "IDC_STATIC_PROXMOX_OS_FAMILY"},
        {IDC_ESX_OS_SUBTYPE_LABEL, "IDS_CONVERTER_TREE_VM_OS_SUBTYPE"},
        {IDC_ESX_NET_LABEL, "IDS_CONVERTER_NEW_VM_ESX_NET"},
        {IDC_ESX_SCSI_LABEL, "IDS_CONVERTER_NEW_VM_ESX_SCSI_TYPE"},
        {IDC_ESX_OS_DISK_LABEL, "IDS_CONVERTER_NEW_VM_ESX_OS_DISK"},
    };
    for (const auto& [id, phrase] : labels)
        SetDlgItemText(id, Phrase(phrase).c_str());
    m_selectedHostId.clear();

    // Hosts.
    hostList->ResetContent();
    m_hosts.clear();
    std::wstring error;
    if (m_targetConverter && !m_targetConverter->GetHostListInfo(m_hosts) && m_targetConverter->GetLastError(error))
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewESXiVM::OnInitDialog: GetHostListInfo fail - %s",
                     u8(error).c_str());
    // A null host still gets an empty row, which keeps the row number equal to the index in
    // m_hosts that onChangeHost uses.
    for (const auto& host : m_hosts)
        hostList->AddString(host ? host->m_name.c_str() : L"");
    // Set only when the target reports exactly one host and it is a HostESX. Then there is nothing
    // to choose: the host is selected, its list locked, and the networks are loaded without a host
    // filter.
    auto single = m_hosts.size() == 1 ? std::dynamic_pointer_cast<HostESX>(m_hosts[0]) : nullptr;
    if (single) {
        m_selectedHostId = single->m_morHost.value;
        hostList->SetCurSel(0);
        hostList->EnableWindow(FALSE);
        enableFolder(true);
        fillNetworks("OnInitDialog", false);
    } else {
        // With two or more hosts none is preselected, and browsing stays off until onChangeHost
        // runs. With no host, or one of another type, the list is locked as well.
        hostList->EnableWindow(m_hosts.size() >= 2);
        enableFolder(false);
    }

    // Guest systems and SCSI controller types of the session.
    auto* esxi = dynamic_cast<VMConverter::ESXIConverter*>(m_targetConverter);
    // For a target that is not an ESXIConverter both tables become empty, and the lists filled
    // from them stay empty too.
    m_guestTable = esxi ? esxi->guestOsTable() : decltype(m_guestTable){};
    for (const auto& [key, guests] : m_guestTable) {
        const wchar_t* family = key.find("linux") != std::string::npos     ? L"Linux"
                                : key.find("windows") != std::string::npos ? L"Windows"
                                                                           : nullptr;
        // Several table keys may contain the same family word, so the name is added only if it is
        // not yet in the list. OnFamilyChange and OnOK compare with these exact names, so they
        // must stay the same in all three places.
        if (family && familyList->FindStringExact(-1, family) < 0)
            familyList->AddString(family);
    }
    if (familyList->GetCount() > 0)
        familyList->SetCurSel(0);
    // Selecting a row from code sends no CBN_SELCHANGE, so the subtype list has to be filled by a
    // direct call.
    OnFamilyChange();
    // Must be loaded before the mode switch below, since fillScsiTypes reads it.
    m_scsiTypes = esxi ? esxi->controllerNames() : decltype(m_scsiTypes){};
    diskList->ResetContent();

    switch (m_mode) {
    case MODE_DISK:
        SetDlgItemText(IDC_ESX_NAME, L"MyVM");
        SetDlgItemText(IDC_ESX_CPU, L"1");
        SetDlgItemText(IDC_ESX_MEMORY, L"1024");
        SetDlgItemText(IDC_ESX_BIOS, Phrase("IDS_CONVERTER_NEW_VM_ESX_BIOS").c_str());
        SetDlgItemText(IDC_ESX_UEFI, Phrase("IDS_CONVERTER_NEW_VM_ESX_UEFI").c_str());
        CheckRadioButton(IDC_ESX_BIOS, IDC_ESX_UEFI, IDC_ESX_BIOS);
        fillScsiTypes();
        // A single disk leaves no OS disk to choose, so the list and its label are hidden.
        diskList->ShowWindow(SW_HIDE);
        GetDlgItem(IDC_ESX_OS_DISK_LABEL)->ShowWindow(SW_HIDE);
        break;
    case MODE_VM: {
        if (!m_sourceVM)
            break;
        const VMConverter::VM& source = *m_sourceVM;
        SetDlgItemText(IDC_ESX_NAME, source.m_name.c_str());
        SetDlgItemText(IDC_ESX_CPU, std::to_wstring(source.m_cpuCount).c_str());
        SetDlgItemText(IDC_ESX_MEMORY, std::to_wstring(source.m_memoryMB).c_str());
        // The firmware follows the source and is only displayed here: both buttons are locked, and
        // configureVMtoVM copies the value from the source, not from the buttons.
        CheckRadioButton(IDC_ESX_BIOS, IDC_ESX_UEFI, source.m_firmware != 0 ? IDC_ESX_UEFI : IDC_ESX_BIOS);
        GetDlgItem(IDC_ESX_BIOS)->EnableWindow(FALSE);
        GetDlgItem(IDC_ESX_UEFI)->EnableWindow(FALSE);
        const auto* hyperv = dynamic_cast<const VMConverter::VM_HyperV*>(&source);
        const VMConverter::NewVmRecords* records = m_sourceRecords;
        // SCSI types are not offered if the source's records say IDE only, or if controllers are
        // counted from a Hyper-V source that has no SCSI controller.
        if (records && (records->esxiIdeOnly || (records->esxiControllers == EsxiControllers::Counted && hyperv &&
                                                 hyperv->m_scsiControllerCount == 0))) {
            scsiList->ResetContent();
            scsiList->AddString(kIdeOnly);
            scsiList->SetCurSel(0);
            scsiList->EnableWindow(FALSE);
        } else {
            fillScsiTypes();
        }
        // Has to be set before HandleRestoredVMPath, which compares it with the free space, and
        // before the path label at the end is built.
        m_requiredSize = VMConverter::RequiredSize(source);
        AddSourceDisks(*diskList);
        if (diskList->GetCount() > 0)
            diskList->SetCurSel(0);
        auto edited = m_editExisting ? std::dynamic_pointer_cast<VM_ESX>(m_sourceVM) : nullptr;
        if (!edited) {
            // The source's guest family is proposed, with the host's id for it.
            if (source.m_guestFamily == 1 || source.m_guestFamily == 2)
                selectGuest(source.m_guestFamily, VMConverter::EsxiGuestIdFor(source.m_guestFamily));
            break;
        }
        SetDlgItemText(IDC_ESX_PATH, edited->m_datastorePath.c_str());
        // HandleRestoredVMPath reads the path from this member, so it is set first. If the
        // datastore is not found, the plain path written to the box just before stays visible.
        m_vmPath = edited->m_datastorePath.c_str();
        HandleRestoredVMPath();
        SelectMarkedSourceDisk(*diskList);
        selectGuest(edited->m_guestFamily == 1 ? 1 : 2, edited->m_guestId);
        fillScsiTypes();
        // Controller 2 stands for the SCSI type of the whole VM. Its code is translated back to a
        // name, and the row is searched by that name because the list has its own sort order.
        if (auto key2 = edited->m_controllers.find(2); key2 != edited->m_controllers.end())
            for (const auto& [name, code] : m_scsiTypes)
                if (code == key2->second) {
                    scsiList->SetCurSel(scsiList->FindStringExact(-1, name.c_str()));
                    break;
                }
        break;
    }
    case MODE_PHYSICAL: {
        SetDlgItemText(IDC_ESX_NAME, L"MyPC");
        SetDlgItemText(IDC_ESX_CPU, L"4");
        SetDlgItemText(IDC_ESX_MEMORY, L"4096");
        SetDlgItemText(IDC_ESX_BIOS, Phrase("IDS_CONVERTER_NEW_VM_ESX_BIOS").c_str());
        SetDlgItemText(IDC_ESX_UEFI, Phrase("IDS_CONVERTER_NEW_VM_ESX_UEFI").c_str());
        // The rows follow the order of ChosenDisks. configurePhysicalVM walks the same sequence
        // and compares its position with the selected row, so both loops must keep that order.
        for (const auto& [number, disk] : ChosenDisks(m_physicalInfo.get()))
            diskList->AddString((L"HDD" + std::to_wstring(number)).c_str());
        if (diskList->GetCount() > 0)
            diskList->SetCurSel(0);
        // A GPT system disk means UEFI, otherwise BIOS. The buttons are locked because
        // configurePhysicalVM derives the firmware from the same flag.
        const bool gpt = m_physicalInfo && m_physicalInfo->systemDiskIsGPT;
        CheckRadioButton(IDC_ESX_BIOS, IDC_ESX_UEFI, gpt ? IDC_ESX_UEFI : IDC_ESX_BIOS);
        GetDlgItem(IDC_ESX_BIOS)->EnableWindow(FALSE);
        GetDlgItem(IDC_ESX_UEFI)->EnableWindow(FALSE);
        fillScsiTypes();
        break;
    }
    default: break;
    }
    // The phrase table drops the blank that starts the end phrase.
    std::wstring end = Phrase("IDS_CONVERTER_NEW_VM_ESX_DATASTORE_END");
    if (!end.empty() && !std::iswspace(wint_t(end[0])))
        end.insert(0, L" ");
    const std::wstring label =
        Phrase("IDS_CONVERTER_NEW_VM_ESX_DATASTORE_START") + FormatByteSize(m_requiredSize) + end;
    SetDlgItemText(IDC_ESX_PATH_LABEL, label.c_str());
    return TRUE;
}

// Looks up the datastore of m_vmPath on the selected host and shows its free space beside the
// path. A false result means that no usable datastore was found, and the path box and the OK
// button are left as they were.
bool ConfigNewESXiVM::HandleRestoredVMPath()
{
    if (m_vmPath.IsEmpty())
        return false;
    const std::wstring path = m_vmPath.GetString();
    const size_t open = path.find(L'['), close = path.find(L']');
    if (open == std::wstring::npos || close == std::wstring::npos || close < open)
        return false;
    // For "[store1] web/" the brackets are at 0 and 7, which gives "store1".
    const std::wstring name = path.substr(open + 1, close - open - 1);
    std::vector<std::shared_ptr<VMConverter::Datastore>> stores;
    std::wstring error;
    if (!m_targetConverter || !m_targetConverter->GetDatastoreListInfo(stores)) {
        if (m_targetConverter && m_targetConverter->GetLastError(error))
            report_error(LogLevel::Error, -1,
                         "ERROR: ConfigNewESXiVM::HandleRestoredVMPath: GetDatastoreInfo (restore path) fail - %s",
                         u8(error).c_str());
        return false;
    }
    for (const auto& store : stores) {
        auto esx = std::dynamic_pointer_cast<DatastoreESX>(store);
        // The datastore must belong to the selected host, and names are compared without regard to
        // case.
        if (!esx || esx->m_morHost.value != m_selectedHostId || !EqualNoCase(esx->m_name, name))
            continue;
        if (esx->m_freeSpace == 0)
            return false;
        CString text;
        text.Format(L"%s (%s free)", path.c_str(), FormatByteSize(esx->m_freeSpace).c_str());
        SetDlgItemText(IDC_ESX_PATH, text);
        // OK is available only if the datastore can hold the required size; equal sizes are
        // enough.
        GetDlgItem(IDOK)->EnableWindow(esx->m_freeSpace >= m_requiredSize);
        return true;
    }
    return false;
}

void ConfigNewESXiVM::onChangeHost()
{
    auto* hostList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_HOST));
    // The listed networks belong to the previous host, and fillNetworks only appends, so the list
    // is emptied here.
    static_cast<CComboBox*>(GetDlgItem(IDC_ESX_NETWORK))->ResetContent();
    SetDlgItemText(IDC_ESX_PATH, L"");
    const int at = hostList->GetCurSel();
    // The row serves directly as index into m_hosts. No selection, a null host or one of another
    // type all give null and end in the branch that turns browsing off.
    auto host =
        at >= 0 && size_t(at) < m_hosts.size() ? std::dynamic_pointer_cast<HostESX>(m_hosts[size_t(at)]) : nullptr;
    if (!host) {
        enableFolder(false);
        m_selectedHostId.clear();
        return;
    }
    // Must be set before fillNetworks is called, which filters by this id.
    m_selectedHostId = host->m_morHost.value;
    enableFolder(true);
    fillNetworks("onChangeHost", true);
}

// The order matters: OnFamilyChange refills the subtype list from the family selected just before,
// and only then can the subtype be selected. If the id is not in the table, the first subtype,
// selected by OnFamilyChange, remains.
void ConfigNewESXiVM::selectGuest(int32_t family, const std::string& guestId)
{
    auto* familyList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS));
    familyList->SetCurSel(familyList->FindStringExact(-1, family == 1 ? L"Windows" : L"Linux"));
    OnFamilyChange();
    auto* subtypeList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS_SUBTYPE));
    const auto guests = m_guestTable.find(family == 1 ? "windowsGuest" : "linuxGuest");
    if (guests != m_guestTable.end())
        for (const auto& [name, id] : guests->second)
            if (id == guestId) {
                subtypeList->SetCurSel(subtypeList->FindStringExact(-1, wide(name).c_str()));
                break;
            }
}

// Rebuilds the subtypes from the guest table for the selected family and selects the first one. It
// serves both as the handler for the user's choice and as a plain call from OnInitDialog and
// selectGuest.
void ConfigNewESXiVM::OnFamilyChange()
{
    auto* subtypeList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS_SUBTYPE));
    subtypeList->ResetContent();
    const std::wstring family = ComboText(static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS)));
    const auto guests = m_guestTable.find(family == L"Windows" ? "windowsGuest" : "linuxGuest");
    if (guests != m_guestTable.end())
        for (const auto& [name, id] : guests->second)
            subtypeList->AddString(wide(name).c_str());
    if (subtypeList->GetCount() > 0)
        subtypeList->SetCurSel(0);
}

void ConfigNewESXiVM::OnButtonBrowseClick()
{
    std::vector<std::shared_ptr<VMConverter::Datastore>> stores;
    // The wait cursor covers only the datastore query and is ended before either result is
    // handled, so it does not stay on after a failure.
    BeginWaitCursor();
    const bool listed = m_targetConverter && m_targetConverter->GetDatastoreListInfo(stores);
    EndWaitCursor();
    std::wstring error;
    if (!listed) {
        if (m_targetConverter && m_targetConverter->GetLastError(error))
            report_error(LogLevel::Error, -1, "ERROR: ConfigNewESXiVM::OnButtonBrowseClick: GetDatastoreInfo fail - %s",
                         u8(error).c_str());
        return;
    }
    std::vector<std::shared_ptr<DatastoreESX>> hostStores;
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> texts;
    std::map<std::wstring, uint64_t> freeBytes;
    // Only datastores of the selected host go to the picker. The free bytes are kept by name so
    // that the chosen one can be checked without another query.
    for (const auto& store : stores) {
        auto esx = std::dynamic_pointer_cast<DatastoreESX>(store);
        if (!esx || esx->m_morHost.value != m_selectedHostId)
            continue;
        hostStores.push_back(esx);
        freeBytes[esx->m_name] = esx->m_freeSpace;
        texts[esx->m_name] = {Phrase("IDS_CONVERTER_FILE_FULL") + FormatByteSize(esx->m_capacity),
                              Phrase("IDS_CONVERTER_FILE_FREE") + FormatByteSize(esx->m_freeSpace)};
    }
    std::wstring datastore, folder;
    // Without a picker, or if it is cancelled, the earlier path and the state of the OK button
    // stay as they are.
    if (!m_folderPicker || !m_folderPicker(hostStores, texts, m_targetConverter, datastore, folder))
        return;
    // A name that was not among the offered datastores is ignored, as there is no free space to
    // check it against.
    const auto found = freeBytes.find(datastore);
    if (found == freeBytes.end())
        return;
    CString text;
    text.Format(L"[%s] %s (%s free)", datastore.c_str(), folder.c_str(), FormatByteSize(found->second).c_str());
    SetDlgItemText(IDC_ESX_PATH, text);
    // The builders append the VM name directly to this path, so it must end in a separator. Folder
    // "web" on "store1" gives "[store1] web/", and no folder gives "[store1] " with the closing
    // blank.
    if (folder.empty())
        m_vmPath.Format(L"[%s] ", datastore.c_str());
    else
        m_vmPath.Format(L"[%s] %s/", datastore.c_str(), folder.c_str());
    GetDlgItem(IDOK)->EnableWindow(found->second >= m_requiredSize);
}

// Shows the translated phrase to the user and writes the English line to the log. OnOK returns
// straight after it without reaching the base OnOK, so the dialog stays open for a correction.
void ConfigNewESXiVM::Warn(const char* phrase, const char* line)
{
    MessageBox(Phrase(phrase).c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_OK | MB_ICONWARNING);
    report_error(LogLevel::Warning, -1, "WARNING: ConfigNewESXiVM::OnOK: %s", line);
}

// Checks the fields in order and stops at the first one refused. Only when all pass are the
// remaining choices copied to members, from which commonPart later works without touching the
// controls.
void ConfigNewESXiVM::OnOK()
{
    GetDlgItemText(IDC_ESX_NAME, m_vmName);
    GetDlgItemText(IDC_ESX_CPU, m_cpuText);
    GetDlgItemText(IDC_ESX_MEMORY, m_memoryText);
    if (m_vmName.IsEmpty())
        return Warn("IDS_CONVERTER_NEW_VM_ESX_WARNING_EMPTY_NAME", "Name is fail - Name is empty.");
    if (m_vmName.GetLength() > 80)
        return Warn("IDS_CONVERTER_NEW_VM_ESX_WARNING_LENGTH_NAME",
                    "Name is fail - Name must be between 1 and 80 characters.");
    // Tests the stored path and not the text of the box, since the box may also contain the free
    // space.
    if (m_vmPath.IsEmpty())
        return Warn("IDS_CONVERTER_NEW_VM_ESX_WARNING_PATH", "The virtual machine path is empty.");
    if (HasLetter(m_cpuText))
        return Warn("IDS_CONVERTER_NEW_VM_ESX_WARNING_CPU1", "The CPU of the virtual machine must be only of numbers.");
    const int64_t cpus = LeadingNumber(m_cpuText);
    // An empty field reads as 0 and is refused here along with values above 32.
    if (cpus < 1 || cpus > 32)
        return Warn("IDS_CONVERTER_NEW_VM_ESX_WARNING_CPU2", "The CPU of the virtual machine must be 1 to 32 numbers.");
    if (HasLetter(m_memoryText))
        return Warn("IDS_CONVERTER_NEW_VM_ESX_WARNING_MEMORY1",
                    "The memory of the virtual machine must be only of numbers.");
    // Only whole multiples of 1024 pass: 4096 leaves 0, while 1500 leaves 476 and is refused. A
    // source VM with 1536 MB therefore needs a new value before OK succeeds.
    if (LeadingNumber(m_memoryText) % 1024 != 0)
        return Warn("IDS_CONVERTER_NEW_VM_ESX_WARNING_MEMORY2",
                    "The memory of the virtual machine must be aligned to 1024 boundary.");
    // Of the three builders only configureDiskToVM uses this; the others take the firmware from
    // the source VM or the system disk.
    m_firmwareChoice = IsDlgButtonChecked(IDC_ESX_UEFI) ? 1 : 0;
    m_networkName = ComboText(static_cast<CComboBox*>(GetDlgItem(IDC_ESX_NETWORK))).c_str();
    m_scsiTypeName = ComboText(static_cast<CComboBox*>(GetDlgItem(IDC_ESX_SCSI))).c_str();
    auto* diskList = static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS_DISK));
    // For a physical machine this row number is what configurePhysicalVM compares with. For a
    // source VM the choice is passed on as a mark on the source's disks, which configureVMtoVM
    // copies.
    m_osDiskChoice = diskList->GetCurSel();
    if (m_sourceVM && m_osDiskChoice >= 0)
        MarkSourceOsDisk(ChosenSourceDisk(*diskList));
    m_guestFamilyKey =
        ComboText(static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS))) == L"Linux" ? "linuxGuest" : "windowsGuest";
    // Converted back to UTF-8 because the guest table is keyed by the same UTF-8 names from which
    // the list was filled.
    m_guestSubtype = u8(ComboText(static_cast<CComboBox*>(GetDlgItem(IDC_ESX_OS_SUBTYPE))));
    IConfigNewVM::OnOK();
}

// Replaces whatever outVM held. The result is null for an unknown mode, and for a source VM that
// is absent or has no records, so callers must check it.
void ConfigNewESXiVM::GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM)
{
    std::shared_ptr<VM_ESX> vm;
    switch (m_mode) {
    case MODE_VM: vm = configureVMtoVM(); break;
    case MODE_DISK: vm = configureDiskToVM(); break;
    case MODE_PHYSICAL: vm = configurePhysicalVM(); break;
    default: break;
    }
    outVM = vm;
}

// Finds the host by id, not by list row. The pointer is borrowed from m_hosts and is valid only
// until that list is refilled; null means that no ESX host has the selected id.
const HostESX* ConfigNewESXiVM::selectedHost() const
{
    for (const auto& host : m_hosts)
        if (auto* esx = dynamic_cast<const HostESX*>(host.get()); esx && esx->m_morHost.value == m_selectedHostId)
            return esx;
    return nullptr;
}

// Builds what the three modes share: host references, name, path, CPUs, memory, network and guest.
// The controller type is handed back through scsiType instead of being applied, because each mode
// lays out its controllers differently.
std::shared_ptr<VM_ESX> ConfigNewESXiVM::commonPart(const char* op, int32_t& scsiType)
{
    auto vm = std::make_shared<VM_ESX>();
    vm->m_isExisting = false;
    const auto type = m_scsiTypes.find(m_scsiTypeName.GetString());
    scsiType = type != m_scsiTypes.end() ? type->second : 0;
    const HostESX* host = selectedHost();
    if (host) {
        vm->m_location = host->m_name;
        vm->m_morDatacenter = host->m_morDatacenter;
        vm->m_morComputeResource = host->m_morComputeResource;
        vm->m_morHost = host->m_morHost;
    }
    vm->m_name = m_vmName.GetString();
    vm->m_datastorePath = m_vmPath.GetString();
    // A path without a bracketed datastore is only logged; the VM is still returned, with its
    // datastore name unset.
    if (!DatastoreOf(vm->m_datastorePath, vm->m_datastoreName))
        report_error(LogLevel::Warning, -1, "WARNING: ConfigNewESXiVM::%s: datastoreName is fail - %s", op,
                     u8(vm->m_datastorePath).c_str());
    vm->m_cpuCount = int32_t(LeadingNumber(m_cpuText));
    vm->m_memoryMB = LeadingNumber(m_memoryText);
    if (!m_networkName.IsEmpty()) {
        auto network = std::make_shared<NetworkESX>();
        network->m_name = m_networkName.GetString();
        network->m_startConnected = true;
        if (host)
            network->m_morHost = host->m_morHost;
        vm->m_networks.push_back(network);
    }
    // The key and the subtype name together lead to the guest id. If either is not found,
    // m_guestId keeps its default value.
    if (auto family = m_guestTable.find(m_guestFamilyKey); family != m_guestTable.end())
        if (auto guest = family->second.find(m_guestSubtype); guest != family->second.end())
            vm->m_guestId = guest->second;
    vm->m_guestFamily = m_guestFamilyKey == "windowsGuest" ? 1 : 2;
    return vm;
}

// Adds no disk itself: the result has only the common settings, the firmware and the controllers.
// Secure boot is switched on exactly when UEFI was chosen.
std::shared_ptr<VM_ESX> ConfigNewESXiVM::configureDiskToVM()
{
    int32_t scsiType = 0;
    auto vm = commonPart("configureDiskToVM", scsiType);
    vm->m_firmware = m_firmwareChoice;
    vm->m_secureBoot = m_firmwareChoice == 1;
    vm->m_controllers = {{0, kIde}, {1, kIde}, {2, scsiType}};
    return vm;
}

std::shared_ptr<VM_ESX> ConfigNewESXiVM::configurePhysicalVM()
{
    int32_t scsiType = 0;
    auto vm = commonPart("configurePhysicalVM", scsiType);
    const int64_t installed = InstalledMemoryMiB();
    vm->m_memoryMB = installed > 0 ? installed : 4096;
    vm->m_guestFamily = 1;
    const bool gpt = m_physicalInfo && m_physicalInfo->systemDiskIsGPT;
    vm->m_firmware = gpt ? 1 : 0;
    vm->m_secureBoot = gpt;
    vm->m_controllers = {{0, kIde}, {1, kIde}, {2, scsiType}};
    // Counts list rows, which are not disk numbers. With disks 0 and 2 chosen, HDD2 is row 1, so
    // an m_osDiskChoice of 1 marks HDD2.
    int entry = 0;
    for (const auto& [number, info] : ChosenDisks(m_physicalInfo.get())) {
        auto disk = std::make_shared<HardDiskESX>();
        disk->m_fileName = L"HDD" + std::to_wstring(number) + L".vmdk";
        // With the path "[store1] web/" and the name "MyPC", disk 0 becomes "[store1]
        // web/MyPC/HDD0.vmdk".
        disk->m_path = vm->m_datastorePath + vm->m_name + L"/" + disk->m_fileName;
        disk->m_controllerKey = 2;
        // The disk number is only a first proposal for the unit. It may be 7 or above 15, which
        // PlaceScsiDisks corrects below.
        disk->m_unitNumber = int32_t(number);
        disk->m_capacity = uint64_t(info->size);
        disk->m_provisioning = 2;
        disk->m_allocatedSize = 0;
        // The disk chosen as the OS disk is the one the boot repair treats.
        disk->m_isOsDisk = entry++ == m_osDiskChoice;
        vm->m_disks.push_back(disk);
    }
    // Runs after the loop because it needs all disks at once to see which places are taken.
    PlaceScsiDisks(*vm);
    return vm;
}

// Translates the source VM into an ESXi one. The flags in m_sourceRecords, not the source's class
// alone, decide how controllers, disk names, places and provisioning are carried over; without
// them nothing can be built and the result is null.
std::shared_ptr<VM_ESX> ConfigNewESXiVM::configureVMtoVM()
{
    if (!m_sourceVM)
        return {};
    const VMConverter::VM& source = *m_sourceVM;
    if (!m_sourceRecords) {
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewESXiVM::configureVMtoVM: Input vm type is fail - %d",
                     int(source.getType()));
        return {};
    }
    const VMConverter::NewVmRecords& records = *m_sourceRecords;
    int32_t scsiType = 0;
    auto vm = commonPart("configureVMtoVM", scsiType);
    vm->m_firmware = source.m_firmware;
    // Secure boot is kept only if the records allow it for this source and the source has it
    // switched on.
    vm->m_secureBoot = records.esxiKeepsSecureBoot && source.m_secureBoot;
    const auto* esxSource = dynamic_cast<const VM_ESX*>(&source);
    const auto* hvSource = dynamic_cast<const VMConverter::VM_HyperV*>(&source);
    switch (records.esxiControllers) {
    case EsxiControllers::Copied:
        if (esxSource) {
            vm->m_controllers = esxSource->m_controllers;
            // When an existing VM is edited, the type chosen in the dialog replaces that of the
            // controllers with keys 2 to 5, and the rest keep their codes. Otherwise the source's
            // types are copied as they are.
            if (m_editExisting)
                for (auto& [key, kind] : vm->m_controllers)
                    if (key >= 2 && key <= 5)
                        kind = scsiType;
            vm->m_coresPerSocket = esxSource->m_coresPerSocket;
            vm->m_videoRamKB = esxSource->m_videoRamKB;
            vm->m_displayCount = esxSource->m_displayCount;
        }
        break;
    case EsxiControllers::Counted:
        // Both loops are skipped if the source is not a Hyper-V VM. Two IDE and one SCSI
        // controller give keys 0 and 1 with kIde and key 2 with the chosen type.
        for (int32_t i = 0; hvSource && i < hvSource->m_ideControllerCount; ++i)
            vm->m_controllers[i] = kIde;
        for (int32_t i = 0; hvSource && i < hvSource->m_scsiControllerCount; ++i)
            vm->m_controllers[2 + i] = scsiType;
        break;
    case EsxiControllers::ScsiPerDisk:
        // One controller per disk, with keys from 0. Key 2 is added separately because disks are
        // placed on controller 2 by default, and with one or two disks the loop would not create
        // it.
        for (int32_t i = 0; i < int32_t(source.m_disks.size()); ++i)
            vm->m_controllers[i] = scsiType;
        vm->m_controllers[2] = scsiType;
        break;
    // Here controller 2 gets code 0 whatever was chosen in the dialog; the next case has the same
    // layout with the chosen type.
    case EsxiControllers::IdeAndBus: vm->m_controllers = {{0, kIde}, {1, kIde}, {2, 0}}; break;
    case EsxiControllers::IdeAndScsi: vm->m_controllers = {{0, kIde}, {1, kIde}, {2, scsiType}}; break;
    }

    // Advances only for disks that are really added, so null entries leave no gap in the unit
    // numbers.
    int32_t position = 0;
    for (const auto& from : source.m_disks) {
        if (!from)
            continue;
        // The records decide whether the target name comes from the source's path or its file
        // name. Only the part after the last dot is replaced: "disk.v1.vhdx" becomes
        // "disk.v1.vmdk".
        std::wstring part = records.esxiDiskNamedByPath ? from->m_path : from->m_fileName;
        const size_t dot = part.rfind(L'.');
        const std::wstring folder = vm->m_datastorePath + vm->m_name + L"/";
        auto disk = std::make_shared<HardDiskESX>();
        if (dot == std::wstring::npos) {
            // A name without a dot is used whole and gets the extension appended; the warning only
            // records this.
            report_error(LogLevel::Warning, -1, "WARNING: ConfigNewESXiVM::configureVMtoVM: Don't finded . in %s",
                         u8(folder + part).c_str());
            disk->m_path = folder + part + L".vmdk";
        } else {
            disk->m_path = folder + part.substr(0, dot) + L".vmdk";
        }
        // Takes the part after the last slash, which drops any folders that came with a source
        // path. A slash is certain to be found because folder ends with one.
        disk->m_fileName = disk->m_path.substr(disk->m_path.rfind(L'/') + 1);
        disk->m_capacity = from->m_capacity;
        disk->m_provisioning = from->m_provisioning;
        disk->m_allocatedSize = AllocatedAsHyperV(*from);
        // The OS disk the user chose at OK (the source's flag).
        disk->m_isOsDisk = from->m_isOsDisk;
        // The default is controller 2 with consecutive units. It can assign unit 7 or go beyond
        // 15, and PlaceScsiDisks then moves those disks.
        disk->m_controllerKey = 2;
        disk->m_unitNumber = position++;
        // Places are kept only for ESX and Hyper-V disks, the two types whose place is read here;
        // a disk of another type stays at the default.
        if (records.esxiDisksKeepPlaces) {
            if (const auto* esx = dynamic_cast<const HardDiskESX*>(from.get())) {
                disk->m_controllerKey = esx->m_controllerKey;
                disk->m_unitNumber = esx->m_unitNumber;
            } else if (const auto* hv = dynamic_cast<const VMConverter::HardDiskHyperV*>(from.get())) {
                disk->m_controllerKey = hv->m_controllerNumber;
                disk->m_unitNumber = hv->m_location;
            }
        }
        // The records can force thin (2) or thick (1) provisioning. With any other setting the
        // value copied from the source disk stands.
        if (records.esxiProvisioning == DiskProvisioning::Thin)
            disk->m_provisioning = 2;
        else if (records.esxiProvisioning == DiskProvisioning::Thick)
            disk->m_provisioning = 1;
        vm->m_disks.push_back(disk);
    }
    // Copied controllers keep their disks where they were.
    if (records.esxiControllers != EsxiControllers::Copied)
        PlaceScsiDisks(*vm);
    return vm;
}
