// A VirtualBox VM into a new ESXi VM, the sheet driven through its controls
// against the simulated web service and vSphere host: the settings row
// configured through the ESXi dialog (its folder from the datastore picker),
// then the conversion. The new VM's folder already holds a file of the disk's
// name: the disk takes the first free "(n)" name, the file there stays, and
// the disk bytes are compared on the datastore.
#include "dux/app/ButtonListCtrl.h"
#include "dux/app/FolderPickers.h"
#include "dux/app/HostResource.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/esxi_window_testing.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/app/tests/vboxweb_program.h"
#include "dux/converters/testing/ConverterTesting.h"

#include "afxcmn.h"
#include "afxdlgs.h"
#include "mfc_testing.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace VMConverter;
namespace fs = std::filesystem;
namespace t = mfc::testing;
using sheettest::FindItem;
using sheettest::Next;

namespace {

// The ESXi new-VM dialog, its controls, and the ESXi settings page's list.
constexpr UINT kNewEsxVm = 516;
constexpr int kNewEsxName = 1077, kNewEsxBrowse = 1080, kSettingsList = 1196;

class VBoxIntoEsxi : public EsxiWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_vbox_esxi"); }

    w32::testing::TempDir dir{"dux_app_vbox_esxi"};
    VBoxWebProgram vbox;
};

TEST_F(VBoxIntoEsxi, WholeVmIntoANewVmWhoseFolderHoldsTheDiskName)
{
    std::string data(2 << 20, '\0');
    for (size_t i = 0; i < data.size(); i += 3001)
        data[i] = char(1 + i % 241);
    ASSERT_TRUE(vbox.Start(dir.root().string(), kVBoxSystemDisk, data));
    auto c = Connected();
    std::wstring markerId;
    ASSERT_TRUE(c && ServeDatastoreWith(*c, "marker-" + std::to_string(getpid()), markerId));
    c->Disconnection();
    // The folder the new VM will have holds a "system.vmdk" already.
    const std::string vmName = "copy-" + std::to_string(getpid());
    const fs::path folder = datastore / vmName;
    fs::create_directories(folder);
    ShellOutput("qemu-img create -q -f vmdk '" + (folder / "system.vmdk").string() + "' 1M");
    const std::string heldBefore = ShellOutput("md5sum < '" + (folder / "system.vmdk").string() + "'");

    VMConverter::testing::LogCapture log;
    std::wstring status;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ToVBoxSourceVms(sheet);
        sheettest::TickVm(sheet, L"src");
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        t::Click(sheet->GetActivePage(), IDC_RADIO_2); // ESXi
        Next(sheet);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_ESX_HOST, Address().c_str());
        t::SetText(page, IDC_ESX_USER, L"user");
        t::SetText(page, IDC_ESX_PASSWORD, L"pass");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsESX);
        EXPECT_EQ(sheet->m_state.m_eOutputConvertType, CONVERT_TYPE_ESXI_VM);

        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(kSettingsList));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        t::OnDialog(kNewEsxVm, [&](CDialog& dlg) {
            t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& picker) {
                t::Pump(30);
                auto* folders = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
                folders->SelectItem(folders->GetRootItem());
                t::Pump(30);
                t::Click(&picker, IDOK);
            });
            t::Click(&dlg, kNewEsxBrowse);
            t::Pump(30);
            t::SetText(&dlg, kNewEsxName, std::wstring(vmName.begin(), vmName.end()).c_str());
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_NewEsxVm_WholeVm").empty());
            sheettest::ConfirmDialog(dlg);
        });
        sheettest::PressRowButton(list, 0);
        EXPECT_EQ(list->GetItemText(0, 2), L"Configured");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VMSettingsESX").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        status = sheettest::WaitForEnd(sheet);
    });
    ASSERT_EQ(status, L"Finished") << sheettest::LinesOf(log);

    // The disk took the first free name; the file that was there stays.
    const std::wstring expected = L"[LocalDS_0] " + std::wstring(vmName.begin(), vmName.end()) + L"/system(1).vmdk";
    auto check = Connected();
    ASSERT_TRUE(check);
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check->GetVMListInfo(vms));
    std::shared_ptr<VM> created;
    for (const auto& [key, listed] : vms)
        if (listed->m_name == std::wstring(vmName.begin(), vmName.end()))
            created = listed;
    check->Disconnection();
    ASSERT_TRUE(created);
    ASSERT_EQ(created->m_disks.size(), 1u);
    EXPECT_EQ(created->m_disks[0]->m_path, expected);
    EXPECT_EQ(ShellOutput("md5sum < '" + (folder / "system.vmdk").string() + "'"), heldBefore);
    EXPECT_EQ(ShellOutput("qemu-img compare -q -f raw '" + dir.file("medium.raw") + "' '" +
                          (folder / "system(1).vmdk").string() + "'; echo $?"),
              "0\n");
}

} // namespace
