/*
 * Lets the user choose a target folder in a tree whose branches are listed on demand from an ESXi
 * host, a Hyper-V host or a map of Azure groups. The base dialog builds the roots, reacts to
 * expansion and selection and collects the result, while the derived dialogs supply OnInit for the
 * connection and FillItemExpanded for the listing. An item's data is shared state: 0 means not yet
 * listed, 1 means listed. OnInit has to run before the first item is selected, because that
 * selection already lists a branch. The Pick functions at the end run a dialog modally and split
 * its result into root and path.
 */
#include "dux/app/FolderPickers.h"
#include "dux/app/PageKit.h"

#include "dux/app/AppIcons.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/kit/IVMConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <mfc_resource.h>

#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <cwctype>

using namespace VMConverter;

namespace {

// Indexes into the dialog's image list, so they must follow the order in which OnInitDialog adds
// the icons. The image also tells the handlers whether an item is a root, a folder or a file.
enum { kRoot = 0, kFolder = 1, kFolderOpen = 2, kFile = 3 };

// Returns -1 for a null item or a failed query, which matches no kind, so callers can compare the
// result directly.
int ImageOf(CTreeCtrl& tree, HTREEITEM item)
{
    int image = -1, selected = -1;
    return item && tree.GetItemImage(item, image, selected) ? image : -1;
}

} // namespace

// Registers the dialog's layout under its id in code. The constructor calls it, so the template
// exists before DoModal needs it, and the static flag keeps later dialogs from registering it
// again.
void RegisterFolderPickerTemplate()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    mfc::RegisterDialog({IDD_SELECT_FOLDER,
                         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT,
                         0,
                         0,
                         299,
                         247,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             CONTROL(L"", IDC_FOLDER_TREE, WC_TREEVIEW,
                                     TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
                                         TVS_FULLROWSELECT | WS_BORDER | WS_TABSTOP,
                                     7, 7, 285, 160),
                             LTEXT(L"", IDC_FOLDER_FULL, 7, 172, 285, 10),
                             LTEXT(L"", IDC_FOLDER_FREE, 7, 184, 285, 10),
                             LTEXT(L"", IDC_FOLDER_NAME_LABEL, 7, 202, 60, 10),
                             EDITTEXT(IDC_FOLDER_NAME, 70, 200, 222, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                             DEFPUSHBUTTON(L"OK", IDOK, 188, 226, 50, 14, WS_TABSTOP),
                             PUSHBUTTON(L"Cancel", IDCANCEL, 242, 226, 50, 14, WS_TABSTOP),
                         }});
}

// The roots and the converter are kept as pointers, so both must outlive the dialog.
ISelectFolderDlg::ISelectFolderDlg(const FolderRoots* roots, IVMConverter* converter, const std::wstring& fileName,
                                   const std::wstring& extension)
    : CDialog(IDD_SELECT_FOLDER), m_pRoots(roots), m_pConverter(converter), m_strFileName(fileName),
      m_pExtension(extension)
{
    RegisterFolderPickerTemplate();
}

// Works from members alone, so it can be called after DoModal has returned and the controls are
// gone. With path "vm\disks", name "disk.vmdk" and extension ".vmdk", the name is cut to "disk"
// and the result is "vm\disks\disk.vmdk"; directly under a root it is "disk.vmdk". If the name or
// the extension is empty, the folder path is returned alone.
void ISelectFolderDlg::getResult(std::wstring& path, std::wstring& root) const
{
    path = m_strPath;
    if (!m_strFileName.empty() && !m_pExtension.empty()) {
        std::wstring name = m_strFileName;
        // Cutting at the last dot keeps the extension from being doubled, while earlier dots stay:
        // "a.b.vmdk" becomes "a.b".
        if (size_t dot = name.rfind(L'.'); dot != std::wstring::npos)
            name.erase(dot);
        path += (path.empty() ? L"" : L"\\") + name + m_pExtension;
    }
    root = m_strRoot;
}

void ISelectFolderDlg::EnableOk(bool on)
{
    if (CWnd* ok = GetDlgItem(IDOK))
        ok->EnableWindow(on);
}

BOOL ISelectFolderDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    {
        // The cursor's scope covers OnInit, which may have to log on to a remote host. This must
        // come before the tree is filled, as listing the first root relies on what OnInit
        // prepares, such as the Hyper-V share root.
        CWaitCursor wait;
        OnInit();
    }
    SetDlgItemText(IDC_FOLDER_FULL, L"Full size: ~");
    SetDlgItemText(IDC_FOLDER_FREE, L"Free space: ~");
    RegisterAppIcons();
    CWinApp* app = AfxGetApp();
    m_imageList.Create(16, 16, ILC_COLOR32, 0, 4);
    // The order of the ids fixes the image indexes, so it must match kRoot, kFolder, kFolderOpen
    // and kFile.
    for (UINT id : {IDI_TREE_HOST, IDI_TREE_FOLDER, IDI_TREE_FOLDER_OPEN, IDI_TREE_FILE})
        m_imageList.Add(app ? app->LoadIcon(id) : ::LoadIconW(nullptr, MAKEINTRESOURCEW(id)));
    CTreeCtrl& tree = *Tree();
    // The tree uses the list without owning it, which is why the list is a member that lives as
    // long as the dialog.
    tree.SetImageList(&m_imageList, TVSIL_NORMAL);
    if (m_pRoots)
        for (const auto& [name, texts] : *m_pRoots) {
            // Each root gets a placeholder child, so that the tree draws an expand button before
            // anything has been listed.
            HTREEITEM root = tree.InsertItem(name.c_str(), kRoot, kRoot, TVI_ROOT);
            tree.InsertItem(L"", kFolder, kFolder, root);
            tree.SetItemData(root, 0);
        }
    if (FileMode()) {
        SetWindowText(Phrase("IDS_CONVERTER_SELECT_FOLDER_TITLE").c_str());
        SetDlgItemText(IDC_FOLDER_NAME_LABEL, Phrase("IDS_CONVERTER_FILE_FILENAME").c_str());
        SetDlgItemText(IDC_FOLDER_NAME, m_strFileName.c_str());
    } else {
        SetWindowText(Phrase("IDS_CONVERTER_SELECT_FOLDER_VM_TITLE").c_str());
        GetDlgItem(IDC_FOLDER_NAME_LABEL)->ShowWindow(SW_HIDE);
        GetDlgItem(IDC_FOLDER_NAME)->ShowWindow(SW_HIDE);
    }
    SetDlgItemText(IDOK, Phrase("IDS_CONVERTER_SELECT_FOLDER_OK").c_str());
    SetDlgItemText(IDCANCEL, Phrase("IDS_CONVERTER_SELECT_FOLDER_CANCEL").c_str());
    // Selecting the item sends TVN_SELCHANGED, so OnNotify lists the first root and sets the path
    // before the user has clicked anything. Without a root there is nothing to choose and OK is
    // disabled.
    if (HTREEITEM first = tree.GetFirstVisibleItem())
        tree.SelectItem(first);
    else
        EnableOk(false);
    return TRUE;
}

// Lists one branch through the derived dialog. A first child without text is the placeholder and
// goes first, so an empty folder also loses its expand button.
void ISelectFolderDlg::Fill(CTreeCtrl& tree, HTREEITEM item)
{
    if (HTREEITEM placeholder = tree.GetChildItem(item); placeholder && tree.GetItemText(placeholder).IsEmpty())
        tree.DeleteItem(placeholder);
    FillItemExpanded(&tree, item, m_pExtension);
    // Set whatever the listing yielded, so a failed or empty branch is not asked for again while
    // the dialog is open.
    tree.SetItemData(item, 1);
}

BOOL ISelectFolderDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr && hdr->idFrom == IDC_FOLDER_TREE) {
        auto* tv = reinterpret_cast<NMTREEVIEW*>(lParam);
        CTreeCtrl& tree = *Tree();
        HTREEITEM item = tv->itemNew.hItem;
        if (hdr->code == TVN_ITEMEXPANDED && item) {
            CWaitCursor wait;
            // The notification comes for collapsing as well as expanding, so the item's current
            // state decides which icon it gets. Roots keep their own icon, since just the two
            // folder images are swapped.
            const bool expanded = tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED;
            const int image = ImageOf(tree, item);
            if (expanded) {
                if (image == kFolder)
                    tree.SetItemImage(item, kFolderOpen, kFolderOpen);
                if (tree.GetItemData(item) == 0)
                    Fill(tree, item);
            } else if (image == kFolderOpen) {
                tree.SetItemImage(item, kFolder, kFolder);
            }
            *result = 0;
            return TRUE;
        }
        if (hdr->code == TVN_SELCHANGED && item) {
            if (ImageOf(tree, item) == kFile) {
                // A file cannot be a target folder.
                EnableOk(false);
            } else {
                const bool expanded = tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED;
                // A branch is listed on selection too, because updateSelection compares the file
                // name with the children. A placeholder left in place would also be compared
                // there. A later expansion finds the data at 1 and does not list again.
                if (!expanded && tree.GetItemData(item) == 0) {
                    CWaitCursor wait;
                    Fill(tree, item);
                }
                updateSelection(tree, item);
            }
            *result = 0;
            return TRUE;
        }
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

BOOL ISelectFolderDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_FOLDER_NAME && HIWORD(wParam) == EN_CHANGE)
        OnEnChangeFileName();
    return CDialog::OnCommand(wParam, lParam);
}

// Runs on each edit of the name. The text is stored before it is checked, so m_strFileName follows
// the box even while the name is not acceptable.
void ISelectFolderDlg::OnEnChangeFileName()
{
    CString text;
    GetDlgItemText(IDC_FOLDER_NAME, text);
    m_strFileName = text.GetString();
    const std::wstring& name = m_strFileName;
    const std::wstring& ext = m_pExtension;
    // The name must end in the extension, with the same case: for ".vhdx", "disk.vhdx" passes and
    // "disk.VHDX" does not. The size test must precede compare, since otherwise the unsigned
    // subtraction would wrap for a name shorter than the extension.
    bool valid =
        !name.empty() && name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
    // Characters beyond ASCII and those Windows forbids in file names are refused.
    for (wchar_t c : name)
        if (c > 127 || std::wstring(L"\"*/:<>?\\|").find(c) != std::wstring::npos)
            valid = false;
    if (!valid) {
        EnableOk(false);
        return;
    }
    CTreeCtrl& tree = *Tree();
    HTREEITEM selected = tree.GetSelectedItem();
    // Also the case while OnInitDialog puts the first name into the box, before the tree has a
    // selection.
    if (!selected)
        return;
    // The new name may clash with a child of the selected folder, or no longer clash, so the
    // selection is evaluated again.
    if (ImageOf(tree, selected) == kFile)
        EnableOk(false);
    else
        updateSelection(tree, selected);
}

// Decides whether the selected folder can be accepted and records its path. On a name clash it
// returns early, leaving the path of the earlier selection in place with OK disabled.
void ISelectFolderDlg::updateSelection(CTreeCtrl& tree, HTREEITEM item)
{
    for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
        if (SameNoCase(std::wstring(tree.GetItemText(child).GetString()), m_strFileName)) {
            EnableOk(false); // the folder already holds a file of that name
            return;
        }
    EnableOk(true);
    m_strPath.clear();
    m_strRoot.clear();
    std::vector<std::wstring> parts;
    HTREEITEM top = item;
    // Walking up from the item and inserting at the front gives the names from the top down. For
    // ds1 > vm > disks the parts are "ds1", "vm", "disks", so the root is "ds1" and the path
    // "vm\disks".
    for (HTREEITEM i = item; i; i = tree.GetParentItem(i)) {
        parts.insert(parts.begin(), std::wstring(tree.GetItemText(i).GetString()));
        top = i;
    }
    m_strRoot = tree.GetItemText(top).GetString();
    // Starts at 1 because the root is returned separately; with the root itself selected the path
    // stays empty.
    for (size_t k = 1; k < parts.size(); ++k)
        m_strPath += (k > 1 ? L"\\" : L"") + parts[k];
    // The map is keyed by the root's text, and its pair holds the ready-made lines for full size
    // and free space.
    if (m_pRoots)
        if (auto it = m_pRoots->find(m_strRoot); it != m_pRoots->end()) {
            SetDlgItemText(IDC_FOLDER_FULL, it->second.first.c_str());
            SetDlgItemText(IDC_FOLDER_FREE, it->second.second.c_str());
        }
}

// Unlike m_strPath, this path includes the root's text, which the listings need to find the
// datastore or drive: with "/" it gives "ds1/vm/disks".
std::wstring ISelectFolderDlg::PathOf(CTreeCtrl& tree, HTREEITEM item, const wchar_t* sep)
{
    std::wstring path;
    for (HTREEITEM i = item; i; i = tree.GetParentItem(i))
        path = std::wstring(tree.GetItemText(i).GetString()) + (path.empty() ? L"" : sep + path);
    return path;
}

// The placeholder and the 0 belong together: one makes the folder expandable, the other makes the
// first expansion or selection call Fill.
void ISelectFolderDlg::InsertFolder(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& name)
{
    HTREEITEM folder = tree.InsertItem(name.c_str(), kFolder, kFolder, parent);
    tree.InsertItem(L"", kFolder, kFolder, folder);
    tree.SetItemData(folder, 0);
}

// A file gets no placeholder, so it shows no expand button.
void ISelectFolderDlg::InsertFile(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& name)
{
    tree.InsertItem(name.c_str(), kFile, kFile, parent);
}

// ------------------------------------------------------------ ESXi

ESXiSelectFolderDlg::ESXiSelectFolderDlg(const FolderRoots* roots, IVMConverter* converter,
                                         const std::wstring& fileName, const std::wstring& extension,
                                         std::vector<std::shared_ptr<Datastore>> datastores)
    : ISelectFolderDlg(roots, converter, fileName, extension), m_vecDatastores(std::move(datastores))
{ }

bool ESXiSelectFolderDlg::OnInit()
{
    if (!m_pConverter) {
        report_error(LogLevel::Error, -1, "ERROR: ESXiSelectFolderDlg::OnInit: Converter is null");
        return false;
    }
    // The picker browses the datastores through the ESXi client.
    if (dynamic_cast<ESXIConverter*>(m_pConverter) == nullptr) {
        report_error(LogLevel::Error, -1, "ERROR: ESXiSelectFolderDlg::OnInit: getType is not ESXI");
        return false;
    }
    return true;
}

// Repeats the checks of OnInit, because OnInitDialog opens the dialog whatever OnInit returned.
// The extension is not used here, so files of other types are listed too.
void ESXiSelectFolderDlg::FillItemExpanded(CTreeCtrl* tree, HTREEITEM item, const std::wstring&)
{
    if (!tree) {
        report_error(LogLevel::Warning, -1, "WARNING: ESXiSelectFolderDlg::FillItemExpanded: tree is null");
        return;
    }
    if (!item) {
        report_error(LogLevel::Warning, -1, "WARNING: ESXiSelectFolderDlg::FillItemExpanded: itemExpanded is null");
        return;
    }
    if (!m_pConverter) {
        report_error(LogLevel::Error, -1, "ERROR: ESXiSelectFolderDlg::FillItemExpanded: Converter is null");
        return;
    }
    auto* esx = dynamic_cast<ESXIConverter*>(m_pConverter);
    if (!esx) {
        report_error(LogLevel::Error, -1, "ERROR: ESXiSelectFolderDlg::FillItemExpanded: getType is not ESXI");
        return;
    }
    const std::wstring path = PathOf(*tree, item, L"/");
    if (path.empty()) {
        report_error(LogLevel::Warning, -1, "WARNING: ESXiSelectFolderDlg::FillItemExpanded: path is empty");
        return;
    }
    // Splits at the first slash: "ds1/vm/disks" gives datastore "ds1" and rest "vm/disks", browsed
    // as "[ds1] vm/disks". The datastore's top level is browsed as "[ds1]".
    const size_t slash = path.find(L'/', 1);
    const std::wstring datastore = slash == std::wstring::npos ? path : path.substr(0, slash);
    const std::wstring rest = slash == std::wstring::npos ? L"" : path.substr(slash + 1);
    const std::wstring browse = L"[" + datastore + L"]" + (rest.empty() ? L"" : L" " + rest);
    // Records are matched by exact name, so the keys of the roots map must equal the datastores'
    // m_name for a branch to show anything.
    for (const auto& record : m_vecDatastores) {
        if (!record || record->m_name != datastore)
            continue;
        std::vector<std::pair<int, std::wstring>> entries;
        if (!esx->GetBrowser(record, browse, entries))
            continue;
        // Kind 0 is a folder and 1 a file; entries of another kind are left out.
        for (const auto& [kind, name] : entries) {
            if (kind == 0)
                InsertFolder(*tree, item, name);
            else if (kind == 1)
                InsertFile(*tree, item, name);
        }
    }
}

// ------------------------------------------------------------ Hyper-V

bool HyperVSelectFolderDlg::OnInit()
{
    if (!m_pConverter) {
        report_error(LogLevel::Error, -1, "ERROR: HyperVSelectFolderDlg::OnInit: Converter is null");
        return false;
    }
    // The picker browses the host's shares with the Hyper-V connection's account.
    if (dynamic_cast<HyperVConverter*>(m_pConverter) == nullptr) {
        report_error(LogLevel::Error, -1, "ERROR: HyperVSelectFolderDlg::OnInit: getType is not HYPER_V");
        return false;
    }
    auto info = std::dynamic_pointer_cast<ConnectHyperV>(m_pConverter->GetConnectInfo());
    if (!info)
        return false;
    m_strShareRoot = L"\\\\" + info->m_host;
    // Without a full set of credentials no connection is added, and the listing runs with the
    // access the process already has.
    if (info->m_user.empty() || info->m_password.empty())
        return true;
    std::wstring user = info->m_user;
    // A leading ".\", which means the local machine, is removed: ".\admin" is sent as "admin". The
    // size test leaves a bare ".\" as it is.
    if (user.size() > 2 && user.compare(0, 2, L".\\") == 0)
        user.erase(0, 2);
    NETRESOURCEW resource{};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = m_strShareRoot.data();
    // CONNECT_TEMPORARY keeps Windows from remembering the connection for the next logon.
    const DWORD result = WNetAddConnection2W(&resource, info->m_password.c_str(), user.c_str(), CONNECT_TEMPORARY);
    if (result == 0) {
        // Tells the destructor that there is a connection to withdraw; it uses m_strShareRoot
        // again, so that string must not change in between.
        m_connectionAdded = true;
        return true;
    }
    const std::string root = ToUtf8(m_strShareRoot);
    DWORD code = 0;
    char text[512] = {}, provider[128] = {};
    // For this code the network provider holds the real error, which must be fetched on the same
    // thread. If that fails, the plain result is logged instead.
    if (result == ERROR_EXTENDED_ERROR && WNetGetLastErrorA(&code, text, sizeof text, provider, sizeof provider) == 0)
        report_error(LogLevel::Error, -1,
                     "ERROR: HyperVSelectFolderDlg::OnInit: WNetAddConnection2 %s fail - %s failed with code %ld; %s",
                     root.c_str(), provider, long(code), text);
    else
        report_error(LogLevel::Error, -1, "ERROR: HyperVSelectFolderDlg::OnInit: WNetAddConnection2 %s fail - %ld",
                     root.c_str(), long(result));
    return false;
}

HyperVSelectFolderDlg::~HyperVSelectFolderDlg()
{
    // Only the connection this dialog made is withdrawn, and without force:
    // a connection of the program's own logon, or one with open files, stays.
    if (m_connectionAdded)
        WNetCancelConnection2W(m_strShareRoot.c_str(), 0, FALSE);
}

// Lists one folder over the network. Folders are shown regardless of their names, files only when
// they have the wanted extension.
void HyperVSelectFolderDlg::FillItemExpanded(CTreeCtrl* tree, HTREEITEM item, const std::wstring& extension)
{
    if (!tree) {
        report_error(LogLevel::Warning, -1, "WARNING: HyperVSelectFolderDlg::FillItemExpanded: tree is null");
        return;
    }
    if (!item) {
        report_error(LogLevel::Warning, -1, "WARNING: HyperVSelectFolderDlg::FillItemExpanded: itemExpanded is null");
        return;
    }
    const std::wstring path = PathOf(*tree, item, L"\\");
    if (path.empty()) {
        report_error(LogLevel::Warning, -1, "WARNING: HyperVSelectFolderDlg::FillItemExpanded: path is empty");
        return;
    }
    // The drive's administrative share: \\host\D$\rest\*.*
    std::wstring rest = path.size() > 2 ? path.substr(2) : L"";
    // A root written as "D:\" leaves just a backslash after the drive part; dropping it avoids a
    // doubled separator in the pattern.
    if (!rest.empty() && rest.back() == L'\\')
        rest.pop_back();
    // The first character of the path is the drive letter and the colon is skipped: "D:\VMs\new"
    // on host "hv1" becomes "\\hv1\D$\VMs\new\*.*".
    std::wstring pattern = m_strShareRoot + L"\\" + path[0] + L"$" + rest + L"\\*.*";
    if (rest.empty())
        pattern = m_strShareRoot + L"\\" + path[0] + L"$\\*.*";
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(ToUtf8(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        report_error(LogLevel::Error, -1, "ERROR: HyperVSelectFolderDlg::FillItemExpanded: FindFirstFile - %ld",
                     long(GetLastError()));
        return;
    }
    do {
        const std::wstring name = FromUtf8(found.cFileName);
        if (name == L"." || name == L"..")
            continue;
        // The comparison is for equality, so a directory that is also hidden or system, for
        // instance, gets no folder item.
        if (found.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY)
            InsertFolder(*tree, item, name);
        // The part compared includes the dot, so the extension must be given with it, as in
        // ".vhdx". Case does not matter here.
        const size_t dot = name.rfind(L'.');
        if (!extension.empty() && dot != std::wstring::npos && SameNoCase(name.substr(dot), extension))
            InsertFile(*tree, item, name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // The search returns entries in the file system's order, so they are sorted by text once all
    // are inserted.
    tree->SortChildren(item);
}

// ------------------------------------------------------------ Azure

void AzureSelectFolderDlg::FillItemExpanded(CTreeCtrl* tree, HTREEITEM item, const std::wstring&)
{
    // Adds no children: the groups are the roots themselves. Fill has already removed the
    // placeholder, so a selected group ends up without an expand button.
    if (!tree)
        report_error(LogLevel::Warning, -1, "WARNING: AzureSelectFolderDlg::FillItemExpanded: tree is null");
    else if (!item)
        report_error(LogLevel::Warning, -1, "WARNING: AzureSelectFolderDlg::FillItemExpanded: itemExpanded is null");
}

// ------------------------------------------------------------ the new-VM dialogs' pickers

bool PickEsxiFolder(const std::vector<std::shared_ptr<DatastoreESX>>& datastores, const FolderRoots& texts,
                    IVMConverter* converter, std::wstring& datastore, std::wstring& folder)
{
    // The dialog takes base-class pointers, so the vector is rebuilt; the records themselves stay
    // shared with the caller.
    std::vector<std::shared_ptr<Datastore>> records(datastores.begin(), datastores.end());
    ESXiSelectFolderDlg dlg(&texts, converter, L"", L"", records);
    if (dlg.DoModal() != IDOK)
        return false;
    dlg.getResult(folder, datastore);
    // The dialog joins folders with backslashes, while datastore paths use slashes: "vm\disks"
    // becomes "vm/disks".
    std::replace(folder.begin(), folder.end(), L'\\', L'/');
    return true;
}

bool PickHyperVFolder(const FolderRoots& roots, IVMConverter* converter, std::wstring& volume, std::wstring& folder)
{
    HyperVSelectFolderDlg dlg(&roots, converter, L"", L"");
    if (dlg.DoModal() != IDOK)
        return false;
    // The volume is the text of the root and the folder the path below it, still with backslashes.
    // A network connection made by the dialog ends when dlg is destroyed on return.
    dlg.getResult(folder, volume);
    return true;
}

bool PickAzureGroup(const FolderRoots& groups, IVMConverter* converter, std::wstring& group)
{
    AzureSelectFolderDlg dlg(&groups, converter, L"", L"");
    // On Cancel the caller's group keeps its value.
    if (dlg.DoModal() != IDOK)
        return false;
    // Needed only to call getResult; the chosen group is the root's text, and the path is dropped.
    std::wstring path;
    dlg.getResult(path, group);
    return true;
}
