// The new-VM dialog for VirtualBox (template 543): the user checks the name,
// boot type, cores, memory and the exact VirtualBox OS type of the machine
// the conversion creates; GetConfigVM builds its OracleVM with the new media.
#pragma once

#include "dux/dialogs/IConfigNewVM.h"
#include "dux/converters/OracleVBoxConverter.h"

class ConfigNewVBoxVM : public IConfigNewVM {
public:
    ConfigNewVBoxVM(VMConverter::OracleVBoxConverter* converter, const std::shared_ptr<VMConverter::VM>& sourceVM,
                    int32_t editExisting);
    ConfigNewVBoxVM(VMConverter::OracleVBoxConverter* converter, const DiskSummary& disk);
    ConfigNewVBoxVM(VMConverter::OracleVBoxConverter* converter,
                    const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);

    void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) override;

    // The values read at OK.
    int m_memory = 0;
    int m_cpuCount = 0;
    CString m_networkText;
    CString m_networkChoice;
    CString m_osFamilyText;
    CString m_osTypeText;
    int m_guestFamily = 0;
    int m_firmware = 0;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnFamilyChange();
    DECLARE_MESSAGE_MAP()

private:
    VMConverter::OracleVBoxConverter* Converter() const;
    void configureVMToVM(VMConverter::OracleVM& vm);
    void InitPhysical();

    CComboBox* m_osFamilyList = nullptr;
    CComboBox* m_osTypeList = nullptr;
    CComboBox* m_systemDiskList = nullptr;
    CComboBox* m_networkList = nullptr;
};
