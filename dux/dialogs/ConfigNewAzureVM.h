// The new-VM dialog of an Azure target (template 505): name, resource group
// ("Path"), VM size, platform, generation, network interface and OS disk;
// GetConfigVM turns the choices into a VM_Azure with its disks and at most
// one network interface.
#pragma once

#include <afxwin.h>

#include "dux/converters/AzureConverter.h"
#include "dux/dialogs/IConfigNewVM.h"

#include <functional>
#include <map>

class ConfigNewAzureVM : public IConfigNewVM {
public:
    ConfigNewAzureVM(VMConverter::IVMConverter* target, const std::shared_ptr<VMConverter::VM>& sourceVM,
                     int32_t editExisting);
    ConfigNewAzureVM(VMConverter::IVMConverter* target, const DiskSummary& disk);
    ConfigNewAzureVM(VMConverter::IVMConverter* target,
                     const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);

    void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) override;

    // The location picker: the resource groups (name -> the pair of texts
    // shown beside it) in, the chosen group out; false for Cancel. Set by
    // the page that opens the dialog; without one the button does nothing.
    using GroupPicker = std::function<bool(const std::map<std::wstring, std::pair<std::wstring, std::wstring>>& groups,
                                           VMConverter::IVMConverter* converter, std::wstring& group)>;
    GroupPicker m_groupPicker;

    // "Standard_B2s(CPU - 2, memory - 4096 MB)".
    static std::wstring SizeLabel(const std::wstring& name, int64_t cpus, int64_t memoryMB);
    // The index of the size closest to the wanted CPUs and memory (a later
    // size wins a tie); 0 when the list is empty.
    static int BestSize(const std::vector<VMConverter::AzureVMSizeInfo>& sizes, uint32_t cpus, uint32_t memoryMB);
    // The warning phrase of a name the rules refuse (and its log text), or null.
    static const char* NameProblem(const std::wstring& name, const char** logText);

    CComboBox* m_platformList = nullptr;
    CComboBox* m_osDiskList = nullptr;
    CComboBox* m_sizeList = nullptr;
    CComboBox* m_networkList = nullptr;
    int m_generation = 0;
    std::wstring m_location; // the region of the chosen resource group (single disk)
    CString m_sizeText, m_networkText, m_osDiskText;
    int m_osDiskChoice = -1; // mode 2: the OS disk's index in m_sourceVM->m_disks, -1 for none
    int m_firmwareChoice = 0; // 0 BIOS, 1 UEFI
    int m_platformKind = 0; // 1 Windows, 2 Linux, 0 other
    std::wstring m_linuxOnlySize;
    // Mode 0: the machine's memory in MB, its logical processors and its firmware.
    uint32_t m_machineMemoryMB = 1024;
    uint32_t m_machineCpus = 1;
    bool m_uefiMachine = false;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnButtonBrowseClick();
    afx_msg void OnChangeGeneration();
    afx_msg void OnSizeChange();
    DECLARE_MESSAGE_MAP()

private:
    VMConverter::AzureConverter* Azure() const;
    void FillComboBoxData(const std::wstring& group);
    // The interfaces of the group and location that no VM uses; "Create a
    // new Network Interface" when there is none.
    void FillNetworks(const std::wstring& group, const std::wstring& location, const char* warning);
    void FillMatchingSizes(const std::wstring& location, uint32_t cpus, uint32_t memoryMB, int generationFilter);
    void Warn(const char* phrase, const char* line);
};
