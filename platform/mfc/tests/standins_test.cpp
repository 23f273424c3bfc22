// What the service dialogs need of the layer beyond the controls: the IP
// address control in templates, the Win32 pump (PeekMessage, GetMessage,
// IsDialogMessage, DispatchMessage), the frame's title rule
// (FWS_ADDTOTITLE), F1 in a frame (WM_HELP), and WM_DEVICECHANGE when a
// serial port comes or goes. Each window leaves a screenshot.
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <wx/textctrl.h>
#include <wx/window.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <afxcmn.h>
#include <afxdlgs.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <dbt.h>

using namespace mfc::testing;

namespace {

// Tests a range of window-system services through small dialogs and frames that record what
// reaches them. One global environment points the registry, runtime and device folders at a
// temporary directory, then starts the GUI and its script mode for the whole program. Dialog tests
// register a callback with OnDialog and do their work inside DoModal; frame tests create a window,
// pump messages and read its recorded vectors. Frames are created with new and free themselves
// when destroyed, so they must not be touched after DestroyWindow.
enum : UINT {
  IDD_IPDLG = 300,
  IDC_ADDR = 1301,
  IDC_PORT = 1302,
  IDR_TITLED = 310,
  IDR_FIXED = 311,
  IDR_F1ACCEL = 312,
  WM_NEXTPAGE = WM_USER + 1,
};

// Runs during static initialisation, so dialogs, titles and the accelerator table can be found by
// id from the first test on.
const mfc::ResourceRegistrar resources([] {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_IPDLG,
                       WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                       0,
                       0,
                       186,
                       70,
                       L"Camera Address",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"IP address:", IDC_STATIC, 7, 10, 50, 8),
                           CONTROL(L"", IDC_ADDR, WC_IPADDRESS, WS_TABSTOP, 62, 7, 100, 14),
                           LTEXT(L"Port:", IDC_STATIC, 7, 30, 50, 8),
                           EDITTEXT(IDC_PORT, 62, 27, 40, 14, ES_NUMBER),
                           DEFPUSHBUTTON(L"OK", IDOK, 70, 49, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 129, 49, 50, 14),
                       }});
  mfc::RegisterStrings(
      {{AFX_IDS_APP_TITLE, L"Stand-ins"}, {IDR_TITLED, L"Titled"}, {IDR_FIXED, L"Fixed"}, {IDR_F1ACCEL, L"Accel"}});
  // Shares its id with the "Accel" title string, so LoadFrame with this id picks up both. The
  // other two frame ids have no accelerator here, which leaves F1 free to become a help request.
  mfc::RegisterAccelerators({IDR_F1ACCEL, {{FVIRTKEY, VK_F1, ID_HELP_FINDER}}});
});

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<w32::testing::TempDir>("mfc-standins");
    root = dir_->root().string();
    // The overrides are in place before InitGui, so the GUI starts up with the temporary folders
    // and not with those of the user.
    set_.push_back(std::make_unique<w32::testing::ScopedEnv>("W32_REGISTRY_DIR", root + "/registry"));
    set_.push_back(std::make_unique<w32::testing::ScopedEnv>("W32_RUNTIME_DIR", root + "/run"));
    set_.push_back(std::make_unique<w32::testing::ScopedEnv>("W32_SYSFS_ROOT", root + "/sys"));  // no UARTs
    InitGui();
    EnableScript();
  }
  void TearDown() override {
    // The variables are released before the folder they point into is removed.
    set_.clear();
    dir_.reset();
  }
  // Static because tests have no pointer to the environment object; it holds its value from SetUp
  // on, so it must not be read during static initialisation.
  static std::string root;

 private:
  std::unique_ptr<w32::testing::TempDir> dir_;
  std::vector<std::unique_ptr<w32::testing::ScopedEnv>> set_;
};
std::string Env::root;
// gtest takes ownership of the object and calls its SetUp before the first test and its TearDown
// after the last.
const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

// An empty result counts as a failure, and the name is added to the message so the missing picture
// can be told.
void Shot(CWnd* w, const wchar_t* name) { EXPECT_FALSE(SaveScreenshot(w, name).empty()) << name; }

// ---------------------------------------------------------------- the IP address control

class CAddressDlg : public CDialog {
 public:
  CAddressDlg() : CDialog(IDD_IPDLG) {}
  DWORD m_address = MAKEIPADDRESS(192, 168, 0, 10);
  CIPAddressCtrl m_addr;
  std::vector<std::pair<int, int>> fieldChanges;
  int changes = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    // Attaches m_addr to the control of the open dialog, so the callbacks can call its methods
    // directly.
    DDX_Control(pDX, IDC_ADDR, m_addr);
    DDX_IPAddress(pDX, IDC_ADDR, m_address);
  }
  afx_msg void OnFieldChanged(NMHDR* nm, LRESULT* result) {
    auto* ip = reinterpret_cast<NMIPADDRESS*>(nm);
    // Stored before the value is altered below, so the list holds what the control reported:
    // typing 0 into the last field records (3, 0) although the address ends up with 1.
    fieldChanges.emplace_back(ip->iField, ip->iValue);
    if (ip->iField == 3 && ip->iValue == 0) ip->iValue = 1;  // the parent may change the value
    *result = 0;
  }
  afx_msg void OnChange() { ++changes; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CAddressDlg, CDialog)
ON_NOTIFY(IPN_FIELDCHANGED, IDC_ADDR, &CAddressDlg::OnFieldChanged)
ON_EN_CHANGE(IDC_ADDR, &CAddressDlg::OnChange)
END_MESSAGE_MAP()

TEST(IpAddress, ADialogWithTheControlOpensAndExchangesTheAddress) {
  CAddressDlg dlg;
  // Expectations inside the callback count for nothing if it never runs, so the flag is checked
  // after DoModal.
  bool ran = false;
  OnDialog(IDD_IPDLG, [&](CDialog& d) {
    ran = true;
    // The cast is valid because the dialog that opened is dlg, handed over as its base class.
    auto& a = static_cast<CAddressDlg&>(d);
    BYTE b0, b1, b2, b3;
    EXPECT_EQ(a.m_addr.GetAddress(b0, b1, b2, b3), 4);
    EXPECT_EQ(b0, 192);
    EXPECT_EQ(b3, 10);
    EXPECT_FALSE(a.m_addr.IsBlank());
    Shot(&d, L"ipaddress_dialog");
    a.m_addr.ClearAddress();
    EXPECT_TRUE(a.m_addr.IsBlank());
    // Starts with all bits set, so the 0 read back proves that a blank control writes the address
    // and not just the count of filled fields.
    DWORD v = 0xFFFFFFFF;
    EXPECT_EQ(a.m_addr.GetAddress(v), 0);
    EXPECT_EQ(v, 0u);
    // The messages of the control.
    ::SendMessageW(a.m_addr.m_hWnd, IPM_SETADDRESS, 0, MAKEIPADDRESS(10, 0, 0, 7));
    EXPECT_EQ(::SendMessageW(a.m_addr.m_hWnd, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&v)), 4);
    EXPECT_EQ(v, DWORD(MAKEIPADDRESS(10, 0, 0, 7)));
    EXPECT_EQ(::SendMessageW(a.m_addr.m_hWnd, IPM_ISBLANK, 0, 0), FALSE);
    EXPECT_EQ(GetText(&d, IDC_ADDR), L"10.0.0.7");
    Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(ran);
  EXPECT_EQ(dlg.m_address, DWORD(MAKEIPADDRESS(10, 0, 0, 7)));
}

TEST(IpAddress, FieldsKeepTheirRangeAndTellTheParent) {
  CAddressDlg dlg;
  OnDialog(IDD_IPDLG, [&](CDialog& d) {
    auto& a = static_cast<CAddressDlg&>(d);
    // Fields are counted from 0; this limits the first one to 1 to 223, and the test later expects
    // 250 to come out as 223.
    a.m_addr.SetFieldRange(0, 1, 223);
    // Type into the fields as the user does: the first field, then leave it.
    a.m_addr.SetFieldFocus(0);
    Pump();
    // SetFieldFocus puts the focus into the edit box of one field, and after the Pump that box can
    // be fetched as the focused window and typed into.
    wxTextCtrl* first = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
    ASSERT_NE(first, nullptr);
    // Cleared so that the count covers the typing alone and not the changes made while the dialog
    // was set up.
    a.changes = 0;
    first->SetValue("250");  // above the range of 1..223
    EXPECT_GE(a.changes, 1);
    a.m_addr.SetFieldFocus(3);
    Pump();
    wxTextCtrl* last = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
    ASSERT_NE(last, nullptr);
    last->SetValue("0");
    // Moving the focus away completes the entry in the last field; the parent's handler turns the
    // 0 into 1 at that point or before.
    a.m_addr.SetFieldFocus(1);
    Pump();
    BYTE b0, b1, b2, b3;
    EXPECT_EQ(a.m_addr.GetAddress(b0, b1, b2, b3), 4);
    EXPECT_EQ(b0, 223);
    EXPECT_EQ(b3, 1);  // as the parent changed it
    ASSERT_GE(a.fieldChanges.size(), 2u);
    // The notice already carries the limited value, 223, not the 250 that was typed.
    EXPECT_EQ(a.fieldChanges.front(), std::make_pair(0, 223));
    EXPECT_EQ(a.fieldChanges.back(), std::make_pair(3, 0));
    d.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// ---------------------------------------------------------------- the pump

class CPumpDlg : public CAddressDlg {
 public:
  std::vector<UINT> got;

 protected:
  afx_msg LRESULT OnMine(WPARAM w, LPARAM) {
    got.push_back(static_cast<UINT>(w));
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPumpDlg, CAddressDlg)
ON_MESSAGE(WM_USER + 5, &CPumpDlg::OnMine)
END_MESSAGE_MAP()

class COtherWnd : public CFrameWnd {
 public:
  std::vector<UINT> got;

 protected:
  afx_msg LRESULT OnMine(WPARAM w, LPARAM) {
    got.push_back(static_cast<UINT>(w));
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COtherWnd, CFrameWnd)
ON_MESSAGE(WM_USER + 5, &COtherWnd::OnMine)
END_MESSAGE_MAP()

TEST(Pump, PeekMessageTakesPostedMessagesInOrderAndIsDialogMessageKeepsTheDialogs) {
  // Not deleted here: a CFrameWnd deletes its own object once its window is destroyed.
  auto* other = new COtherWnd;
  ASSERT_TRUE(other->Create(nullptr, L"Other"));
  CPumpDlg dlg;
  OnDialog(IDD_IPDLG, [&](CDialog& d) {
    auto& p = static_cast<CPumpDlg&>(d);
    // Three messages with the numbers 1, 2 and 3 alternate between two windows, so both the order
    // and the receiver of each can be told from wParam.
    PostMessage(d.m_hWnd, WM_USER + 5, 1, 0);
    PostMessage(other->m_hWnd, WM_USER + 5, 2, 0);
    PostMessage(d.m_hWnd, WM_USER + 5, 3, 0);
    MSG msg;
    // A look without removing, then filters by window and by range.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // PM_NOREMOVE leaves the message in the queue, so the loop below still meets all three.
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_USER + 6, WM_USER + 9, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessage(&msg, other->m_hWnd, 0, 0, PM_NOREMOVE));
    // The window filter reaches past the dialog's message 1, which stands ahead in the queue, and
    // finds the first one for the other window.
    EXPECT_EQ(msg.wParam, 2u);
    std::vector<std::pair<bool, WPARAM>> seen;
    // The progress dialog's pump: the dialog's own first, the rest dispatched.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // TRUE means the message has already been handled for the dialog. Dispatching it again would
      // run the handler twice, and got would hold 1 and 3 twice.
      bool mine = IsDialogMessage(d.m_hWnd, &msg);
      seen.emplace_back(mine, msg.wParam);
      if (!mine) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<bool, WPARAM>>{{true, 1}, {false, 2}, {true, 3}}));
    EXPECT_EQ(p.got, (std::vector<UINT>{1, 3}));
    EXPECT_EQ(other->got, (std::vector<UINT>{2}));
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // What nobody takes is dispatched by the framework's own loop, and a
  // message for a window that is gone is dropped.
  PostMessage(other->m_hWnd, WM_USER + 5, 4, 0);
  Pump();
  EXPECT_EQ(other->got, (std::vector<UINT>{2, 4}));
  PostMessage(other->m_hWnd, WM_USER + 5, 5, 0);
  // Destroying the window with message 5 still queued also frees the frame object, so its got can
  // no longer be read; the empty queue below is the proof that the message was dropped.
  other->DestroyWindow();
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Pump, GetMessageWaitsForAMessageFromAnotherThread) {
  auto* frame = new COtherWnd;
  ASSERT_TRUE(frame->Create(nullptr, L"Wizard"));
  HWND h = frame->m_hWnd;
  // The worker captures the plain window handle, not the frame object. Whether it posts before or
  // after GetMessage starts to wait, the message is received.
  std::thread worker([h] { PostMessage(h, WM_NEXTPAGE, 7, 0); });
  MSG msg;
  ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
  worker.join();
  EXPECT_EQ(msg.message, UINT(WM_NEXTPAGE));
  EXPECT_EQ(msg.wParam, 7u);
  // The quit request makes GetMessage return FALSE and hands over the exit code, 3, in wParam.
  PostQuitMessage(3);
  EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
  frame->DestroyWindow();
}

class CTickFrame : public CFrameWnd {
 public:
  // Raised by the timer handler and read by the loop that waits for it, both on the same thread.
  int ticks = 0;

 protected:
  afx_msg void OnTimer(UINT_PTR) { ++ticks; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTickFrame, CFrameWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(Pump, TimersOfOtherWindowsRunWhileTheProgramPeeks) {
  auto* other = new CTickFrame;
  ASSERT_TRUE(other->Create(nullptr, L"Ticking"));
  // The loop below stops at the first tick but is bounded, so a timer that never fires leads to a
  // failed check and not to a test that hangs.
  other->SetTimer(5, 1);
  MSG msg;
  // A pump of the program's own, with nothing posted: the timer still runs.
  for (int i = 0; i < 200000 && other->ticks == 0; ++i)
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_GT(other->ticks, 0);
  other->KillTimer(5);
  other->DestroyWindow();
}

// ---------------------------------------------------------------- the frame's title and F1

class CTitleFrame : public CFrameWnd {
 public:
  // With keep set, the frame drops FWS_ADDTOTITLE when it is created and its title stays; without
  // it, the framework may replace the title.
  explicit CTitleFrame(bool keep) : keep_(keep) {}
  std::vector<int> helps;
  std::vector<UINT> commands;

 protected:
  // The base runs first, as it fills in defaults; the name and the style are changed after it so
  // that these values reach the created window.
  BOOL PreCreateWindow(CREATESTRUCT& cs) override {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    cs.lpszName = L"Veltrane ";
    if (keep_) cs.style &= ~FWS_ADDTOTITLE;
    return TRUE;
  }
  afx_msg BOOL OnHelpInfo(HELPINFO* info) {
    // Records the id of the control the help is for, or -1 if the request is not about a window.
    helps.push_back(info->iContextType == HELPINFO_WINDOW ? info->iCtrlId : -1);
    return TRUE;
  }
  afx_msg void OnHelpFinder() { commands.push_back(ID_HELP_FINDER); }
  DECLARE_MESSAGE_MAP()

 private:
  bool keep_;
};

BEGIN_MESSAGE_MAP(CTitleFrame, CFrameWnd)
ON_WM_HELPINFO()
ON_COMMAND(ID_HELP_FINDER, &CTitleFrame::OnHelpFinder)
END_MESSAGE_MAP()

TEST(Frame, WithoutAddToTitleTheTitleStaysAsCreated) {
  auto* fixed = new CTitleFrame(true);
  // The style is asked for on purpose, to show that clearing it in PreCreateWindow has the last
  // word.
  ASSERT_TRUE(fixed->LoadFrame(IDR_FIXED, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE));
  EXPECT_FALSE(fixed->GetStyle() & FWS_ADDTOTITLE);
  auto* titled = new CTitleFrame(false);
  ASSERT_TRUE(titled->LoadFrame(IDR_TITLED));
  fixed->ShowWindow(SW_SHOW);
  titled->ShowWindow(SW_SHOW);
  fixed->ActivateFrame();
  titled->ActivateFrame();
  CString a, b;
  fixed->GetWindowText(a);
  titled->GetWindowText(b);
  EXPECT_EQ(a, CString(L"Veltrane "));
  EXPECT_EQ(b, CString(L"Titled"));  // the framework put its title back
  titled->UpdateFrameTitleForDocument(L"truck.cfg");
  titled->GetWindowText(b);
  // The document name is appended to the frame's string, giving "Titled - truck.cfg"; the same
  // call on the other frame changes nothing.
  EXPECT_EQ(b, CString(L"Titled - truck.cfg"));
  fixed->UpdateFrameTitleForDocument(L"truck.cfg");
  fixed->GetWindowText(a);
  EXPECT_EQ(a, CString(L"Veltrane "));
  Shot(fixed, L"frame_fixed_title");
  fixed->DestroyWindow();
  titled->DestroyWindow();
}

TEST(Frame, F1AsksTheFocusedWindowForHelpUnlessAnAcceleratorTakesIt) {
  auto* frame = new CTitleFrame(true);
  ASSERT_TRUE(frame->LoadFrame(IDR_FIXED));
  // Unlike a frame, a plain CWnd does not delete itself, so it is deleted at the end, after the
  // parent has destroyed its window.
  auto* view = new CWnd;
  ASSERT_TRUE(view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 100, 100), frame,
                           AFX_IDW_PANE_FIRST));
  frame->ShowWindow(SW_SHOW);
  // F1 asks about the window with the focus, so the view's id, not the frame's, is expected in
  // helps.
  view->SetFocus();
  Pump();
  ASSERT_TRUE(PressKey(frame, VK_F1));
  // The view's default passes it to the frame; the help is for the view.
  EXPECT_EQ(frame->helps, (std::vector<int>{static_cast<int>(AFX_IDW_PANE_FIRST)}));
  frame->DestroyWindow();
  delete view;

  // This frame's accelerator table maps F1 to a command, so the key is used up there and no help
  // request arises.
  auto* accel = new CTitleFrame(true);
  ASSERT_TRUE(accel->LoadFrame(IDR_F1ACCEL));
  accel->ShowWindow(SW_SHOW);
  Pump();
  PressKey(accel, VK_F1);
  EXPECT_TRUE(accel->helps.empty());
  accel->DestroyWindow();
}

// ---------------------------------------------------------------- WM_DEVICECHANGE

class CPortFrame : public CFrameWnd {
 public:
  std::vector<std::wstring> notices;

 protected:
  // Turns a notice into a short string: the arrival of COM9 gives "+COM9", its removal would give
  // "-COM9", and a bare change of the device tree gives "nodes".
  afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR data) {
    std::wstring n = event == DBT_DEVICEARRIVAL          ? L"+"
                     : event == DBT_DEVICEREMOVECOMPLETE ? L"-"
                     : event == DBT_DEVNODES_CHANGED     ? L"nodes"
                                                         : L"?";
    // The device-tree notice comes without data, so the pointer is tested first. The header's type
    // then tells that the block is a port and that dbcp_name may be read.
    if (data) {
      auto* hdr = reinterpret_cast<DEV_BROADCAST_HDR*>(data);
      EXPECT_EQ(hdr->dbch_devicetype, DWORD(DBT_DEVTYP_PORT));
      n += reinterpret_cast<DEV_BROADCAST_PORT*>(data)->dbcp_name;
    }
    notices.push_back(n);
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPortFrame, CFrameWnd)
ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

TEST(DeviceChange, APortThatComesOrGoesIsToldToTheTopLevelWindows) {
  // A port in this setup is a symbolic link named after it in the ports folder under
  // W32_RUNTIME_DIR, so ports can come and go by making and removing links.
  std::string ports = Env::root + "/run/ports";
  mkdir((Env::root + "/run").c_str(), 0700);
  mkdir(ports.c_str(), 0700);
  std::string terminal = Env::root + "/pty-standin";
  // The link target has to exist so that the links do not dangle; an ordinary file is enough for
  // that.
  std::ofstream(terminal).put('\n');
  ASSERT_EQ(symlink(terminal.c_str(), (ports + "/COM4").c_str()), 0);

  auto* frame = new CPortFrame;
  ASSERT_TRUE(frame->Create(nullptr, L"Ports"));
  // Later calls report differences from the previous look. COM4 is already there, so it is noted
  // without a notice, and a COM9 linked afterwards is news.
  CheckPorts();  // the first look records what is there
  EXPECT_TRUE(frame->notices.empty());

  ASSERT_EQ(symlink(terminal.c_str(), (ports + "/COM9").c_str()), 0);
  CheckPorts();
  EXPECT_EQ(frame->notices, (std::vector<std::wstring>{L"+COM9", L"nodes"}));
  frame->notices.clear();
  unlink((ports + "/COM4").c_str());
  CheckPorts();
  EXPECT_EQ(frame->notices, (std::vector<std::wstring>{L"-COM4", L"nodes"}));
  frame->notices.clear();
  // With nothing changed since the last look, not even the device-tree notice is sent.
  CheckPorts();
  EXPECT_TRUE(frame->notices.empty());

  // The list built the Windows way sees the port as well.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t name[80];
  BYTE data[320];
  // The name's length is counted in characters and the data's in bytes; both are in-out values
  // that must hold the room available before the call.
  DWORD nameCount = 80, size = sizeof data, type = 0;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &nameCount, nullptr, &type, data, &size), ERROR_SUCCESS);
  // COM4 has been removed by now, so COM9 is the first value in the list, at index 0.
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(data)), L"COM9");
  RegCloseKey(key);
  BYTE config[52];
  DWORD configSize = sizeof config;
  EXPECT_TRUE(GetDefaultCommConfig(L"COM9", reinterpret_cast<COMMCONFIG*>(config), &configSize));
  Shot(frame, L"frame_device_change");
  frame->DestroyWindow();
}

// ---------------------------------------------------------------- file dialog customisation

const wchar_t* kFirmware = L"Firmware Files (*.s19 *s37 *.hex)|*.s19;*s37;*.hex||";

// The delete-files dialog's use: the classic dialog, OK relabelled, the
// name field and its label hidden, and a last word before it closes.
class CDeleteLikeDlg : public CFileDialog {
 public:
  // The last argument to the base, FALSE, asks for the classic dialog, whose controls can be
  // relabelled and hidden by id.
  explicit CDeleteLikeDlg(const std::wstring& folder)
      : CFileDialog(
            TRUE, nullptr, nullptr,
            OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_EXTENSIONDIFFERENT | OFN_NOCHANGEDIR | OFN_ALLOWMULTISELECT,
            kFirmware, nullptr, 0, FALSE),
        folder_(folder) {
    m_ofn.lpstrTitle = L"Select Firmware File to Delete";
    // The structure keeps just the pointer, so the folder is held in a member that lives as long
    // as the dialog.
    m_ofn.lpstrInitialDir = folder_.c_str();
  }
  int asked = 0;
  bool refuseFirst = true;
  std::vector<std::wstring> seenAtOk;

  BOOL OnInitDialog() override {
    // The base call precedes the changes to the controls, so its own set-up cannot undo them.
    CFileDialog::OnInitDialog();
    SetControlText(IDOK, L"&Delete");
    HideControl(edt1);
    HideControl(stc3);
    return TRUE;
  }

 protected:
  BOOL OnFileNameOK() override {
    ++asked;
    // Emptied on each call, so the list shows the latest choice and does not pile up over a
    // refused first attempt.
    seenAtOk.clear();
    POSITION pos = GetStartPosition();
    while (pos) seenAtOk.push_back(GetNextPathName(pos).GetString());
    // With refuseFirst set, the first call returns TRUE and the dialog stays; at the second call
    // asked is 2, the result is FALSE and the dialog closes.
    return asked == 1 && refuseFirst;  // non-zero: the dialog stays
  }

 private:
  std::wstring folder_;
};

std::vector<std::wstring> Lines(CWnd* dlg, int id) {
  auto* list = static_cast<CListBox*>(dlg->GetDlgItem(id));
  std::vector<std::wstring> out;
  // A list that is not in the dialog gives an empty result, since the pointer is tested before
  // each use.
  for (int i = 0; list && i < list->GetCount(); ++i) {
    CString s;
    list->GetText(i, s);
    out.push_back(s.GetString());
  }
  return out;
}

// Can be called by more than one test: mkdir leaves an existing folder alone and the files are
// simply written again. It returns the folder's path as a wide string.
std::wstring MakeLibrary() {
  std::string dir = Env::root + "/library";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/Pallet").c_str(), 0755);
  // The set covers the filter's cases: an upper-case extension, a match by the pattern without a
  // dot, a text file that must not be listed, and one file in a subfolder.
  for (const char* f : {"b.S19", "a.s19", "truck.s37", "amp.hex", "notes.txt", "Pallet/p1.hex"})
    std::ofstream(dir + "/" + f).put('x');
  return std::wstring(dir.begin(), dir.end());
}

TEST(FileDialog, TheClassicDialogCanBeRelabelledTrimmedAndAskedBeforeItCloses) {
  std::wstring lib = MakeLibrary();
  CDeleteLikeDlg dlg(lib);
  // The callback is found by the dialog's title here, which the constructor set through
  // lpstrTitle.
  OnDialog(L"Select Firmware File to Delete", [&](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDOK), L"&Delete");
    EXPECT_FALSE(IsVisible(&d, edt1));
    EXPECT_FALSE(IsVisible(&d, stc3));
    EXPECT_FALSE(IsVisible(&d, chx1));  // OFN_HIDEREADONLY
    EXPECT_TRUE(IsVisible(&d, lst1));
    EXPECT_EQ(GetText(&d, cmb1), std::wstring(L"Firmware Files (*.s19 *s37 *.hex)"));
    // The filter, without regard to case; "*s37" has no dot.
    EXPECT_EQ(Lines(&d, lst1), (std::vector<std::wstring>{L"a.s19", L"amp.hex", L"b.S19", L"truck.s37"}));
    EXPECT_EQ(Lines(&d, lst2), (std::vector<std::wstring>{L"..", L"Pallet"}));
    auto* files = static_cast<CListBox*>(d.GetDlgItem(lst1));
    files->SetSel(0);
    // The list is sorted, so indexes 0 and 3 are a.s19 and truck.s37. Both stay selected because
    // the dialog allows multiple selection.
    files->SetSel(3);
    Shot(&d, L"filedialog_delete");
    EXPECT_TRUE(Click(&d, IDOK));
    // Refused by OnFileNameOK: still open, the choice was readable.
    EXPECT_EQ(ActiveModalDialog(), &d);
    EXPECT_EQ(dlg.seenAtOk, (std::vector<std::wstring>{lib + L"/a.s19", lib + L"/truck.s37"}));
    // Accepted this time, and with the selection untouched, so the same two paths are read after
    // DoModal.
    EXPECT_TRUE(Click(&d, IDOK));
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.asked, 2);
  std::vector<std::wstring> chosen;
  POSITION pos = dlg.GetStartPosition();
  while (pos) chosen.push_back(dlg.GetNextPathName(pos).GetString());
  EXPECT_EQ(chosen, (std::vector<std::wstring>{lib + L"/a.s19", lib + L"/truck.s37"}));
}

TEST(FileDialog, FoldersOpenAndANamedFileMustExist) {
  std::wstring lib = MakeLibrary();
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, kFirmware, nullptr, 0, FALSE);
  dlg.m_ofn.lpstrInitialDir = lib.c_str();
  // Queued before DoModal, because the box for the missing file opens in the middle of the click
  // on OK.
  AnswerMessageBox(L"File not found", IDOK);
  OnDialog(FILEOPENORD, [&](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDOK), L"OK");
    EXPECT_TRUE(IsVisible(&d, edt1));
    auto* folders = static_cast<CListBox*>(d.GetDlgItem(lst2));
    // Index 0 is "..", so 1 is Pallet. Selecting by code sends no notification, hence the
    // double-click message that follows.
    folders->SetCurSel(1);  // "Pallet"
    d.SendMessage(WM_COMMAND, MAKEWPARAM(lst2, LBN_DBLCLK), reinterpret_cast<LPARAM>(folders->m_hWnd));
    EXPECT_EQ(Lines(&d, lst1), (std::vector<std::wstring>{L"p1.hex"}));
    SetText(&d, edt1, L"missing.hex");
    Click(&d, IDOK);
    // The missing file was reported and the dialog stayed open, so another name can be entered.
    EXPECT_EQ(ActiveModalDialog(), &d);
    // A bare name is taken relative to the folder opened above, which gives the Pallet path
    // checked at the end.
    SetText(&d, edt1, L"p1.hex");
    Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(std::wstring(dlg.GetPathName().GetString()), lib + L"/Pallet/p1.hex");
  bool toldMissing = false;
  for (const auto& m : MessageBoxes())
    toldMissing |= m.text.find(L"missing.hex\nFile not found.") != std::wstring::npos;
  EXPECT_TRUE(toldMissing);
}

TEST(FileDialog, AScriptedAnswerIsAlsoAskedAbout) {
  CDeleteLikeDlg dlg(L"/tmp");
  // Each scripted answer stands for one press of OK, so the first is offered to OnFileNameOK and
  // refused, and the second is taken.
  AnswerFileDialog({L"/tmp/one.s19"});
  AnswerFileDialog({L"/tmp/two.s19", L"/tmp/three.s19"});
  ASSERT_EQ(dlg.DoModal(), IDOK);  // the first refused, the second taken
  EXPECT_EQ(dlg.asked, 2);
  // With two files chosen, GetPathName gives the first of them.
  EXPECT_EQ(std::wstring(dlg.GetPathName().GetString()), L"/tmp/two.s19");
}

}  // namespace
