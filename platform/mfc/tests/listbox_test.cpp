// Owner-drawn list boxes: row heights from MeasureItem, DrawItem with the
// row rectangles, controls hosted on rows that stay on them when the list
// scrolls or rows come and go, and the check list box.
#include <gtest/gtest.h>

#include <wx/event.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <memory>
#include <vector>

#include <afxwin.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

using namespace mfc::testing;

namespace {

enum : UINT { IDD_LISTBOXES = 3201, IDC_ROWS = 3202, IDC_OPTIONS = 3203, IDC_ROW_EDIT = 105 };

const mfc::ResourceRegistrar listboxResources([] {
  using namespace mfc::rc;
  mfc::RegisterDialog(
      {IDD_LISTBOXES,
       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
       0,
       0,
       260,
       200,
       L"Lists",
       L"MS Shell Dlg",
       8,
       {
           LISTBOX(IDC_ROWS, 7, 7, 160, 90, LBS_OWNERDRAWVARIABLE | LBS_NOTIFY | WS_VSCROLL),
           LISTBOX(IDC_OPTIONS, 7, 105, 160, 80, LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL),
           DEFPUSHBUTTON(L"OK", IDOK, 200, 180, 50, 14),
       }});
});

// Rows of 24 and 30 pixels by turns, each with an edit box on its right
// half, as the meter and configuration lists have.
class CRowList : public CListBox {
 public:
  bool moveInDraw = false;  // as the programs do: put the row's control where the row is drawn
  std::vector<UINT> measured;
  std::vector<std::pair<UINT, RECT>> drawn;
  std::vector<std::unique_ptr<CEdit>> edits;  // by item data

  void AddRow() {
    int i = AddString(L"");
    auto e = std::make_unique<CEdit>();
    CRect r;
    GetItemRect(i, &r);
    ASSERT_TRUE(e->Create(WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(r.Width() / 2, r.top, r.right, r.bottom), this,
                          IDC_ROW_EDIT));
    SetItemData(i, edits.size());
    edits.push_back(std::move(e));
  }
  CRect EditRect(size_t k) {
    CRect r;
    edits[k]->GetWindowRect(&r);
    ScreenToClient(&r);
    return r;
  }

 protected:
  void MeasureItem(LPMEASUREITEMSTRUCT mis) override {
    measured.push_back(mis->itemID);
    mis->itemHeight = mis->itemID % 2 ? 30 : 24;
  }
  void DrawItem(LPDRAWITEMSTRUCT dis) override {
    drawn.emplace_back(dis->itemID, dis->rcItem);
    CDC* dc = CDC::FromHandle(dis->hDC);
    ASSERT_NE(dc, nullptr);
    dc->FillSolidRect(&dis->rcItem, RGB(255, 251, 240));
    CRect label(dis->rcItem);
    label.right = label.left + label.Width() / 2;
    dc->DrawEdge(label, EDGE_ETCHED, BF_RIGHT | BF_BOTTOM);
    if (!moveInDraw || dis->itemData >= edits.size()) return;
    CEdit& e = *edits[dis->itemData];
    CRect now = EditRect(dis->itemData);
    if (now.top != dis->rcItem.top)
      e.MoveWindow(label.right, dis->rcItem.top, dis->rcItem.right - label.right, dis->rcItem.bottom - dis->rcItem.top);
  }
};

class COptionList : public CCheckListBox {
 public:
  int drawnLeft = -1;
  int reflectedSelChanges = 0;

 protected:
  void DrawItem(LPDRAWITEMSTRUCT dis) override {
    drawnLeft = dis->rcItem.left;
    CCheckListBox::DrawItem(dis);
  }
  afx_msg void OnSelChange() { ++reflectedSelChanges; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COptionList, CCheckListBox)
ON_CONTROL_REFLECT(LBN_SELCHANGE, &COptionList::OnSelChange)
END_MESSAGE_MAP()

class CListsDlg : public CDialog {
 public:
  CListsDlg() : CDialog(IDD_LISTBOXES) {}
  CRowList rows;
  COptionList options;
  std::vector<UINT> checkChanges;
  int ownerDraws = 0, ownerMeasures = 0;

 protected:
  // The owner sees the requests first; its default passes them to the list.
  afx_msg void OnDrawItem(int id, LPDRAWITEMSTRUCT dis) {
    if (id == IDC_ROWS) ++ownerDraws;
    CDialog::OnDrawItem(id, dis);
  }
  afx_msg void OnMeasureItem(int id, LPMEASUREITEMSTRUCT mis) {
    if (id == IDC_ROWS) ++ownerMeasures;
    CDialog::OnMeasureItem(id, mis);
  }
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_ROWS, rows);
    DDX_Control(pDX, IDC_OPTIONS, options);
  }
  afx_msg void OnCheckChange() { checkChanges.push_back(IDC_OPTIONS); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CListsDlg, CDialog)
ON_CLBN_CHKCHANGE(IDC_OPTIONS, &CListsDlg::OnCheckChange)
ON_WM_DRAWITEM()
ON_WM_MEASUREITEM()
END_MESSAGE_MAP()

class ListBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitGui(); }
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(IDD_LISTBOXES));
    dlg.ShowWindow(SW_SHOW);
    Settle();
  }
  void TearDown() override { dlg.DestroyWindow(); }

  // Every row's edit box lies on its row (rows scrolled away lie outside the list).
  void ExpectEditsOnRows(const char* when) {
    Settle();  // laid out
    for (int i = 0; i < dlg.rows.GetCount(); ++i) {
      CRect row;
      ASSERT_EQ(dlg.rows.GetItemRect(i, &row), 0);
      DWORD_PTR k = dlg.rows.GetItemData(i);
      if (k >= dlg.rows.edits.size()) continue;  // a row without a control
      CRect edit = dlg.rows.EditRect(k);
      EXPECT_EQ(edit.top, row.top) << when << ", row " << i;
    }
  }

  // The control of the dialog on screen (dialogs of earlier tests may not be deleted yet).
  static void SendToToolkit(int id, wxEvent& ev) {
    wxWindow* w = nullptr;
    for (wxWindow* top : wxTopLevelWindows)
      if (top->IsShown() && top->GetLabel() == "Lists") w = wxWindow::FindWindowById(id, top);
    ASSERT_NE(w, nullptr);
    ev.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(ev);
  }

  CListsDlg dlg;
};

TEST_F(ListBoxTest, RowsHaveTheHeightsMeasuredWhenAdded) {
  for (int i = 0; i < 4; ++i) dlg.rows.AddRow();
  EXPECT_EQ(dlg.rows.measured, (std::vector<UINT>{0, 1, 2, 3}));
  EXPECT_EQ(dlg.ownerMeasures, 4);
  int top = 0;
  for (int i = 0; i < 4; ++i) {
    CRect r;
    dlg.rows.GetItemRect(i, &r);
    EXPECT_EQ(r.top, top) << i;
    EXPECT_EQ(r.Height(), i % 2 ? 30 : 24) << i;
    EXPECT_EQ(dlg.rows.GetItemHeight(i), i % 2 ? 30 : 24) << i;
    top += r.Height();
  }
  BOOL outside = TRUE;
  EXPECT_EQ(dlg.rows.ItemFromPoint(CPoint(5, 24 + 29), outside), 1u);
  EXPECT_FALSE(outside);
  EXPECT_EQ(dlg.rows.ItemFromPoint(CPoint(5, 500), outside), 3u);
  EXPECT_TRUE(outside);

  // DrawItem gets each row with its rectangle and a context to draw with.
  dlg.rows.drawn.clear();
  dlg.rows.Invalidate();
  dlg.rows.UpdateWindow();
  ASSERT_TRUE(WaitFor([&] { return dlg.rows.drawn.size() >= 4; }));
  EXPECT_GE(dlg.ownerDraws, 4);
  for (auto& [id, rc] : dlg.rows.drawn) {
    CRect r;
    dlg.rows.GetItemRect(static_cast<int>(id), &r);
    EXPECT_EQ(CRect(rc), r) << id;
  }
}

TEST_F(ListBoxTest, HostedControlsStayOnTheirRowsWhenTheListScrolls) {
  for (int i = 0; i < 30; ++i) dlg.rows.AddRow();
  ExpectEditsOnRows("filled");
  ASSERT_EQ(dlg.rows.SetTopIndex(10), 0);
  EXPECT_GT(dlg.rows.GetTopIndex(), 0);
  ExpectEditsOnRows("top index 10");
  {
    wxScrollWinEvent down(wxEVT_SCROLLWIN_LINEDOWN, 0, wxVERTICAL);
    SendToToolkit(IDC_ROWS, down);
    wxScrollWinEvent pageUp(wxEVT_SCROLLWIN_PAGEUP, 0, wxVERTICAL);
    SendToToolkit(IDC_ROWS, pageUp);
  }
  ExpectEditsOnRows("scroll bar");
  ASSERT_EQ(dlg.rows.SetTopIndex(0), 0);
  ExpectEditsOnRows("back at the top");
  CRect first = dlg.rows.EditRect(0);
  EXPECT_EQ(first.top, 0);
}

TEST_F(ListBoxTest, HostedControlsFollowRowsThatComeAndGo) {
  for (int i = 0; i < 8; ++i) dlg.rows.AddRow();
  dlg.rows.SetTopIndex(2);
  // A row before the others moves them down by its height; a deleted row pulls the rows below up.
  ASSERT_EQ(dlg.rows.InsertString(1, L""), 1);
  dlg.rows.SetItemData(1, 99);  // a row without a control
  ExpectEditsOnRows("after insert");
  ASSERT_EQ(dlg.rows.DeleteString(4), 8);
  ExpectEditsOnRows("after deleting a row below");
  ASSERT_EQ(dlg.rows.DeleteString(1), 7);
  ExpectEditsOnRows("after delete");
}

TEST_F(ListBoxTest, ProgramsMovingTheirControlsInDrawItemAgreeWithTheList) {
  dlg.rows.moveInDraw = true;
  for (int i = 0; i < 20; ++i) dlg.rows.AddRow();
  dlg.rows.SetTopIndex(7);
  dlg.rows.Invalidate();
  ExpectEditsOnRows("drawn after a scroll");
  wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
  wheel.m_wheelRotation = -120;
  wheel.m_wheelDelta = 120;
  wheel.m_linesPerAction = 3;
  wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
  SendToToolkit(IDC_ROWS, wheel);
  ExpectEditsOnRows("wheel");
}

TEST_F(ListBoxTest, CheckListBoxKeepsChecksAndReportsClicksOnTheBox) {
  COptionList& opts = dlg.options;
  for (const wchar_t* s : {L"Lift lock", L"Horn", L"Beacon"}) opts.AddString(s);
  opts.SetCheck(1, 1);
  EXPECT_EQ(opts.GetCheck(0), 0);
  EXPECT_EQ(opts.GetCheck(1), 1);
  EXPECT_EQ(opts.GetCheck(7), LB_ERR);
  CString text;
  opts.GetText(2, text);
  EXPECT_EQ(text, L"Beacon");

  auto clickBox = [&](int row) {
    CRect r;
    opts.GetItemRect(row, &r);
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.m_x = 3;
    down.m_y = r.top + r.Height() / 2;
    SendToToolkit(IDC_OPTIONS, down);
  };
  clickBox(0);
  EXPECT_EQ(opts.GetCheck(0), 1);
  clickBox(1);
  EXPECT_EQ(opts.GetCheck(1), 0);
  EXPECT_EQ(dlg.checkChanges.size(), 2u);
  // A disabled line keeps its check.
  opts.Enable(2, FALSE);
  EXPECT_FALSE(opts.IsEnabled(2));
  clickBox(2);
  EXPECT_EQ(opts.GetCheck(2), 0);
  EXPECT_EQ(dlg.checkChanges.size(), 2u);
  // Three states when the style asks for them.
  opts.SetCheckStyle(BS_AUTO3STATE);
  clickBox(0);
  EXPECT_EQ(opts.GetCheck(0), 2);
  clickBox(0);
  EXPECT_EQ(opts.GetCheck(0), 0);

  // The text is drawn right of the box; the list's own selection change reaches the class.
  opts.Invalidate();
  ASSERT_TRUE(WaitFor([&] { return opts.drawnLeft >= 0; }));
  EXPECT_EQ(opts.drawnLeft, opts.CheckWidth_());
  EXPECT_GT(opts.CheckWidth_(), 4);
  int before = opts.reflectedSelChanges;  // a click on a line selects it too
  ASSERT_TRUE(Select(&dlg, IDC_OPTIONS, 1));
  EXPECT_EQ(opts.GetCurSel(), 1);
  EXPECT_EQ(opts.reflectedSelChanges, before + 1);

  // Space changes the selected line's box, as a click on it does.
  opts.SetCheckStyle(BS_AUTOCHECKBOX);
  size_t changes = dlg.checkChanges.size();
  wxKeyEvent space(wxEVT_KEY_DOWN);
  space.m_keyCode = WXK_SPACE;
  SendToToolkit(IDC_OPTIONS, space);
  EXPECT_EQ(opts.GetCheck(1), 1);
  EXPECT_EQ(dlg.checkChanges.size(), changes + 1);
}

}  // namespace
