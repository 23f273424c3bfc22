// The list view and tree view in a dialog: hit tests, check boxes and their
// notifications, custom drawing per cell, info tips, sorting, lazy children;
// and the spin button's sign of delta.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/statbmp.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

#include <afxcmn.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

namespace {

namespace t = mfc::testing;

// Both dialog classes below open the same template, IDD_LISTS, so these control IDs serve their
// DDX calls, the ON_NOTIFY entries and the text helpers alike.
enum : UINT { IDD_LISTS = 4301, IDC_LIST = 4302, IDC_TREE = 4303, IDC_EDIT = 4304, IDC_SPIN = 4305 };

const mfc::ResourceRegistrar listviewResources([] {
  using namespace mfc::rc;
  // The order of the controls counts: UDS_AUTOBUDDY takes the control just before the spin button
  // as its buddy, so the edit box has to stay directly ahead of it. UDS_SETBUDDYINT then makes the
  // spin button write its position into that box.
  mfc::RegisterDialog(
      {IDD_LISTS,
       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
       0,
       0,
       320,
       200,
       L"Lists",
       L"MS Shell Dlg",
       8,
       {
           CONTROL(L"", IDC_LIST, WC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 7, 7, 200, 90),
           CONTROL(L"", IDC_TREE, WC_TREEVIEW, TVS_HASBUTTONS | TVS_LINESATROOT | WS_BORDER | WS_TABSTOP, 7, 100, 200,
                   90),
           EDITTEXT(IDC_EDIT, 220, 7, 50, 14, ES_NUMBER),
           CONTROL(L"", IDC_SPIN, UPDOWN_CLASS, UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_SETBUDDYINT | UDS_AUTOBUDDY, 270,
                   7, 10, 14),
           DEFPUSHBUTTON(L"OK", IDOK, 260, 180, 50, 14),
       }});
});

// Its handlers record what the controls notify, and the tests read the records back through the
// public fields. The handlers run inside the modal loop on the same object that the test body is
// given.
class ListsDialog : public CDialog {
 public:
  ListsDialog() : CDialog(IDD_LISTS) {}
  CListCtrl m_list;
  CTreeCtrl m_tree;
  CSpinButtonCtrl m_spin;
  // One log for list and tree, in order of arrival: "changed row old->new" for a list state change
  // and "tree sel data" for a tree selection.
  std::vector<std::string> events;
  std::vector<int> deltas;
  // Counts the times OnExpanding put children in, not the expand notifications themselves.
  int fillCalls = 0;
  // While true, OnItemChanging answers TRUE and so vetoes list changes before they happen.
  bool refuse = false;
  std::wstring tip = L"tip of ";

 protected:
  // Ties the members to the controls of the template; until this exchange has run they have no
  // window, so the tests use them only once the dialog is shown.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_LIST, m_list);
    DDX_Control(pDX, IDC_TREE, m_tree);
    DDX_Control(pDX, IDC_SPIN, m_spin);
  }
  afx_msg void OnItemChanged(NMHDR* nm, LRESULT* result) {
    auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
    // uChanged is a mask of what changed. Changes of text or data alone are left out, so filling
    // in cells does not clutter the log.
    if (lv->uChanged & LVIF_STATE)
      events.push_back("changed " + std::to_string(lv->iItem) + " " + std::to_string(lv->uOldState) + "->" +
                       std::to_string(lv->uNewState));
    *result = 0;
  }
  afx_msg void OnItemChanging(NMHDR*, LRESULT* result) { *result = refuse ? TRUE : FALSE; }
  // Custom drawing goes down by stages, and each answer asks for the next one: the whole list,
  // then each row, then each cell. If either of the first two stages answered CDRF_DODEFAULT, the
  // cell stage would not come and cells would stay empty.
  afx_msg void OnCustomDraw(NMHDR* nm, LRESULT* result) {
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
    switch (cd->nmcd.dwDrawStage) {
      case CDDS_PREPAINT:
        *result = CDRF_NOTIFYITEMDRAW;
        return;
      case CDDS_ITEMPREPAINT:
        *result = CDRF_NOTIFYSUBITEMDRAW;
        return;
      case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        // The colour goes back to the list in the same structure, so it must be set before
        // returning; CDRF_DODEFAULT then lets the list draw the text of row 1, column 1 in red.
        if (cd->iSubItem == 1 && cd->nmcd.dwItemSpec == 1) cd->clrText = RGB(255, 0, 0);
        cells.push_back({static_cast<int>(cd->nmcd.dwItemSpec), cd->iSubItem});
        *result = CDRF_DODEFAULT;
        // A cell the program draws itself, through the framework's device context.
        if (cd->iSubItem == 2 && cd->nmcd.dwItemSpec == 2) {
          // The CDC is a wrapper round the handle the list lent for this notification, so it is
          // used here and not kept. The answer set after drawing replaces CDRF_DODEFAULT; without
          // that the list would draw its own cell over this one.
          CDC* dc = CDC::FromHandle(cd->nmcd.hdc);
          drewCell = dc != nullptr;
          if (dc) {
            CRect r(cd->nmcd.rc);
            // Kept in the list's client coordinates, so that the test can compare it with
            // GetSubItemRect for row 2, column 2.
            drawnCell = r;
            dc->FillSolidRect(&r, RGB(0, 102, 204));
            dc->SetBkMode(TRANSPARENT);
            dc->DrawText(L"Configure", &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
          }
          *result = CDRF_SKIPDEFAULT;
        }
        return;
      default:
        *result = CDRF_DODEFAULT;
    }
  }
  // The row number is added to the prefix, so row 2 gives "tip of 2" and a test can tell which row
  // was asked about. The text goes into the buffer the notification supplies, with cchTextMax as
  // the limit of the copy.
  afx_msg void OnInfoTip(NMHDR* nm, LRESULT* result) {
    auto* it = reinterpret_cast<NMLVGETINFOTIP*>(nm);
    std::wstring s = tip + std::to_wstring(it->iItem);
    wcsncpy(it->pszText, s.c_str(), static_cast<size_t>(it->cchTextMax));
    *result = 0;
  }
  afx_msg void OnExpanding(NMHDR* nm, LRESULT* result) {
    auto* tv = reinterpret_cast<NMTREEVIEW*>(nm);
    HTREEITEM item = tv->itemNew.hItem;
    // Fills an item on its first expansion. A collapse fails the first test, and an item that has
    // children, such as one filled before or one whose children were inserted directly, fails the
    // second.
    if (tv->action == TVE_EXPAND && !m_tree.GetChildItem(item)) {
      ++fillCalls;
      // Inserted in the wrong order on purpose of the sort below: the first child must come out as
      // "disk 1".
      m_tree.InsertItem(L"disk 2", item);
      m_tree.InsertItem(L"disk 1", item);
      m_tree.SortChildren(item);
    }
    *result = 0;
  }
  afx_msg void OnSelChanged(NMHDR* nm, LRESULT* result) {
    auto* tv = reinterpret_cast<NMTREEVIEW*>(nm);
    // The lParam is the data given when the item was inserted, so an item inserted with 8 logs
    // "tree sel 8".
    events.push_back("tree sel " + std::to_string(tv->itemNew.lParam));
    *result = 0;
  }
  afx_msg void OnDeltaPos(NMHDR* nm, LRESULT* result) {
    // iDelta is the proposed step with its sign, recorded before the position changes; the zero
    // result allows the step.
    deltas.push_back(reinterpret_cast<NMUPDOWN*>(nm)->iDelta);
    *result = 0;
  }
  DECLARE_MESSAGE_MAP()

 public:
  // Row and column of each cell stage, in drawing order. Nothing clears it, so a second paint
  // appends the same cells again.
  std::vector<std::pair<int, int>> cells;
  bool drewCell = false;
  CRect drawnCell;
};

BEGIN_MESSAGE_MAP(ListsDialog, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST, &ListsDialog::OnItemChanged)
ON_NOTIFY(LVN_ITEMCHANGING, IDC_LIST, &ListsDialog::OnItemChanging)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_LIST, &ListsDialog::OnCustomDraw)
ON_NOTIFY(LVN_GETINFOTIP, IDC_LIST, &ListsDialog::OnInfoTip)
ON_NOTIFY(TVN_ITEMEXPANDING, IDC_TREE, &ListsDialog::OnExpanding)
ON_NOTIFY(TVN_SELCHANGED, IDC_TREE, &ListsDialog::OnSelChanged)
ON_NOTIFY(UDN_DELTAPOS, IDC_SPIN, &ListsDialog::OnDeltaPos)
END_MESSAGE_MAP()

class CommonListsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { t::InitGui(); }

  // Runs body on the shown dialog, then ends it with OK.
  template <typename D>
  static void InLists(const std::function<void(D&)>& body) {
    // The dialog lives on this stack frame, so it and its members are destroyed when InLists
    // returns, before a second InLists call in the same test begins.
    D dlg;
    // Set up before DoModal, which does not return until the dialog has ended. The cast holds
    // because the dialog shown is dlg, of type D. A failed ASSERT inside body returns from body
    // alone, so EndDialog still runs and the modal loop does not hang.
    t::OnDialog(IDD_LISTS, [&](CDialog& d) {
      body(static_cast<D&>(d));
      d.EndDialog(IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
  }
};

// Three blank images each for the items and their states, so that the rows
// have room for an icon and a state icon.
void GiveBlankImages(CTreeCtrl& tr, CImageList& images, CImageList& states) {
  images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
  states.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
  for (int i = 0; i < 3; ++i) {
    // A null icon adds a blank image, which still takes up an index; three of them make indexes 0
    // to 2 valid in both lists.
    images.Add(static_cast<HICON>(nullptr));
    states.Add(static_cast<HICON>(nullptr));
  }
  // The tree refers to the image lists without owning them, so the caller must keep both alive for
  // as long as the tree may use them.
  tr.SetImageList(&images, TVSIL_NORMAL);
  tr.SetImageList(&states, TVSIL_STATE);
}

void FillList(CListCtrl& l) {
  // SetExtendedStyle sets the whole extended style, so the present bits are read and kept. The
  // check boxes give each row a state image, which the hit tests and the logged states depend on.
  l.SetExtendedStyle(l.GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
  l.InsertColumn(0, L"Volume", LVCFMT_LEFT, 80);
  l.InsertColumn(1, L"Size", LVCFMT_RIGHT, 60);
  l.InsertColumn(2, L"Free", LVCFMT_LEFT, 50);
  const wchar_t* names[] = {L"C:", L"D:", L"E:"};
  for (int i = 0; i < 3; ++i) {
    int row = l.InsertItem(i, names[i]);
    l.SetItemText(row, 1, L"10 GB");
    // Data 100, 101 and 102 differ from the row numbers, so a test can tell whether data moved
    // with its row after a sort.
    l.SetItemData(row, static_cast<DWORD_PTR>(100 + i));
  }
}

TEST_F(CommonListsTest, ListHitTestsTellCheckBoxLabelAndCell) {
  InLists<ListsDialog>([&](ListsDialog& dl) {
    auto& l = dl.m_list;
    FillList(l);
    ASSERT_EQ(l.GetItemCount(), 3);
    CRect check, label, cell;
    ASSERT_TRUE(l.GetItemRect(1, &label, LVIR_LABEL));
    ASSERT_TRUE(l.GetSubItemRect(1, 2, LVIR_BOUNDS, cell));
    // The list is not asked for the check box's rectangle; it is taken as the strip of row 1 from
    // the left edge up to the label.
    check = label;
    check.right = label.left;
    check.left = 0;
    // Each case is a point with the row, column and flag it should give. For the point below the
    // rows, take a height of 20 and a label bottom of 60: row 2, the last, ends at 80 and the
    // point lies at 60 + 40 + 2 = 102.
    struct Case {
      CPoint pt;
      int item, sub;
      UINT flags;
    } cases[] = {
        {CPoint(check.left + 4, check.CenterPoint().y), 1, 0, LVHT_ONITEMSTATEICON},
        {CPoint(label.left + 10, label.CenterPoint().y), 1, 0, LVHT_ONITEMLABEL},
        {CPoint(cell.left + 5, cell.CenterPoint().y), 1, 2, LVHT_ONITEMLABEL},
        {CPoint(10, label.bottom + 2 * label.Height() + 2), -1, -1, LVHT_NOWHERE},  // below the last row
        {CPoint(cell.right + 20, cell.CenterPoint().y), -1, -1, LVHT_NOWHERE},      // right of the last column
    };
    for (const auto& c : cases) {
      LVHITTESTINFO hit{};
      hit.pt = c.pt;
      // The call fills in hit as well as returning the row, so the column and flags are read after
      // it. A miss gives -1 for both row and column.
      EXPECT_EQ(l.SubItemHitTest(&hit), c.item) << c.pt.x << "," << c.pt.y;
      EXPECT_EQ(hit.iSubItem, c.sub) << c.pt.x << "," << c.pt.y;
      EXPECT_EQ(hit.flags, c.flags) << c.pt.x << "," << c.pt.y;
    }
    UINT flags = 0;
    // HitTest gives no column; a point in the third column still has to find row 1, as the list
    // selects full rows.
    EXPECT_EQ(l.HitTest(CPoint(cell.left + 5, cell.CenterPoint().y), &flags), 1);
    EXPECT_EQ(l.GetItemData(2), 102u);
    EXPECT_EQ(l.GetItemText(1, 1), L"10 GB");
  });
}

// A list with more rows than fit shows its scroll bar beside the rows from
// the start, not only once scrolled: the screen shows the bar down the
// list's right edge, where there is no row text.
TEST_F(CommonListsTest, MoreRowsThanFitShowTheScrollBarAtOnce) {
  InLists<ListsDialog>([&](ListsDialog& dl) {
    auto& l = dl.m_list;
    FillList(l);
    for (int i = 3; i < 40; ++i) l.InsertItem(i, L"F:");
    // Guards the premise of the test: if all 40 rows fitted, no scroll bar would be due.
    EXPECT_LT(l.GetCountPerPage(), 40);
    const std::wstring shot = t::SaveScreenshot(&l, L"listview_scroll_bar");
    ASSERT_FALSE(shot.empty());
    // Loading the file needs a PNG handler, which is added just once per process; wxImage takes
    // ownership of the new object.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage picture(wxString(shot), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(picture.IsOk());
    // A column 5 pixels inside the right edge, below the headings.
    const int x = picture.GetWidth() - 6;
    int bar = 0, all = 0;
    // Samples the middle half of the picture's height. At 200 pixels, y runs from 50 to 149, so
    // all ends at 100 and more than 50 pixels must be other than white.
    for (int y = picture.GetHeight() / 4; y < picture.GetHeight() * 3 / 4; ++y, ++all) {
      const bool white = picture.GetRed(x, y) > 245 && picture.GetGreen(x, y) > 245 && picture.GetBlue(x, y) > 245;
      if (!white) ++bar;
    }
    EXPECT_GT(bar, all / 2) << "no scroll bar on the screen";
  });
}

TEST_F(CommonListsTest, CheckBoxesNotifyOldAndNewStateAndInfoTipsAskTheParent) {
  InLists<ListsDialog>([&](ListsDialog& dl) {
    auto& l = dl.m_list;
    FillList(l);
    EXPECT_FALSE(l.GetCheck(0));
    l.SetCheck(0, TRUE);
    EXPECT_TRUE(l.GetCheck(0));
    l.SetCheck(0, FALSE);
    // Selecting adds LVIS_SELECTED, 2, to the unchecked state: 4096 becomes 4098. Selecting row 1
    // next first takes row 2 back to 4096, so these two selections log three changes.
    l.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(l.GetNextItem(-1, LVNI_SELECTED), 2);
    l.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);  // one selection only
    EXPECT_EQ(l.GetSelectedCount(), 1u);
    POSITION pos = l.GetFirstSelectedItemPosition();
    EXPECT_EQ(l.GetNextSelectedItem(pos), 1);
    // GetNextSelectedItem moves pos on to the next selected row; with a single selection there is
    // none, and pos becomes null.
    EXPECT_EQ(pos, nullptr);
    // States: the check box image (4096 unchecked, 8192 checked) and the selection (2).
    EXPECT_EQ(dl.events,
              (std::vector<std::string>{"changed 0 4096->8192", "changed 0 8192->4096", "changed 2 4096->4098",
                                        "changed 2 4098->4096", "changed 1 4096->4098"}));
    // A refused change (LVN_ITEMCHANGING non-zero) leaves the state.
    dl.refuse = true;
    EXPECT_FALSE(l.SetCheck(2, TRUE));
    EXPECT_FALSE(l.GetCheck(2));
    dl.refuse = false;
    // The pointer resting on a cell shows the tip the parent gives for that row.
    CRect cell;
    // A cell of the second column is used, so the tip has to come for the whole row and not just
    // for the label.
    ASSERT_TRUE(l.GetSubItemRect(2, 1, LVIR_BOUNDS, cell));
    CPoint at(cell.left + 3, cell.top + 3);
    l.ClientToScreen(&at);
    wxUIActionSimulator sim;
    sim.MouseMove(at.x, at.y);
    wxWindow* w = nullptr;
    // The tip is set in answer to the pointer's move, which arrives later through the event loop,
    // hence the wait. The lambda leaves the window it found in w for the check below.
    ASSERT_TRUE(t::WaitFor(
        [&] {
          w = wxFindWindowAtPoint(wxPoint(at.x, at.y));
          return w && w->GetToolTip();
        },
        10000));
    EXPECT_EQ(w->GetToolTipText().ToStdWstring(), L"tip of 2");
  });
}

TEST_F(CommonListsTest, CustomDrawIsAskedForEveryCellAndSortingKeepsData) {
  InLists<ListsDialog>([&](ListsDialog& dl) {
    auto& l = dl.m_list;
    FillList(l);
    l.Invalidate();
    l.UpdateWindow();
    t::WaitFor([&] { return dl.cells.size() >= 9; }, 5000);
    // The minimum keeps the end of the range inside cells when the wait ran out early, so the test
    // then fails on the comparison. Cells beyond nine come from further paints and are ignored.
    std::vector<std::pair<int, int>> first(dl.cells.begin(), dl.cells.begin() + std::min<size_t>(9, dl.cells.size()));
    EXPECT_EQ(first, (std::vector<std::pair<int, int>>{
                         {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}));
    EXPECT_TRUE(dl.drewCell);
    CRect expected;
    l.GetSubItemRect(2, 2, LVIR_BOUNDS, expected);
    EXPECT_EQ(dl.drawnCell, expected);
    // Descending by item data.
    l.SortItems([](LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }, 0);
    EXPECT_EQ(l.GetItemText(0, 0), L"E:");
    EXPECT_EQ(l.GetItemData(0), 102u);
    EXPECT_EQ(l.GetItemText(2, 0), L"C:");
  });
}

TEST_F(CommonListsTest, TreeHitTestsTellStateIconFromLabelAndChildrenComeWhenExpanded) {
  // Declared outside the dialog, so the image lists outlive it and its tree.
  CImageList images, states;
  InLists<ListsDialog>([&](ListsDialog& dl) {
    auto& tr = dl.m_tree;
    GiveBlankImages(tr, images, states);
    HTREEITEM host = tr.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE, L"host", 0, 0,
                                   INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK, 7, TVI_ROOT, TVI_LAST);
    TVINSERTSTRUCT is{};
    is.hParent = host;
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    is.item.pszText = const_cast<LPTSTR>(L"vm");
    // Announces children that do not exist yet: the item can be expanded, and OnExpanding then
    // supplies them. Hence ItemHasChildren is true below while GetChildItem is still null.
    is.item.cChildren = 1;
    is.item.lParam = 8;
    is.item.iImage = is.item.iSelectedImage = 1;
    HTREEITEM vm = tr.InsertItem(&is);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(tr.GetParentItem(vm), host);
    EXPECT_EQ(tr.GetParentItem(host), nullptr);
    EXPECT_EQ(tr.GetRootItem(), host);
    EXPECT_EQ(tr.GetItemData(vm), 8u);
    EXPECT_TRUE(tr.ItemHasChildren(vm));
    EXPECT_EQ(tr.GetChildItem(vm), nullptr);
    // The state image index sits in bits 12 to 15 of the state, so the shift by 12 gets back the 1
    // given to INDEXTOSTATEIMAGEMASK.
    EXPECT_EQ(tr.GetItemState(host, TVIS_STATEIMAGEMASK) >> 12, 1u);
    tr.SetCheck(host, TRUE);
    EXPECT_TRUE(tr.GetCheck(host));

    // The host already has a child, so expanding it fills nothing; the single fill counted below
    // comes from vm.
    tr.Expand(host, TVE_EXPAND);
    tr.Expand(vm, TVE_EXPAND);
    EXPECT_EQ(dl.fillCalls, 1);
    HTREEITEM first = tr.GetChildItem(vm);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tr.GetItemText(first), L"disk 1");
    EXPECT_EQ(tr.GetItemText(tr.GetNextSiblingItem(first)), L"disk 2");
    // Expanding again by call does not ask again.
    tr.Expand(vm, TVE_COLLAPSE);
    tr.Expand(vm, TVE_EXPAND);
    EXPECT_EQ(dl.fillCalls, 1);

    t::Settle();  // laid out
    CRect label;
    // TRUE asks for the rectangle of the text alone, which leaves the icons to the left of
    // label.left.
    ASSERT_TRUE(tr.GetItemRect(host, &label, TRUE));
    UINT flags = 0;
    EXPECT_EQ(tr.HitTest(CPoint(label.left + 2, label.CenterPoint().y), &flags), host);
    EXPECT_TRUE(flags & TVHT_ONITEMLABEL) << flags;
    // Left of the label: the icon, and left of that the state icon.
    HTREEITEM hit = tr.HitTest(CPoint(label.left - 12, label.CenterPoint().y), &flags);
    EXPECT_EQ(hit, host);
    EXPECT_TRUE(flags & TVHT_ONITEMICON) << flags;
    hit = tr.HitTest(CPoint(label.left - 32, label.CenterPoint().y), &flags);
    EXPECT_EQ(hit, host);
    EXPECT_TRUE(flags & TVHT_ONITEMSTATEICON) << flags;
    EXPECT_FALSE(flags & TVHT_ONITEMLABEL) << flags;
    CRect client;
    tr.GetClientRect(&client);
    // The tree shows just four rows, host, vm and two disks, so a point 3 pixels above the bottom
    // edge is on no item.
    EXPECT_EQ(tr.HitTest(CPoint(5, client.bottom - 3), &flags), nullptr);
    EXPECT_TRUE(flags & TVHT_NOWHERE) << flags;

    tr.SelectItem(vm);
    EXPECT_EQ(tr.GetSelectedItem(), vm);
    // Looks at the last entry alone, as earlier selection changes may have been logged too.
    EXPECT_EQ(dl.events.back(), "tree sel 8");
    tr.DeleteAllItems();
    EXPECT_EQ(tr.GetCount(), 0u);
  });
}

// A dialog that owns its tree's image lists, as a wizard page does: they go
// with the dialog object, after its windows were destroyed but while the
// toolkit's tree still waits for the idle loop to delete it.
class OwnImagesDialog : public ListsDialog {
 public:
  // Members of a derived class are destroyed before those of its base, so these image lists go
  // before the inherited m_tree object does.
  CImageList images, states;
};

TEST_F(CommonListsTest, ATreeClosedUnderThePointerLeavesTheNextDialogWhole) {
  InLists<OwnImagesDialog>([&](OwnImagesDialog& dl) {
    auto& tr = dl.m_tree;
    GiveBlankImages(tr, dl.images, dl.states);
    HTREEITEM host = tr.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE, L"host", 0, 0,
                                   INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK, 0, TVI_ROOT, TVI_LAST);
    TVINSERTSTRUCT is{};
    is.hParent = host;
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    is.item.pszText = const_cast<LPTSTR>(L"vm");
    is.item.cChildren = 1;
    is.item.iImage = is.item.iSelectedImage = 1;
    HTREEITEM vm = tr.InsertItem(&is);  // its disks come when it is expanded
    tr.Expand(host, TVE_EXPAND);
    tr.Expand(vm, TVE_EXPAND);
    HTREEITEM disk = tr.GetChildItem(vm);
    ASSERT_NE(disk, nullptr);
    // Gives the disk the last of the three blank images and a state image, so that its row uses
    // both image lists when it is drawn and hit-tested.
    tr.SetItemImage(disk, 2, 2);
    tr.SetItemState(disk, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
    t::Settle();  // laid out and drawn
    // The pointer rests on the disk's label as the dialog closes.
    CRect label;
    ASSERT_TRUE(tr.GetItemRect(disk, &label, TRUE));
    CPoint at = label.CenterPoint();
    tr.ClientToScreen(&at);
    t::PointerMove(at.x, at.y);
    t::PointerMove(at.x + 1, at.y);
    // Makes sure the pointer was sent to the disk's label; elsewhere the closing tree would not be
    // left from an item.
    ASSERT_EQ(tr.HitTest(label.CenterPoint()), disk);
  });
  // The closed tree's last pointer events (it is left as its window goes) arrive
  // in the next dialog's loop; a tree that still used the freed image lists
  // crashed in its hit test there.
  InLists<ListsDialog>([&](ListsDialog& dl) {
    // The first dialog and its image lists are gone by now. This body just moves the pointer and
    // runs the event loop, so that leftover events are handled while it is open.
    CRect r;
    dl.m_tree.GetWindowRect(&r);
    t::PointerMove(r.CenterPoint().x, r.CenterPoint().y);
    t::Settle();  // the crossing handled and drawn
    EXPECT_TRUE(dl.m_tree.IsWindowVisible());
  });
}

TEST_F(CommonListsTest, SpinDeltaFollowsTheRangeAndShowsTheBuddy) {
  InLists<ListsDialog>([&](ListsDialog& dl) {
    auto& s = dl.m_spin;
    // Nothing here sets the buddy; it comes from UDS_AUTOBUDDY and the order of the template.
    EXPECT_EQ(s.GetBuddy(), dl.GetDlgItem(IDC_EDIT));
    int lo = 0, hi = 0;
    s.GetRange(lo, hi);
    EXPECT_EQ(lo, 100);  // the default range runs down: up is a negative delta
    EXPECT_EQ(hi, 0);
    // With the range from 100 down to 0, up gives -1 and down gives +1. After SetRange(0, 10) up
    // gives +1, which accounts for the four recorded deltas.
    s.Press_(true);
    s.Press_(false);
    s.SetRange(0, 10);
    s.SetPos(9);
    EXPECT_EQ(t::GetText(&dl, IDC_EDIT), L"9");
    // From 9 the first press reaches 10. The second is notified with +1 as well, but the range
    // holds the position at 10.
    s.Press_(true);
    s.Press_(true);  // at the top: still asked, position stays
    EXPECT_EQ(s.GetPos(), 10);
    EXPECT_EQ(t::GetText(&dl, IDC_EDIT), L"10");
    t::SetText(&dl, IDC_EDIT, L"4");
    // The position follows text put into the buddy, not just the spin button's own last value.
    EXPECT_EQ(s.GetPos(), 4);
    EXPECT_EQ(dl.deltas, (std::vector<int>{-1, 1, 1, 1}));
  });
}

TEST_F(CommonListsTest, ImageListsSplitBitmapsAndShowTheDragImage) {
  const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0);
  // Two 16 by 16 squares side by side, stored row by row: the pixel at (x, y) has index y * 32 +
  // x, and x below 16 belongs to the red square.
  std::vector<COLORREF> pixels(32 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) pixels[static_cast<size_t>(y * 32 + x)] = x < 16 ? red : green;
  CBitmap strip;
  ASSERT_TRUE(strip.CreateBitmap(32, 16, 1, 32, pixels.data()));
  CImageList il;
  ASSERT_TRUE(il.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4));
  // Add cuts the strip into pieces of the list's image width, 32 / 16 = 2, and returns the index
  // of the first.
  EXPECT_EQ(il.Add(&strip, CLR_NONE), 0);
  EXPECT_EQ(il.GetImageCount(), 2);
  EXPECT_EQ(il.Add(static_cast<HICON>(nullptr)), 2);  // no icon: a blank image keeps the indexes
  ASSERT_TRUE(il.BeginDrag(1, CPoint(2, 3)));
  // With no window given, the point is in screen coordinates. The hot spot (2, 3) lies under it,
  // so the image's corner is at (200 - 2, 150 - 3) = (198, 147), and the probe at (205, 155) falls
  // inside its 16 pixels.
  ASSERT_TRUE(CImageList::DragEnter(nullptr, CPoint(200, 150)));
  wxWindow* w = nullptr;
  ASSERT_TRUE(t::WaitFor(
      [&] {
        w = wxFindWindowAtPoint(wxPoint(205, 155));
        return w && w->IsShownOnScreen() && dynamic_cast<wxStaticBitmap*>(w);
      },
      10000));
  EXPECT_EQ(w->GetScreenPosition(), wxPoint(198, 147));
  wxImage shown = dynamic_cast<wxStaticBitmap*>(w)->GetBitmap().ConvertToImage();
  // Image 1 is the right half of the strip, so green shows that the dragged image is the one asked
  // for.
  EXPECT_EQ(RGB(shown.GetRed(4, 4), shown.GetGreen(4, 4), shown.GetBlue(4, 4)), green);
  CImageList::DragLeave(nullptr);
  CImageList::EndDrag();
  EXPECT_TRUE(t::WaitFor(
      [&] {
        w = wxFindWindowAtPoint(wxPoint(205, 155));
        return !w || !dynamic_cast<wxStaticBitmap*>(w) || !w->IsShownOnScreen();
      },
      10000));
}

// A tree that picks items itself on a press, as the inventory tree does:
// its handler runs first and the tree's own selection follows only when
// it calls the base.
class PickingTree : public CTreeCtrl {
 public:
  std::vector<UINT> presses;
  // While false, a press is recorded and goes no further, so the tree's own selection does not
  // follow.
  bool passOn = false;

 protected:
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point) {
    UINT flags = 0;
    HitTest(point, &flags);
    presses.push_back(flags);
    if (passOn) CTreeCtrl::OnLButtonDown(nFlags, point);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PickingTree, CTreeCtrl)
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

class PickingDialog : public CDialog {
 public:
  // Reuses the template of ListsDialog but attaches the tree alone; the list and spin button are
  // still created, with no member tied to them.
  PickingDialog() : CDialog(IDD_LISTS) {}
  PickingTree m_tree;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_TREE, m_tree); }
};

TEST_F(CommonListsTest, ASubclassSeesTheTreesPressFirst) {
  CImageList images, states;
  InLists<PickingDialog>([&](PickingDialog& dl) {
    auto& tr = dl.m_tree;
    GiveBlankImages(tr, images, states);
    HTREEITEM a = tr.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_STATE, L"first", 0, 0, INDEXTOSTATEIMAGEMASK(1),
                                TVIS_STATEIMAGEMASK, 0, TVI_ROOT, TVI_LAST);
    HTREEITEM b = tr.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_STATE, L"second", 0, 0, INDEXTOSTATEIMAGEMASK(1),
                                TVIS_STATEIMAGEMASK, 0, TVI_ROOT, TVI_LAST);
    // Gives the selection a known start, so that both its staying on the first item and its later
    // move to the second can be seen.
    tr.SelectItem(a);
    t::Settle();  // laid out
    CRect label;
    ASSERT_TRUE(tr.GetItemRect(b, &label, TRUE));
    // The point is taken by value, so turning it into screen coordinates leaves the caller's point
    // alone.
    auto click = [&](CPoint p) {
      tr.ClientToScreen(&p);
      EXPECT_TRUE(t::PointerClickHandled(p.x, p.y));
    };
    size_t before = tr.presses.size();
    click(CPoint(label.left - 32, label.CenterPoint().y));
    ASSERT_TRUE(t::WaitFor([&] { return tr.presses.size() > before; }, 10000));
    EXPECT_TRUE(tr.presses.back() & TVHT_ONITEMSTATEICON) << tr.presses.back();
    EXPECT_EQ(tr.GetSelectedItem(), a);  // the handler kept the press to itself
    tr.passOn = true;
    // Counted afresh, or the press of the first click would already satisfy the wait below.
    before = tr.presses.size();
    click(CPoint(label.left + 3, label.CenterPoint().y));
    // Waits for the selection as well as the press, because the press is recorded before the base
    // class is called to select the item.
    ASSERT_TRUE(t::WaitFor([&] { return tr.presses.size() > before && tr.GetSelectedItem() == b; }, 10000));
    EXPECT_TRUE(tr.presses.back() & TVHT_ONITEMLABEL) << tr.presses.back();
  });
}

}  // namespace
