/*
 * Runs the dialog that collects the settings of a new Hyper-V machine and turns them into a
 * VM_HyperV description. OnInitDialog fills the controls from the target converter and from the
 * source, which m_mode tells apart as a virtual machine, a disk or the physical machine. The
 * Browse handler sets m_vmPath, and OnOK checks the input and copies the controls into members.
 * GetConfigVM then works from those members and the source without reading a control, so it has to
 * run after OnOK has accepted the input. For a virtual machine it starts from configureVMToVM,
 * which lays out controllers and disks, and then adds paths, the system disk and the networks.
 */
#include "dux/dialogs/ConfigNewHyperVVM.h"

#include "dux/kit/ConverterKit.h"
#include "dux/dialogs/resource.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <set>
#include <thread>

// All three constructors call this, so it runs once per dialog object and has to bear repeated
// calls.
void RegisterConfigDialogResources();

// Only the Browse button is mapped here; messages without an entry go on to the map of
// IConfigNewVM.
BEGIN_MESSAGE_MAP(ConfigNewHyperVVM, IConfigNewVM)
ON_BN_CLICKED(IDC_HYPERV_BROWSE, &ConfigNewHyperVVM::OnButtonBrowseClick)
END_MESSAGE_MAP()

using VMConverter::DiskProvisioning;
using VMConverter::HardDiskHyperV;
using VMConverter::HyperVGeneration;
using VMConverter::NetworkHyperV;
using VMConverter::VM_HyperV;

namespace {

// The log calls format with a narrow %s, so wide names and error texts are converted here first.
// The temporary string lives until the end of the whole call, which keeps its c_str() valid.
std::string u8(const std::wstring& s) { return VMConverter::ToUtf8(s); }

// The leading decimal number after optional blanks and a sign; 0 without one.
long LeadingNumber(const CString& text) { return std::wcstol(text.GetString(), nullptr, 10); }

// Finds the letters A to Z only. Digits, blanks, signs and punctuation pass and are left to the
// range checks that follow LeadingNumber; an empty text passes too and is refused there because
// its number is 0.
bool HasAsciiLetter(const CString& text)
{
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t c = text[i];
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))
            return true;
    }
    return false;
}

} // namespace

// Divides by 1024 until the value is below 1024 or the largest unit is reached: 1023 gives "1023
// bytes", 1536 gives "1.5 KB".
std::wstring HyperVSizeText(uint64_t bytes)
{
    const wchar_t* units[] = {L"bytes", L"KB", L"MB", L"GB", L"TB"};
    double value = double(bytes);
    int unit = 0;
    // The bound of 4 keeps the index inside the five units, so anything larger stays in TB: 2048
    // TB is shown as "2048.0 TB".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // 64 characters are ample: the largest 64-bit count comes out as "16777216.0 TB".
    wchar_t text[64];
    if (unit == 0)
        swprintf(text, 64, L"%llu %ls", (unsigned long long)bytes, units[0]);
    else
        swprintf(text, 64, L"%.1f %ls", value, units[unit]);
    return text;
}

ConfigNewHyperVVM::ConfigNewHyperVVM(VMConverter::IVMConverter* converter,
                                     const std::shared_ptr<VMConverter::VM>& sourceVM, int32_t editExisting)
    : IConfigNewVM(IDD_CONFIG_NEW_HYPERV_VM, converter, sourceVM, editExisting)
{
    RegisterConfigDialogResources();
}

ConfigNewHyperVVM::ConfigNewHyperVVM(VMConverter::IVMConverter* converter, const DiskSummary& disk)
    : IConfigNewVM(IDD_CONFIG_NEW_HYPERV_VM, converter, disk)
{
    RegisterConfigDialogResources();
}

ConfigNewHyperVVM::ConfigNewHyperVVM(VMConverter::IVMConverter* converter,
                                     const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                                     uint64_t requiredSize)
    : IConfigNewVM(IDD_CONFIG_NEW_HYPERV_VM, converter, physicalInfo, requiredSize)
{
    RegisterConfigDialogResources();
    // Read once and kept, so that the generation shown by OnInitDialog and the one written by
    // GetConfigVM come from the same answer.
    m_uefiMachine = MachineBootsByUefi();
}

// The part common to all modes comes first and hides the system disk list; the switch on m_mode
// then sets the defaults and shows that list where there are disks to choose from. A missing
// converter or a failed query does not stop the dialog from opening.
BOOL ConfigNewHyperVVM::OnInitDialog()
{
    IConfigNewVM::OnInitDialog();
    m_systemDiskList = static_cast<CComboBox*>(GetDlgItem(IDC_HYPERV_OS_DISK));
    m_networkList = static_cast<CComboBox*>(GetDlgItem(IDC_HYPERV_NETWORK));
    auto* osList = static_cast<CComboBox*>(GetDlgItem(IDC_HYPERV_OS));

    SetWindowText(Phrase("IDS_CONVERTER_NEW_VM_HYPERV").c_str());
    SetDlgItemText(IDC_HYPERV_NAME_LABEL, Phrase("IDS_CONVERTER_NEW_VM_HYPERV_NAME").c_str());
    SetDlgItemText(IDC_HYPERV_CPU_LABEL, Phrase("IDS_CONVERTER_NEW_VM_HYPERV_CPU").c_str());
    SetDlgItemText(IDC_HYPERV_MEMORY_LABEL, Phrase("IDS_CONVERTER_NEW_VM_HYPERV_MEMORY").c_str());
    SetDlgItemText(IDC_HYPERV_GENERATION_LABEL, Phrase("IDS_CONVERTER_NEW_VM_HYPERV_GENERATION").c_str());
    SetDlgItemText(IDC_HYPERV_OS_LABEL, Phrase("IDS_CONVERTER_NEW_VM_HYPERV_OS").c_str());
    SetDlgItemText(IDC_HYPERV_NET_LABEL, Phrase("IDS_CONVERTER_NEW_VM_HYPERV_NET").c_str());
    SetDlgItemText(IDC_HYPERV_OS_DISK_LABEL, Phrase("IDS_CONVERTER_NEW_VM_HYPERV_OS_DISK").c_str());
    SetDlgItemText(IDC_HYPERV_G1, L"G1");
    SetDlgItemText(IDC_HYPERV_G2, L"G2");
    m_systemDiskList->ResetContent();
    m_systemDiskList->ShowWindow(SW_HIDE);
    GetDlgItem(IDC_HYPERV_OS_DISK_LABEL)->ShowWindow(SW_HIDE);

    std::wstring error;
    std::vector<std::shared_ptr<VMConverter::Host>> hosts;
    // The order of the conditions matters: GetLastError is asked only after the query has failed,
    // and a line is logged only when it supplies a text.
    if (m_targetConverter && !m_targetConverter->GetHostListInfo(hosts) && m_targetConverter->GetLastError(error))
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewHyperVVM::OnInitDialog: GetHostListInfo fail - %s",
                     u8(error).c_str());
    // Only the first host counts. GetConfigVM writes this name as the location of a machine built
    // for a single disk.
    if (!hosts.empty() && hosts[0])
        m_hostName = hosts[0]->m_name;
    std::vector<std::shared_ptr<VMConverter::Network>> networks;
    if (m_targetConverter && !m_targetConverter->GetNetworkListInfo(networks) && m_targetConverter->GetLastError(error))
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewHyperVVM::OnInitDialog: GetNetworkConnects fail - %s",
                     u8(error).c_str());
    for (const auto& network : networks)
        if (network)
            m_networkList->AddString(network->m_name.c_str());
    // Preselects the first network unless a row is already selected. With no networks the choice
    // stays empty, and GetConfigVM then adds no adapter in disk mode.
    if (m_networkList->GetCurSel() < 0 && m_networkList->GetCount() > 0)
        m_networkList->SetCurSel(0);
    for (const wchar_t* os : {L"Windows", L"Linux", L"Other"})
        osList->AddString(os);
    osList->SetCurSel(0);

    switch (m_mode) {
    case MODE_VM: {
        if (!m_sourceVM)
            break;
        SetDlgItemText(IDC_HYPERV_NAME, m_sourceVM->m_name.c_str());
        SetDlgItemText(IDC_HYPERV_CPU, std::to_wstring(m_sourceVM->m_cpuCount).c_str());
        SetDlgItemText(IDC_HYPERV_MEMORY, std::to_wstring(m_sourceVM->m_memoryMB).c_str());
        m_systemDiskList->ShowWindow(SW_SHOW);
        GetDlgItem(IDC_HYPERV_OS_DISK_LABEL)->ShowWindow(SW_SHOW);
        // Any firmware value other than 0 shows as G2. The buttons are locked because
        // configureVMToVM derives the generation from the source and its records, not from this
        // choice; one of them still has to be checked, since OnOK refuses to go on without a
        // generation.
        CheckRadioButton(IDC_HYPERV_G1, IDC_HYPERV_G2, m_sourceVM->m_firmware != 0 ? IDC_HYPERV_G2 : IDC_HYPERV_G1);
        GetDlgItem(IDC_HYPERV_G1)->EnableWindow(FALSE);
        GetDlgItem(IDC_HYPERV_G2)->EnableWindow(FALSE);
        // Holds an index into the source's disk list, not a row of the combo box. If several disks
        // are marked, the last one wins; if none is, -1 matches no row and row 0 is selected
        // below.
        int remembered = -1;
        for (size_t i = 0; i < m_sourceVM->m_disks.size(); ++i) {
            const auto& disk = m_sourceVM->m_disks[i];
            if (!disk)
                continue;
            const int at = m_systemDiskList->AddString(disk->m_fileName.c_str());
            if (at < 0) {
                report_error(LogLevel::Warning, -1, "WARNING: ConfigNewHyperVVM::OnInitDialog: Add string to OS_DISK");
                continue;
            }
            // The row number can differ from the disk's index, for example after an empty entry
            // was skipped, so the index travels as item data. OnOK copies it into m_diskPositions.
            m_systemDiskList->SetItemData(at, DWORD_PTR(i));
            if (disk->m_isOsDisk)
                remembered = int(i);
        }
        // A description opened again brings its own folder, so m_vmPath is filled without Browse
        // and passes the empty-path check in OnOK.
        if (m_editExisting) {
            if (auto hyperv = std::dynamic_pointer_cast<VM_HyperV>(m_sourceVM))
                m_vmPath = hyperv->m_rootFolder.c_str();
            const wchar_t* family = m_sourceVM->m_guestFamily == 1   ? L"Windows"
                                    : m_sourceVM->m_guestFamily == 2 ? L"Linux"
                                                                     : L"Other";
            osList->SetCurSel(osList->FindStringExact(-1, family));
            const std::wstring path = m_vmPath.GetString();
            // The volume is everything up to and including the first backslash: "D:\VMs" gives
            // "D:\", which must equal a datastore name exactly. Without a match only the path
            // label stays unset; m_vmPath keeps the stored folder.
            const size_t slash = path.find(L'\\');
            std::vector<std::shared_ptr<VMConverter::Datastore>> stores;
            if (slash != std::wstring::npos && m_targetConverter && m_targetConverter->GetDatastoreListInfo(stores))
                for (const auto& store : stores) {
                    auto hv = std::dynamic_pointer_cast<VMConverter::DatastoreHyperV>(store);
                    if (hv && hv->m_name == path.substr(0, slash + 1)) {
                        CString text;
                        text.Format(L"%s (%s free)", path.c_str(), HyperVSizeText(hv->m_freeSpace).c_str());
                        SetDlgItemText(IDC_HYPERV_PATH, text);
                        break;
                    }
                }
        }
        int select = 0;
        // Searches by item data because the remembered value is a disk index, while SetCurSel
        // needs a row.
        for (int i = 0; i < m_systemDiskList->GetCount(); ++i)
            if (int(m_systemDiskList->GetItemData(i)) == remembered)
                select = i;
        if (m_systemDiskList->GetCount() > 0)
            m_systemDiskList->SetCurSel(select);
        break;
    }
    // No generation is checked in this mode and the buttons are not locked, so here the user's
    // choice decides, and GetConfigVM reads it from m_generationChoice.
    case MODE_DISK:
        SetDlgItemText(IDC_HYPERV_NAME, L"MyVM");
        SetDlgItemText(IDC_HYPERV_MEMORY, L"1024");
        SetDlgItemText(IDC_HYPERV_CPU, L"1");
        break;
    case MODE_PHYSICAL: {
        // The fallback in MB for when sysconf reports a failure as -1. Otherwise the page count is
        // widened before it is multiplied: 4194304 pages of 4096 bytes give 16384 MB.
        long long memory = 4096;
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && pageSize > 0)
            memory = (long long)pages * pageSize / (1024 * 1024);
        SetDlgItemText(IDC_HYPERV_MEMORY, std::to_wstring(memory).c_str());
        SetDlgItemText(IDC_HYPERV_NAME, L"MyPC");
        // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
        SetDlgItemText(IDC_HYPERV_CPU, std::to_wstring(std::max(1u, std::thread::hardware_concurrency())).c_str());
        // Counts the chosen disks and is not the disk number: disks 0 and 2 are listed as HDD0 and
        // HDD2 but carry 0 and 1. It advances even when a row could not be added, so later disks
        // keep their position.
        int count = 0;
        for (const auto& [number, disk] : ChosenDisks(m_physicalInfo.get())) {
            const int at = m_systemDiskList->AddString((L"HDD" + std::to_wstring(number)).c_str());
            if (at >= 0)
                m_systemDiskList->SetItemData(at, DWORD_PTR(count));
            ++count;
        }
        // Windows is the only entry left for the physical machine, so GetConfigVM gives it guest
        // family 1.
        osList->ResetContent();
        osList->AddString(L"Windows");
        osList->SetCurSel(0);
        CheckRadioButton(IDC_HYPERV_G1, IDC_HYPERV_G2, m_uefiMachine ? IDC_HYPERV_G2 : IDC_HYPERV_G1);
        GetDlgItem(IDC_HYPERV_G1)->EnableWindow(FALSE);
        GetDlgItem(IDC_HYPERV_G2)->EnableWindow(FALSE);
        m_systemDiskList->ShowWindow(SW_SHOW);
        GetDlgItem(IDC_HYPERV_OS_DISK_LABEL)->ShowWindow(SW_SHOW);
        if (m_systemDiskList->GetCount() > 0)
            m_systemDiskList->SetCurSel(0);
        break;
    }
    default: break;
    }
    CString label;
    label.Format(L"%s%s %s", Phrase("IDS_CONVERTER_NEW_VM_HYPERV_DATASTORE_START").c_str(),
                 HyperVSizeText(m_requiredSize).c_str(), Phrase("IDS_CONVERTER_NEW_VM_HYPERV_DATASTORE_END").c_str());
    SetDlgItemText(IDC_HYPERV_PATH_LABEL, label);
    return TRUE;
}

// Offers the Hyper-V datastores to m_folderPicker and stores the chosen folder. Each early return
// leaves the previous m_vmPath and its label as they were.
void ConfigNewHyperVVM::OnButtonBrowseClick()
{
    BeginWaitCursor();
    std::vector<std::shared_ptr<VMConverter::Datastore>> stores;
    // The result is kept in a variable so that the wait cursor ends before any return and before
    // the picker opens.
    const bool listed = m_targetConverter && m_targetConverter->GetDatastoreListInfo(stores);
    EndWaitCursor();
    std::wstring error;
    if (!listed) {
        if (m_targetConverter && m_targetConverter->GetLastError(error))
            report_error(LogLevel::Error, -1,
                         "ERROR: ConfigNewHyperVVM::OnButtonBrowseClick: GetDatastoreInfo fail - %s",
                         u8(error).c_str());
        return;
    }
    // Both maps are keyed by datastore name: roots holds the texts for the picker, freeBytes the
    // number needed for the label once a volume has been chosen.
    std::map<std::wstring, uint64_t> freeBytes;
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> roots;
    for (const auto& store : stores) {
        auto hv = std::dynamic_pointer_cast<VMConverter::DatastoreHyperV>(store);
        if (!hv)
            continue;
        freeBytes[hv->m_name] = hv->m_freeSpace;
        roots[hv->m_name] = {Phrase("IDS_CONVERTER_FILE_FULL") + HyperVSizeText(hv->m_capacity),
                             Phrase("IDS_CONVERTER_FILE_FREE") + HyperVSizeText(hv->m_freeSpace)};
    }
    std::wstring volume, folder;
    if (!m_folderPicker || !m_folderPicker(roots, m_targetConverter, volume, folder))
        return;
    // A volume name that was not offered is ignored, which also keeps found->second valid below.
    auto found = freeBytes.find(volume);
    if (found == freeBytes.end())
        return;
    // Volume and folder are joined without a separator because the volume name brings its own
    // backslash, the form OnInitDialog looks for when it splits the path again. The label also
    // carries the free space, so the path is taken from m_vmPath and never read back from the
    // control.
    m_vmPath = (volume + folder).c_str();
    CString text;
    text.Format(L"%s%s (%s free)", volume.c_str(), folder.c_str(), HyperVSizeText(found->second).c_str());
    SetDlgItemText(IDC_HYPERV_PATH, text);
}

// Shows the translated phrase to the user and logs the fixed line. OnOK returns straight through
// this call and so never reaches the base class, which leaves the dialog open for a correction.
void ConfigNewHyperVVM::Warn(const char* phrase, const char* line)
{
    MessageBox(Phrase(phrase).c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_OK | MB_ICONWARNING);
    report_error(LogLevel::Warning, -1, "WARNING: ConfigNewHyperVVM::OnOK: %s", line);
}

// Checks run in order and the first failure ends the method. The text members are overwritten
// before the checks, so after a refusal they hold the rejected input until the next OK.
void ConfigNewHyperVVM::OnOK()
{
    GetDlgItemText(IDC_HYPERV_NAME, m_vmName);
    GetDlgItemText(IDC_HYPERV_CPU, m_processorText);
    GetDlgItemText(IDC_HYPERV_MEMORY, m_memoryText);
    if (m_vmName.IsEmpty())
        return Warn("IDS_CONVERTER_NEW_VM_HYPERV_WARNING_EMPTY_NAME", "Name is fail - Name is empty.");
    if (m_vmName.GetLength() > 100)
        return Warn("IDS_CONVERTER_NEW_VM_HYPERV_WARNING_LENGTH_NAME",
                    "Name is fail - Name must be between 1 and 100 characters.");
    if (m_vmPath.IsEmpty())
        return Warn("IDS_CONVERTER_NEW_VM_HYPERV_WARNING_PATH", "The virtual machine path is empty.");
    // Letters are looked for before the number is read, because LeadingNumber alone would take
    // "4x" as 4.
    if (HasAsciiLetter(m_processorText))
        return Warn("IDS_CONVERTER_NEW_VM_HYPERV_WARNING_CPU1",
                    "The CPU of the virtual machine must be only of numbers.");
    // Both limits are allowed. Text without a leading number reads as 0 and fails here.
    const long cpus = LeadingNumber(m_processorText);
    if (cpus < 1 || cpus > 32)
        return Warn("IDS_CONVERTER_NEW_VM_HYPERV_WARNING_CPU2",
                    "The CPU of the virtual machine must be 1 to 32 numbers.");
    if (HasAsciiLetter(m_memoryText))
        return Warn("IDS_CONVERTER_NEW_VM_HYPERV_WARNING_MEMORY1",
                    "The memory of the virtual machine must be only of numbers.");
    // No memory at all would leave the host's default in place after the
    // whole copy, so 0 is refused with the alignment rule.
    const long memory = LeadingNumber(m_memoryText);
    // The value is in MB: 2048 passes, 1536 does not. The sign needs its own test, since -1024
    // also leaves no remainder.
    if (memory <= 0 || memory % 1024 != 0)
        return Warn("IDS_CONVERTER_NEW_VM_HYPERV_WARNING_MEMORY2",
                    "The memory of the virtual machine must be aligned to 1024 boundary.");
    const bool g1 = IsDlgButtonChecked(IDC_HYPERV_G1) != 0, g2 = IsDlgButtonChecked(IDC_HYPERV_G2) != 0;
    if (!g1 && !g2) {
        MessageBox(L"Choose VM generation first.", Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(),
                   MB_OK | MB_ICONWARNING);
        return;
    }
    m_generationChoice = g1 ? 1 : 2;
    GetDlgItemText(IDC_HYPERV_OS, m_osType);
    GetDlgItemText(IDC_HYPERV_NETWORK, m_networkText);
    // Is -1 when no row is selected, which GetConfigVM takes to mean that no system disk was
    // chosen.
    m_systemDiskSelection = m_systemDiskList->GetCurSel();
    // Copies the row-to-disk mapping out of the combo box so that GetConfigVM needs no window.
    // Clearing first keeps a second OK from appending the rows twice.
    m_diskPositions.clear();
    for (int i = 0; i < m_systemDiskList->GetCount(); ++i)
        m_diskPositions.push_back(int(m_systemDiskList->GetItemData(i)));
    if (m_systemDiskSelection >= 0)
        m_systemDiskList->GetLBText(m_systemDiskSelection, m_systemDiskText);
    // Comes last, because the controls have to be read while the dialog is still open.
    IConfigNewVM::OnOK();
}

// Builds a new description on each call. outVM becomes null only when configureVMToVM cannot
// describe the source; that method creates the object, so it runs before the common fields are
// written.
void ConfigNewHyperVVM::GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM)
{
    std::shared_ptr<VM_HyperV> vm;
    if (m_mode == MODE_VM) {
        vm = configureVMToVM();
        if (!vm) {
            outVM.reset();
            return;
        }
    } else {
        vm = std::make_shared<VM_HyperV>();
    }
    vm->m_isExisting = false;
    vm->m_name = m_vmName.GetString();
    vm->m_rootFolder = m_vmPath.GetString();
    vm->m_cpuCount = int32_t(LeadingNumber(m_processorText));
    vm->m_memoryMB = LeadingNumber(m_memoryText);
    vm->m_guestFamily = m_osType == L"Windows" ? 1 : 2;
    // Reads the folder and the name at the time of the call, so both have to be set first. Folder
    // "D:\VMs", name "Web" and file "a.vhdx" give "D:\VMs\Web\Virtual Hard Disks\a.vhdx".
    auto diskPath = [&](const std::wstring& fileName) {
        return vm->m_rootFolder + L"\\" + vm->m_name + L"\\Virtual Hard Disks\\" + fileName;
    };
    switch (m_mode) {
    case MODE_DISK:
        // Generation 2 machines boot by UEFI and have no IDE controllers, so firmware, secure boot
        // and controller counts have to change together with the generation.
        if (m_generationChoice == 2) {
            vm->m_generation = 2, vm->m_firmware = 1, vm->m_secureBoot = true;
            vm->m_ideControllerCount = 0, vm->m_scsiControllerCount = 1;
        } else {
            vm->m_generation = 1, vm->m_firmware = 0, vm->m_secureBoot = false;
            vm->m_ideControllerCount = 2, vm->m_scsiControllerCount = 0;
        }
        if (!m_networkText.IsEmpty()) {
            auto network = std::make_shared<NetworkHyperV>();
            network->m_name = m_networkText.GetString();
            vm->m_networks.push_back(network);
        }
        vm->m_location = m_hostName;
        vm->m_disks.clear();
        break;
    case MODE_PHYSICAL:
        // Follows the boot mode found by the constructor instead of m_generationChoice; the locked
        // buttons showed the same value.
        vm->m_generation = m_uefiMachine ? 2 : 1;
        vm->m_ideControllerCount = m_uefiMachine ? 0 : 2;
        vm->m_scsiControllerCount = 1;
        vm->m_secureBoot = m_uefiMachine;
        // The physical disk number names the file and also gives the location: disk 2 becomes
        // HDD2.vhdx at location 2, and gaps in the numbering remain.
        for (const auto& [number, disk] : ChosenDisks(m_physicalInfo.get())) {
            auto target = std::make_shared<HardDiskHyperV>();
            target->m_extension = L"vhdx";
            target->m_fileName = L"HDD" + std::to_wstring(number) + L".vhdx";
            target->m_path = diskPath(target->m_fileName);
            target->m_controllerNumber = 2;
            target->m_location = int32_t(number);
            target->m_logicalSectorSize = int32_t(disk->bytesPerSector);
            target->m_capacity = uint64_t(disk->size);
            target->m_provisioning = 2;
            target->m_generation = 0;
            vm->m_disks.push_back(target);
        }
        break;
    default:
        // configureVMToVM leaves the paths empty because it knows neither folder nor name. They
        // are filled in before the system disk step below, which edits the path.
        for (auto& d : vm->m_disks)
            d->m_path = diskPath(d->m_fileName);
        break;
    }
    if (m_mode == MODE_VM) {
        // The system disk, now that the paths are known.
        const int position = m_systemDiskSelection >= 0 && size_t(m_systemDiskSelection) < m_diskPositions.size()
                                 ? m_diskPositions[size_t(m_systemDiskSelection)]
                                 : -1;
        // Neither failure stops the conversion: it is logged, and the description is still
        // returned without the system disk adjustments.
        if (position < 0) {
            report_error(LogLevel::Error, -1, "ERROR: ConfigNewHyperVVM::configureVMToVM: OS disk not found");
        } else if (size_t(position) >= vm->m_disks.size()) {
            report_error(LogLevel::Warning, -1, "WARNING: ConfigNewHyperVVM::configureVMToVM: Number of disks to low");
        } else {
            // The cast holds because configureVMToVM puts only HardDiskHyperV objects into this
            // list.
            auto& disk = static_cast<HardDiskHyperV&>(*vm->m_disks[size_t(position)]);
            disk.m_isOsDisk = true;
            if (vm->m_generation == 1) {
                // A generation-1 VM boots from IDE controller 0, location 0
                // (IDE has places 0 and 1 only).
                disk.m_extension = L"vhd";
                const std::wstring ext = L".vhdx";
                // The length test comes first, since the subtraction would wrap around for a path
                // shorter than the extension.
                if (disk.m_path.size() >= ext.size() &&
                    disk.m_path.compare(disk.m_path.size() - ext.size(), ext.size(), ext) == 0)
                    disk.m_path.replace(disk.m_path.size() - ext.size(), ext.size(), L".vhd");
                // Taken from the changed path so that file name and path cannot disagree.
                disk.m_fileName = disk.m_path.substr(disk.m_path.rfind(L'\\') + 1);
                disk.m_generation = 1;
                disk.m_controllerNumber = 0;
                disk.m_location = 0;
            }
        }
        // Makes one adapter for each source adapter, all on the chosen network. An empty source
        // entry still yields an adapter, which starts connected. configureVMToVM adds no networks,
        // so none appears twice.
        for (const auto& source : m_sourceVM->m_networks) {
            auto network = std::make_shared<NetworkHyperV>();
            network->m_name = m_networkText.GetString();
            network->m_startConnected = source ? source->m_startConnected : true;
            vm->m_networks.push_back(network);
        }
    }
    outVM = vm;
}

// Lays out generation, controllers and disks as m_sourceRecords prescribes for this kind of
// source. Returns null without a source or records. Name, folder, paths and networks are left to
// GetConfigVM.
std::shared_ptr<VM_HyperV> ConfigNewHyperVVM::configureVMToVM()
{
    if (!m_sourceVM)
        return {};
    auto vm = std::make_shared<VM_HyperV>();
    vm->m_powerState = 2;
    vm->m_location.clear();
    const VMConverter::VM& source = *m_sourceVM;
    if (!m_sourceRecords) {
        report_error(LogLevel::Error, -1, "ERROR: ConfigNewHyperVVM::configureVMToVM: Input vm type is fail - %d",
                     int(source.getType()));
        return {};
    }
    const VMConverter::NewVmRecords& records = *m_sourceRecords;
    // Secure boot needs both: the records allow it to be kept and the source has it on.
    vm->m_secureBoot = records.hypervKeepsSecureBoot && source.m_secureBoot;
    vm->m_scsiControllerCount = 1;
    switch (records.hypervGeneration) {
    // Firmware 1 gives generation 2 without IDE controllers; any other value gives generation 1
    // with two.
    case HyperVGeneration::ByFirmware:
        vm->m_firmware = source.m_firmware;
        vm->m_generation = source.m_firmware == 1 ? 2 : 1;
        vm->m_ideControllerCount = vm->m_generation == 2 ? 0 : 2;
        break;
    // A Hyper-V source passes on its own generation; for another type, any non-zero firmware value
    // means generation 2.
    case HyperVGeneration::Copied: {
        const auto* hv = dynamic_cast<const VM_HyperV*>(&source);
        vm->m_generation = hv ? hv->m_generation : (source.m_firmware ? 2 : 1);
        vm->m_firmware = source.m_firmware;
        vm->m_ideControllerCount = 1;
        break;
    }
    case HyperVGeneration::First:
        vm->m_generation = 1;
        vm->m_ideControllerCount = 2;
        break;
    }
    // Target file names: the whole name before the last dot, made unique
    // within the VM so that no two disks share a file.
    std::set<std::wstring> takenNames;
    // Locations already given out, so that no two disks claim the same one.
    std::set<int32_t> takenPlaces;
    for (size_t position = 0; position < source.m_disks.size(); ++position) {
        const auto& from = source.m_disks[position];
        if (!from)
            continue;
        std::wstring name = from->m_fileName;
        // Both kinds of slash count as separators: "web/web.vmdk" becomes "web.vmdk".
        if (records.hypervNameWithoutFolder) {
            const size_t slash = name.find_last_of(L"/\\");
            if (slash != std::wstring::npos)
                name = name.substr(slash + 1);
        }
        std::wstring base;
        // With this flag "disk.001" becomes "disk.001.vhdx"; without it the last extension is
        // dropped and the result is "disk.vhdx".
        if (records.hypervWholeNameAsBase) {
            base = name;
        } else {
            const size_t dot = name.rfind(L'.');
            if (dot == std::wstring::npos) {
                report_error(LogLevel::Warning, -1, "WARNING: ConfigNewHyperVVM::configureVMToVM: Don't finded . in %s",
                             u8(name).c_str());
                base = name;
            } else {
                base = name.substr(0, dot);
            }
        }
        std::wstring fileName = base + L".vhdx";
        // "a.vmdk" and "a.vdi" both start as "a.vhdx", so the second becomes "a-1.vhdx" and a
        // third "a-2.vhdx".
        for (int n = 1; takenNames.count(fileName); ++n)
            fileName = base + L"-" + std::to_wstring(n) + L".vhdx";
        takenNames.insert(fileName);

        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_extension = L"vhdx";
        disk->m_fileName = fileName;
        disk->m_controllerNumber = 2;
        disk->m_location = int32_t(position);
        disk->m_capacity = from->m_capacity;
        disk->m_provisioning = from->m_provisioning;
        disk->m_generation = vm->m_generation;
        // Only a Hyper-V source disk has a location and sector size to copy; for others the
        // location stays the index in the source list.
        if (records.hypervDisksKeepPlaces) {
            if (const auto* hv = dynamic_cast<const HardDiskHyperV*>(from.get())) {
                disk->m_location = hv->m_location;
                disk->m_logicalSectorSize = hv->m_logicalSectorSize;
            }
        }
        if (records.hypervAllocatesAsSource)
            disk->m_allocatedSize = from->m_allocatedSize;
        // Comes after the previous test, so the capacity wins if both flags are set.
        if (records.hypervAllocatesCapacity)
            disk->m_allocatedSize = from->m_capacity;
        // Any other setting keeps the provisioning copied from the source disk above.
        if (records.hypervProvisioning == DiskProvisioning::Thin)
            disk->m_provisioning = 2;
        else if (records.hypervProvisioning == DiskProvisioning::Thick)
            disk->m_provisioning = 1;
        if (records.hypervEachDiskIsOsDisk)
            disk->m_isOsDisk = true;
        // Disks of several source controllers land on one SCSI controller:
        // a place already given goes to the next free one.
        while (takenPlaces.count(disk->m_location))
            ++disk->m_location;
        // Recorded only after a free location was found. Disks asking for 0, 0 and 1 end up at 0,
        // 1 and 2: the second moves to 1 and thereby pushes the third on.
        takenPlaces.insert(disk->m_location);
        vm->m_disks.push_back(disk);
    }
    return vm;
}
