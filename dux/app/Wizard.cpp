#include "dux/app/Wizard.h"

#include "dux/app/LocalPagesWindow.h"
#include "dux/app/UsageReport.h"
#include "dux/app/resource.h"
#include "dux/hosts/Platforms.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"
#include "dux/texts/Resources.h"

#include <thread>

namespace {

// The end of a connection page's Next on its worker: wParam the next page id,
// lParam the page. A value of its own, so that no other message of the
// thread (the job's lines are WM_USER + 1) is taken for it.
constexpr UINT WM_ONNEXT_DONE = WM_APP + 0x2F1;
const wchar_t kConnecting[] = L"Connecting. Please wait...";

} // namespace

CPS_Dux_Converter::CPS_Dux_Converter(const wchar_t* title) : CPropertySheet(title, nullptr, 0)
{
    m_state.m_usageReport.version = GetFileVersionString();
    m_state.m_pPhysicalInfo = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    // The window manager draws the caption here and offers no help button in
    // it: the sheet's own Help button in its button row stands in for it.
    m_psh.dwFlags |= PSH_AEROWIZARD | PSH_WIZARD | PSH_HASHELP;
    RegisterPageTemplates();
    AddKindPages(*this);
    AddLocalPages(*this);
    AddHostPages(*this);
    AddVmPages(*this);
    for (auto& [id, page] : m_pages)
        AddPage(page);
}

CPS_Dux_Converter::~CPS_Dux_Converter()
{
    for (auto& [id, page] : m_pages)
        delete page;
}

BEGIN_MESSAGE_MAP(CPS_Dux_Converter, CPropertySheet)
ON_WM_HELPINFO()
ON_COMMAND(ID_HELP, &CPS_Dux_Converter::OnHelp)
END_MESSAGE_MAP()

BOOL CPS_Dux_Converter::OnHelpInfo(HELPINFO*)
{
    OpenHelpPage();
    return TRUE;
}

void CPS_Dux_Converter::OnHelp() { OpenHelpPage(); }

bool CPS_Dux_Converter::ShowPage(int id)
{
    auto it = m_pages.find(id);
    if (it == m_pages.end())
        return false;
    return SetActivePage(it->second) != FALSE;
}

int CPS_Dux_Converter::CurrentPageId() const
{
    auto* page = dynamic_cast<ICPPage*>(GetActivePage());
    return page ? page->PageIdOf() : -1;
}

CPS_Dux_Converter* ICPPage::Sheet() { return dynamic_cast<CPS_Dux_Converter*>(GetParent()); }

void ICPPage::SetButtons(CPS_Dux_Converter& sheet, DWORD flags)
{
    ::PostMessageW(sheet.m_hWnd, PSM_SETWIZBUTTONS, 0, LPARAM(flags));
}

void ICPPage::SetHeaderTitle(CPS_Dux_Converter& sheet, const char* phrase)
{
    std::wstring title = Phrase(phrase);
    ::SendMessageW(sheet.m_hWnd, PSM_SETHEADERTITLEW, WPARAM(sheet.GetPageIndex(this)), LPARAM(title.c_str()));
}

void ICPPage::SetButtonCaption(CPS_Dux_Converter& sheet, DWORD button, const char* phrase)
{
    std::wstring text = Phrase(phrase);
    ::SendMessageW(sheet.m_hWnd, PSM_SETBUTTONTEXTW, WPARAM(button), LPARAM(text.c_str()));
}

BOOL ICPPage::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    setTexts();
    return result;
}

BOOL ICPPage::OnSetActive()
{
    if (CPS_Dux_Converter* sheet = Sheet())
        onActive(*sheet);
    return CPropertyPage::OnSetActive();
}

LRESULT ICPPage::OnWizardNext()
{
    CPS_Dux_Converter* sheet = Sheet();
    if (!sheet)
        return -1;
    int next = m_pageId;
    if (IsConnectionPage(m_pageId)) {
        // The connection runs on a worker while the wizard stays usable; the
        // worker is always awaited here, so it never outlives the sheet.
        SetButtons(*sheet, 0);
        sheet->m_connecting = true;
        CWnd* wait = GetDlgItem(IDC_WAIT_TEXT);
        if (wait) {
            wait->SetWindowText(kConnecting);
            wait->ShowWindow(SW_SHOW);
        }
        CWaitCursor waitCursor;
        HWND page = m_hWnd;
        std::thread worker([this, sheet, page] {
            int id = onNext(*sheet);
            ::PostMessageW(page, WM_ONNEXT_DONE, WPARAM(id), LPARAM(this));
        });
        MSG msg;
        bool quit = false;
        for (;;) {
            if (!GetMessageW(&msg, nullptr, 0, 0)) {
                quit = true;
                continue; // the worker's result is still awaited
            }
            if (msg.message == WM_ONNEXT_DONE && msg.hwnd == page && msg.lParam == LPARAM(this)) {
                next = int(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        worker.join();
        sheet->m_connecting = false;
        if (wait)
            wait->ShowWindow(SW_HIDE);
        if (quit)
            PostQuitMessage(0);
        if (sheet->m_cancelAfterConnect) {
            ReportCancel(*sheet);
            sheet->m_cancelConfirmed = true;
            sheet->EndDialog(IDCANCEL);
            return -1;
        }
    } else {
        next = onNext(*sheet);
    }
    if (sheet->m_pages.count(next) == 0) {
        // A page of a later build: the wizard stays.
        report_error(LogLevel::Warning, -1, "WARNING: ICPPage::OnWizardNext: no page %s", PageName(next));
        next = m_pageId;
    }
    if (sheet->m_history.Next(m_pageId, next)) {
        report_error(LogLevel::Info, -1, "INFO: ICPPage::OnWizardNext: SetActivePage - %s", PageName(next));
        sheet->ShowPage(next);
    }
    // Back only where there is a page to go back to.
    if (!KeepsOwnButtons(next))
        SetButtons(*sheet, sheet->m_history.CanGoBack() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_NEXT);
    return -1;
}

LRESULT ICPPage::OnWizardBack()
{
    CPS_Dux_Converter* sheet = Sheet();
    if (!sheet)
        return -1;
    int back = sheet->m_history.Back();
    if (back < 0)
        return -1;
    report_error(LogLevel::Info, -1, "INFO: ICPPage::OnWizardBack: SetActivePage - %s", PageName(back));
    sheet->ShowPage(back);
    return -1;
}

BOOL ICPPage::OnQueryCancel()
{
    CPS_Dux_Converter* sheet = Sheet();
    if (sheet && sheet->m_cancelConfirmed)
        return TRUE;
    if (sheet && sheet->m_cancelAfterConnect)
        return FALSE; // already confirmed: the sheet closes when the connection ends
    if (MessageBoxW(Phrase("IDS_IMAGE_CONVERTER_MESSAGE_CANCEL_MSG").c_str(),
                    Phrase("IDS_IMAGE_CONVERTER_MESSAGE_CANCEL_TITLE").c_str(), MB_ICONQUESTION | MB_YESNO) != IDYES)
        return FALSE;
    if (sheet)
        sheet->m_closing = true;
    if (sheet && sheet->m_connecting) {
        // The worker holds this page and the sheet: close after it ended.
        sheet->m_cancelAfterConnect = true;
        ::PostMessageW(sheet->m_hWnd, PSM_ENABLEWIZBUTTONS, 0, PSWIZB_CANCEL);
        return FALSE;
    }
    if (sheet)
        ReportCancel(*sheet);
    return TRUE;
}

void ICPPage::ReportCancel(CPS_Dux_Converter& sheet)
{
    UsageReportInfo& report = sheet.m_state.m_usageReport;
    report.source = sheet.m_flow.source;
    report.intype = sheet.m_state.m_inputImageFormat;
    report.insize = sheet.m_state.m_ullInputSize;
    report.target = sheet.m_flow.target;
    report.outtype = sheet.m_flow.outputFormat;
    report.page = m_pageId;
    report.res = 3;
    OpenUsageReport(report);
    ::PostMessageW(sheet.m_hWnd, PSM_ENABLEWIZBUTTONS, 0, PSWIZB_CANCEL);
}
