// The converting page after a job whose copies all ended and whose next step
// failed: a VirtualBox machine into a new Hyper-V VM that the host refuses to
// define. The bar and its figure stay short of 100 % beside "Conversion
// failed"; the sheet's buttons are pressed with the pointer.
#include "dux/app/ButtonListCtrl.h"
#include "dux/app/FolderPickers.h"
#include "dux/app/HostResource.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/conversion_testing.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/app/tests/vboxweb_program.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/dialogs/resource.h"
#include "dux/texts/LanguageManager.h"
#include "dux/flows/PlatformJob.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <hypervsim/host.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace t = mfc::testing;
namespace fs = std::filesystem;
using sheettest::FindItem;
using sheettest::PointerNext;

// The host defines no VM: its DefineSystem answers WBEM_E_FAILED.
const char* kRefusingHost = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-End-1"}],
  "switches":["LAN"],"faults":["ExecMethod:DefineSystem=2147749889"],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":10737418240,"freeSpace":5368709120}]})";

// Fixture that gives the test a simulated Hyper-V host registered as HVHOST, a directory tree
// standing in for that host's shares, and a VirtualBox web program as the source. The sheet
// reaches the host by name, so the name typed on the connection page has to match the one
// registered in SetUp.
class ConvertingEnd : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_converting_end"); }
    void SetUp() override
    {
        // Runs before the skip below because GoogleTest calls TearDown even after a skipped SetUp,
        // and TearDown ends with the base class's own.
        WizardWindowTest::SetUp();
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        const std::string unc = w32::testing::processLocations("dux_app_converting_end").root() + "/unc";
        SetEnv("W32_UNC_ROOT", unc);
        // D$ is the administrative share of the D: volume that the host's model declares; VMs is
        // the folder the test later looks for in the folder picker.
        fs::create_directories(unc + "/HVHOST/D$/VMs");
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        // A model that fails to load ends SetUp here, and GoogleTest then doesn't run the test
        // body.
        ASSERT_TRUE(host->load(kRefusingHost, error)) << error;
        wmi::RegisterProvider("HVHOST", host);
        RegisterPlatformConversions();
    }
    void TearDown() override
    {
        // Drops the registration so that HVHOST doesn't outlive the test. After a skip this runs
        // too, with nothing registered.
        wmi::RegisterProvider("HVHOST", nullptr);
        WizardWindowTest::TearDown();
    }

    std::shared_ptr<hypervsim::Host> host;
    w32::testing::TempDir dir{"dux_app_converting_end"};
    VBoxWebProgram vbox;
};

TEST_F(ConvertingEnd, AFailureAfterTheCopiesLeavesTheBarShortOf100)
{
    // The source disk holds 2 << 20 = 2,097,152 bytes, all 0x3c, so the copy has non-zero data to
    // move.
    ASSERT_TRUE(vbox.Start(dir.root().string(), kVBoxSystemDisk, std::string(2 << 20, '\x3c')));
    std::wstring status, percent;
    // Read inside the script and checked after the sheet has run. An ASSERT in the lambda leaves
    // only the lambda, so the checks below still run: -1 would pass the "less than 100" check, but
    // the empty status and percent texts would fail theirs.
    int position = -1;
    std::vector<std::wstring> posted;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ToVBoxSourceVms(sheet);
        sheettest::TickVm(sheet, L"src");
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        ASSERT_TRUE(t::PointerClickHandled(sheet->GetActivePage(), IDC_RADIO_3)); // Hyper-V
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eHYPERVConnectionTo);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_HV_HOST, L"HVHOST");
        t::SetText(page, IDC_HV_USER, L"LAB\\admin");
        t::SetText(page, IDC_HV_PASSWORD, L"pw-End-1");
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsHyperV);
        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(1198));
        ASSERT_NE(list, nullptr);
        // Each dialog's script is set before the press that opens the dialog: this one before the
        // row button, the folder picker's before Browse.
        t::OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& dlg) {
            t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& picker) {
                t::Settle();
                auto* folders = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
                HTREEITEM d = folders->GetRootItem();
                ASSERT_NE(d, nullptr);
                HTREEITEM vms = FindItem(*folders, folders->GetChildItem(d), L"VMs");
                // Falls back to the root item when the VMs folder isn't listed.
                folders->SelectItem(vms ? vms : d);
                t::Pump();
                t::Click(&picker, IDOK);
            });
            t::Click(&dlg, IDC_HYPERV_BROWSE);
            t::Pump();
            t::SetText(&dlg, IDC_HYPERV_MEMORY, L"1024");
            sheettest::ConfirmDialog(dlg);
        });
        sheettest::PressRowButton(list, 0);
        ASSERT_EQ(list->GetItemText(0, 2), L"Configured");
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        // The bar, its figure and the posted lines are read only after this wait, while the page
        // still exists.
        status = sheettest::WaitForEnd(sheet);
        CWnd* converting = sheet->GetActivePage();
        position = static_cast<CProgressCtrl*>(converting->GetDlgItem(IDC_CONVERT_PROGRESS))->GetPos();
        percent = t::GetText(converting, IDC_CONVERT_PERCENT);
        posted = convtest::PostedLines(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_FailedAfterTheCopies").empty());
    });
    EXPECT_EQ(status, L"Error");
    // The copy did end: the VM's creation failed after it.
    bool created = false, failed = false;
    // Looks for both lines anywhere in the log; their order isn't checked.
    for (const std::wstring& line : posted) {
        created = created || line == Phrase("IDS_IMAGE_CONVERTER_USERLOG_CREATE_VM");
        failed = failed || line == Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_ERROR");
    }
    EXPECT_TRUE(created);
    EXPECT_TRUE(failed);
    EXPECT_LT(position, 100);
    // The figure has to agree with the bar: at position 97 the text must be "97 %".
    EXPECT_EQ(percent, std::to_wstring(position) + L" %");
}

} // namespace
