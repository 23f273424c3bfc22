// Dialog behaviour the programs lean on: control colours, the key hook
// before the controls, focus moves, F1, and real mouse input.
#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include <cwchar>
#include <utility>

#include "sample_dialogs.h"

using namespace mfc::testing;

namespace {

const auto* const gui = ::testing::AddGlobalTestEnvironment(new SampleGui);

class CLampDlg : public CSampleDlg {
 public:
  bool lampOn = false;
  int enterKeys = 0;
  int helpFor = 0;

 protected:
  BOOL PreTranslateMessage(MSG* pMsg) override {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN) {
      ++enterKeys;
      return TRUE;  // Enter never closes this dialog
    }
    return CSampleDlg::PreTranslateMessage(pMsg);
  }
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    if (pWnd->GetDlgCtrlID() == IDC_NAME) {
      pDC->SetTextColor(RGB(0, 0, 255));
      return lampOn ? static_cast<HBRUSH>(green_) : static_cast<HBRUSH>(red_);
    }
    return CSampleDlg::OnCtlColor(pDC, pWnd, nCtlColor);
  }
  afx_msg BOOL OnHelpInfo(HELPINFO* info) {
    helpFor = info->iCtrlId;
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()

 private:
  CBrush green_{RGB(0, 255, 0)};
  CBrush red_{RGB(255, 0, 0)};
};

BEGIN_MESSAGE_MAP(CLampDlg, CSampleDlg)
ON_WM_CTLCOLOR()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

class BehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnableScript();
    ResetScript();
  }
};

TEST_F(BehaviourTest, OnCtlColorPaintsTheControlAndFollowsInvalidate) {
  CLampDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
  EXPECT_EQ(TextColour(&dlg, IDC_NAME), RGB(0, 0, 255));
  EXPECT_EQ(BackColour(&dlg, IDC_NAME), RGB(255, 0, 0));
  EXPECT_EQ(BackColour(&dlg, IDC_COUNT), CLR_INVALID);
  dlg.lampOn = true;
  dlg.GetDlgItem(IDC_NAME)->Invalidate();
  EXPECT_EQ(BackColour(&dlg, IDC_NAME), RGB(0, 255, 0));
  dlg.DestroyWindow();
}

TEST_F(BehaviourTest, TheKeyHookRunsBeforeTheDialogKeys) {
  CLampDlg dlg;
  OnDialog(IDD_SAMPLE, [&](CDialog& d) {
    PressKey(&d, VK_RETURN);
    EXPECT_TRUE(d.ContinueModal());  // swallowed by PreTranslateMessage
    d.GotoDlgCtrl(d.GetDlgItem(IDC_COUNT));
    EXPECT_EQ(CWnd::GetFocus(), d.GetDlgItem(IDC_COUNT));
    PressKey(&d, VK_F1);
    d.PostMessage(WM_NEXTDLGCTL, 0, 0);  // the next control in tab order, as posted by the programs
    PressKey(&d, VK_ESCAPE);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.enterKeys, 1);
  EXPECT_EQ(dlg.helpFor, static_cast<int>(IDC_COUNT));
}

TEST_F(BehaviourTest, ModelessDialogsComeAndGo) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
  EXPECT_FALSE(dlg.IsWindowVisible());  // the template has no WS_VISIBLE
  dlg.ShowWindow(SW_SHOW);
  EXPECT_TRUE(dlg.IsWindowVisible());
  HWND h = dlg.m_hWnd;
  CWnd* edit = dlg.GetDlgItem(IDC_NAME);
  EXPECT_EQ(CWnd::FromHandle(edit->m_hWnd), edit);
  EXPECT_TRUE(dlg.DestroyWindow());
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_FALSE(dlg.DestroyWindow());
}

TEST_F(BehaviourTest, ComboAndListBoxesKeepTheirItemsAlike) {
  CSampleDlg dlg;  // its OnInitDialog adds two items to each
  ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
  CWnd* boxes[] = {dlg.GetDlgItem(IDC_MODEL), dlg.GetDlgItem(IDC_LIST)};
  for (CWnd* w : boxes) {
    // The same operations through either class: both keep no state of their own.
    bool isCombo = w == boxes[0];
    auto* combo = isCombo ? static_cast<CComboBox*>(w) : nullptr;
    auto* list = isCombo ? nullptr : static_cast<CListBox*>(w);
    auto count = [&] { return isCombo ? combo->GetCount() : list->GetCount(); };
    auto text = [&](int i) {
      CString s;
      if (isCombo) combo->GetLBText(i, s);
      else list->GetText(i, s);
      return s;
    };
    int added = isCombo ? combo->InsertString(0, L"Zero") : list->InsertString(0, L"Zero");
    EXPECT_EQ(added, 0);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(text(0), L"Zero");
    EXPECT_EQ(isCombo ? combo->SetItemData(2, 77) : list->SetItemData(2, 77), 0);
    EXPECT_EQ(isCombo ? combo->GetItemData(2) : list->GetItemData(2), 77u);
    // Prefix search is case-insensitive and starts after the given item, wrapping round.
    int found = isCombo ? combo->FindString(0, L"zer") : list->FindString(0, L"zer");
    EXPECT_EQ(found, 0);
    EXPECT_EQ(isCombo ? combo->FindStringExact(-1, L"ZE") : list->FindStringExact(-1, L"ZE"), -1);
    EXPECT_EQ(isCombo ? combo->GetLBTextLen(7) : list->GetTextLen(7), -1);
    EXPECT_EQ(isCombo ? combo->DeleteString(0) : list->DeleteString(0), 2);
    EXPECT_EQ(isCombo ? combo->DeleteString(5) : list->DeleteString(5), -1);
    EXPECT_EQ(isCombo ? combo->SetCurSel(1) : list->SetCurSel(1), isCombo ? 1 : 0);
    EXPECT_EQ(isCombo ? combo->GetCurSel() : list->GetCurSel(), 1);
    if (isCombo) combo->ResetContent();
    else list->ResetContent();
    EXPECT_EQ(count(), 0);
  }
  dlg.DestroyWindow();
}

// An edit that takes digits and one decimal point only, as the programs' number fields do.
class CFloatEdit : public CEdit {
 protected:
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    CString text;
    GetWindowText(text);
    if ((nChar >= L'0' && nChar <= L'9') || (nChar == L'.' && text.Find(L'.') < 0))
      CEdit::OnChar(nChar, nRepCnt, nFlags);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CFloatEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

TEST_F(BehaviourTest, TypedCharactersPassTheFiltersOfTheEdit) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
  CFloatEdit speed;
  ASSERT_TRUE(speed.SubclassDlgItem(IDC_NAME, &dlg));
  struct {
    int id;
    const wchar_t* typed;
    const wchar_t* kept;
  } cases[] = {
      {IDC_NAME, L"1a.5.", L"1.5"},  // the subclass's WM_CHAR handler
      {IDC_COUNT, L"4x2", L"42"},    // ES_NUMBER from the template
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(TypeChars(&dlg, c.id, c.typed));
    EXPECT_EQ(GetText(&dlg, c.id), c.kept) << static_cast<const char*>(CT2A(c.typed));
  }
  // The style can change while the dialog runs (a field switched to hex).
  dlg.GetDlgItem(IDC_COUNT)->ModifyStyle(ES_NUMBER, 0);
  TypeChars(&dlg, IDC_COUNT, L"f");
  EXPECT_EQ(GetText(&dlg, IDC_COUNT), L"42f");
  speed.UnsubclassWindow();
  dlg.DestroyWindow();
}

void Fallback(HWND h, UINT, UINT_PTR, DWORD) { static_cast<CDialog*>(CWnd::FromHandle(h))->EndDialog(-9); }

TEST_F(BehaviourTest, ARealMouseClickRunsTheHandler) {
  CSampleDlg dlg;
  OnDialog(IDD_SAMPLE, [](CDialog& d) {
    d.SetTimer(99, 5000, Fallback);  // the test ends even when the click goes astray
    // Give the window system a moment to place the dialog, then click "Four".
    d.SetTimer(98, 200, [](HWND h, UINT, UINT_PTR, DWORD) {
      CWnd* w = CWnd::FromHandle(h);
      w->KillTimer(98);
      RECT r = ScreenRect(w, IDC_FINISH4);
      wxUIActionSimulator sim;
      sim.MouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      sim.MouseClick();
    });
  });
  EXPECT_EQ(dlg.DoModal(), 4);
}

// A dialog whose name field selects its characters 5 to 12 when it gains
// the focus, and whose count field refuses a number above 65535 when it is
// left: a box, the old number shown again, the focus back and all selected.
class CSelectingDlg : public CSampleDlg {
 protected:
  BOOL OnInitDialog() override {
    CSampleDlg::OnInitDialog();
    SetDlgItemText(IDC_NAME, L"0012345678");
    SetDlgItemText(IDC_COUNT, L"12345");
    return TRUE;
  }
  afx_msg void OnNameSetFocus() { static_cast<CEdit*>(GetDlgItem(IDC_NAME))->SetSel(5, 12); }
  afx_msg void OnCountKillFocus() {
    auto* count = static_cast<CEdit*>(GetDlgItem(IDC_COUNT));
    CString text;
    count->GetWindowText(text);
    if (refusing || std::wcstol(text.GetString(), nullptr, 10) <= 65535) return;
    refusing = true;
    AfxMessageBox(L"Please enter a number less than 65535.", MB_OK);
    count->SetWindowText(L"12345");
    count->SetFocus();
    count->SetSel(0, -1);
    refusing = false;
  }
  bool refusing = false;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSelectingDlg, CSampleDlg)
ON_EN_SETFOCUS(IDC_NAME, &CSelectingDlg::OnNameSetFocus)
ON_EN_KILLFOCUS(IDC_COUNT, &CSelectingDlg::OnCountKillFocus)
END_MESSAGE_MAP()

std::pair<int, int> SelectionOf(CWnd* dlg, int id) {
  int from = -1, to = -1;
  static_cast<CEdit*>(dlg->GetDlgItem(id))->GetSel(from, to);
  return {from, to};
}

// A selection that the program sets while an edit takes the focus (in its
// focus handler, or right after giving it the focus) is the one the edit
// keeps: the toolkit's own focus handling (the click's caret, the select-all
// of a keyboard focus) does not replace it. Checked with real pointer and
// keyboard input, by what the next typed key does.
TEST_F(BehaviourTest, AnEditKeepsTheSelectionSetWhileItTakesTheFocus) {
  CSelectingDlg dlg;
  OnDialog(IDD_SAMPLE, [&](CDialog& d) {
    // The focus in the count (the dialog gave it to the name, its first
    // field), then a click in the middle of the name: characters 5 to 12
    // selected.
    ASSERT_TRUE(PointerClick(&d, IDC_COUNT));
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == d.GetDlgItem(IDC_COUNT); }));
    ASSERT_TRUE(PointerClick(&d, IDC_NAME));
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == d.GetDlgItem(IDC_NAME); }));
    EXPECT_TRUE(WaitFor([&] { return SelectionOf(&d, IDC_NAME) == std::make_pair(5, 10); }))
        << SelectionOf(&d, IDC_NAME).first << ".." << SelectionOf(&d, IDC_NAME).second;
    TypeKeys(L"9");
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_NAME) == L"001239"; })) << CT2A(GetText(&d, IDC_NAME).c_str());
    // Tab into the name (the keyboard's way in): the same selection.
    ASSERT_TRUE(PointerClick(&d, IDC_COUNT));
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == d.GetDlgItem(IDC_COUNT); }));
    SetText(&d, IDC_NAME, L"0012345678");
    KeyStroke(VK_TAB, true);
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == d.GetDlgItem(IDC_NAME); }));
    EXPECT_TRUE(WaitFor([&] { return SelectionOf(&d, IDC_NAME) == std::make_pair(5, 10); }))
        << SelectionOf(&d, IDC_NAME).first << ".." << SelectionOf(&d, IDC_NAME).second;
    // A number refused when the count is left: after the box the field
    // shows the old number all selected, so that a typed 7 replaces it.
    ASSERT_TRUE(PointerClick(&d, IDC_COUNT));
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == d.GetDlgItem(IDC_COUNT); }));
    KeyStroke('A', false, true);
    TypeKeys(L"70000");
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_COUNT) == L"70000"; }));
    KeyStroke(VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == d.GetDlgItem(IDC_COUNT); }));
    EXPECT_EQ(GetText(&d, IDC_COUNT), L"12345");
    EXPECT_TRUE(WaitFor([&] { return SelectionOf(&d, IDC_COUNT) == std::make_pair(0, 5); }))
        << SelectionOf(&d, IDC_COUNT).first << ".." << SelectionOf(&d, IDC_COUNT).second;
    TypeKeys(L"7");
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_COUNT) == L"7"; })) << CT2A(GetText(&d, IDC_COUNT).c_str());
    SaveScreenshot(&d, L"mfc_edit_selection_kept");
    SetText(&d, IDC_COUNT, L"1");
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

}  // namespace
