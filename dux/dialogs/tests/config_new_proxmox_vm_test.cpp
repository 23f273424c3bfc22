// The Proxmox new-VM dialog under Xvfb against a converter connected to the
// simulated node: node and storage lists, the id suggestion, the OS lists,
// the name and number checks, and the description per source form.
#include "dux/dialogs/ConfigNewProxmoxVM.h"

#include "dux/dialogs/ConfigNewProxmoxVMResource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"
#include <mfc_testing.h>
#include "dux/dialogs/tests/dialog_testing.h"
#include "dux/platforms/tests/ProxmoxTestbed.h"

#include <gtest/gtest.h>

using namespace mfc::testing;
using namespace VMConverter;

namespace {

using dialogtest::Items;

// Runs the Proxmox new-VM dialog against a simulated node and checks both what it shows and what
// it returns. The fixture sets up two nodes with different storages and three existing VMs,
// connects a converter and builds a source VM with two disks. A test registers a handler with
// OnDialog, opens the dialog with DoModal and, after OK, reads the result through GetConfigVM. The
// tests differ mainly in what the dialog is constructed from: a source VM, a single disk, a
// physical machine or an earlier description.
class ProxmoxDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Setup stops here if there is no test certificate file, before the simulator is started.
        ASSERT_FALSE(httpfake::TestCa::Get().caFile.empty());
        sim.with([](proxmoxsim::Model& m) {
            m.nodes = {"pve1", "pve2"};
            // The storages are split between the nodes, two on pve1 and one on pve2, so a change
            // of node has to change the storage list.
            m.storages.push_back({"local", "pve1", 1ull << 40, false, {}});
            m.storages.push_back({"ssd", "pve1", 1ull << 40, false, {}});
            m.storages.push_back({"nfs", "pve2", 1ull << 40, false, {}});
            // The gap after 101 matters: the suggested id counts on from the largest one, 105, and
            // does not fill the free 102.
            for (int id : {100, 101, 105}) {
                proxmoxsim::Vm v;
                v.vmid = id;
                v.name = "vm" + std::to_string(id);
                v.node = "pve1";
                m.vms.push_back(v);
            }
            return 0;
        });
        ASSERT_TRUE(sim.start());
        converter = std::make_unique<ProxmoxConverter>(proxmox_testbed::Settings(sim, nullptr));
        // The address has no port; the simulator was handed to the converter through its settings
        // above.
        ASSERT_TRUE(converter->Connection(std::make_shared<ProxmoxConnect>(L"127.0.0.1", L"root", L"secret")));
        EnableScript();
        ResetScript();
        source = dialogtest::SourceVm<ProxmoxVM, ProxmoxHardDisk>({L"disk one.vmdk", L"data.qcow2"}, 1);
    }
    // Declared before the converter and so destroyed after it.
    proxmoxsim::ProxmoxSim sim;
    std::unique_ptr<ProxmoxConverter> converter;
    std::shared_ptr<ProxmoxVM> source;
};

TEST_F(ProxmoxDialog, ListsNodesStoragesAndOsTypesAndSuggestsAnId)
{
    OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_ID), L"108"); // largest 105, third VM of the run
        EXPECT_EQ(Items(d, IDC_COMBO_PROXMOX_NODES), (std::vector<std::wstring>{L"pve1", L"pve2"}));
        EXPECT_EQ(Items(d, IDC_COMBO_PROXMOX_STORAGES), (std::vector<std::wstring>{L"local", L"ssd"}));
        EXPECT_EQ(GetText(&d, IDC_COMBO_PROXMOX_STORAGES), L"local");
        // Choosing a node refills the storage list. No storage is picked by hand afterwards, yet
        // the result names nfs, so the refill also selects the first entry.
        Select(&d, IDC_COMBO_PROXMOX_NODES, 1);
        EXPECT_EQ(Items(d, IDC_COMBO_PROXMOX_STORAGES), std::vector<std::wstring>{L"nfs"});
        EXPECT_EQ(Items(d, IDC_COMBO_PROXMOX_FAMILY), (std::vector<std::wstring>{L"Linux", L"Other", L"Windows"}));
        EXPECT_TRUE(IsEnabled(&d, IDC_COMBO_PROXMOX_SUBTYPE));
        // This family has a single type, so the type list is filled but disabled.
        Select(&d, IDC_COMBO_PROXMOX_FAMILY, 1);
        EXPECT_EQ(Items(d, IDC_COMBO_PROXMOX_SUBTYPE), std::vector<std::wstring>{L"unspecified OS"});
        EXPECT_FALSE(IsEnabled(&d, IDC_COMBO_PROXMOX_SUBTYPE));
        Select(&d, IDC_COMBO_PROXMOX_FAMILY, 2);
        EXPECT_EQ(Items(d, IDC_COMBO_PROXMOX_SUBTYPE).size(), 9u);
        // Index 7 of the nine Windows types is the one stored as win10.
        Select(&d, IDC_COMBO_PROXMOX_SUBTYPE, 7);
        EXPECT_EQ(GetText(&d, IDC_STATIC_PROXMOX_STORAGES), L"Storages");
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_NAME), L"web-01");
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_MEMORY), L"3072");
        EXPECT_EQ(GetCheck(&d, IDC_RADIO_PROXMOX_UEFI), BST_CHECKED);
        // The source VM fixes the firmware, so the other choice is disabled. The single-disk form
        // leaves it open.
        EXPECT_FALSE(IsEnabled(&d, IDC_RADIO_PROXMOX_BIOS));
        EXPECT_FALSE(IsEnabled(&d, IDC_CHECK_PROXMOX_SHRINK));
        // Shrinking can be chosen only once qcow2 is checked, so this click has to come before the
        // one on the shrink box.
        Click(&d, IDC_CHECK_PROXMOX_QCOW2);
        EXPECT_TRUE(IsEnabled(&d, IDC_CHECK_PROXMOX_SHRINK));
        Click(&d, IDC_CHECK_PROXMOX_SHRINK);
        Click(&d, IDOK);
    });
    // The last argument is the zero-based place in the run, and the id follows from it: 105 + 1 +
    // 2 = 108.
    ConfigNewProxmoxVM dlg(converter.get(), source, 0, 2);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    auto vm = std::dynamic_pointer_cast<ProxmoxVM>(out);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_vmId, 108);
    EXPECT_EQ(vm->m_node, L"pve2");
    EXPECT_EQ(vm->m_location, L"pve2");
    EXPECT_EQ(vm->m_storage, L"nfs");
    EXPECT_EQ(vm->m_osType, L"win10");
    // The stored family value is not the list position: Windows is third in the list, at index 2,
    // but is stored as 1.
    EXPECT_EQ(vm->m_guestFamily, 1);
    EXPECT_EQ(vm->m_firmware, 1);
    EXPECT_EQ(vm->m_diskFormat, L"qcow2");
    EXPECT_TRUE(vm->m_shrinkDisks);
    // Memory stays in megabytes here, unlike in the oVirt description, which holds bytes.
    EXPECT_EQ(vm->m_memoryMB, 3072);
    EXPECT_EQ(vm->m_cpuCount, 3);
    ASSERT_EQ(vm->m_disks.size(), 2u);
    auto d0 = std::static_pointer_cast<ProxmoxHardDisk>(vm->m_disks[0]);
    auto d1 = std::static_pointer_cast<ProxmoxHardDisk>(vm->m_disks[1]);
    // The space and the extension are removed from the source name "disk one.vmdk".
    EXPECT_EQ(d0->m_fileName, L"diskone");
    EXPECT_EQ(d1->m_fileName, L"data");
    EXPECT_EQ(d1->m_diskNumber, 1);
    // The extension follows the chosen disk format, not the source file, which was a vmdk.
    EXPECT_EQ(d0->m_extension, L"qcow2");
    EXPECT_EQ(d0->m_allocatedSize, 10ull << 30);
    EXPECT_EQ(d0->m_provisioning, 1);
}

// Each refused OK leaves the dialog open, so one handler can go through all the bad values and
// finish with a good one.
TEST_F(ProxmoxDialog, RefusesBadNamesAndEmptyNumbers)
{
    OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [](CDialog& d) {
        SetText(&d, IDC_EDIT_PROXMOX_NAME, L"");
        Click(&d, IDOK);
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, L"Name cannot be empty.");
        EXPECT_EQ(MessageBoxes()[0].caption, L"Validation");
        // In turn: a hyphen at the start, a hyphen at the end, an underscore, a space and a letter
        // outside ASCII.
        for (const wchar_t* bad : {L"-vm", L"vm-", L"my_vm", L"v m", L"\u00e4vm"}) {
            SetText(&d, IDC_EDIT_PROXMOX_NAME, bad);
            Click(&d, IDOK);
        }
        // 64 letters is one over the limit; 63 is accepted at the end of this test.
        SetText(&d, IDC_EDIT_PROXMOX_NAME, std::wstring(64, L'a').c_str());
        Click(&d, IDOK);
        // One box for the empty name, five for the loop and one for the long name make seven.
        ASSERT_EQ(MessageBoxes().size(), 7u);
        EXPECT_EQ(MessageBoxes()[6].text,
                  L"Invalid name: Only letters (A-Z, a-z), numbers (0-9), and hyphens (-) are allowed.");
        EXPECT_EQ(MessageBoxes()[6].caption, L"Nimbrel Dux Converter");
        SetText(&d, IDC_EDIT_PROXMOX_NAME, L"vm-01");
        // An empty number field is refused with the same message that asks for a positive size.
        SetText(&d, IDC_EDIT_PROXMOX_MEMORY, L"");
        Click(&d, IDOK);
        EXPECT_EQ(MessageBoxes().back().text, L"The memory size must be positive.");
        SetText(&d, IDC_EDIT_PROXMOX_MEMORY, L"512");
        SetText(&d, IDC_EDIT_PROXMOX_CORES, L"0");
        Click(&d, IDOK);
        EXPECT_EQ(MessageBoxes().back().text, L"The number of processors must be positive.");
        // The memory and processor refusals add one box each: 7 + 2 = 9.
        EXPECT_EQ(MessageBoxes().size(), 9u);
        SetText(&d, IDC_EDIT_PROXMOX_CORES, L"2");
        Click(&d, IDOK);
    });
    ConfigNewProxmoxVM dlg(converter.get(), source, 0, 0);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(std::wstring(dlg.m_vmName), L"vm-01");
    // The two ends of the permitted length, 63 and 1. A single letter is both the first and the
    // last character and must still pass.
    EXPECT_TRUE(ConfigNewProxmoxVM::IsValidName(std::wstring(63, L'z')));
    EXPECT_TRUE(ConfigNewProxmoxVM::IsValidName(L"a"));
}

TEST_F(ProxmoxDialog, SingleDiskGivesARawVmWithoutDisks)
{
    OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_NAME), L"MyVM");
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_MEMORY), L"1024");
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_CORES), L"1");
        // The disk format options are hidden in this form, and the result is then raw without
        // shrinking.
        EXPECT_FALSE(IsVisible(&d, IDC_CHECK_PROXMOX_QCOW2));
        EXPECT_FALSE(IsVisible(&d, IDC_CHECK_PROXMOX_SHRINK));
        EXPECT_EQ(GetCheck(&d, IDC_RADIO_PROXMOX_UEFI), BST_UNCHECKED);
        // With no source to fix the firmware the choice is open; left alone, it gives firmware 0.
        EXPECT_TRUE(IsEnabled(&d, IDC_RADIO_PROXMOX_UEFI));
        Click(&d, IDOK);
    });
    IConfigNewVM::DiskSummary disk;
    disk.capacity = 1ull << 30;
    ConfigNewProxmoxVM dlg(converter.get(), disk);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    auto vm = std::static_pointer_cast<ProxmoxVM>(out);
    EXPECT_EQ(vm->m_firmware, 0);
    EXPECT_EQ(vm->m_diskFormat, L"raw");
    EXPECT_FALSE(vm->m_shrinkDisks);
    EXPECT_TRUE(vm->m_disks.empty());
    EXPECT_EQ(vm->m_osType, L"l26"); // the first family, Linux, and its first type
}

TEST_F(ProxmoxDialog, PhysicalMachineGivesOneDiskPerSelectedDisk)
{
    auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    // A GPT system disk makes the dialog check UEFI and lock it, and the description then has
    // firmware 1.
    info->systemDiskIsGPT = 1;
    // Disk number 2 is left out and disk 1 is not selected, so the numbers on the machine differ
    // from the positions in the result.
    for (uint32_t n : {0u, 1u, 3u}) {
        auto disk = std::make_shared<PhysicalInfo::DiskInfo>();
        // Sizes are 1, 2 and 4 GiB. The cast is needed because 4 << 30 is 2^32, which would wrap
        // to 0 in a uint32_t.
        disk->size = int64_t(n + 1) << 30;
        auto volume = std::make_shared<PhysicalInfo::VolumeInfo>();
        volume->selected = n != 1;
        disk->volumes[L"v"] = volume;
        info->disks[n] = disk;
    }
    OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_NAME), L"MyPC");
        EXPECT_EQ(GetCheck(&d, IDC_RADIO_PROXMOX_UEFI), BST_CHECKED);
        EXPECT_FALSE(IsEnabled(&d, IDC_RADIO_PROXMOX_UEFI));
        // The value differs between machines, so the test asks only that the field is filled.
        EXPECT_NE(GetText(&d, IDC_EDIT_PROXMOX_MEMORY), L"");
        Click(&d, IDOK);
    });
    ConfigNewProxmoxVM dlg(converter.get(), info, 0);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    ASSERT_EQ(out->m_disks.size(), 2u);
    auto last = std::static_pointer_cast<ProxmoxHardDisk>(out->m_disks[1]);
    // The name keeps the machine's disk number, 3, while m_diskNumber is the position among the
    // selected disks, 1.
    EXPECT_EQ(last->m_fileName, L"3");
    EXPECT_EQ(last->m_diskNumber, 1);
    EXPECT_EQ(last->m_allocatedSize, 4ull << 30);
    EXPECT_EQ(last->m_provisioning, 2);
    EXPECT_EQ(out->m_firmware, 1);
}

TEST_F(ProxmoxDialog, AnEarlierDescriptionIsRestoredAndNoTargetListsNothing)
{
    auto earlier = std::make_shared<ProxmoxVM>();
    earlier->m_name = L"again";
    earlier->m_memoryMB = 2048;
    earlier->m_cpuCount = 2;
    earlier->m_vmId = 222;
    // Family 2 is Linux, although Linux is the first entry in the list.
    earlier->m_guestFamily = 2;
    earlier->m_osType = L"l24";
    earlier->m_diskFormat = L"qcow2";
    earlier->m_shrinkDisks = true;
    earlier->m_node = L"pve2";
    // nfs exists only on pve2, so it can be shown only if the node is restored before the storage.
    earlier->m_storage = L"nfs";
    OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [](CDialog& d) {
        // The earlier id is kept; a new suggestion would start from 106.
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_ID), L"222");
        EXPECT_EQ(GetText(&d, IDC_COMBO_PROXMOX_FAMILY), L"Linux");
        EXPECT_EQ(GetText(&d, IDC_COMBO_PROXMOX_SUBTYPE), L"Linux 2.4 Kernel");
        EXPECT_EQ(GetText(&d, IDC_COMBO_PROXMOX_NODES), L"pve2");
        EXPECT_EQ(GetText(&d, IDC_COMBO_PROXMOX_STORAGES), L"nfs");
        EXPECT_EQ(GetCheck(&d, IDC_CHECK_PROXMOX_QCOW2), BST_CHECKED);
        EXPECT_EQ(GetCheck(&d, IDC_CHECK_PROXMOX_SHRINK), BST_CHECKED);
        Click(&d, IDCANCEL);
    });
    ConfigNewProxmoxVM again(converter.get(), earlier, 1, 0);
    EXPECT_EQ(again.DoModal(), IDCANCEL);

    OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_EDIT_PROXMOX_ID), L"");
        EXPECT_TRUE(Items(d, IDC_COMBO_PROXMOX_NODES).empty());
        Click(&d, IDCANCEL);
    });
    // Without a converter the dialog still opens, with no nodes and no suggested id.
    ConfigNewProxmoxVM alone(nullptr, source, 0, 0);
    EXPECT_EQ(alone.DoModal(), IDCANCEL);
}

// Only the saved file's path is checked; the dialog is cancelled and its result is not read.
TEST_F(ProxmoxDialog, ScreenshotIsWritten)
{
    OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [](CDialog& d) {
        std::wstring file = SaveScreenshot(&d, L"ConfigNewProxmoxVM");
        EXPECT_FALSE(file.empty());
        Click(&d, IDCANCEL);
    });
    ConfigNewProxmoxVM dlg(converter.get(), source, 0, 0);
    dlg.DoModal();
}

} // namespace
