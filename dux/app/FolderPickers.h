// The folder pickers: modal dialogs that choose a folder, and in file mode a
// new file name in it, on the storage of a connected host (the datastores of
// an ESXi host, the drives of a Hyper-V host through its administrative
// shares) or one of a flat list of Azure resource groups.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VMConverter {
class Datastore;
class IVMConverter;
} // namespace VMConverter

#define IDD_SELECT_FOLDER 334
#define IDC_FOLDER_TREE 1043
#define IDC_FOLDER_FULL 1030
#define IDC_FOLDER_FREE 1031
#define IDC_FOLDER_NAME_LABEL 1029
#define IDC_FOLDER_NAME 1527

// Root name -> {full size line, free space line}.
using FolderRoots = std::map<std::wstring, std::pair<std::wstring, std::wstring>>;

class ISelectFolderDlg : public CDialog {
public:
    ISelectFolderDlg(const FolderRoots* roots, VMConverter::IVMConverter* converter, const std::wstring& fileName,
                     const std::wstring& extension);

    // After OK: the folder below the root (backslashes) with, in file mode,
    // the file name appended under the required extension; and the root.
    void getResult(std::wstring& path, std::wstring& root) const;
    bool FileMode() const { return !m_strFileName.empty() || !m_pExtension.empty(); }

    virtual bool OnInit() = 0;
    virtual void FillItemExpanded(CTreeCtrl* tree, HTREEITEM item, const std::wstring& extension) = 0;

protected:
    BOOL OnInitDialog() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void updateSelection(CTreeCtrl& tree, HTREEITEM item);
    CTreeCtrl* Tree() { return static_cast<CTreeCtrl*>(GetDlgItem(IDC_FOLDER_TREE)); }
    // The texts from the root down to the item joined by sep.
    static std::wstring PathOf(CTreeCtrl& tree, HTREEITEM item, const wchar_t* sep);
    static void InsertFolder(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& name);
    static void InsertFile(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& name);

    const FolderRoots* m_pRoots;
    VMConverter::IVMConverter* m_pConverter;
    CImageList m_imageList;
    std::wstring m_strFileName;
    std::wstring m_pExtension;
    std::wstring m_strPath;
    std::wstring m_strRoot;

private:
    void Fill(CTreeCtrl& tree, HTREEITEM item);
    void OnEnChangeFileName();
    void EnableOk(bool on);
};

class ESXiSelectFolderDlg : public ISelectFolderDlg {
public:
    ESXiSelectFolderDlg(const FolderRoots* roots, VMConverter::IVMConverter* converter, const std::wstring& fileName,
                        const std::wstring& extension, std::vector<std::shared_ptr<VMConverter::Datastore>> datastores);
    bool OnInit() override;
    void FillItemExpanded(CTreeCtrl* tree, HTREEITEM item, const std::wstring& extension) override;

private:
    std::vector<std::shared_ptr<VMConverter::Datastore>> m_vecDatastores;
};

class HyperVSelectFolderDlg : public ISelectFolderDlg {
public:
    using ISelectFolderDlg::ISelectFolderDlg;
    ~HyperVSelectFolderDlg() override;
    bool OnInit() override;
    void FillItemExpanded(CTreeCtrl* tree, HTREEITEM item, const std::wstring& extension) override;

private:
    std::wstring m_strShareRoot;
    bool m_connectionAdded = false; // only a connection this dialog added is cancelled
};

class AzureSelectFolderDlg : public ISelectFolderDlg {
public:
    using ISelectFolderDlg::ISelectFolderDlg;
    bool OnInit() override { return true; }
    void FillItemExpanded(CTreeCtrl* tree, HTREEITEM item, const std::wstring& extension) override;
};

// Registers the dialog template (once).
void RegisterFolderPickerTemplate();

namespace VMConverter {
class DatastoreESX;
}

// The pickers in folder mode, as the new-VM dialogs call them: false for Cancel.
bool PickEsxiFolder(const std::vector<std::shared_ptr<VMConverter::DatastoreESX>>& datastores, const FolderRoots& texts,
                    VMConverter::IVMConverter* converter, std::wstring& datastore, std::wstring& folder);
bool PickHyperVFolder(const FolderRoots& roots, VMConverter::IVMConverter* converter, std::wstring& volume,
                      std::wstring& folder);
bool PickAzureGroup(const FolderRoots& groups, VMConverter::IVMConverter* converter, std::wstring& group);
