// A stopped AWS instance into a new VirtualBox VM, the sheet driven through
// its controls: the AWS page fetches the regions with its button (an edit of
// a key withdraws them), the tree ticks the instance, the VirtualBox target
// page logs on to the simulated web service, the settings row is configured
// through the VirtualBox dialog and the converting page runs the conversion.
// The instance lives in moto_server behind the export front, whose export is
// that of the instance's root volume, a qemu-made dynamic VHD in the front's
// folder of volumes; the new VM's medium is compared with it. The web
// service runs as its program: its SOAP server cannot share a program with
// the window's SOAP clients. The AWS target page's next page and kind close it.
#include "dux/app/ButtonListCtrl.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/HostPages.h"
#include "dux/app/HostResource.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/conversion_testing.h"
#include "dux/app/tests/sheet_testing.h"

#include "MotoPeer.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/dialogs/resource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/converters/AWSConverter.h"
#include "dux/flows/CloudJob.h"
#include "dux/texts/LanguageManager.h"
#include "dux/flows/PlatformJob.h"

#include <afxcmn.h>
#include <mfc_testing.h>

#include "aws/aws.h"
#include <ec2import/front.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace VMConverter;
namespace t = mfc::testing;
using convtest::Shell;
using convtest::WaitForEnd;
using sheettest::Next;
using w32::testing::readFile;

namespace {

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<std::wstring> ComboItems(CWnd* page, int id)
{
    auto* combo = static_cast<CComboBox*>(page->GetDlgItem(id));
    std::vector<std::wstring> items;
    for (int i = 0; i < combo->GetCount(); ++i) {
        CString text;
        combo->GetLBText(i, text);
        items.emplace_back(text.GetString());
    }
    return items;
}

const char kSecret[] = "aws-Secret-9f3k";
const char kVBoxPassword[] = "vbox-Pw-3r";

class AwsIntoVBox : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_aws_vbox"); }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        if (!moto.start())
            GTEST_SKIP() << moto.error();
        WizardWindowTest::SetUp();
        front = std::make_unique<ec2import::Front>("127.0.0.1:" + std::to_string(moto.port()));
        ASSERT_TRUE(front->start(0));

        // The instance, stopped, named by its tag; its export is that of its
        // root volume, whose bytes are a VHD in the front's folder of volumes.
        const std::string volumes = dir.file("volumes");
        std::filesystem::create_directories(volumes);
        front->volumeImages(volumes);
        front->script("export", {{"active", "40"}, {"completed", "100"}});
        std::string why;
        const awstest::Instance web = awstest::StoppedInstance(moto, "web", &why);
        ASSERT_FALSE(web.id.empty()) << why;
        instance = web.id;
        vhd = volumes + "/" + web.rootVolume + ".vhd";
        raw = dir.file("web.raw");
        ASSERT_EQ(Shell("qemu-img create -q -f vpc -o subformat=dynamic '" + vhd + "' 6M"), 0);
        ASSERT_EQ(Shell("qemu-io -f vpc -c 'write -P 0x4b 1M 1M' -c 'write -P 0x21 5M 4k' '" + vhd + "'"), 0);
        ASSERT_EQ(Shell("qemu-img convert -f vpc -O raw '" + vhd + "' '" + raw + "'"), 0);

        const std::string port = Output(std::string(VBOXWEB_PROGRAM) + " start --port 0 --dir '" + dir.file("web") +
                                        "' --data '" + Media() + "' --password " + kVBoxPassword);
        ASSERT_GT(std::atoi(port.c_str()), 0) << port;
        serviceStarted = true;
        SetEnv("VBOXBRIDGE_PORT", std::to_string(std::atoi(port.c_str())));
        RegisterPlatformConversions();
        RegisterCloudConversions();
    }
    void TearDown() override
    {
        if (serviceStarted)
            Shell(std::string(VBOXWEB_PROGRAM) + " stop --dir '" + dir.file("web") + "'");
        if (front)
            front->stop();
        WizardWindowTest::TearDown();
    }

    awstest::MotoPeer moto;
    std::unique_ptr<ec2import::Front> front; // before the emulator's port is known: none
    std::string Media()
    {
        const std::string media = dir.file("media");
        std::filesystem::create_directories(media);
        std::filesystem::create_directories(dir.file("web"));
        return media;
    }

    bool serviceStarted = false;
    VMConverter::testing::ManualClock clock;
    w32::testing::TempDir dir{"dux_app_aws_vbox"};
    std::string vhd, raw, instance;
};

TEST_F(AwsIntoVBox, StoppedInstanceIntoANewVirtualBoxVmConfiguredOnItsSettingsRow)
{
    VMConverter::testing::LogCapture log;
    std::wstring status, targetId;
    std::vector<std::wstring> posted;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        t::Click(sheet->GetActivePage(), IDC_RADIO_6); // AWS
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eAWSConnection);
        auto* page = static_cast<ICPPage*>(sheet->GetActivePage());
        auto* aws = dynamic_cast<AWSConverter*>(CloudPageConverter(page));
        ASSERT_NE(aws, nullptr);
        aws->setEndpoint(front->endpoint()); // the emulator behind the export front
        aws->setClock(&clock);
        // The sheet offers Next on arrival; with no region fetched it keeps the page.
        ASSERT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eAWSConnection);
        EXPECT_EQ(sheet->m_state.m_pConverterInput, nullptr);
        EXPECT_FALSE(aws->IsConnected());

        // The button is offered once both keys are typed; the regions come sorted,
        // the first one chosen.
        EXPECT_FALSE(t::IsEnabled(page, IDC_AWS_GET_REGIONS));
        t::SetText(page, IDC_AWS_KEY, L"testing");
        t::Pump();
        EXPECT_FALSE(t::IsEnabled(page, IDC_AWS_GET_REGIONS));
        t::SetText(page, IDC_AWS_SECRET, FromUtf8(kSecret).c_str());
        t::Pump();
        ASSERT_TRUE(t::IsEnabled(page, IDC_AWS_GET_REGIONS));
        EXPECT_FALSE(t::IsEnabled(page, IDC_AWS_REGION));
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));

        // Keys the service refuses: its message in a box and the log, no regions.
        front->fail("DescribeRegions",
                    {401, "AuthFailure", "AWS was not able to validate the provided access credentials", 1});
        t::Click(page, IDC_AWS_GET_REGIONS);
        t::Pump();
        ASSERT_EQ(t::MessageBoxes().size(), 1u);
        EXPECT_EQ(t::MessageBoxes()[0].text, L"AWS was not able to validate the provided access credentials");
        EXPECT_TRUE(log.Has("WARNING: CPPAWSConnection::OnClicked: connect "
                            "AWS was not able to validate the provided access credentials"));
        EXPECT_FALSE(t::IsEnabled(page, IDC_AWS_REGION));
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        front->clearFaults();

        t::Click(page, IDC_AWS_GET_REGIONS);
        t::Pump();
        const std::vector<std::wstring> regions = ComboItems(page, IDC_AWS_REGION);
        ASSERT_FALSE(regions.empty());
        EXPECT_TRUE(std::is_sorted(regions.begin(), regions.end()));
        EXPECT_NE(std::find(regions.begin(), regions.end(), L"us-east-1"), regions.end());
        EXPECT_EQ(t::GetText(page, IDC_AWS_REGION), regions.front());
        EXPECT_TRUE(t::IsEnabled(page, IDC_AWS_REGION));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));

        // One more character in either key withdraws them until the button is pressed again.
        for (const auto& [field, typed] :
             {std::pair{IDC_AWS_SECRET, FromUtf8(kSecret)}, std::pair{IDC_AWS_KEY, std::wstring(L"testing")}}) {
            t::SetText(page, field, (typed + L"x").c_str());
            t::Pump();
            EXPECT_FALSE(t::IsEnabled(page, IDC_AWS_REGION)) << field;
            EXPECT_FALSE(t::IsEnabled(page, IDC_AWS_REGION_LABEL)) << field;
            EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT)) << field;
            t::SetText(page, field, typed.c_str());
            t::Pump();
            EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT)) << field;
            t::Click(page, IDC_AWS_GET_REGIONS);
            t::Pump();
            ASSERT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT)) << field;
        }
        const auto at = std::find(regions.begin(), regions.end(), L"us-east-1");
        ASSERT_NE(at, regions.end());
        ASSERT_TRUE(t::Select(page, IDC_AWS_REGION, int(at - regions.begin())));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_AWSConnection").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        EXPECT_EQ(sheet->m_state.m_pConverterInput, aws);
        EXPECT_EQ(aws->GetRegion(), L"us-east-1");

        ASSERT_NO_FATAL_FAILURE(sheettest::TickVm(sheet, L"web", L"Dux_Converter_AWSInputVM"));
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_state.m_source, VmEndOf(VMConverter::AWS));
        ASSERT_EQ(sheet->m_state.m_vecInputVMs.size(), 1u);
        EXPECT_EQ(sheet->m_state.m_vecInputVMs[0].m_name, FromUtf8(instance));

        t::Click(sheet->GetActivePage(), IDC_RADIO_7); // VirtualBox
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOracleVBoxConnectionTo);
        CWnd* vboxPage = sheet->GetActivePage();
        t::SetText(vboxPage, IDC_VBOX_HOST, L"127.0.0.1");
        t::SetText(vboxPage, IDC_VBOX_USER, L"vbox");
        t::SetText(vboxPage, IDC_VBOX_PASSWORD, FromUtf8(kVBoxPassword).c_str());
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OracleVBoxConnectionTo").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsVBox);
        EXPECT_EQ(sheet->m_state.m_target, VmEndOf(VMConverter::VBOX));

        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(1213));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 0), L"web");
        t::OnDialog(IDD_CONFIG_NEW_VBOX_VM, [&](CDialog& dlg) {
            t::Settle();
            EXPECT_EQ(t::GetText(&dlg, IDC_VBOX_NAME), L"web");
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_AwsVBoxNewVm").empty());
            const size_t boxes = t::MessageBoxes().size();
            t::Click(&dlg, IDOK);
            if (t::MessageBoxes().size() > boxes) {
                ADD_FAILURE() << "the dialog refused OK: " << ToUtf8(t::MessageBoxes().back().text);
                dlg.EndDialog(IDCANCEL);
            }
        });
        const CRect button = list->ButtonRect(0);
        ASSERT_FALSE(button.IsRectEmpty());
        ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON,
                       MAKELPARAM(button.CenterPoint().x, button.CenterPoint().y));
        t::Pump();
        EXPECT_EQ(list->GetItemText(0, 2), L"Configured");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VMSettingsVBox").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        status = WaitForEnd(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_AwsVBoxConverting").empty());
        targetId = sheet->m_state.m_outputVM.m_name;
        posted = convtest::PostedLines(sheet);
    });
    ASSERT_EQ(status, L"Finished");
    // The new VM exists with one disk, and its medium holds the exported disk's bytes.
    OracleVBoxConverter check;
    ASSERT_TRUE(
        check.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", FromUtf8(kVBoxPassword).c_str())));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check.GetVMListInfo(vms));
    ASSERT_EQ(vms.count(targetId), 1u) << ToUtf8(targetId);
    EXPECT_EQ(vms[targetId]->m_name, L"web");
    EXPECT_EQ(vms[targetId]->m_disks.size(), 1u);
    std::vector<std::string> media;
    for (const auto& f : std::filesystem::directory_iterator(Media()))
        media.push_back(f.path().string());
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(Shell("qemu-img compare -q -f raw -F raw '" + raw + "' '" + media[0] + "'"), 0);
    // The secret key (the longer form covers both typed) and the web service's password
    // reached no log line, message or posted line.
    ASSERT_FALSE(posted.empty());
    convtest::ExpectNowhere(kSecret, log, posted);
    convtest::ExpectNowhere(kVBoxPassword, log, posted);
}

TEST_F(AwsIntoVBox, AwsTargetPageSendsWholeVmsToTheSettingsPageAndOneDiskToTheTargetVmPage)
{
    struct Case {
        ConvertEnd source;
        ConvertEnd kind;
        int page;
    } cases[] = {
        {VmEndOf(VMConverter::HYPER_V), VmEndOf(VMConverter::AWS), eVMSettingsAWS},
        {ConvertEnd::Local(Kind::File), DiskEndOf(VMConverter::AWS), eOutputVM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EndNumber(c.source));
        sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
            auto* aws = dynamic_cast<AWSConverter*>(CloudPageConverter(sheet->m_pages[eAWSConnectionTo]));
            ASSERT_NE(aws, nullptr);
            aws->setEndpoint(front->endpoint());
            aws->setClock(&clock);
            sheet->m_state.m_source = c.source;
            ASSERT_TRUE(sheet->ShowPage(eAWSConnectionTo));
            t::Settle();
            CWnd* page = sheet->GetActivePage();
            t::SetText(page, IDC_AWS_KEY, L"testing");
            t::SetText(page, IDC_AWS_SECRET, FromUtf8(kSecret).c_str());
            t::Click(page, IDC_AWS_GET_REGIONS);
            t::Pump();
            const std::vector<std::wstring> regions = ComboItems(page, IDC_AWS_REGION);
            const auto at = std::find(regions.begin(), regions.end(), L"us-east-1");
            ASSERT_NE(at, regions.end());
            ASSERT_TRUE(t::Select(page, IDC_AWS_REGION, int(at - regions.begin())));
            Next(sheet);
            EXPECT_EQ(sheet->CurrentPageId(), c.page);
            EXPECT_EQ(sheet->m_state.m_target, c.kind);
            EXPECT_EQ(sheet->m_state.m_pConverterOutput, aws);
            EXPECT_EQ(aws->GetRegion(), L"us-east-1");
            EXPECT_EQ(sheet->m_state.m_pConverterInput, nullptr);
        });
    }
}

} // namespace
