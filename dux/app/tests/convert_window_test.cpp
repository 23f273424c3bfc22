// Whole conversions driven through the converter's window page by page: an
// image file into another image file, a physical disk into an image file, a
// cancelled copy and an input that breaks during the copy. qemu-img makes
// the sources and checks the outputs.
#include "dux/app/LocalPagesResource.h"
#include "dux/app/StopSignals.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/app/tests/wizard_fixture.h"
#include "dux/app/UsageReport.h"
#include "dux/dialogs/IConfigNewVM.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/job/ConvertJob.h"
#include "dux/endpoints/tests/endpoint_fixture.h"
#include "dux/texts/LanguageManager.h"
#include "dux/texts/Resources.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace t = mfc::testing;
using disk_test::RunCommand;
namespace fs = std::filesystem;

// Holds the copy before its second chunk until Release(), so that the
// window's buttons are pressed while the copy is known to run however fast
// it is. A copy is never held longer than a minute.
class CopyGate {
public:
    CopyGate()
    {
        SetCopyChunkHook([state = m_state] {
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->chunks++ == 0)
                return;
            state->cv.wait_for(lock, std::chrono::minutes(1), [&] { return state->open; });
        });
    }
    ~CopyGate()
    {
        Release();
        SetCopyChunkHook({});
    }
    CopyGate(const CopyGate&) = delete;
    CopyGate& operator=(const CopyGate&) = delete;

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = true;
        m_state->cv.notify_all();
    }
    // The copy has come to its second chunk: it is held there until Release().
    bool Holding() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->chunks > 1 && !m_state->open;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        int chunks = 0;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class ConvertWindow : public WizardWindowTest {
protected:
    // Runs the wizard with the action on its first page; the sheet must close.
    void Run(const std::function<void(CPS_Dux_Converter*, CDialog&)>& action)
    {
        bool ran = false;
        t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
            auto* sheet = dynamic_cast<CPS_Dux_Converter*>(d.GetParent());
            ASSERT_NE(sheet, nullptr);
            t::Settle();
            action(sheet, d);
            ran = true;
            if (sheet->m_hWnd && ::IsWindow(sheet->m_hWnd)) {
                t::Click(sheet, IDCANCEL);
                t::Pump();
            }
        });
        CPS_Dux_Converter sheet(L"Dux Converter");
        sheet.DoModal();
        EXPECT_TRUE(ran);
    }

    std::string Path(const std::string& name) const { return dir.Path(name); }
    std::wstring WPath(const std::string& name) const { return dir.WPath(name); }

    disk_test::TempDir dir;
};

std::wstring Title(CPS_Dux_Converter* sheet)
{
    CString text;
    sheet->GetWindowText(text);
    return std::wstring(text.GetString());
}

bool StartsWith(const std::wstring& text, const std::wstring& head) { return text.rfind(head, 0) == 0; }

// Waits for the converting page's end: the title starts with its status.
std::wstring WaitForEnd(CPS_Dux_Converter* sheet) { return sheettest::WaitForEnd(sheet, 60000); }

// The log rows of the converting page, column 1.
std::vector<std::wstring> LogLines(CWnd* page)
{
    std::vector<std::wstring> lines;
    auto* list = static_cast<CListCtrl*>(page->GetDlgItem(IDC_CONVERT_LOG));
    for (int row = 0; list && row < list->GetItemCount(); ++row)
        lines.push_back(std::wstring(list->GetItemText(row, 1).GetString()));
    return lines;
}

bool HasLine(CWnd* page, const std::wstring& text)
{
    for (const std::wstring& line : LogLines(page))
        if (line == text)
            return true;
    return false;
}

// The converting page after a job that did not finish: the bar and its
// figure short of 100 %, the same figure in both.
void ExpectNotDone(CWnd* converting)
{
    const int position = static_cast<CProgressCtrl*>(converting->GetDlgItem(IDC_CONVERT_PROGRESS))->GetPos();
    EXPECT_LT(position, 100);
    EXPECT_EQ(t::GetText(converting, IDC_CONVERT_PERCENT), std::to_wstring(position) + L" %");
}

// From the first page to the output file page of a local file source:
// Local file, the file chosen, local file target, then the format choice
// and the option choice.
void ToInputFile(CPS_Dux_Converter* sheet, CDialog& first, const std::wstring& source)
{
    t::Click(&first, IDC_RADIO_2);
    Next(sheet);
    ASSERT_EQ(sheet->CurrentPageId(), eInputFile);
    t::AnswerFileDialog({source});
    t::Click(Page(sheet), IDC_FILE_BROWSE);
    t::Pump();
}

void ToOutputFile(CPS_Dux_Converter* sheet, int formatButton, int optionButton)
{
    if (sheet->CurrentPageId() != eLocationTo)
        Next(sheet);
    ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
    t::Click(Page(sheet), IDC_RADIO_1); // the target: a local file
    Next(sheet);
    ASSERT_EQ(sheet->CurrentPageId(), eFormat);
    t::Click(Page(sheet), formatButton);
    Next(sheet);
    t::Click(Page(sheet), optionButton);
    Next(sheet);
    ASSERT_EQ(sheet->CurrentPageId(), eOutputFile);
}

TEST_F(ConvertWindow, DynamicVhdxIntoQcow2Version3)
{
    const std::string source = Path("disk.vhdx");
    ASSERT_EQ(RunCommand("qemu-img create -q -f vhdx -o subformat=dynamic '" + source + "' 64M"), 0);
    ASSERT_EQ(
        RunCommand("qemu-io -f vhdx -c 'write -P 0x5a 1M 3M' -c 'write -P 0x17 40M 512k' '" + source + "' > /dev/null"),
        0);
    Run([&](CPS_Dux_Converter* sheet, CDialog& first) {
        t::Click(&first, IDC_RADIO_2);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputFile);
        CWnd* input = Page(sheet);
        // Nothing chosen yet: Back alone.
        EXPECT_EQ(t::GetText(input, IDC_FILE_INFO), L"No info");
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        t::AnswerFileDialog({dux_formats::Utf8ToWide(source)});
        t::Click(input, IDC_FILE_BROWSE);
        t::Pump();
        EXPECT_EQ(t::GetText(input, IDC_FILE_PATH), dux_formats::Utf8ToWide(source));
        EXPECT_EQ(t::GetText(input, IDC_FILE_INFO), L"File format:\tMicrosoft VHDX growable image\r\nSize:\t\t64.0 MB");
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_EQ(sheet->m_state.m_inputImageFormat, IMAGE_TYPE_VHDX_DYNAMIC);
        EXPECT_EQ(sheet->m_state.m_ullInputSize, 64u << 20);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_InputFile").empty());

        ToOutputFile(sheet, IDC_FORMAT_QCOW2, IDC_OPTION_2);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(14));
        CWnd* output = Page(sheet);
        EXPECT_EQ(t::GetText(output, IDC_FILE_PATH), WPath("disk.qcow2"));
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"&Convert");
        EXPECT_NE(t::GetText(output, IDC_FILE_INFO).find(L"Space needed to save the converted image:   64.0 MB\r\n"),
                  std::wstring::npos)
            << dux_formats::WideToUtf8(t::GetText(output, IDC_FILE_INFO));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OutputFile").empty());
        // The source itself (here under another name) is refused as the output.
        ASSERT_EQ(RunCommand("ln -s '" + source + "' '" + Path("same.qcow2") + "'"), 0);
        t::AnswerFileDialog({WPath("same.qcow2")});
        t::Click(output, IDC_FILE_BROWSE);
        t::Pump();
        ASSERT_FALSE(t::MessageBoxes().empty());
        EXPECT_NE(t::MessageBoxes().back().text.find(L"The destination file is the source image."), std::wstring::npos);
        EXPECT_EQ(t::GetText(output, IDC_FILE_PATH), WPath("disk.qcow2"));
        // Back gives Next its caption again.
        Back(sheet);
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"&Next >");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOutputFile);

        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        CWnd* converting = Page(sheet);
        EXPECT_EQ(WaitForEnd(sheet), L"Finished");
        EXPECT_EQ(static_cast<CProgressCtrl*>(converting->GetDlgItem(IDC_CONVERT_PROGRESS))->GetPos(), 100);
        EXPECT_EQ(t::GetText(converting, IDC_CONVERT_PERCENT), L"100%");
        EXPECT_TRUE(StartsWith(Title(sheet), L"Finished - " + Phrase("IDS_IMAGE_CONVERTER_WIZARD") + L" ("));
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"Convert another image");
        EXPECT_EQ(t::GetText(sheet, IDCANCEL), L"Finish");
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_TRUE(t::IsEnabled(sheet, IDCANCEL));
        EXPECT_TRUE(HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_SUCCESS")));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Converting").empty());

        EXPECT_EQ(RunCommand("qemu-img compare -q '" + source + "' '" + Path("disk.qcow2") + "'"), 0);
        std::string info;
        RunCommand("qemu-img info '" + Path("disk.qcow2") + "'", &info);
        EXPECT_NE(info.find("compat: 1.1"), std::string::npos) << info;
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find(L"?intype=11&inlocation=4&outtype=14&outlocation=4&page=17&res=0&insize=67108864&"
                                 L"version="),
                  std::wstring::npos)
            << dux_formats::WideToUtf8(opened[0]);

        // "Finish" closes the wizard without another question.
        size_t boxes = t::MessageBoxes().size();
        t::Click(sheet, IDCANCEL);
        t::Pump();
        EXPECT_EQ(t::MessageBoxes().size(), boxes);
    });
}

// The source path typed into its field (clicked, then typed on the
// keyboard) is checked as a chosen file is.
TEST_F(ConvertWindow, ASourcePathTypedIntoItsFieldIsChecked)
{
    const std::string source = Path("typed.vhdx");
    ASSERT_EQ(RunCommand("qemu-img create -q -f vhdx '" + source + "' 8M"), 0);
    Run([&](CPS_Dux_Converter* sheet, CDialog& first) {
        t::Click(&first, IDC_RADIO_2);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputFile);
        CWnd* input = Page(sheet);
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        ASSERT_TRUE(t::PointerClick(input, IDC_FILE_PATH));
        ASSERT_TRUE(t::WaitFor([&] { return input->GetDlgItem(IDC_FILE_PATH) == CWnd::GetFocus(); }, 5000));
        t::TypeKeys(dux_formats::Utf8ToWide(source).c_str());
        ASSERT_TRUE(
            t::WaitFor([&] { return t::GetText(input, IDC_FILE_PATH) == dux_formats::Utf8ToWide(source); }, 10000))
            << dux_formats::WideToUtf8(t::GetText(input, IDC_FILE_PATH));
        EXPECT_TRUE(t::WaitFor([&] { return t::IsEnabled(sheet, ID_WIZNEXT); }, 5000));
        EXPECT_EQ(t::GetText(input, IDC_FILE_INFO), L"File format:\tMicrosoft VHDX growable image\r\nSize:\t\t8.00 MB");
        EXPECT_EQ(sheet->m_state.m_ullInputSize, 8u << 20);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_InputFileTyped").empty());
        // A name of no image: Next goes off again.
        t::TypeKeys(L"x");
        EXPECT_TRUE(t::WaitFor([&] { return !t::IsEnabled(sheet, ID_WIZNEXT); }, 5000));
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eInputFile);
    });
}

TEST_F(ConvertWindow, CancelDuringTheCopyDeletesTheOutputThenAnotherImage)
{
    const std::string source = Path("data.img");
    ASSERT_EQ(RunCommand("truncate -s 64M '" + source + "' && qemu-io -f raw -c 'write -P 0x3c 0 64M' '" + source +
                         "' > /dev/null"),
              0);
    t::AnswerMessageBox(L"Are you sure?", IDNO);
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    CopyGate gate;
    Run([&](CPS_Dux_Converter* sheet, CDialog& first) {
        ToInputFile(sheet, first, dux_formats::Utf8ToWide(source));
        EXPECT_EQ(t::GetText(Page(sheet), IDC_FILE_INFO), L"File format:\tRaw image\r\nSize:\t\t64.0 MB");
        ToOutputFile(sheet, IDC_FORMAT_VHD, IDC_OPTION_3);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(11));
        const std::string output = Path("data.vhdx");
        EXPECT_EQ(t::GetText(Page(sheet), IDC_FILE_PATH), dux_formats::Utf8ToWide(output));
        // Cancel while the copy runs (held by the gate until the Yes).
        t::Click(sheet, ID_WIZNEXT);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        CWnd* converting = Page(sheet);
        ASSERT_TRUE(
            t::WaitFor([&] { return HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERTING")); }, 30000));
        t::Click(sheet, IDCANCEL); // No: the job goes on
        EXPECT_TRUE(sheet->m_hWnd && ::IsWindow(sheet->m_hWnd));
        EXPECT_FALSE(HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_CANCELLED")));
        t::Click(sheet, IDCANCEL); // Yes
        gate.Release();
        EXPECT_EQ(WaitForEnd(sheet), L"Canceled");
        EXPECT_TRUE(HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_CANCELLED")));
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(t::IsEnabled(sheet, IDCANCEL));
        // The bar stays where the copy stopped: a cancelled copy is not done.
        ExpectNotDone(converting);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Cancelled").empty());
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find(L"?intype=1&inlocation=4&outtype=11&outlocation=4&page=17&res=1&insize=67108864&"),
                  std::wstring::npos)
            << dux_formats::WideToUtf8(opened[0]);

        // "Convert another image", pressed with the pointer: the first page
        // again, its captions back, and no Back (there is no page before it).
        ASSERT_TRUE(t::PointerClick(sheet, ID_WIZNEXT));
        ASSERT_TRUE(t::WaitFor([&] { return sheet->CurrentPageId() == eLocation; }, 10000));
        t::Pump();
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"&Next >");
        EXPECT_EQ(t::GetText(sheet, IDCANCEL), L"Cancel");
        EXPECT_TRUE(t::WaitFor([&] { return t::IsEnabled(sheet, IDCANCEL); }, 5000));
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZBACK));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_AnotherImageAfterACancel").empty());
        // The Back button, pressed with the pointer, does nothing.
        t::PointerClickHandled(sheet, ID_WIZBACK);
        EXPECT_EQ(sheet->CurrentPageId(), eLocation);
        EXPECT_EQ(Title(sheet), Phrase("IDS_IMAGE_CONVERTER_WIZARD") + L" (" + GetFileVersionString() + L")");
        EXPECT_EQ(sheet->m_state.m_source, ConvertEnd{});
    });
    // The cancel on the first page asked again and made the second report.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[1].find(L"&page=0&res=3&"), std::wstring::npos) << dux_formats::WideToUtf8(opened[1]);
}

// A stop signal while the copy runs (an interrupt, a log-out, a kill) is
// taken as Cancel answered Yes: the job stops, its output is deleted, and
// the window closes once the job has ended; the program would then end by
// the signal (WizardStopSignal). Each signal in turn, sent to the process.
TEST_F(ConvertWindow, AStopSignalDuringTheCopyCancelsItAndClosesTheWindow)
{
    const std::string source = Path("data.img");
    ASSERT_EQ(RunCommand("truncate -s 64M '" + source + "' && qemu-io -f raw -c 'write -P 0x5a 0 64M' '" + source +
                         "' > /dev/null"),
              0);
    const struct {
        int signal;
        const wchar_t* name;
    } kSignals[] = {{SIGTERM, L"Term"}, {SIGINT, L"Int"}, {SIGHUP, L"Hup"}};
    for (const auto& stop : kSignals) {
        SCOPED_TRACE(stop.signal);
        const std::string output = Path("data.vhdx"); // the page's proposal
        bool closed = false;
        CopyGate gate;
        Run([&](CPS_Dux_Converter* sheet, CDialog& first) {
            ToInputFile(sheet, first, dux_formats::Utf8ToWide(source));
            ToOutputFile(sheet, IDC_FORMAT_VHD, IDC_OPTION_3);
            ASSERT_EQ(t::GetText(Page(sheet), IDC_FILE_PATH), dux_formats::Utf8ToWide(output));
            ASSERT_TRUE(t::PointerClick(sheet, ID_WIZNEXT));
            ASSERT_TRUE(t::WaitFor([&] { return sheet->CurrentPageId() == eConverting; }, 10000));
            CWnd* converting = Page(sheet);
            ASSERT_TRUE(t::WaitFor(
                [&] { return HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERTING")); }, 30000));
            ASSERT_TRUE(t::WaitFor([&] { return gate.Holding(); }, 30000));
            // The copy is held: the signal comes while it runs.
            ASSERT_EQ(kill(getpid(), stop.signal), 0);
            ASSERT_TRUE(t::WaitFor([&] { return HasLine(converting, L"The run was stopped by a signal."); }, 10000));
            EXPECT_TRUE(t::WaitFor([&] { return !t::IsEnabled(sheet, IDCANCEL); }, 5000));
            EXPECT_FALSE(t::SaveScreenshot(sheet, std::wstring(L"Dux_Converter_Stopped") + stop.name).empty());
            gate.Release();
            // The sheet ends its modal run by itself (the test presses nothing).
            closed = t::WaitFor([&] { return !sheet->ContinueModal(); }, 60000);
        });
        EXPECT_TRUE(closed);
        // Nothing of the output is left: the folder holds the source alone.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(fs::path(source).parent_path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"data.img"});
        EXPECT_EQ(WizardStopSignal(), stop.signal);
        // The handler before the run is back.
        struct sigaction now = {};
        sigaction(stop.signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

// The job ends while "Are you sure?" is still open; the Yes given after that
// has nothing left to cancel: Finish stays usable, and after "Convert
// another image" so does Cancel. The buttons are pressed with the pointer.
TEST_F(ConvertWindow, AYesAfterTheJobEndedLeavesFinishAndCancelUsable)
{
    const std::string source = Path("late.img");
    ASSERT_EQ(RunCommand("truncate -s 64M '" + source + "' && qemu-io -f raw -c 'write -P 0x2d 0 64M' '" + source +
                         "' > /dev/null"),
              0);
    CPS_Dux_Converter* running = nullptr;
    CopyGate gate;
    // The copy goes on once the question is open, and the Yes waits for its end.
    t::AnswerMessageBoxWhen(L"Are you sure?", IDYES, [&] {
        gate.Release();
        return running && StartsWith(Title(running), L"Finished");
    });
    Run([&](CPS_Dux_Converter* sheet, CDialog& first) {
        ToInputFile(sheet, first, dux_formats::Utf8ToWide(source));
        ToOutputFile(sheet, IDC_FORMAT_VHD, IDC_OPTION_3);
        const std::string output = Path("late.vhdx");
        t::Click(sheet, ID_WIZNEXT);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        CWnd* converting = Page(sheet);
        ASSERT_TRUE(
            t::WaitFor([&] { return HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERTING")); }, 30000));
        running = sheet;
        const size_t boxes = t::MessageBoxes().size();
        ASSERT_TRUE(t::PointerClick(sheet, IDCANCEL));
        ASSERT_TRUE(t::WaitFor([&] { return t::MessageBoxes().size() > boxes; }, 30000));
        EXPECT_EQ(WaitForEnd(sheet), L"Finished");
        t::Pump();
        EXPECT_TRUE(HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_SUCCESS")));
        EXPECT_EQ(RunCommand("qemu-img compare -q -f raw -F vhdx '" + source + "' '" + output + "'"), 0);
        EXPECT_EQ(t::GetText(sheet, IDCANCEL), L"Finish");
        EXPECT_TRUE(t::IsEnabled(sheet, IDCANCEL));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_FinishAfterALateYes").empty());

        // "Convert another image", pressed with the pointer: the first page,
        // with a Cancel that can be pressed.
        ASSERT_TRUE(t::PointerClick(sheet, ID_WIZNEXT));
        ASSERT_TRUE(t::WaitFor([&] { return sheet->CurrentPageId() == eLocation; }, 10000));
        EXPECT_TRUE(t::WaitFor([&] { return t::IsEnabled(sheet, IDCANCEL); }, 5000));
        EXPECT_EQ(t::GetText(sheet, IDCANCEL), L"Cancel");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_AnotherImageAfterALateYes").empty());
    });
}

TEST_F(ConvertWindow, AnInputCutShortAsksRetryOrCancelAndCancelFailsTheJob)
{
    const std::string source = Path("short.qcow2");
    ASSERT_EQ(RunCommand("qemu-img create -q -f qcow2 '" + source +
                         "' 32M && qemu-io -f qcow2 -c 'write -P 0x44 0 32M' '" + source + "' > /dev/null"),
              0);
    // The Retry/Cancel box of the read: Retry finds the file still short and asks again.
    t::AnswerMessageBox(L"", IDRETRY);
    t::AnswerMessageBox(L"", IDCANCEL);
    Run([&](CPS_Dux_Converter* sheet, CDialog& first) {
        ToInputFile(sheet, first, dux_formats::Utf8ToWide(source));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        // The page looks at the file again on every visit: gone, then back.
        Next(sheet);
        fs::rename(source, source + ".away");
        Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputFile);
        EXPECT_EQ(t::GetText(Page(sheet), IDC_FILE_INFO).rfind(L"File format:", 0), std::wstring::npos);
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_EQ(sheet->m_state.m_ullInputSize, 0u);
        fs::rename(source + ".away", source);
        Back(sheet);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputFile);
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_EQ(sheet->m_state.m_ullInputSize, 32u << 20);
        ToOutputFile(sheet, IDC_FORMAT_RAW, IDC_OPTION_2);
        const std::string output = Path("short.raw");
        EXPECT_EQ(t::GetText(Page(sheet), IDC_FILE_PATH), dux_formats::Utf8ToWide(output));
        // The file loses its second half after the input page opened it.
        ASSERT_EQ(RunCommand("truncate -s 16M '" + source + "'"), 0);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        CWnd* converting = Page(sheet);
        EXPECT_EQ(WaitForEnd(sheet), L"Error");
        ExpectNotDone(converting);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Failed").empty());
        int asked = 0;
        for (const auto& box : t::MessageBoxes())
            if (box.caption == Phrase("IDS_IMAGE_CONVERTER_MESSAGE_ERROR_READ_IMAGE") &&
                (box.type & 0xF) == MB_RETRYCANCEL)
                ++asked;
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(HasLine(converting, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_ERROR")));
        // Error lines carry no time, ordinary lines the time they came.
        auto* log = static_cast<CListCtrl*>(converting->GetDlgItem(IDC_CONVERT_LOG));
        for (int row = 0; row < log->GetItemCount(); ++row) {
            std::wstring text(log->GetItemText(row, 1).GetString()), time(log->GetItemText(row, 0).GetString());
            if (text == Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_ERROR")) {
                EXPECT_EQ(time, L"");
            }
            if (text == Phrase("IDS_IMAGE_CONVERTER_USERLOG_STARTING")) {
                EXPECT_EQ(time.size(), 8u);
            }
        }
        EXPECT_FALSE(fs::exists(output));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find(L"&res=2&"), std::wstring::npos) << dux_formats::WideToUtf8(opened[0]);
    });
}

// A physical disk of this machine as the test's device tree shows it: a GPT
// disk (its node a raw image) with an ext4 and a FAT volume.
class PhysicalWindow : public ConvertWindow {
protected:
    void SetUp() override
    {
        ConvertWindow::SetUp();
        SetEnv("HOME", dir.Path("")); // the proposal for a computer name goes there
        disk = tree.DevPath("sda");
        parts = disk_test::MakePartitionedImage(disk, 64u << 20, "label: gpt\\n,40M,L\\n,,U\\n", "sda");
        ASSERT_EQ(parts.size(), 2u);
        fs::create_directories(Path("files"));
        std::ofstream(Path("files/readme.txt")) << std::string(300000, 'r');
        Volume(parts[0], "mkfs.ext4 -q -F -L DATAVOL -d '" + Path("files") + "'");
        Volume(parts[1], "mkfs.fat -n BOOTVOL");
        tree.AddDisk("sda", "8:0", 64u << 11, 512, "Test Disk");
        tree.AddPartition("sda", parts[0], "8:1");
        tree.AddPartition("sda", parts[1], "8:2");
        // A second disk, one volume without a partition table.
        tree.AddDisk("sdb", "8:16", 16u << 11, 512, "Second Disk");
        ASSERT_EQ(RunCommand("truncate -s 16M '" + tree.DevPath("sdb") + "' && mkfs.fat -n SECOND '" +
                             tree.DevPath("sdb") + "' > /dev/null 2>&1"),
                  0);
    }
    // Makes a file system in the partition's own node and copies it into the disk.
    void Volume(const disk_test::FakePartition& p, const std::string& mkfs)
    {
        const std::string node = tree.DevPath(p.kernel);
        ASSERT_EQ(RunCommand("truncate -s " + std::to_string(p.size * 512) + " '" + node + "' && " + mkfs + " '" +
                             node + "' > /dev/null 2>&1"),
                  0);
        disk_test::CopyInto(node, disk, p.start * 512);
    }
    // The size texts a row must show for a volume of the inventory.
    std::vector<std::wstring> Sizes(CPS_Dux_Converter* sheet, const std::wstring& key)
    {
        auto& diskInfo = *sheet->m_state.m_pPhysicalInfo->disks.at(0);
        const auto& v = *diskInfo.volumes.at(key);
        const uint64_t cluster = uint64_t(v.sectorsPerCluster) * diskInfo.bytesPerSector;
        return {FormatByteSize(cluster * v.totalClusters), FormatByteSize(cluster * v.freeClusters),
                FormatByteSize(cluster * (v.totalClusters - v.freeClusters))};
    }

    disk_test::FakeDeviceTree tree;
    std::string disk;
    std::vector<disk_test::FakePartition> parts;
};

CListCtrl* ListOf(CWnd* page, int id) { return static_cast<CListCtrl*>(page->GetDlgItem(id)); }

TEST_F(PhysicalWindow, VolumePagesAndADiskIntoAFixedVhdx)
{
    Run([&](CPS_Dux_Converter* sheet, CDialog& first) {
        EXPECT_EQ(t::GetCheck(&first, IDC_RADIO_1), BST_CHECKED);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eTypeP2V);
        CWnd* p2v = Page(sheet);

        // One volume: a second check takes the first one's place.
        t::Click(p2v, IDC_RADIO_1);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVolumeSelect);
        CListCtrl* volumes = ListOf(Page(sheet), IDC_VOLUME_LIST);
        ASSERT_EQ(volumes->GetItemCount(), 3);
        EXPECT_EQ(std::wstring(volumes->GetItemText(0, 0).GetString()), L"\\\\?\\Volume{sda1}");
        EXPECT_EQ(std::wstring(volumes->GetItemText(2, 1).GetString()), L"SECOND");
        EXPECT_EQ(std::wstring(volumes->GetItemText(0, 1).GetString()), L"DATAVOL");
        EXPECT_EQ(std::wstring(volumes->GetItemText(1, 1).GetString()), L"BOOTVOL");
        std::vector<std::wstring> sizes = Sizes(sheet, L"\\\\?\\Volume{sda1}\\");
        EXPECT_EQ(sizes[0], L"40.0 MB");
        for (int column = 2; column <= 4; ++column)
            EXPECT_EQ(std::wstring(volumes->GetItemText(0, column).GetString()), sizes[size_t(column - 2)]);
        volumes->SetCheck(0, TRUE);
        volumes->SetCheck(1, TRUE);
        t::Pump();
        EXPECT_FALSE(volumes->GetCheck(0));
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VolumeSelect").empty());
        volumes->SetCheck(1, FALSE);
        t::Pump();
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        Next(sheet); // nothing checked: the page stays
        EXPECT_EQ(sheet->CurrentPageId(), eVolumeSelect);
        Back(sheet);

        // The whole machine: every volume checked; no local file target.
        t::Click(p2v, IDC_RADIO_3);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVolumeSelectVM);
        CListCtrl* all = ListOf(Page(sheet), IDC_VOLUME_LIST);
        ASSERT_EQ(all->GetItemCount(), 3);
        EXPECT_TRUE(all->GetCheck(0) && all->GetCheck(1) && all->GetCheck(2));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VolumeSelectVM").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_state.m_ullInputSize, 80u << 20); // both disks hold chosen volumes
        EXPECT_FALSE(t::IsEnabled(Page(sheet), IDC_RADIO_1));
        Back(sheet);
        Back(sheet);

        // One disk: its volumes; the ext4 volume chosen.
        t::Click(p2v, IDC_RADIO_2);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eHDDSelect);
        CWnd* hdd = Page(sheet);
        EXPECT_EQ(t::GetText(hdd, IDC_HDD_LABEL), L"Select disk");
        auto* combo = static_cast<CComboBox*>(hdd->GetDlgItem(IDC_HDD_COMBO));
        ASSERT_EQ(combo->GetCount(), 2);
        EXPECT_EQ(combo->GetCurSel(), 0);
        CListCtrl* rows = ListOf(hdd, IDC_HDD_VOLUMES);
        ASSERT_EQ(rows->GetItemCount(), 2);
        t::Select(hdd, IDC_HDD_COMBO, 1);
        ASSERT_EQ(rows->GetItemCount(), 1);
        EXPECT_EQ(std::wstring(rows->GetItemText(0, 1).GetString()), L"SECOND");
        t::Select(hdd, IDC_HDD_COMBO, 0);
        ASSERT_EQ(rows->GetItemCount(), 2);
        rows->SetCheck(0, TRUE);
        t::Pump();
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_HDDSelect").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_state.m_strInputPath, L"0");
        EXPECT_EQ(sheet->m_state.m_inputImageFormat, ImageFileType(19));
        EXPECT_EQ(sheet->m_state.m_ullInputSize, 64u << 20);
        EXPECT_TRUE(sheet->m_state.m_pPhysicalInfo->disks.at(0)->volumes.at(L"\\\\?\\Volume{sda1}\\")->selected);
        EXPECT_FALSE(sheet->m_state.m_pPhysicalInfo->disks.at(0)->volumes.at(L"\\\\?\\Volume{sda2}\\")->selected);
        ToOutputFile(sheet, IDC_FORMAT_VHD, IDC_OPTION_4);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, ImageFileType(12));
        char host[260] = {};
        gethostname(host, sizeof host - 1);
        const std::string output = Path(std::string(host) + ".vhdx");
        EXPECT_EQ(t::GetText(Page(sheet), IDC_FILE_PATH), dux_formats::Utf8ToWide(output));
        EXPECT_EQ(t::GetText(Page(sheet), IDC_FILE_INFO).find(L"Space needed to save the converted image:   64.0 MB"),
                  0u);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        EXPECT_EQ(WaitForEnd(sheet), L"Finished");

        std::string info;
        RunCommand("qemu-img info --output=json '" + output + "'", &info);
        EXPECT_NE(info.find("\"format\": \"vhdx\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"virtual-size\": 67108864"), std::string::npos) << info;
        // The chosen volume's bytes are the disk's at the same place.
        ASSERT_EQ(RunCommand("qemu-img convert -O raw '" + output + "' '" + Path("out.raw") + "'"), 0);
        const std::string offset = std::to_string(parts[0].start * 512);
        EXPECT_EQ(RunCommand("cmp -n " + std::to_string(parts[0].size * 512) + " -i " + offset + ":" + offset + " '" +
                             disk + "' '" + Path("out.raw") + "'"),
                  0);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find(L"?intype=19&inlocation=2&outtype=12&outlocation=4&page=17&res=0&insize=67108864&"),
                  std::wstring::npos)
            << dux_formats::WideToUtf8(opened[0]);
    });
}

} // namespace
