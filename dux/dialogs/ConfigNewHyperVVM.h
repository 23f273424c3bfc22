// The new-VM dialog for Hyper-V (template 504): the user checks the name,
// folder, processors, memory, generation, guest OS, switch and system disk of
// the VM the conversion creates on the host; GetConfigVM builds its VM_HyperV
// with one VHDX (the generation-1 boot disk: VHD on IDE) per disk.
#pragma once

#include "dux/converters/HyperVConverter.h"
#include "dux/dialogs/IConfigNewVM.h"

#include <functional>
#include <map>

class ConfigNewHyperVVM : public IConfigNewVM {
public:
    ConfigNewHyperVVM(VMConverter::IVMConverter* converter, const std::shared_ptr<VMConverter::VM>& sourceVM,
                      int32_t editExisting);
    ConfigNewHyperVVM(VMConverter::IVMConverter* converter, const DiskSummary& disk);
    ConfigNewHyperVVM(VMConverter::IVMConverter* converter,
                      const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);

    void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) override;

    // The host's folder picker: the roots (volume -> its full-size and
    // free-space texts) in, the chosen volume and the folder below it out;
    // false for Cancel.
    using FolderPicker =
        std::function<bool(const std::map<std::wstring, std::pair<std::wstring, std::wstring>>& roots,
                           VMConverter::IVMConverter* converter, std::wstring& volume, std::wstring& folder)>;
    FolderPicker m_folderPicker;

    CString m_processorText;
    CString m_memoryText;
    CString m_networkText;
    CString m_systemDiskText;
    int m_systemDiskSelection = -1;
    CComboBox* m_systemDiskList = nullptr;
    CComboBox* m_networkList = nullptr;
    std::wstring m_hostName;
    int m_generationChoice = 0;
    // Per system-disk entry (in list order, as at OK): the position of its
    // disk in the source description (mode 0: the running count).
    std::vector<int> m_diskPositions;
    bool m_uefiMachine = false; // mode 0: the machine boots by UEFI

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnButtonBrowseClick();
    DECLARE_MESSAGE_MAP()

private:
    std::shared_ptr<VMConverter::VM_HyperV> configureVMToVM();
    void Warn(const char* phrase, const char* line);
};

// "12.5 GB" and the like.
std::wstring HyperVSizeText(uint64_t bytes);
