/*
 * Holds the setup state shared by the dialogs for a new target VM, with one constructor for each
 * kind of source: a VM record, a single disk or a physical machine. Each constructor sets the
 * mode, and the required size comes from the source or the caller. InitVMList fills
 * m_targetVMNames by querying the target converter while the dialog is still being constructed.
 * The free functions look at the physical side: how this machine booted and which disks have a
 * selected volume.
 */
#include "dux/converters/IConfigNewVM.h"

#include "dux/converters/ConverterKit.h"
#include "dux/disk/Logger.h"
#include "dux/disk/PhysicalInfo.h"

#include <filesystem>
#include <map>

IMPLEMENT_DYNAMIC(IConfigNewVM, CDialog)

bool MachineBootsByUefi()
{
    // Linux has this folder only after a UEFI boot. The error_code overload keeps a failed lookup
    // from throwing, so a failure reads as false.
    std::error_code ignored;
    return std::filesystem::exists(PhysicalInfo::RootFolder() + "/sys/firmware/efi", ignored);
}

std::vector<std::pair<uint32_t, std::shared_ptr<PhysicalInfo::DiskInfo>>> ChosenDisks(
    const PhysicalInfo::PhysicalDisksInfo* info)
{
    std::vector<std::pair<uint32_t, std::shared_ptr<PhysicalInfo::DiskInfo>>> out;
    if (info == nullptr)
        return out;
    for (const auto& [number, disk] : info->disks) {
        if (!disk)
            continue;
        for (const auto& [path, volume] : disk->volumes) {
            if (volume && volume->selected) {
                out.emplace_back(number, disk);
                // One selected volume is enough; without the break, a disk with three of them
                // would be listed three times.
                break;
            }
        }
    }
    return out;
}

namespace {
constexpr UINT kOVirtDialog = 524;  // the oVirt dialog lists the target's VMs in every mode
}

IConfigNewVM::IConfigNewVM(UINT dialogId, VMConverter::IVMConverter* targetConverter,
                           const std::shared_ptr<VMConverter::VM>& sourceVM, int32_t editExisting)
    : CDialog(dialogId), m_targetConverter(targetConverter), m_mode(MODE_VM), m_sourceVM(sourceVM),
      m_editExisting(editExisting)
{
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
                           const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo,
                           uint64_t requiredSize)
    : CDialog(dialogId), m_requiredSize(requiredSize), m_targetConverter(targetConverter), m_mode(MODE_PHYSICAL),
      m_physicalInfo(physicalInfo), m_editExisting(0)
{
}

IConfigNewVM::~IConfigNewVM() = default;

void IConfigNewVM::InitVMList()
{
    if (m_targetConverter == nullptr)
        return;
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    // A false result is logged only when the converter can give a reason: a connected KVMConverter
    // with no VMs and no recorded error adds no log line.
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
