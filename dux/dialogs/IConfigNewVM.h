// The base of the new-VM dialogs: one modal dialog per target platform in
// which the user describes the VM that a conversion creates. It holds the
// target converter, the source in one of three forms and the space the copied
// disks will need; GetConfigVM hands the finished description to the wizard.
#pragma once

#include <afxwin.h>

#include "dux/kit/IVMConverter.h"
#include "dux/kit/NewVmRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PhysicalInfo {
class PhysicalDisksInfo;
struct DiskInfo;
} // namespace PhysicalInfo

class IConfigNewVM : public CDialog {
    DECLARE_DYNAMIC(IConfigNewVM)

public:
    // The modes: which source the dialog configures.
    enum : int32_t { MODE_PHYSICAL = 0, MODE_DISK = 1, MODE_VM = 2 };

    // Mode 1: the single source disk as the wizard describes it.
    struct DiskSummary {
        uint64_t usedBytes = 0;
        uint64_t capacity = 0;
        CString path;
    };

    // Mode 2: a source VM, or a target description opened again for editing.
    IConfigNewVM(UINT dialogId, VMConverter::IVMConverter* targetConverter,
                 const std::shared_ptr<VMConverter::VM>& sourceVM, int32_t editExisting);
    // Mode 1: a single disk; reads the target's VM names under the wait cursor.
    IConfigNewVM(UINT dialogId, VMConverter::IVMConverter* targetConverter, const DiskSummary& disk);
    // Mode 0: the whole physical machine.
    IConfigNewVM(UINT dialogId, VMConverter::IVMConverter* targetConverter,
                 const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);
    ~IConfigNewVM() override;

    // After OK: the target description built from the dialog's choices; an
    // empty pointer when none was built.
    virtual void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) = 0;

    // Appends the name of every VM of the target to m_targetVMNames.
    void InitVMList();

    // Mode 2, the OS disk choice: one entry per disk of m_sourceVM (its file name), each
    // carrying the disk's index in m_sourceVM->m_disks, so that disks of one file name (the
    // same name in two folders, two empty drives) stay apart.
    void AddSourceDisks(CComboBox& combo) const;
    // The index in m_sourceVM->m_disks of the chosen entry; -1 when none is chosen.
    static int ChosenSourceDisk(CComboBox& combo);
    // Chooses the entry of the first disk marked as the OS disk; false when none is marked.
    bool SelectMarkedSourceDisk(CComboBox& combo) const;
    // Marks the disk of that index as the OS disk and every other one as not.
    void MarkSourceOsDisk(int index) const;

    uint64_t m_requiredSize = 0;
    VMConverter::IVMConverter* m_targetConverter = nullptr; // not owned
    CString m_vmName;
    CString m_vmPath;
    CString m_osType;
    std::vector<std::wstring> m_targetVMNames;
    int32_t m_mode = MODE_VM;
    DiskSummary m_diskSource;
    std::shared_ptr<VMConverter::VM> m_sourceVM;
    std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> m_physicalInfo;
    int32_t m_editExisting = 0;
    // Mode 2: what a new VM takes of m_sourceVM's records (its platform's
    // row's); null for records no platform has, which make no description.
    const VMConverter::NewVmRecords* m_sourceRecords = nullptr;
};

// What a new-VM dialog is made for: one of the three sources (a single
// disk, a source VM, the whole physical machine).
struct NewVmSource {
    int mode = IConfigNewVM::MODE_DISK;
    IConfigNewVM::DiskSummary disk; // MODE_DISK
    std::shared_ptr<VMConverter::VM> vm; // MODE_VM
    int32_t editExisting = 0; // MODE_VM
    int32_t proxmoxIndex = 0; // MODE_VM, Proxmox
    std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> physical; // MODE_PHYSICAL
    uint64_t usedSize = 0; // MODE_PHYSICAL
};

// The disks of the machine that have a volume chosen for conversion, in
// disk order, with their numbers.
std::vector<std::pair<uint32_t, std::shared_ptr<PhysicalInfo::DiskInfo>>>
ChosenDisks(const PhysicalInfo::PhysicalDisksInfo* info);

// A byte count as the wizard shows sizes: three significant digits and a
// unit from "B" to "YB" (500 B, 1.43 MB, 0.98 KB).
std::wstring FormatByteSize(uint64_t bytes);

// The memory installed in this machine in MiB; 0 when the system does not
// report it.
int64_t InstalledMemoryMiB();

// Whether this machine boots by UEFI (its firmware folder under the root of PhysicalInfo).
bool MachineBootsByUefi();
