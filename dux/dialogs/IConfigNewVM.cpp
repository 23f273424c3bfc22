/*
 * Holds what the new-VM dialogs share: the source to convert, the names of VMs on the target and
 * helpers for the choice of the OS disk. The constructors set the mode and the required size, and
 * some also read the target's VM names at once. For a source VM, AddSourceDisks must fill the list
 * first, since the other disk helpers rely on the index stored with its entries. Free functions
 * report on the local machine and format sizes.
 */
#include "dux/dialogs/IConfigNewVM.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalInfo.h"

#include <filesystem>
#include <map>

#include <unistd.h>

#include <cwchar>

IMPLEMENT_DYNAMIC(IConfigNewVM, CDialog)

bool MachineBootsByUefi()
{
    // The error_code overload does not throw; a failed lookup counts as no UEFI.
    std::error_code ignored;
    return std::filesystem::exists(PhysicalInfo::RootFolder() + "/sys/firmware/efi", ignored);
}

std::vector<std::pair<uint32_t, std::shared_ptr<PhysicalInfo::DiskInfo>>>
ChosenDisks(const PhysicalInfo::PhysicalDisksInfo* info)
{
    std::vector<std::pair<uint32_t, std::shared_ptr<PhysicalInfo::DiskInfo>>> out;
    if (info == nullptr)
        return out;
    for (const auto& [number, disk] : info->disks) {
        if (!disk)
            continue;
        for (const auto& [path, volume] : disk->volumes) {
            if (volume && volume->selected) {
                // Leaving the volume loop here keeps a disk with several selected volumes from
                // being listed twice.
                out.emplace_back(number, disk);
                break;
            }
        }
    }
    return out;
}

std::wstring FormatByteSize(uint64_t bytes)
{
    static const wchar_t* const units[] = {L"B", L"KB", L"MB", L"GB", L"TB", L"PB", L"EB", L"ZB", L"YB"};
    size_t unit = 0;
    // Integer shifts bring large values down first, then the loop on doubles keeps the fraction.
    // 5368709120 shifts to 5120 in MB, then divides to 5, giving "5.00 GB".
    while (bytes > 1048576) {
        bytes >>= 10;
        ++unit;
    }
    double x = double(bytes);
    while (x > 1000) {
        x *= 1.0 / 1024;
        ++unit;
    }
    wchar_t text[32];
    swprintf(text, 32, x >= 100 ? L"%3.0f " : x >= 10 ? L"%2.1f " : L"%1.2f ", x);
    return text + std::wstring(units[unit < 9 ? unit : 8]);
}

int64_t InstalledMemoryMiB()
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return int64_t(pages) * pageSize / 1024 / 1024;
}

namespace {
constexpr UINT kOVirtDialog = 524; // the oVirt dialog lists the target's VMs in every mode
}

IConfigNewVM::IConfigNewVM(UINT dialogId, VMConverter::IVMConverter* targetConverter,
                           const std::shared_ptr<VMConverter::VM>& sourceVM, int32_t editExisting)
    : CDialog(dialogId), m_targetConverter(targetConverter), m_mode(MODE_VM), m_sourceVM(sourceVM),
      m_editExisting(editExisting)
{
    // Without a source VM the required size stays 0.
    if (m_sourceVM)
        m_requiredSize = VMConverter::RequiredSize(*m_sourceVM);
    if (dialogId == kOVirtDialog)
        InitVMList();
}

IConfigNewVM::IConfigNewVM(UINT dialogId, VMConverter::IVMConverter* targetConverter, const DiskSummary& disk)
    : CDialog(dialogId), m_requiredSize(disk.capacity), m_targetConverter(targetConverter), m_mode(MODE_DISK),
      m_diskSource(disk)
{
    CWaitCursor wait;
    InitVMList();
}

IConfigNewVM::IConfigNewVM(UINT dialogId, VMConverter::IVMConverter* targetConverter,
                           const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize)
    : CDialog(dialogId), m_requiredSize(requiredSize), m_targetConverter(targetConverter), m_mode(MODE_PHYSICAL),
      m_physicalInfo(physicalInfo), m_editExisting(0)
{ }

IConfigNewVM::~IConfigNewVM() = default;

// Appends without clearing, so a second call repeats the names. A failed query is logged and
// whatever entries it delivered are still used.
void IConfigNewVM::InitVMList()
{
    if (m_targetConverter == nullptr)
        return;
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    if (!m_targetConverter->GetVMListInfo(vms)) {
        std::wstring error;
        if (m_targetConverter->GetLastError(error))
            report_error(LogLevel::Error, -1, "ERROR: IConfigNewVM::InitVMList: GetVMListInfo is fail - %s",
                         VMConverter::ToUtf8(error).c_str());
    }
    for (const auto& [id, vm] : vms) {
        if (vm)
            m_targetVMNames.push_back(vm->m_name);
    }
}

void IConfigNewVM::AddSourceDisks(CComboBox& combo) const
{
    if (!m_sourceVM)
        return;
    for (size_t i = 0; i < m_sourceVM->m_disks.size(); ++i) {
        if (!m_sourceVM->m_disks[i])
            continue;
        const int at = combo.AddString(m_sourceVM->m_disks[i]->m_fileName.c_str());
        // Skipped null disks make list position and disk index differ: for disks A, null, B the
        // entries 0 and 1 carry 0 and 2.
        if (at >= 0)
            combo.SetItemData(at, DWORD_PTR(i));
    }
}

int IConfigNewVM::ChosenSourceDisk(CComboBox& combo)
{
    const int at = combo.GetCurSel();
    return at < 0 ? -1 : int(combo.GetItemData(at));
}

bool IConfigNewVM::SelectMarkedSourceDisk(CComboBox& combo) const
{
    if (!m_sourceVM)
        return false;
    for (int at = 0; at < combo.GetCount(); ++at) {
        const size_t i = size_t(combo.GetItemData(at));
        // The range check guards against item data that does not fit the current disk list.
        // Without a marked disk the present choice is left alone.
        if (i < m_sourceVM->m_disks.size() && m_sourceVM->m_disks[i] && m_sourceVM->m_disks[i]->m_isOsDisk) {
            combo.SetCurSel(at);
            return true;
        }
    }
    return false;
}

// An index of -1, as ChosenSourceDisk returns for no choice, clears the mark on every disk. Though
// const, this changes the source VM itself, which other holders of the pointer also see.
void IConfigNewVM::MarkSourceOsDisk(int index) const
{
    if (!m_sourceVM)
        return;
    for (size_t i = 0; i < m_sourceVM->m_disks.size(); ++i)
        if (m_sourceVM->m_disks[i])
            m_sourceVM->m_disks[i]->m_isOsDisk = index >= 0 && i == size_t(index);
}
