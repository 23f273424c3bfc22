// The converting page (eConverting): runs the conversion job on a worker
// thread and shows its lines, progress and result; Cancel asks, then signals
// the job to stop. A stop signal during the job is taken as a Cancel answered
// Yes, and the window closes once the job has ended (WizardStopSignals).
#include "dux/app/LocalPagesResource.h"
#include "dux/app/LocalPagesWindow.h"
#include "dux/app/StartUp.h"
#include "dux/app/StopSignals.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"
#include "dux/texts/Resources.h"

#include <afxcmn.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <ctime>
#include <memory>
#include <thread>

namespace {

std::wstring Title(const std::wstring& head)
{
    return head + L" - " + Phrase("IDS_IMAGE_CONVERTER_WIZARD") + L" (" + GetFileVersionString() + L")";
}

class CPPConverting : public ICPPage, public IConvertPage {
public:
    CPPConverting() : ICPPage(IDD_CONVERTING, eConverting), m_cancel(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        ConversionJob::SetUsageReportOpener(OpenUsageReport);
    }
    ~CPPConverting() override
    {
        // The sheet closes only after the job ended; a job still running is
        // stopped and awaited, as it uses the sheet's state and this page.
        m_stops.reset();
        if (m_worker.joinable()) {
            SetEvent(m_cancel);
            m_worker.join();
        }
        CloseHandle(m_cancel);
    }

    void setTexts() override
    {
        SetDlgItemText(IDC_CONVERT_LOG_CAPTION, Phrase("IDS_BURNING_PAGE_COMMENT").c_str());
        CListCtrl& list = Log();
        CRect client;
        list.GetClientRect(&client);
        const int w = client.Width();
        list.InsertColumn(0, Phrase("IDS_BURNING_PAGE_COLUMN_TIME").c_str(), LVCFMT_LEFT, w / 6);
        list.InsertColumn(1, Phrase("IDS_BURNING_PAGE_COLUMN_INFORMATION").c_str(), LVCFMT_LEFT, 5 * w / 6 - 30);
        CProgressCtrl& bar = Bar();
        bar.SetRange(0, 100);
        bar.SetPos(0);
        bar.SetStep(1);
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        m_sheet = &sheet;
        SetButtons(sheet, PSWIZB_FINISH);
        PostMessage(WM_CONVERT_PROGRESS, 0, 0);
        ::PostMessageW(sheet.m_hWnd, PSM_ENABLEWIZBUTTONS, PSWIZB_CANCEL, PSWIZB_CANCEL | PSWIZB_FINISH);
        SetHeaderTitle(sheet, "IDS_IMAGE_CONVERTER_CONVERTING_PAGE_TITLE");
        Log().DeleteAllItems();
        // The worker of an earlier job posted its end: it has ended or is ending.
        if (m_worker.joinable())
            m_worker.join();
        ResetEvent(m_cancel);
        m_ended = false;
        m_job = std::make_unique<ConversionJob>(sheet.m_state, *this);
        m_closeAtEnd = false;
        m_stops = std::make_unique<WizardStopSignals>([this](int) {
            // As Cancel answered Yes: the job stops at once; the page closes
            // the window once the job has ended.
            SetEvent(m_cancel);
            PostMessage(WM_CONVERT_STOPPED, 0, 0);
        });
        m_worker = std::thread([job = m_job.get()] { ConvertThreadProc(job); });
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        WidenNext(false);
        ::SendMessageW(sheet.m_hWnd, PSM_SETTITLEW, 0, LPARAM(ConverterTitle().c_str()));
        SetButtonCaption(sheet, PSWIZB_NEXT, "IDS_NEXT_BUTTON_CAPTION");
        SetButtonCaption(sheet, PSWIZB_CANCEL, "IDS_CANCEL_BUTTON_CAPTION");
        // The next conversion starts with a Cancel the user can press.
        ::PostMessageW(sheet.m_hWnd, PSM_ENABLEWIZBUTTONS, PSWIZB_CANCEL, PSWIZB_CANCEL);
        return eLocation;
    }

    BOOL OnQueryCancel() override
    {
        if (!m_worker.joinable() || m_ended) {
            if (m_worker.joinable())
                m_worker.join();
            return TRUE;
        }
        if (WaitForSingleObject(m_cancel, 0) == WAIT_OBJECT_0)
            return FALSE;
        const bool yes = MessageBoxW(Phrase("IDS_IMAGE_CONVERTER_MESSAGE_CANCEL_MSG").c_str(),
                                     Phrase("IDS_IMAGE_CONVERTER_MESSAGE_CANCEL_TITLE").c_str(),
                                     MB_ICONQUESTION | MB_YESNO) == IDYES;
        // The job may have ended while the question was open: there is
        // nothing left to cancel, and its end has already set the buttons
        // (Finish and "Convert another image").
        if (yes && !m_ended) {
            SetEvent(m_cancel);
            if (m_sheet)
                ::PostMessageW(m_sheet->m_hWnd, PSM_ENABLEWIZBUTTONS, 0, PSWIZB_CANCEL);
        }
        return FALSE;
    }

    // The job's side (its worker thread): posts to this page only.
    void PostLog(int level, const std::wstring& text) override
    {
        PostMessage(WM_CONVERT_LOG, WPARAM(level), LPARAM(wcsdup(text.c_str())));
    }
    void PostProgress(int percent) override { PostMessage(WM_CONVERT_PROGRESS, WPARAM(percent), 0); }
    void PostEnd(ConvertResult result) override { PostMessage(WM_CONVERT_END, 0, LPARAM(result)); }
    bool AskRetry(const std::wstring& text, const std::wstring& caption) override
    {
        return MessageBoxW(text.c_str(), caption.c_str(), MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
    }
    bool IsCancelled() override { return WaitForSingleObject(m_cancel, 0) == WAIT_OBJECT_0; }
    CancelEventHandle GetCancelEvent() override { return m_cancel; }

protected:
    // "Convert another image" is longer than the button: after the end Next
    // takes Back's place too (Back is not offered then), and gives it back.
    void WidenNext(bool wide)
    {
        CWnd* next = m_sheet ? m_sheet->GetDlgItem(ID_WIZNEXT) : nullptr;
        CWnd* back = m_sheet ? m_sheet->GetDlgItem(ID_WIZBACK) : nullptr;
        if (!next || !back || wide == m_wide)
            return;
        CRect n, b;
        next->GetWindowRect(&n);
        back->GetWindowRect(&b);
        m_sheet->ScreenToClient(&n);
        m_sheet->ScreenToClient(&b);
        if (wide) {
            m_nextRect = n;
            // After the button states posted before it.
            ::PostMessageW(m_sheet->m_hWnd, PSM_SHOWWIZBUTTONS, 0, PSWIZB_BACK);
            next->MoveWindow(b.left, n.top, n.right - b.left, n.Height());
        } else {
            next->MoveWindow(m_nextRect.left, m_nextRect.top, m_nextRect.Width(), m_nextRect.Height());
            ::PostMessageW(m_sheet->m_hWnd, PSM_SHOWWIZBUTTONS, PSWIZB_BACK, PSWIZB_BACK);
        }
        m_wide = wide;
    }

    CListCtrl& Log() { return *static_cast<CListCtrl*>(GetDlgItem(IDC_CONVERT_LOG)); }
    CProgressCtrl& Bar() { return *static_cast<CProgressCtrl*>(GetDlgItem(IDC_CONVERT_PROGRESS)); }

    afx_msg LRESULT OnLogLine(WPARAM level, LPARAM text)
    {
        auto* line = reinterpret_cast<wchar_t*>(text);
        CListCtrl& list = Log();
        wchar_t clock[16] = L"";
        if (level == JOB_LINE_INFO) {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            std::swprintf(clock, 16, L"%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
        }
        int row = list.InsertItem(list.GetItemCount(), clock);
        list.SetItemText(row, 1, line ? line : L"");
        list.PostMessage(WM_VSCROLL, SB_BOTTOM, 0);
        std::free(line);
        return 0;
    }

    afx_msg LRESULT OnProgress(WPARAM percent, LPARAM)
    {
        // A copy's end is not the job's: steps may follow it (the VM's
        // creation, an import) and fail. Only the job's success shows 100.
        const int shown = std::min(int(percent), m_ended ? 100 : 99);
        Bar().SetPos(shown);
        wchar_t text[16];
        std::swprintf(text, 16, L"%d %%", shown);
        SetDlgItemText(IDC_CONVERT_PERCENT, text);
        if (m_sheet)
            ::SendMessageW(m_sheet->m_hWnd, PSM_SETTITLEW, 0, LPARAM(Title(text).c_str()));
        return 1;
    }

    afx_msg LRESULT OnConvertEnd(WPARAM, LPARAM result)
    {
        m_ended = true;
        if (m_sheet) {
            SetButtonCaption(*m_sheet, PSWIZB_NEXT, "IDS_REPEAT_BUTTON_CAPTION");
            SetButtonCaption(*m_sheet, PSWIZB_CANCEL, "IDS_FINISH_BUTTON_CAPTION");
            // Next takes Finish's place again, for "Convert another image".
            ::PostMessageW(m_sheet->m_hWnd, PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
            ::PostMessageW(m_sheet->m_hWnd, PSM_ENABLEWIZBUTTONS, PSWIZB_NEXT | PSWIZB_CANCEL,
                           PSWIZB_NEXT | PSWIZB_CANCEL);
            WidenNext(true);
        }
        // Only a finished copy is at 100 %; a failed or cancelled one keeps
        // the bar where it stopped.
        if (result == CONVERT_SUCCESS) {
            Bar().SetPos(100);
            SetDlgItemText(IDC_CONVERT_PERCENT, L"100%");
        }
        const char* status = result == CONVERT_SUCCESS     ? "IDS_IMAGE_CONVERTER_CONVERTING_PAGE_FINISHED"
                             : result == CONVERT_CANCELLED ? "IDS_IMAGE_CONVERTER_CONVERTING_PAGE_CANCELED"
                                                           : "IDS_IMAGE_CONVERTER_CONVERTING_PAGE_ERROR";
        if (m_sheet)
            ::SendMessageW(m_sheet->m_hWnd, PSM_SETTITLEW, 0, LPARAM(Title(Phrase(status)).c_str()));
        m_stops.reset();
        ResetEvent(m_cancel);
        // A stop signal came: what the job made is removed or named; the
        // window closes as its Finish closes it.
        if (m_closeAtEnd && m_sheet)
            m_sheet->PressButton(PSBTN_CANCEL);
        return 1;
    }

    // A stop signal during the job (on this page's thread): the window
    // closes at the job's end, or now when the job has ended.
    afx_msg LRESULT OnStopped(WPARAM, LPARAM)
    {
        if (m_closeAtEnd)
            return 0;
        m_closeAtEnd = true;
        if (m_ended) {
            if (m_sheet)
                m_sheet->PressButton(PSBTN_CANCEL);
            return 0;
        }
        OnLogLine(JOB_LINE_ERROR, LPARAM(wcsdup(L"The run was stopped by a signal.")));
        if (m_sheet)
            ::PostMessageW(m_sheet->m_hWnd, PSM_ENABLEWIZBUTTONS, 0, PSWIZB_CANCEL);
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    CPS_Dux_Converter* m_sheet = nullptr;
    HANDLE m_cancel;
    std::unique_ptr<ConversionJob> m_job;
    std::thread m_worker;
    bool m_ended = false; // the end message arrived
    std::unique_ptr<WizardStopSignals> m_stops; // while the job runs
    bool m_closeAtEnd = false; // a stop signal came during the job
    bool m_wide = false; // Next widened over Back
    CRect m_nextRect;
};

BEGIN_MESSAGE_MAP(CPPConverting, ICPPage)
ON_MESSAGE(WM_CONVERT_LOG, &CPPConverting::OnLogLine)
ON_MESSAGE(WM_CONVERT_PROGRESS, &CPPConverting::OnProgress)
ON_MESSAGE(WM_CONVERT_END, &CPPConverting::OnConvertEnd)
ON_MESSAGE(WM_CONVERT_STOPPED, &CPPConverting::OnStopped)
END_MESSAGE_MAP()

} // namespace

ICPPage* NewConvertingPage() { return new CPPConverting; }
