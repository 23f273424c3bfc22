// The cloud connection pages (AWS, Azure), source and target. The account
// is probed with a button on the page (the AWS regions, the Azure
// subscriptions); Next is offered once one is chosen.
#include "dux/app/HostPages.h"
#include "dux/app/PageKit.h"

#include "dux/app/HostResource.h"
#include "dux/app/resource.h"
#include "dux/converters/AzureConverter.h"
#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/converters/AWSConverter.h"
#include "dux/texts/LanguageManager.h"
#include "dux/hosts/Platforms.h"

#include <mfc_resource.h>

using namespace VMConverter;

namespace {

class CloudPage : public ICPPage {
public:
    using ICPPage::ICPPage;

protected:
    std::wstring Text(int id) { return ControlText(*this, id); }
    void Enable(int id, bool on) { EnableControl(*this, id, on); }
    bool Enabled(int id)
    {
        CWnd* w = GetDlgItem(id);
        return w && w->IsWindowEnabled();
    }
    // The connected converter to the sheet: the source's, or the target's
    // with the kind and page of a single disk or of whole VMs.
    // The connected converter goes to the sheet; a target takes its row's
    // disk or VM kind.
    int HandOver(CPS_Dux_Converter& sheet, IVMConverter* converter, bool target, const Platform& row, int settingsPage)
    {
        if (!target) {
            sheet.m_state.m_pConverterInput = converter;
            return eInputVM;
        }
        sheet.m_state.m_pConverterOutput = converter;
        const bool wholeSource = sheet.m_state.m_source.IsWhole();
        sheet.m_state.m_target = wholeSource ? row.VmEnd() : row.DiskEnd();
        sheet.m_flow.target = sheet.m_state.m_target;
        return wholeSource ? settingsPage : eOutputVM;
    }
    void Warn(const std::wstring& text)
    {
        MessageBox(text.c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONWARNING);
    }
};

class CPPAWSConnection : public CloudPage {
public:
    // Source and target share one template and differ in page id and in what HandOver does.
    explicit CPPAWSConnection(bool target)
        : CloudPage(IDD_AWS_CONNECTION, target ? eAWSConnectionTo : eAWSConnection), m_target(target)
    { }

    void setTexts() override
    {
        SetDlgItemText(IDC_AWS_KEY_LABEL, Phrase("IDS_CONVERTER_AWS_CONNECT_ACCESS_KEY_ID").c_str());
        SetDlgItemText(IDC_AWS_SECRET_LABEL, Phrase("IDS_CONVERTER_AWS_CONNECT_SECRET_KEY").c_str());
        SetDlgItemText(IDC_AWS_GET_REGIONS, Phrase("IDS_CONVERTER_AWS_CONNECT_GET_REGION").c_str());
        SetDlgItemText(IDC_AWS_REGION_LABEL, Phrase("IDS_CONVERTER_AWS_CONNECT_REGION").c_str());
        Enable(IDC_AWS_GET_REGIONS, false);
        Enable(IDC_AWS_REGION_LABEL, false);
        Enable(IDC_AWS_REGION, false);
    }
    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtons(sheet, Enabled(IDC_AWS_REGION) ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
        SetHeaderTitle(sheet, "IDS_CONVERTER_AWS_CONNECT_TITLE");
    }
    int onNext(CPS_Dux_Converter& sheet) override
    {
        const std::wstring key = Text(IDC_AWS_KEY), secret = Text(IDC_AWS_SECRET), region = Text(IDC_AWS_REGION);
        // The sheet offers Next on arrival: without a region fetched for these
        // keys the converter would "connect" to no region at all.
        if (region.empty() || !Enabled(IDC_AWS_REGION))
            return m_pageId;
        if (m_converter.IsConnected())
            m_converter.Disconnection();
        if (!m_converter.Connection(std::make_shared<ConnectAWS>(key.c_str(), secret.c_str(), region.c_str())))
            return m_pageId;
        return HandOver(sheet, &m_converter, m_target, *FindPlatformByRecords(m_converter.GetType()), eVMSettingsAWS);
    }
    AWSConverter& Converter() { return m_converter; }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // For a control's notification the low word of wParam is the control id and the high word
        // the event. The base class gets the command as well, whether or not it was handled here.
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (code == EN_CHANGE && (id == IDC_AWS_KEY || id == IDC_AWS_SECRET))
            KeysChanged();
        else if (id == IDC_AWS_GET_REGIONS && code == BN_CLICKED)
            OnClicked();
        return CloudPage::OnCommand(wParam, lParam);
    }

private:
    // Any edit of the keys withdraws the regions listed for the keys before.
    void KeysChanged()
    {
        // Both keys have to be filled in before regions can be asked for.
        Enable(IDC_AWS_GET_REGIONS, !Text(IDC_AWS_KEY).empty() && !Text(IDC_AWS_SECRET).empty());
        Enable(IDC_AWS_REGION_LABEL, false);
        Enable(IDC_AWS_REGION, false);
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtons(*sheet, PSWIZB_BACK);
    }
    void OnClicked()
    {
        CWaitCursor wait;
        std::vector<std::wstring> regions;
        // Asks with the keys as typed and does not connect; the connection waits for Next.
        m_converter.GetRegions(Text(IDC_AWS_KEY), Text(IDC_AWS_SECRET), regions);
        // With no regions the box stays disabled and Next is not offered. The user sees a warning
        // only if the converter has an error text to give.
        if (regions.empty()) {
            std::wstring error;
            if (m_converter.GetLastError(error)) {
                report_error(LogLevel::Warning, -1, "WARNING: CPPAWSConnection::OnClicked: connect %s",
                             ToUtf8(error).c_str());
                Warn(error);
            }
            return;
        }
        Enable(IDC_AWS_REGION_LABEL, true);
        Enable(IDC_AWS_REGION, true);
        auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_AWS_REGION));
        // Emptied first, or a second press would list the regions twice.
        list->ResetContent();
        for (const std::wstring& r : regions)
            list->AddString(r.c_str());
        // The box sorts its entries, so index 0 is the first by name, not the first fetched: from
        // us-east-1 and eu-west-1 it selects eu-west-1. Selecting one means that onNext finds a
        // region text.
        list->SetCurSel(0);
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtons(*sheet, PSWIZB_BACK | PSWIZB_NEXT);
    }

    const bool m_target;
    AWSConverter m_converter;
};

class CPPAzureConnection : public CloudPage {
public:
    explicit CPPAzureConnection(bool target)
        : CloudPage(IDD_AZURE_CONNECTION, target ? eAzureConnectionTo : eAzureConnection), m_target(target)
    { }

    void setTexts() override
    {
        SetDlgItemText(IDC_AZ_TENANT_LABEL, Phrase("IDS_CONVERTER_AZURECONNECT_TENANT_ID").c_str());
        SetDlgItemText(IDC_AZ_CLIENT_LABEL, Phrase("IDS_CONVERTER_AZURECONNECT_CLIENT_ID").c_str());
        SetDlgItemText(IDC_AZ_SECRET_LABEL, Phrase("IDS_CONVERTER_AZURECONNECT_CLIENT_SECRET").c_str());
        SetDlgItemText(IDC_AZ_GET_SUBSCRIPTIONS, Phrase("IDS_CONVERTER_AZURECONNECT_BUTTON").c_str());
        Enable(IDC_AZ_GET_SUBSCRIPTIONS, false);
        Enable(IDC_AZ_SUBSCRIPTIONS, false);
    }
    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtons(sheet, List()->GetCurSel() >= 0 ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
        SetHeaderTitle(sheet, "IDS_CONVERTER_AZURECONNECT_TITLE");
    }
    int onNext(CPS_Dux_Converter& sheet) override
    {
        // The sheet offers Next on arrival: an account not connected, or no
        // subscription chosen, is no account to hand on.
        if (!m_converter.IsConnected() || List()->GetCurSel() < 0)
            return m_pageId;
        return HandOver(sheet, &m_converter, m_target, *FindPlatformByRecords(m_converter.GetType()), eVMSettingsAzure);
    }
    AzureConverter& Converter() { return m_converter; }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (code == EN_CHANGE && (id == IDC_AZ_TENANT || id == IDC_AZ_CLIENT || id == IDC_AZ_SECRET)) {
            // All three fields are needed; emptying one of them disables the button and the list
            // together.
            const bool all =
                !Text(IDC_AZ_TENANT).empty() && !Text(IDC_AZ_CLIENT).empty() && !Text(IDC_AZ_SECRET).empty();
            Enable(IDC_AZ_GET_SUBSCRIPTIONS, all);
            Enable(IDC_AZ_SUBSCRIPTIONS, all);
        } else if (id == IDC_AZ_GET_SUBSCRIPTIONS && code == BN_CLICKED) {
            OnClickedBnAdvanced();
        } else if (id == IDC_AZ_SUBSCRIPTIONS && code == LBN_SELCHANGE) {
            SubscriptionChosen();
        }
        return CloudPage::OnCommand(wParam, lParam);
    }

private:
    // Callers use the result unchecked, so the page's controls have to exist by then.
    CListBox* List() { return static_cast<CListBox*>(GetDlgItem(IDC_AZ_SUBSCRIPTIONS)); }

    void OnClickedBnAdvanced()
    {
        CWaitCursor wait;
        // Clearing the list also clears the selection, so Next is withdrawn until a subscription
        // is chosen again.
        List()->ResetContent();
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtons(*sheet, PSWIZB_BACK);
        const std::wstring tenant = Text(IDC_AZ_TENANT), client = Text(IDC_AZ_CLIENT), secret = Text(IDC_AZ_SECRET);
        auto record = std::make_shared<ConnectAzure>(tenant.c_str(), client.c_str(), secret.c_str());
        if (m_converter.IsConnected())
            m_converter.Disconnection();
        // The outcome is read from IsConnected below, not from the return value.
        m_converter.Connection(record);
        if (m_converter.IsConnected()) {
            m_subscriptions.clear();
            m_converter.GetSubscriptions(m_subscriptions);
            // List row i has to stay the same as m_subscriptions[i], because SubscriptionChosen
            // uses the selected index to find the id. InsertString places the text at the given
            // index and does not sort.
            for (size_t i = 0; i < m_subscriptions.size(); ++i)
                List()->InsertString(int(i), m_subscriptions[i].displayName.c_str());
            return;
        }
        std::wstring error;
        if (m_converter.GetLastError(error)) {
            report_error(LogLevel::Warning, -1, "WARNING: CPPAzureConnection::OnClickedBnAdvanced: connect %s",
                         ToUtf8(error).c_str());
            Warn(error);
        }
    }
    void SubscriptionChosen()
    {
        CPS_Dux_Converter* sheet = Sheet();
        const int sel = List()->GetCurSel();
        // With two subscriptions, index 1 sets the second one's id and offers Next. No selection,
        // or an index past the end, leaves Back alone.
        if (sel >= 0 && size_t(sel) < m_subscriptions.size()) {
            m_converter.SetCurrentSubscription(m_subscriptions[size_t(sel)].id);
            if (sheet)
                SetButtons(*sheet, PSWIZB_BACK | PSWIZB_NEXT);
        } else if (sheet) {
            SetButtons(*sheet, PSWIZB_BACK);
        }
    }

    const bool m_target;
    AzureConverter m_converter;
    // In the order of the list box; refilled after a successful connection.
    std::vector<AzureRest::AzureSubscription> m_subscriptions;
};

// Both pages of a kind use one template, so a single registration serves source and target.
void RegisterCloudTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    const DWORD page = WS_CHILD | DS_SHELLFONT;
    // The region box's height of 120 includes its dropped-down list. CBS_SORT decides which region
    // OnClicked selects first.
    mfc::RegisterDialog(
        {IDD_AWS_CONNECTION,
         page,
         0,
         0,
         317,
         246,
         L"",
         L"MS Shell Dlg",
         8,
         {
             LTEXT(L"", IDC_AWS_KEY_LABEL, 7, 12, 100, 10),
             EDITTEXT(IDC_AWS_KEY, 110, 10, 190, 14, ES_AUTOHSCROLL | WS_TABSTOP),
             LTEXT(L"", IDC_AWS_SECRET_LABEL, 7, 32, 100, 10),
             EDITTEXT(IDC_AWS_SECRET, 110, 30, 190, 14, ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP),
             PUSHBUTTON(L"", IDC_AWS_GET_REGIONS, 210, 50, 90, 14, WS_TABSTOP),
             LTEXT(L"", IDC_AWS_REGION_LABEL, 7, 74, 100, 10),
             COMBOBOX(IDC_AWS_REGION, 110, 72, 190, 120, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
             LTEXT(L"", IDC_WAIT_TEXT, 7, 236, 300, 8).Without(WS_VISIBLE),
         }});
    // LBS_NOTIFY is what makes the list report a selection to OnCommand. The list has no sort
    // style, in keeping with the index match that SubscriptionChosen relies on.
    mfc::RegisterDialog(
        {IDD_AZURE_CONNECTION,
         page,
         0,
         0,
         317,
         246,
         L"",
         L"MS Shell Dlg",
         8,
         {
             LTEXT(L"", IDC_AZ_TENANT_LABEL, 7, 12, 100, 10),
             EDITTEXT(IDC_AZ_TENANT, 110, 10, 190, 14, ES_AUTOHSCROLL | WS_TABSTOP),
             LTEXT(L"", IDC_AZ_CLIENT_LABEL, 7, 32, 100, 10),
             EDITTEXT(IDC_AZ_CLIENT, 110, 30, 190, 14, ES_AUTOHSCROLL | WS_TABSTOP),
             LTEXT(L"", IDC_AZ_SECRET_LABEL, 7, 52, 100, 10),
             EDITTEXT(IDC_AZ_SECRET, 110, 50, 190, 14, ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP),
             PUSHBUTTON(L"", IDC_AZ_GET_SUBSCRIPTIONS, 210, 70, 90, 14, WS_TABSTOP),
             LISTBOX(IDC_AZ_SUBSCRIPTIONS, 7, 90, 293, 130, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
             LTEXT(L"", IDC_WAIT_TEXT, 7, 236, 300, 8).Without(WS_VISIBLE),
         }});
}

} // namespace

// Creates four pages, a source and a target one for each cloud, and files them in the sheet under
// their page ids. The templates are registered first, since the pages refer to them by id.
void AddCloudPages(CPS_Dux_Converter& sheet)
{
    RegisterCloudTemplates();
    for (bool target : {false, true}) {
        ICPPage* aws = new CPPAWSConnection(target);
        sheet.m_pages[aws->PageIdOf()] = aws;
        ICPPage* azure = new CPPAzureConnection(target);
        sheet.m_pages[azure->PageIdOf()] = azure;
    }
}

// Finds the converter from the page's actual type. A page of another kind, or a null pointer,
// gives null. The converter remains part of its page, so the caller must not delete it.
IVMConverter* CloudPageConverter(ICPPage* page)
{
    if (auto* aws = dynamic_cast<CPPAWSConnection*>(page))
        return &aws->Converter();
    if (auto* azure = dynamic_cast<CPPAzureConnection*>(page))
        return &azure->Converter();
    return nullptr;
}
