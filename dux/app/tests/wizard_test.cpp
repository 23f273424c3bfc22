// The wizard sheet driven through its kind pages: the choices each page
// offers, Next and Back along the history, and Cancel with its usage report.
#include "dux/app/Hint.h"
#include "dux/app/SplashDlg.h"
#include "dux/app/tests/wizard_fixture.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/LocalPagesResource.h"
#include "dux/texts/LanguageManager.h"

#include <afxdlgs.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace t = mfc::testing;

class Wizard : public WizardWindowTest {
protected:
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
        t::Click(sheet, IDCANCEL); // "Are you sure?" answered Yes
        t::Pump();
    }
};

CPS_Dux_Converter* SheetOf(CDialog& page) { return dynamic_cast<CPS_Dux_Converter*>(page.GetParent()); }

TEST_F(Wizard, KindPagesNextBackAndCancelOnTheFirstPage)
{
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        ran = true;
        CPS_Dux_Converter* sheet = SheetOf(d);
        ASSERT_NE(sheet, nullptr);
        t::Settle();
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
        t::Pump();
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[0], HelpAddress());
        EXPECT_EQ(opened[1], HelpAddress());
        opened.clear();
        // The sheet's Help button, pressed with the pointer, opens it too.
        ASSERT_TRUE(t::IsVisible(sheet, IDHELP));
        ASSERT_TRUE(t::PointerClick(sheet, IDHELP));
        EXPECT_TRUE(t::WaitFor([&] { return !opened.empty(); }, 5000));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], HelpAddress());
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
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eVolumeSelectVM);
        EXPECT_EQ(sheet->m_flow.source, ConvertEnd::Local(Kind::PhysicalMachine));

        // Back to the first page: the source is reset; Local file -> the input file page.
        Back(sheet);
        Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocation);
        EXPECT_EQ(sheet->m_flow.source, ConvertEnd{});
        EXPECT_FALSE(sheet->m_history.CanGoBack());
        t::Click(&d, IDC_RADIO_2);
        Next(sheet);
        EXPECT_EQ(sheet->m_flow.source, ConvertEnd::Local(Kind::File));
        EXPECT_EQ(sheet->CurrentPageId(), eInputFile);
        Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocation);
        CancelConfirmed(sheet);
    });
    RunSheet(ran, L"intype=0&inlocation=0&outtype=0&outlocation=0&page=0&res=3&insize=0");
}

TEST_F(Wizard, TargetAndFormatPages)
{
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        CPS_Dux_Converter* sheet = SheetOf(d);
        ASSERT_NE(sheet, nullptr);
        t::Settle();
        // Straight to the target page, as the input file page will lead there.
        sheet->m_flow.source = ConvertEnd::Local(Kind::File);
        sheet->m_state.m_inputImageFormat = IMAGE_TYPE_UNKNOWN;
        sheet->m_history.Next(eLocation, eLocationTo);
        sheet->ShowPage(eLocationTo);
        t::Settle();
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        CWnd* to = Page(sheet);
        EXPECT_EQ(t::GetText(to, IDC_RADIO_1), L"Local file");
        EXPECT_EQ(t::GetCheck(to, IDC_RADIO_1), BST_CHECKED);
        EXPECT_TRUE(t::IsEnabled(to, IDC_RADIO_2));
        EXPECT_FALSE(t::IsVisible(to, IDC_RADIO_9));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_LocationTo").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eFormat);
        EXPECT_EQ(sheet->m_flow.target, ConvertEnd::Local(Kind::File));
        CWnd* format = Page(sheet);
        EXPECT_EQ(t::GetCheck(format, IDC_FORMAT_VMDK), BST_CHECKED);
        EXPECT_TRUE(t::IsEnabled(format, IDC_FORMAT_QCOW2));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Format").empty());
        t::Click(format, IDC_FORMAT_QCOW2);
        Next(sheet);
        EXPECT_EQ(sheet->m_flow.outputFormat, 13);
        EXPECT_EQ(sheet->CurrentPageId(), eOptionsQcow2);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsQcow2").empty());

        // A 4K source: the format page offers VHD/VHDX alone, checked.
        Back(sheet);
        Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_flow.target, ConvertEnd{});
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

// Moves to a page as a Next from the current page would.
void Visit(CPS_Dux_Converter* sheet, int id)
{
    sheet->m_history.Next(sheet->CurrentPageId(), id);
    sheet->ShowPage(id);
    t::Settle();
}

TEST_F(Wizard, OptionPagesFormatsAndRules)
{
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        CPS_Dux_Converter* sheet = SheetOf(d);
        ASSERT_NE(sheet, nullptr);
        t::Settle();
        sheet->m_state.m_target = ConvertEnd::Local(Kind::File);
        sheet->m_flow.target = ConvertEnd::Local(Kind::File);

        // VMware: ESXi pre-allocated turns the repair option off, a check made before is not applied.
        Visit(sheet, eOptionsVMware);
        CWnd* vmware = Page(sheet);
        {
            CHint hint; // a page's tip on one of its controls
            ASSERT_TRUE(hint.Create(vmware));
            EXPECT_TRUE(hint.AddTool(vmware, vmware->GetDlgItem(IDC_OPTION_1), L"The growable image"));
            CString tip;
            hint.GetText(tip, vmware->GetDlgItem(IDC_OPTION_1));
            EXPECT_EQ(std::wstring(tip.GetString()), L"The growable image");
            EXPECT_EQ(hint.GetToolCount(), 1);
        }
        EXPECT_EQ(t::GetText(vmware, IDC_OPTION_REPAIR), L"Activate Windows Repair Mode");
        EXPECT_EQ(t::GetCheck(vmware, IDC_OPTION_1), BST_CHECKED);
        t::Click(vmware, IDC_OPTION_REPAIR);
        t::Click(vmware, IDC_OPTION_4);
        EXPECT_FALSE(t::IsEnabled(vmware, IDC_OPTION_REPAIR));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsVMware").empty());
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eOutputFile);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(18));
        EXPECT_FALSE(sheet->m_state.m_bActivateRepairMode);
        Back(sheet);
        t::Click(vmware, IDC_OPTION_1);
        EXPECT_TRUE(t::IsEnabled(vmware, IDC_OPTION_REPAIR));
        Next(sheet);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(4));
        EXPECT_TRUE(sheet->m_state.m_bActivateRepairMode);
        Back(sheet);

        // Hyper-V: a 4K source offers the VHDX choices alone, as the 4K-aligned types.
        sheet->m_state.m_inputImageFormat = ImageFileType(20);
        Visit(sheet, eOptionsHyperV);
        CWnd* hyperv = Page(sheet);
        EXPECT_FALSE(t::IsEnabled(hyperv, IDC_OPTION_1));
        EXPECT_FALSE(t::IsEnabled(hyperv, IDC_OPTION_2));
        EXPECT_EQ(t::GetCheck(hyperv, IDC_OPTION_3), BST_CHECKED);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsHyperV").empty());
        Next(sheet);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(9));
        Back(sheet);
        t::Click(hyperv, IDC_OPTION_4);
        Next(sheet);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(10));
        Back(sheet);
        sheet->m_state.m_inputImageFormat = ImageFileType(11);

        // ESXi: two choices, then the target folder page.
        Visit(sheet, eOptionsESXI);
        CWnd* esxi = Page(sheet);
        EXPECT_FALSE(t::IsVisible(esxi, IDC_OPTION_3));
        EXPECT_FALSE(t::IsVisible(esxi, IDC_OPTION_DESCRIPTION_4));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsESXI").empty());
        t::Click(esxi, IDC_OPTION_2);
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eSelectFolder);
        EXPECT_EQ(sheet->m_flow.outputFormat, 18);
        Back(sheet);

        // Raw: IMG or RAW; the output file page proposes the extension.
        Visit(sheet, eOptionsRAW);
        CWnd* raw = Page(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsRAW").empty());
        Next(sheet);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(1));
        Back(sheet);
        t::Click(raw, IDC_OPTION_2);
        Next(sheet);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(2));
        EXPECT_EQ(sheet->m_state.m_strOutputPath.substr(sheet->m_state.m_strOutputPath.size() - 4), L".raw");
        Back(sheet);

        // VDI and QCOW2.
        Visit(sheet, eOptionsVDI);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsVDI").empty());
        t::Click(Page(sheet), IDC_OPTION_2);
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eOutputFile);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(16));
        Back(sheet);
        Visit(sheet, eOptionsQcow2);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsQcow2").empty());
        Next(sheet);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(13));
        ran = true;
        CancelConfirmed(sheet);
    });
    RunSheet(ran, L"&page=15&res=3");
}

// A connection page of a host whose connection (its Next, on the worker)
// waits until the page itself, reached through the wizard's own message
// loop meanwhile, lets it go.
constexpr UINT WM_CHECK_WAIT = WM_APP + 5;
constexpr UINT WM_RELEASE = WM_APP + 6;

class SlowConnectionPage : public ICPPage {
public:
    SlowConnectionPage() : ICPPage(IDD_LOCATION, eESXConnection) { }
    void onActive(CPS_Dux_Converter& sheet) override { SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT); }
    int onNext(CPS_Dux_Converter&) override
    {
        release = false;
        PostMessage(WM_CHECK_WAIT, 0, 0);
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return next;
    }

    std::atomic<bool> release{false};
    int next = eLocationTo;
    bool pressCancel = false;
    // Seen while the connection ran.
    bool nextEnabled = true, waitShown = false, sheetOpen = false;
    std::wstring waitText;

protected:
    afx_msg LRESULT OnCheckWait(WPARAM, LPARAM)
    {
        auto* sheet = dynamic_cast<CPS_Dux_Converter*>(GetParent());
        nextEnabled = t::IsEnabled(sheet, ID_WIZNEXT);
        waitShown = t::IsVisible(this, IDC_WAIT_TEXT);
        waitText = t::GetText(this, IDC_WAIT_TEXT);
        // A message of the same value as the job's lines is not the end of the wait.
        PostMessage(WM_USER + 1, eOutputFile, 0);
        if (pressCancel)
            ::PostMessageW(sheet->m_hWnd, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        PostMessage(WM_RELEASE, 0, 0);
        return 0;
    }
    afx_msg LRESULT OnRelease(WPARAM, LPARAM)
    {
        sheetOpen = ::IsWindow(GetParent()->m_hWnd) && GetParent()->IsWindowVisible();
        release = true;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SlowConnectionPage, ICPPage)
ON_MESSAGE(WM_CHECK_WAIT, &SlowConnectionPage::OnCheckWait)
ON_MESSAGE(WM_RELEASE, &SlowConnectionPage::OnRelease)
END_MESSAGE_MAP()

TEST_F(Wizard, ConnectionRunsOnAWorkerAndCancelWaitsForIt)
{
    bool ran = false;
    auto* slow = new SlowConnectionPage;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        CPS_Dux_Converter* sheet = SheetOf(d);
        ASSERT_NE(sheet, nullptr);
        t::Settle();
        Visit(sheet, eESXConnection);
        ASSERT_EQ(sheet->CurrentPageId(), eESXConnection);

        // Connected: the next page; while connecting the buttons were off and the wait text shown.
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_FALSE(slow->nextEnabled);
        EXPECT_TRUE(slow->waitShown);
        EXPECT_EQ(slow->waitText, L"Connecting. Please wait...");
        EXPECT_FALSE(t::IsVisible(slow, IDC_WAIT_TEXT));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));

        // Cancel confirmed while connecting: the sheet waits for the worker, then closes.
        Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eESXConnection);
        slow->next = eESXConnection;
        slow->pressCancel = true;
        ran = true;
        Next(sheet);
    });
    CPS_Dux_Converter sheet(L"Dux Converter");
    delete sheet.m_pages[eESXConnection];
    sheet.m_pages[eESXConnection] = slow;
    sheet.AddPage(slow);
    sheet.DoModal();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(slow->sheetOpen);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(L"&page=3&res=3&"), std::wstring::npos) << std::string(opened[0].begin(), opened[0].end());
}

TEST_F(Wizard, SplashShowsItsPicture)
{
    CSplashDlg splash;
    ASSERT_TRUE(splash.Create(IDD_SPLASH, nullptr));
    splash.ShowWindow(SW_SHOW);
    t::Settle();
    auto* picture = static_cast<CStatic*>(splash.GetDlgItem(IDC_SPLASH_PICTURE));
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(picture->GetBitmap(), nullptr);
    EXPECT_FALSE(t::SaveScreenshot(&splash, L"Dux_Converter_Splash").empty());
    splash.DestroyWindow();

    CSplashDlg timed;
    timed.ShowFor(20);
    EXPECT_EQ(timed.m_hWnd, nullptr); // hidden and destroyed after its wait
}

} // namespace
