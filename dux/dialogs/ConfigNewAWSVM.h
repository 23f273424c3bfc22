// The new-VM dialog of an AWS target (template 547): instance name, the disk that becomes the
// machine image, platform, instance type, subnet, security group and key pair; on OK a VM_AWS
// whose disks carry the bucket and object names the conversion uploads them to.
#pragma once

#include <afxwin.h>

#include "dux/dialogs/IConfigNewVM.h"
#include "dux/converters/AWSConverter.h"

class ConfigNewAWSVM : public IConfigNewVM {
public:
    ConfigNewAWSVM(VMConverter::IVMConverter* target, const std::shared_ptr<VMConverter::VM>& sourceVM,
                   int32_t editExisting);
    ConfigNewAWSVM(VMConverter::IVMConverter* target, const DiskSummary& disk);
    ConfigNewAWSVM(VMConverter::IVMConverter* target,
                   const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);

    void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) override;

    // "dux-converter-bucket-" and a new GUID, in lower case (57 characters); empty when no GUID
    // can be made.
    static std::wstring generateBucketName();
    void FillComboBoxData();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    VMConverter::AWSConverter* Aws() const;
    void Refuse(const char* phrase, const char* line);
    std::wstring Selected(CComboBox* combo) const;

    CFont m_boldFont;
    std::shared_ptr<VMConverter::VM_AWS> m_result;
    CComboBox* m_subnets = nullptr;
    CComboBox* m_groups = nullptr;
    CComboBox* m_keyPairs = nullptr;
    CComboBox* m_disks = nullptr;
    CComboBox* m_platforms = nullptr;
    CComboBox* m_types = nullptr;
};
