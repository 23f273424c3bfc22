// Property sheets and wizards: a three-page wizard driven through its
// buttons, as the converter's pages use it, and a sheet with tabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

namespace {

namespace t = mfc::testing;

// Drives property sheets from inside their own modal loop. A test registers a callback for the
// first page's template, calls DoModal, and the callback then clicks buttons, types text and
// checks the state until the sheet closes. The pages write their activations, cancel questions and
// finishes to g_log, which is compared once DoModal has returned. Button states travel as posted
// messages, so Pump has to run before they can be read, and answers to message boxes must be
// queued before the box opens.
enum : UINT {
  IDD_P1 = 4101,
  IDD_P2 = 4102,
  IDD_P3 = 4103,
  IDD_TAB1 = 4111,
  IDD_TAB2 = 4112,
  IDC_NAME = 4201,
  IDC_COUNT = 4202,
};

// A namespace-scope object, so the templates are registered during static initialisation, before a
// test can create a page from them.
const mfc::ResourceRegistrar sheetResources([] {
  using namespace mfc::rc;
  DWORD page = WS_CHILD | WS_CAPTION | DS_SHELLFONT;
  mfc::RegisterDialog({IDD_P1,
                       page,
                       0,
                       0,
                       200,
                       100,
                       L"Source",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Name:", IDC_STATIC, 7, 9, 40, 8),
                           EDITTEXT(IDC_NAME, 50, 7, 100, 14),
                       }});
  mfc::RegisterDialog({IDD_P2,
                       page,
                       0,
                       0,
                       220,
                       120,
                       L"Target",
                       L"MS Shell Dlg",
                       8,
                       {
                           EDITTEXT(IDC_COUNT, 50, 7, 40, 14),
                       }});
  mfc::RegisterDialog({IDD_P3,
                       page,
                       0,
                       0,
                       200,
                       100,
                       L"Converting",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Ready.", IDC_STATIC, 7, 9, 100, 8),
                       }});
  mfc::RegisterDialog({IDD_TAB1,
                       page,
                       0,
                       0,
                       180,
                       90,
                       L"General",
                       L"MS Shell Dlg",
                       8,
                       {
                           EDITTEXT(IDC_COUNT, 50, 7, 40, 14),
                       }});
  mfc::RegisterDialog({IDD_TAB2,
                       page,
                       0,
                       0,
                       180,
                       90,
                       L"Advanced",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"More", IDC_STATIC, 7, 9, 40, 8),
                       }});
});

// Shared by the pages of a test and emptied in WizardTest::SetUp; without that, the order checks
// would see entries of an earlier test.
std::vector<std::string> g_log;

// The converter's way: each page sets its buttons and header when it
// becomes current, and Next moves with SetActivePage and returns -1, after
// which the base posts Back and Next again (so that state wins).
class FlowPage : public CPropertyPage {
 public:
  // The name goes into the log and the header title, so the expected logs depend on it. The name
  // pointer is copied into a std::string; the buttons are posted on activation.
  FlowPage(UINT id, const char* name, DWORD buttons) : CPropertyPage(id), m_name(name), m_buttons(buttons) {}
  CPropertySheet* Sheet() { return static_cast<CPropertySheet*>(GetParent()); }
  BOOL OnSetActive() override {
    g_log.push_back(std::string("active ") + m_name);
    ::PostMessageW(Sheet()->m_hWnd, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(m_buttons));
    // The title is a local, which is enough because the header text is sent, not posted: the call
    // returns after the sheet has handled it.
    CString title(m_name);
    ::SendMessageW(Sheet()->m_hWnd, PSM_SETHEADERTITLEW, static_cast<WPARAM>(Sheet()->GetPageIndex(this)),
                   reinterpret_cast<LPARAM>(title.GetString()));
    return CPropertyPage::OnSetActive();
  }
  // Moves the sheet itself and returns -1 so that the sheet does not move a second time. From
  // source (index 0), next is 1: the target posts Back during SetActivePage, then this method
  // posts Back and Next. Posted messages are handled in order, so the later one stands.
  LRESULT OnWizardNext() override {
    if (m_stay) return -1;
    int next = Sheet()->GetPageIndex(this) + 1;
    Sheet()->SetActivePage(next);
    auto* target = dynamic_cast<FlowPage*>(Sheet()->GetPage(next));
    // Leaves before the second post, so the state the target posted on its activation remains the
    // last one. The converting page relies on this to show Finish alone.
    if (target && target->m_keepOwnButtons) return -1;
    ::PostMessageW(Sheet()->m_hWnd, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    return -1;
  }
  // TRUE lets the cancel go on. The entry is logged before the question, so a refused cancel also
  // shows in g_log.
  BOOL OnQueryCancel() override {
    g_log.push_back(std::string("query cancel ") + m_name);
    return AfxMessageBox(L"Are you sure?", MB_ICONQUESTION | MB_YESNO) == IDYES;
  }
  BOOL OnWizardFinish() override {
    g_log.push_back(std::string("finish ") + m_name);
    return CPropertyPage::OnWizardFinish();
  }
  std::string m_name;
  DWORD m_buttons;
  bool m_stay = false;
  bool m_keepOwnButtons = false;  // when reached by Next, as the converting page
};

class SourcePage : public FlowPage {
 public:
  SourcePage() : FlowPage(IDD_P1, "source", PSWIZB_NEXT) {}
  CString m_text = L"disk.vhdx";

 protected:
  // Runs in both directions: the text goes to the control when the page is initialised and comes
  // back into m_text when the page is left.
  void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_NAME, m_text); }
};

class TargetPage : public FlowPage {
 public:
  TargetPage() : FlowPage(IDD_P2, "target", PSWIZB_BACK) {}
  int m_count = 3;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, IDC_COUNT, m_count);
    // Must follow the DDX_Text for the same control, since it checks the value just read. While
    // saving, a number outside 1 to 9 shows a message box and aborts the exchange, which keeps the
    // page current.
    DDV_MinMaxInt(pDX, m_count, 1, 9);
  }
};

class WizardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { t::InitGui(); }
  // The log and the script are global, so both are reset here; an answer left over from one test
  // could otherwise be used up by the next.
  void SetUp() override {
    g_log.clear();
    t::ResetScript();
    t::EnableScript();
  }
  void TearDown() override { t::EnableScript(false); }
};

// A snapshot of the wizard's buttons that can be compared in one EXPECT_EQ. The initialisers in
// the tests are positional, so a change in the order of the fields must be made in Read and in
// those lists too.
struct Buttons {
  bool backEnabled, nextVisible, nextEnabled, finishVisible, finishEnabled, cancelEnabled;
  bool operator==(const Buttons&) const = default;
};

Buttons Read(CWnd* s) {
  return {t::IsEnabled(s, ID_WIZBACK),   t::IsVisible(s, ID_WIZNEXT),   t::IsEnabled(s, ID_WIZNEXT),
          t::IsVisible(s, ID_WIZFINISH), t::IsEnabled(s, ID_WIZFINISH), t::IsEnabled(s, IDCANCEL)};
}

// Lets gtest print both sides of a failed comparison as words and flags in place of raw bytes.
std::ostream& operator<<(std::ostream& o, const Buttons& b) {
  return o << "back " << b.backEnabled << " next " << b.nextVisible << "/" << b.nextEnabled << " finish "
           << b.finishVisible << "/" << b.finishEnabled << " cancel " << b.cancelEnabled;
}

TEST_F(WizardTest, ThreePagesWithButtonStatesBackNextCaptionsAndFinish) {
  CPropertySheet sheet(L"Converter");
  // The flags are set directly here to ask for the Aero form, where the other wizard tests call
  // SetWizardMode.
  sheet.m_psh.dwFlags |= PSH_AEROWIZARD | PSH_WIZARD;
  SourcePage p1;
  TargetPage p2;
  FlowPage p3(IDD_P3, "converting", PSWIZB_FINISH);
  // Without this, the target page's Next would post Back and Next after the Finish state of this
  // page, and the check for Finish alone would fail.
  p3.m_keepOwnButtons = true;
  sheet.AddPage(&p1);
  sheet.AddPage(&p2);
  sheet.AddPage(&p3);
  std::vector<std::string> steps;
  // Only registered here; it runs once DoModal below has brought up the first page. The captured
  // locals are still alive then, because DoModal returns before this function does.
  t::OnDialog(IDD_P1, [&](CDialog& page) {
    CWnd* s = page.GetParent();
    ASSERT_EQ(s, &sheet);
    // The page posted its button state while being activated, so the queue has to be emptied
    // before the buttons show it.
    t::Pump();
    // First page: what its activation posted.
    EXPECT_EQ(Read(s), (Buttons{false, true, true, false, false, true}));
    EXPECT_EQ(t::GetText(s, ID_WIZNEXT), L"&Next >");
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    CString caption;
    s->GetWindowTextW(caption);
    EXPECT_EQ(caption, L"Converter");
    t::SetText(&page, IDC_NAME, L"other.vmdk");

    // Next: the page moves by itself; the base's Back|Next posted after the
    // target page's own Back-only wins.
    ASSERT_TRUE(t::Click(s, ID_WIZNEXT));
    t::Pump();
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(Read(s), (Buttons{true, true, true, false, false, true}));
    EXPECT_EQ(p1.m_text, L"other.vmdk");  // leaving the page saved its data
    EXPECT_FALSE(p1.IsWindowVisible());
    EXPECT_TRUE(p2.IsWindowVisible());

    // A page that refuses to be left keeps the wizard on it.
    t::SetText(&p2, IDC_COUNT, L"12");
    // Queued ahead of the click: 12 lies outside 1 to 9, so the range check opens its box within
    // the click, and a box without an answer would hold up the test.
    t::AnswerMessageBox(L"between", IDOK);
    ASSERT_TRUE(t::Click(s, ID_WIZBACK));
    // Back goes through the page's OnWizardBack (0: the page before) but the
    // range check of the page refuses the move.
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    // With 4 the same check passes, the page may be left, and the value ends up in m_count.
    t::SetText(&p2, IDC_COUNT, L"4");
    ASSERT_TRUE(t::Click(s, ID_WIZBACK));
    t::Pump();
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(p2.m_count, 4);

    // Captions: the Next button renamed, Cancel renamed.
    CString convert = L"&Convert";
    ::SendMessageW(s->m_hWnd, PSM_SETBUTTONTEXTW, PSWIZB_NEXT, reinterpret_cast<LPARAM>(convert.GetString()));
    EXPECT_EQ(t::GetText(s, ID_WIZNEXT), L"&Convert");
    ASSERT_TRUE(t::Click(s, ID_WIZNEXT));
    // The first click goes from source to target, the second from target to converting. The states
    // posted on the way are Back, then Back with Next, then Finish, and the last one decides what
    // the buttons show after the Pump.
    ASSERT_TRUE(t::Click(s, ID_WIZNEXT));
    t::Pump();
    // The last page keeps its own buttons: Finish alone.
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(Read(s), (Buttons{false, false, false, true, true, true}));
    ::PostMessageW(s->m_hWnd, PSM_ENABLEWIZBUTTONS, PSWIZB_CANCEL, PSWIZB_CANCEL | PSWIZB_FINISH);
    t::Pump();
    // The message carries the enabled buttons first and the mask of affected buttons second.
    // Cancel out of Cancel and Finish means Cancel on and Finish off; Finish stays visible, as
    // enabling does not touch visibility.
    EXPECT_EQ(Read(s), (Buttons{false, false, false, true, false, true}));
    ::PostMessageW(s->m_hWnd, PSM_ENABLEWIZBUTTONS, PSWIZB_FINISH, PSWIZB_FINISH);
    // This string and title below are passed by pointer in posted messages, so they must live
    // until the Pump that follows has handled them.
    CString finish = L"Finish";
    ::PostMessageW(s->m_hWnd, PSM_SETBUTTONTEXTW, PSWIZB_CANCEL, reinterpret_cast<LPARAM>(finish.GetString()));
    t::Pump();
    EXPECT_EQ(t::GetText(s, IDCANCEL), L"Finish");
    CString title = L"42 % - Converter";
    ::PostMessageW(s->m_hWnd, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(title.GetString()));
    t::Pump();
    s->GetWindowTextW(caption);
    EXPECT_EQ(caption, L"42 % - Converter");
    ASSERT_TRUE(t::Click(s, ID_WIZFINISH));
  });
  EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
  // The refused Back leaves no trace in the log: the target page was never left, so it is not
  // activated anew.
  EXPECT_EQ(g_log, (std::vector<std::string>{"active source", "active target", "active source", "active target",
                                             "active converting", "finish converting"}));
  // The windows are gone after DoModal, while the sheet and page objects on the stack remain and
  // can still be asked for their data.
  EXPECT_EQ(sheet.GetSafeHwnd(), nullptr);
  EXPECT_EQ(p1.GetSafeHwnd(), nullptr);
}

TEST_F(WizardTest, CancelAsksThePageAndNoKeepsTheWizardOpen) {
  CPropertySheet sheet(L"Converter");
  sheet.SetWizardMode();
  SourcePage p1;
  TargetPage p2;
  sheet.AddPage(&p1);
  sheet.AddPage(&p2);
  t::OnDialog(IDD_P1, [&](CDialog& page) {
    CWnd* s = page.GetParent();
    // One answer serves one box, so it is queued again before each of the three attempts. The last
    // is Yes, which ends the modal loop with IDCANCEL.
    t::AnswerMessageBox(L"Are you sure?", IDNO);
    ASSERT_TRUE(t::Click(s, IDCANCEL));
    EXPECT_TRUE(s->IsWindowVisible());
    // Esc and the close box ask the same.
    t::AnswerMessageBox(L"Are you sure?", IDNO);
    t::PressKey(s, VK_ESCAPE);
    EXPECT_TRUE(s->IsWindow());
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    s->SendMessageW(WM_CLOSE);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(g_log, (std::vector<std::string>{"active source", "query cancel source", "query cancel source",
                                             "query cancel source"}));
  // The boxes are recorded in the order they were shown: No for the button, No for Esc, Yes for
  // the close message.
  auto boxes = t::MessageBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].result, IDYES);
}

TEST_F(WizardTest, OnWizardNextResultsPickThePage) {
  // 0 goes on, -1 stays, a template id jumps; a page whose OnSetActive says
  // FALSE is passed over.
  struct Jumper : FlowPage {
    using FlowPage::FlowPage;
    // Changed by the callback between clicks, so one page object can try out the different results
    // in a single run.
    LRESULT result = 0;
    LRESULT OnWizardNext() override { return result; }
  };
  struct Skipped : FlowPage {
    using FlowPage::FlowPage;
    BOOL OnSetActive() override {
      // The base is called first so that the attempt is logged even though the page then refuses;
      // that is how the log shows two being tried and passed over.
      FlowPage::OnSetActive();
      return FALSE;
    }
  };
  CPropertySheet sheet(L"Jumps");
  sheet.SetWizardMode();
  Jumper p1(IDD_P1, "one", PSWIZB_NEXT);
  Skipped p2(IDD_P2, "two", PSWIZB_BACK);
  FlowPage p3(IDD_P3, "three", PSWIZB_BACK | PSWIZB_FINISH);
  sheet.AddPage(&p1);
  sheet.AddPage(&p2);
  sheet.AddPage(&p3);
  t::OnDialog(IDD_P1, [&](CDialog& page) {
    CWnd* s = page.GetParent();
    p1.result = -1;
    t::Click(s, ID_WIZNEXT);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    p1.result = 0;
    t::Click(s, ID_WIZNEXT);  // page two refuses: three
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    t::Click(s, ID_WIZBACK);  // back over two again: one
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    // Jumping by template id goes straight to the last page, so unlike the step with result 0, no
    // "active two" appears before the second "active three".
    p1.result = IDD_P3;
    t::Click(s, ID_WIZNEXT);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(::SendMessageW(s->m_hWnd, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(p3.m_hWnd), 0), 2);
    EXPECT_EQ(::SendMessageW(s->m_hWnd, PSM_IDTOINDEX, 0, IDD_P1), 0);
    // Enter presses the default button: Finish on the last page.
    t::Pump();
    // The Pump above matters: the Finish state of the last page was posted, and Enter can press
    // Finish once it has been applied.
    t::PressKey(s, VK_RETURN);
  });
  EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
  EXPECT_EQ(g_log, (std::vector<std::string>{"active one", "active two", "active three", "active two", "active one",
                                             "active three", "finish three"}));
}

TEST_F(WizardTest, SheetWithTabsAppliesEveryPageOnOk) {
  struct TabPage : CPropertyPage {
    explicit TabPage(UINT id) : CPropertyPage(id) {}
    // Counts the calls, so the test can tell an OnApply that was missed from one that ran twice
    // for a single OK.
    int applied = 0;
    BOOL OnApply() override {
      ++applied;
      return CPropertyPage::OnApply();
    }
  };
  CPropertySheet sheet(L"Settings");
  TabPage a(IDD_TAB1), b(IDD_TAB2);
  sheet.AddPage(&a);
  sheet.AddPage(&b);
  t::OnDialog(IDD_TAB1, [&](CDialog& page) {
    CWnd* s = page.GetParent();
    CTabCtrl* tabs = sheet.GetTabControl();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetItemCount(), 2);
    TCITEM item{};
    item.mask = TCIF_TEXT;
    wchar_t text[32] = L"Signals";
    item.pszText = text;
    tabs->SetItem(1, &item);
    // A second buffer, empty at first, receives the text. Reading into the one used for SetItem
    // would compare equal even if the tab had stored nothing.
    wchar_t back[32] = {};
    item.pszText = back;
    item.cchTextMax = 32;
    tabs->GetItem(1, &item);
    EXPECT_STREQ(back, L"Signals");
    EXPECT_FALSE(t::IsEnabled(s, ID_APPLY_NOW));
    // Marking the page as changed is what enables Apply, which is why the button is checked both
    // before and after.
    a.SetModified();
    EXPECT_TRUE(t::IsEnabled(s, ID_APPLY_NOW));
    EXPECT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.GetActivePage(), &b);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    t::Click(s, IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(a.applied, 1);
  EXPECT_EQ(b.applied, 1);
}

class HelpSheet : public CPropertySheet {
 public:
  // PSH_HASHELP makes the Help button appear; the flags have to be set before DoModal creates the
  // sheet.
  HelpSheet() : CPropertySheet(L"Helped") { m_psh.dwFlags |= PSH_WIZARD | PSH_HASHELP; }
  int helps = 0;

 protected:
  afx_msg void OnHelp() { ++helps; }
  DECLARE_MESSAGE_MAP()
};

// The button has the id IDHELP, but the sheet turns a press into the command ID_HELP, so the map
// has to name ID_HELP for OnHelp to run.
BEGIN_MESSAGE_MAP(HelpSheet, CPropertySheet)
ON_COMMAND(ID_HELP, &HelpSheet::OnHelp)
END_MESSAGE_MAP()

TEST_F(WizardTest, TheHelpButtonReachesTheSheetsHelpCommand) {
  HelpSheet sheet;
  SourcePage p1;
  sheet.AddPage(&p1);
  t::OnDialog(IDD_P1, [&](CDialog& page) {
    CWnd* s = page.GetParent();
    ASSERT_TRUE(t::IsVisible(s, IDHELP));
    ASSERT_TRUE(t::Click(s, IDHELP));
    EXPECT_EQ(sheet.helps, 1);
    // A press of a button by message, as PSM_PRESSBUTTON is posted.
    sheet.PressButton(PSBTN_CANCEL);
    // Can come after PressButton because the press is only posted: the question is asked when the
    // modal loop handles that message, after this callback has returned.
    t::AnswerMessageBox(L"Are you sure?", IDYES);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

}  // namespace
