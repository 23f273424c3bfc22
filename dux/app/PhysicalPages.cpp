// The physical source pages: one volume (eVolumeSelect), volumes of one disk
// (eHDDSelect) or volumes of every disk (eVolumeSelectVM) of this machine.
// The chosen volumes are marked in the sheet's inventory.
#include "dux/app/LocalPages.h"
#include "dux/app/LocalPagesResource.h"
#include "dux/app/LocalPagesWindow.h"
#include "dux/app/Wizard.h"
#include "dux/dialogs/IConfigNewVM.h"
#include "dux/texts/LanguageManager.h"

#include <afxcmn.h>

#include <map>
#include <vector>

namespace {

using PhysicalInfo::DiskInfo;
using PhysicalInfo::PhysicalDisksInfo;

// The inventory is made on first use and kept in the sheet's state, so the pages here share one
// set of disks and marks. A new one is not filled here: the pages call InitDisks in setTexts. The
// reference holds as long as the state keeps this inventory.
PhysicalDisksInfo& Inventory(CPS_Dux_Converter& sheet)
{
    if (!sheet.m_state.m_pPhysicalInfo)
        sheet.m_state.m_pPhysicalInfo = std::make_shared<PhysicalDisksInfo>();
    return *sheet.m_state.m_pPhysicalInfo;
}

// Goes through all disks, not just the one on show, so marks set earlier by another source page do
// not slip into the present job.
void ClearChosen(PhysicalDisksInfo& inventory)
{
    for (auto& [number, disk] : inventory.disks)
        for (auto& [key, volume] : disk->volumes)
            volume->selected = 0;
}

// A disk with 4096-byte sectors gives 20; any other sector size, such as 512, gives 19.
ImageFileType PhysicalFormat(const DiskInfo& disk) { return ImageFileType(disk.bytesPerSector == 4096 ? 20 : 19); }

// A volume list with check boxes and the five columns.
void SetUpVolumeList(CListCtrl& list)
{
    // The boxes are drawn as state images, which is why CheckChanged looks for a changed state
    // image. The order of the columns below must match the indexes used in AddVolumeRow.
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_CHECKBOXES);
    list.InsertColumn(0, Phrase("IDS_CONVERTER_TABLE_INFO_VOLUME").c_str(), LVCFMT_LEFT, 100);
    list.InsertColumn(1, Phrase("IDS_CONVERTER_TABLE_INFO_LABLE").c_str(), LVCFMT_LEFT, 130);
    list.InsertColumn(2, Phrase("IDS_CONVERTER_TABLE_INFO_SIZE").c_str(), LVCFMT_LEFT, 80);
    list.InsertColumn(3, Phrase("IDS_CONVERTER_TABLE_INFO_FREE").c_str(), LVCFMT_LEFT, 80);
    list.InsertColumn(4, Phrase("IDS_CONVERTER_TABLE_INFO_SPACE").c_str(), LVCFMT_RIGHT, 100);
}

// Returns the index the list gave the new row. Callers store the volume's key under it, because
// the row shows the path from DescribeVolume and the key is needed to find the volume again.
int AddVolumeRow(CListCtrl& list, const std::wstring& key, const PhysicalInfo::VolumeInfo& volume,
                 uint32_t bytesPerSector)
{
    VolumeRow row = DescribeVolume(key, volume, bytesPerSector);
    int index = list.InsertItem(list.GetItemCount(), row.path.c_str());
    list.SetItemText(index, 1, row.label.c_str());
    list.SetItemText(index, 2, FormatByteSize(row.size).c_str());
    list.SetItemText(index, 3, FormatByteSize(row.freeBytes).c_str());
    list.SetItemText(index, 4, FormatByteSize(row.required).c_str());
    return index;
}

// The check box of a row changed (state image 1 unchecked, 2 checked).
bool CheckChanged(const NMLISTVIEW& change, bool& nowChecked)
{
    // The list sends the same notification for other changes, such as a new text, and these are
    // dropped here.
    if (!(change.uChanged & LVIF_STATE))
        return false;
    // The state image number sits in bits 12 to 15, so 0x2000 shifts down to 2, a checked box.
    const UINT before = (change.uOldState & LVIS_STATEIMAGEMASK) >> 12;
    const UINT after = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
    // Equal numbers mean that something else changed, such as the selection or focus. A fresh row
    // going from 0 to 1 does pass as a change to unchecked, so the pages ignore notifications
    // while they fill their lists.
    if (before == after || after == 0)
        return false;
    nowChecked = after == 2;
    return true;
}

// The combo box picks a disk, FillVolumes lists its volumes, and the check boxes alone hold the
// user's choice while the page is open. onNext turns them into marks in the inventory and into the
// job's size, path and format.
class CPPHDDSelect : public ICPPage {
public:
    CPPHDDSelect() : ICPPage(IDD_HDD_SELECT, eHDDSelect) { }

    void setTexts() override
    {
        CPS_Dux_Converter* sheet = Sheet();
        SetDlgItemText(IDC_HDD_LABEL, Phrase("IDS_CONVERTER_SELECT_HDD_COMBO").c_str());
        SetUpVolumeList(List());
        if (!sheet)
            return;
        PhysicalDisksInfo& inventory = Inventory(*sheet);
        inventory.InitDisks();
        // The combo box lists the disks in ascending number; each position
        // keeps its disk number (numbers need not run from 0 without gaps).
        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_HDD_COMBO));
        for (auto& [number, disk] : inventory.disks) {
            std::wstring name = PhysicalInfo::PhysicalDriveName(number);
            if (!disk->model.empty())
                name += L" - " + disk->model;
            name += L" (" + FormatByteSize(uint64_t(disk->size)) + L")";
            combo->AddString(name.c_str());
            // With disks 0 and 2 present, position 1 of the combo box stands for disk 2. The push
            // must stay in step with AddString.
            m_diskOfPosition.push_back(number);
        }
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetHeaderTitle(sheet, "IDS_CONVERTER_SELECT_HDD_TITLE");
        SetButtons(sheet, m_noVolume ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
        auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_HDD_COMBO));
        // The first visit selects the first disk; later visits keep the user's choice. SetCurSel
        // sends no CBN_SELCHANGE, so the rows have to be filled by the explicit call below.
        if (combo->GetCurSel() < 0 && combo->GetCount() > 0)
            combo->SetCurSel(0);
        // FillVolumes reads the old marks to restore the check boxes, so it must run before they
        // are cleared. onNext then marks the rows that are still checked; clearing first would
        // bring the page back with nothing checked.
        FillVolumes();
        ClearChosen(Inventory(sheet));
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        std::shared_ptr<DiskInfo> disk = SelectedDisk(sheet);
        if (!disk)
            return m_pageId;
        ConvertJobState& s = sheet.m_state;
        // The loop adds to this sum, so without the reset a second pass through the page would
        // count the volumes twice.
        s.m_ullInputUsedSize = 0;
        CListCtrl& list = List();
        for (int row = 0; row < list.GetItemCount(); ++row) {
            auto it = disk->volumes.find(m_rows[row]);
            if (!list.GetCheck(row) || it == disk->volumes.end())
                continue;
            s.m_ullInputUsedSize += DescribeVolume(it->first, *it->second, disk->bytesPerSector).required;
            it->second->selected = 1;
        }
        // The size is that of the whole disk, while the used size covers the checked volumes. A
        // 500 GB disk with checked volumes that require 40 GB and 60 GB gives 500 GB and 100 GB.
        s.m_ullInputSize = uint64_t(disk->size);
        s.m_strInputPath = std::to_wstring(SelectedNumber());
        s.m_inputImageFormat = PhysicalFormat(*disk);
        return eLocationTo;
    }

protected:
    CListCtrl& List() { return *static_cast<CListCtrl*>(GetDlgItem(IDC_HDD_VOLUMES)); }
    // Gives -1 when nothing is selected. The 64-bit result keeps that apart from any 32-bit disk
    // number.
    int64_t SelectedNumber()
    {
        int position = static_cast<CComboBox*>(GetDlgItem(IDC_HDD_COMBO))->GetCurSel();
        return position >= 0 && size_t(position) < m_diskOfPosition.size() ? int64_t(m_diskOfPosition[size_t(position)])
                                                                           : -1;
    }
    std::shared_ptr<DiskInfo> SelectedDisk(CPS_Dux_Converter& sheet)
    {
        int64_t number = SelectedNumber();
        auto& disks = Inventory(sheet).disks;
        // The test comes before the cast, which would turn -1 into 4294967295 and look for a disk
        // of that number.
        auto it = number < 0 ? disks.end() : disks.find(uint32_t(number));
        return it == disks.end() ? nullptr : it->second;
    }

    // The rows of the selected disk, checked as its volumes are chosen.
    void FillVolumes()
    {
        CPS_Dux_Converter* sheet = Sheet();
        std::shared_ptr<DiskInfo> disk = sheet ? SelectedDisk(*sheet) : nullptr;
        if (!disk)
            return;
        // Inserting and checking rows sends change notifications at once. The flag keeps them from
        // running UpdateChecked on a half-filled list; one call at the end does the work.
        m_filling = true;
        CListCtrl& list = List();
        list.DeleteAllItems();
        m_rows.clear();
        for (auto& [key, volume] : disk->volumes) {
            int row = AddVolumeRow(list, key, *volume, disk->bytesPerSector);
            m_rows[row] = key;
            list.SetCheck(row, volume->selected != 0);
        }
        m_filling = false;
        UpdateChecked();
    }

    // Counts from the check boxes themselves instead of tracking single changes, so the result is
    // right after a refill as well as after a click.
    void UpdateChecked()
    {
        CListCtrl& list = List();
        m_noVolume = true;
        for (int row = 0; row < list.GetItemCount(); ++row)
            if (list.GetCheck(row))
                m_noVolume = false;
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtons(*sheet, m_noVolume ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
    }

    // onActive has cleared the marks by now, so the rows of the newly chosen disk start unchecked,
    // also when the user returns to a disk viewed before.
    afx_msg void OnDiskChange() { FillVolumes(); }
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result)
    {
        *result = 0;
        bool checked = false;
        if (!m_filling && CheckChanged(*reinterpret_cast<NMLISTVIEW*>(header), checked))
            UpdateChecked();
    }
    DECLARE_MESSAGE_MAP()

protected:
    bool m_noVolume = true;
    bool m_filling = false;
    std::map<int, std::wstring> m_rows; // list row -> volume key
    std::vector<uint32_t> m_diskOfPosition; // combo position -> disk number
};

BEGIN_MESSAGE_MAP(CPPHDDSelect, ICPPage)
ON_CBN_SELCHANGE(IDC_HDD_COMBO, &CPPHDDSelect::OnDiskChange)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_HDD_VOLUMES, &CPPHDDSelect::OnItemChanged)
END_MESSAGE_MAP()

// The volumes of every disk, disks in ascending number.
class CPPVolumeSelect : public ICPPage {
public:
    // The page id is a parameter so that CPPVolumeSelectVM can use the same dialog and list under
    // its own id.
    CPPVolumeSelect(int pageId = eVolumeSelect) : ICPPage(IDD_VOLUME_SELECT, pageId) { }

    void setTexts() override
    {
        CPS_Dux_Converter* sheet = Sheet();
        CListCtrl& list = List();
        SetUpVolumeList(list);
        if (!sheet)
            return;
        PhysicalDisksInfo& inventory = Inventory(*sheet);
        inventory.InitDisks();
        m_filling = true;
        for (auto& [number, disk] : inventory.disks)
            for (auto& [key, volume] : disk->volumes)
                m_rows[AddVolumeRow(list, key, *volume, disk->bytesPerSector)] = key;
        m_filling = false;
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetHeaderTitle(sheet, "IDS_CONVERTER_SELECT_VOLUME_TITLE");
        // Clearing the marks leaves the check boxes and m_checkedRow alone, so a choice survives a
        // trip to another page and onNext marks it again.
        ClearChosen(Inventory(sheet));
        SetButtons(sheet, m_checkedRow < 0 ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        if (m_checkedRow < 0)
            return m_pageId;
        ConvertJobState& s = sheet.m_state;
        // The row's key does not tell its disk, so the disks are searched in turn and the first
        // one that holds the key is taken.
        for (auto& [number, disk] : Inventory(sheet).disks) {
            auto it = disk->volumes.find(m_rows[m_checkedRow]);
            if (it == disk->volumes.end())
                continue;
            it->second->selected = 1;
            VolumeRow row = DescribeVolume(it->first, *it->second, disk->bytesPerSector);
            // Here the size is that of the volume, unlike CPPHDDSelect, which takes the whole
            // disk. The path names just the disk; the mark set above tells which volume is meant.
            s.m_ullInputSize = row.size;
            s.m_ullInputUsedSize = row.required;
            s.m_strInputPath = std::to_wstring(number);
            s.m_inputImageFormat = PhysicalFormat(*disk);
            return eLocationTo;
        }
        return m_pageId;
    }

protected:
    CListCtrl& List() { return *static_cast<CListCtrl*>(GetDlgItem(IDC_VOLUME_LIST)); }

    // One choice among the check boxes: a new check unchecks the row before.
    virtual void OnCheck(int row, bool checked)
    {
        if (checked) {
            // With row 2 checked and row 5 clicked, m_checkedRow becomes 5 and row 2 is then
            // unchecked under m_filling, so that the notification it causes does not come back
            // into OnCheck.
            int before = m_checkedRow;
            m_checkedRow = row;
            if (before >= 0 && before != row) {
                m_filling = true;
                List().SetCheck(before, FALSE);
                m_filling = false;
            }
        } else if (row == m_checkedRow) {
            m_checkedRow = -1;
        }
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtons(*sheet, m_checkedRow < 0 ? PSWIZB_BACK : PSWIZB_BACK | PSWIZB_NEXT);
    }

    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result)
    {
        *result = 0;
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        bool checked = false;
        // OnCheck is virtual, so the whole-machine page gets its own rule for checks through this
        // same handler and message map.
        if (!m_filling && CheckChanged(*change, checked))
            OnCheck(change->iItem, checked);
    }
    DECLARE_MESSAGE_MAP()

protected:
    std::map<int, std::wstring> m_rows; // list row -> volume key
    int m_checkedRow = -1; // the whole-machine page: 1 when some row is checked
    bool m_filling = false;
};

BEGIN_MESSAGE_MAP(CPPVolumeSelect, ICPPage)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_VOLUME_LIST, &CPPVolumeSelect::OnItemChanged)
END_MESSAGE_MAP()

// Volumes of every disk for a whole-machine migration, all checked at start.
class CPPVolumeSelectVM : public CPPVolumeSelect {
public:
    // In this class m_checkedRow is a flag, not a row number. It starts at 1 because setTexts
    // checks the rows under m_filling, so OnCheck does not run to set it.
    CPPVolumeSelectVM() : CPPVolumeSelect(eVolumeSelectVM) { m_checkedRow = 1; }

    void setTexts() override
    {
        CPPVolumeSelect::setTexts();
        m_filling = true;
        for (int row = 0; row < List().GetItemCount(); ++row)
            List().SetCheck(row, TRUE);
        m_filling = false;
    }

    void onActive(CPS_Dux_Converter& sheet) override
    {
        SetHeaderTitle(sheet, "IDS_CONVERTER_SELECT_PC_TITLE");
        ClearChosen(Inventory(sheet));
        SetButtons(sheet, m_checkedRow ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
    }

    int onNext(CPS_Dux_Converter& sheet) override
    {
        ConvertJobState& s = sheet.m_state;
        s.m_ullInputSize = 0;
        s.m_ullInputUsedSize = 0;
        // The choice may span several disks, so no single disk number can serve as the path; the
        // marks in the inventory carry the choice.
        s.m_strInputPath.clear();
        PhysicalDisksInfo& inventory = Inventory(sheet);
        for (int row = 0; row < List().GetItemCount(); ++row) {
            if (!List().GetCheck(row))
                continue;
            for (auto& [number, disk] : inventory.disks) {
                auto it = disk->volumes.find(m_rows[row]);
                if (it != disk->volumes.end()) {
                    it->second->selected = 1;
                    break;
                }
            }
        }
        // A second pass by disk adds each disk's size once, however many of its volumes are
        // marked. Two marked volumes on a 500 GB disk and none on a 1000 GB disk give an input
        // size of 500 GB.
        for (auto& [number, disk] : inventory.disks) {
            bool chosen = false;
            for (auto& [key, volume] : disk->volumes)
                if (volume->selected) {
                    s.m_ullInputUsedSize += DescribeVolume(key, *volume, disk->bytesPerSector).required;
                    chosen = true;
                }
            if (chosen)
                s.m_ullInputSize += uint64_t(disk->size);
        }
        return eLocationTo;
    }

protected:
    void OnCheck(int, bool) override
    {
        // Several rows may stay checked here, so the flag is worked out again from the whole list
        // and the row passed in is not needed.
        m_checkedRow = 0;
        for (int row = 0; row < List().GetItemCount(); ++row)
            if (List().GetCheck(row))
                m_checkedRow = 1;
        if (CPS_Dux_Converter* sheet = Sheet())
            SetButtons(*sheet, m_checkedRow ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
    }
};

} // namespace

void AddPhysicalPages(CPS_Dux_Converter& sheet)
{
    sheet.m_pages[eHDDSelect] = new CPPHDDSelect;
    sheet.m_pages[eVolumeSelect] = new CPPVolumeSelect;
    sheet.m_pages[eVolumeSelectVM] = new CPPVolumeSelectVM;
}
