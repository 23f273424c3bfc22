// The ESXi new-VM dialog under Xvfb against a converter connected to the
// simulated vSphere host: host choice, lists, the OK refusals, the OS disk by
// position, a description opened again; and the description GetConfigVM
// builds for each source form and platform from the stored choices alone.
#include "dux/dialogs/ConfigNewESXiVM.h"

#include "dux/dialogs/ConfigNewESXiVMResource.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"
#include <mfc_resource.h>
#include <mfc_testing.h>
#include "dux/dialogs/tests/dialog_testing.h"
#include "dux/dialogs/tests/source_records.h"
#include "dux/converters/tests/EsxiTestbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace mfc::testing;
using namespace VMConverter;
using dialogtest::HandRecords;
using dialogtest::Items;

namespace {

using esxi_testbed::Account;
using esxi_testbed::Trusted;

// A source record of any platform: only its type and the base fields count.
struct SourceVM : VM {
    // The platform is a constructor argument, so one record type can run the tests of several
    // platforms. Hyper-V and ESXi sources use their real classes where fields of their own matter.
    explicit SourceVM(PlatformType t) : type(t) { }
    PlatformType getType() const override { return type; }
    PlatformType type;
};
struct PlatformDisk : HardDisk {
    // Source gives a disk the same platform as its VM.
    explicit PlatformDisk(PlatformType t) : type(t) { }
    PlatformType getType() const override { return type; }
    PlatformType type;
};

// Makes a UEFI source with one disk per file name. Each disk is thin, with 8 GiB of capacity and 1
// GiB allocated, so a test can tell from a size which of the two was used. Secure boot is on,
// which makes it visible when a platform's description drops it.
std::shared_ptr<SourceVM> Source(PlatformType type, std::vector<std::wstring> files)
{
    auto vm = std::make_shared<SourceVM>(type);
    vm->m_name = L"web";
    vm->m_cpuCount = 2;
    vm->m_memoryMB = 2048;
    vm->m_firmware = 1;
    vm->m_secureBoot = true;
    for (const auto& file : files) {
        auto disk = std::make_shared<PlatformDisk>(type);
        disk->m_fileName = file;
        disk->m_path = file;
        disk->m_capacity = 8ull << 30;
        disk->m_allocatedSize = 1ull << 30;
        disk->m_provisioning = 2;
        vm->m_disks.push_back(disk);
    }
    return vm;
}

class EsxiDialog : public esxi_testbed::SimulatorSuite {
protected:
    void SetUp() override
    {
        // Checked first because Account dereferences the simulator below; the assertion ends the
        // setup before that.
        ASSERT_NE(sim, nullptr);
        EnableScript();
        ResetScript();
        ASSERT_TRUE(converter.Connection(Account(*sim)));
        std::vector<std::shared_ptr<Datastore>> stores;
        ASSERT_TRUE(converter.GetDatastoreListInfo(stores));
        ASSERT_FALSE(stores.empty());
        // The ESXi converter lists its own datastore type, so the static cast holds. The tests
        // take names and free space from this record instead of fixed numbers.
        datastore = std::static_pointer_cast<DatastoreESX>(stores[0]);
    }
    // Browse picks the folder "vms" of the first datastore.
    void PickFolder(ConfigNewESXiVM& dlg, const wchar_t* folder = L"vms")
    {
        // Replaces the folder browser, which would otherwise wait for a user. It also checks what
        // the dialog passes in: this converter, a non-empty list and the free space text of the
        // datastore. The folder pointer is copied into the lambda, so it must point to text that
        // outlives the dialog, as a literal does.
        dlg.m_folderPicker = [this, folder](const auto& stores, const auto& texts, IVMConverter* c, std::wstring& name,
                                            std::wstring& chosen) {
            EXPECT_EQ(c, &converter);
            EXPECT_FALSE(stores.empty());
            EXPECT_EQ(texts.at(datastore->m_name).second, L"Free space:" + FormatByteSize(datastore->m_freeSpace));
            name = datastore->m_name;
            chosen = folder;
            // True means that a folder was picked; the two output strings carry the choice.
            return true;
        };
    }
    ESXIConverter converter{Trusted()};
    std::shared_ptr<DatastoreESX> datastore;
};

// After the modal run ended with OK: the description the dialog builds.
std::shared_ptr<VM_ESX> Configured(ConfigNewESXiVM& dlg)
{
    // ASSERT macros need a void function, so the failure is recorded by hand and a null pointer
    // returned. Callers stop at their own ASSERT_TRUE(vm).
    if (dlg.DoModal() != IDOK) {
        ADD_FAILURE() << "the dialog did not end with OK";
        return {};
    }
    std::shared_ptr<VM> result;
    // Called after the modal loop has ended and the controls are gone, so the dialog must have
    // stored its choices at OK.
    dlg.GetConfigVM(result);
    return std::dynamic_pointer_cast<VM_ESX>(result);
}

TEST_F(EsxiDialog, SingleHostIsChosenAndTheDescriptionIsCreatedOnTheHost)
{
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts));
    // The rest of the test depends on a single host: it is then chosen without the user and its
    // list is disabled.
    ASSERT_EQ(hosts.size(), 1u);
    const auto& host = static_cast<const HostESX&>(*hosts[0]);
    IConfigNewVM::DiskSummary summary;
    // The used size stays 0, so the 3.00 GB in the path label below can come only from the
    // capacity.
    summary.capacity = 3ull << 30;
    VMConverter::testing::LogCapture log;
    ConfigNewESXiVM dlg(&converter, summary);
    PickFolder(dlg);
    // The handler runs later, inside DoModal, so what it captures by reference must still exist
    // when Configured is called.
    OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
        CString caption;
        d.GetWindowText(caption);
        EXPECT_EQ(std::wstring(caption.GetString()), L"Configuration ESX virtual machine");
        EXPECT_EQ(GetText(&d, IDC_ESX_HOST), host.m_name);
        EXPECT_FALSE(IsEnabled(&d, IDC_ESX_HOST));
        EXPECT_TRUE(IsEnabled(&d, IDC_ESX_BROWSE));
        EXPECT_EQ(GetText(&d, IDC_ESX_NAME), L"MyVM");
        EXPECT_EQ(GetText(&d, IDC_ESX_CPU), L"1");
        EXPECT_EQ(GetText(&d, IDC_ESX_MEMORY), L"1024");
        EXPECT_EQ(GetCheck(&d, IDC_ESX_BIOS), 1);
        EXPECT_TRUE(IsEnabled(&d, IDC_ESX_UEFI));
        EXPECT_EQ(GetText(&d, IDC_ESX_PATH_LABEL), L"Path virtual machine (3.00 GB required):");
        EXPECT_EQ(Items(d, IDC_ESX_OS), (std::vector<std::wstring>{L"Linux", L"Windows"}));
        EXPECT_EQ(Items(d, IDC_ESX_OS_SUBTYPE),
                  (std::vector<std::wstring>{L"Debian GNU/Linux 11 (64-bit)", L"Red Hat Enterprise Linux 8 (64-bit)",
                                             L"Ubuntu Linux (64-bit)"}));
        EXPECT_EQ(Items(d, IDC_ESX_NETWORK), std::vector<std::wstring>{L"VM Network"});
        EXPECT_EQ(Items(d, IDC_ESX_SCSI), (std::vector<std::wstring>{L"BusLogicParallel", L"LsiLogicParallel",
                                                                     L"LsiLogicSAS", L"VMware ParaVirtual"}));
        EXPECT_EQ(GetText(&d, IDC_ESX_SCSI), L"VMware ParaVirtual");
        EXPECT_TRUE(IsEnabled(&d, IDC_ESX_SCSI));
        EXPECT_FALSE(IsVisible(&d, IDC_ESX_OS_DISK));
        EXPECT_FALSE(IsVisible(&d, IDC_ESX_OS_DISK_LABEL));
        // The first OK must be refused: the dialog stays open with one message, and the matching
        // warning is looked up in the log after the run.
        Click(&d, IDOK); // no folder yet
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, L"The virtual machine path is empty.");
        EXPECT_EQ(MessageBoxes()[0].caption, L"Nimbrel Dux Converter");
        Click(&d, IDC_ESX_BROWSE);
        // The text shown has the free space added; the description below must hold the plain path
        // "[datastore] vms/" instead.
        EXPECT_EQ(GetText(&d, IDC_ESX_PATH),
                  L"[" + datastore->m_name + L"] vms (" + FormatByteSize(datastore->m_freeSpace) + L" free)");
        EXPECT_TRUE(IsEnabled(&d, IDOK));
        // Entry 1 is Windows. Changing the family refills the subtype list, and its first system
        // is selected.
        ASSERT_TRUE(Select(&d, IDC_ESX_OS, 1));
        EXPECT_EQ(GetText(&d, IDC_ESX_OS_SUBTYPE), L"Microsoft Windows 10 (64-bit)");
        ASSERT_TRUE(Select(&d, IDC_ESX_OS_SUBTYPE, 2)); // sorted: 10, 7, Server 2019
        // Entry 2 is LsiLogicSAS, whose type number is 0. It appears below as the pair {2, 0}:
        // controller key 2 with type 0.
        ASSERT_TRUE(Select(&d, IDC_ESX_SCSI, 2));
        Click(&d, IDC_ESX_UEFI);
        SetText(&d, IDC_ESX_NAME, L"dialog-vm");
        SetText(&d, IDC_ESX_CPU, L"2");
        SetText(&d, IDC_ESX_MEMORY, L"2048");
        Click(&d, IDOK);
    });
    auto vm = Configured(dlg);
    ASSERT_TRUE(vm);
    EXPECT_TRUE(log.Has("WARNING: ConfigNewESXiVM::OnOK: The virtual machine path is empty."));
    EXPECT_FALSE(vm->m_isExisting);
    EXPECT_EQ(vm->m_name, L"dialog-vm");
    // The folder ends with a slash and does not contain the VM's name; disk paths add the name as
    // a further folder.
    EXPECT_EQ(vm->m_datastorePath, L"[" + datastore->m_name + L"] vms/");
    EXPECT_EQ(vm->m_datastoreName, datastore->m_name);
    EXPECT_EQ(vm->m_location, host.m_name);
    EXPECT_EQ(vm->m_morHost, host.m_morHost);
    EXPECT_EQ(vm->m_morComputeResource, host.m_morComputeResource);
    EXPECT_EQ(vm->m_morDatacenter, host.m_morDatacenter);
    EXPECT_EQ(vm->m_cpuCount, 2);
    EXPECT_EQ(vm->m_memoryMB, 2048);
    EXPECT_EQ(vm->m_firmware, 1);
    EXPECT_TRUE(vm->m_secureBoot);
    // Family 1 is Windows and 2 is Linux.
    EXPECT_EQ(vm->m_guestFamily, 1);
    EXPECT_EQ(vm->m_guestId, "windows2019srv_64Guest");
    // Keys 0 and 1 are the two IDE controllers, of type 4. Key 2 is the SCSI controller and
    // carries the type the user chose.
    EXPECT_EQ(vm->m_controllers, (std::map<int32_t, int32_t>{{0, 4}, {1, 4}, {2, 0}}));
    // A single source disk gives a description without disks, unlike a source VM or the whole
    // machine.
    EXPECT_TRUE(vm->m_disks.empty());
    ASSERT_EQ(vm->m_networks.size(), 1u);
    EXPECT_EQ(vm->m_networks[0]->m_name, L"VM Network");
    EXPECT_EQ(std::static_pointer_cast<NetworkESX>(vm->m_networks[0])->m_morHost, host.m_morHost);

    // The host takes the description as it stands.
    std::wstring id;
    // Creating the VM checks that the host accepts the values, not just that the dialog stored
    // them. The list is then read again, so the comparison uses the host's own record. An id
    // missing from it makes at() throw and fails the test.
    ASSERT_TRUE(converter.CreateVM(vm, id)) << ToUtf8(converter.lastError());
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter.GetVMListInfo(vms));
    auto created = std::dynamic_pointer_cast<VM_ESX>(vms.at(id));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->m_name, L"dialog-vm");
    EXPECT_EQ(created->m_cpuCount, 2);
    EXPECT_EQ(created->m_firmware, 1);
    EXPECT_EQ(created->m_controllers.at(2), 0);
}

TEST_F(EsxiDialog, OkRefusesBadEntries)
{
    // Most cases break one rule and keep the other fields valid, so the expected message is the
    // only one that can appear. The limits are tested on both sides: 80 and 81 characters, 32 and
    // 33 processors, and 0 below the lowest count.
    struct Case {
        std::wstring name;
        const wchar_t* cpu;
        const wchar_t* memory;
        const wchar_t* message; // null: accepted
    } cases[] = {
        {std::wstring(80, L'n'), L"32", L"2048", nullptr},
        {std::wstring(81, L'n'), L"1", L"1024", L"There must be no more than 80 characters in the name."},
        {L"", L"1", L"1024", L"Name is empty."},
        {L"vm", L"0", L"1024", L"The number of processors must be from 1 to 32."},
        {L"vm", L"33", L"1024", L"The number of processors must be from 1 to 32."},
        {L"vm", L"4a", L"1024", L"The number of processors must be a number."},
        {L"vm", L"1", L"1000", L"The memory of the virtual machine must be aligned to 1024 boundary."},
        {L"vm", L"1", L"2G", L"The memory size must be a number."},
        {L"vm", L"1", L"", nullptr}, // no memory text reads as 0
    };
    // A capacity of 0 needs no space, so the datastore cannot be the cause of a refusal.
    IConfigNewVM::DiskSummary summary;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name.size() << " " << ToUtf8(c.cpu) << " " << ToUtf8(c.memory));
        ResetScript();
        // Each case gets its own dialog and a cleared script, so no text or message is carried
        // over from the case before.
        ConfigNewESXiVM dlg(&converter, summary);
        PickFolder(dlg);
        OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
            Click(&d, IDC_ESX_BROWSE);
            SetText(&d, IDC_ESX_NAME, c.name.c_str());
            SetText(&d, IDC_ESX_CPU, c.cpu);
            SetText(&d, IDC_ESX_MEMORY, c.memory);
            dialogtest::OkOrRefusal(d, c.message);
        });
        if (c.message) {
            // A refused OK leaves the dialog open, and the run must then end with Cancel.
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
            continue;
        }
        auto vm = Configured(dlg);
        ASSERT_TRUE(vm);
        EXPECT_EQ(vm->m_name, c.name);
        EXPECT_EQ(vm->m_cpuCount, std::stoi(c.cpu));
    }
}

TEST_F(EsxiDialog, OsDiskIsChosenByPositionAndDisksBecomeVmdkFiles)
{
    // The names are not in alphabetical order, and the first and last differ only in their
    // extension. A sorted list or a comparison of bare names would pick the wrong disk.
    auto source = Source(PROXMOX, {L"zeta.qcow2", L"alpha.raw", L"zeta.vhdx"});
    ConfigNewESXiVM dlg(&converter, source, 0);
    HandRecords(dlg);
    PickFolder(dlg, L"");
    OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_ESX_NAME), L"web");
        // The source boots by UEFI, so that button is set and neither can be changed.
        EXPECT_EQ(GetCheck(&d, IDC_ESX_UEFI), 1);
        EXPECT_FALSE(IsEnabled(&d, IDC_ESX_BIOS));
        EXPECT_FALSE(IsEnabled(&d, IDC_ESX_UEFI));
        EXPECT_TRUE(IsVisible(&d, IDC_ESX_OS_DISK));
        // In disk order, whatever the names' order.
        EXPECT_EQ(Items(d, IDC_ESX_OS_DISK), (std::vector<std::wstring>{L"zeta.qcow2", L"alpha.raw", L"zeta.vhdx"}));
        EXPECT_EQ(GetText(&d, IDC_ESX_OS_DISK), L"zeta.qcow2");
        // Three thin disks with 1 GiB allocated each need 3 GiB; their capacities would add up to
        // 24.
        EXPECT_EQ(GetText(&d, IDC_ESX_PATH_LABEL), L"Path virtual machine (3.00 GB required):");
        ASSERT_TRUE(Select(&d, IDC_ESX_OS_DISK, 2));
        Click(&d, IDC_ESX_BROWSE);
        Click(&d, IDOK);
    });
    auto vm = Configured(dlg);
    ASSERT_TRUE(vm);
    // The choice is written back to the source's disks, where GetConfigVM finds it, and the mark
    // below must sit at the same position in the new description.
    EXPECT_FALSE(source->m_disks[0]->m_isOsDisk);
    EXPECT_TRUE(source->m_disks[2]->m_isOsDisk);
    // The datastore's root: the folder named after the VM directly under it.
    EXPECT_EQ(vm->m_datastorePath, L"[" + datastore->m_name + L"] ");
    EXPECT_EQ(vm->m_datastoreName, datastore->m_name);
    ASSERT_EQ(vm->m_disks.size(), 3u);
    // An empty folder means the datastore's root, so the VM's folder follows the bracketed name
    // directly.
    const std::wstring folder = L"[" + datastore->m_name + L"] web/";
    EXPECT_EQ(vm->m_disks[0]->m_path, folder + L"zeta.vmdk");
    EXPECT_EQ(vm->m_disks[1]->m_path, folder + L"alpha.vmdk");
    EXPECT_EQ(vm->m_disks[2]->m_path, folder + L"zeta.vmdk"); // the job makes same names unique
    EXPECT_EQ(vm->m_disks[1]->m_fileName, L"alpha.vmdk");
    EXPECT_FALSE(vm->m_disks[0]->m_isOsDisk);
    EXPECT_TRUE(vm->m_disks[2]->m_isOsDisk);
}

TEST_F(EsxiDialog, IdeOnlySourcesShowNoScsiChoice)
{
    // Two sources without SCSI controllers: a VirtualBox record, whose platform decides this, and
    // a Hyper-V record, whose controller counts do. Only the choice is withheld: a VirtualBox
    // description still gets a controller at key 2.
    auto vbox = Source(VBOX, {L"disk.vdi"});
    auto hyperv = std::make_shared<VM_HyperV>();
    hyperv->m_ideControllerCount = 2;
    hyperv->m_scsiControllerCount = 0;
    for (const auto& source : std::vector<std::shared_ptr<VM>>{vbox, hyperv}) {
        ConfigNewESXiVM dlg(&converter, source, 0);
        HandRecords(dlg);
        OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
            EXPECT_EQ(Items(d, IDC_ESX_SCSI),
                      std::vector<std::wstring>{L"Not Supported. Input VM uses IDE controllers."});
            EXPECT_FALSE(IsEnabled(&d, IDC_ESX_SCSI));
            // Closes the dialog without the checks of OK, since no folder was picked.
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
}

TEST_F(EsxiDialog, DescriptionOpenedAgainShowsItsChoices)
{
    // A description configured earlier for this host.
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts));
    auto earlier = std::make_shared<VM_ESX>();
    earlier->m_name = L"again";
    earlier->m_cpuCount = 4;
    earlier->m_memoryMB = 4096;
    earlier->m_guestFamily = 2;
    earlier->m_guestId = "ubuntu64Guest";
    earlier->m_datastorePath = L"[" + datastore->m_name + L"] old/";
    // The SCSI controller has type 1, which the list must show as LsiLogicParallel.
    earlier->m_controllers = {{0, 4}, {1, 4}, {2, 1}};
    for (int i = 0; i < 2; ++i) {
        auto disk = std::make_shared<HardDiskESX>();
        disk->m_fileName = L"again_" + std::to_wstring(i) + L".vmdk";
        disk->m_path = earlier->m_datastorePath + L"again/" + disk->m_fileName;
        disk->m_capacity = 1ull << 30;
        disk->m_provisioning = 1;
        disk->m_controllerKey = 2;
        disk->m_unitNumber = i;
        // The second disk is the system disk, so selecting the first entry by default would be
        // noticed.
        disk->m_isOsDisk = i == 1;
        earlier->m_disks.push_back(disk);
    }
    // The last argument marks the record as an earlier description to edit, not as a source to
    // convert.
    ConfigNewESXiVM dlg(&converter, earlier, 1);
    HandRecords(dlg);
    OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
        // No folder is picked in this test: the path comes from the description, and the free
        // space from the datastore named in its brackets. OK must be usable without browsing.
        EXPECT_EQ(GetText(&d, IDC_ESX_PATH),
                  earlier->m_datastorePath + L" (" + FormatByteSize(datastore->m_freeSpace) + L" free)");
        EXPECT_EQ(GetText(&d, IDC_ESX_OS_DISK), L"again_1.vmdk");
        EXPECT_EQ(GetText(&d, IDC_ESX_OS), L"Linux");
        EXPECT_EQ(GetText(&d, IDC_ESX_OS_SUBTYPE), L"Ubuntu Linux (64-bit)");
        EXPECT_EQ(GetText(&d, IDC_ESX_SCSI), L"LsiLogicParallel");
        EXPECT_TRUE(IsEnabled(&d, IDOK));
        // Entry 3 is VMware ParaVirtual, type 3. Only key 2 may change in the controllers below;
        // the IDE entries stay at 4.
        ASSERT_TRUE(Select(&d, IDC_ESX_SCSI, 3));
        Click(&d, IDOK);
    });
    auto vm = Configured(dlg);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_guestId, "ubuntu64Guest");
    EXPECT_EQ(vm->m_controllers, (std::map<int32_t, int32_t>{{0, 4}, {1, 4}, {2, 3}}));
    ASSERT_EQ(vm->m_disks.size(), 2u);
    // Its disks keep their places and names.
    EXPECT_EQ(vm->m_disks[1]->m_path, earlier->m_datastorePath + L"again/again_1.vmdk");
    EXPECT_EQ(std::static_pointer_cast<HardDiskESX>(vm->m_disks[1])->m_unitNumber, 1);
    EXPECT_EQ(vm->m_disks[1]->m_allocatedSize, 1ull << 30); // thick: the capacity
    EXPECT_TRUE(vm->m_disks[1]->m_isOsDisk);
}

TEST_F(EsxiDialog, DatastoreWithTooLittleSpaceDisablesOk)
{
    auto source = Source(AZURE, {L"os.vhd"});
    source->m_disks[0]->m_provisioning = 1;
    // One byte more than the datastore has free. The disk is set to thick first, because a thin
    // one would be counted by its allocated size and would fit.
    source->m_disks[0]->m_capacity = datastore->m_freeSpace + 1;
    ConfigNewESXiVM dlg(&converter, source, 0);
    HandRecords(dlg);
    PickFolder(dlg);
    OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
        Click(&d, IDC_ESX_BROWSE);
        EXPECT_FALSE(IsEnabled(&d, IDOK));
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(EsxiDialog, WholeMachineListsItsChosenDisks)
{
    // Disks 0 and 3 are chosen and disk 1 is not. The gap in the numbers lets the test tell a
    // disk's number from its position in the list.
    auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    auto disk = [](int64_t size, bool selected) { return dialogtest::PhysicalDisk(size, selected); };
    info->disks[0] = disk(1 << 30, true);
    info->disks[1] = disk(2 << 30, false);
    info->disks[3] = disk(3ll << 30, true);
    info->systemDiskIsGPT = 1;
    // The required size is given by the caller: 1 GiB and 3 GiB for the two chosen disks.
    ConfigNewESXiVM dlg(&converter, info, 4ull << 30);
    PickFolder(dlg);
    OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_ESX_NAME), L"MyPC");
        EXPECT_EQ(GetText(&d, IDC_ESX_CPU), L"4");
        EXPECT_EQ(GetText(&d, IDC_ESX_MEMORY), L"4096");
        EXPECT_EQ(Items(d, IDC_ESX_OS_DISK), (std::vector<std::wstring>{L"HDD0", L"HDD3"}));
        EXPECT_EQ(GetCheck(&d, IDC_ESX_UEFI), 1);
        EXPECT_FALSE(IsEnabled(&d, IDC_ESX_BIOS));
        // Entry 1 of the list is disk 3, so the dialog has to map the position back to the disk.
        ASSERT_TRUE(Select(&d, IDC_ESX_OS_DISK, 1));
        Click(&d, IDC_ESX_BROWSE);
        Click(&d, IDOK);
    });
    auto vm = Configured(dlg);
    ASSERT_TRUE(vm);
    ASSERT_EQ(vm->m_disks.size(), 2u);
    auto hdd3 = std::static_pointer_cast<HardDiskESX>(vm->m_disks[1]);
    EXPECT_EQ(hdd3->m_path, L"[" + datastore->m_name + L"] vms/MyPC/HDD3.vmdk");
    EXPECT_EQ(hdd3->m_fileName, L"HDD3.vmdk");
    EXPECT_EQ(hdd3->m_controllerKey, 2);
    // The unit is the disk's number, 3, and not its position among the chosen disks, which is 1.
    EXPECT_EQ(hdd3->m_unitNumber, 3);
    EXPECT_EQ(hdd3->m_capacity, 3ull << 30);
    EXPECT_EQ(hdd3->m_provisioning, 2);
    EXPECT_TRUE(hdd3->m_isOsDisk); // the chosen entry
    EXPECT_FALSE(vm->m_disks[0]->m_isOsDisk);
    EXPECT_EQ(vm->m_firmware, 1);
    EXPECT_TRUE(vm->m_secureBoot);
    EXPECT_EQ(vm->m_guestFamily, 1);
    // The machine's memory, not the field's.
    EXPECT_EQ(vm->m_memoryMB, InstalledMemoryMiB() > 0 ? InstalledMemoryMiB() : 4096);
}

TEST_F(EsxiDialog, LayoutFollowsTheTemplate)
{
    IConfigNewVM::DiskSummary summary;
    // The positions do not depend on the source, so an empty summary is enough.
    ConfigNewESXiVM dlg(&converter, summary);
    dialogtest::ExpectLayoutOfTemplate(dlg, IDD_CONFIG_NEW_ESX_VM);
}

TEST_F(EsxiDialog, ScreenshotIsWritten)
{
    auto source = Source(ESXI, {L"web.vmdk", L"web_1.vmdk"});
    ConfigNewESXiVM dlg(&converter, source, 0);
    HandRecords(dlg);
    PickFolder(dlg);
    OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
        // Browse runs first so that the picture shows a filled path. The dialog is then cancelled,
        // as no description is needed.
        Click(&d, IDC_ESX_BROWSE);
        EXPECT_FALSE(SaveScreenshot(&d, L"ConfigNewESXiVM").empty());
        Click(&d, IDCANCEL);
    });
    dlg.DoModal();
}

// A vCenter with several hosts: nothing is chosen until the user picks a
// host, and then only that host's networks are offered.
TEST(EsxiDialogSeveralHosts, BrowseWaitsForTheHost)
{
    // This test does not use the fixture, because it needs a simulator of its own in vCenter mode.
    // It therefore has to prepare the script and the connection itself.
    EnableScript();
    ResetScript();
    vcsim::Simulator vpx;
    // The mode is set before the start, so the converter meets a vCenter from its first request.
    vpx.setVCenter(true);
    ASSERT_TRUE(vpx.start()) << vpx.error();
    ESXIConverter converter(Trusted());
    ASSERT_TRUE(converter.Connection(Account(vpx)));
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts));
    // The test selects the second host by index, so at least two must exist.
    ASSERT_GE(hosts.size(), 2u);
    std::vector<std::shared_ptr<Network>> networks;
    ASSERT_TRUE(converter.GetNetworkListInfo(networks));
    const auto& second = static_cast<const HostESX&>(*hosts[1]);
    // The names of the second host's networks, sorted as the list shows them.
    std::vector<std::wstring> wanted;
    for (const auto& n : networks)
        if (std::static_pointer_cast<NetworkESX>(n)->m_morHost == second.m_morHost)
            wanted.push_back(n->m_name);
    std::sort(wanted.begin(), wanted.end());
    // Without this check, an empty list in the dialog would match an empty expectation.
    ASSERT_FALSE(wanted.empty());

    IConfigNewVM::DiskSummary summary;
    ConfigNewESXiVM dlg(&converter, summary);
    OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
        EXPECT_TRUE(IsEnabled(&d, IDC_ESX_HOST));
        EXPECT_EQ(Items(d, IDC_ESX_HOST).size(), hosts.size());
        EXPECT_EQ(GetText(&d, IDC_ESX_HOST), L"");
        EXPECT_FALSE(IsEnabled(&d, IDC_ESX_BROWSE));
        EXPECT_FALSE(IsEnabled(&d, IDC_ESX_PATH));
        EXPECT_TRUE(Items(d, IDC_ESX_NETWORK).empty());
        // Choosing the host is what enables Browse and fills the network list, which was empty
        // until then.
        ASSERT_TRUE(Select(&d, IDC_ESX_HOST, 1));
        EXPECT_TRUE(IsEnabled(&d, IDC_ESX_BROWSE));
        EXPECT_EQ(Items(d, IDC_ESX_NETWORK), wanted);
        Click(&d, IDOK); // still no folder
        ASSERT_EQ(MessageBoxes().size(), 1u);
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The run was cancelled and the id is still there: the dialog records the host when it is
    // selected, not at OK.
    EXPECT_EQ(dlg.m_selectedHostId, second.m_morHost.value);
}

// GetConfigVM from stored choices, per source platform: no dialog is shown.
namespace {

// Holds the description together with its disks cast to the ESXi type, so that tests can read the
// controller key and unit number directly.
struct Built {
    std::shared_ptr<VM_ESX> vm;
    std::vector<std::shared_ptr<HardDiskESX>> disks;
};

// Sets the members that a finished dialog would have stored and asks for the description at once.
// The converter is null, which shows that this step does not use the target.
Built Build(const std::shared_ptr<VM>& source, int32_t editExisting = 0)
{
    ConfigNewESXiVM dlg(nullptr, source, editExisting);
    HandRecords(dlg);
    // The VM name and the folder both contain a dot, so code that took the first dot of the whole
    // path as the start of the extension would cut the path too early.
    dlg.m_vmName = L"new.vm";
    dlg.m_vmPath = L"[ds1] dir.x/";
    dlg.m_cpuText = L"2";
    dlg.m_memoryText = L"4096";
    dlg.m_scsiTypeName = L"VMware ParaVirtual";
    // The map turns the chosen name into a type number. The name set above gives 3, the value most
    // expectations below have at key 2.
    dlg.m_scsiTypes = {
        {L"BusLogicParallel", 2}, {L"LsiLogicParallel", 1}, {L"LsiLogicSAS", 0}, {L"VMware ParaVirtual", 3}};
    // The guest id is found in two steps: the family key selects the table and the subtype name
    // selects "ubuntu64Guest" in it.
    dlg.m_guestFamilyKey = "linuxGuest";
    dlg.m_guestSubtype = "Ubuntu Linux (64-bit)";
    dlg.m_guestTable = {{"linuxGuest", {{"Ubuntu Linux (64-bit)", "ubuntu64Guest"}}}};
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    Built b;
    b.vm = std::dynamic_pointer_cast<VM_ESX>(out);
    // A source that cannot be converted gives no description, and the disk list then stays empty.
    if (b.vm)
        for (const auto& d : b.vm->m_disks)
            b.disks.push_back(std::static_pointer_cast<HardDiskESX>(d));
    return b;
}

} // namespace

TEST(EsxiDescription, EachSourcePlatformByItsRow)
{
    using Controllers = std::map<int32_t, int32_t>;
    // Each row holds what differs between platforms. KVM has type 3 at keys 0 and 1 too, and
    // VirtualBox has type 0 at key 2 although type 3 was chosen. AWS and KVM make the thick first
    // disk thin. Only Azure keeps the source's secure boot.
    struct Case {
        PlatformType type;
        Controllers controllers;
        int provisioning; // of the first disk
        bool secureBoot;
    } cases[] = {
        // clang-format off
        {AZURE, {{0, 4}, {1, 4}, {2, 3}}, 1, true},
        {AWS, {{0, 4}, {1, 4}, {2, 3}}, 2, false},
        {KVM, {{0, 3}, {1, 3}, {2, 3}}, 2, false},
        {VBOX, {{0, 4}, {1, 4}, {2, 0}}, 1, false},
        {PROXMOX, {{0, 4}, {1, 4}, {2, 3}}, 1, false},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        // One name has two dots and the other none, which covers both ways of getting the new
        // extension.
        auto source = Source(c.type, {L"a.disk.vhdx", L"b"});
        source->m_disks[0]->m_provisioning = 1; // thick: counts its capacity
        const Built b = Build(source);
        ASSERT_TRUE(b.vm);
        EXPECT_EQ(b.vm->m_controllers, c.controllers);
        EXPECT_EQ(b.vm->m_secureBoot, c.secureBoot);
        EXPECT_EQ(b.vm->m_firmware, 1);
        EXPECT_EQ(b.vm->m_guestFamily, 2);
        EXPECT_EQ(b.vm->m_guestId, "ubuntu64Guest");
        EXPECT_EQ(b.vm->m_datastoreName, L"ds1");
        // These platforms have no values of their own here, so the defaults apply; an ESXi source
        // keeps its own, as a later test shows.
        EXPECT_EQ(b.vm->m_coresPerSocket, 1);
        EXPECT_EQ(b.vm->m_videoRamKB, 4096);
        ASSERT_EQ(b.disks.size(), 2u);
        // The extension after the last dot becomes vmdk (AWS: of the volume's path).
        EXPECT_EQ(b.disks[0]->m_path, L"[ds1] dir.x/new.vm/a.disk.vmdk");
        EXPECT_EQ(b.disks[1]->m_path, L"[ds1] dir.x/new.vm/b.vmdk"); // no dot: ".vmdk" appended
        EXPECT_EQ(b.disks[1]->m_fileName, L"b.vmdk");
        EXPECT_EQ(b.disks[0]->m_provisioning, c.provisioning);
        // The size follows the source's provisioning, not the description's: the AWS disk is
        // described as thin and still counts its full 8 GiB. The second disk is thin in the source
        // and counts 1 GiB.
        EXPECT_EQ(b.disks[0]->m_allocatedSize, 8ull << 30);
        EXPECT_EQ(b.disks[1]->m_allocatedSize, 1ull << 30);
        for (int i = 0; i < 2; ++i) {
            // Both disks go to the SCSI controller, with their position as the unit number.
            EXPECT_EQ(b.disks[size_t(i)]->m_controllerKey, 2);
            EXPECT_EQ(b.disks[size_t(i)]->m_unitNumber, i);
        }
    }
}

TEST(EsxiDescription, AwsVolumesBecomeFilesNamedAfterTheirIds)
{
    // The file names are device names with slashes, which would add folders to the path. The
    // volume id in m_path is used instead.
    auto source = Source(AWS, {L"/dev/sda1", L"/dev/sdf"});
    source->m_disks[0]->m_path = L"vol-0a1";
    source->m_disks[1]->m_path = L"vol-0b2";
    VMConverter::testing::LogCapture log;
    const Built b = Build(source);
    ASSERT_EQ(b.disks.size(), 2u);
    EXPECT_EQ(b.disks[0]->m_path, L"[ds1] dir.x/new.vm/vol-0a1.vmdk");
    EXPECT_EQ(b.disks[1]->m_path, L"[ds1] dir.x/new.vm/vol-0b2.vmdk");
    // A volume id has no extension, so this warning is expected here. It shows the path as it was
    // before ".vmdk" was added.
    EXPECT_TRUE(log.Has("WARNING: ConfigNewESXiVM::configureVMtoVM: Don't finded . in [ds1] dir.x/new.vm/vol-0a1"));
}

TEST(EsxiDescription, HyperVKeepsItsControllersAndPlaces)
{
    auto source = std::make_shared<VM_HyperV>();
    source->m_ideControllerCount = 2;
    source->m_scsiControllerCount = 1;
    source->m_secureBoot = true;
    // Pairs of controller number and location. The second disk's location, 3, differs from its
    // position, 1, so numbering by position would be noticed.
    const std::pair<int, int> places[] = {{0, 0}, {2, 3}};
    for (const auto& [controller, location] : places) {
        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_fileName = L"d" + std::to_wstring(location) + L".vhdx";
        disk->m_controllerNumber = controller;
        disk->m_location = location;
        // 1 MiB of capacity with 1 KiB allocated; the thin disk must count the smaller value.
        disk->m_capacity = 1 << 20;
        disk->m_allocatedSize = 1 << 10;
        disk->m_provisioning = 2;
        source->m_disks.push_back(disk);
    }
    const Built b = Build(source);
    ASSERT_TRUE(b.vm);
    // Two IDE controllers take keys 0 and 1, and the one SCSI controller takes key 2 with the
    // chosen type 3.
    EXPECT_EQ(b.vm->m_controllers, (std::map<int32_t, int32_t>{{0, 4}, {1, 4}, {2, 3}}));
    EXPECT_TRUE(b.vm->m_secureBoot);
    ASSERT_EQ(b.disks.size(), 2u);
    // The controller number becomes the key and the location becomes the unit.
    EXPECT_EQ(b.disks[0]->m_controllerKey, 0);
    EXPECT_EQ(b.disks[0]->m_unitNumber, 0);
    EXPECT_EQ(b.disks[1]->m_controllerKey, 2);
    EXPECT_EQ(b.disks[1]->m_unitNumber, 3);
    EXPECT_EQ(b.disks[1]->m_path, L"[ds1] dir.x/new.vm/d3.vmdk");
    EXPECT_EQ(b.disks[1]->m_allocatedSize, 1u << 10);
}

TEST(EsxiDescription, ScsiUnitSevenIsTheControllers)
{
    std::vector<std::wstring> files;
    // Seventeen disks are the least that pass both limits: position 7 meets the unit kept for the
    // controller itself, and position 16 lies beyond the last unit, 15.
    for (int i = 0; i < 17; ++i)
        files.push_back(L"d" + std::to_wstring(i) + L".img");
    const Built b = Build(Source(PROXMOX, files));
    ASSERT_EQ(b.disks.size(), 17u);
    // Collects pairs of controller and unit. If two disks shared a place the set would hold fewer
    // than 17.
    std::set<std::pair<int, int>> places;
    for (const auto& d : b.disks) {
        EXPECT_NE(d->m_unitNumber, 7);
        EXPECT_LE(d->m_unitNumber, 15);
        places.insert({d->m_controllerKey, d->m_unitNumber});
    }
    EXPECT_EQ(places.size(), 17u);
    // Units 0-6 and 8-15 keep their disk's position; the 8th and the 17th
    // disk go to a second controller of the chosen type.
    EXPECT_EQ(b.disks[6]->m_unitNumber, 6);
    EXPECT_EQ(b.disks[8]->m_unitNumber, 8);
    EXPECT_EQ(b.disks[7]->m_controllerKey, 3);
    EXPECT_EQ(b.disks[7]->m_unitNumber, 0);
    EXPECT_EQ(b.disks[16]->m_controllerKey, 3);
    EXPECT_EQ(b.disks[16]->m_unitNumber, 1);
    // The first 3 is the controller's key and the second is its type, VMware ParaVirtual.
    EXPECT_EQ(b.vm->m_controllers.at(3), 3);
}

TEST(EsxiDescription, EsxiSourceKeepsItsHardwareAndEditingSetsTheScsiType)
{
    auto source = std::make_shared<VM_ESX>();
    source->m_name = L"src";
    // Values other than the defaults of 1 core per socket and 4096 KB, so that a default in the
    // result would show.
    source->m_coresPerSocket = 2;
    source->m_videoRamKB = 8192;
    source->m_displayCount = 2;
    source->m_secureBoot = true;
    // Two SCSI controllers of types 1 and 2, neither of them the chosen 3. Key 6 holds 0, which is
    // also a SCSI type number, and must not change: the types are replaced by key, not by value.
    source->m_controllers = {{0, 4}, {1, 4}, {2, 1}, {3, 2}, {6, 0}};
    auto disk = std::make_shared<HardDiskESX>();
    disk->m_fileName = L"src.vmdk";
    // Counted by position this disk would be at key 2, unit 0, so finding it at key 3, unit 9
    // proves that its place was kept.
    disk->m_controllerKey = 3;
    disk->m_unitNumber = 9;
    disk->m_isOsDisk = true;
    source->m_disks.push_back(disk);
    // The same source is used as a VM to convert and as a description to edit. The disk's place is
    // equal in both, and only editing applies the chosen type to the controllers at keys 2 and 3.
    for (int edit : {0, 1}) {
        SCOPED_TRACE(edit);
        const Built b = Build(source, edit);
        ASSERT_TRUE(b.vm);
        EXPECT_EQ(b.vm->m_coresPerSocket, 2);
        EXPECT_EQ(b.vm->m_videoRamKB, 8192);
        EXPECT_EQ(b.vm->m_displayCount, 2);
        EXPECT_TRUE(b.vm->m_secureBoot);
        EXPECT_EQ(b.vm->m_controllers,
                  edit ? (std::map<int32_t, int32_t>{{0, 4}, {1, 4}, {2, 3}, {3, 3}, {6, 0}}) : source->m_controllers);
        ASSERT_EQ(b.disks.size(), 1u);
        EXPECT_EQ(b.disks[0]->m_controllerKey, 3);
        EXPECT_EQ(b.disks[0]->m_unitNumber, 9);
        EXPECT_TRUE(b.disks[0]->m_isOsDisk);
        EXPECT_EQ(b.disks[0]->m_path, L"[ds1] dir.x/new.vm/src.vmdk");
    }
}

TEST(EsxiDescription, BadPathsAndSourcesAreLogged)
{
    // A platform number without a row. The result is a null description and a logged error with
    // the number, not an exception.
    struct Other : VM {
        PlatformType getType() const override { return PlatformType(9); }
    };
    VMConverter::testing::LogCapture log;
    EXPECT_FALSE(Build(std::make_shared<Other>()).vm);
    EXPECT_TRUE(log.Has("ERROR: ConfigNewESXiVM::configureVMtoVM: Input vm type is fail - 9"));

    // Only the path is set, and it has no bracketed datastore name. The name stays empty with a
    // warning, but the description is still built.
    ConfigNewESXiVM dlg(nullptr, Source(AZURE, {}), 0);
    HandRecords(dlg);
    dlg.m_vmPath = L"ds1/dir";
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::static_pointer_cast<VM_ESX>(out)->m_datastoreName.empty());
    EXPECT_TRUE(log.Has("WARNING: ConfigNewESXiVM::configureVMtoVM: datastoreName is fail - ds1/dir"));
    // Nothing chosen: the SCSI type is LSI Logic SAS, no network, no guest id.
    EXPECT_EQ(std::static_pointer_cast<VM_ESX>(out)->m_controllers.at(2), 0);
    EXPECT_TRUE(out->m_networks.empty());
    EXPECT_TRUE(std::static_pointer_cast<VM_ESX>(out)->m_guestId.empty());
}

TEST(EsxiDescription, FormatByteSizeTable)
{
    // A value moves to the next unit before it needs four digits: 1001 is shown as 1001 / 1024 =
    // 0.98 KB, while 500 stays in bytes. 1500000 / 1048576 gives 1.43 MB. The largest 64-bit value
    // is just under 2^64, which rounds to 16.0 EB.
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0, L"0.00 B"},        {500, L"500 B"},          {1001, L"0.98 KB"},  {1500000, L"1.43 MB"},
        {1048577, L"1.00 MB"}, {3ull << 30, L"3.00 GB"}, {~0ull, L"16.0 EB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

// A source of another platform whose guest is Windows (a VirtualBox type
// such as Windows10_64) is proposed as a Windows guest with the host's
// 64-bit Windows id; a Linux source as a Linux guest.
TEST_F(EsxiDialog, TheSourcesGuestFamilyIsProposed)
{
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts)); // the host's guest table comes with its host
    const auto table = converter.guestOsTable();
    struct Case {
        int32_t family;
        const wchar_t* shown;
        const char* key;
    } cases[] = {{1, L"Windows", "windowsGuest"}, {2, L"Linux", "linuxGuest"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // The source is an empty VirtualBox guest as far as its system is concerned; only the
        // family set on the next line can lead to the proposal.
        auto source = Source(VBOX, {L"disk.vdi"});
        source->m_guestFamily = c.family;
        // The name the host gives the id proposed for the family; the
        // family's first system when the host does not list that id (the
        // simulated host lists no general Linux id).
        std::wstring expected;
        auto guests = table.find(c.key);
        ASSERT_NE(guests, table.end());
        ASSERT_FALSE(guests->second.empty());
        // The starting expectation is the family's first system, used when the loop below finds no
        // match. Copying character by character widens the name correctly only for ASCII text.
        expected = std::wstring(guests->second.begin()->first.begin(), guests->second.begin()->first.end());
        for (const auto& [name, id] : guests->second)
            if (id == EsxiGuestIdFor(c.family))
                expected = std::wstring(name.begin(), name.end());
        // A fixed text for the Windows case, so that the expectation does not rest only on the
        // table it was read from.
        if (c.family == 1) { // the host lists the 64-bit Windows 10 id
            EXPECT_EQ(expected, L"Microsoft Windows 10 (64-bit)");
        }
        ConfigNewESXiVM dlg(&converter, source, 0);
        HandRecords(dlg);
        OnDialog(IDD_CONFIG_NEW_ESX_VM, [&](CDialog& d) {
            EXPECT_EQ(GetText(&d, IDC_ESX_OS), c.shown);
            EXPECT_EQ(GetText(&d, IDC_ESX_OS_SUBTYPE), expected);
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
}

} // namespace
