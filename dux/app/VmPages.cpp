// The source VM page (the connected host's inventory as a tree: tick VMs
// or pick one disk) and the synchronisation page (the disks of running
// source VMs copied again after the copy).
#include "dux/app/HostPages.h"
#include "dux/app/PageKit.h"
#include "dux/app/HostResource.h"
#include "dux/app/HostTree.h"
#include "dux/app/Wizard.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/kit/IVMConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"
#include "dux/hosts/Platforms.h"

#include <mfc_resource.h>

#include <cwctype>

using namespace VMConverter;

namespace {

// The labels from top to bottom: RegisterVmTemplates places entry k at its height and ShowInfo
// writes line k into it. The loops there count to a literal 10, which has to change together with
// this array.
const int kInfoLabels[10] = {1103, 1203, 1303, 1403, 1503, 1603, 1703, 1803, 1903, 1003};

// The states 0 and 1 both count as running. Refusing a source, offering synchronisation and
// marking disks all use this one test, so they agree on which VMs are meant.
bool Running(const VM& vm) { return vm.m_powerState == 0 || vm.m_powerState == 1; }

// A running source disk of the end's platform is synchronised after its copy.
bool SyncsSourceDisk(ConvertEnd source)
{
    const Platform* row = FindPlatformOf(source);
    // The VM end of the same platform gives false here; its disks are found through m_vecInputVMs
    // instead.
    return row != nullptr && source == row->DiskEnd() && row->syncsRunningDisk;
}

// Fills the tree anew at each activation and turns the picks into the shared job state on Next.
// One picked disk settles the source at once, while picked VMs are collected in m_vecInputVMs.
// Each item's data is an index: a VM item holds the VM's, a disk item the disk's within its parent
// VM.
class CPPInputVM : public ICPPage, public ICPPTree {
public:
    CPPInputVM() : ICPPage(IDD_INPUT_VM, eInputVM) { }

    void setTexts() override
    {
        for (int id : kInfoLabels)
            SetDlgItemText(id, L"");
        m_tree.m_bCheckMode = true;
        m_tree.SubclassDlgItem(IDC_INPUT_TREE, this);
        initImageLists(m_tree);
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetHeaderTitle(sheet, "IDS_CONVERTER_INPUT_VM_TITLE");
        // Earlier choices are dropped even when the page is reached by Back. The picks are emptied
        // before the items are deleted, so none is left pointing to an item that is gone.
        m_tree.m_vecPicked.clear();
        m_tree.m_bDiskPicked = false;
        m_tree.SelectItem(nullptr);
        m_tree.DeleteAllItems();
        m_bRunningVMPicked = false;
        sheet.m_state.m_vecInputVMs.clear();
        sheet.m_state.m_vecOutputVMs.clear();
        CWaitCursor wait;
        fillTree(m_tree, sheet.m_state.m_pConverterInput, true);
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        ConvertJobState& st = sheet.m_state;
        const std::vector<HTREEITEM> picked = m_tree.getPickedItems();
        // Next can be pressed again after a refusal kept the page, so the VMs and the flag of the
        // last attempt must go first.
        st.m_vecInputVMs.clear();
        m_bRunningVMPicked = false;
        for (HTREEITEM item : picked) {
            const int image = ItemImage(m_tree, item);
            if (image < 0)
                continue;
            if (image == kImageDisk) {
                // A disk needs two indexes: disk item 1 under VM item 3 is looked up as
                // getSelectedDisk(3, 1).
                const int vmIndex = int(m_tree.GetItemData(m_tree.GetParentItem(item)));
                st.m_inputVM = getVMEntry(vmIndex);
                if (st.m_inputVM.m_vm) {
                    sheet.m_pInputHost = findHost(HostNameOf(*st.m_inputVM.m_vm));
                    auto disk = getSelectedDisk(vmIndex, int(m_tree.GetItemData(item)));
                    // A usable disk ends the pass, and later picks are not looked at. The return
                    // also skips the reset at the loop's end, so m_inputVM stays set; the
                    // synchronisation page needs it to find the disk again.
                    if (sheet.m_pInputHost && disk)
                        return DiskChosen(sheet, *disk, Running(*st.m_inputVM.m_vm));
                }
            } else if (IsVMImage(image)) {
                VMEntry entry = getVMEntry(int(m_tree.GetItemData(item)));
                if (entry.m_vm) {
                    const Platform* input =
                        st.m_pConverterInput ? FindPlatformByRecords(st.m_pConverterInput->GetType()) : nullptr;
                    // Some platforms list their VMs first and leave the details to a loader. It
                    // runs here, for a picked VM only, and before VMChosen reads the power state.
                    if (input && input->recordsLoadLazily && !entry.m_vm->m_isExisting)
                        if (auto* hv = dynamic_cast<VM_HyperV*>(entry.m_vm.get()); hv && hv->m_detailsLoader)
                            hv->m_detailsLoader();
                    st.m_vecInputVMs.push_back(entry);
                    st.m_inputVM = entry;
                    sheet.m_pInputHost = findHost(HostNameOf(*entry.m_vm));
                    if (sheet.m_pInputHost) {
                        // A VM has no single image, so the format, path and sizes that an earlier
                        // disk pick may have left are wiped.
                        st.m_inputImageFormat = IMAGE_TYPE_UNKNOWN;
                        st.m_strInputPath.clear();
                        st.m_ullInputSize = 0;
                        st.m_ullInputUsedSize = 0;
                        // The first refused VM stops the pass. With a stopped and then a running
                        // VM picked on a platform that refuses running sources, the first is
                        // accepted, the second shows the message and the page stays.
                        if (!VMChosen(sheet, *entry.m_vm))
                            return m_pageId;
                    }
                }
            }
            // Picked VMs travel in m_vecInputVMs only; m_inputVM outlives this loop for a disk
            // source alone.
            st.m_inputVM = {};
        }
        // Reached with an empty list when nothing was picked or no pick led to a VM or disk.
        if (st.m_vecInputVMs.empty()) {
            report_error(LogLevel::Error, -1, "ERROR: CPPInputVM::onNext: Error select vm or disk");
            return m_pageId;
        }
        // One running VM on a platform that synchronises is enough to lead to the synchronisation
        // page, however many stopped ones are picked with it.
        return m_bRunningVMPicked ? eSynchronization : eLocationTo;
    }

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr && hdr->idFrom == IDC_INPUT_TREE) {
            // NMTREEVIEW begins with an NMHDR, so the same pointer can be read as both, but only
            // once the id shows that the tree sent it.
            auto* tv = reinterpret_cast<NMTREEVIEW*>(lParam);
            // Disks are filled in when a VM item is opened, not with the whole tree. The notice is
            // also sent for a collapse, so fillTreeDisks can be called more than once for one
            // item.
            if (hdr->code == TVN_ITEMEXPANDED && IsVMImage(ItemImage(m_tree, tv->itemNew.hItem))) {
                CWaitCursor wait;
                fillTreeDisks(m_tree, tv->itemNew.hItem, int(m_tree.GetItemData(tv->itemNew.hItem)));
                *result = 0;
                return TRUE;
            }
            if (hdr->code == TVN_SELCHANGED) {
                ShowInfo(tv->itemNew.hItem);
                *result = 0;
                return TRUE;
            }
        }
        return ICPPage::OnNotify(wParam, lParam, result);
    }

private:
    // The source is kept twice and both must agree: m_state is read by the synchronisation page,
    // m_flow by the report of a cancelled wizard. A negative format leaves the stored one alone,
    // which VMChosen relies on after onNext has set it to unknown.
    void SetKinds(CPS_Dux_Converter& sheet, ConvertEnd source, int format)
    {
        sheet.m_state.m_source = source;
        sheet.m_flow.source = source;
        if (format >= 0)
            sheet.m_state.m_inputImageFormat = ImageFileType(format);
    }

    // Returns this page's id, so that DiskChosen can pass it on as the next page; VMChosen ignores
    // it and returns false.
    int Refuse()
    {
        report_error(LogLevel::Warning, -1, "WARNING: CPPInputVM::onNext: Virtual Machine is running.");
        MessageBox(Phrase("IDS_CONVERTER_INPUT_VM_WARNING_RUN_VM").c_str(),
                   Phrase("IDS_IMAGE_CONVERTER_WIZARD").c_str(), MB_ICONWARNING);
        return m_pageId;
    }

    // Needs m_pInputHost to be set, which onNext checks before the call. Returns the next page, or
    // this page's id when the disk cannot be used.
    int DiskChosen(CPS_Dux_Converter& sheet, const HardDisk& disk, bool running)
    {
        ConvertJobState& st = sheet.m_state;
        st.m_strInputPath = disk.m_path;
        st.m_ullInputSize = disk.m_capacity;
        st.m_ullInputUsedSize = disk.m_allocatedSize;
        const Platform* row = FindPlatformByRecords(sheet.m_pInputHost->getType());
        // A row without a sourceDiskImage function cannot serve as a source; VMChosen applies the
        // same test although it never calls the function.
        if (!row || !row->sourceDiskImage) {
            report_error(LogLevel::Error, -1, "ERROR: CPPInputVM::onNext: HostInput fail type");
            return m_pageId;
        }
        // Refusal is tested before synchronisation, so a row with both flags refuses a running
        // disk.
        if (running && row->refusesRunningSource)
            return Refuse();
        // Such platforms name a disk by its file name, which replaces the path stored above.
        if (row->sourceDiskByFileName)
            st.m_strInputPath = disk.m_fileName;
        SetKinds(sheet, row->DiskEnd(), row->sourceDiskImage(disk));
        return running && row->syncsRunningDisk ? eSynchronization : eLocationTo;
    }

    // False when the page stays (a running cloud VM, an unknown platform).
    bool VMChosen(CPS_Dux_Converter& sheet, const VM& vm)
    {
        const Platform* row = FindPlatformByRecords(sheet.m_pInputHost->getType());
        if (!row || !row->sourceDiskImage) {
            report_error(LogLevel::Error, -1, "ERROR: CPPInputVM::onNext: HostInput fail type");
            return false;
        }
        SetKinds(sheet, row->VmEnd(), -1);
        // The flag only gathers: a running VM followed by a stopped one leaves it true. onNext
        // clears it before each pass.
        if (row->syncsRunningVm)
            m_bRunningVMPicked |= Running(vm);
        if (row->refusesRunningSource && Running(vm)) {
            Refuse();
            return false;
        }
        return true;
    }

    // The caption is also the first line, and the helpers receive the list to add the details to
    // it. An item that fits no branch leaves the caption and the list empty, which blanks the
    // group title and all ten labels.
    void ShowInfo(HTREEITEM item)
    {
        std::wstring caption;
        std::vector<std::wstring> lines;
        const int image = ItemImage(m_tree, item);
        if (image == kImageHost) {
            caption = Phrase("IDS_CONVERTER_TREE_HOST");
            lines = {caption};
            getHostInfo(std::wstring(m_tree.GetItemText(item).GetString()), lines);
        } else if (IsVMImage(image)) {
            caption = Phrase("IDS_CONVERTER_TREE_VM");
            lines = {caption};
            CWaitCursor wait;
            getVMInfo(int(m_tree.GetItemData(item)), lines);
        } else if (image == kImageDisk) {
            caption = Phrase("IDS_CONVERTER_TREE_DISK");
            lines = {caption};
            getDiskInfo(int(m_tree.GetItemData(m_tree.GetParentItem(item))), int(m_tree.GetItemData(item)), lines);
        } else if (image == kImageFolder || image == kImageFolderOpen) {
            caption = Phrase("IDS_CONVERTER_TREE_FOLDER");
            lines = {caption};
        } else if (image > kImageVMRunning) {
            caption = Phrase("IDS_CONVERTER_TREE_UNKNOWN");
            lines = {caption};
        }
        SetDlgItemText(IDC_INPUT_INFO_GROUP, caption.c_str());
        // The tooltips belong to the item shown before; without this they would still show its
        // texts.
        m_vecHints.clear();
        for (size_t k = 0; k < 10; ++k) {
            CWnd* label = GetDlgItem(kInfoLabels[k]);
            if (!label)
                continue;
            // Labels without a line are blanked, and lines beyond the tenth are not shown: with 4
            // lines, labels 4 to 9 become empty.
            if (k >= lines.size()) {
                label->SetWindowText(L"");
                continue;
            }
            label->SetWindowText(lines[k].c_str());
            CRect client;
            label->GetClientRect(&client);
            CClientDC dc(label);
            // A fresh device context measures with the system font, so the label's own font is
            // selected first; otherwise the width would not be that of the drawn text.
            dc.SelectObject(label->GetFont());
            // Only a text too wide for its label, which the label cuts with an ellipsis, gets a
            // tooltip with the full line.
            if (dc.GetTextExtent(CString(lines[k].c_str())).cx > client.Width()) {
                auto hint = std::make_shared<CToolTipCtrl>();
                hint->Create(this);
                hint->AddTool(label, lines[k].c_str());
                m_vecHints.push_back(hint);
            }
        }
    }

    std::vector<std::shared_ptr<CToolTipCtrl>> m_vecHints;
    // Set by VMChosen only; a picked disk decides about synchronisation in DiskChosen.
    bool m_bRunningVMPicked = false;
    CTreeCtrlExt m_tree;
};

// Lists the disks of the running source and carries the ticked ones into the job: each gets
// m_synchronize, and m_bSynchronization is set once one is found. With the check box off, Next
// goes on without marking anything.
class CPPSynchronization : public ICPPage {
public:
    CPPSynchronization() : ICPPage(IDD_SYNCHRONIZATION, eSynchronization) { }

    void setTexts() override
    {
        SetDlgItemText(IDC_SYNC_TEXT, Phrase("IDS_CONVERTER_SYNCHRONIZATION_DESCRIPTION").c_str());
        SetDlgItemText(IDC_SYNC_CHECK, Phrase("IDS_CONVERTER_SYNCHRONIZATION_CHECK").c_str());
        List()->SetExtendedStyle(List()->GetExtendedStyle() | LVS_EX_CHECKBOXES);
        List()->InsertColumn(0, Phrase("IDS_CONVERTER_SYNCHRONIZATION_LIST").c_str(), LVCFMT_LEFT, 500);
        List()->EnableWindow(FALSE);
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        ConvertJobState& st = sheet.m_state;
        st.m_bSynchronization = false;
        CheckDlgButton(IDC_SYNC_CHECK, BST_UNCHECKED);
        List()->EnableWindow(FALSE);
        List()->DeleteAllItems();
        const ConvertEnd source = st.m_source;
        const Platform* platform = FindPlatformOf(source);
        // Counts on across the VMs: if the first running VM has two disks, they take rows 0 and 1
        // and the next VM starts at row 2. Stopped VMs picked along with them add no rows.
        int row = 0;
        if (platform != nullptr && source == platform->VmEnd() && platform->syncsRunningVm) {
            for (const VMEntry& e : st.m_vecInputVMs)
                if (e.m_vm && Running(*e.m_vm))
                    for (const auto& disk : e.m_vm->m_disks)
                        List()->InsertItem(row++, disk->m_path.c_str());
        } else if (SyncsSourceDisk(source)) {
            List()->InsertItem(row++, st.m_strInputPath.c_str());
        } else {
            report_error(LogLevel::Warning, -1, "WARNING: CPPSynchronization::onActive: Input convert type - %d",
                         EndNumber(source));
        }
        SetButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
        SetHeaderTitle(sheet, "IDS_CONVERTER_SYNCHRONIZATION_TITLE");
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        ConvertJobState& st = sheet.m_state;
        if (IsDlgButtonChecked(IDC_SYNC_CHECK) != BST_CHECKED)
            return eLocationTo;
        const Platform* platform = FindPlatformOf(st.m_source);
        if (platform == nullptr || !platform->syncsRunningVm) {
            report_error(LogLevel::Error, -1, "ERROR: CPPSynchronization::onNext: Input convert type - %d",
                         EndNumber(st.m_source));
            return m_pageId;
        }
        for (int row = 0; row < List()->GetItemCount(); ++row) {
            if (!List()->GetCheck(row))
                continue;
            // A row keeps nothing but the path, so the disk is found again by comparing paths
            // without regard to case.
            const std::wstring path(List()->GetItemText(row, 0).GetString());
            // The entry is const, but its disks are reached through pointers, so the mark lands on
            // the VM's own disk. The return inside ends the search in this VM only; the other VMs
            // are still searched.
            auto markIn = [&](const VMEntry& e) {
                if (!e.m_vm || !Running(*e.m_vm))
                    return;
                for (const auto& disk : e.m_vm->m_disks)
                    if (SameNoCase(disk->m_path, path)) {
                        disk->m_synchronize = true;
                        st.m_bSynchronization = true;
                        report_error(LogLevel::Info, -1, "INFO: CPPSynchronization::onNext: Synchronization for - %s",
                                     ToUtf8(path).c_str());
                        return;
                    }
            };
            for (const VMEntry& e : st.m_vecInputVMs)
                markIn(e);
            // A single disk: its VM is the source VM of the pass.
            if (SyncsSourceDisk(st.m_source))
                markIn(st.m_inputVM);
        }
        return eLocationTo;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (LOWORD(wParam) == IDC_SYNC_CHECK && HIWORD(wParam) == BN_CLICKED) {
            // The box has already switched itself when the click is reported, so this reads the
            // new state. All rows follow it and can then be unticked one by one. Setting the box
            // from code sends no click, which is why onActive disables the list itself.
            const bool on = IsDlgButtonChecked(IDC_SYNC_CHECK) == BST_CHECKED;
            List()->EnableWindow(on);
            for (int row = 0; row < List()->GetItemCount(); ++row)
                List()->SetCheck(row, on);
        }
        return ICPPage::OnCommand(wParam, lParam);
    }

private:
    CListCtrl* List() { return static_cast<CListCtrl*>(GetDlgItem(IDC_SYNC_LIST)); }
};

void RegisterVmTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    const DWORD page = WS_CHILD | DS_SHELLFONT;
    std::vector<mfc::DialogItem> input = {
        CONTROL(L"", IDC_INPUT_TREE, WC_TREEVIEW,
                TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 4, 160,
                236),
        GROUPBOX(L"", IDC_INPUT_INFO_GROUP, 172, 2, 140, 238),
    };
    // Row k sits at 16 + k * 14, so the tenth is at 142. Without SS_NOTIFY a static control lets
    // the mouse through to the dialog, and the tooltips of ShowInfo would not appear.
    for (int k = 0; k < 10; ++k)
        input.push_back(LTEXT(L"", kInfoLabels[k], 178, short(16 + k * 14), 128, 10, SS_ENDELLIPSIS | SS_NOTIFY));
    mfc::RegisterDialog({IDD_INPUT_VM, page, 0, 0, 317, 246, L"", L"MS Shell Dlg", 8, input});
    mfc::RegisterDialog(
        {IDD_SYNCHRONIZATION,
         page,
         0,
         0,
         317,
         246,
         L"",
         L"MS Shell Dlg",
         8,
         {
             LTEXT(L"", IDC_SYNC_TEXT, 7, 4, 303, 20),
             AUTOCHECKBOX(L"", IDC_SYNC_CHECK, 7, 26, 303, 12, WS_TABSTOP),
             CONTROL(L"", IDC_SYNC_LIST, WC_LISTVIEW, LVS_REPORT | WS_BORDER | WS_TABSTOP, 7, 42, 303, 198),
         }});
}

} // namespace

// The sheet deletes the pages stored here. They are kept in a map by id, so the order of these
// calls does not change the order in which the constructor adds them to the sheet.
void AddVmPages(CPS_Dux_Converter& sheet)
{
    RegisterVmTemplates();
    sheet.m_pages[eInputVM] = new CPPInputVM;
    sheet.m_pages[eSynchronization] = new CPPSynchronization;
    AddTargetPages(sheet);
    AddSettingsPages(sheet);
    AddHostOptionPages(sheet);
}
