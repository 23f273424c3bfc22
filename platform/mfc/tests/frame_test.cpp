// The frame: menus and accelerators from resources, command routing (view,
// frame, application), ranges, update-UI, status bar prompts, the message loop.
#include <gtest/gtest.h>
#include <w32/display.h>

#include <X11/Xlib.h>

#include <wx/uiaction.h>

#include <afxwin.h>
#include <mfc_testing.h>

using namespace mfc::testing;

namespace {

enum : UINT {
  IDR_MAINFRAME = 128,
  ID_PORT_FIRST = 2001,
  ID_PORT_LAST = 2256,
  ID_TRUCK_SETUP = 32771,
  ID_BOTH = 32772,
  ID_VIEW_ONLY = 32773,
  ID_LOOP_TEST = 32790,
};

void RegisterFrameResources() {
  mfc::RegisterStrings({
      {AFX_IDS_APP_TITLE, L"Sample"},
      {AFX_IDS_IDLEMESSAGE, L"For Help, press F1"},
      {IDR_MAINFRAME, L"Sample"},
      {ID_TRUCK_SETUP, L"Set up the connected truck\nTruck Setup"},
      {ID_PORT_FIRST, L"Use this serial port"},
  });
  mfc::RegisterMenu({IDR_MAINFRAME,
                     {
                         {L"&File", 0, MF_POPUP, {{L"E&xit", ID_APP_EXIT}}},
                         {L"&Port", 0, MF_POPUP, {{L"COM1", ID_PORT_FIRST}, {L"COM2", ID_PORT_FIRST + 1}}},
                         {L"&Tools",
                          0,
                          MF_POPUP,
                          {{L"&Truck Setup\tCtrl+T", ID_TRUCK_SETUP},
                           {L"", 0, MF_SEPARATOR},
                           {L"&Communications Test", 0, MF_POPUP, {{L"Loop", ID_LOOP_TEST}}}}},
                         {L"&Help", 0, MF_POPUP, {{L"&About", ID_APP_ABOUT}}},
                     }});
  mfc::RegisterAccelerators({IDR_MAINFRAME, {{FVIRTKEY | FCONTROL, 'T', ID_TRUCK_SETUP}}});
}

std::vector<std::string> g_calls;

class CTestApp : public CWinApp {
 public:
  CTestApp() : CWinApp(nullptr) {}
  int ExitInstance() override { return 3; }

 protected:
  afx_msg void OnAbout() { g_calls.push_back("app about"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, &CTestApp::OnAbout)
END_MESSAGE_MAP()

CTestApp theApp;

class CChildView : public CWnd {
 protected:
  afx_msg void OnBoth() { g_calls.push_back("view both"); }
  afx_msg void OnViewOnly() { g_calls.push_back("view only"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CChildView, CWnd)
ON_COMMAND(ID_BOTH, &CChildView::OnBoth)
ON_COMMAND(ID_VIEW_ONLY, &CChildView::OnViewOnly)
END_MESSAGE_MAP()

class CMainFrame : public CFrameWnd {
 public:
  CChildView m_wndView;
  CStatusBar m_wndStatusBar;
  UINT m_port = ID_PORT_FIRST;
  bool m_setupAllowed = true;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    if (!m_wndView.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, AFX_IDW_PANE_FIRST))
      return -1;
    static const UINT indicators[] = {ID_SEPARATOR};
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 1)) return -1;
    return 0;
  }
  afx_msg void OnSetup() { g_calls.push_back("frame setup"); }
  afx_msg void OnBoth() { g_calls.push_back("frame both"); }
  afx_msg void OnPort(UINT id) {
    m_port = id;
    g_calls.push_back("port " + std::to_string(id));
  }
  afx_msg void OnUpdatePort(CCmdUI* ui) { ui->SetCheck(ui->m_nID == m_port); }
  afx_msg void OnUpdateSetup(CCmdUI* ui) { ui->Enable(m_setupAllowed); }
  // The item highlighted in an open menu (its prompt request), for tests
  // that walk menus with the keyboard.
  afx_msg LRESULT OnMessageString(WPARAM wParam, LPARAM lParam) {
    m_highlighted = static_cast<UINT>(wParam);
    return CFrameWnd::OnSetMessageString(wParam, lParam);
  }
  DECLARE_MESSAGE_MAP()

 public:
  UINT m_highlighted = 0;
};

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_COMMAND(ID_TRUCK_SETUP, &CMainFrame::OnSetup)
ON_UPDATE_COMMAND_UI(ID_TRUCK_SETUP, &CMainFrame::OnUpdateSetup)
ON_COMMAND(ID_BOTH, &CMainFrame::OnBoth)
ON_COMMAND_RANGE(ID_PORT_FIRST, ID_PORT_LAST, &CMainFrame::OnPort)
ON_UPDATE_COMMAND_UI_RANGE(ID_PORT_FIRST, ID_PORT_LAST, &CMainFrame::OnUpdatePort)
ON_MESSAGE(WM_SETMESSAGESTRING, &CMainFrame::OnMessageString)
END_MESSAGE_MAP()

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterFrameResources();
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_calls.clear();
    frame = new CMainFrame;  // a frame deletes itself when its window goes
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME));
    theApp.m_pMainWnd = frame;
    frame->ShowWindow(SW_SHOW);
  }
  void TearDown() override {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
  }
  CMainFrame* frame = nullptr;
};

TEST_F(FrameTest, CommandsGoToTheViewThenTheFrameThenTheApplication) {
  const std::pair<UINT, const char*> routes[] = {
      {ID_VIEW_ONLY, "view only"}, {ID_BOTH, "view both"},           {ID_TRUCK_SETUP, "frame setup"},
      {ID_APP_ABOUT, "app about"}, {ID_PORT_FIRST + 7, "port 2008"}, {ID_PORT_LAST, "port 2256"},
  };
  for (const auto& [id, who] : routes) {
    g_calls.clear();
    SendCommand(frame, id);
    EXPECT_EQ(g_calls, std::vector<std::string>{who}) << id;
  }
  g_calls.clear();
  frame->m_setupAllowed = false;  // a command its update handler disables is not carried out
  SendCommand(frame, ID_TRUCK_SETUP);
  EXPECT_TRUE(g_calls.empty());
  CString title;
  frame->GetWindowText(title);
  EXPECT_EQ(title, L"Sample");
}

TEST_F(FrameTest, UpdateUiChecksAndDisablesMenuItems) {
  CMenu* bar = frame->GetMenu();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetMenuItemCount(), 4u);
  CMenu* ports = bar->GetSubMenu(1);
  SendCommand(frame, ID_PORT_FIRST + 1);
  frame->UpdateMenuUI_(ports);
  EXPECT_EQ(ports->GetMenuState(ID_PORT_FIRST, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(ports->GetMenuState(ID_PORT_FIRST + 1, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));

  CMenu* comms = bar->GetSubMenu(2)->GetSubMenu(2);
  ASSERT_NE(comms, nullptr);
  frame->UpdateMenuUI_(comms);  // no handler: the item is greyed
  EXPECT_EQ(comms->GetMenuState(0, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  CString text;
  bar->GetSubMenu(2)->GetMenuString(ID_TRUCK_SETUP, text, MF_BYCOMMAND);
  EXPECT_EQ(text, L"&Truck Setup");
  // By command, the whole menu bar is searched.
  EXPECT_EQ(bar->CheckMenuItem(ID_LOOP_TEST, MF_BYCOMMAND | MF_CHECKED), static_cast<UINT>(MF_UNCHECKED));
  EXPECT_EQ(comms->GetMenuState(ID_LOOP_TEST, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(bar->EnableMenuItem(ID_TRUCK_SETUP, MF_BYCOMMAND | MF_GRAYED), static_cast<UINT>(MF_ENABLED));
  EXPECT_EQ(bar->GetMenuState(ID_TRUCK_SETUP, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
}

TEST_F(FrameTest, MenusAreChangedAtRunTime) {
  CMenu* ports = frame->GetMenu()->GetSubMenu(1);
  ASSERT_TRUE(ports->DeleteMenu(0, MF_BYPOSITION));
  ASSERT_TRUE(ports->AppendMenu(MF_STRING, ID_PORT_FIRST + 4, L"COM5"));
  ASSERT_EQ(ports->GetMenuItemCount(), 2u);
  EXPECT_EQ(ports->GetMenuItemID(0), ID_PORT_FIRST + 1);
  EXPECT_EQ(ports->GetMenuItemID(1), ID_PORT_FIRST + 4);
  CString text;
  ports->GetMenuString(1, text, MF_BYPOSITION);
  EXPECT_EQ(text, L"COM5");
  SendCommand(frame, ID_PORT_FIRST + 4);
  EXPECT_EQ(frame->m_port, ID_PORT_FIRST + 4);
}

TEST_F(FrameTest, TheStatusBarShowsMenuPromptsAndTheIdleText) {
  EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"For Help, press F1");
  frame->SendMessage(WM_SETMESSAGESTRING, ID_TRUCK_SETUP);
  EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"Set up the connected truck");
  frame->SendMessage(WM_SETMESSAGESTRING, AFX_IDS_IDLEMESSAGE);
  EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), L"For Help, press F1");
  // The view fills the client area above the status bar.
  CRect client, view;
  frame->GetClientRect(client);
  frame->m_wndView.GetClientRect(view);
  EXPECT_TRUE(WaitFor([&] {
    frame->m_wndView.GetClientRect(view);
    return view.Width() == client.Width() && view.Height() > 0;
  }));
}

TEST_F(FrameTest, TheAcceleratorTableCarriesOutCommands) {
  CRect r;
  frame->m_wndView.GetWindowRect(r);
  ASSERT_TRUE(WaitFor([&] {
    frame->m_wndView.GetWindowRect(r);
    return r.Width() > 0;
  }));
  wxUIActionSimulator sim;
  PointerMove(r.left + r.Width() / 2, r.top + r.Height() / 2);  // keys go to the window under the pointer
  frame->m_wndView.SetFocus();
  sim.Char('t', wxMOD_CONTROL);
  EXPECT_TRUE(WaitFor([] { return !g_calls.empty(); }, 3000));
  EXPECT_EQ(g_calls, std::vector<std::string>{"frame setup"});
}

TEST_F(FrameTest, TheMessageLoopEndsWithTheMainWindow) {
  frame->PostMessage(WM_COMMAND, ID_APP_EXIT);
  EXPECT_EQ(theApp.Run(), 3);
  EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

// A key pressed in the open menu; true once the highlight moved.
bool MenuStep(CMainFrame* frame, UINT vk) {
  const UINT before = frame->m_highlighted;
  KeyStroke(vk);
  return WaitFor([&] { return frame->m_highlighted != before; }, 1500);
}

// The menu bar's first title clicked and the keyboard walked to the menu
// menuIndex titles on (Down opens a menu, Right moves on; a Right that finds
// the next menu closed is followed by Down).
void OpenMenuByKeys(CMainFrame* frame, int menuIndex) {
  CRect window;
  CPoint client(0, 0);
  ASSERT_TRUE(WaitFor([&] {
    frame->GetWindowRect(window);
    client = CPoint(0, 0);
    frame->ClientToScreen(&client);
    return window.Width() > 0 && client.y > window.top;
  }));
  frame->m_highlighted = 0;
  PointerClick(client.x + 12, (window.top + client.y) / 2);  // the menu bar lies above the client area
  ASSERT_TRUE(MenuStep(frame, VK_DOWN)) << "the menu did not open";
  for (int i = 0; i < menuIndex; ++i)
    if (!MenuStep(frame, VK_RIGHT)) {
      ASSERT_TRUE(MenuStep(frame, VK_DOWN)) << "menu " << i + 1 << " did not open";
    }
}

// Chooses a command as a user does: a click on the menu bar's first title
// opens it, Down, Right and Down walk to the command (the highlight's prompt
// request says where the keyboard is), Return chooses it. The open menu's
// picture goes to the artefact folder.
void ChooseFromMenu(CMainFrame* frame, int menuIndex, UINT cmd, const std::wstring& shot) {
  ASSERT_NO_FATAL_FAILURE(OpenMenuByKeys(frame, menuIndex));
  for (int n = 0; n < 8 && frame->m_highlighted != cmd; ++n) MenuStep(frame, VK_DOWN);
  ASSERT_EQ(frame->m_highlighted, cmd);
  SaveScreenshot(frame, shot, false);
  KeyStroke(VK_RETURN);
}

TEST_F(FrameTest, OnlyCheckedItemsShowAMarkAndChoosingLeavesItAsItWas) {
  struct Case {
    int menu;
    UINT cmd;
    const char* call;
    UINT checkedAfter;  // MF_CHECKED where the update handler checks it
  } cases[] = {
      {3, ID_APP_ABOUT, "app about", 0},
      {1, ID_PORT_FIRST + 1, "port 2002", MF_CHECKED},  // checked by its update handler
      {1, ID_PORT_FIRST, "port 2001", 0},               // its mark comes when the menu next opens
  };
  frame->m_port = ID_PORT_FIRST + 1;
  CMenu* bar = frame->GetMenu();
  for (const Case& c : cases) {
    g_calls.clear();
    ChooseFromMenu(frame, c.menu, c.cmd, L"frame_menu_" + std::to_wstring(c.cmd));
    ASSERT_TRUE(WaitFor([] { return !g_calls.empty(); }, 3000)) << c.cmd;
    EXPECT_EQ(g_calls, std::vector<std::string>{c.call});
    EXPECT_EQ(bar->GetMenuState(c.cmd, MF_BYCOMMAND) & MF_CHECKED, c.checkedAfter) << c.cmd;
  }
  // The mark follows CheckMenuItem both ways, and an item keeps its place,
  // text and state.
  CMenu* ports = bar->GetSubMenu(1);
  EXPECT_EQ(ports->CheckMenuItem(0, MF_BYPOSITION | MF_CHECKED), static_cast<UINT>(MF_UNCHECKED));
  EXPECT_EQ(ports->CheckMenuItem(ID_PORT_FIRST, MF_BYCOMMAND | MF_CHECKED), static_cast<UINT>(MF_CHECKED));
  ports->EnableMenuItem(ID_PORT_FIRST, MF_BYCOMMAND | MF_GRAYED);
  EXPECT_EQ(ports->CheckMenuItem(ID_PORT_FIRST, MF_BYCOMMAND | MF_UNCHECKED), static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(ports->GetMenuItemID(0), ID_PORT_FIRST);
  EXPECT_EQ(ports->GetMenuState(0, MF_BYPOSITION), static_cast<UINT>(MF_GRAYED));
  CString text;
  ports->GetMenuString(0, text, MF_BYPOSITION);
  EXPECT_EQ(text, L"COM1");
}

// The open menus on the screen (viewable override-redirect windows), bottom
// first.
std::vector<CRect> OpenMenus() {
  std::vector<CRect> menus;
  w32::testing::display::Connection connection;  // a menu may close while the windows are walked
  Display* dpy = connection.get();
  if (!dpy) return menus;
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
      if (a.x < 0 || a.y < 0 || a.x >= DisplayWidth(dpy, 0) || a.y >= DisplayHeight(dpy, 0)) continue;
      menus.emplace_back(a.x, a.y, a.x + a.width, a.y + a.height);
    }
    if (children) XFree(children);
  }
  return menus;
}

// A person opens a menu and rests the pointer on an item that has a
// sub-menu: the sub-menu opens beside it, with no click.
TEST_F(FrameTest, ASubMenuOpensWhenThePointerRestsOnItsItem) {
  // Tools: File's title clicked, Down, and two Right keys walk on (the
  // highlight's prompt request says where the keyboard is).
  ASSERT_NO_FATAL_FAILURE(OpenMenuByKeys(frame, 2));
  if (frame->m_highlighted != ID_TRUCK_SETUP) MenuStep(frame, VK_DOWN);
  ASSERT_EQ(frame->m_highlighted, ID_TRUCK_SETUP) << "Tools did not open";
  const std::vector<CRect> before = OpenMenus();
  ASSERT_FALSE(before.empty());
  const CRect tools = before.back();  // the top one
  // "Communications Test" is the last item, below Truck Setup and a separator.
  PointerMove(tools.CenterPoint().x, tools.bottom - 14);
  const bool opened = WaitFor(
      [&] {
        for (const CRect& m : OpenMenus())
          if (m.left >= tools.right - 8 && m.top >= tools.top - 8) return true;
        return false;
      },
      5000);
  SaveScreenshot(frame, L"frame_submenu_on_hover", false);
  EXPECT_TRUE(opened) << "the sub-menu did not open under the resting pointer";
  KeyStroke(VK_ESCAPE);
  KeyStroke(VK_ESCAPE);
  KeyStroke(VK_ESCAPE);
  EXPECT_TRUE(WaitFor([&] { return OpenMenus().empty(); }, 5000));
}

}  // namespace
