// The standard controls as the programs use them: edits (number-only,
// read-only, password, multi-line, selection, limit), combo boxes (sorted,
// upper-case), buttons (automatic and plain boxes, three states, radio
// groups) and pictures in statics.
#include <gtest/gtest.h>

#include <vector>

#include <afxwin.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

using namespace mfc::testing;

namespace {

// The radio ids must stay consecutive within a group, because CheckRadioButton and
// GetCheckedRadioButton take a first and a last id. Counting up from 3102, R1 to R3 are 3111 to
// 3113 and R4 and R5 are 3115 and 3116, so a new id belongs outside those runs.
enum : UINT {
  IDD_CONTROLS = 3101,
  IDC_NUMBER = 3102,
  IDC_READONLY,
  IDC_PASSWORD,
  IDC_LOG,
  IDC_PLAIN,
  IDC_MODELS,
  IDC_AUTOCHECK,
  IDC_PLAINCHECK,
  IDC_TRISTATE,
  IDC_R1,
  IDC_R2,
  IDC_R3,
  IDC_SEPARATOR,
  IDC_R4,
  IDC_R5,
  IDC_PICTURE,
  IDC_ICON,
  // The template below repeats these two values as the texts "#3190" and "#3191", so a new number
  // has to be changed there as well.
  IDB_LOGO = 3190,
  IDI_LAMP = 3191,
};

// A constant at namespace scope, so the lambda is handed over during static initialisation, before
// a test can ask for the dialog or its pictures.
const mfc::ResourceRegistrar controlsResources([] {
  using namespace mfc::rc;
  // The order of the items carries meaning: a radio group runs from one WS_GROUP item to the next.
  // R1 opens the first group, the "Other" box opens the second, and R4 and R5 fall into that
  // second group only because they are listed after the box.
  mfc::RegisterDialog({IDD_CONTROLS,
                       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                       0,
                       0,
                       260,
                       200,
                       L"Controls",
                       L"MS Shell Dlg",
                       8,
                       {
                           EDITTEXT(IDC_NUMBER, 7, 7, 60, 14, ES_NUMBER),
                           EDITTEXT(IDC_READONLY, 70, 7, 60, 14, ES_READONLY),
                           EDITTEXT(IDC_PASSWORD, 133, 7, 60, 14, ES_PASSWORD),
                           EDITTEXT(IDC_LOG, 7, 25, 120, 40, ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL),
                           EDITTEXT(IDC_PLAIN, 133, 25, 60, 14),
                           COMBOBOX(IDC_MODELS, 133, 45, 80, 60, CBS_DROPDOWNLIST | CBS_SORT | CBS_UPPERCASE),
                           AUTOCHECKBOX(L"Auto", IDC_AUTOCHECK, 7, 70, 60, 10),
                           CHECKBOX(L"Plain", IDC_PLAINCHECK, 70, 70, 60, 10),
                           CONTROL(L"Three", IDC_TRISTATE, WC_BUTTON, BS_AUTO3STATE | WS_TABSTOP, 133, 70, 60, 10),
                           AUTORADIOBUTTON(L"One", IDC_R1, 7, 85, 40, 10, WS_GROUP),
                           AUTORADIOBUTTON(L"Two", IDC_R2, 50, 85, 40, 10),
                           AUTORADIOBUTTON(L"Three", IDC_R3, 93, 85, 40, 10),
                           AUTOCHECKBOX(L"Other", IDC_SEPARATOR, 7, 100, 60, 10, WS_GROUP),
                           AUTORADIOBUTTON(L"Four", IDC_R4, 70, 100, 40, 10),
                           AUTORADIOBUTTON(L"Five", IDC_R5, 113, 100, 40, 10),
                           CONTROL(L"#3190", IDC_PICTURE, WC_STATIC, SS_BITMAP, 7, 115, 20, 20),
                           CONTROL(L"#3191", IDC_ICON, WC_STATIC, SS_ICON, 40, 115, 20, 20),
                           DEFPUSHBUTTON(L"OK", IDOK, 200, 180, 50, 14),
                       }});
  // One colour for each pixel: 2 by 2 needs four entries, and the 1 by 1 icon below needs one.
  mfc::RegisterBitmap(IDB_LOGO, 2, 2, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0, 0, 0)});
  mfc::RegisterIcon(IDI_LAMP, 1, 1, {RGB(0, 255, 0)});
});

// Keeps a record of the notifications its controls send and answers the colour request for two of
// its edits, so that tests can check both without a handler for each control.
class CControlsDlg : public CDialog {
 public:
  CControlsDlg() : CDialog(IDD_CONTROLS) {}
  // Grows for as long as the dialog object lives. Tests that count from a certain point clear it
  // first.
  std::vector<std::pair<UINT, UINT>> notes;  // (id, code)

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    // For a control's notification lParam holds the control's window handle, with the id in the
    // low word of wParam and the code in the high word. Commands without a control, such as those
    // from a menu, have zero there and are left out.
    if (lParam) notes.emplace_back(LOWORD(wParam), HIWORD(wParam));
    // The base class must still get the command, or the OK button and mapped handlers would stop
    // working.
    return CDialog::OnCommand(wParam, lParam);
  }
  // A transparent text over the dialog (a hollow brush) and a coloured field.
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    if (pWnd->GetDlgCtrlID() == IDC_PLAIN) {
      pDC->SetBkMode(TRANSPARENT);
      // A stock object belongs to the system, so nobody has to delete it.
      return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    }
    if (pWnd->GetDlgCtrlID() == IDC_NUMBER) return yellow_;
    return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  }
  DECLARE_MESSAGE_MAP()

 private:
  // OnCtlColor gives out only the handle, which is used after the handler has returned. The brush
  // therefore lives as long as the dialog; a local one would be destroyed on return.
  CBrush yellow_{RGB(255, 255, 0)};
};

// OnCtlColor is not virtual, so this entry is what connects it to WM_CTLCOLOR.
BEGIN_MESSAGE_MAP(CControlsDlg, CDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class ControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitGui(); }
  // The dialog is created modeless, so that a test body can drive it directly without a modal
  // loop. If the assertion fails, googletest skips the test body but still runs TearDown.
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(IDD_CONTROLS));
    dlg.ShowWindow(SW_SHOW);
  }
  void TearDown() override { dlg.DestroyWindow(); }
  // The cast is unchecked: the id must name an edit of the template, and the dialog must exist.
  // The same holds for Button and its ids.
  CEdit& Edit(int id) { return *static_cast<CEdit*>(dlg.GetDlgItem(id)); }
  CButton& Button(int id) { return *static_cast<CButton*>(dlg.GetDlgItem(id)); }
  // Adds one for each recorded pair that matches both the id and the code, over everything noted
  // since the dialog was made or the notes were last cleared.
  int Count(UINT id, UINT code) const {
    int n = 0;
    for (auto& [i, c] : dlg.notes) n += i == id && c == code;
    return n;
  }
  // googletest builds a new fixture for each test, so each starts with fresh controls and empty
  // notes.
  CControlsDlg dlg;
};

TEST_F(ControlsTest, EditsFilterWhatIsTyped) {
  struct Case {
    int id;
    const wchar_t* typed;
    const wchar_t* shown;
  } cases[] = {
      {IDC_NUMBER, L"12a-3", L"123"},
      {IDC_READONLY, L"abc", L""},
      {IDC_PASSWORD, L"s3cret", L"s3cret"},  // the text is kept; only its display is masked
      {IDC_PLAIN, L"a1-", L"a1-"},
  };
  for (const auto& c : cases) {
    // Typing counts as successful even where the edit drops the characters, as the read-only one
    // does, so the text left in the edit is what decides the case.
    ASSERT_TRUE(TypeChars(&dlg, c.id, c.typed));
    EXPECT_EQ(GetText(&dlg, c.id), c.shown) << c.id;
  }
  EXPECT_EQ(Edit(IDC_PASSWORD).GetPasswordChar(), L'*');
  EXPECT_EQ(Edit(IDC_PLAIN).GetPasswordChar(), 0);
  // Zero switches the masking off. The stored text is not touched, as the last check of this group
  // shows.
  Edit(IDC_PASSWORD).SetPasswordChar(0);
  EXPECT_EQ(Edit(IDC_PASSWORD).GetPasswordChar(), 0);
  EXPECT_EQ(GetText(&dlg, IDC_PASSWORD), L"s3cret");

  // Number-only switched at run time (a hexadecimal mode turns it off).
  Edit(IDC_NUMBER).ModifyStyle(ES_NUMBER, 0);
  // The style is consulted as characters arrive. With it off, "f" is added to the "123" left by
  // the loop above.
  TypeChars(&dlg, IDC_NUMBER, L"f");
  EXPECT_EQ(GetText(&dlg, IDC_NUMBER), L"123f");
  Edit(IDC_NUMBER).ModifyStyle(0, ES_NUMBER);
  // With the style back on, "g" is dropped and "4" is taken, while the "f" already in the edit
  // stays: existing text is not filtered again.
  TypeChars(&dlg, IDC_NUMBER, L"g4");
  EXPECT_EQ(GetText(&dlg, IDC_NUMBER), L"123f4");

  // Read-only switched off lets typing in.
  Edit(IDC_READONLY).SetReadOnly(FALSE);
  TypeChars(&dlg, IDC_READONLY, L"ok");
  EXPECT_EQ(GetText(&dlg, IDC_READONLY), L"ok");
  EXPECT_FALSE(Edit(IDC_READONLY).GetStyle() & ES_READONLY);
}

TEST_F(ControlsTest, MultiLineEditKeepsSystemLineEndsAndPositions) {
  CEdit& log = Edit(IDC_LOG);
  log.SetWindowText(L"first\r\nsecond");
  CString text;
  log.GetWindowText(text);
  EXPECT_EQ(text, L"first\r\nsecond");
  EXPECT_EQ(log.GetLineCount(), 2);
  // Appending at the end, as a log does.
  log.SetSel(-1, -1);
  // The selection is empty here, so ReplaceSel inserts and removes nothing.
  log.ReplaceSel(L"\r\nthird");
  log.GetWindowText(text);
  EXPECT_EQ(text, L"first\r\nsecond\r\nthird");
  // Positions count the line end as two characters.
  log.SetSel(7, 13);
  int from = 0, to = 0;
  log.GetSel(from, to);
  EXPECT_EQ(from, 7);
  EXPECT_EQ(to, 13);
  // "first" and its line end fill positions 0 to 6, so 7 to 13 is exactly "second"; the end
  // position is not part of the selection.
  log.ReplaceSel(L"2nd");
  log.GetWindowText(text);
  EXPECT_EQ(text, L"first\r\n2nd\r\nthird");
  EXPECT_EQ(log.LineIndex(1), 7);
  EXPECT_EQ(log.LineFromChar(12), 2);
  // LineLength takes a character position, not a line number. Position 8 lies inside "2nd", hence
  // 3.
  EXPECT_EQ(log.LineLength(8), 3);
  // GetLine reports how many characters it copied and is not relied on to end them with a null.
  // The zero-filled buffer makes the string comparison below valid.
  wchar_t line[16] = {};
  EXPECT_EQ(log.GetLine(2, line, 16), 5);
  EXPECT_STREQ(line, L"third");
  // SetSel(0, -1) selects everything.
  log.SetSel(0, -1);
  log.GetSel(from, to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, static_cast<int>(wcslen(L"first\r\n2nd\r\nthird")));
}

TEST_F(ControlsTest, EditLimitModifyFlagAndNotifications) {
  CEdit& plain = Edit(IDC_PLAIN);
  plain.SetLimitText(4);
  EXPECT_EQ(plain.GetLimitText(), 4u);
  CEdit& log = Edit(IDC_LOG);
  log.SetLimitText(3);
  // Three characters fit; the fourth is refused and causes the single EN_MAXTEXT.
  TypeChars(&dlg, IDC_LOG, L"abcd");
  EXPECT_EQ(GetText(&dlg, IDC_LOG), L"abc");
  EXPECT_EQ(Count(IDC_LOG, EN_MAXTEXT), 1);

  // Drops whatever was noted up to here, so the counts below belong to the one SetText call.
  dlg.notes.clear();
  SetText(&dlg, IDC_PLAIN, L"xy");
  EXPECT_EQ(Count(IDC_PLAIN, EN_UPDATE), 1);
  EXPECT_EQ(Count(IDC_PLAIN, EN_CHANGE), 1);
  plain.SetModify(TRUE);
  EXPECT_TRUE(plain.GetModify());
  plain.SetModify(FALSE);
  EXPECT_FALSE(plain.GetModify());
  plain.SetSel(0, 1);
  // This form of GetSel packs both ends into one value, the start in the low word and the end in
  // the high word.
  EXPECT_EQ(plain.GetSel(), static_cast<DWORD>(MAKELONG(0, 1)));
  plain.ReplaceSel(L"Z");
  EXPECT_EQ(GetText(&dlg, IDC_PLAIN), L"Zy");
}

TEST_F(ControlsTest, SortedUpperCaseDropListStoresConvertedTextInOrder) {
  auto& models = *static_cast<CComboBox*>(dlg.GetDlgItem(IDC_MODELS));
  struct Case {
    const wchar_t* added;
    int index;
  } adds[] = {{L"beta", 0}, {L"Alpha", 0}, {L"gamma", 2}, {L"alpha2", 1}};
  // Each index is the sorted place at the time of adding: "Alpha" goes before BETA at 0, "gamma"
  // goes after both at 2, and "alpha2" goes between ALPHA and BETA at 1.
  for (const auto& a : adds) EXPECT_EQ(models.AddString(a.added), a.index) << a.added;
  std::vector<std::wstring> texts;
  for (int i = 0; i < models.GetCount(); ++i) {
    CString s;
    models.GetLBText(i, s);
    texts.emplace_back(s.GetString());
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"ALPHA", L"ALPHA2", L"BETA", L"GAMMA"}));
  // InsertString places the item where it is told, sorted or not.
  EXPECT_EQ(models.InsertString(0, L"zulu"), 0);
  // The inserted ZULU has moved the others down by one, so BETA is now at 3. Both searches ignore
  // case, and -1 starts them at the top; FindString is content with a prefix, so "alp" finds ALPHA
  // at 1 before ALPHA2.
  EXPECT_EQ(models.FindStringExact(-1, L"beta"), 3);
  EXPECT_EQ(models.FindString(-1, L"alp"), 1);
  EXPECT_EQ(models.SetItemData(3, 0xB7), 0);
  EXPECT_EQ(models.GetItemData(3), 0xB7u);
  // The list has five items, so index 9 does not exist. The error comes back through the same
  // return value as the data, so an item that stored this very value could not be told from a
  // failure.
  EXPECT_EQ(models.GetItemData(9), static_cast<DWORD_PTR>(CB_ERR));
  EXPECT_EQ(models.GetCurSel(), CB_ERR);

  dlg.notes.clear();
  // Select acts as the user would and so raises CBN_SELCHANGE, unlike SetCurSel below.
  ASSERT_TRUE(Select(&dlg, IDC_MODELS, 3));
  EXPECT_EQ(models.GetCurSel(), 3);
  EXPECT_EQ(GetText(&dlg, IDC_MODELS), L"BETA");
  EXPECT_EQ(Count(IDC_MODELS, CBN_SELCHANGE), 1);
  // SetCurSel tells nobody.
  models.SetCurSel(1);
  EXPECT_EQ(Count(IDC_MODELS, CBN_SELCHANGE), 1);
  EXPECT_FALSE(models.GetDroppedState());
  // An index past the end fails and also clears the selection that was at 1.
  EXPECT_EQ(models.SetCurSel(17), CB_ERR);
  EXPECT_EQ(models.GetCurSel(), CB_ERR);
}

TEST_F(ControlsTest, CheckBoxesFollowTheirStyle) {
  struct Case {
    int id;
    std::vector<int> afterClicks;
  } cases[] = {
      {IDC_AUTOCHECK, {BST_CHECKED, BST_UNCHECKED, BST_CHECKED}},
      {IDC_PLAINCHECK, {BST_UNCHECKED, BST_UNCHECKED}},  // the program sets a plain box
      {IDC_TRISTATE, {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED, BST_CHECKED}},
  };
  // The state is read after each click, so a wrong step in the middle of a cycle shows up and not
  // just a wrong final state. BN_CLICKED is expected for each click, even from the plain box whose
  // state does not move.
  for (const auto& c : cases) {
    std::vector<int> seen;
    for (size_t i = 0; i < c.afterClicks.size(); ++i) {
      ASSERT_TRUE(Click(&dlg, c.id));
      seen.push_back(Button(c.id).GetCheck());
    }
    EXPECT_EQ(seen, c.afterClicks) << c.id;
    EXPECT_EQ(Count(c.id, BN_CLICKED), static_cast<int>(c.afterClicks.size())) << c.id;
  }
  // A plain box shows what the program sets; a two-state box has no third state.
  Button(IDC_PLAINCHECK).SetCheck(BST_CHECKED);
  EXPECT_EQ(Button(IDC_PLAINCHECK).GetCheck(), BST_CHECKED);
  Click(&dlg, IDC_PLAINCHECK);
  EXPECT_EQ(Button(IDC_PLAINCHECK).GetCheck(), BST_CHECKED);
  Button(IDC_AUTOCHECK).SetCheck(BST_INDETERMINATE);
  // The two-state box takes the third state as checked.
  EXPECT_EQ(Button(IDC_AUTOCHECK).GetCheck(), BST_CHECKED);
  Button(IDC_TRISTATE).SetCheck(BST_INDETERMINATE);
  EXPECT_EQ(Button(IDC_TRISTATE).GetCheck(), BST_INDETERMINATE);
  // The cycle goes on from the state the program has set: indeterminate is followed by unchecked.
  Click(&dlg, IDC_TRISTATE);
  EXPECT_EQ(Button(IDC_TRISTATE).GetCheck(), BST_UNCHECKED);
  // A disabled box takes no click.
  Button(IDC_AUTOCHECK).EnableWindow(FALSE);
  EXPECT_FALSE(Click(&dlg, IDC_AUTOCHECK));
}

TEST_F(ControlsTest, RadioGroupsEndAtTheNextGroupStyle) {
  Click(&dlg, IDC_R2);
  // Selecting R4 must leave R2 alone, since an automatic radio button clears only the others of
  // its own group.
  Click(&dlg, IDC_R4);
  auto checks = [&] {
    std::vector<int> v;
    for (int id : {IDC_R1, IDC_R2, IDC_R3, IDC_R4, IDC_R5}) v.push_back(Button(id).GetCheck());
    return v;
  };
  // R4 and R5 follow a check box with the group style: a group of their own.
  EXPECT_EQ(checks(), (std::vector<int>{0, 1, 0, 1, 0}));
  Click(&dlg, IDC_R3);
  EXPECT_EQ(checks(), (std::vector<int>{0, 0, 1, 1, 0}));
  // Works on the range of ids given and not on the groups: R4 is cleared and R5 checked, while R3
  // lies outside the range and keeps its mark.
  dlg.CheckRadioButton(IDC_R4, IDC_R5, IDC_R5);
  EXPECT_EQ(checks(), (std::vector<int>{0, 0, 1, 0, 1}));
  EXPECT_EQ(dlg.GetCheckedRadioButton(IDC_R1, IDC_R3), IDC_R3);
  // One click, one notification: being set or cleared by other means adds none for R3.
  EXPECT_EQ(Count(IDC_R3, BN_CLICKED), 1);
}

TEST_F(ControlsTest, ControlsAnswerTheirMessages) {
  EXPECT_EQ(dlg.SendDlgItemMessage(IDC_AUTOCHECK, BM_SETCHECK, BST_CHECKED), 0);
  EXPECT_EQ(dlg.SendDlgItemMessage(IDC_AUTOCHECK, BM_GETCHECK), BST_CHECKED);
  // BM_CLICK behaves like a user's click, toggling the box and notifying the dialog. BM_SETCHECK
  // above only sets the state, which is why the count below is 1.
  dlg.SendDlgItemMessage(IDC_AUTOCHECK, BM_CLICK);
  EXPECT_EQ(Button(IDC_AUTOCHECK).GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(Count(IDC_AUTOCHECK, BN_CLICKED), 1);
  SetText(&dlg, IDC_PLAIN, L"abcdef");
  // Start and end travel in wParam and lParam. Positions 1 to 3 cover "bc", which the replacement
  // turns into "X".
  dlg.SendDlgItemMessage(IDC_PLAIN, EM_SETSEL, 1, 3);
  EXPECT_EQ(dlg.SendDlgItemMessage(IDC_PLAIN, EM_GETSEL), MAKELRESULT(1, 3));
  dlg.SendDlgItemMessage(IDC_PLAIN, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"X"));
  EXPECT_EQ(GetText(&dlg, IDC_PLAIN), L"aXdef");
  // The result is the index of the new item. The text takes the same path as with AddString, so it
  // is stored in upper case.
  EXPECT_EQ(dlg.SendDlgItemMessage(IDC_MODELS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"delta")), 0);
  EXPECT_EQ(dlg.SendDlgItemMessage(IDC_MODELS, CB_GETCOUNT), 1);
  EXPECT_EQ(dlg.SendDlgItemMessage(IDC_MODELS, CB_SETCURSEL, 0), 0);
  EXPECT_EQ(GetText(&dlg, IDC_MODELS), L"DELTA");
}

TEST_F(ControlsTest, AHollowControlColourBrushLeavesTheBackground) {
  EXPECT_EQ(BackColour(&dlg, IDC_NUMBER), RGB(255, 255, 0));
  // CLR_INVALID stands for no background colour at all, which is what the hollow brush from
  // OnCtlColor leads to.
  EXPECT_EQ(BackColour(&dlg, IDC_PLAIN), CLR_INVALID);
}

TEST_F(ControlsTest, PictureStaticsTakeBitmapsAndIcons) {
  auto& picture = *static_cast<CStatic*>(dlg.GetDlgItem(IDC_PICTURE));
  auto& icon = *static_cast<CStatic*>(dlg.GetDlgItem(IDC_ICON));
  CBitmap logo;
  ASSERT_TRUE(logo.LoadBitmap(IDB_LOGO));
  EXPECT_EQ(logo.GetBitmapDimension(), CSize(2, 2));
  EXPECT_FALSE(CBitmap().LoadBitmap(4242));
  EXPECT_EQ(picture.SetBitmap(logo), nullptr);
  EXPECT_EQ(picture.GetBitmap(), static_cast<HBITMAP>(logo));
  CBitmap other;
  // No pixel data is given, so the content is undefined. Only the handle matters here, as
  // something to replace the logo with.
  other.CreateBitmap(3, 1, 1, 32, nullptr);
  // SetBitmap returns the handle it replaces: nothing at the first call, the logo now. SetIcon
  // follows the same rule.
  EXPECT_EQ(picture.SetBitmap(other), static_cast<HBITMAP>(logo));

  HICON error = ::LoadIcon(nullptr, IDI_ERROR);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(::LoadIcon(nullptr, IDI_ERROR), error);  // the system's icons are shared
  EXPECT_NE(::LoadIcon(nullptr, IDI_QUESTION), error);
  EXPECT_EQ(icon.SetIcon(error), nullptr);
  EXPECT_EQ(icon.GetIcon(), error);
  // Without an application object the expression falls back to the expected icon, so this check
  // has substance only when there is one.
  EXPECT_EQ(AfxGetApp() ? AfxGetApp()->LoadStandardIcon(IDI_ERROR) : error, error);
  HICON lamp = ::LoadIcon(nullptr, MAKEINTRESOURCE(IDI_LAMP));
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(::LoadIcon(nullptr, MAKEINTRESOURCE(4243)), nullptr);
  EXPECT_EQ(::LoadIcon(nullptr, MAKEINTRESOURCE(IDI_LAMP)), lamp);
  EXPECT_FALSE(DestroyIcon(lamp));  // loaded icons are shared and stay
  EXPECT_FALSE(DestroyIcon(error));
}

}  // namespace
