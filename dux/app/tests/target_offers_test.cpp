// The kind pages and the connection pages driven with the pointer: each host
// connection page names its fields as the window's texts give them, every
// label whole; the target page offers the clouds to whole VMs of the sources
// the cloud flows take (a Hyper-V host's) and not to a VirtualBox machine's.
#include "dux/app/HostResource.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/app/tests/vboxweb_program.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/TextCodec.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <hypervsim/host.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

namespace {

namespace t = mfc::testing;
using sheettest::PointerBack;
using sheettest::PointerNext;
using sheettest::TickVm;

// A raw string, so the doubled backslashes are JSON's own escapes: the account reads LAB\admin, as
// the test types it. Alpha has enabledState 3, not running; the target page is expected straight
// after the VM page, without the synchronisation page a running VM brings. The disk's UNC path
// must match the file SetUp creates under W32_UNC_ROOT.
const char* kHyperVModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-Offer-1"}],
  "vms":[{"name":"VM-A","elementName":"Alpha","enabledState":3,"generation":2,"processors":2,"memoryMB":2048,
          "configurationDataRoot":"D:\\VMs\\Alpha",
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\offer.vhdx"}]}]}],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":107374182400,"freeSpace":53687091200}]})";

// The label's text drawn in its own font fits its control (the mnemonic's
// "&" is not drawn).
bool Fits(CWnd* page, int id)
{
    // A control the page lacks counts as not fitting, so the caller's expectation fails instead of
    // a null window being used.
    CWnd* label = page->GetDlgItem(id);
    if (!label)
        return false;
    CString text;
    label->GetWindowText(text);
    text.Replace(L"&", L"");
    CRect box;
    label->GetClientRect(&box);
    // A fresh DC carries the default font, so the label's own is selected before measuring;
    // otherwise the width would be that of other glyphs. The old font goes back before the DC is
    // released.
    CClientDC dc(label);
    CFont* old = dc.SelectObject(label->GetFont());
    const CSize size = dc.GetTextExtent(text);
    dc.SelectObject(old);
    // The extent is that of a single line, so a label that fits only by wrapping is reported as
    // cut off.
    return size.cx <= box.Width() && size.cy <= box.Height();
}

// The fixture below inherits SetUpTestSuite, and googletest runs it once for each of the two
// suites, with the same name both times.
class TargetOffers : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_target_offers"); }
};

TEST_F(TargetOffers, ConnectionPagesNameTheirFieldsWhole)
{
    // The expected texts keep their "&", since the control's text is compared as set; only Fits
    // strips it. oVirt and Proxmox share one label ID, so the text is what tells those two pages
    // apart.
    const struct {
        int choice; // the first page's radio button
        int page;
        int label;
        const wchar_t* text;
        const wchar_t* screenshot;
    } cases[] = {
        {IDC_RADIO_3, eESXConnection, IDC_ESX_HOST_LABEL, L"&Hostname:", L"Dux_Converter_Labels_ESXi"},
        {IDC_RADIO_4, eHYPERVConnection, IDC_HV_WINDOWS_AUTH, L"Use Windows &authentication",
         L"Dux_Converter_Labels_HyperV"},
        {IDC_RADIO_7, eKVMConnection, IDC_KVM_HOST_LABEL, L"oVirt Engine:", L"Dux_Converter_Labels_oVirt"},
        {IDC_RADIO_9, eProxmoxConnection, IDC_KVM_HOST_LABEL, L"Proxmox Host:", L"Dux_Converter_Labels_Proxmox"},
    };
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        // Each round has to end on the first page, where the next one starts. The check at the top
        // catches a Back that led elsewhere and leaves the lambda, after which RunWizard still
        // closes the sheet.
        for (const auto& c : cases) {
            const std::string name = dux_formats::WideToUtf8(c.screenshot);
            ASSERT_EQ(sheet->CurrentPageId(), eLocation) << name;
            ASSERT_TRUE(t::PointerClickHandled(sheet->GetActivePage(), c.choice)) << name;
            PointerNext(sheet);
            ASSERT_EQ(sheet->CurrentPageId(), c.page) << name;
            CWnd* page = sheet->GetActivePage();
            EXPECT_EQ(t::GetText(page, c.label), c.text) << name;
            EXPECT_TRUE(t::IsVisible(page, c.label)) << name;
            EXPECT_TRUE(Fits(page, c.label)) << name;
            EXPECT_FALSE(t::SaveScreenshot(sheet, c.screenshot).empty());
            PointerBack(sheet);
        }
    });
}

// Adds the two sources to compare: a simulated Hyper-V host set up for each test, and a VirtualBox
// service the test starts itself.
class TargetOffersOfSources : public TargetOffers {
protected:
    void SetUp() override
    {
        TargetOffers::SetUp();
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        const std::string root = w32::testing::processLocations("dux_app_target_offers").root();
        SetEnv("W32_UNC_ROOT", root + "/unc");
        std::filesystem::create_directories(root + "/unc/HVHOST/Disks");
        const std::string disk = root + "/unc/HVHOST/Disks/offer.vhdx";
        // The path hangs on the suite's location rather than on dir, so a disk already made there
        // is reused.
        if (!std::filesystem::exists(disk)) {
            pid_t pid;
            const char* argv[] = {"qemu-img", "create", "-q", "-f", "vhdx", disk.c_str(), "8M", nullptr};
            // posix_spawnp returns an error number, 0 for success, and pid is set only then. A
            // started qemu-img can still fail, hence the exit status check after the wait.
            ASSERT_EQ(posix_spawnp(&pid, "qemu-img", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(kHyperVModel, error)) << error;
        // Registered only once the model has loaded: a failed load leaves SetUp before this line,
        // and the test body does not run.
        wmi::RegisterProvider("HVHOST", host);
    }
    void TearDown() override
    {
        // googletest calls this after a skipped or failed SetUp too; clearing the name then is
        // harmless to the steps that follow and keeps this host from answering later tests.
        wmi::RegisterProvider("HVHOST", nullptr);
        TargetOffers::TearDown();
    }

    // On the target page: whether Azure and AWS are offered, each clicked
    // with the pointer (a refused choice takes no check).
    static void ExpectClouds(CPS_Dux_Converter* sheet, bool offered, const wchar_t* screenshot)
    {
        // Also catches a TickVm that gave up: its fatal assertion returns only from TickVm,
        // leaving the sheet on the VM page.
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        CWnd* page = sheet->GetActivePage();
        const std::string name = dux_formats::WideToUtf8(screenshot);
        for (int cloud : {IDC_RADIO_4 /* Azure */, IDC_RADIO_5 /* AWS */}) {
            EXPECT_EQ(t::IsEnabled(page, cloud), offered) << name << " " << cloud;
            ASSERT_TRUE(t::PointerClickHandled(page, cloud));
            // Checked right after its own click, because choosing AWS takes the check from Azure.
            // With offered false, the click must leave the button unchecked: false equals false.
            EXPECT_EQ(t::GetCheck(page, cloud) == BST_CHECKED, offered) << name << " " << cloud;
        }
        // The hypervisors stay offered.
        for (int other : {IDC_RADIO_2, IDC_RADIO_3, IDC_RADIO_6, IDC_RADIO_7, IDC_RADIO_8})
            EXPECT_TRUE(t::IsEnabled(page, other)) << name << " " << other;
        EXPECT_FALSE(t::SaveScreenshot(sheet, screenshot).empty());
    }

    std::shared_ptr<hypervsim::Host> host;
    w32::testing::TempDir dir{"dux_app_target_offers"};
    // Declared after dir and so destroyed before it, as vbox is started on that directory.
    VBoxWebProgram vbox;
};

TEST_F(TargetOffersOfSources, AVirtualBoxMachineIsNotOfferedTheCloudsAHyperVVmIs)
{
    ASSERT_TRUE(vbox.Start(dir.root().string(), kVBoxSystemDisk, std::string(1 << 20, '\x5a')));
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        // A VirtualBox machine: hypervisors only.
        ASSERT_TRUE(t::PointerClickHandled(sheet->GetActivePage(), IDC_RADIO_8));
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOracleVBoxConnection);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_VBOX_HOST, L"127.0.0.1");
        t::SetText(page, IDC_VBOX_USER, L"vbox");
        t::SetText(page, IDC_VBOX_PASSWORD, L"secret");
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        TickVm(sheet, L"src");
        ExpectClouds(sheet, false, L"Dux_Converter_Targets_VBoxVm");

        // Back to the first page, then a Hyper-V VM: the clouds as well.
        while (sheet->CurrentPageId() != eLocation && sheet->CurrentPageId() != -1)
            PointerBack(sheet);
        // The same sheet now takes the second source, so the target page's offer has to follow the
        // current source and not the one it was first shown for.
        ASSERT_TRUE(t::PointerClickHandled(sheet->GetActivePage(), IDC_RADIO_4));
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eHYPERVConnection);
        page = sheet->GetActivePage();
        t::SetText(page, IDC_HV_HOST, L"HVHOST");
        t::SetText(page, IDC_HV_USER, L"LAB\\admin");
        t::SetText(page, IDC_HV_PASSWORD, L"pw-Offer-1");
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        // The tree shows the model's elementName, Alpha, not its name, VM-A.
        TickVm(sheet, L"Alpha");
        ExpectClouds(sheet, true, L"Dux_Converter_Targets_HyperVVm");
    });
}

} // namespace
