// The wizard sheet driven through its kind pages: the choices each page
// offers, Next and Back along the history, and Cancel with its usage report.
#include "dux/app/SplashDlg.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/wizard/LanguageManager.h"

#include "afxdlgs.h"
#include "mfc_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace t = mfc::testing;

class Wizard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        t::InitGui();
        LoadDefaultPhrases();
    }
    void SetUp() override
    {
        t::ResetScript();
        t::EnableScript();
        SetAddressOpener([this](const std::wstring& address) { opened.push_back(address); });
    }
    void TearDown() override
    {
        SetAddressOpener({});
        t::EnableScript(false);
    }
    // Runs the wizard; the page action has run and one report was opened,
    // its address holding `part`.
    void RunSheet(const bool& ran, const std::wstring& part)
    {
        CPS_Dux_Converter sheet(L"Dux Converter");
        sheet.DoModal();
        EXPECT_TRUE(ran);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find(part), std::wstring::npos) << std::string(opened[0].begin(), opened[0].end());
    }
    static void CancelConfirmed(CPS_Dux_Converter* sheet)
    {
        t::Click(sheet, IDCANCEL);  // "Are you sure?" answered Yes
        t::Pump(50);
    }
    std::vector<std::wstring> opened;
};

CPS_Dux_Converter* SheetOf(CDialog& page) { return dynamic_cast<CPS_Dux_Converter*>(page.GetParent()); }

void Next(CPS_Dux_Converter* sheet)
{
    t::Click(sheet, ID_WIZNEXT);
    t::Pump(50);
}

void Back(CPS_Dux_Converter* sheet)
{
    t::Click(sheet, ID_WIZBACK);
    t::Pump(50);
}

CWnd* Page(CPS_Dux_Converter* sheet) { return sheet->GetActivePage(); }

TEST_F(Wizard, KindPagesNextBackAndCancelOnTheFirstPage)
{
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        ran = true;
        CPS_Dux_Converter* sheet = SheetOf(d);
        ASSERT_NE(sheet, nullptr);
        t::Pump(50);
        EXPECT_EQ(sheet->CurrentPageId(), eLocation);
        // Next only; the physical source checked; every host and cloud offered.
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZBACK));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_EQ(t::GetCheck(&d, IDC_RADIO_1), BST_CHECKED);
        EXPECT_EQ(t::GetText(&d, IDC_RADIO_2), L"Local file");
        EXPECT_EQ(t::GetText(&d, IDC_RADIO_9), L"Proxmox");
        for (int id : {IDC_RADIO_3, IDC_RADIO_4, IDC_RADIO_5, IDC_RADIO_6, IDC_RADIO_7, IDC_RADIO_8, IDC_RADIO_9}) {
            EXPECT_TRUE(t::IsVisible(&d, id)) << id;
            EXPECT_TRUE(t::IsEnabled(&d, id)) << id;
        }
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Location").empty());

        // F1 and the help command open the help page.
        t::PressKey(sheet, VK_F1);
        t::SendCommand(sheet, ID_HELP);
        t::Pump(20);
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[0], HelpAddress());
        EXPECT_EQ(opened[1], HelpAddress());
        opened.clear();

        // Physical -> the physical data page, whole machine chosen.
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eTypeP2V);
        CWnd* p2v = Page(sheet);
        EXPECT_EQ(t::GetText(p2v, IDC_RADIO_3), L"Entire machine");
        EXPECT_FALSE(t::IsVisible(p2v, IDC_RADIO_4));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZBACK));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_TypeP2V").empty());
        t::Click(p2v, IDC_RADIO_3);
        Next(sheet);  // the volume pages come with the physical pages: the page stays
        EXPECT_EQ(sheet->CurrentPageId(), eTypeP2V);
        EXPECT_EQ(sheet->m_flow.inputKind, 3);

        // Back to the first page: the source is reset; Local file -> the target page.
        Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocation);
        EXPECT_EQ(sheet->m_flow.inputKind, 0);
        EXPECT_FALSE(sheet->m_history.CanGoBack());
        t::Click(&d, IDC_RADIO_2);
        Next(sheet);
        EXPECT_EQ(sheet->m_flow.inputKind, 4);
        EXPECT_EQ(sheet->CurrentPageId(), eLocation);  // the input file page is not in this build
        CancelConfirmed(sheet);
    });
    RunSheet(ran, L"inlocation=4&outtype=0&outlocation=0&page=0&res=3&insize=0");
}

TEST_F(Wizard, TargetAndFormatPages)
{
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        CPS_Dux_Converter* sheet = SheetOf(d);
        ASSERT_NE(sheet, nullptr);
        t::Pump(50);
        // Straight to the target page, as the input file page will lead there.
        sheet->m_flow.inputKind = 4;
        sheet->m_state.m_inputImageFormat = IMAGE_TYPE_UNKNOWN;
        sheet->m_history.Next(eLocation, eLocationTo);
        sheet->ShowPage(eLocationTo);
        t::Pump(50);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        CWnd* to = Page(sheet);
        EXPECT_EQ(t::GetText(to, IDC_RADIO_1), L"Local file");
        EXPECT_EQ(t::GetCheck(to, IDC_RADIO_1), BST_CHECKED);
        EXPECT_TRUE(t::IsEnabled(to, IDC_RADIO_2));
        EXPECT_FALSE(t::IsVisible(to, IDC_RADIO_9));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_LocationTo").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eFormat);
        EXPECT_EQ(sheet->m_flow.outputKind, 4);
        CWnd* format = Page(sheet);
        EXPECT_EQ(t::GetCheck(format, IDC_FORMAT_VMDK), BST_CHECKED);
        EXPECT_TRUE(t::IsEnabled(format, IDC_FORMAT_QCOW2));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Format").empty());
        t::Click(format, IDC_FORMAT_QCOW2);
        Next(sheet);
        EXPECT_EQ(sheet->m_flow.outputFormat, 13);
        EXPECT_EQ(sheet->CurrentPageId(), eFormat);  // the option pages are not in this build

        // A 4K source: the format page offers VHD/VHDX alone, checked.
        Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_flow.outputKind, 0);
        sheet->m_state.m_inputImageFormat = ImageFileType(9);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eFormat);
        EXPECT_EQ(t::GetCheck(format, IDC_FORMAT_VHD), BST_CHECKED);
        EXPECT_EQ(t::GetCheck(format, IDC_FORMAT_QCOW2), BST_UNCHECKED);
        EXPECT_FALSE(t::IsEnabled(format, IDC_FORMAT_QCOW2));
        ran = true;
        CancelConfirmed(sheet);
    });
    RunSheet(ran, L"&page=6&res=3");
}

TEST_F(Wizard, SplashShowsItsPicture)
{
    CSplashDlg splash;
    ASSERT_TRUE(splash.Create(IDD_SPLASH, nullptr));
    splash.ShowWindow(SW_SHOW);
    t::Pump(100);
    auto* picture = static_cast<CStatic*>(splash.GetDlgItem(IDC_SPLASH_PICTURE));
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(picture->GetBitmap(), nullptr);
    EXPECT_FALSE(t::SaveScreenshot(&splash, L"Dux_Converter_Splash").empty());
    splash.DestroyWindow();

    CSplashDlg timed;
    timed.ShowFor(20);
    EXPECT_EQ(timed.m_hWnd, nullptr);  // hidden and destroyed after its wait
}

}  // namespace
