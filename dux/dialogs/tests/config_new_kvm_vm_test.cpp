// The oVirt new-VM dialog under Xvfb against a converter connected to the
// simulated engine: the lists, the virtio check box per operating system,
// the name rule, and the description per source form.
#include "dux/dialogs/ConfigNewVMKVM.h"

#include "dux/dialogs/ConfigNewVMKVMResource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include <mfc_testing.h>
#include "dux/dialogs/tests/dialog_testing.h"
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>

using namespace mfc::testing;
using namespace VMConverter;

namespace {

using dialogtest::Items;

// Runs the oVirt new-VM dialog from start to finish against a simulated engine. The fixture fills
// the engine's model, connects a converter to it and builds a source VM. Each test then registers
// a handler with OnDialog, and the handler works the controls while DoModal runs. After DoModal
// returns, GetConfigVM hands out the description, which is compared with what the handler entered.
// The handler has to be registered before DoModal, because it is what closes the dialog.
int IndexOf(CDialog& d, int id, const std::wstring& text)
{
    auto items = Items(d, id);
    // A text that is not in the list gives the item count, one past the last valid index, and not
    // -1.
    return int(std::find(items.begin(), items.end(), text) - items.begin());
}

// A fatal assertion in SetUp keeps the test body from running, so the tests can rely on a
// connected converter and a source VM.
class KvmDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model is filled before the engine starts and the converter connects, so the dialog's
        // lists have known contents and order.
        sim.with([](ovirtsim::Model& m) {
            m.clusters = {"Default", "Lab"};
            m.storageDomains = {{"data", "5d1a0000-0000-4000-8000-000000000001"},
                                {"fast", "5d1a0000-0000-4000-8000-000000000002"}};
            m.templates = {{"Blank", "00000000-0000-0000-0000-000000000000"},
                           {"Win", "10000000-0000-0000-0000-000000000000"}};
            // This name is already in use on the engine, which is why the dialog proposes web-01_1
            // for the source VM in the first test.
            ovirtsim::Vm taken;
            taken.id = "a0000000-0000-4000-8000-0000000000d1";
            taken.name = "web-01";
            m.vms.push_back(taken);
            return 0;
        });
        ASSERT_TRUE(sim.start());
        WrapperKVM::ClientSettings s;
        s.caFile = httpfake::TestCa::Get().caFile;
        converter = std::make_unique<KVMConverter>(s);
        ASSERT_TRUE(converter->Connection(
            std::make_shared<KVMConnect>(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"secret")));
        // The tests check exact message box counts, so the script state is reset before each one.
        EnableScript();
        ResetScript();
        // The names are picked for the clean-up at OK: the first two differ only by a space, and
        // the third has both a space and an extension.
        source = dialogtest::SourceVm<KVM_VM, KVMHardDisk>({L"Disk 1", L"Disk1", L"data disk.vmdk"}, 2);
    }
    // Members are destroyed in reverse order, so the converter goes before the engine it is
    // connected to.
    ovirtsim::OvirtSim sim;
    std::unique_ptr<KVMConverter> converter;
    std::shared_ptr<KVM_VM> source;
};

TEST_F(KvmDialog, ListsFromTheEngineAndDescribesTheSourceVm)
{
    OnDialog(IDD_CONFIG_NEW_KVM_VM, [](CDialog& d) {
        EXPECT_EQ(Items(d, IDC_COMBO_KVM_STORAGES), (std::vector<std::wstring>{L"data", L"fast"}));
        EXPECT_EQ(Items(d, IDC_COMBO_KVM_TEMPLATE), (std::vector<std::wstring>{L"Blank", L"Win"}));
        EXPECT_EQ(Items(d, IDC_COMBO_KVM_CLUSTER), (std::vector<std::wstring>{L"Default", L"Lab"}));
        EXPECT_EQ(Items(d, IDC_COMBO_KVM_OS), (std::vector<std::wstring>{L"Linux", L"Windows 10 x64", L"Windows 11"}));
        EXPECT_EQ(Items(d, IDC_COMBO_KVM_BOOT), (std::vector<std::wstring>{L"efi", L"bios"}));
        EXPECT_EQ(GetText(&d, IDC_COMBO_KVM_BOOT), L"efi");
        // With a source VM the firmware is shown but cannot be changed; SingleDiskAndEditing finds
        // the same box enabled.
        EXPECT_FALSE(IsEnabled(&d, IDC_COMBO_KVM_BOOT));
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_NAME), L"web-01_1"); // unique among the engine's VMs
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_MEMORY), L"3072");
        EXPECT_EQ(GetText(&d, IDC_STATIC_KVM_OS_DISK), L"OS disk");
        EXPECT_EQ(Items(d, IDC_COMBO_KVM_OS_DISK), (std::vector<std::wstring>{L"Disk 1", L"Disk1", L"data disk.vmdk"}));

        // The virtio check box: only the Windows systems enable it.
        struct {
            const wchar_t* os;
            bool enabled;
        } table[] = {{L"Linux", false}, {L"Windows 10 x64", true}, {L"Windows 11", true}};
        // The last row is a Windows system, so the loop leaves the check box enabled for the click
        // that follows.
        for (const auto& row : table) {
            Select(&d, IDC_COMBO_KVM_OS, IndexOf(d, IDC_COMBO_KVM_OS, row.os));
            EXPECT_EQ(IsEnabled(&d, IDC_CHECK_KVM_VIRTIO), row.enabled) << row.os;
        }
        Click(&d, IDC_CHECK_KVM_VIRTIO);
        EXPECT_EQ(GetCheck(&d, IDC_CHECK_KVM_VIRTIO), BST_CHECKED);
        Select(&d, IDC_COMBO_KVM_OS, IndexOf(d, IDC_COMBO_KVM_OS, L"Linux"));
        EXPECT_EQ(GetCheck(&d, IDC_CHECK_KVM_VIRTIO), BST_UNCHECKED); // unchecked when disabled
        Select(&d, IDC_COMBO_KVM_OS, IndexOf(d, IDC_COMBO_KVM_OS, L"Windows 11"));
        // Returning from Linux leaves the box enabled but clear, so this one click checks it, and
        // m_installVirtio is expected to be true below.
        Click(&d, IDC_CHECK_KVM_VIRTIO);

        // The name rule.
        for (const wchar_t* bad : {L"web 01", L"w\u00e9b"}) {
            // One name has a space, the other a letter outside ASCII. A refused OK leaves the
            // dialog open, so the loop can go on and ends with two message boxes.
            SetText(&d, IDC_EDIT_KVM_NAME, bad);
            Click(&d, IDOK);
        }
        // Fatal, because the next checks index into this list.
        ASSERT_EQ(MessageBoxes().size(), 2u);
        EXPECT_EQ(MessageBoxes()[0].text,
                  L"oVirt name can containt the only alphanumeric symbols or \".\", \"-\", \"_\"");
        EXPECT_EQ(MessageBoxes()[0].caption, L"Failed to start application");
        // This name uses all three permitted marks: hyphen, dot and underscore.
        SetText(&d, IDC_EDIT_KVM_NAME, L"web-01.test_vm");
        SetText(&d, IDC_EDIT_KVM_DESCRIPTION, L"converted <web>");
        SetText(&d, IDC_EDIT_KVM_MEMORY, L"2048");
        SetText(&d, IDC_EDIT_KVM_CORES, L"4");
        // Index 1 is the second entry of each list: fast, Lab and Win.
        Select(&d, IDC_COMBO_KVM_STORAGES, 1);
        Select(&d, IDC_COMBO_KVM_CLUSTER, 1);
        Select(&d, IDC_COMBO_KVM_TEMPLATE, 1);
        Select(&d, IDC_COMBO_KVM_OS_DISK, 0);
        Click(&d, IDOK);
    });
    // Counted before the dialog is constructed, so the comparison after DoModal covers
    // construction, opening and OK. The lists therefore come from what the converter already held.
    size_t requests = sim.http().log().size();
    ConfigNewVMKVM dlg(converter.get(), source, 0);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(sim.http().log().size(), requests); // nothing is created at OK
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    auto vm = std::dynamic_pointer_cast<KVM_VM>(out);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_name, L"web-01.test_vm");
    EXPECT_EQ(vm->m_description, L"converted <web>");
    // The field is in megabytes and the description in bytes: 2048 * 1048576 = 2147483648, one
    // more than a signed 32-bit integer can hold.
    EXPECT_EQ(vm->m_memory, 2147483648);
    EXPECT_EQ(vm->m_cpuCores, 4);
    EXPECT_EQ(vm->m_storageDomain, L"fast");
    EXPECT_EQ(vm->m_cluster, L"Lab");
    // The location repeats the cluster name.
    EXPECT_EQ(vm->m_location, L"Lab");
    EXPECT_EQ(vm->m_template, L"Win");
    EXPECT_EQ(vm->m_osType, L"windows_11");
    EXPECT_EQ(vm->m_firmware, 1);
    EXPECT_TRUE(vm->m_installVirtio);
    ASSERT_EQ(vm->m_disks.size(), 3u);
    std::vector<std::wstring> names;
    std::vector<bool> os;
    for (const auto& disk : vm->m_disks) {
        auto k = std::dynamic_pointer_cast<KVMHardDisk>(disk);
        ASSERT_TRUE(k);
        names.push_back(k->m_fileName);
        os.push_back(k->m_isOsDisk);
        // The storage domain chosen for the VM is also set on each disk.
        EXPECT_EQ(k->m_storageDomain, L"fast");
        EXPECT_TRUE(k->m_sparse);
        EXPECT_EQ(k->m_allocatedSize, 10ull << 30);
    }
    // Spaces and the extension are dropped: "Disk 1" becomes Disk1 and "data disk.vmdk" becomes
    // datadisk. Equal results are kept as they are, with no suffix.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Disk1", L"Disk1", L"datadisk"}));
    // The OS disk is flagged by its position in the list. Matching by cleaned name would flag the
    // first two disks alike.
    EXPECT_EQ(os, (std::vector<bool>{true, false, false}));
}

// Covers the form for a single disk, which has no source VM to take values from, and then the form
// that opens with an earlier description.
TEST_F(KvmDialog, SingleDiskAndEditing)
{
    OnDialog(IDD_CONFIG_NEW_KVM_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_NAME), L"MyVM");
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_MEMORY), L"1024");
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_CORES), L"1");
        EXPECT_FALSE(IsVisible(&d, IDC_COMBO_KVM_OS_DISK));
        EXPECT_TRUE(IsEnabled(&d, IDC_COMBO_KVM_BOOT));
        Click(&d, IDOK);
    });
    IConfigNewVM::DiskSummary disk;
    disk.capacity = 1 << 30;
    ConfigNewVMKVM single(converter.get(), disk);
    ASSERT_EQ(single.DoModal(), IDOK);
    std::shared_ptr<VM> out;
    single.GetConfigVM(out);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->m_disks.empty());
    // Only a POST is really tested here: its target must not contain /api/vms. For other methods
    // both sides are the same search, so listing VMs is allowed.
    for (const auto& r : sim.http().log())
        EXPECT_EQ(r.target.find("/api/vms"), r.method == "POST" ? std::string::npos : r.target.find("/api/vms"))
            << r.target; // the job creates the VM, once; the dialog creates nothing

    auto earlier = std::make_shared<KVM_VM>(*source);
    earlier->m_name = L"again";
    earlier->m_description = L"kept";
    // Widened before the shift, since 6000 << 20 is 6291456000 and does not fit in 32 bits. The
    // dialog shows it as 6000 again.
    earlier->m_memory = int64_t(6000) << 20;
    earlier->m_cpuCores = 6;
    earlier->m_template = L"Win";
    earlier->m_cluster = L"Lab";
    earlier->m_storageDomain = L"fast";
    earlier->m_osType = L"windows_10x64";
    // The flag on the third disk decides which entry the OS disk list shows on opening.
    earlier->m_disks[2]->m_isOsDisk = true;
    OnDialog(IDD_CONFIG_NEW_KVM_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_NAME), L"again");
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_DESCRIPTION), L"kept");
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_MEMORY), L"6000");
        EXPECT_EQ(GetText(&d, IDC_EDIT_KVM_CORES), L"6");
        EXPECT_EQ(GetText(&d, IDC_COMBO_KVM_TEMPLATE), L"Win");
        EXPECT_EQ(GetText(&d, IDC_COMBO_KVM_CLUSTER), L"Lab");
        EXPECT_EQ(GetText(&d, IDC_COMBO_KVM_STORAGES), L"fast");
        EXPECT_EQ(GetText(&d, IDC_COMBO_KVM_OS), L"Windows 10 x64");
        EXPECT_EQ(GetText(&d, IDC_COMBO_KVM_OS_DISK), L"data disk.vmdk");
        EXPECT_TRUE(IsEnabled(&d, IDC_CHECK_KVM_VIRTIO));
        Click(&d, IDCANCEL);
    });
    ConfigNewVMKVM edit(converter.get(), earlier, 1);
    EXPECT_EQ(edit.DoModal(), IDCANCEL);
    // After Cancel there is no description, so the pointer is expected to be null.
    std::shared_ptr<VM> none;
    edit.GetConfigVM(none);
    EXPECT_FALSE(none);
}

TEST_F(KvmDialog, ScreenshotIsWritten)
{
    OnDialog(IDD_CONFIG_NEW_KVM_VM, [](CDialog& d) {
        std::wstring file = SaveScreenshot(&d, L"ConfigNewVMKVM");
        EXPECT_FALSE(file.empty());
        Click(&d, IDCANCEL);
    });
    ConfigNewVMKVM dlg(converter.get(), source, 0);
    dlg.DoModal();
}

} // namespace
