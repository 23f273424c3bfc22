// The new-VM dialog of a Proxmox target (template 537): name, VM id, storage,
// node, OS family and type, memory, cores, firmware, disk format and
// shrinking; GetConfigVM turns the choices into a ProxmoxVM with its disks.
#pragma once

#include <afxwin.h>

#include "dux/dialogs/IConfigNewVM.h"
#include "dux/converters/ProxmoxConverter.h"

class ConfigNewProxmoxVM : public IConfigNewVM {
public:
    // Mode 2: a source VM (index: of this VM among the VMs of one run; it
    // offsets the suggested id).
    ConfigNewProxmoxVM(VMConverter::IVMConverter* target, const std::shared_ptr<VMConverter::VM>& sourceVM,
                       int32_t editExisting, int32_t index);
    // Mode 1: a single disk.
    ConfigNewProxmoxVM(VMConverter::IVMConverter* target, const DiskSummary& disk);
    // Mode 0: the whole physical machine.
    ConfigNewProxmoxVM(VMConverter::IVMConverter* target,
                       const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);

    void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) override;

    // The name rule: 1 to 63 ASCII letters, digits and "-", a letter or
    // digit at both ends.
    static bool IsValidName(const std::wstring& name);

    CString m_storage, m_node, m_osFamily, m_osLabel;
    std::wstring m_osTypeId;
    std::wstring m_diskFormat = L"raw";
    int32_t m_memoryMB = 0, m_cores = 0, m_vmId = 0;
    int32_t m_index = 0;
    int32_t m_firmwareChoice = 0;
    bool m_shrinkDisks = false;
    Proxmox::OsTypeTable m_osTypes;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnNodeChange();
    afx_msg void OnFamilyChange();
    afx_msg void OnQcow2Click();
    DECLARE_MESSAGE_MAP()

private:
    VMConverter::ProxmoxConverter* Proxmox() const;
    void FillStorages();
    void FillSubtypes();
    std::shared_ptr<VMConverter::ProxmoxVM> Common() const;

    CComboBox m_storageCombo, m_nodeCombo, m_familyCombo, m_subtypeCombo;
};
