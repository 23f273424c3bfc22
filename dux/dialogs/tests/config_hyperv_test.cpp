// The Hyper-V new-VM dialog against the simulated host: what it shows in
// each opening mode, what OK refuses, and the description GetConfigVM builds
// for each kind of source.
#include "dux/dialogs/ConfigNewHyperVVM.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/dialogs/resource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"
#include <mfc_resource.h>
#include <mfc_testing.h>
#include "dux/dialogs/tests/dialog_testing.h"
#include "dux/dialogs/tests/source_records.h"

#include <hypervsim/host.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace mfc::testing;
using namespace VMConverter;

namespace {

using dialogtest::HandRecords;
using dialogtest::Items;

// The three Esx records add nothing to the base types but a platform tag of ESXI. The tag is what
// makes the dialog treat the source as an ESXi machine, and the remaining data comes from base
// fields filled in EsxSource.
struct EsxDisk : HardDisk {
    PlatformType getType() const override { return ESXI; }
};
struct EsxVM : VM {
    PlatformType getType() const override { return ESXI; }
};
struct EsxNetwork : Network {
    PlatformType getType() const override { return ESXI; }
};

// The figures here are checked as text further down: 53687091200 bytes free on D: is 50 x 1024^3,
// shown as 50.0 GB. The switches are listed as LAN, DMZ on purpose out of alphabetical order, so a
// test can see that the dialog sorts them. The account has to match the one SetUp connects with.
const char* kModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
  "switches":["LAN","DMZ"],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":107374182400,"freeSpace":53687091200},
             {"name":"C:\\","deviceId":"v2","capacity":64424509440,"freeSpace":1073741824}]})";

// Gives each test a connected converter backed by its own simulated host. The host is registered
// under the name HVHOST before the converter connects, because the connection finds it by that
// name.
class ConfigHyperV : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnableScript();
        ResetScript();
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, so a
        // broken model is reported here and not as a string of dialog mismatches.
        ASSERT_TRUE(host->load(kModel, error)) << error;
        wmi::RegisterProvider("HVHOST", host);
        ASSERT_TRUE(converter.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-1")));
    }
    // Puts null under the host name, so the next test does not find this test's host there.
    void TearDown() override { wmi::RegisterProvider("HVHOST", nullptr); }
    static void PickD(ConfigNewHyperVVM& dlg)
    {
        dlg.m_folderPicker = [](const auto& roots, IVMConverter*, std::wstring& volume, std::wstring& folder) {
            EXPECT_EQ(roots.size(), 2u);
            EXPECT_EQ(roots.at(L"D:\\").second, L"Free space:50.0 GB");
            volume = L"D:\\";
            folder = L"VMs";
            return true;
        };
    }
    // Members are destroyed in reverse order, so the converter goes before the fixture lets go of
    // the host.
    std::shared_ptr<hypervsim::Host> host;
    HyperVConverter converter;
};

// Builds the source most tests share. Two disks differ only in extension, so their names collide
// once both become .vhdx. Capacity is 4 MB but only 1 MB is allocated per disk, which lets a test
// tell which of the two the required space is summed from.
std::shared_ptr<VM> EsxSource()
{
    auto vm = std::make_shared<EsxVM>();
    vm->m_name = L"Web";
    vm->m_cpuCount = 2;
    vm->m_memoryMB = 2048;
    vm->m_secureBoot = false;
    for (const wchar_t* name : {L"data.disk1.vmdk", L"sys.vmdk", L"data.disk1.vhd"}) {
        auto d = std::make_shared<EsxDisk>();
        d->m_fileName = name;
        d->m_capacity = 4 << 20;
        d->m_allocatedSize = 1 << 20;
        d->m_provisioning = 2;
        vm->m_disks.push_back(d);
    }
    // The OS disk is neither first in the list nor first in sorted order, so picking it by
    // position in either way would give the wrong disk.
    vm->m_disks[1]->m_isOsDisk = true;
    // Only the middle adapter starts disconnected, which shows whether the flag stays with its own
    // adapter.
    for (bool connected : {true, false, true}) {
        auto n = std::make_shared<EsxNetwork>();
        n->m_name = L"VM Network";
        n->m_startConnected = connected;
        vm->m_networks.push_back(n);
    }
    return vm;
}

// Walks the whole path for a generation 1 result: the initial state of the controls, one refused
// OK, a corrected OK, then the record built from the choices.
TEST_F(ConfigHyperV, SourceVmBecomesVhdxFilesWithTheBootDiskOnIde)
{
    VMConverter::testing::LogCapture log;
    ConfigNewHyperVVM dlg(&converter, EsxSource(), 0);
    HandRecords(dlg);
    PickD(dlg);
    // The lambda is only stored here and runs inside DoModal, so it must be set up first. An
    // ASSERT in it leaves the lambda, not the test.
    OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
        CString caption;
        d.GetWindowText(caption);
        EXPECT_EQ(std::wstring(caption.GetString()), L"Check settings of the new virtual machine");
        EXPECT_EQ(GetText(&d, IDC_HYPERV_NAME), L"Web");
        EXPECT_EQ(GetText(&d, IDC_HYPERV_CPU), L"2");
        EXPECT_EQ(GetText(&d, IDC_HYPERV_MEMORY), L"2048");
        EXPECT_EQ(GetCheck(&d, IDC_HYPERV_G1), 1);
        EXPECT_FALSE(IsEnabled(&d, IDC_HYPERV_G2));
        EXPECT_TRUE(IsVisible(&d, IDC_HYPERV_OS_DISK));
        EXPECT_EQ(Items(d, IDC_HYPERV_OS_DISK),
                  (std::vector<std::wstring>{L"data.disk1.vhd", L"data.disk1.vmdk", L"sys.vmdk"}));
        EXPECT_EQ(GetText(&d, IDC_HYPERV_OS_DISK), L"sys.vmdk"); // sorted, tied to its disk
        EXPECT_EQ(Items(d, IDC_HYPERV_NETWORK), (std::vector<std::wstring>{L"DMZ", L"LAN"}));
        EXPECT_EQ(GetText(&d, IDC_HYPERV_OS), L"Linux");
        // Three disks at 1 MB allocated give 3.0 MB; summing capacity would give 12.
        EXPECT_EQ(GetText(&d, IDC_HYPERV_PATH_LABEL), L"Path virtual machine (3.0 MB required):");
        // The refused OK leaves the dialog open, so the same script can go on to pick a folder and
        // press OK again.
        Click(&d, IDOK); // no folder yet
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, L"Select a path for the virtual machine files.");
        EXPECT_EQ(MessageBoxes()[0].caption, L"Nimbrel Dux Converter");
        Click(&d, IDC_HYPERV_BROWSE);
        EXPECT_EQ(GetText(&d, IDC_HYPERV_PATH), L"D:\\VMs (50.0 GB free)");
        // Index 1 counts in the sorted list DMZ, LAN, so this picks LAN, which is not the default.
        // OS index 2 likewise moves away from Linux and ends up as guest family 1.
        ASSERT_TRUE(Select(&d, IDC_HYPERV_NETWORK, 1));
        ASSERT_TRUE(Select(&d, IDC_HYPERV_OS, 2));
        Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(log.Has("WARNING: ConfigNewHyperVVM::OnOK: The virtual machine path is empty."));
    std::shared_ptr<VM> result;
    dlg.GetConfigVM(result);
    auto vm = std::dynamic_pointer_cast<VM_HyperV>(result);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_rootFolder, L"D:\\VMs");
    EXPECT_EQ(vm->m_generation, 1);
    EXPECT_EQ(vm->m_ideControllerCount, 2);
    EXPECT_EQ(vm->m_scsiControllerCount, 1);
    EXPECT_EQ(vm->m_guestFamily, 1);
    EXPECT_EQ(vm->m_cpuCount, 2);
    EXPECT_EQ(vm->m_powerState, 2);
    ASSERT_EQ(vm->m_disks.size(), 3u);
    // The boot disk goes to controller 0, location 0 as .vhd, and the data disks go to controller
    // 2. Their location is their index in the source list, so the third disk sits at 2 and slot 1
    // stays free. Only the last extension is cut: data.disk1.vmdk keeps the stem data.disk1, and
    // data.disk1.vhd, which has the same stem, gets -1 added.
    struct Want {
        const wchar_t* path;
        int controller, location;
        bool os;
    } want[] = {
        {L"D:\\VMs\\Web\\Virtual Hard Disks\\data.disk1.vhdx", 2, 0, false},
        {L"D:\\VMs\\Web\\Virtual Hard Disks\\sys.vhd", 0, 0, true},
        {L"D:\\VMs\\Web\\Virtual Hard Disks\\data.disk1-1.vhdx", 2, 2, false}, // not the first one's file
    };
    for (size_t i = 0; i < 3; ++i) {
        auto disk = std::static_pointer_cast<HardDiskHyperV>(vm->m_disks[i]);
        EXPECT_EQ(disk->m_path, want[i].path);
        EXPECT_EQ(disk->m_controllerNumber, want[i].controller);
        EXPECT_EQ(disk->m_location, want[i].location);
        EXPECT_EQ(disk->m_isOsDisk, want[i].os);
    }
    EXPECT_EQ(vm->m_disks[1]->m_extension, L"vhd");
    ASSERT_EQ(vm->m_networks.size(), 3u);
    // The single network choice replaces the source name on all three adapters, while the
    // connected flag is carried over per adapter.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(vm->m_networks[i]->m_name, L"LAN");
    EXPECT_FALSE(vm->m_networks[1]->m_startConnected);
}

// Shows that the firmware of the source decides the generation and that secure boot depends on it
// in turn.
TEST_F(ConfigHyperV, GenerationRulesPerSource)
{
    auto esx = EsxSource();
    esx->m_firmware = 1;
    esx->m_secureBoot = true;
    auto hv = std::make_shared<VM_HyperV>();
    hv->m_generation = 2;
    hv->m_firmware = 1;
    hv->m_secureBoot = true;
    auto hvDisk = std::make_shared<HardDiskHyperV>();
    hvDisk->m_fileName = L"a.vhdx";
    // Location 5 differs from the disk's index 0, so a kept value can be told from a computed one.
    hvDisk->m_location = 5;
    hvDisk->m_logicalSectorSize = 4096;
    hv->m_disks.push_back(hvDisk);
    auto vbox = std::make_shared<OracleVM>();
    // Secure boot is set but firmware is left alone, so the result is generation 1 and the flag is
    // expected to be dropped.
    vbox->m_secureBoot = true;
    auto proxmox = std::make_shared<ProxmoxVM>();
    proxmox->m_firmware = 1;
    auto pxDisk = std::make_shared<ProxmoxHardDisk>();
    pxDisk->m_fileName = L"vm-100-disk-0.qcow2";
    pxDisk->m_capacity = 7;
    proxmox->m_disks.push_back(pxDisk);
    // Among the generation 2 rows, ESXi and Proxmox expect no IDE controller, while the Hyper-V
    // row expects one.
    struct Case {
        const char* name;
        std::shared_ptr<VM> source;
        int generation, ide;
        bool secureBoot;
    } cases[] = {{"ESXi UEFI", esx, 2, 0, true},
                 {"Hyper-V", hv, 2, 1, true},
                 {"VirtualBox", vbox, 1, 2, false},
                 {"Proxmox", proxmox, 2, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These writes change the shared source objects, so hv still has the name S after the
        // loop, and the path checked at the end relies on it.
        c.source->m_name = L"S";
        c.source->m_cpuCount = 1;
        c.source->m_memoryMB = 1024;
        ConfigNewHyperVVM dlg(&converter, c.source, 0);
        HandRecords(dlg);
        PickD(dlg);
        OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
            Click(&d, IDC_HYPERV_BROWSE);
            Click(&d, IDOK);
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
        std::shared_ptr<VM> result;
        dlg.GetConfigVM(result);
        auto vm = std::dynamic_pointer_cast<VM_HyperV>(result);
        ASSERT_TRUE(vm);
        EXPECT_EQ(vm->m_generation, c.generation);
        EXPECT_EQ(vm->m_ideControllerCount, c.ide);
        EXPECT_EQ(vm->m_secureBoot, c.secureBoot);
        EXPECT_EQ(vm->m_scsiControllerCount, 1);
    }
    // Hyper-V keeps the disk's place and sector size; Proxmox sizes and a thin disk.
    ConfigNewHyperVVM dlg(&converter, hv, 0);
    HandRecords(dlg);
    PickD(dlg);
    OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
        Click(&d, IDC_HYPERV_BROWSE);
        Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> result;
    dlg.GetConfigVM(result);
    auto disk = std::static_pointer_cast<HardDiskHyperV>(result->m_disks.at(0));
    EXPECT_EQ(disk->m_location, 5);
    EXPECT_EQ(disk->m_logicalSectorSize, 4096);
    // The test does not mark the source disk as OS disk; as the only disk it is still chosen.
    EXPECT_TRUE(disk->m_isOsDisk);
    EXPECT_EQ(disk->m_path, L"D:\\VMs\\S\\Virtual Hard Disks\\a.vhdx"); // generation 2 stays VHDX on SCSI
}

// Each refused row has just one bad field, so the message shows which check fired. The numbers sit
// at the edges, such as 33 and 0 for a range of 1 to 32, and "4 " shows that a trailing blank is
// accepted where "4a" is not.
TEST_F(ConfigHyperV, OkRefusesBadNumbers)
{
    struct Case {
        const wchar_t* cpu;
        const wchar_t* memory;
        const wchar_t* message; // null: accepted
    } cases[] = {
        {L"4a", L"1024", L"The number of processors must be a number."},
        {L"33", L"1024", L"The number of processors must be from 1 to 32."},
        {L"0", L"1024", L"The number of processors must be from 1 to 32."},
        {L"2", L"1000", L"The memory size is out of range."},
        {L"2", L"0", L"The memory size is out of range."},
        {L"2", L"2G", L"The memory size must be a number."},
        {L"4 ", L"2048", nullptr},
    };
    IConfigNewVM::DiskSummary summary;
    summary.capacity = 5 << 20;
    for (const auto& c : cases) {
        // Clears the message boxes and script of the previous row, so that counts start from zero.
        ResetScript();
        // Opening with a disk summary and no source machine gives the default name MyVM, hides the
        // OS disk list and leaves both generations open to choice.
        ConfigNewHyperVVM dlg(&converter, summary);
        PickD(dlg);
        OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
            EXPECT_EQ(GetText(&d, IDC_HYPERV_NAME), L"MyVM");
            EXPECT_FALSE(IsVisible(&d, IDC_HYPERV_OS_DISK));
            Click(&d, IDC_HYPERV_BROWSE);
            Click(&d, IDC_HYPERV_G2);
            SetText(&d, IDC_HYPERV_CPU, c.cpu);
            SetText(&d, IDC_HYPERV_MEMORY, c.memory);
            dialogtest::OkOrRefusal(d, c.message);
        });
        const int rc = dlg.DoModal();
        if (c.message) {
            EXPECT_EQ(rc, IDCANCEL);
            continue;
        }
        ASSERT_EQ(rc, IDOK);
        std::shared_ptr<VM> result;
        dlg.GetConfigVM(result);
        auto vm = std::dynamic_pointer_cast<VM_HyperV>(result);
        ASSERT_TRUE(vm);
        // Only the accepted row gets here, so 4 is the value parsed from "4 ".
        EXPECT_EQ(vm->m_cpuCount, 4);
        EXPECT_EQ(vm->m_generation, 2);
        EXPECT_EQ(vm->m_ideControllerCount, 0);
        EXPECT_EQ(vm->m_location, L"HVHOST");
        // With no source adapters, one is created on the preselected switch, the first in sorted
        // order.
        ASSERT_EQ(vm->m_networks.size(), 1u);
        EXPECT_EQ(vm->m_networks[0]->m_name, L"DMZ");
        EXPECT_TRUE(vm->m_disks.empty());
    }
    // A name longer than 100 characters.
    ResetScript();
    ConfigNewHyperVVM dlg(&converter, summary);
    OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
        // 101 is the first length over the limit. No folder has been picked either, yet the only
        // message is about the name, so the name is checked before the path.
        SetText(&d, IDC_HYPERV_NAME, std::wstring(101, L'n').c_str());
        Click(&d, IDOK);
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, L"The name must be between 1 and 100 characters.");
        // The refusal keeps the dialog open, so the script has to close it for DoModal to return.
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Covers opening from the disks of a physical machine. Disk 1 is not selected and leaves a gap,
// which separates the disk number from the position in the result.
TEST_F(ConfigHyperV, PhysicalMachineDisksAreNamedByNumber)
{
    auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    auto disk = [](int64_t size, bool selected) { return dialogtest::PhysicalDisk(size, selected, 4096); };
    info->disks[0] = disk(1 << 30, true);
    info->disks[1] = disk(2 << 20, false);
    info->disks[2] = disk(3 << 20, true);
    ConfigNewHyperVVM dlg(&converter, info, 12345);
    PickD(dlg);
    OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_HYPERV_NAME), L"MyPC");
        EXPECT_EQ(Items(d, IDC_HYPERV_OS_DISK), (std::vector<std::wstring>{L"HDD0", L"HDD2"}));
        EXPECT_EQ(Items(d, IDC_HYPERV_OS), (std::vector<std::wstring>{L"Windows"}));
        EXPECT_FALSE(IsEnabled(&d, IDC_HYPERV_G1));
        SetText(&d, IDC_HYPERV_MEMORY, L"4096");
        Click(&d, IDC_HYPERV_BROWSE);
        Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> result;
    dlg.GetConfigVM(result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->m_guestFamily, 1);
    ASSERT_EQ(result->m_disks.size(), 2u);
    auto d0 = std::static_pointer_cast<HardDiskHyperV>(result->m_disks[0]);
    // Second in the result but disk number 2, so the file name HDD2.vhdx and location 2 both
    // follow the number and not index 1.
    auto d2 = std::static_pointer_cast<HardDiskHyperV>(result->m_disks[1]);
    EXPECT_EQ(d0->m_path, L"D:\\VMs\\MyPC\\Virtual Hard Disks\\HDD0.vhdx");
    EXPECT_EQ(d2->m_fileName, L"HDD2.vhdx");
    EXPECT_EQ(d2->m_location, 2);
    EXPECT_EQ(d2->m_controllerNumber, 2);
    EXPECT_EQ(d2->m_logicalSectorSize, 4096);
    EXPECT_EQ(d2->m_capacity, 3u << 20);
    EXPECT_EQ(d2->m_provisioning, 2);
}

// An unknown platform does not stop the dialog: OK still succeeds, and the failure shows only when
// GetConfigVM is called.
TEST_F(ConfigHyperV, UnsupportedSourceGivesNoRecord)
{
    struct AwsVM : VM {
        PlatformType getType() const override { return PlatformType(9); }
    };
    auto source = std::make_shared<AwsVM>();
    source->m_name = L"X";
    source->m_cpuCount = 1;
    source->m_memoryMB = 1024;
    VMConverter::testing::LogCapture log;
    ConfigNewHyperVVM dlg(&converter, source, 0);
    HandRecords(dlg);
    PickD(dlg);
    OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
        Click(&d, IDC_HYPERV_BROWSE);
        Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // Starts as a non-null record, so the null check afterwards proves that GetConfigVM clears the
    // caller's pointer on failure.
    std::shared_ptr<VM> result = std::make_shared<VM_HyperV>();
    dlg.GetConfigVM(result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.Has("ERROR: ConfigNewHyperVVM::configureVMToVM: Input vm type is fail - 9"));
}

TEST_F(ConfigHyperV, ScreenshotIsWritten)
{
    ConfigNewHyperVVM dlg(&converter, EsxSource(), 0);
    HandRecords(dlg);
    PickD(dlg);
    // Declared outside the lambda because the script fills it during DoModal and the checks read
    // it afterwards.
    std::wstring file;
    OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& d) {
        Click(&d, IDC_HYPERV_BROWSE);
        file = SaveScreenshot(&d, L"config_new_hyperv_vm");
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    // Must stop the test on an empty name, since file_size throws for a path that does not exist.
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::filesystem::file_size(std::filesystem::path(file)) > 1000);
}

} // namespace
