/*
 * Loads a connected converter's VMs and hosts into a tree and leads from a tree item back to its
 * record. Item data of a VM is an index into m_mapItems, which gives the record's key in m_mapVMs;
 * item data of a disk is its position in the VM's m_disks. fillTree builds hosts and VMs first,
 * then fillTreeDisks adds the disks of one VM when called for it. Records with lazy details are
 * completed on the way, both for disks and for info lines. The info lines come from the platform
 * row that matches the record's type.
 */
#include "dux/app/HostTree.h"
#include "dux/app/PageKit.h"

#include "dux/app/AppIcons.h"
#include "dux/converters/AzureConverter.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/dialogs/IConfigNewVM.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/texts/Logger.h"
#include "dux/platforms/AWSRecords.h"
#include "dux/texts/LanguageManager.h"
#include "dux/hosts/Platforms.h"

#include <cwctype>

using namespace VMConverter;

namespace {

// Both 0 and 1 count as running, so either gives the VM the kImageVMRunning icon in fillTree;
// other values give kImageVM.
bool Running(const VM& vm) { return vm.m_powerState == 0 || vm.m_powerState == 1; }

// Whether the record's platform reads its details with the first look.
bool LoadsLazily(const VM& vm)
{
    // A record type without a platform row counts as not lazy, so EnsureDetails is not called for
    // it.
    const Platform* row = FindPlatformByRecords(vm.getType());
    return row != nullptr && row->recordsLoadLazily;
}

// A Hyper-V record read lazily: its details come with the first look.
bool EnsureDetails(VM& vm)
{
    // m_isExisting doubles as the mark that the details are there, so a loaded record costs
    // nothing here.
    if (vm.m_isExisting)
        return true;
    // The loader's outcome is judged by reading m_isExisting again, not by a return value. A
    // record without a loader therefore gives false unless it was complete before.
    if (auto* hv = dynamic_cast<VM_HyperV*>(&vm); hv && hv->m_detailsLoader)
        hv->m_detailsLoader();
    return vm.m_isExisting;
}

} // namespace

// The result is the grouping key of fillTree and the text of the root item. An Azure record with
// an empty resource group falls back to m_location like the others.
std::wstring HostNameOf(const VM& vm)
{
    if (auto* azure = dynamic_cast<const VM_Azure*>(&vm); azure && !azure->m_resourceGroup.empty())
        return azure->m_resourceGroup;
    return vm.m_location;
}

int ItemImage(const CTreeCtrl& tree, HTREEITEM item)
{
    // -1 equals no TreeImage value, so callers can compare the result with an image kind without a
    // separate check for failure.
    int image = -1, selected = -1;
    if (!item || !tree.GetItemImage(item, image, selected))
        return -1;
    return image;
}

BEGIN_MESSAGE_MAP(ICPPTree::CTreeCtrlExt, CTreeCtrl)
ON_WM_LBUTTONDOWN()
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void ICPPTree::CTreeCtrlExt::OnKeyDown(UINT key, UINT repeat, UINT flags) { CTreeCtrl::OnKeyDown(key, repeat, flags); }

// In check mode the picks are either ticked VMs or a single disk, never both; m_bDiskPicked tells
// which kind m_vecPicked holds. Clicks elsewhere, such as on a host or a VM's name, go to the
// normal handler.
void ICPPTree::CTreeCtrlExt::OnLButtonDown(UINT flags, CPoint point)
{
    if (!m_bCheckMode) {
        CTreeCtrl::OnLButtonDown(flags, point);
        return;
    }
    UINT hit = 0;
    HTREEITEM item = HitTest(point, &hit);
    if (!item) {
        CTreeCtrl::OnLButtonDown(flags, point);
        return;
    }
    const int image = ItemImage(*this, item);
    if (IsVMImage(image) && (hit & TVHT_ONITEMSTATEICON)) {
        // After a disk pick the list holds that disk, so it is emptied before the first VM is
        // ticked; otherwise VMs and a disk would end up in one selection.
        if (m_bDiskPicked) {
            SelectItem(nullptr);
            m_vecPicked.clear();
            m_bDiskPicked = false;
        }
        // The state image index sits from bit 12 up: 0x1000 gives 1 (unticked) and 0x2000 gives 2
        // (ticked).
        const UINT state = GetItemState(item, TVIS_STATEIMAGEMASK) >> 12;
        if (state == 1) {
            SetItemState(item, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
            m_vecPicked.push_back(item);
        } else {
            SetItemState(item, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
            std::erase(m_vecPicked, item);
        }
        return;
    }
    if (image == kImageDisk && (hit & TVHT_ONITEMLABEL)) {
        // The list may hold ticked VMs or the disk picked before. Only the VMs have a tick to take
        // back, hence the image check.
        for (HTREEITEM picked : m_vecPicked)
            if (IsVMImage(ItemImage(*this, picked)))
                SetItemState(picked, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
        // Assigning a new list instead of appending keeps the pick to one disk. SelectItem has to
        // move the highlight, since the base handler is not called on this path.
        m_vecPicked = {item};
        SelectItem(item);
        m_bDiskPicked = true;
        return;
    }
    CTreeCtrl::OnLButtonDown(flags, point);
}

// m_bCheckMode must be set before this call, or the tree gets no tick images. The control does not
// own the lists, so this object has to live as long as the tree shows them.
void ICPPTree::initImageLists(CTreeCtrlExt& tree)
{
    RegisterAppIcons();
    CWinApp* app = AfxGetApp();
    m_imageList.Create(16, 16, ILC_COLOR32, 0, 4);
    // The order of the ids must match TreeImage, since an icon's position in the list is the
    // number the items use.
    for (UINT id :
         {IDI_TREE_HOST, IDI_TREE_FOLDER, IDI_TREE_FOLDER_OPEN, IDI_TREE_VM, IDI_TREE_FILE, IDI_TREE_VM_RUNNING})
        m_imageList.Add(app ? app->LoadIcon(id) : ::LoadIconW(nullptr, MAKEINTRESOURCEW(id)));
    tree.SetImageList(&m_imageList, TVSIL_NORMAL);
    if (tree.m_bCheckMode) {
        m_stateImageList.Create(16, 16, ILC_COLOR32, 0, 4);
        // State index 0 means no state image, so the first entry just fills that place; 1 shows
        // unticked and 2 ticked, as OnLButtonDown sets them.
        for (UINT id : {IDI_TREE_UNTICKED, IDI_TREE_UNTICKED, IDI_TREE_TICKED, IDI_TREE_TICKED})
            m_stateImageList.Add(app ? app->LoadIcon(id) : ::LoadIconW(nullptr, MAKEINTRESOURCEW(id)));
        tree.SetImageList(&m_stateImageList, TVSIL_STATE);
    }
}

// Both lists are read before the control is touched, so a failed read leaves the old items on
// view.
void ICPPTree::fillTree(CTreeCtrl& tree, IVMConverter* converter, bool withDisks)
{
    if (!converter || !converter->IsConnected()) {
        report_error(LogLevel::Warning, -1, "WARNING: ICPPTree::fillTree: Is not connect");
        return;
    }
    std::wstring error;
    m_mapVMs.clear();
    if (!converter->GetVMListInfo(m_mapVMs)) {
        if (converter->GetLastError(error))
            report_error(LogLevel::Error, -1, "ERROR: ICPPTree::fillTree: GetVMList fail - %s", ToUtf8(error).c_str());
        return;
    }
    m_vecHosts.clear();
    if (!converter->GetHostListInfo(m_vecHosts)) {
        if (converter->GetLastError(error))
            report_error(LogLevel::Error, -1, "ERROR: ICPPTree::fillTree: GetDatastoreInfo fail - %s",
                         ToUtf8(error).c_str());
        return;
    }
    struct Entry {
        int index;
        std::wstring name;
        bool running;
    };
    std::map<std::wstring, std::vector<Entry>> byHost;
    m_mapItems.clear();
    int i = 0;
    // Indexes follow the key order of m_mapVMs, not the order on screen. With key a on host Z and
    // key b on host B, b is shown first but keeps index 1.
    for (const auto& [key, vm] : m_mapVMs) {
        byHost[HostNameOf(*vm)].push_back({i, vm->m_name, Running(*vm)});
        m_mapItems[i] = {key, false};
        ++i;
    }
    tree.DeleteAllItems();
    for (const auto& [host, entries] : byHost) {
        HTREEITEM root = insertRootItem(tree, host);
        for (const Entry& e : entries) {
            const int image = e.running ? kImageVMRunning : kImageVM;
            HTREEITEM item = tree.InsertItem(e.name.c_str(), image, image, root);
            tree.SetItemData(item, DWORD_PTR(e.index));
            tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
            // The blank child makes the VM expandable before its disks are known; fillTreeDisks
            // removes it.
            if (withDisks)
                tree.InsertItem(L"", kImageDisk, kImageDisk, item);
        }
    }
}

void ICPPTree::fillTreeDisks(CTreeCtrl& tree, HTREEITEM vmItem, int index)
{
    // A second call for the same VM returns here, so disks are not inserted twice.
    auto it = m_mapItems.find(index);
    if (it == m_mapItems.end() || it->second.disksFilled)
        return;
    auto vmIt = m_mapVMs.find(it->second.key);
    if (vmIt == m_mapVMs.end())
        return;
    VM& vm = *vmIt->second;
    if (!vm.m_isExisting) {
        if (LoadsLazily(vm)) {
            // On failure the placeholder stays and disksFilled stays false, so a later call tries
            // again.
            if (!EnsureDetails(vm)) {
                report_error(LogLevel::Error, -1, "ERROR: ICPPTree::fillTreeDisks: vm->isInit is fail");
                return;
            }
        } else {
            report_error(LogLevel::Warning, -1, "WARNING: ICPPTree::fillTreeDisks: VM getType fail %d",
                         int(vm.getType()));
        }
    }
    if (HTREEITEM placeholder = tree.GetChildItem(vmItem))
        tree.DeleteItem(placeholder);
    // The stored position is what getSelectedDisk takes as diskIndex, so m_disks must keep its
    // order while the items exist.
    for (size_t p = 0; p < vm.m_disks.size(); ++p) {
        HTREEITEM disk = tree.InsertItem(vm.m_disks[p]->m_fileName.c_str(), kImageDisk, kImageDisk, vmItem);
        tree.SetItemData(disk, DWORD_PTR(p));
    }
    it->second.disksFilled = true;
}

VMEntry ICPPTree::getVMEntry(int index) const
{
    auto it = m_mapItems.find(index);
    if (it == m_mapItems.end())
        return {};
    // The second lookup matters when fillTree has cleared m_mapVMs but failed to read it again:
    // m_mapItems then still holds the old keys, and the caller gets an empty entry.
    auto vm = m_mapVMs.find(it->second.key);
    if (vm == m_mapVMs.end())
        return {};
    return {it->second.key, vm->second};
}

std::shared_ptr<HardDisk> ICPPTree::getSelectedDisk(int vmIndex, int diskIndex) const
{
    VMEntry entry = getVMEntry(vmIndex);
    if (!entry.m_vm)
        return nullptr;
    const auto& disks = entry.m_vm->m_disks;
    // With two disks, 0 and 1 pass, while 2 and -1 are logged and give null.
    if (diskIndex < 0 || size_t(diskIndex) >= disks.size()) {
        report_error(LogLevel::Warning, -1,
                     "WARNING: ICPPTree::getSelectedDisk: num disk is fale count disk: %d num: %d", int(disks.size()),
                     diskIndex);
        return nullptr;
    }
    return disks[size_t(diskIndex)];
}

// Matches without regard to case and returns the first hit, or null.
std::shared_ptr<Host> ICPPTree::findHost(const std::wstring& name) const
{
    for (const auto& host : m_vecHosts)
        if (host && SameNoCase(host->m_name, name))
            return host;
    return nullptr;
}

std::shared_ptr<Host> ICPPTree::getFirstHost() const { return m_vecHosts.empty() ? nullptr : m_vecHosts.front(); }

// An unknown host leaves lines as the caller passed it; a platform without a hostLines function
// gives one generic phrase.
void ICPPTree::getHostInfo(const std::wstring& name, std::vector<std::wstring>& lines) const
{
    auto host = findHost(name);
    if (!host)
        return;
    const Platform* row = FindPlatformByRecords(host->getType());
    lines =
        row && row->hostLines ? row->hostLines(*host) : std::vector<std::wstring>{Phrase("IDS_CONVERTER_TREE_HOST")};
}

// Although const, this can fill in the shared record through EnsureDetails. An unknown index
// leaves lines untouched, while a failed load leaves it empty.
void ICPPTree::getVMInfo(int index, std::vector<std::wstring>& lines) const
{
    VMEntry entry = getVMEntry(index);
    if (!entry.m_vm)
        return;
    lines.clear();
    VM& vm = *entry.m_vm;
    if (LoadsLazily(vm) && !EnsureDetails(vm)) {
        report_error(LogLevel::Error, -1, "ERROR: ICPPTree::getVMInfo: vm->isInit is fail");
        return;
    }
    const Platform* row = FindPlatformByRecords(vm.getType());
    lines = row && row->vmLines ? row->vmLines(vm) : std::vector<std::wstring>{Phrase("IDS_CONVERTER_TREE_VM")};
}

void ICPPTree::getDiskInfo(int vmIndex, int diskIndex, std::vector<std::wstring>& lines) const
{
    auto disk = getSelectedDisk(vmIndex, diskIndex);
    if (!disk)
        return;
    const Platform* row = FindPlatformByRecords(disk->getType());
    lines = row && row->diskLines ? row->diskLines(*disk, FormatByteSize)
                                  : std::vector<std::wstring>{Phrase("IDS_CONVERTER_TREE_DISK")};
}

HTREEITEM ICPPTree::insertRootItem(CTreeCtrl& tree, const std::wstring& text)
{
    return tree.InsertItem(text.c_str(), kImageHost, kImageHost, TVI_ROOT);
}

// Adds one VM outside fillTree.
HTREEITEM ICPPTree::insertVMItem(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& key,
                                 const std::shared_ptr<VM>& vm)
{
    m_mapVMs[key] = vm;
    // Using the size as the next index works because indexes run from 0 without gaps: after three
    // VMs (0 to 2) the new one gets 3.
    const int index = int(m_mapItems.size());
    m_mapItems[index] = {key, false};
    HTREEITEM item = tree.InsertItem(vm->m_name.c_str(), kImageVM, kImageVM, parent);
    tree.SetItemData(item, DWORD_PTR(index));
    return item;
}
