#include "dux/app/Wizard.h"

#include "dux/app/ConnectionWorker.h"
#include "dux/app/UsageReport.h"
#include "dux/app/resource.h"
#include "dux/disk/Logger.h"
#include "dux/wizard/LanguageManager.h"
#include "dux/wizard/Resources.h"

CPS_Dux_Converter::CPS_Dux_Converter(const wchar_t* title) : CPropertySheet(title, nullptr, 0)
{
    m_state.m_usageReport.version = GetFileVersionString();
    m_psh.dwFlags |= PSH_AEROWIZARD | PSH_WIZARD;
    RegisterPageTemplates();
    AddKindPages(*this);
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
    int next;
    if (IsConnectionPage(m_pageId)) {
        // The connection runs off the GUI thread; the sheet stays responsive.
        SetButtons(*sheet, 0);
        SetDlgItemText(IDC_WAIT_TEXT, L"Connecting. Please wait...");
        if (CWnd* wait = GetDlgItem(IDC_WAIT_TEXT))
            wait->ShowWindow(SW_SHOW);
        {
            CWaitCursor wait;
            next = ConnectionWorker::Run([this, sheet] { return onNext(*sheet); });
        }
        if (CWnd* wait = GetDlgItem(IDC_WAIT_TEXT))
            wait->ShowWindow(SW_HIDE);
        if (sheet->m_closing)
            return -1;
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
    if (!KeepsOwnButtons(next))
        SetButtons(*sheet, PSWIZB_BACK | PSWIZB_NEXT);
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
    if (MessageBoxW(Phrase("IDS_IMAGE_CONVERTER_MESSAGE_CANCEL_MSG").c_str(),
                    Phrase("IDS_IMAGE_CONVERTER_MESSAGE_CANCEL_TITLE").c_str(), MB_ICONQUESTION | MB_YESNO) != IDYES)
        return FALSE;
    CPS_Dux_Converter* sheet = Sheet();
    if (sheet) {
        sheet->m_closing = true;
        UsageReportInfo& report = sheet->m_state.m_usageReport;
        report.inlocation = sheet->m_flow.inputKind;
        report.intype = sheet->m_state.m_inputImageFormat;
        report.insize = sheet->m_state.m_ullInputSize;
        report.outlocation = sheet->m_flow.outputKind;
        report.outtype = sheet->m_flow.outputFormat;
        report.page = m_pageId;
        report.res = 3;
        OpenUsageReport(report);
        ::PostMessageW(sheet->m_hWnd, PSM_ENABLEWIZBUTTONS, 0, PSWIZB_CANCEL);
    }
    return TRUE;
}
