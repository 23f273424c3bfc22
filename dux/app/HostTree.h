// The inventory of a connected converter as a tree: one root per host, its
// VMs below it and, on demand, a VM's disks below the VM. It maps tree items
// back to the records and builds the info lines of a host, VM or disk. The
// tree control, in check mode, lets the user tick VMs or pick one disk.
#pragma once

#include "dux/job/ConvertJob.h"

#include <afxcmn.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VMConverter {
class HardDisk;
class Host;
class IVMConverter;
} // namespace VMConverter

// Normal images of the tree by kind.
enum TreeImage {
    kImageHost = 0,
    kImageFolder = 1,
    kImageFolderOpen = 2,
    kImageVM = 3,
    kImageDisk = 4,
    kImageVMRunning = 5
};

class ICPPTree {
public:
    class CTreeCtrlExt : public CTreeCtrl {
    public:
        bool m_bDiskPicked = false;
        bool m_bCheckMode = false;
        std::vector<HTREEITEM> m_vecPicked;

        std::vector<HTREEITEM> getPickedItems() const { return m_vecPicked; }

    protected:
        afx_msg void OnLButtonDown(UINT flags, CPoint point);
        afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
        DECLARE_MESSAGE_MAP()
    };

    virtual ~ICPPTree() = default;

    void initImageLists(CTreeCtrlExt& tree);
    void fillTree(CTreeCtrl& tree, VMConverter::IVMConverter* converter, bool withDisks);
    void fillTreeDisks(CTreeCtrl& tree, HTREEITEM vmItem, int index);
    VMEntry getVMEntry(int index) const;
    std::shared_ptr<VMConverter::HardDisk> getSelectedDisk(int vmIndex, int diskIndex) const;
    std::shared_ptr<VMConverter::Host> findHost(const std::wstring& name) const;
    std::shared_ptr<VMConverter::Host> getFirstHost() const;
    void getHostInfo(const std::wstring& name, std::vector<std::wstring>& lines) const;
    void getVMInfo(int index, std::vector<std::wstring>& lines) const;
    void getDiskInfo(int vmIndex, int diskIndex, std::vector<std::wstring>& lines) const;
    HTREEITEM insertRootItem(CTreeCtrl& tree, const std::wstring& text);
    HTREEITEM insertVMItem(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& key,
                           const std::shared_ptr<VMConverter::VM>& vm);

protected:
    struct ItemRef {
        std::wstring key;
        bool disksFilled = false;
    };
    std::map<int, ItemRef> m_mapItems;
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> m_mapVMs;
    std::vector<std::shared_ptr<VMConverter::Host>> m_vecHosts;
    CImageList m_imageList;
    CImageList m_stateImageList;
};

// The name of the host a VM record lives on: its m_location, but for an Azure
// VM its resource group (the converter keeps the region in m_location).
std::wstring HostNameOf(const VMConverter::VM& vm);

// The image of an item (-1 when it cannot be read).
int ItemImage(const CTreeCtrl& tree, HTREEITEM item);
inline bool IsVMImage(int image) { return image == kImageVM || image == kImageVMRunning; }
