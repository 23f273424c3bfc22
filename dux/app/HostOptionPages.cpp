// The option pages of the oVirt and Proxmox targets (image format, storage,
// disk name) and the SSH login of the oVirt host for the virtio drivers.
#include "dux/app/HostPages.h"
#include "dux/app/PageKit.h"

#include "dux/kit/ConverterKit.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

using namespace VMConverter;

namespace {

#define IDD_OPTIONS_OVIRT 526
#define IDD_OPTIONS_PROXMOX 539
#define IDD_OPTIONS_VIRTIO 546
// Both the oVirt and Proxmox templates use the radio ids, which works because an id only has to be
// unique within one dialog. The three must stay consecutive, since the Proxmox page tests a click
// by the range from the first to the third.
#define IDC_OPT_RADIO_1 1017
#define IDC_OPT_RADIO_2 1018
#define IDC_OPT_RADIO_3 1019
#define IDC_OPT_TEXT_1 1021
#define IDC_OPT_TEXT_2 1022
#define IDC_OPT_TEXT_3 1023
#define IDC_PMX_STORAGE_LABEL 1157
#define IDC_PMX_STORAGE 1164
#define IDC_PMX_SHRINK 1207
#define IDC_OVIRT_DOMAIN 1165
#define IDC_OVIRT_DOMAIN_LABEL 1166
#define IDC_OVIRT_NAME_LABEL 1160
#define IDC_OVIRT_NAME 1162
#define IDC_VIRTIO_TEXT 1230
#define IDC_VIRTIO_HOST_LABEL 1231
#define IDC_VIRTIO_HOST 1232
#define IDC_VIRTIO_USER_LABEL 1233
#define IDC_VIRTIO_USER 1234
#define IDC_VIRTIO_PASSWORD_LABEL 1235
#define IDC_VIRTIO_PASSWORD 1236

// Appends a suffix to the phrase key, so "IDS_CONVERTER_OPTIONS_RAW" looks up
// "IDS_CONVERTER_OPTIONS_RAW_DESCRIPTION". A phrase given to Choice therefore needs both entries
// in the language texts.
std::wstring Described(const char* phrase) { return Phrase((std::string(phrase) + "_DESCRIPTION").c_str()); }

// Common base of the three option pages. It adds the caption and description pair of a choice, a
// bold label font and an error box whose result can be returned straight from onNext.
class OptionPage : public ICPPage {
public:
    using ICPPage::ICPPage;

protected:
    std::wstring Text(int id) { return ControlText(*this, id); }
    // The choices keep the page's font, as on every other option page.
    void Choice(int button, int text, const char* phrase)
    {
        SetDlgItemText(button, Phrase(phrase).c_str());
        SetDlgItemText(text, Described(phrase).c_str());
    }
    void Bold()
    {
        // The font is created once per page. Calling CreateFont on an object that already holds a
        // handle is an error, so later calls must skip it.
        if (!m_bold.GetSafeHandle())
            m_bold.CreateFont(15, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg");
    }
    int Error(const wchar_t* text)
    {
        const std::wstring caption = Phrase("IDS_IMAGE_CONVERTER_ERROR_START");
        ::MessageBoxW(nullptr, text, caption.c_str(), MB_ICONERROR);
        // Returning the page's own id keeps the wizard where it is, which lets onNext write
        // "return Error(...)" to show the text and stay.
        return m_pageId;
    }
    // The labels keep using this font's handle without owning it, so it has to be a member that
    // lives with the page and not a local of setTexts.
    CFont m_bold;
};

class CPPOptionsProxmox : public OptionPage {
public:
    CPPOptionsProxmox() : OptionPage(IDD_OPTIONS_PROXMOX, eOptionsProxmox) { }

    void setTexts() override
    {
        Choice(IDC_OPT_RADIO_1, IDC_OPT_TEXT_1, "IDS_CONVERTER_OPTIONS_RAW");
        Choice(IDC_OPT_RADIO_2, IDC_OPT_TEXT_2, "IDS_CONVERTER_OPTIONS_QCOW2");
        Choice(IDC_OPT_RADIO_3, IDC_OPT_TEXT_3, "IDS_CONVERTER_OPTIONS_QCOW2_V3");
        CheckDlgButton(IDC_OPT_RADIO_1, BST_CHECKED);
        SetDlgItemText(IDC_PMX_STORAGE_LABEL, Phrase("IDS_VM_PROXMOX_STATIC_STORAGES").c_str());
        CWnd* shrink = GetDlgItem(IDC_PMX_SHRINK);
        shrink->MoveWindow(19, 300, 200, 25);
        shrink->EnableWindow(FALSE);
        if (CPS_Dux_Converter* sheet = Sheet()) {
            const ConvertEnd source = sheet->m_state.m_source;
            if (source.platform == nullptr && source.kind != Kind::File && source.kind != Kind::None) {
                shrink->ShowWindow(SW_HIDE);
                CheckDlgButton(IDC_PMX_SHRINK, BST_UNCHECKED);
            }
        }
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        ConvertJobState& st = sheet.m_state;
        auto* proxmox = dynamic_cast<ProxmoxConverter*>(st.m_pConverterOutput);
        auto vm = std::dynamic_pointer_cast<ProxmoxVM>(st.m_outputVM.m_vm);
        // The storages are asked for by node, so both the Proxmox converter and a Proxmox VM are
        // needed. If either cast gives null, the list keeps what it had.
        if (proxmox && vm) {
            auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_PMX_STORAGE));
            // The page can be entered more than once, so the list is emptied before it is filled,
            // or each visit would add the storages again. The selection returns to the first
            // entry.
            list->ResetContent();
            for (const std::wstring& storage : proxmox->GetNodeStorages(vm->m_node))
                list->AddString(storage.c_str());
            list->SetCurSel(0);
        }
        SetHeaderTitle(sheet, "IDS_CONVERTER_OPTIONS_PROXMOX_TITLE");
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        ConvertJobState& st = sheet.m_state;
        // The radios are tried in order and the first one checked gives the format number, so the
        // second radio gives 13. With none checked the result is 0, and the formats already stored
        // stay as they are.
        const int format = IsDlgButtonChecked(IDC_OPT_RADIO_1)   ? 2
                           : IsDlgButtonChecked(IDC_OPT_RADIO_2) ? 13
                           : IsDlgButtonChecked(IDC_OPT_RADIO_3) ? 14
                                                                 : 0;
        if (format) {
            // The format is kept in both the job state and the sheet's flow, and the two must be
            // set together to agree.
            st.m_outputImageFormat = ImageFileType(format);
            sheet.m_flow.outputFormat = format;
        }
        if (st.m_outputVM.m_vm) {
            // The storage exists only on a Proxmox VM, hence the cast, while the shrink flag
            // belongs to the base VM and is set for whatever VM is there.
            if (auto vm = std::dynamic_pointer_cast<ProxmoxVM>(st.m_outputVM.m_vm))
                vm->m_storage = Text(IDC_PMX_STORAGE);
            st.m_outputVM.m_vm->m_shrinkDisks = IsDlgButtonChecked(IDC_PMX_SHRINK) == BST_CHECKED;
        }
        return eConverting;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const int id = LOWORD(wParam);
        // An auto radio button changes its check before it sends BN_CLICKED, so the states read
        // here are the new ones. Shrinking is offered for the two qcow2 choices and greyed for
        // raw.
        if (HIWORD(wParam) == BN_CLICKED && id >= IDC_OPT_RADIO_1 && id <= IDC_OPT_RADIO_3)
            GetDlgItem(IDC_PMX_SHRINK)
                ->EnableWindow(IsDlgButtonChecked(IDC_OPT_RADIO_2) || IsDlgButtonChecked(IDC_OPT_RADIO_3));
        return OptionPage::OnCommand(wParam, lParam);
    }
};

// A disk name of ASCII letters, digits, ".", "-" and "_" (empty passes).
bool OvirtName(const std::wstring& name)
{
    // Explicit ranges keep the answer independent of the locale, so accented letters fail.
    // "web-01.a" passes, while "web 01" stops at the blank.
    for (wchar_t c : name) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
                        c == L'-' || c == L'_';
        if (!ok)
            return false;
    }
    return true;
}

// Sets the storage domain, name and format of the one disk sent to oVirt. onActive proposes a name
// from the input path, and onNext checks it and writes everything to the disk object.
class CPPOptionsKVM : public OptionPage {
public:
    CPPOptionsKVM() : OptionPage(IDD_OPTIONS_OVIRT, eOptionsOvirt) { }

    void setTexts() override
    {
        SetDlgItemText(IDC_OVIRT_DOMAIN_LABEL, Phrase("IDS_VM_KVM_STATIC_STORAGES").c_str());
        SetDlgItemText(IDC_OVIRT_NAME_LABEL, L"Disk name");
        SetDlgItemText(IDC_OVIRT_DOMAIN, Phrase("IDS_CONVERTER_NEW_VM_KVM_CLUSTER").c_str());
        Choice(IDC_OPT_RADIO_1, IDC_OPT_TEXT_1, "IDS_CONVERTER_OPTIONS_RAW");
        // The second radio stands for the version 3 qcow2 phrase here, whereas on the Proxmox page
        // the same id carries the plain qcow2 one.
        Choice(IDC_OPT_RADIO_2, IDC_OPT_TEXT_2, "IDS_CONVERTER_OPTIONS_QCOW2_V3");
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtonCaption(sheet, PSWIZB_NEXT, "IDS_CONVERT_BUTTON_CAPTION");
        auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_OVIRT_DOMAIN));
        list->ResetContent();
        std::wstring name = sheet.m_state.m_strInputPath;
        // The folder is cut off before the extension, so a dot in a folder name does no harm:
        // "D:\v1.2\disk" gives "disk". Only the last dot counts after that, so
        // "C:\vms\web.01.vmdk" gives "web.01".
        if (size_t sep = name.find_last_of(L"/\\"); sep != std::wstring::npos)
            name = name.substr(sep + 1);
        if (size_t dot = name.rfind(L'.'); dot != std::wstring::npos)
            name.erase(dot);
        // The proposal is written on every entry to the page and replaces a name the user typed on
        // an earlier visit.
        SetDlgItemText(IDC_OVIRT_NAME, name.c_str());
        if (auto* kvm = dynamic_cast<KVMConverter*>(sheet.m_state.m_pConverterOutput))
            for (const auto& [domain, id] : kvm->GetStorageDomains())
                list->AddString(FromUtf8(domain).c_str());
        list->SetCurSel(0);
        SetHeaderTitle(sheet, "IDS_CONVERTER_OPTIONS_OVIRT_TITLE");
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        const std::wstring domain = Text(IDC_OVIRT_DOMAIN), name = Text(IDC_OVIRT_NAME);
        // The name is checked before anything is written, so a refused name leaves the disk object
        // untouched.
        if (!OvirtName(name))
            return Error(L"oVirt name can containt the only alphanumeric symbols or \".\", \"-\", \"_\"");
        auto& targets = sheet.m_state.m_vecOutputVMs;
        // The settings go to the first disk of the first target. Each level is tested in turn,
        // since front() on an empty vector is undefined, and a missing one keeps the wizard on
        // this page.
        if (targets.empty() || !targets.front().m_vm || targets.front().m_vm->m_disks.empty())
            return m_pageId;
        auto disk = std::dynamic_pointer_cast<KVMHardDisk>(targets.front().m_vm->m_disks.front());
        if (!disk)
            return m_pageId;
        const bool raw = IsDlgButtonChecked(IDC_OPT_RADIO_1) == BST_CHECKED;
        disk->m_fileName = name;
        disk->m_storageDomain = domain;
        // The extension and the sparse flag follow from the same choice: raw gives "raw" and not
        // sparse, the other radio gives "qcow2" and sparse.
        disk->m_extension = raw ? L"raw" : L"qcow2";
        disk->m_sparse = !raw;
        return eConverting;
    }
};

// Collects the SSH host, user and password for the oVirt host and goes on to the conversion only
// after a login with them has succeeded.
class CPPOptionsKVMVirtioInstallation : public OptionPage {
public:
    CPPOptionsKVMVirtioInstallation() : OptionPage(IDD_OPTIONS_VIRTIO, eOptionsKVMVirtioInstallation) { }

    void setTexts() override
    {
        Bold();
        for (auto [id, phrase] : {std::pair{IDC_VIRTIO_HOST_LABEL, "IDS_VIRTIO_HOST_LABEL"},
                                  std::pair{IDC_VIRTIO_USER_LABEL, "IDS_VIRTIO_USERNAME_LABEL"},
                                  std::pair{IDC_VIRTIO_PASSWORD_LABEL, "IDS_VIRTIO_PASSWORD_LABEL"}}) {
            SetDlgItemText(id, Phrase(phrase).c_str());
            GetDlgItem(id)->SetFont(&m_bold);
        }
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        // CPPOptionsKVM puts the convert caption on the same sheet button, so this page has to set
        // its own caption each time it is shown.
        SetButtonCaption(sheet, PSWIZB_NEXT, "IDS_NEXT_BUTTON_CAPTION");
        SetHeaderTitle(sheet, "IDS_VIRTIO_PAGE_LABEL");
        // All three fields are emptied on each entry, so a password from an earlier visit doesn't
        // stay in the control, and the login has to be typed again.
        for (int id : {IDC_VIRTIO_HOST, IDC_VIRTIO_USER, IDC_VIRTIO_PASSWORD})
            SetDlgItemText(id, L"");
        SetDlgItemText(IDC_VIRTIO_TEXT, Phrase("IDS_VIRTIO_PAGE_HINT").c_str());
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        const std::wstring host = Text(IDC_VIRTIO_HOST), user = Text(IDC_VIRTIO_USER),
                           password = Text(IDC_VIRTIO_PASSWORD);
        if (host.empty() || user.empty() || password.empty())
            return Error(L"All connection fields must be filled in.");
        // The SSH check below runs within this call, so the wait cursor stays until onNext
        // returns.
        CWaitCursor wait;
        // The cast gives null both when no output converter is set and when it belongs to another
        // platform; either way the page stays.
        auto* kvm = dynamic_cast<KVMConverter*>(sheet.m_state.m_pConverterOutput);
        if (!kvm)
            return m_pageId;
        kvm->m_virtioConnect = std::make_shared<KVMConnect>(host, user, password);
        if (!kvm->Facade().ValidateSSHConnection(host, user, password))
            return Error(L"Invalid SSH credentials.");
        return eConverting;
    }
};

void RegisterOptionTemplates()
{
    // The flag makes repeated calls harmless: the templates are registered for the whole process,
    // while AddHostOptionPages runs for each sheet.
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    const DWORD page = WS_CHILD | DS_SHELLFONT;
    // WS_GROUP on the first radio opens the group and on the first text closes it, so exactly the
    // three radios exclude one another. They must stay next to each other in this list.
    mfc::RegisterDialog({IDD_OPTIONS_PROXMOX,
                         page,
                         0,
                         0,
                         317,
                         246,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             AUTORADIOBUTTON(L"", IDC_OPT_RADIO_1, 7, 4, 300, 12, WS_GROUP | WS_TABSTOP),
                             AUTORADIOBUTTON(L"", IDC_OPT_RADIO_2, 7, 36, 300, 12),
                             AUTORADIOBUTTON(L"", IDC_OPT_RADIO_3, 7, 68, 300, 12),
                             LTEXT(L"", IDC_OPT_TEXT_1, 19, 17, 288, 16, WS_GROUP),
                             LTEXT(L"", IDC_OPT_TEXT_2, 19, 49, 288, 16),
                             LTEXT(L"", IDC_OPT_TEXT_3, 19, 81, 288, 16),
                             LTEXT(L"", IDC_PMX_STORAGE_LABEL, 7, 106, 80, 10),
                             COMBOBOX(IDC_PMX_STORAGE, 90, 104, 160, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                             AUTOCHECKBOX(L"Shrink disks", IDC_PMX_SHRINK, 7, 124, 200, 12, WS_TABSTOP),
                         }});
    mfc::RegisterDialog({IDD_OPTIONS_OVIRT,
                         page,
                         0,
                         0,
                         317,
                         246,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             LTEXT(L"", IDC_OVIRT_DOMAIN_LABEL, 7, 6, 80, 10),
                             COMBOBOX(IDC_OVIRT_DOMAIN, 90, 4, 160, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                             LTEXT(L"", IDC_OVIRT_NAME_LABEL, 7, 32, 80, 10),
                             EDITTEXT(IDC_OVIRT_NAME, 90, 30, 160, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                             AUTORADIOBUTTON(L"", IDC_OPT_RADIO_1, 7, 56, 300, 12, WS_GROUP | WS_TABSTOP),
                             AUTORADIOBUTTON(L"", IDC_OPT_RADIO_2, 7, 88, 300, 12), // the radios together: one group
                             LTEXT(L"", IDC_OPT_TEXT_1, 19, 69, 288, 16, WS_GROUP),
                             LTEXT(L"", IDC_OPT_TEXT_2, 19, 101, 288, 16),
                         }});
    mfc::RegisterDialog({IDD_OPTIONS_VIRTIO,
                         page,
                         0,
                         0,
                         317,
                         246,
                         L"Virtio Installation",
                         L"MS Shell Dlg",
                         8,
                         {
                             LTEXT(L"", IDC_VIRTIO_TEXT, 7, 4, 303, 20),
                             LTEXT(L"", IDC_VIRTIO_HOST_LABEL, 7, 32, 100, 12),
                             EDITTEXT(IDC_VIRTIO_HOST, 110, 30, 190, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                             LTEXT(L"", IDC_VIRTIO_USER_LABEL, 7, 52, 100, 12),
                             EDITTEXT(IDC_VIRTIO_USER, 110, 50, 190, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                             LTEXT(L"", IDC_VIRTIO_PASSWORD_LABEL, 7, 72, 100, 12),
                             EDITTEXT(IDC_VIRTIO_PASSWORD, 110, 70, 190, 14, ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP),
                         }});
}

} // namespace

// Registers the templates first, since the pages refer to them by dialog id. Each page is stored
// under the same id its constructor passes to the base, and the two must stay equal for the wizard
// to find it.
void AddHostOptionPages(CPS_Dux_Converter& sheet)
{
    RegisterOptionTemplates();
    sheet.m_pages[eOptionsOvirt] = new CPPOptionsKVM;
    sheet.m_pages[eOptionsProxmox] = new CPPOptionsProxmox;
    sheet.m_pages[eOptionsKVMVirtioInstallation] = new CPPOptionsKVMVirtioInstallation;
}
