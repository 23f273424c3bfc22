// The VirtualBox new-VM dialog against the simulated web service: what it
// shows in each opening mode, what OK refuses, and the description
// GetConfigVM builds.
#include "dux/dialogs/ConfigNewVBoxVM.h"
#include "dux/dialogs/resource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"
#include <mfc_resource.h>
#include <mfc_testing.h>
#include "dux/dialogs/tests/dialog_testing.h"
#include "vboxweb/service.h"

#include <gtest/gtest.h>

#include <w32/testing.h>

#include <optional>

#include <filesystem>

using namespace mfc::testing;
using namespace VMConverter;

namespace {

using dialogtest::Items;

// Checks the VirtualBox new-VM dialog against a simulated web service, from the values its
// constructor works out to the description it returns. The fixture starts the service with one
// existing machine and connects a converter through a bridge port passed in the environment.
// Handlers registered with OnDialog work the controls during DoModal, and GetConfigVM is read
// afterwards. Captured log lines confirm the warnings and errors that the dialog reports only
// there. The last cases cover an unconnected converter, an unknown opening mode and a screenshot.
std::shared_ptr<HardDisk> SourceDisk(const wchar_t* name, int provisioning, uint64_t allocated, uint64_t capacity)
{
    auto d = std::make_shared<OracleHardDisk>();
    d->m_fileName = name;
    d->m_provisioning = provisioning;
    d->m_allocatedSize = allocated;
    d->m_capacity = capacity;
    return d;
}

// The converter is a plain member, so it is constructed before SetUp sets the bridge port. The
// port has to be in place only by the time Connection is called.
class ConfigVBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnableScript();
        ResetScript();
        // Gives the target one machine, so the list of names already in use can be checked.
        vboxweb::MachineSpec existing;
        existing.name = "Existing";
        m_service.AddMachine(existing);
        ASSERT_TRUE(m_service.start(0));
        // The port is known only once the service has started, so the variable is set here and not
        // when the fixture is constructed; the optional makes that possible.
        m_bridge.emplace("VBOXBRIDGE_PORT", std::to_string(m_service.port()));
        ASSERT_TRUE(m_converter.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
    }
    // Destruction runs upwards: first the converter, then the environment variable, then the
    // service.
    vboxweb::Service m_service;
    std::optional<w32::testing::ScopedEnv> m_bridge;
    OracleVBoxConverter m_converter;
};

TEST_F(ConfigVBox, SingleDiskShowsTheHostsTypesAndRefusesEmptyNameAndNoProcessor)
{
    // Declared before the dialog, so it also catches what the constructor logs.
    VMConverter::testing::LogCapture log;
    IConfigNewVM::DiskSummary disk;
    disk.capacity = 10 << 20;
    ConfigNewVBoxVM dlg(&m_converter, disk);
    // The mode, required size and target names are ready after construction, before the dialog is
    // opened.
    EXPECT_EQ(dlg.m_mode, 1);
    // 10 << 20 is 10485760 bytes; with a single disk the required size is that disk's capacity.
    EXPECT_EQ(dlg.m_requiredSize, 10u << 20);
    EXPECT_EQ(dlg.m_targetVMNames, (std::vector<std::wstring>{L"Existing"}));
    OnDialog(IDD_CONFIG_NEW_VBOX_VM, [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_VBOX_NAME), L"MyVM");
        EXPECT_EQ(GetText(&d, IDC_VBOX_MEMORY), L"1024");
        EXPECT_EQ(GetText(&d, IDC_VBOX_CORES), L"1");
        EXPECT_EQ(GetText(&d, IDC_VBOX_NAME_LABEL), L"Name:");
        EXPECT_EQ(GetText(&d, IDC_VBOX_FOLDER_NOTICE),
                  L"Virtual Machine folder will be located in C:\\Users\\vbox\\VirtualBox VMs\\");
        EXPECT_FALSE(IsVisible(&d, IDC_VBOX_OS_DISK));
        EXPECT_FALSE(IsVisible(&d, IDC_VBOX_OS_DISK_LABEL));
        EXPECT_TRUE(IsEnabled(&d, IDC_VBOX_BIOS));
        EXPECT_TRUE(IsEnabled(&d, IDC_VBOX_UEFI));
        // The toolkit keeps one radio of a group checked, so BIOS shows; the
        // dialog itself checks neither.
        EXPECT_EQ(GetCheck(&d, IDC_VBOX_UEFI), 0);
        EXPECT_FALSE(IsEnabled(&d, IDC_VBOX_NETWORK)); // the host offers no network list
        EXPECT_EQ(Items(d, IDC_VBOX_OS_FAMILY), (std::vector<std::wstring>{L"Linux", L"Other", L"Windows"}));
        EXPECT_EQ(GetText(&d, IDC_VBOX_OS_FAMILY), L"Linux");
        EXPECT_EQ(Items(d, IDC_VBOX_OS_TYPE), (std::vector<std::wstring>{L"Ubuntu_64", L"Debian_64", L"Ubuntu_arm64"}));
        // Entry 2 is Windows. Changing the family refills the type list, so the type has to be
        // selected after it.
        ASSERT_TRUE(Select(&d, IDC_VBOX_OS_FAMILY, 2));
        EXPECT_EQ(Items(d, IDC_VBOX_OS_TYPE),
                  (std::vector<std::wstring>{L"Windows10_64", L"Windows11_64", L"Windows2022_64"}));
        ASSERT_TRUE(Select(&d, IDC_VBOX_OS_TYPE, 1));

        SetText(&d, IDC_VBOX_NAME, L"");
        Click(&d, IDOK);
        // Fatal, because the next lines read the first message box.
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(MessageBoxes()[0].text, L"Name cannot be empty.");
        EXPECT_EQ(MessageBoxes()[0].caption, L"Validation");
        SetText(&d, IDC_VBOX_NAME, L"Neu");
        SetText(&d, IDC_VBOX_CORES, L"0");
        Click(&d, IDOK);
        ASSERT_EQ(MessageBoxes().size(), 2u);
        EXPECT_EQ(MessageBoxes()[1].text, L"The number of processors must be at least 1.");
        SetText(&d, IDC_VBOX_CORES, L"2");
        // Only the name and the processor count are refused in this test; a memory size of 0
        // passes and appears as m_memoryMB 0 in the result.
        SetText(&d, IDC_VBOX_MEMORY, L"0"); // accepted as it is
        Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(log.Has("WARNING: ConfigNewVBoxVM::OnInitDialog: GetNetworkConnects fail - "));
    EXPECT_TRUE(log.Has("WARNING: ConfigNewVBoxVM::OnOK: VM name is empty."));
    std::shared_ptr<VM> result;
    dlg.GetConfigVM(result);
    auto vm = std::dynamic_pointer_cast<OracleVM>(result);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_name, L"Neu");
    EXPECT_EQ(vm->m_cpuCount, 2);
    EXPECT_EQ(vm->m_memoryMB, 0);
    EXPECT_EQ(vm->m_firmware, 0); // neither boot radio checked: BIOS
    // Windows is at index 2 in the family list but is stored as 1.
    EXPECT_EQ(vm->m_guestFamily, 1);
    EXPECT_EQ(vm->m_osTypeId, "Windows11_64");
    EXPECT_EQ(vm->m_location, L"127.0.0.1");
    EXPECT_TRUE(vm->m_disks.empty());
}

TEST_F(ConfigVBox, SourceVMKeepsWholeDiskNamesAndEditsAgain)
{
    auto source = std::make_shared<OracleVM>();
    source->m_name = L"Web";
    source->m_memoryMB = 2048;
    source->m_cpuCount = 4;
    source->m_firmware = 1;
    source->m_secureBoot = true;
    source->m_guestFamily = 2;
    source->m_osTypeId = "Debian_64";
    // The arguments after the name are provisioning, allocated size and capacity. The two
    // provisioning kinds and the repeated stem disk1 are what the checks below depend on.
    source->m_disks = {SourceDisk(L"disk1.vmdk", 2, 100, 1000), SourceDisk(L"disk2.vmdk", 1, 10, 3000),
                       SourceDisk(L"disk1.vhdx", 2, 50, 500), SourceDisk(L"plain", 1, 0, 700)};
    source->m_disks[1]->m_isOsDisk = true;
    VMConverter::testing::LogCapture log;
    ConfigNewVBoxVM dlg(&m_converter, source, 1);
    // Disks with provisioning 2 count their allocated size, those with 1 their full capacity: 100
    // + 3000 + 50 + 700 = 3850.
    EXPECT_EQ(dlg.m_requiredSize, 100u + 3000u + 50u + 700u);
    EXPECT_TRUE(dlg.m_targetVMNames.empty()); // only the single-disk form lists the target
    OnDialog(IDD_CONFIG_NEW_VBOX_VM, [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_VBOX_NAME), L"Web");
        EXPECT_EQ(GetText(&d, IDC_VBOX_MEMORY), L"2048");
        EXPECT_EQ(GetText(&d, IDC_VBOX_CORES), L"4");
        EXPECT_EQ(GetCheck(&d, IDC_VBOX_UEFI), 1);
        // The firmware comes from the source VM, so both boot choices are locked.
        EXPECT_FALSE(IsEnabled(&d, IDC_VBOX_UEFI));
        EXPECT_FALSE(IsEnabled(&d, IDC_VBOX_BIOS));
        EXPECT_EQ(Items(d, IDC_VBOX_OS_DISK),
                  (std::vector<std::wstring>{L"disk1.vmdk", L"disk2.vmdk", L"disk1.vhdx", L"plain"}));
        // The list opens on the disk flagged as OS disk, not on the first one.
        EXPECT_EQ(GetText(&d, IDC_VBOX_OS_DISK), L"disk2.vmdk");
        EXPECT_EQ(GetText(&d, IDC_VBOX_OS_FAMILY), L"Linux");
        EXPECT_EQ(GetText(&d, IDC_VBOX_OS_TYPE), L"Debian_64");
        Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> result;
    dlg.GetConfigVM(result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->m_firmware, 1);
    EXPECT_TRUE(result->m_secureBoot);
    EXPECT_EQ(result->m_guestFamily, 2);
    // No location is set in this form, while the single-disk and physical forms give the host's
    // address.
    EXPECT_TRUE(result->m_location.empty());
    ASSERT_EQ(result->m_disks.size(), 4u);
    // The extension is replaced by vdi. disk1.vmdk and disk1.vhdx would then share a name, so the
    // later one becomes disk1-1.vdi. A name without a dot just gains the extension, and a warning
    // is logged.
    const wchar_t* names[] = {L"disk1.vdi", L"disk2.vdi", L"disk1-1.vdi", L"plain.vdi"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(result->m_disks[i]->m_fileName, names[i]);
        EXPECT_EQ(result->m_disks[i]->m_extension, L"vdi");
        // The allocated size starts again at 0 for the new disk, while capacity and provisioning
        // are copied from the source.
        EXPECT_EQ(result->m_disks[i]->m_allocatedSize, 0u);
        EXPECT_EQ(result->m_disks[i]->m_capacity, source->m_disks[i]->m_capacity);
        EXPECT_EQ(result->m_disks[i]->m_provisioning, source->m_disks[i]->m_provisioning);
        // None of the resulting disks carries the OS flag, although the dialog showed disk2.vmdk
        // as the OS disk.
        EXPECT_FALSE(result->m_disks[i]->m_isOsDisk);
    }
    EXPECT_TRUE(log.Has("WARNING: ConfigNewVBoxVM::configureVMToVM: Don't finded . in plain"));
}

TEST_F(ConfigVBox, PhysicalMachineNamesDisksByNumber)
{
    auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    auto disk = [](int64_t size, bool selected) { return dialogtest::PhysicalDisk(size, selected); };
    info->disks[0] = disk(1 << 30, true);
    // The middle disk is not selected, so it must be missing from both the list and the result.
    info->disks[1] = disk(2 << 20, false);
    info->disks[2] = disk(3 << 20, true);
    ConfigNewVBoxVM dlg(&m_converter, info, 12345);
    // The required size is the number passed in; it is not added up from the disks.
    EXPECT_EQ(dlg.m_requiredSize, 12345u);
    OnDialog(IDD_CONFIG_NEW_VBOX_VM, [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_VBOX_NAME), L"MyPC");
        EXPECT_FALSE(GetText(&d, IDC_VBOX_MEMORY).empty());
        EXPECT_NE(GetText(&d, IDC_VBOX_CORES), L"0");
        EXPECT_FALSE(IsEnabled(&d, IDC_VBOX_BIOS));
        // Either boot mode is accepted, but exactly one must be checked, and the choice is locked.
        EXPECT_EQ(GetCheck(&d, IDC_VBOX_BIOS) + GetCheck(&d, IDC_VBOX_UEFI), 1);
        EXPECT_EQ(Items(d, IDC_VBOX_OS_DISK), (std::vector<std::wstring>{L"HDD0", L"HDD2"}));
        Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> result;
    dlg.GetConfigVM(result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->m_location, L"127.0.0.1");
    ASSERT_EQ(result->m_disks.size(), 2u);
    EXPECT_EQ(result->m_disks[0]->m_fileName, L"HDD0.vdi");
    EXPECT_EQ(result->m_disks[0]->m_capacity, 1u << 30);
    // The name keeps the machine's disk number, so the second result is HDD2 and not HDD1.
    EXPECT_EQ(result->m_disks[1]->m_fileName, L"HDD2.vdi");
    EXPECT_EQ(result->m_disks[1]->m_provisioning, 2);
}

TEST_F(ConfigVBox, LayoutFollowsTheTemplate)
{
    IConfigNewVM::DiskSummary summary;
    ConfigNewVBoxVM dlg(&m_converter, summary);
    // The dialog is passed to the helper unopened, and no handler is registered here.
    dialogtest::ExpectLayoutOfTemplate(dlg, IDD_CONFIG_NEW_VBOX_VM);
}

// Uses no fixture, so there is no service and no connection, and the script has to be enabled and
// reset here.
TEST(ConfigVBoxWithoutHost, OpensWithAnEmptyNameList)
{
    EnableScript();
    ResetScript();
    // The path does not exist, so no bridge library can be loaded from it.
    OracleVBoxConverter converter("/nonexistent/libvboxbridge.so");
    IConfigNewVM::DiskSummary summary;
    // Must exist before the dialog, since the error is logged while the constructor asks for the
    // VM list.
    VMConverter::testing::LogCapture log;
    ConfigNewVBoxVM dlg(&converter, summary);
    EXPECT_TRUE(dlg.m_targetVMNames.empty());
    // This converter's GetLastError is true even with an empty text.
    EXPECT_TRUE(log.Has("ERROR: IConfigNewVM::InitVMList: GetVMListInfo is fail - "));
    OnDialog(IDD_CONFIG_NEW_VBOX_VM, [&](CDialog& d) {
        EXPECT_TRUE(Items(d, IDC_VBOX_OS_FAMILY).empty());
        EXPECT_TRUE(Items(d, IDC_VBOX_OS_TYPE).empty());
        Click(&d, IDOK);
    });
    // OK works even with empty family and type lists; the type and the location are then empty in
    // the description.
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> result;
    dlg.GetConfigVM(result);
    ASSERT_TRUE(result);
    EXPECT_EQ(std::static_pointer_cast<OracleVM>(result)->m_osTypeId, "");
    EXPECT_EQ(result->m_location, L"");
}

TEST_F(ConfigVBox, AnUnknownOpeningModeIsLogged)
{
    IConfigNewVM::DiskSummary summary;
    ConfigNewVBoxVM dlg(&m_converter, summary);
    // Overwrites the mode set by the constructor with a value OnInitDialog does not know. The
    // error is logged, but the dialog still opens and the handler has to close it.
    dlg.m_mode = 7;
    VMConverter::testing::LogCapture log;
    OnDialog(IDD_CONFIG_NEW_VBOX_VM, [&](CDialog& d) { d.EndDialog(IDCANCEL); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(log.Has("ERROR: ConfigNewVBoxVM::OnInitDialog: Incorrect input type"));
    // Starts out non-null on purpose, so the check shows that GetConfigVM resets the pointer when
    // there is no description.
    std::shared_ptr<VM> result = std::make_shared<OracleVM>();
    dlg.GetConfigVM(result);
    EXPECT_FALSE(result);
}

TEST_F(ConfigVBox, ScreenshotIsWritten)
{
    IConfigNewVM::DiskSummary summary;
    ConfigNewVBoxVM dlg(&m_converter, summary);
    // Declared outside the handler so that the path is still there after the dialog has closed.
    std::wstring file;
    OnDialog(IDD_CONFIG_NEW_VBOX_VM, [&](CDialog& d) {
        d.SetWindowText(L"Check settings of the new virtual machine");
        file = SaveScreenshot(&d, L"config_new_vbox_vm");
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    // Fatal, because file_size throws for a path that does not exist.
    ASSERT_FALSE(file.empty());
    // The lower limit rules out an empty or barely started image; the picture itself is not
    // compared.
    EXPECT_TRUE(std::filesystem::file_size(std::filesystem::path(file)) > 1000);
}

} // namespace
