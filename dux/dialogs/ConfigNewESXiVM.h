// The new-VM dialog for ESXi (template 516): the user picks the host, the
// datastore folder, name, processors, memory, firmware, guest OS, network,
// SCSI controller type and, for a source VM or the machine, the disk that
// holds the operating system. GetConfigVM builds the VM_ESX that the ESXi
// converter creates, from the stored choices and the source alone.
#pragma once

#include "dux/converters/ESXIConverter.h"
#include "dux/dialogs/IConfigNewVM.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class ConfigNewESXiVM : public IConfigNewVM {
public:
    ConfigNewESXiVM(VMConverter::IVMConverter* converter, const std::shared_ptr<VMConverter::VM>& sourceVM,
                    int32_t editExisting);
    ConfigNewESXiVM(VMConverter::IVMConverter* converter, const DiskSummary& disk);
    ConfigNewESXiVM(VMConverter::IVMConverter* converter,
                    const std::shared_ptr<PhysicalInfo::PhysicalDisksInfo>& physicalInfo, uint64_t requiredSize);

    void GetConfigVM(std::shared_ptr<VMConverter::VM>& outVM) override;

    // The datastore folder picker: the chosen host's datastores and, by
    // datastore name, their full-size and free-space texts in; the chosen
    // datastore's name and the folder in it ("" for its root) out; false for
    // Cancel.
    using FolderPicker =
        std::function<bool(const std::vector<std::shared_ptr<VMConverter::DatastoreESX>>& datastores,
                           const std::map<std::wstring, std::pair<std::wstring, std::wstring>>& texts,
                           VMConverter::IVMConverter* converter, std::wstring& datastore, std::wstring& folder)>;
    FolderPicker m_folderPicker;

    // Shows the stored path of a description opened again; true when its
    // datastore was found under the chosen host.
    bool HandleRestoredVMPath();

    // The choices, as OK stored them.
    CString m_cpuText;
    CString m_memoryText;
    CString m_networkName;
    CString m_scsiTypeName;
    std::string m_guestFamilyKey; // "windowsGuest" or "linuxGuest"
    std::string m_guestSubtype; // the guest's full name
    int32_t m_firmwareChoice = 0; // 0 BIOS, 1 UEFI
    std::string m_selectedHostId; // the chosen host's MoRef value
    // The whole physical machine: the entry of the OS disk list chosen at OK.
    int m_osDiskChoice = -1;
    std::map<std::wstring, int32_t> m_scsiTypes;
    std::map<std::string, std::map<std::string, std::string>> m_guestTable;
    std::vector<std::shared_ptr<VMConverter::Host>> m_hosts;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void onChangeHost();
    afx_msg void OnFamilyChange();
    // Selects the family (1 Windows, 2 Linux) and, when the host lists it,
    // the guest system of that id.
    void selectGuest(int32_t family, const std::string& guestId);
    afx_msg void OnButtonBrowseClick();
    DECLARE_MESSAGE_MAP()

private:
    std::shared_ptr<VMConverter::VM_ESX> configureDiskToVM();
    std::shared_ptr<VMConverter::VM_ESX> configurePhysicalVM();
    std::shared_ptr<VMConverter::VM_ESX> configureVMtoVM();
    std::shared_ptr<VMConverter::VM_ESX> commonPart(const char* op, int32_t& scsiType);
    const VMConverter::HostESX* selectedHost() const;
    void fillScsiTypes();
    void fillNetworks(const char* op, bool onlySelectedHost);
    void enableFolder(bool on);
    void Warn(const char* phrase, const char* line);
};
