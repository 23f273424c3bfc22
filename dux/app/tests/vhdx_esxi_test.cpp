// A local VHDX into a new ESXi VM, the sheet driven through its controls
// against the simulated vSphere host: the input file page, the ESXi target
// connection page, the target VM page with the new VM described in the
// platform's dialog (its folder from the datastore picker), the provisioning
// page, then the target folder page whose picker refuses a file name the
// folder already holds; the disk bytes are compared on the datastore and the
// VM is looked up on the host.
#include "dux/app/FolderPickers.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/HostResource.h"
#include "dux/app/LocalPagesResource.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/esxi_window_testing.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <vcsim/vcsim.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace VMConverter;
namespace fs = std::filesystem;
namespace t = mfc::testing;
using sheettest::Child;
using sheettest::Next;

namespace {

// The ESXi new-VM dialog and the controls the flow uses.
constexpr UINT kEsxDialog = 516;
constexpr int kEsxName = 1077, kEsxPath = 1079, kEsxBrowse = 1080;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class VhdxIntoEsxi : public EsxiWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_vhdx_esxi"); }

    // A folder of this test's own on the simulator's datastore, made by a
    // VM, holding a "data.vmdk"; the disk kit serves that datastore.
    bool FolderHoldingData(const std::string& folder)
    {
        auto c = Connected();
        std::wstring id;
        if (!c || !ServeDatastoreWith(*c, folder, id))
            return false;
        c->Disconnection();
        ShellOutput("qemu-img create -q -f vmdk '" + (datastore / folder / "data.vmdk").string() + "' 1M");
        return fs::exists(datastore / folder / "data.vmdk");
    }

    // From the first page to the target folder page: the source file, the
    // ESXi target, a new VM named vmName in the datastore's root, thin.
    void ToTargetFolder(CPS_Dux_Converter* sheet, const std::string& source, const std::wstring& vmName)
    {
        t::Click(sheet->GetActivePage(), IDC_RADIO_2); // a local file
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputFile);
        t::AnswerFileDialog({Wide(source)});
        t::Click(sheet->GetActivePage(), IDC_FILE_BROWSE);
        t::Pump();
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        t::Click(sheet->GetActivePage(), IDC_RADIO_2); // ESXi
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eESXConnectionTo);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_ESX_HOST, Address().c_str());
        t::SetText(page, IDC_ESX_USER, L"user");
        t::SetText(page, IDC_ESX_PASSWORD, L"pass");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_ESXConnectionTo").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOutputVM);
        EXPECT_EQ(sheet->m_state.m_target, DiskEndOf(VMConverter::ESXI));

        // A new VM from the platform's dialog, its folder the datastore's root.
        t::OnDialog(kEsxDialog, [&](CDialog& dlg) {
            t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& picker) {
                t::Settle();
                auto* folders = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
                HTREEITEM store = folders->GetRootItem();
                ASSERT_NE(store, nullptr);
                EXPECT_EQ(folders->GetItemText(store), L"LocalDS_0");
                EXPECT_FALSE(t::IsVisible(&picker, IDC_FOLDER_NAME)); // folder mode
                folders->SelectItem(store);
                EXPECT_FALSE(t::SaveScreenshot(&picker, L"Dux_Converter_EsxiVmFolderPicker").empty());
                t::Click(&picker, IDOK);
            });
            t::Click(&dlg, kEsxBrowse);
            t::Pump();
            EXPECT_EQ(t::GetText(&dlg, kEsxPath).rfind(L"[LocalDS_0]", 0), 0u);
            t::SetText(&dlg, kEsxName, vmName.c_str());
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_NewEsxVm").empty());
            sheettest::ConfirmDialog(dlg);
        });
        t::Click(sheet->GetActivePage(), IDC_OUTPUT_NEW_VM);
        t::Pump();
        auto* targets = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_OUTPUT_TREE));
        HTREEITEM made = targets->GetSelectedItem();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(targets->GetItemText(made), CString(vmName.c_str()));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OutputVM_NewEsx").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsESXI);
        EXPECT_TRUE(sheet->m_state.m_outputVM.m_name.empty()); // a VM to create
        t::Click(sheet->GetActivePage(), IDC_OPTION_1); // thin
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eSelectFolder);
    }
};

TEST_F(VhdxIntoEsxi, LocalVhdxIntoANewVmWithItsDiskBesideATakenName)
{
    const std::string folder = "held-" + std::to_string(getpid());
    ASSERT_TRUE(FolderHoldingData(folder));
    const std::string source = root.file("data.vhdx");
    ShellOutput("qemu-img create -q -f vhdx '" + source + "' 4M");
    ShellOutput("qemu-io -f vhdx -c 'write -P 0x3c 256k 1M' -c 'write -P 0xa7 3M 512k' '" + source + "' > /dev/null");
    const std::wstring vmName = L"app-" + std::to_wstring(getpid());
    std::wstring status, outputPath;
    VMConverter::testing::LogCapture log;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ToTargetFolder(sheet, source, vmName);
        ASSERT_FALSE(HasFatalFailure());
        // The proposal sits in the new VM's folder; the picker refuses the
        // name the held folder has, in any case, and takes a free one.
        CWnd* page = sheet->GetActivePage();
        EXPECT_EQ(t::GetText(page, IDC_SF_PATH), L"[LocalDS_0] " + vmName + L"/data.vmdk");
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& picker) {
            t::Settle();
            auto* folders = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
            HTREEITEM held = Child(*folders, folders->GetRootItem(), Wide(folder));
            ASSERT_NE(held, nullptr);
            folders->SelectItem(held);
            t::Pump();
            EXPECT_EQ(t::GetText(&picker, IDC_FOLDER_NAME), L"data.vmdk");
            EXPECT_FALSE(t::IsEnabled(&picker, IDOK));
            t::SetText(&picker, IDC_FOLDER_NAME, L"DATA.vmdk");
            EXPECT_FALSE(t::IsEnabled(&picker, IDOK));
            t::SetText(&picker, IDC_FOLDER_NAME, L"data(1).vmdk");
            EXPECT_TRUE(t::IsEnabled(&picker, IDOK));
            EXPECT_FALSE(t::SaveScreenshot(&picker, L"Dux_Converter_EsxiDiskPicker").empty());
            t::Click(&picker, IDOK);
        });
        t::Click(page, IDC_SF_BROWSE);
        t::Pump();
        outputPath = L"[LocalDS_0] " + Wide(folder) + L"/data(1).vmdk";
        EXPECT_EQ(t::GetText(page, IDC_SF_PATH), outputPath);
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_SelectFolder_Esx").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        status = sheettest::WaitForEnd(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Converting_VhdxEsx").empty());
    });
    ASSERT_EQ(status, L"Finished") << sheettest::LinesOf(log);
    const fs::path written = datastore / folder / "data(1).vmdk";
    EXPECT_EQ(ShellOutput("qemu-img compare -q '" + source + "' '" + written.string() + "'; echo $?"), "0\n");
    EXPECT_TRUE(fs::exists(datastore / folder / "data.vmdk")); // the held file stays
    // The VM exists on the host with that disk.
    auto check = Connected();
    ASSERT_TRUE(check);
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check->GetVMListInfo(vms));
    std::shared_ptr<VM> created;
    for (const auto& [key, vm] : vms)
        if (vm->m_name == vmName)
            created = vm;
    ASSERT_TRUE(created);
    ASSERT_EQ(created->m_disks.size(), 1u);
    EXPECT_EQ(created->m_disks[0]->m_path, outputPath);
    check->Disconnection();
}

} // namespace

namespace {

TEST_F(VhdxIntoEsxi, ANewVmFolderHoldingTheFileNameIsProposedTheNextFreeName)
{
    ASSERT_TRUE(FolderHoldingData("marker-" + std::to_string(getpid())));
    // A folder of the new VM's name is on the datastore already, with a
    // "data.vmdk" and a "data(1).vmdk" in it.
    const std::wstring vmName = L"again-" + std::to_wstring(getpid());
    const fs::path held = datastore / std::string(vmName.begin(), vmName.end());
    fs::create_directories(held);
    for (const char* name : {"data.vmdk", "data(1).vmdk"})
        ShellOutput("qemu-img create -q -f vmdk '" + (held / name).string() + "' 1M");
    const std::string heldBefore = ShellOutput("md5sum < '" + (held / "data.vmdk").string() + "'");
    const std::string source = root.file("data.vhdx");
    ShellOutput("qemu-img create -q -f vhdx '" + source + "' 4M");
    ShellOutput("qemu-io -f vhdx -c 'write -P 0x6b 1M 1M' '" + source + "' > /dev/null");
    const std::wstring expected = L"[LocalDS_0] " + vmName + L"/data(2).vmdk";
    std::wstring status;
    VMConverter::testing::LogCapture log;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ToTargetFolder(sheet, source, vmName);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t::GetText(sheet->GetActivePage(), IDC_SF_PATH), expected);
        EXPECT_EQ(sheet->m_state.m_strOutputPath, expected);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        status = sheettest::WaitForEnd(sheet);
    });
    ASSERT_EQ(status, L"Finished") << sheettest::LinesOf(log);
    EXPECT_EQ(ShellOutput("md5sum < '" + (held / "data.vmdk").string() + "'"), heldBefore);
    EXPECT_EQ(ShellOutput("qemu-img compare -q '" + source + "' '" + (held / "data(2).vmdk").string() + "'; echo $?"),
              "0\n");
    EXPECT_FALSE(log.HasPart("CheckFileExistance: GetBrowser fail"));
}

} // namespace
