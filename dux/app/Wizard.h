// The wizard sheet of the windowed converter and the base of its pages: the
// shared wizard state, the pages by id, and the moves by Next and Back along
// the page flow (WizardFlow.h).
#pragma once

#include "dux/app/WizardFlow.h"
#include "dux/job/ConvertJob.h"

#include <afxdlgs.h>

#include <map>
#include <memory>

namespace VMConverter {
class Host;
}

class ICPPage;

class CPS_Dux_Converter : public CPropertySheet {
public:
    explicit CPS_Dux_Converter(const wchar_t* title);
    ~CPS_Dux_Converter() override;

    // Selects the page of a page id; false when the sheet has no such page.
    bool ShowPage(int id);
    // The page id of the current page (-1 when none).
    int CurrentPageId() const;

    // The state the pages and the job share (kinds, formats, paths, sizes,
    // the usage-report record); m_flow holds what the page flow reads.
    ConvertJobState m_state;
    WizardFlowState m_flow;
    WizardHistory m_history;
    std::map<int, ICPPage*> m_pages; // owned
    // The host of the chosen source disk or VM.
    std::shared_ptr<VMConverter::Host> m_pInputHost;
    // A Cancel was confirmed: the sheet closes, and a connection attempt
    // still running moves to no page when it ends.
    bool m_closing = false;

    // A connection page's Next runs on a worker (the sheet waits for it);
    // a Cancel confirmed meanwhile closes the sheet once the worker ended.
    bool m_connecting = false;
    bool m_cancelAfterConnect = false;
    bool m_cancelConfirmed = false;

protected:
    // F1 anywhere in the wizard and the command ID_HELP open the help page.
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnHelp();
    DECLARE_MESSAGE_MAP()
};

class ICPPage : public CPropertyPage {
public:
    ICPPage(UINT templateId, int pageId) : CPropertyPage(templateId), m_pageId(pageId) { }
    int PageIdOf() const { return m_pageId; }

    // The page contract: texts from phrases (once), the page became current,
    // Next pressed (returns the next page id; its own id keeps the page).
    virtual void setTexts() { }
    virtual void onActive(CPS_Dux_Converter& sheet) = 0;
    virtual int onNext(CPS_Dux_Converter& sheet) = 0;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnQueryCancel() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;

protected:
    CPS_Dux_Converter* Sheet();
    void SetButtons(CPS_Dux_Converter& sheet, DWORD flags);
    void SetHeaderTitle(CPS_Dux_Converter& sheet, const char* phrase);
    // A wizard button's caption (PSWIZB_NEXT, PSWIZB_CANCEL, ...) from a phrase.
    void SetButtonCaption(CPS_Dux_Converter& sheet, DWORD button, const char* phrase);
    // The usage report of a wizard cancelled on this page.
    void ReportCancel(CPS_Dux_Converter& sheet);

    int m_pageId;
};

// The pages of this build, added to the sheet in page-id order.
void AddKindPages(CPS_Dux_Converter& sheet);
void AddHostPages(CPS_Dux_Converter& sheet); // the host and cloud connection pages
void AddVmPages(CPS_Dux_Converter& sheet); // the source VM and synchronisation pages
// Registers the pages' dialog templates (once).
void RegisterPageTemplates();
