// The VM settings pages of a whole-machine conversion, one per target
// platform: a row per source VM (or the physical machine), each configured
// through the platform's new-VM dialog; rows reordered by dragging keep
// their target descriptions with their sources.
#include "dux/app/ButtonListCtrl.h"
#include "dux/app/PageKit.h"
#include "dux/app/HostPages.h"
#include "dux/app/NewVmDialogs.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/KVMConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

using namespace VMConverter;

namespace {

// The dialog and list ids are used twice, to register the template and to build the page and
// attach its list, so both places must read them from here. className serves the log lines.
struct SettingsSpec {
    int page;
    UINT dialog;
    int list;
    const char* title;
    const char* className;
};

// Both the template registration and AddSettingsPages loop over this table, so a new row is enough
// to add a page of this kind.
const SettingsSpec kSettings[] = {
    {eVMSettingsAWS, 509, 1238, "IDS_CONVERTER_NEW_VM_AWS_TITLE", "CPPVMSettingsAWS"},
    {eVMSettingsAzure, 512, 1216, "IDS_CONVERTER_NEW_VM_AZURE_TITLE", "CPPVMSettingsAzure"},
    {eVMSettingsESX, 514, 1196, "IDS_CONVERTER_NEW_VM_ESX_TITLE", "CPPVMSettingsESX"},
    {eVMSettingsHyperV, 336, 1198, "IDS_CONVERTER_NEW_VM_HYPERV_TITLE", "CPPVMSettingsHyperV"},
    {eVMKVMSettings, 522, 1199, "IDS_VM_KVM_SETTINGS_TITLE", "CPPVMKVMSettings"},
    {eVMSettingsVBox, 531, 1213, "IDS_CONVERTER_NEW_VM_VBOX_TITLE", "CPPVMSettingsVBox"},
    {eVMProxmoxSettings, 535, 1200, "IDS_VM_PROXMOX_SETTINS_TITLE", "CPPVMProxmoxSettings"},
};

constexpr const wchar_t* kMachineRow = L"MyPC";

// Row r of the list, m_targets[r] and the sheet's m_vecInputVMs[r] belong to the same VM, and
// whatever reorders one must reorder the others. A physical machine has one row and one target,
// but no input record.
class CPPVMSettings : public ICPPage {
public:
    explicit CPPVMSettings(const SettingsSpec& spec) : ICPPage(spec.dialog, spec.page), m_spec(spec) { }

    void setTexts() override
    {
        // m_list has no window until it is attached to the dialog's control, so this must come
        // before Init.
        m_list.SubclassDlgItem(m_spec.list, this);
        m_list.Init();
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetHeaderTitle(sheet, m_spec.title);
        SetButtonCaption(sheet, PSWIZB_NEXT, "IDS_CONVERT_BUTTON_CAPTION");
        SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
        const ConvertJobState& st = sheet.m_state;
        // A null target means "not configured". Each activation starts from nulls, because the
        // source VMs may have changed on an earlier page; configurations made before are dropped.
        m_targets.assign(st.m_vecInputVMs.size(), nullptr);
        m_list.ShowWindow(SW_SHOW);
        m_list.SetConfiguredRows({});
        m_list.DeleteAllItems();
        const std::wstring notConfigured = Phrase("IDS_CONVERTER_NEW_VM_STATUS_NOT_CONFIGURED");
        if (st.m_source == ConvertEnd::Local(Kind::PhysicalMachine)) {
            m_list.InsertItem(0, kMachineRow, 3);
            m_list.SetItemText(0, 1, L"1");
            m_list.SetItemText(0, 2, notConfigured.c_str());
            // Replaces the size taken from the input VMs above: the physical machine is one row
            // whatever that list holds.
            m_targets.assign(1, nullptr);
            return;
        }
        for (size_t i = 0; i < st.m_vecInputVMs.size(); ++i) {
            const auto& vm = st.m_vecInputVMs[i].m_vm;
            m_list.InsertItem(int(i), vm ? vm->m_name.c_str() : L"", 3);
            m_list.SetItemText(int(i), 1, std::to_wstring(i + 1).c_str());
            m_list.SetItemText(int(i), 2, notConfigured.c_str());
        }
    }

    LRESULT OnWizardBack() override
    {
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtonCaption(*sheet, PSWIZB_NEXT, "IDS_NEXT_BUTTON_CAPTION");
        return ICPPage::OnWizardBack();
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        ConvertJobState& st = sheet.m_state;
        if (m_targets.empty())
            return eConverting;
        for (size_t r = 0; r < m_targets.size(); ++r) {
            // The loop stops at the first row without a target, so the user gets one warning at a
            // time and the output list stays untouched until all rows are configured.
            if (m_targets[r])
                continue;
            // The physical machine has no source record: its row's own name.
            const std::wstring name = st.m_source == ConvertEnd::Local(Kind::PhysicalMachine) ||
                                              r >= st.m_vecInputVMs.size() || !st.m_vecInputVMs[r].m_vm
                                          ? std::wstring(kMachineRow)
                                          : st.m_vecInputVMs[r].m_vm->m_name;
            const std::wstring text = L"VM with input Name: " + name + L" is not configured.";
            report_error(LogLevel::Warning, -1, "WARNING: %s::onNext: VM with input Name: %s is not configured.",
                         m_spec.className, ToUtf8(name).c_str());
            MessageBox(text.c_str(), Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONWARNING);
            return m_pageId;
        }
        // Emptied first so that a second pass through the page does not append the same VMs again.
        // The targets are pushed in row order, which keeps output r with input r.
        st.m_vecOutputVMs.clear();
        bool virtio = false;
        for (const auto& vm : m_targets) {
            st.m_vecOutputVMs.push_back({L"", vm});
            // The cast gives null for VMs of other platforms. One KVM target that wants virtio is
            // enough to lead to the extra options page.
            if (auto kvm = std::dynamic_pointer_cast<KVM_VM>(vm))
                virtio = virtio || kvm->m_installVirtio;
        }
        if (m_spec.page == eVMKVMSettings && virtio)
            return eOptionsKVMVirtioInstallation;
        return eConverting;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_BUTTONLIST_ACTION) {
            OnVMButtonClicked(int(wParam));
            return 0;
        }
        if (message == WM_BUTTONLIST_MOVED) {
            // The message packs two row numbers into wParam: 0x00020001 is a move from row 1 to
            // row 2.
            OnMoved(int(wParam & 0xFFFF), int(wParam >> 16));
            return 0;
        }
        return ICPPage::WindowProc(message, wParam, lParam);
    }

private:
    void OnVMButtonClicked(int row)
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet || row < 0 || size_t(row) >= m_targets.size())
            return;
        ConvertJobState& st = sheet->m_state;
        NewVmSource source;
        const bool editing = m_targets[size_t(row)] != nullptr;
        // A configured row opens its target again rather than its source, so the user edits the
        // earlier settings instead of starting over.
        if (editing) {
            source.mode = IConfigNewVM::MODE_VM;
            source.vm = m_targets[size_t(row)];
            source.editExisting = 1;
        } else if (st.m_source == ConvertEnd::Local(Kind::PhysicalMachine)) {
            source.mode = IConfigNewVM::MODE_PHYSICAL;
            source.physical = st.m_pPhysicalInfo;
            source.usedSize = st.m_ullInputUsedSize;
        } else if (size_t(row) < st.m_vecInputVMs.size()) {
            source.mode = IConfigNewVM::MODE_VM;
            source.vm = st.m_vecInputVMs[size_t(row)].m_vm;
        } else {
            return;
        }
        // Counts successful dialogs on the Proxmox page: after two of them, the next new row gets
        // 2. Editing passes 0.
        source.proxmoxIndex = editing ? 0 : m_configurations;
        auto dlg = MakeNewVmDialog(st.m_target, st.m_pConverterOutput, source);
        // Cancelling leaves here before m_targets is touched, so a row configured earlier keeps
        // its target.
        if (!dlg || dlg->DoModal() != IDOK)
            return;
        std::shared_ptr<VM> vm;
        dlg->GetConfigVM(vm);
        if (!vm) {
            MessageBox(L"Error during VM configuration.", Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONWARNING);
            report_error(LogLevel::Error, -1, "ERROR: %s::OnVMButtonClicked: Failed to receive valid OutputVM.",
                         m_spec.className);
            return;
        }
        m_targets[size_t(row)] = vm;
        m_list.SetConfigured(row);
        if (m_spec.page == eVMProxmoxSettings)
            ++m_configurations;
    }

    void OnMoved(int from, int to)
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet)
            return;
        auto& sources = sheet->m_state.m_vecInputVMs;
        if (from < 0 || size_t(from) >= sources.size() || size_t(from) >= m_targets.size())
            return;
        // A drop below the last row counts as a drop on it.
        if (size_t(to) >= sources.size())
            to = int(sources.size()) - 1;
        // Copied before the erase, which would leave a reference pointing at another element or
        // past the end. As "to" is the final position, moving row 0 to 2 in A, B, C leaves B, C,
        // then puts A at index 2: B, C, A.
        VMEntry source = sources[size_t(from)];
        sources.erase(sources.begin() + from);
        sources.insert(sources.begin() + to, source);
        auto target = m_targets[size_t(from)];
        m_targets.erase(m_targets.begin() + from);
        m_targets.insert(m_targets.begin() + std::min<size_t>(size_t(to), m_targets.size()), target);
        // The list keeps its configured marks by row number, so they are worked out again from the
        // moved targets.
        std::vector<int> configured;
        for (size_t r = 0; r < m_targets.size(); ++r)
            if (m_targets[r])
                configured.push_back(int(r));
        m_list.SetConfiguredRows(configured);
        m_list.RedrawItems(0, m_list.GetItemCount() - 1);
    }

    // A reference into kSettings, which lives as long as the program, so it outlasts the page.
    const SettingsSpec& m_spec;
    CButtonListCtrl m_list;
    std::vector<std::shared_ptr<VM>> m_targets;
    int m_configurations = 0; // Proxmox: successful configurations since the page was made
};

void RegisterSettingsTemplates()
{
    // The templates are registered once per process, even if pages are added to more than one
    // sheet.
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    for (const SettingsSpec& s : kSettings)
        mfc::RegisterDialog(
            {s.dialog,
             WS_CHILD | DS_SHELLFONT,
             0,
             0,
             317,
             246,
             L"",
             L"MS Shell Dlg",
             8,
             {
                 CONTROL(L"", s.list, WC_LISTVIEW,
                         LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 4, 303, 236),
             }});
}

} // namespace

void AddSettingsPages(CPS_Dux_Converter& sheet)
{
    // The templates come first, so that the dialog ids handed to the pages below are already
    // registered when their windows are made.
    RegisterSettingsTemplates();
    for (const SettingsSpec& s : kSettings)
        sheet.m_pages[s.page] = new CPPVMSettings(s);
}
