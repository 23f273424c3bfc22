// The connection pages of the five hosts (ESXi, Hyper-V, oVirt, VirtualBox,
// Proxmox), source and target: each owns the converter of its platform for
// the life of the sheet, connects it on Next (off the GUI thread: the
// sheet's connection worker) and hands it to the sheet.
#include "dux/app/HostPages.h"

#include "dux/app/HostResource.h"
#include "dux/app/PageKit.h"
#include "dux/app/resource.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"
#include "dux/hosts/Platforms.h"

#include "mfc_resource.h"

#include <cwctype>

using namespace VMConverter;

namespace {

enum class Host { ESXi, HyperV, KVM, VBox, Proxmox };

struct HostSpec {
    Host host;
    HostType platform;  // the row of the platform table
    UINT dialog;
    int hostEdit, hostLabel, userEdit, userLabel, passEdit, passLabel;
    const char* hostPhrase;
    const char* userPhrase;
    const char* passPhrase;
    const char* title;
};

const HostSpec kSpecs[] = {
    {Host::ESXi, HostType::Esx, IDD_ESX_CONNECTION, IDC_ESX_HOST, IDC_ESX_HOST_LABEL, IDC_ESX_USER, IDC_ESX_USER_LABEL,
     IDC_ESX_PASSWORD, IDC_ESX_PASSWORD_LABEL, "IDS_CONVERTER_ESXCONNECT_IP", "IDS_CONVERTER_ESXCONNECT_USER",
     "IDS_CONVERTER_ESXCONNECT_PASSWORD", "IDS_CONVERTER_ESXCONNECT_TITLE"},
    {Host::HyperV, HostType::Win, IDD_HYPERV_CONNECTION, IDC_HV_HOST, IDC_HV_HOST_LABEL, IDC_HV_USER, IDC_HV_USER_LABEL,
     IDC_HV_PASSWORD, IDC_HV_PASSWORD_LABEL, "IDS_CONVERTER_HYPER_V_HOSTNAME", "IDS_CONVERTER_HYPER_V_USERNAME",
     "IDS_CONVERTER_HYPER_V_PASSWORD", "IDS_CONVERTER_HYPER_V_TITLE"},
    {Host::KVM, HostType::Ovirt, IDD_KVM_CONNECTION, IDC_KVM_HOST, IDC_KVM_HOST_LABEL, IDC_KVM_USER, IDC_KVM_USER_LABEL,
     IDC_KVM_PASSWORD, IDC_KVM_PASSWORD_LABEL, "IDS_CONVERTER_KVM_HOST_TITLE", "IDS_CONVERTER_KVM_USER_TITLE",
     "IDS_CONVERTER_KVM_PASSWORD_TITLE", "IDS_CONVERTER_KVM_CONNECT_TITLE"},
    {Host::VBox, HostType::Vbox, IDD_VBOX_CONNECTION, IDC_VBOX_HOST, IDC_VBOX_HOST_LABEL, IDC_VBOX_USER, IDC_VBOX_USER_LABEL,
     IDC_VBOX_PASSWORD, IDC_VBOX_PASSWORD_LABEL, "IDS_CONVERTER_HYPER_V_HOSTNAME", "IDS_CONVERTER_HYPER_V_USERNAME",
     "IDS_CONVERTER_HYPER_V_PASSWORD", "IDS_CONVERTER_VBOXCONNECT_TITLE"},
    {Host::Proxmox, HostType::Proxmox, IDD_PROXMOX_CONNECTION, IDC_KVM_HOST, IDC_KVM_HOST_LABEL, IDC_KVM_USER, IDC_KVM_USER_LABEL,
     IDC_KVM_PASSWORD, IDC_KVM_PASSWORD_LABEL, "IDS_CONVERTER_PROXMOX_HOST_TITLE", "IDS_CONVERTER_PROXMOX_USER_TITLE",
     "IDS_CONVERTER_PROXMOX_PASSWORD_TITLE", "IDS_CONVERTER_PROXMOX_CONNECT_TITLE"},
};

// The converter of the spec's platform; the ESXi row's is installed first.
std::shared_ptr<IVMConverter> MakeConverter(const HostSpec& spec)
{
    InstallEsxiPlatform();
    const Platform* row = FindPlatform(spec.platform);
    return row && row->makeConverter ? row->makeConverter() : nullptr;
}

std::shared_ptr<Connect> MakeRecord(const HostSpec& spec, const std::wstring& h, const std::wstring& u,
                                    const std::wstring& p)
{
    const Platform* row = FindPlatform(spec.platform);
    return row && row->makeConnect ? row->makeConnect(h, u, p) : nullptr;
}

const char* ClassName(Host host, bool target)
{
    switch (host) {
    case Host::ESXi: return target ? "CPPESXConnectionTo" : "CPPESXConnection";
    case Host::HyperV: return target ? "CPPHYPERVConnectionTo" : "CPPHYPERVConnection";
    case Host::KVM: return target ? "CPPKVMConnectionTo" : "CPPKVMConnection";
    case Host::VBox: return target ? "CPPOracleVBoxConnectionTo" : "CPPOracleVBoxConnection";
    case Host::Proxmox: return target ? "CPPProxmoxConnectionTo" : "CPPProxmoxConnection";
    }
    return "";
}

// Source and target kinds and next pages of each host (single disk, whole).
struct Route {
    int sourceKind;  // 0: the source VM page decides
    int diskKind, wholeKind;
    int diskPage, wholePage;
    int outputFormat;  // 0: left to the option pages
};

Route RouteOf(Host host)
{
    switch (host) {
    case Host::ESXi: return {0, 5, 6, eOutputVM, eVMSettingsESX, 0};
    case Host::HyperV: return {0, 7, 8, eOutputVM, eVMSettingsHyperV, 0};
    case Host::KVM: return {13, 13, 13, eOutputVM, eVMKVMSettings, 13};
    case Host::VBox: return {14, 15, 14, eOutputVM, eVMSettingsVBox, 0};
    case Host::Proxmox: return {16, 17, 16, eOutputVM, eVMProxmoxSettings, 14};
    }
    return {};
}

class CPPHostConnection : public ICPPage {
public:
    CPPHostConnection(const HostSpec& spec, bool target)
        : ICPPage(spec.dialog, PageFor(spec.host, target)), m_spec(spec), m_target(target),
          m_converter(MakeConverter(spec))
    {
    }
    ~CPPHostConnection() override
    {
        if ((m_spec.host == Host::ESXi || m_spec.host == Host::HyperV) && m_converter && m_converter->IsConnected())
            m_converter->Disconnection();
    }

    static int PageFor(Host host, bool target)
    {
        switch (host) {
        case Host::ESXi: return target ? eESXConnectionTo : eESXConnection;
        case Host::HyperV: return target ? eHYPERVConnectionTo : eHYPERVConnection;
        case Host::KVM: return target ? eKVMConnectionTo : eKVMConnection;
        case Host::VBox: return target ? eOracleVBoxConnectionTo : eOracleVBoxConnection;
        case Host::Proxmox: return target ? eProxmoxConnectionTo : eProxmoxConnection;
        }
        return -1;
    }

    IVMConverter* Converter() { return m_converter.get(); }

    void setTexts() override
    {
        SetDlgItemText(m_spec.hostLabel, Phrase(m_spec.hostPhrase).c_str());
        SetDlgItemText(m_spec.userLabel, Phrase(m_spec.userPhrase).c_str());
        SetDlgItemText(m_spec.passLabel, Phrase(m_spec.passPhrase).c_str());
        if (m_spec.host == Host::HyperV)
            SetDlgItemText(IDC_HV_WINDOWS_AUTH, Phrase("IDS_CONVERTER_HYPER_V_AUTHENTICATION").c_str());
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        EnableFields(true);
        switch (m_spec.host) {
        case Host::ESXi: SetButtons(sheet, EsxValid() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK); break;
        case Host::HyperV:
            if (m_target)
                SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
            else
                SetButtons(sheet, HyperVCheck() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
            break;
        case Host::KVM:
            if (!m_target)
                SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
            break;
        default: SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT); break;
        }
        SetHeaderTitle(sheet, m_spec.title);
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        EnableFields(false);
        std::wstring host = Text(m_spec.hostEdit), user = Text(m_spec.userEdit), password = Text(m_spec.passEdit);
        if (m_spec.host == Host::HyperV && !OwnLogon()) {
            user.clear();
            password.clear();
        }
        const bool disconnectFirst = m_spec.host == Host::ESXi || m_spec.host == Host::HyperV;
        if (disconnectFirst && m_converter->IsConnected())
            m_converter->Disconnection();
        if (m_spec.host == Host::VBox && !m_target)
            sheet.m_state.m_pConverterInput = m_converter.get();
        bool ok = m_converter->Connection(MakeRecord(m_spec, host, user, password));
        if (disconnectFirst)
            ok = m_converter->IsConnected();
        if (!ok && m_spec.host == Host::ESXi && ConfirmUnknownCertificate(host)) {
            m_converter->Connection(MakeRecord(m_spec, host, user, password));
            ok = m_converter->IsConnected();
        }
        if (!ok) {
            ReportFailure();
            EnableFields(true);
            return m_pageId;
        }
        EnableFields(true);
        const Route route = RouteOf(m_spec.host);
        if (!m_target) {
            sheet.m_state.m_pConverterInput = m_converter.get();
            if (route.sourceKind) {
                sheet.m_state.m_eInputConvertType = ConvertType(route.sourceKind);
                sheet.m_flow.inputKind = route.sourceKind;
            }
            return eInputVM;
        }
        sheet.m_state.m_pConverterOutput = m_converter.get();
        const bool whole = IsWholeSource(sheet.m_state.m_eInputConvertType);
        const int kind = whole ? route.wholeKind : route.diskKind;
        sheet.m_state.m_eOutputConvertType = ConvertType(kind);
        sheet.m_flow.outputKind = kind;
        if (route.outputFormat) {
            sheet.m_state.m_outputImageFormat = ImageFileType(route.outputFormat);
            sheet.m_flow.outputFormat = route.outputFormat;
        }
        return whole ? route.wholePage : route.diskPage;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (code == EN_CHANGE && (id == m_spec.hostEdit || id == m_spec.userEdit || id == m_spec.passEdit))
            FieldChanged();
        else if (m_spec.host == Host::HyperV && id == IDC_HV_WINDOWS_AUTH && code == BN_CLICKED) {
            EnableLogon(OwnLogon());
            FieldChanged();
        }
        return ICPPage::OnCommand(wParam, lParam);
    }

private:
    void FieldChanged()
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet)
            return;
        switch (m_spec.host) {
        case Host::ESXi: SetButtons(*sheet, EsxValid() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK); break;
        case Host::HyperV: SetButtons(*sheet, HyperVCheck() ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK); break;
        default: SetButtons(*sheet, PSWIZB_BACK | PSWIZB_NEXT); break;
        }
    }

    bool EsxValid() { return !Text(m_spec.userEdit).empty() && !Text(m_spec.passEdit).empty(); }

    // The Hyper-V field rule: this machine by name or loopback address uses
    // the program's own logon; any other host is a plain DNS name.
    bool HyperVCheck()
    {
        const std::wstring host = Text(IDC_HV_HOST);
        if (host.empty())
            return false;
        if (SameNoCase(host, L"localhost") || host == L"127.0.0.1") {
            CheckDlgButton(IDC_HV_WINDOWS_AUTH, BST_CHECKED);
            Enable(IDC_HV_WINDOWS_AUTH, false);
            EnableLogon(false);
            return true;
        }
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
        if (!esx || !esx->presentedCertificate(host, thumbprint, trusted) || trusted ||
            thumbprint == esx->settings().thumbprint)
            return false;
        report_error(LogLevel::Warning, -1, "WARNING: %s::onNext: untrusted certificate of %s, thumbprint %s",
                     ClassName(m_spec.host, m_target), ToUtf8(host).c_str(), thumbprint.c_str());
        const std::wstring text = L"The certificate of the host " + host + L" is not trusted.\n\nSHA-1 thumbprint: " +
                                  FromUtf8(thumbprint) + L"\n\nConnect to this host and trust this certificate?";
        if (MessageBox(text.c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONWARNING | MB_YESNO) != IDYES)
            return false;
        esx->setThumbprint(thumbprint);
        return true;
    }

    void ReportFailure()
    {
        std::wstring error;
        const bool hasText = m_converter->GetLastError(error);
        const std::wstring caption = Phrase("IDS_IMAGE_CONVERTER_WIZARD");
        switch (m_spec.host) {
        case Host::ESXi:
        case Host::HyperV:
            if (hasText) {
                report_error(LogLevel::Warning, -1, "WARNING: %s::onNext: connect %s", ClassName(m_spec.host, m_target),
                             ToUtf8(error).c_str());
                MessageBox(error.c_str(), caption.c_str(), MB_ICONWARNING);
            }
            break;
        case Host::VBox: MessageBox(error.c_str(), caption.c_str(), MB_ICONWARNING); break;
        default: MessageBox(L"The host name or credentials are wrong!", caption.c_str(), MB_ICONWARNING); break;
        }
    }

    void EnableFields(bool on)
    {
        for (int c : {m_spec.hostEdit, m_spec.userEdit, m_spec.passEdit})
            Enable(c, on);
        if (m_spec.host == Host::HyperV) {
            Enable(IDC_HV_WINDOWS_AUTH, on);
            if (on) {
                const bool own = OwnLogon();
                Enable(IDC_HV_USER, own);
                Enable(IDC_HV_PASSWORD, own);
                HyperVCheck();  // greys the fields again for this machine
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
    const bool m_target;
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
        if (s.host == Host::HyperV)
            items.push_back(AUTOCHECKBOX(L"", IDC_HV_WINDOWS_AUTH, 110, 70, 190, 12, WS_TABSTOP));
        items.push_back(LTEXT(L"", IDC_WAIT_TEXT, 7, 236, 300, 8).Without(WS_VISIBLE));
        mfc::RegisterDialog({s.dialog, page, 0, 0, 317, 246, L"", L"MS Shell Dlg", 8, items});
    }
}

}  // namespace

void AddHostPages(CPS_Dux_Converter& sheet)
{
    RegisterHostTemplates();
    for (const HostSpec& s : kSpecs)
        for (bool target : {false, true}) {
            auto* page = new CPPHostConnection(s, target);
            sheet.m_pages[page->PageIdOf()] = page;
        }
    AddCloudPages(sheet);
}
