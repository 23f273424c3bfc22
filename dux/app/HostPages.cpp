// The connection pages of the five hosts (ESXi, Hyper-V, oVirt, VirtualBox,
// Proxmox), source and target: each owns the converter of its platform for
// the life of the sheet, connects it on Next (off the GUI thread: the
// sheet's connection worker) and hands it to the sheet.
#include "dux/app/HostPages.h"

#include "dux/app/HostResource.h"
#include "dux/app/PageKit.h"
#include "dux/app/resource.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"
#include "dux/hosts/Platforms.h"

#include <mfc_resource.h>

#include <cwctype>

using namespace VMConverter;

namespace {

// The window's resources of each host's connection page, source and
// target; what the page says and does is its platform row's.
struct HostSpec {
    const wchar_t* platform; // the keyword of its row in the platform table
    UINT dialog;
    // The table below fills these by position and all are plain ints, so the compiler won't notice
    // two swapped ids. The order is edit before label for host, user and password.
    int hostEdit, hostLabel, userEdit, userLabel, passEdit, passLabel;
    // Indexed by the page's target flag: false picks entry 0, the source, and true picks entry 1,
    // the target. The names array follows the same order.
    int pages[2]; // the page ids, source and target
    // Where onNext leads when the source is a whole VM; a disk source goes to eOutputVM instead.
    int settingsPage; // the VM settings page of a whole-VM target
    const char* names[2]; // the page's name in log lines, source and target
};

const HostSpec kSpecs[] = {
    {L"esx",
     IDD_ESX_CONNECTION,
     IDC_ESX_HOST,
     IDC_ESX_HOST_LABEL,
     IDC_ESX_USER,
     IDC_ESX_USER_LABEL,
     IDC_ESX_PASSWORD,
     IDC_ESX_PASSWORD_LABEL,
     {eESXConnection, eESXConnectionTo},
     eVMSettingsESX,
     {"CPPESXConnection", "CPPESXConnectionTo"}},
    {L"win",
     IDD_HYPERV_CONNECTION,
     IDC_HV_HOST,
     IDC_HV_HOST_LABEL,
     IDC_HV_USER,
     IDC_HV_USER_LABEL,
     IDC_HV_PASSWORD,
     IDC_HV_PASSWORD_LABEL,
     {eHYPERVConnection, eHYPERVConnectionTo},
     eVMSettingsHyperV,
     {"CPPHYPERVConnection", "CPPHYPERVConnectionTo"}},
    {L"ovirt",
     IDD_KVM_CONNECTION,
     IDC_KVM_HOST,
     IDC_KVM_HOST_LABEL,
     IDC_KVM_USER,
     IDC_KVM_USER_LABEL,
     IDC_KVM_PASSWORD,
     IDC_KVM_PASSWORD_LABEL,
     {eKVMConnection, eKVMConnectionTo},
     eVMKVMSettings,
     {"CPPKVMConnection", "CPPKVMConnectionTo"}},
    {L"vbox",
     IDD_VBOX_CONNECTION,
     IDC_VBOX_HOST,
     IDC_VBOX_HOST_LABEL,
     IDC_VBOX_USER,
     IDC_VBOX_USER_LABEL,
     IDC_VBOX_PASSWORD,
     IDC_VBOX_PASSWORD_LABEL,
     {eOracleVBoxConnection, eOracleVBoxConnectionTo},
     eVMSettingsVBox,
     {"CPPOracleVBoxConnection", "CPPOracleVBoxConnectionTo"}},
    {L"proxmox",
     IDD_PROXMOX_CONNECTION,
     IDC_KVM_HOST,
     IDC_KVM_HOST_LABEL,
     IDC_KVM_USER,
     IDC_KVM_USER_LABEL,
     IDC_KVM_PASSWORD,
     IDC_KVM_PASSWORD_LABEL,
     {eProxmoxConnection, eProxmoxConnectionTo},
     eVMProxmoxSettings,
     {"CPPProxmoxConnection", "CPPProxmoxConnectionTo"}},
};

// The row of the spec's platform; the ESXi row's converter is installed first.
const Platform& RowOf(const HostSpec& spec)
{
    InstallEsxiPlatform();
    return *FindPlatformByWord(spec.platform);
}

class CPPHostConnection : public ICPPage {
public:
    // The members are initialised in the order they are declared, and both m_page and m_converter
    // read m_row, so m_row must stay declared before them.
    CPPHostConnection(const HostSpec& spec, bool target)
        : ICPPage(spec.dialog, spec.pages[target]), m_spec(spec), m_row(RowOf(spec)), m_page(m_row.connect),
          m_target(target), m_converter(m_row.makeConverter ? m_row.makeConverter() : nullptr)
    { }
    ~CPPHostConnection() override
    {
        // Only platforms marked as reconnecting are disconnected here. The body runs before the
        // members are destroyed, so the converter still exists.
        if (m_page.reconnects && m_converter && m_converter->IsConnected())
            m_converter->Disconnection();
    }

    IVMConverter* Converter() { return m_converter.get(); }

    void setTexts() override
    {
        SetDlgItemText(m_spec.hostLabel, Phrase(m_page.hostPhrase).c_str());
        SetDlgItemText(m_spec.userLabel, Phrase(m_page.userPhrase).c_str());
        SetDlgItemText(m_spec.passLabel, Phrase(m_page.passPhrase).c_str());
        // A non-null phrase also serves as the flag for the Windows logon box:
        // RegisterHostTemplates adds the box to the dialog under the same condition.
        if (m_page.ownLogonPhrase)
            SetDlgItemText(IDC_HV_WINDOWS_AUTH, Phrase(m_page.ownLogonPhrase).c_str());
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        EnableFields(true);
        Buttons(sheet, m_page.onActive[m_target]);
        SetHeaderTitle(sheet, m_page.title);
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        EnableFields(false);
        std::wstring host = Text(m_spec.hostEdit), user = Text(m_spec.userEdit), password = Text(m_spec.passEdit);
        if (m_page.ownLogonPhrase && !OwnLogon()) {
            user.clear();
            password.clear();
        }
        if (m_page.reconnects && m_converter->IsConnected())
            m_converter->Disconnection();
        if (m_page.handsSourceFirst && !m_target)
            sheet.m_state.m_pConverterInput = m_converter.get();
        bool ok = m_converter->Connection(m_row.makeConnect(host, user, password));
        if (m_page.reconnects)
            ok = m_converter->IsConnected();
        if (!ok && m_page.confirmsCertificate && ConfirmUnknownCertificate(host)) {
            m_converter->Connection(m_row.makeConnect(host, user, password));
            ok = m_converter->IsConnected();
        }
        if (!ok) {
            ReportFailure();
            EnableFields(true);
            return m_pageId;
        }
        EnableFields(true);
        if (!m_target) {
            sheet.m_state.m_pConverterInput = m_converter.get();
            if (m_page.sourceIsVmKind) {
                sheet.m_state.m_source = m_row.VmEnd();
                sheet.m_flow.source = m_row.VmEnd();
            }
            return eInputVM;
        }
        sheet.m_state.m_pConverterOutput = m_converter.get();
        const bool whole = sheet.m_state.m_source.IsWhole();
        const ConvertEnd end = whole ? m_row.VmEnd() : m_row.DiskEnd();
        sheet.m_state.m_target = end;
        sheet.m_flow.target = end;
        if (m_page.targetImage != IMAGE_TYPE_UNKNOWN) {
            sheet.m_state.m_outputImageFormat = m_page.targetImage;
            sheet.m_flow.outputFormat = m_page.targetImage;
        }
        return whole ? m_spec.settingsPage : eOutputVM;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (code == EN_CHANGE && (id == m_spec.hostEdit || id == m_spec.userEdit || id == m_spec.passEdit))
            FieldChanged();
        else if (m_page.ownLogonPhrase && id == IDC_HV_WINDOWS_AUTH && code == BN_CLICKED) {
            // The auto check box has already toggled when the click arrives, so OwnLogon gives the
            // new choice. The fields follow it before the buttons are worked out again.
            EnableLogon(OwnLogon());
            FieldChanged();
        }
        return ICPPage::OnCommand(wParam, lParam);
    }

private:
    void FieldChanged()
    {
        CPS_Dux_Converter* sheet = Sheet();
        // Edit controls also report changes made from code, which can happen while the page has no
        // sheet yet.
        if (sheet)
            Buttons(*sheet, m_page.onChange);
    }

    void Buttons(CPS_Dux_Converter& sheet, ConnectButtons rule)
    {
        if (rule == ConnectButtons::Leave)
            return;
        // Rules other than Credentials and HostName allow Next at once. The HostName rule also
        // changes controls, as HyperVCheck greys and enables fields while it decides.
        const bool next = rule == ConnectButtons::Credentials ? CredentialsEntered()
                          : rule == ConnectButtons::HostName  ? HyperVCheck()
                                                              : true;
        SetButtons(sheet, next ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
    }

    // The host field is not looked at, so an empty host doesn't hold Next back under this rule.
    bool CredentialsEntered() { return !Text(m_spec.userEdit).empty() && !Text(m_spec.passEdit).empty(); }

    // The Hyper-V field rule: this machine by name or loopback address uses
    // the program's own logon; any other host is a plain DNS name.
    bool HyperVCheck()
    {
        const std::wstring host = Text(IDC_HV_HOST);
        if (host.empty())
            return false;
        // Comparison with "localhost" ignores case. The logon box is checked and locked, the
        // credential fields are greyed, and Next is allowed without them.
        if (SameNoCase(host, L"localhost") || host == L"127.0.0.1") {
            CheckDlgButton(IDC_HV_WINDOWS_AUTH, BST_CHECKED);
            Enable(IDC_HV_WINDOWS_AUTH, false);
            EnableLogon(false);
            return true;
        }
        // A greyed box means the host was this machine until now. The check mark stays, so
        // changing "localhost" to "srv1" frees the box but leaves the credentials greyed until the
        // user clears it.
        if (CWnd* box = GetDlgItem(IDC_HV_WINDOWS_AUTH); box && !box->IsWindowEnabled()) {
            box->EnableWindow(TRUE);
            EnableLogon(OwnLogon());
        }
        for (wchar_t c : host) {
            const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                            c == L'-' || c == L'.';
            if (!ok)
                return false;
        }
        if (!OwnLogon())
            return true;
        return !Text(IDC_HV_USER).empty() && !Text(IDC_HV_PASSWORD).empty();
    }

    // A host whose certificate nobody trusts: its thumbprint is shown, and
    // only once the user accepts it is it pinned and the login tried again.
    // The failed attempt ended in the handshake, before the password went out.
    bool ConfirmUnknownCertificate(const std::wstring& host)
    {
        auto* esx = dynamic_cast<ESXIConverter*>(m_converter.get());
        std::string thumbprint;
        bool trusted = true;
        // No question is asked if the host isn't ESXi, showed no certificate, or showed one that
        // is trusted or already pinned. The failure then has another cause, such as a wrong
        // password, and onNext reports it.
        if (!esx || !esx->presentedCertificate(host, thumbprint, trusted) || trusted ||
            thumbprint == esx->settings().thumbprint)
            return false;
        // Logged before the question, so the thumbprint is on record even when the user refuses
        // it.
        report_error(LogLevel::Warning, -1, "WARNING: %s::onNext: untrusted certificate of %s, thumbprint %s",
                     m_spec.names[m_target], ToUtf8(host).c_str(), thumbprint.c_str());
        const std::wstring text = L"The certificate of the host " + host + L" is not trusted.\n\nSHA-1 thumbprint: " +
                                  FromUtf8(thumbprint) + L"\n\nConnect to this host and trust this certificate?";
        if (MessageBox(text.c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONWARNING | MB_YESNO) != IDYES)
            return false;
        // The pin has to be set before returning true, because onNext connects again right away.
        esx->setThumbprint(thumbprint);
        return true;
    }

    void ReportFailure()
    {
        std::wstring error;
        const bool hasText = m_converter->GetLastError(error);
        const std::wstring caption = Phrase("IDS_IMAGE_CONVERTER_WIZARD");
        // The platform row picks the manner: LoggedError logs and shows the converter's text and
        // stays silent without one, Error only shows it, and the rest get a fixed sentence.
        if (m_page.failure == ConnectFailure::LoggedError) {
            if (hasText) {
                report_error(LogLevel::Warning, -1, "WARNING: %s::onNext: connect %s", m_spec.names[m_target],
                             ToUtf8(error).c_str());
                MessageBox(error.c_str(), caption.c_str(), MB_ICONWARNING);
            }
        } else if (m_page.failure == ConnectFailure::Error) {
            MessageBox(error.c_str(), caption.c_str(), MB_ICONWARNING);
        } else {
            MessageBox(L"The host name or credentials are wrong!", caption.c_str(), MB_ICONWARNING);
        }
    }

    void EnableFields(bool on)
    {
        for (int c : {m_spec.hostEdit, m_spec.userEdit, m_spec.passEdit})
            Enable(c, on);
        if (m_page.ownLogonPhrase) {
            Enable(IDC_HV_WINDOWS_AUTH, on);
            if (on) {
                // All fields were just enabled, so the credentials are set back to match the logon
                // box, and HyperVCheck then applies the rule for this machine. Its result is not
                // needed here.
                const bool own = OwnLogon();
                Enable(IDC_HV_USER, own);
                Enable(IDC_HV_PASSWORD, own);
                HyperVCheck(); // greys the fields again for this machine
            }
        }
    }

    // Hyper-V: a user and password of its own, unless the program's logon is checked.
    bool OwnLogon() { return IsDlgButtonChecked(IDC_HV_WINDOWS_AUTH) != BST_CHECKED; }
    // Hyper-V: the user and password fields with their labels.
    void EnableLogon(bool on)
    {
        for (int c : {IDC_HV_USER, IDC_HV_USER_LABEL, IDC_HV_PASSWORD, IDC_HV_PASSWORD_LABEL})
            Enable(c, on);
    }

    void Enable(int id, bool on) { EnableControl(*this, id, on); }
    std::wstring Text(int id) { return ControlText(*this, id); }

    const HostSpec& m_spec;
    const Platform& m_row;
    const ConnectPage& m_page;
    const bool m_target;
    // Owned by the page, while the sheet's state holds only the raw pointer from get(). The page
    // must therefore outlive every use of the converter through the sheet.
    std::shared_ptr<IVMConverter> m_converter;
};

void RegisterHostTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    const DWORD page = WS_CHILD | DS_SHELLFONT;
    for (const HostSpec& s : kSpecs) {
        std::vector<mfc::DialogItem> items = {
            LTEXT(L"", s.hostLabel, 7, 12, 100, 10),
            EDITTEXT(s.hostEdit, 110, 10, 190, 14, ES_AUTOHSCROLL | WS_TABSTOP),
            LTEXT(L"", s.userLabel, 7, 32, 100, 10),
            EDITTEXT(s.userEdit, 110, 30, 190, 14, ES_AUTOHSCROLL | WS_TABSTOP),
            LTEXT(L"", s.passLabel, 7, 52, 100, 10),
            EDITTEXT(s.passEdit, 110, 50, 190, 14, ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP),
        };
        if (FindPlatformByWord(s.platform)->connect.ownLogonPhrase)
            items.push_back(AUTOCHECKBOX(L"", IDC_HV_WINDOWS_AUTH, 110, 70, 190, 12, WS_TABSTOP));
        items.push_back(LTEXT(L"", IDC_WAIT_TEXT, 7, 236, 300, 8).Without(WS_VISIBLE));
        mfc::RegisterDialog({s.dialog, page, 0, 0, 317, 246, L"", L"MS Shell Dlg", 8, items});
    }
}

} // namespace

void AddHostPages(CPS_Dux_Converter& sheet)
{
    RegisterHostTemplates();
    for (const HostSpec& s : kSpecs)
        for (bool target : {false, true}) {
            // Each of the five rows gives two pages, ten in all, stored under the id the page
            // itself reports. The templates have to be registered before any of them is shown.
            auto* page = new CPPHostConnection(s, target);
            sheet.m_pages[page->PageIdOf()] = page;
        }
    AddCloudPages(sheet);
}
