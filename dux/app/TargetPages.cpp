// The pages of a single disk going into a VM on a host or cloud: the target
// VM page (an existing VM, or a new one described in the platform's dialog)
// and the target folder page (where on an ESXi or Hyper-V host the disk file
// goes).
#include "dux/app/FolderPickers.h"
#include "dux/app/PageKit.h"
#include "dux/app/HostResource.h"
#include "dux/app/HostTree.h"
#include "dux/app/NewVmDialogs.h"
#include "dux/app/OutputProposal.h"
#include "dux/app/Wizard.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/formats/Guid.h"
#include "dux/texts/Logger.h"
#include "dux/hosts/Platforms.h"
#include "dux/flows/EsxiJob.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

#include <cwctype>

using namespace VMConverter;

namespace {

// A target that runs the per-VM loop (its VM is made in each pass): a VM
// picked on the VM page becomes a one-disk description and its options follow.
bool RunsVmLoop(ConvertEnd target) { return target.platform != nullptr && target.platform->targetRunsVmLoop; }

// The folder page of a disk target; None for the other ends.
TargetFolder FolderOf(ConvertEnd target)
{
    const Platform* row = FindPlatformOf(target);
    return row != nullptr && target == row->DiskEnd() ? row->targetFolder : TargetFolder::None;
}

// The option page of a disk copied into an existing VM of a platform; the
// clouds take the copy as it is.
int DiskOptionsPage(PlatformType records)
{
    static const struct {
        PlatformType records;
        int page;
    } kPages[] = {
        {ConnectESX::Records(), eOptionsESXI},       {ConnectHyperV::Records(), eOptionsHyperV},
        {OracleVBoxConnect::Records(), eOptionsVDI}, {ProxmoxConnect::Records(), eOptionsProxmox},
        {ConnectAzure::Records(), eConverting},      {ConnectAWS::Records(), eConverting},
    };
    const auto* entry = FindByRecords(kPages, records);
    return entry == nullptr ? 0 : entry->page;
}

// "newVM-{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the key of a VM to create.
bool NewVmKey(std::wstring& key)
{
    dux_formats::Guid guid;
    if (!dux_formats::Guid::Create(&guid))
        return false;
    wchar_t text[64];
    std::swprintf(text, 64, L"newVM-{%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.data1),
                  guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                  guid.data4[5], guid.data4[6], guid.data4[7]);
    key = text;
    // "newVM-" has 6 characters and a GUID in braces 38, which makes 44. Another length is only
    // logged; the key is used all the same.
    if (key.size() != 44)
        report_error(LogLevel::Warning, -1, "WARNING: CPPOutputVM::OnButtonBrowseClick: Fill up GUID is fail");
    return true;
}

// A proposed "[ds] folder/name.vmdk" whose folder already holds a file of
// that name takes the first free "(n)" name, as the disks of whole VMs do:
// the host refuses to create a disk over an existing file, and only after
// the new VM was made. A folder not there yet (a new VM's) holds nothing
// and is not browsed.
void FreeEsxiName(IVMConverter* converter, const VM_ESX& vm, const std::vector<std::shared_ptr<Datastore>>& datastores,
                  std::wstring& path)
{
    auto* esx = dynamic_cast<ESXIConverter*>(converter);
    // Traced with "[ds1] web/web.vmdk": close is 4 and slash is 9, so the folder is "[ds1] web".
    // It has no further slash and lies at the top, which gives the parent "[ds1]", the name "web"
    // and the store "ds1". For "[ds1] a/web/web.vmdk" the parent is "[ds1] a" and the name again
    // "web". A path without the "] " or without a slash behind it names no folder and is left as
    // it is.
    const size_t close = path.find(L"] ");
    const size_t slash = path.rfind(L'/');
    if (!esx || close == std::wstring::npos || slash == std::wstring::npos || slash < close)
        return;
    const std::wstring folder = path.substr(0, slash);
    const size_t up = folder.rfind(L'/');
    const bool top = up == std::wstring::npos || up < close;
    const std::wstring parent = top ? folder.substr(0, close + 1) : folder.substr(0, up);
    const std::wstring name = folder.substr(top ? close + 2 : up + 1);
    const std::wstring store = path.substr(1, close - 1);
    for (const auto& d : datastores) {
        auto* record = dynamic_cast<DatastoreESX*>(d.get());
        // The name alone does not settle it: the record must also belong to the host of the VM, as
        // the file check below asks that same host.
        if (!record || d->m_name != store || record->m_morHost.value != vm.m_morHost.value)
            continue;
        std::vector<std::pair<int, std::wstring>> entries;
        // The parent is listed to learn whether the folder exists. If the listing fails, the
        // proposal stays as it was.
        if (!esx->GetBrowser(d, parent, entries))
            return;
        for (const auto& [kind, entry] : entries)
            if (kind == 0 && entry == name) {
                // Only here can the path change; every other way out leaves the caller's proposal
                // untouched.
                CheckFileESX(converter, vm.m_morHost.value).CheckFileExistance(path);
                return;
            }
        return;
    }
}

class CPPOutputVM : public ICPPage, public ICPPTree {
public:
    CPPOutputVM() : ICPPage(IDD_OUTPUT_VM, eOutputVM) { }

    void setTexts() override
    {
        // The tree object has to be attached to its control before the image lists, and later the
        // items, can be put into it.
        m_tree.SubclassDlgItem(IDC_OUTPUT_TREE, this);
        initImageLists(m_tree);
        SetDlgItemText(IDC_OUTPUT_NEW_VM, Phrase("IDS_CONVERTER_ATACH_CREATE_NEW_VM").c_str());
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetButtons(sheet, PSWIZB_BACK);
        SetButtonCaption(sheet, PSWIZB_NEXT,
                         RunsVmLoop(sheet.m_state.m_target) ? "IDS_NEXT_BUTTON_CAPTION" : "IDS_CONVERT_BUTTON_CAPTION");
        SetHeaderTitle(sheet, "IDS_CONVERTER_ATACH_TITLE");
        m_newItem = nullptr;
        sheet.m_state.m_vecOutputVMs.clear();
        CWaitCursor wait;
        fillTree(m_tree, sheet.m_state.m_pConverterOutput, false);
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
        HTREEITEM item = m_tree.GetSelectedItem();
        if (item && IsVMImage(ItemImage(m_tree, item))) {
            VMEntry entry = getVMEntry(int(m_tree.GetItemData(item)));
            if (RunsVmLoop(st.m_target)) {
                if (auto vm = std::dynamic_pointer_cast<KVM_VM>(entry.m_vm)) {
                    auto disk = std::make_shared<KVMHardDisk>();
                    disk->m_fileName = vm->m_name;
                    disk->m_storageDomain = vm->m_storageDomain;
                    disk->m_allocatedSize = st.m_ullInputSize;
                    disk->m_provisioning = 2;
                    disk->m_isOsDisk = std::none_of(vm->m_disks.begin(), vm->m_disks.end(),
                                                    [](const auto& d) { return d && d->m_isOsDisk; });
                    disk->m_sparse = false;
                    vm->m_disks = {disk};
                    st.m_vecOutputVMs.push_back(entry);
                    return eOptionsOvirt;
                }
            } else if (!entry.m_name.empty() && entry.m_vm) {
                st.m_outputVM = entry;
                if (entry.m_name.rfind(L"newVM-{", 0) == 0)
                    st.m_outputVM.m_name.clear();
                sheet.m_flow.outputVmChosen = !st.m_outputVM.m_name.empty();
                if (const Platform* row = FindPlatformOf(st.m_target);
                    row != nullptr && st.m_target == row->DiskEnd()) {
                    if (row->vmDiskImage != IMAGE_TYPE_UNKNOWN) {
                        st.m_outputImageFormat = row->vmDiskImage;
                        sheet.m_flow.outputFormat = int(row->vmDiskImage);
                    }
                    if (row->vmDiskKeepsInputPath)
                        st.m_strOutputPath = st.m_strInputPath;
                    if (int page = DiskOptionsPage(row->records); page != 0)
                        return page;
                }
            }
        }
        report_error(LogLevel::Error, -1, "ERROR: CPPOutputVM::onNext: Error select vm");
        return m_pageId;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (LOWORD(wParam) == IDC_OUTPUT_NEW_VM && HIWORD(wParam) == BN_CLICKED)
            OnButtonBrowseClick();
        return ICPPage::OnCommand(wParam, lParam);
    }
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr && hdr->idFrom == IDC_OUTPUT_TREE && hdr->code == TVN_SELCHANGED) {
            auto* tv = reinterpret_cast<NMTREEVIEW*>(lParam);
            // Items at the top are hosts and cannot be converted into, so Next needs a selected
            // item that has a parent.
            if (CPS_Dux_Converter* sheet = Sheet())
                SetButtons(*sheet, tv->itemNew.hItem && m_tree.GetParentItem(tv->itemNew.hItem)
                                       ? PSWIZB_BACK | PSWIZB_NEXT
                                       : PSWIZB_BACK);
        }
        return ICPPage::OnNotify(wParam, lParam, result);
    }

private:
    void OnButtonBrowseClick()
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet)
            return;
        ConvertJobState& st = sheet->m_state;
        NewVmSource source;
        source.mode = IConfigNewVM::MODE_DISK;
        source.disk.usedBytes = st.m_ullInputUsedSize;
        source.disk.capacity = st.m_ullInputSize;
        source.disk.path = st.m_strInputPath.c_str();
        auto dlg = MakeNewVmDialog(st.m_target, st.m_pConverterOutput, source);
        if (!dlg || dlg->DoModal() != IDOK)
            return;
        std::shared_ptr<VM> vm;
        dlg->GetConfigVM(vm);
        if (!vm)
            return;
        st.m_outputVM = {L"", vm};
        HTREEITEM host = nullptr;
        for (HTREEITEM root = m_tree.GetRootItem(); root; root = m_tree.GetNextSiblingItem(root))
            if (SameNoCase(std::wstring(m_tree.GetItemText(root).GetString()), HostNameOf(*vm))) {
                host = root;
                break;
            }
        if (!host) {
            if (!HostNameOf(*vm).empty())
                host = insertRootItem(m_tree, HostNameOf(*vm));
            else if (auto first = getFirstHost())
                host = insertRootItem(m_tree, first->m_name);
        }
        std::wstring key;
        if (!NewVmKey(key)) {
            report_error(LogLevel::Error, -1, "ERROR: CPPOutputVM::OnButtonBrowseClick: CoCreateGuid is fail - 0x%x",
                         0);
            return;
        }
        if (m_newItem)
            m_tree.DeleteItem(m_newItem);
        m_newItem = insertVMItem(m_tree, host ? host : TVI_ROOT, key, vm);
        if (host)
            m_tree.Expand(host, TVE_EXPAND);
        m_tree.SelectItem(m_newItem);
        m_tree.SetFocus();
        SetButtons(*sheet, PSWIZB_BACK | PSWIZB_NEXT);
    }

    CTreeCtrlExt m_tree;
    // The item of the VM last described in the dialog, null if there is none since the page was
    // last entered.
    HTREEITEM m_newItem = nullptr;
};

class CPPSelectFolder : public ICPPage {
public:
    CPPSelectFolder() : ICPPage(IDD_SELECT_FOLDER_PAGE, eSelectFolder) { }

    void setTexts() override
    {
        SetDlgItemText(IDC_SF_NAME_LABEL, Phrase("IDS_CONVERTER_FILE_FILENAME").c_str());
        SetDlgItemText(IDC_SF_INFO_LABEL, Phrase("IDS_CONVERTER_FILE_FILEINFO").c_str());
        SetDlgItemText(IDC_SF_INFO, Phrase("IDS_CONVERTER_FILE_NOINFO").c_str());
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        CWaitCursor wait;
        ConvertJobState& st = sheet.m_state;
        const uint64_t needed = Needed(st);
        std::wstring info = Phrase("IDS_CONVERTER_OUTPUT_SERVER_SIZE") + FormatByteSize(needed) + L"\r\n";
        GetDlgItem(IDC_SF_BROWSE)->EnableWindow(TRUE);
        GetDlgItem(IDC_SF_PATH)->EnableWindow(TRUE);
        st.m_strOutputPath.clear();
        if (sheet.m_history.LastMove() == 1) {
            st.m_strOutputPath = Proposal(st);
            SetDlgItemText(IDC_SF_PATH, st.m_strOutputPath.c_str());
        } else {
            CString shown;
            GetDlgItemText(IDC_SF_PATH, shown);
            st.m_strOutputPath = shown.GetString();
        }
        m_vecDatastores.clear();
        if (st.m_pConverterOutput && !st.m_pConverterOutput->GetDatastoreListInfo(m_vecDatastores)) {
            std::wstring error;
            if (st.m_pConverterOutput->GetLastError(error))
                report_error(LogLevel::Error, -1, "ERROR: CPPSelectFolder::onActive: GetDatastoreInfo fail - %s",
                             ToUtf8(error).c_str());
        }
        if (sheet.m_history.LastMove() == 1 && FolderOf(st.m_target) == TargetFolder::Datastore &&
            !st.m_strOutputPath.empty())
            if (auto* vm = dynamic_cast<VM_ESX*>(st.m_outputVM.m_vm.get())) {
                FreeEsxiName(st.m_pConverterOutput, *vm, m_vecDatastores, st.m_strOutputPath);
                SetDlgItemText(IDC_SF_PATH, st.m_strOutputPath.c_str());
            }
        if (st.m_strOutputPath.empty()) {
            SetButtons(sheet, PSWIZB_BACK);
        } else {
            const uint64_t free = getDatastoreFree();
            SetButtons(sheet, free < needed ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
            info += Phrase("IDS_CONVERTER_OUTPUT_SERVER_FREE") + FormatByteSize(free);
        }
        SetDlgItemText(IDC_SF_INFO, info.c_str());
        SetButtonCaption(sheet, PSWIZB_NEXT, "IDS_CONVERT_BUTTON_CAPTION");
        SetHeaderTitle(sheet, "IDS_CONVERTER_OUTPUT_SERVER_TITLE");
    }

    int onNext(CPS_Dux_Converter&) override { return eConverting; }

    LRESULT OnWizardBack() override
    {
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtonCaption(*sheet, PSWIZB_NEXT, "IDS_NEXT_BUTTON_CAPTION");
        return ICPPage::OnWizardBack();
    }

    // Free bytes of the datastore named by m_strDatastore, compared without regard to case. An
    // unknown name gives 0 and so counts as a full datastore.
    uint64_t getDatastoreFree() const
    {
        for (const auto& d : m_vecDatastores) {
            if (!d || !SameNoCase(d->m_name, m_strDatastore))
                continue;
            if (auto* esx = dynamic_cast<const DatastoreESX*>(d.get()))
                return esx->m_freeSpace;
            if (auto* hv = dynamic_cast<const DatastoreHyperV*>(d.get()))
                return hv->m_freeSpace;
        }
        return 0;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (LOWORD(wParam) == IDC_SF_BROWSE && HIWORD(wParam) == BN_CLICKED)
            OnButtonBrowseClick();
        return ICPPage::OnCommand(wParam, lParam);
    }

private:
    static uint64_t Needed(const ConvertJobState& st)
    {
        return OutputNeededBytes(st.m_outputImageFormat, st.m_ullInputSize, st.m_ullInputUsedSize);
    }

    // The extension for an output image format, with its dot. An empty result means that the
    // format has no file on these hosts; both callers log that and give up.
    static std::wstring Extension(int format)
    {
        switch (format) {
        case 7:
        case 8: return L".vhd";
        case 9:
        case 10:
        case 11:
        case 12: return L".vhdx";
        case 17:
        case 18: return L".vmdk";
        default: return L"";
        }
    }

    std::wstring getFileName(const ConvertJobState& st)
    {
        const std::wstring ext = Extension(st.m_outputImageFormat);
        if (ext.empty()) {
            report_error(LogLevel::Error, -1, "ERROR: CPPSelectFolder::getFileName: Invalid m_outputImageFormat - %d",
                         int(st.m_outputImageFormat));
            return L"";
        }
        std::wstring base;
        if (st.m_source == ConvertEnd::Local(Kind::Volume)) {
            base = L"HardDiskVolume";
        } else if (st.m_source == ConvertEnd::Local(Kind::PhysicalDisk)) {
            base = L"HardDisk";
        } else {
            base = st.m_strInputPath;
            const size_t sep = base.find_last_of(L"/\\");
            if (sep != std::wstring::npos)
                base = base.substr(sep + 1);
            else if (!base.empty() && base[0] == L'[')
                if (size_t close = base.find(L"] "); close != std::wstring::npos)
                    base = base.substr(close + 2);
            if (size_t dot = base.rfind(L'.'); dot != std::wstring::npos)
                base.erase(dot);
        }
        return base + ext;
    }

    std::wstring Proposal(const ConvertJobState& st)
    {
        const VMEntry& target = st.m_outputVM;
        const bool existing = !target.m_name.empty();
        if (FolderOf(st.m_target) == TargetFolder::Datastore) {
            auto* vm = dynamic_cast<VM_ESX*>(target.m_vm.get());
            if (!vm)
                return L"";
            m_strDatastore = vm->m_datastoreName;
            std::wstring path = vm->m_datastorePath;
            if (existing) {
                const size_t slash = path.rfind(L'/');
                if (slash != std::wstring::npos && slash >= 1)
                    path = path.substr(0, slash + 1);
                else
                    path = L"[" + vm->m_datastoreName + L"] " + vm->m_name + L"/";
            } else {
                path += vm->m_name + L"/";
            }
            return path + getFileName(st);
        }
        if (FolderOf(st.m_target) == TargetFolder::HostFolder) {
            auto* vm = dynamic_cast<VM_HyperV*>(target.m_vm.get());
            if (!vm)
                return L"";
            if (existing) {
                if (!vm->m_isExisting && vm->m_detailsLoader)
                    vm->m_detailsLoader();
                if (!vm->m_isExisting)
                    return L"";
                m_strDatastore = vm->m_rootFolder.substr(0, 3);
                return vm->m_rootFolder + L"\\Virtual Hard Disks\\" + getFileName(st);
            }
            m_strDatastore = vm->m_rootFolder.substr(0, 3);
            return vm->m_rootFolder + vm->m_name + L"\\Virtual Hard Disks\\" + getFileName(st);
        }
        return L"";
    }

    void OnButtonBrowseClick()
    {
        CPS_Dux_Converter* sheet = Sheet();
        if (!sheet)
            return;
        ConvertJobState& st = sheet->m_state;
        const std::wstring ext = Extension(st.m_outputImageFormat);
        if (ext.empty()) {
            report_error(LogLevel::Error, -1,
                         "ERROR: CPPSelectFolder::OnButtonBrowseClick: Invalid m_outputImageFormat - %d",
                         int(st.m_outputImageFormat));
            return;
        }
        const std::wstring fileName = getFileName(st);
        FolderRoots roots;
        std::vector<std::shared_ptr<Datastore>> offered;
        auto add = [&](const std::shared_ptr<Datastore>& d, uint64_t capacity, uint64_t free) {
            roots[d->m_name] = {Phrase("IDS_CONVERTER_FILE_FULL") + FormatByteSize(capacity),
                                Phrase("IDS_CONVERTER_FILE_FREE") + FormatByteSize(free)};
            offered.push_back(d);
        };
        std::unique_ptr<ISelectFolderDlg> picker;
        if (FolderOf(st.m_target) == TargetFolder::Datastore) {
            if (auto* vm = dynamic_cast<VM_ESX*>(st.m_outputVM.m_vm.get()))
                for (const auto& d : m_vecDatastores)
                    if (auto* esx = dynamic_cast<DatastoreESX*>(d.get());
                        esx && esx->m_morHost.value == vm->m_morHost.value)
                        add(d, esx->m_capacity, esx->m_freeSpace);
            picker = std::make_unique<ESXiSelectFolderDlg>(&roots, st.m_pConverterOutput, fileName, ext, offered);
        } else if (FolderOf(st.m_target) == TargetFolder::HostFolder) {
            for (const auto& d : m_vecDatastores)
                if (auto* hv = dynamic_cast<DatastoreHyperV*>(d.get()))
                    add(d, hv->m_capacity, hv->m_freeSpace);
            picker = std::make_unique<HyperVSelectFolderDlg>(&roots, st.m_pConverterOutput, fileName, ext);
        } else {
            report_error(LogLevel::Error, -1,
                         "ERROR: CPPSelectFolder::OnButtonBrowseClick: Invalid m_eOutputConvertType - %d",
                         EndNumber(st.m_target));
            return;
        }
        if (picker->DoModal() != IDOK)
            return;
        std::wstring path, root;
        picker->getResult(path, root);
        m_strDatastore = root;
        if (FolderOf(st.m_target) == TargetFolder::Datastore) {
            std::replace(path.begin(), path.end(), L'\\', L'/');
            st.m_strOutputPath = L"[" + root + L"] " + path;
        } else {
            st.m_strOutputPath = root + path;
        }
        SetDlgItemText(IDC_SF_PATH, st.m_strOutputPath.c_str());
        const uint64_t needed = Needed(st), free = getDatastoreFree();
        const std::wstring info = Phrase("IDS_CONVERTER_OUTPUT_SERVER_SIZE") + L" " + FormatByteSize(needed) + L"\r\n" +
                                  Phrase("IDS_CONVERTER_OUTPUT_SERVER_FREE") + L" " + FormatByteSize(free);
        SetDlgItemText(IDC_SF_INFO, info.c_str());
        SetButtons(*sheet, free < needed ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
    }

    std::vector<std::shared_ptr<Datastore>> m_vecDatastores;
    // A datastore's name for ESXi, a drive root such as "D:\" for Hyper-V.
    std::wstring m_strDatastore;
};

void RegisterTargetTemplates()
{
    // The templates are registered once per process; for a later sheet the call does nothing.
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    const DWORD page = WS_CHILD | DS_SHELLFONT;
    mfc::RegisterDialog(
        {IDD_OUTPUT_VM,
         page,
         0,
         0,
         317,
         246,
         L"",
         L"MS Shell Dlg",
         8,
         {
             CONTROL(L"", IDC_OUTPUT_TREE, WC_TREEVIEW,
                     TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 4,
                     303, 212),
             PUSHBUTTON(L"", IDC_OUTPUT_NEW_VM, 180, 222, 130, 14, WS_TABSTOP),
         }});
    // The path field is read-only, so the user can change the path only through the picker, which
    // sets m_strDatastore along with it.
    mfc::RegisterDialog({IDD_SELECT_FOLDER_PAGE,
                         page,
                         0,
                         0,
                         317,
                         246,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             LTEXT(L"", IDC_SF_NAME_LABEL, 7, 8, 300, 10),
                             EDITTEXT(IDC_SF_PATH, 7, 20, 278, 14, ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP),
                             PUSHBUTTON(L"...", IDC_SF_BROWSE, 288, 20, 22, 14, WS_TABSTOP),
                             LTEXT(L"", IDC_SF_INFO_LABEL, 7, 44, 300, 10),
                             EDITTEXT(IDC_SF_INFO, 7, 56, 303, 60, ES_MULTILINE | ES_READONLY | WS_TABSTOP),
                         }});
}

} // namespace

void AddTargetPages(CPS_Dux_Converter& sheet)
{
    // The pages name their templates by id, so the templates are registered before the pages are
    // made.
    RegisterTargetTemplates();
    // The slots are the same ids that onNext returns to choose the next page.
    sheet.m_pages[eOutputVM] = new CPPOutputVM;
    sheet.m_pages[eSelectFolder] = new CPPSelectFolder;
}
