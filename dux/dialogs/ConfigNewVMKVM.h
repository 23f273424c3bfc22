// The new-VM dialog of an oVirt target (template 524): name, description,
// storage domain, template, cluster, operating system, boot firmware,
// memory, cores, the system disk and the virtio driver installation;
// GetConfigVM turns the choices into a KVM_VM with its disks. The dialog
// creates nothing on the engine: the conversion job creates the VM.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "dux/dialogs/IConfigNewVM.h"
#include "dux/converters/KVMConverter.h"

#include <map>
#include <vector>

class ConfigNewVMKVM : public IConfigNewVM {
public:
    ConfigNewVMKVM(VMConverter::IVMConverter* target, const std::shared_ptr<VMConverter::VM>& sourceVM,
                   int32_t editExisting);
    ConfigNewVMKVM(VMConverter::IVMConverter* target, const DiskSummary& disk);
    ConfigNewVMKVM(VMConverter::IVMConverter* target,
                   const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);

    void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // ASCII letters and digits, ".", "-" and "_" (an empty name passes).
    static bool IsValidName(const std::wstring& name);
    // The operating systems whose guests can take the virtio drivers.
    const std::vector<std::string>& VirtioSystems() const { return m_virtioSystems; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnOsChange();
    DECLARE_MESSAGE_MAP()

private:
    std::string SelectedOsId() const;

    CToolTipCtrl m_toolTip;
    CComboBox m_storageCombo, m_templateCombo, m_clusterCombo, m_osCombo, m_bootCombo, m_osDiskCombo;
    std::map<std::string, std::string> m_operatingSystems; // label -> identifier
    std::shared_ptr<VMConverter::KVM_VM> m_result;
    std::vector<std::string> m_virtioSystems;
};
