// The target pages against the simulated Hyper-V host: the settings page's
// rows (configured through dialog 504, reordered with their targets, the
// physical machine's row), the target VM page's new VM, the target folder
// page's proposal and the picker's file-name rules.
#include "dux/app/ButtonListCtrl.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/FolderPickers.h"
#include "dux/app/HostResource.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/dialogs/resource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/LanguageManager.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <hypervsim/host.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <windows.h>
#include <winnetwk.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace VMConverter;
namespace fs = std::filesystem;
namespace t = mfc::testing;
using sheettest::Next;

namespace {

// The values here are tied to what the tests expect. The free space of 53687091200 bytes is 50 ×
// 1024³, which the folder page must show as "50.0 GB". The configuration root D:\VMs\Alpha is the
// folder that SetUp creates on disk, and the start of the output path the folder page proposes.
// The single VM, Alpha, is why a tree with one new VM has two children. Change a value here and
// those expectations have to follow.
const char* kTargetsModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-3"}],
  "switches":["LAN"],
  "vms":[{"name":"VM-A","elementName":"Alpha","enabledState":3,"configurationDataRoot":"D:\\VMs\\Alpha"}],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":107374182400,"freeSpace":53687091200}]})";

// Builds a source VM in memory, without asking the host for it. The name matters most: it is the
// text of the row on the settings page, the name in the "is not configured" message, and the base
// of the disk's file name.
std::shared_ptr<VM> SourceVm(const std::wstring& name)
{
    auto vm = std::make_shared<VM_HyperV>();
    vm->m_name = name;
    vm->m_isExisting = true;
    vm->m_powerState = 2;
    vm->m_cpuCount = 1;
    vm->m_memoryMB = 1024;
    auto disk = std::make_shared<HardDiskHyperV>();
    disk->m_fileName = name + L".vhdx";
    disk->m_extension = L"vhdx";
    disk->m_capacity = 8 << 20;
    disk->m_isOsDisk = true;
    vm->m_disks = {disk};
    return vm;
}

// Answers dialog 504 once: its folder D:\VMs through the host's picker, then OK.
void ConfigureOnce()
{
    // The answer has to be in place before the button that opens the dialog is pressed, so a test
    // calls this right before PressButton, once per press. The picker's answer is registered
    // inside the dialog's answer, and so before Browse is clicked. The name field is left alone,
    // so the new VM keeps the name the dialog proposes.
    t::OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [](CDialog& dlg) {
        t::OnDialog(IDD_SELECT_FOLDER, [](CDialog& picker) {
            t::Settle();
            auto* tree = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
            HTREEITEM d = tree->GetRootItem();
            for (HTREEITEM c = tree->GetChildItem(d); c; c = tree->GetNextSiblingItem(c))
                if (tree->GetItemText(c) == L"VMs")
                    tree->SelectItem(c);
            t::Click(&picker, IDOK);
        });
        t::Click(&dlg, IDC_HYPERV_BROWSE);
        // Handles what the Browse click has queued before OK is pressed, so that the folder is
        // chosen by then.
        t::Pump();
        t::Click(&dlg, IDOK);
    });
}

// Sends a button-down at the centre of the row's button and no button-up; the tests count on that
// alone to open the row's dialog. Rows count from 0 and mean the current position, so after a
// reorder the same number is another VM.
void PressButton(CButtonListCtrl* list, int row)
{
    const CPoint p = list->ButtonRect(row).CenterPoint();
    ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    t::Pump();
}

// Gives each test a simulated host named HVHOST, a directory tree standing for its D: drive, and a
// converter already connected to it. Tests hand the pages a plain pointer to that converter, which
// is fine because the sheet runs and ends inside the test body, while the fixture is still alive.
class TargetPages : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_targets"); }
    void SetUp() override
    {
        WizardWindowTest::SetUp();
        unc = root.file("unc");
        // The paths below lie under this root as host, share and folder: unc/HVHOST/D$/VMs/Alpha
        // stands for D:\VMs\Alpha on the host. The folders must agree with the configuration root
        // in the model.
        SetEnv("W32_UNC_ROOT", unc);
        fs::create_directories(unc + "/HVHOST/D$/VMs/Alpha/Virtual Hard Disks");
        // This file is there for the picker: it must be listed in its folder, and its name must be
        // refused for a new file.
        std::ofstream(unc + "/HVHOST/D$/VMs/Alpha/Virtual Hard Disks/taken.vhdx") << "x";
        std::ofstream(unc + "/HVHOST/.accounts") << "";
        fs::remove(unc + "/HVHOST/.accounts");
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(kTargetsModel, error)) << error;
        // The model is loaded and the provider registered before the connection is made, because
        // HVHOST is found by this name. The account given to the connection is the one in the
        // model.
        wmi::RegisterProvider("HVHOST", host);
        ASSERT_TRUE(target.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-3")));
    }
    void TearDown() override
    {
        // The registration is by name and outlasts the fixture, so it is replaced by null here;
        // otherwise the next test would begin with this test's host.
        wmi::RegisterProvider("HVHOST", nullptr);
        WizardWindowTest::TearDown();
    }
    // An ASSERT that fails inside the action returns from the action alone; the test body goes on
    // after Run.
    static void Run(const std::function<void(CPS_Dux_Converter*)>& action) { sheettest::RunWizard(action); }
    // Jumps straight to a page without walking through those before it, so the test must first
    // fill in the state those pages would have left. The history is told first, while
    // CurrentPageId still gives the page being left; that entry is what lets Back return.
    static void Show(CPS_Dux_Converter* sheet, int page)
    {
        sheet->m_history.Next(sheet->CurrentPageId(), page);
        sheet->ShowPage(page);
        t::Settle();
    }
    // Gives an empty string when no box was shown. Older boxes count too, so to show that a new
    // box came, or that none did, compare the size of t::MessageBoxes() before and after.
    static std::wstring LastBox()
    {
        const auto boxes = t::MessageBoxes();
        return boxes.empty() ? L"" : boxes.back().text;
    }

    w32::testing::TempDir root{"dux_app_targets"};
    std::string unc;
    std::shared_ptr<hypervsim::Host> host;
    // Declared last and so destroyed first, while the host and the temporary directory still
    // exist.
    HyperVConverter target;
};

TEST_F(TargetPages, SettingsRowsMoveWithTheirTargetsAndAllMustBeConfigured)
{
    Run([&](CPS_Dux_Converter* sheet) {
        ConvertJobState& st = sheet->m_state;
        st.m_source = VmEndOf(VMConverter::HYPER_V);
        st.m_target = VmEndOf(VMConverter::HYPER_V);
        st.m_pConverterOutput = &target;
        // All three rows start without a target. The middle one, "two", is left that way through
        // the first half of the test, so that it can be followed through the reorder.
        st.m_vecInputVMs = {{L"a", SourceVm(L"one")}, {L"b", SourceVm(L"two")}, {L"c", SourceVm(L"three")}};
        Show(sheet, eVMSettingsHyperV);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsHyperV);
        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(1198));
        ASSERT_EQ(list->GetItemCount(), 3);
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"&Convert");

        // Rows one and three configured; Next names the second.
        ConfigureOnce();
        PressButton(list, 0);
        ConfigureOnce();
        PressButton(list, 2);
        EXPECT_EQ(list->GetItemText(0, 2), L"Configured");
        EXPECT_EQ(list->GetItemText(1, 2), L"Not configured");
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eVMSettingsHyperV);
        EXPECT_EQ(LastBox(), L"VM with input Name: two is not configured.");
        // The outputs are stored when all rows are configured, not row by row: two finished rows
        // still leave the list empty.
        EXPECT_TRUE(st.m_vecOutputVMs.empty());

        // The third row dragged to the top: sources and targets rotate together.
        CRect first, third;
        // Both rectangles are read before the drag. The points used lie in the label column, away
        // from the row's button, so the press starts a drag and does not open the dialog.
        list->GetItemRect(0, &first, LVIR_LABEL);
        list->GetItemRect(2, &third, LVIR_LABEL);
        ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(third.left + 5, third.CenterPoint().y));
        ::SendMessageW(list->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(first.left + 5, first.CenterPoint().y));
        ::SendMessageW(list->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(first.left + 5, first.CenterPoint().y));
        t::Pump();
        ASSERT_EQ(st.m_vecInputVMs.size(), 3u);
        // Moving the row takes it out and inserts it at the top: one, two, three becomes three,
        // one, two. A swap of the two rows would give three, two, one.
        EXPECT_EQ(st.m_vecInputVMs[0].m_vm->m_name, L"three");
        EXPECT_EQ(st.m_vecInputVMs[1].m_vm->m_name, L"one");
        EXPECT_EQ(st.m_vecInputVMs[2].m_vm->m_name, L"two");
        EXPECT_EQ(list->GetItemText(0, 0), L"three");
        // The number column follows the position and not the VM: the row that was third now reads
        // 1.
        EXPECT_EQ(list->GetItemText(0, 1), L"1");
        // "two" now sits in row 2, which was configured before the drag. That it is still the one
        // named shows that the target moved along with its source.
        Next(sheet);
        EXPECT_EQ(LastBox(), L"VM with input Name: two is not configured.");
        ConfigureOnce();
        // Row 2 is "two" after the drag, the last one without a target.
        PressButton(list, 2);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VMSettings_Reordered").empty());
        Next(sheet); // the converting page is another page's
        ASSERT_EQ(st.m_vecOutputVMs.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // An empty m_name marks a VM still to be created; for an existing VM it holds the
            // host's own name, such as VM-A. The new VM's name is in m_vm and equals its source's,
            // because ConfigureOnce does not touch the name field.
            EXPECT_TRUE(st.m_vecOutputVMs[i].m_name.empty());
            ASSERT_TRUE(st.m_vecOutputVMs[i].m_vm);
            EXPECT_EQ(st.m_vecOutputVMs[i].m_vm->m_name, st.m_vecInputVMs[i].m_vm->m_name) << i;
        }
    });
}

TEST_F(TargetPages, ThePhysicalMachineRowNamesItselfWhenNotConfigured)
{
    Run([&](CPS_Dux_Converter* sheet) {
        ConvertJobState& st = sheet->m_state;
        st.m_source = ConvertEnd::Local(Kind::PhysicalMachine);
        st.m_target = VmEndOf(VMConverter::HYPER_V);
        st.m_pConverterOutput = &target;
        // No input VM is set and the disk information is empty, yet the page must show one row.
        // Its name, MyPC, therefore comes from neither of them.
        st.m_pPhysicalInfo = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
        Show(sheet, eVMSettingsHyperV);
        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(1198));
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 0), L"MyPC");
        EXPECT_EQ(list->GetItemText(0, 1), L"1");
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eVMSettingsHyperV);
        EXPECT_EQ(LastBox(), L"VM with input Name: MyPC is not configured.");
    });
}

TEST_F(TargetPages, NewVmOnTheTargetVmPageAndItsFolderProposal)
{
    Run([&](CPS_Dux_Converter* sheet) {
        ConvertJobState& st = sheet->m_state;
        st.m_source = ConvertEnd::Local(Kind::File);
        st.m_target = DiskEndOf(VMConverter::HYPER_V);
        st.m_strInputPath = L"/data/disk.vhdx";
        st.m_ullInputSize = 8 << 20;
        st.m_ullInputUsedSize = 4 << 20;
        st.m_pConverterOutput = &target;
        Show(sheet, eOutputVM);
        ASSERT_EQ(sheet->CurrentPageId(), eOutputVM);
        CWnd* page = sheet->GetActivePage();
        auto* tree = static_cast<CTreeCtrl*>(page->GetDlgItem(IDC_OUTPUT_TREE));
        HTREEITEM hostItem = tree->GetRootItem();
        ASSERT_NE(hostItem, nullptr);
        EXPECT_EQ(tree->GetItemText(hostItem), L"HVHOST");
        EXPECT_EQ(t::GetText(page, IDC_OUTPUT_NEW_VM), L"Create a new virtual machine.");
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"&Convert");
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        // A host selected: still no VM.
        tree->SelectItem(hostItem);
        t::Pump();
        // Next needs a VM, and the host's own item is not one.
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        // Twice "Create a new virtual machine.": one new item remains.
        for (int i = 0; i < 2; ++i) {
            t::OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [i](CDialog& dlg) {
                t::SetText(&dlg, IDC_HYPERV_NAME, i == 0 ? L"first" : L"second");
                t::Click(&dlg, IDC_HYPERV_BROWSE); // no picker answer: the folder stays empty
                t::Pump();
                t::Click(&dlg, IDOK);
            });
            // Registered before the page's button is clicked, so it is in place when the dialog's
            // Browse click opens the picker.
            t::OnDialog(IDD_SELECT_FOLDER, [](CDialog& picker) {
                t::Settle();
                t::Click(&picker, IDOK); // the drive root D:\ itself
            });
            t::Click(page, IDC_OUTPUT_NEW_VM);
            t::Pump();
        }
        int children = 0;
        HTREEITEM created = nullptr;
        for (HTREEITEM c = tree->GetChildItem(hostItem); c; c = tree->GetNextSiblingItem(c)) {
            ++children;
            if (tree->GetItemText(c) == L"second")
                created = c;
        }
        // The second new VM takes the place of the first. Had it been added, there would be three
        // children: Alpha, first and second.
        EXPECT_EQ(children, 2); // Alpha and the new VM
        ASSERT_NE(created, nullptr);
        // The page selects the new item itself, and that is what enables Next without a click in
        // the tree.
        EXPECT_EQ(tree->GetSelectedItem(), created);
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OutputVM").empty());
        Next(sheet); // on to the VHD/VHDX options page
        EXPECT_EQ(sheet->CurrentPageId(), eOptionsHyperV);
        EXPECT_TRUE(st.m_outputVM.m_name.empty());
        ASSERT_TRUE(st.m_outputVM.m_vm);
        EXPECT_EQ(st.m_outputVM.m_vm->m_name, L"second");
        // Item handles taken before this point are no longer good once the tree is filled again,
        // so the root and its child are fetched anew below.
        Back(sheet);

        // The target folder page for an existing VM: its folder, the disk's name.
        // Coming back fills the tree again.
        hostItem = tree->GetRootItem();
        ASSERT_NE(hostItem, nullptr);
        tree->Expand(hostItem, TVE_EXPAND);
        t::Settle(); // laid out
        HTREEITEM alpha = tree->GetChildItem(hostItem);
        ASSERT_NE(alpha, nullptr);
        tree->SelectItem(alpha);
        t::Pump();
        Next(sheet);
        ASSERT_EQ(st.m_outputVM.m_name, L"VM-A");
        // The input path still ends in disk.vhdx, but with a physical disk as the source the
        // proposed name is HardDisk, so it is not taken from that path.
        st.m_source = ConvertEnd::Local(Kind::PhysicalDisk);
        st.m_outputImageFormat = ImageFileType(11);
        Show(sheet, eSelectFolder);
        ASSERT_EQ(sheet->CurrentPageId(), eSelectFolder);
        CWnd* folder = sheet->GetActivePage();
        // Put together from three parts: the VM's configuration root D:\VMs\Alpha, the subfolder
        // Virtual Hard Disks, and the file name with the extension of the format.
        EXPECT_EQ(st.m_strOutputPath, L"D:\\VMs\\Alpha\\Virtual Hard Disks\\HardDisk.vhdx");
        EXPECT_EQ(t::GetText(folder, IDC_SF_PATH), st.m_strOutputPath);
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT)); // 50 GB free on D:
        EXPECT_NE(t::GetText(folder, IDC_SF_INFO).find(L"50.0 GB"), std::wstring::npos);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_SelectFolder").empty());

        // The picker in file mode: the name rules, a name the folder holds.
        t::OnDialog(IDD_SELECT_FOLDER, [](CDialog& picker) {
            t::Settle();
            EXPECT_TRUE(t::IsVisible(&picker, IDC_FOLDER_NAME));
            EXPECT_EQ(t::GetText(&picker, IDC_FOLDER_NAME), L"HardDisk.vhdx");
            auto* tree = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
            // Finds a direct child by its exact text, or gives null. It sees just what the tree
            // holds at that moment, so each level is expanded and settled before the next is
            // looked up.
            auto child = [tree](HTREEITEM parent, const wchar_t* text) -> HTREEITEM {
                for (HTREEITEM c = tree->GetChildItem(parent); c; c = tree->GetNextSiblingItem(c))
                    if (tree->GetItemText(c) == text)
                        return c;
                return nullptr;
            };
            HTREEITEM vms = child(tree->GetRootItem(), L"VMs");
            ASSERT_NE(vms, nullptr);
            tree->Expand(vms, TVE_EXPAND);
            t::Settle(); // laid out
            HTREEITEM alpha = child(vms, L"Alpha");
            ASSERT_NE(alpha, nullptr);
            tree->Expand(alpha, TVE_EXPAND);
            t::Settle(); // laid out
            HTREEITEM disks = child(alpha, L"Virtual Hard Disks");
            ASSERT_NE(disks, nullptr);
            // The name is checked against the selected folder, so this must come before the cases
            // below: TAKEN.vhdx is refused because of the file in here.
            tree->SelectItem(disks);
            t::Pump();
            EXPECT_NE(child(disks, L"taken.vhdx"), nullptr); // files of the extension are listed
            // Case counts differently in the two rules. The extension must match exactly, so
            // disk.VHDX is refused, while a clash with an existing file ignores case, so
            // TAKEN.vhdx is refused against taken.vhdx. The other refusals are a wrong extension,
            // a colon, a letter outside ASCII and an empty name.
            struct Case {
                const wchar_t* name;
                bool ok;
            };
            for (const Case& c : {Case{L"disk.vhdx", true}, Case{L"a.vhdx", true}, Case{L"disk.VHDX", false},
                                  Case{L"disk.vhd", false}, Case{L".vhd", false}, Case{L"my:disk.vhdx", false},
                                  Case{L"d\u00e9.vhdx", false}, Case{L"TAKEN.vhdx", false}, Case{L"", false}}) {
                t::SetText(&picker, IDC_FOLDER_NAME, c.name);
                EXPECT_EQ(t::IsEnabled(&picker, IDOK), c.ok) << std::string(c.name, c.name + wcslen(c.name));
            }
            // A file item selected: no OK; its folder again: OK.
            t::SetText(&picker, IDC_FOLDER_NAME, L"data.vhdx");
            // The name typed just before is a valid one, so the selected file item is the sole
            // reason for OK to be disabled.
            tree->SelectItem(child(disks, L"taken.vhdx"));
            t::Pump();
            EXPECT_FALSE(t::IsEnabled(&picker, IDOK));
            tree->SelectItem(disks);
            t::Pump();
            EXPECT_TRUE(t::IsEnabled(&picker, IDOK));
            EXPECT_FALSE(t::SaveScreenshot(&picker, L"Dux_Converter_HyperVFilePicker").empty());
            t::Click(&picker, IDOK);
        });
        t::Click(folder, IDC_SF_BROWSE);
        t::Pump();
        // OK joins the selected folder and the typed name, and both the state and the page's field
        // must have the result.
        EXPECT_EQ(st.m_strOutputPath, L"D:\\VMs\\Alpha\\Virtual Hard Disks\\data.vhdx");
        EXPECT_EQ(t::GetText(folder, IDC_SF_PATH), st.m_strOutputPath);
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
    });
}

} // namespace

namespace {

TEST_F(TargetPages, TheHyperVPickerWithdrawsOnlyTheConnectionItMade)
{
    const FolderRoots roots = {{L"D:\\", {L"Full size: 100 GB", L"Free space: 50.0 GB"}}};
    NETRESOURCEW share{};
    share.dwType = RESOURCETYPE_DISK;
    std::wstring root = L"\\\\HVHOST";
    // Points into the string's own buffer, so root must stay alive and unchanged for as long as
    // share is used.
    share.lpRemoteName = root.data();
    // With the account of the connection page: made by the picker, withdrawn after it.
    {
        // The inner block destroys the picker before the connection is looked at, so its cleanup
        // is complete by then.
        HyperVSelectFolderDlg picker(&roots, &target, L"", L"");
        t::OnDialog(IDD_SELECT_FOLDER, [](CDialog& d) {
            t::Settle();
            t::Click(&d, IDCANCEL);
        });
        picker.DoModal();
    }
    // Cancelling serves as the probe: "not connected" means nothing was left to cancel, so the
    // picker has withdrawn its own connection.
    EXPECT_EQ(WNetCancelConnection2W(root.c_str(), 0, FALSE), DWORD(ERROR_NOT_CONNECTED));
    // With the program's own logon the picker makes none, and one made
    // elsewhere stays after it.
    ASSERT_EQ(WNetAddConnection2W(&share, nullptr, nullptr, CONNECT_TEMPORARY), DWORD(0));
    HyperVConverter own;
    // An empty user and password stand for the program's own logon.
    ASSERT_TRUE(own.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"", L"")));
    {
        HyperVSelectFolderDlg picker(&roots, &own, L"", L"");
        t::OnDialog(IDD_SELECT_FOLDER, [](CDialog& d) {
            t::Settle();
            t::Click(&d, IDCANCEL);
        });
        picker.DoModal();
    }
    // Success means the connection made above was still there after the picker closed. The same
    // call also removes it, so it does not reach the next test.
    EXPECT_EQ(WNetCancelConnection2W(root.c_str(), 0, FALSE), DWORD(0));
}

} // namespace

namespace {

TEST_F(TargetPages, OptionPagesOfOVirtAndProxmoxAndTheVirtioLogin)
{
    Run([&](CPS_Dux_Converter* sheet) {
        ConvertJobState& st = sheet->m_state;
        // oVirt: the disk name rule; the first target's disk takes name and format.
        auto vm = std::make_shared<KVM_VM>();
        vm->m_name = L"web";
        vm->m_disks = {std::make_shared<KVMHardDisk>()};
        // The state shares the VM object with the local pointer, so what the page writes to the
        // first disk can be read back through vm.
        st.m_vecOutputVMs = {{L"", vm}};
        st.m_strInputPath = L"/images/data-1.qcow2";
        Show(sheet, eOptionsOvirt);
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsOvirt);
        CWnd* page = sheet->GetActivePage();
        // The proposal is the input file's name without folder and extension: /images/data-1.qcow2
        // gives data-1.
        EXPECT_EQ(t::GetText(page, 1162), L"data-1");
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"&Convert");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsOvirt").empty());
        for (const wchar_t* bad : {L"my disk", L"d\u00e9"}) {
            t::SetText(page, 1162, bad);
            Next(sheet);
            EXPECT_EQ(sheet->CurrentPageId(), eOptionsOvirt);
            EXPECT_EQ(LastBox(), L"oVirt name can containt the only alphanumeric symbols or \".\", \"-\", \"_\"");
        }
        t::Click(page, 1018); // QCOW2 version 3
        // Uses all the kinds of characters the rule allows: letters, a digit, an underscore, a dot
        // and a hyphen.
        t::SetText(page, 1162, L"Data_2.v-1");
        // Counted because LastBox would still give the message from the refused names above.
        const size_t boxes = t::MessageBoxes().size();
        Next(sheet);
        EXPECT_EQ(t::MessageBoxes().size(), boxes);
        auto disk = std::static_pointer_cast<KVMHardDisk>(vm->m_disks[0]);
        EXPECT_EQ(disk->m_fileName, L"Data_2.v-1");
        EXPECT_TRUE(disk->m_sparse);

        // Proxmox: shrink offered with the QCOW2 choices only.
        Show(sheet, eOptionsProxmox);
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsProxmox);
        page = sheet->GetActivePage();
        EXPECT_EQ(t::GetCheck(page, 1017), BST_CHECKED);
        EXPECT_FALSE(t::IsEnabled(page, 1207));
        t::Click(page, 1019);
        // Control 1207 is off under the default choice 1017 and comes on with 1019, without
        // leaving the page.
        EXPECT_TRUE(t::IsEnabled(page, 1207));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsProxmox").empty());
        Next(sheet);
        // The choice made by 1019 reaches the state when Next is pressed.
        EXPECT_EQ(st.m_outputImageFormat, ImageFileType(14));

        // Virtio: every field needed before any check is tried.
        Show(sheet, eOptionsKVMVirtioInstallation);
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsKVMVirtioInstallation);
        page = sheet->GetActivePage();
        EXPECT_EQ(t::GetText(page, 1230), L"Make sure to enter credentials for OVirt Host, not Ovirt Engine.");
        // Two fields are filled and the rest left as they are, so Next must stop at the check for
        // missing fields. Exactly one new box with that text shows that no login was tried.
        t::SetText(page, 1232, L"ovirt-host");
        t::SetText(page, 1234, L"root");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VirtioInstallation").empty());
        const size_t before = t::MessageBoxes().size();
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eOptionsKVMVirtioInstallation);
        ASSERT_EQ(t::MessageBoxes().size(), before + 1);
        EXPECT_EQ(LastBox(), L"All connection fields must be filled in.");
    });
}

TEST_F(TargetPages, TheAzurePickerOffersTheGroupsAlone)
{
    // The groups take the place of drives as roots of the tree. The first detail string of a root,
    // here the region, is shown in the field that has the full size for a drive.
    const FolderRoots groups = {{L"rg-one", {L"westeurope", L""}}, {L"rg-two", {L"northeurope", L""}}};
    std::wstring chosen;
    // Registered first, because PickAzureGroup does not return until the dialog is closed.
    t::OnDialog(IDD_SELECT_FOLDER, [](CDialog& d) {
        t::Settle();
        auto* tree = static_cast<CTreeCtrl*>(d.GetDlgItem(IDC_FOLDER_TREE));
        HTREEITEM first = tree->GetRootItem();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(tree->GetItemText(first), L"rg-one");
        EXPECT_EQ(tree->GetChildItem(first), nullptr); // selected: its placeholder gone, no children
        EXPECT_FALSE(t::IsVisible(&d, IDC_FOLDER_NAME));
        // The second group is chosen so that the result differs from the item selected at the
        // start; rg-two can then come from nothing but this selection.
        tree->SelectItem(tree->GetNextSiblingItem(first));
        t::Pump();
        EXPECT_EQ(t::GetText(&d, IDC_FOLDER_FULL), L"northeurope");
        EXPECT_FALSE(t::SaveScreenshot(&d, L"Dux_Converter_AzureGroupPicker").empty());
        t::Click(&d, IDOK);
    });
    EXPECT_TRUE(PickAzureGroup(groups, nullptr, chosen));
    EXPECT_EQ(chosen, L"rg-two");
}

} // namespace
