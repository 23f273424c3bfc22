// Dialogs from templates: layout in dialog units, handlers from clicks,
// DoModal results, data exchange, exceptions in handlers, timers and pumps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "sample_dialogs.h"

using namespace mfc::testing;

namespace {

// googletest takes ownership of the environment and deletes it. The pointer is kept only so that
// the registration runs as an initialiser, before the tests start.
const auto* const gui = ::testing::AddGlobalTestEnvironment(new SampleGui);

class DialogTest : public ::testing::Test {
 protected:
  // Actions, answers and recorded message boxes are shared by the whole program. Without the reset
  // a test would count the boxes of the one before it.
  void SetUp() override {
    EnableScript();
    ResetScript();
  }
};

TEST_F(DialogTest, ControlsStandAtTheirDialogUnitPositions) {
  const mfc::DialogTemplate* t = mfc::FindDialog(IDD_SAMPLE);
  ASSERT_NE(t, nullptr);
  CSampleDlg dlg;
  int checked = 0;
  // The action has to be registered before DoModal, which blocks until the dialog ends. It may
  // capture locals by reference because it runs inside that call.
  OnDialog(IDD_SAMPLE, [&](CDialog& d) {
    CRect client;
    d.GetClientRect(client);
    CRect want(0, 0, t->cx, t->cy);
    // Turns dialog units into pixels for this dialog's font, so the expected sizes follow the font
    // and are not fixed numbers.
    d.MapDialogRect(want);
    EXPECT_EQ(client.Width(), want.Width());
    EXPECT_EQ(client.Height(), want.Height());
    for (const auto& item : t->items) {
      // Labels share this id, so they cannot be looked up one by one.
      if (item.id == IDC_STATIC) continue;
      CRect r(item.x, item.y, item.x + item.cx, item.y + item.cy);
      d.MapDialogRect(r);
      RECT got = ControlRect(&d, item.id);
      EXPECT_EQ(got.left, r.left) << item.id;
      EXPECT_EQ(got.top, r.top) << item.id;
      EXPECT_EQ(got.right - got.left, r.Width()) << item.id;
      if (item.windowClass != WC_COMBOBOX) {  // a combo's height is that of its open list
        EXPECT_EQ(got.bottom - got.top, r.Height()) << item.id;
      }
      ++checked;
    }
    EXPECT_FALSE(IsVisible(&d, IDC_HIDDEN));
    EXPECT_FALSE(IsEnabled(&d, IDC_HIDDEN));
    EXPECT_TRUE(IsVisible(&d, IDC_NAME));
    EXPECT_EQ(GetText(&d, IDC_APPLY), L"&Apply");
    CString caption;
    d.GetWindowText(caption);
    EXPECT_EQ(caption, L"Sample");
    // Nothing else would end the dialog here, and DoModal returns only once it has ended.
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // Guards against an action that did not run or a loop that compared nothing. Adding a control
  // with its own id to the template changes this number.
  EXPECT_EQ(checked, 14);
}

TEST_F(DialogTest, HandlersRunFromClicksAndTyping) {
  CSampleDlg dlg;
  OnDialog(IDD_SAMPLE, [](CDialog& d) {
    Click(&d, IDC_APPLY);
    SetText(&d, IDC_NAME, L"truck");
    Select(&d, IDC_MODEL, 1);
    Select(&d, IDC_LIST, 0);
    Click(&d, IDC_VERBOSE);
    Click(&d, IDC_SLOW);
    NMHDR nm{d.GetDlgItem(IDC_LIST)->m_hWnd, IDC_LIST, NM_CLICK};
    // The notification is built by hand and sent as the list would send it; 77 is the handler's
    // own result, carried back through SendMessage.
    EXPECT_EQ(d.SendMessage(WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&nm)), 77);
    EXPECT_FALSE(Click(&d, IDC_HIDDEN));  // hidden and disabled: no click
    d.EndDialog(IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  // The click on IDC_SLOW leaves no entry here: it arrives in a handler that stores the id in
  // rangeId.
  std::vector<std::string> want = {"apply", "name-change", "model 1", "list 0", "verbose 1", "notify 1004"};
  EXPECT_EQ(dlg.calls, want);
  EXPECT_EQ(dlg.rangeId, static_cast<int>(IDC_SLOW));
}

// How the dialog is ended, and what DoModal returns for it.
struct Ending {
  const char* name;
  // Run as the dialog's action, so it must bring the dialog to an end itself.
  std::function<void(CDialog&)> end;
  INT_PTR result;
};

TEST_F(DialogTest, DoModalReturnsEachResult) {
  const Ending endings[] = {
      {"OK button", [](CDialog& d) { Click(&d, IDOK); }, IDOK},
      {"Cancel button", [](CDialog& d) { Click(&d, IDCANCEL); }, IDCANCEL},
      {"Enter (default button)", [](CDialog& d) { PressKey(&d, VK_RETURN); }, IDOK},
      {"Esc", [](CDialog& d) { PressKey(&d, VK_ESCAPE); }, IDCANCEL},
      {"close box", [](CDialog& d) { d.SendMessage(WM_CLOSE); }, IDCANCEL},
      {"handler ends with 4", [](CDialog& d) { Click(&d, IDC_FINISH4); }, 4},
      {"EndDialog(0)", [](CDialog& d) { d.EndDialog(0); }, 0},
      {"EndDialog(-2)", [](CDialog& d) { d.EndDialog(-2); }, -2},
  };
  // Each ending gets a new dialog object, and its window must be gone by the time DoModal returns.
  for (const auto& e : endings) {
    CSampleDlg dlg;
    OnDialog(IDD_SAMPLE, e.end);
    EXPECT_EQ(dlg.DoModal(), e.result) << e.name;
    EXPECT_FALSE(dlg.IsWindow()) << e.name;
  }
  CSampleDlg missing(nullptr, 4711);
  // No template has this id, so no window is created and DoModal reports -1 without waiting.
  EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(DialogTest, TheOwnerIsDisabledWhileTheDialogRuns) {
  CDialog owner;
  ASSERT_TRUE(owner.Create(IDD_TICKER));
  CSampleDlg dlg(&owner);
  bool ownerEnabledInside = true;
  CWnd* active = nullptr;
  OnDialog(IDD_SAMPLE, [&](CDialog& d) {
    // Noted inside the action because the owner is enabled again by the time DoModal returns.
    ownerEnabledInside = owner.IsWindowEnabled() != FALSE;
    active = ActiveModalDialog();
    d.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(ownerEnabledInside);
  // The active modal dialog is the caller's own object, not a wrapper made for its handle.
  EXPECT_EQ(active, &dlg);
  EXPECT_TRUE(owner.IsWindowEnabled());
  owner.DestroyWindow();
}

// A modal dialog that comes up while another window has the keyboard (the
// pointer rests on it) takes the keyboard: typed keys go into its first field.
TEST_F(DialogTest, AModalDialogTakesTheKeyboardFromTheWindowThatHadIt) {
  CDialog other;
  ASSERT_TRUE(other.Create(IDD_NUMBERS));
  other.ShowWindow(SW_SHOW);
  ASSERT_TRUE(PointerClick(&other, IDC_COUNT));
  // The focus may arrive some time after the click, so the test waits for it. Otherwise the other
  // window might not have the keyboard yet when the dialog opens.
  ASSERT_TRUE(WaitFor([&] { return ::GetFocus() == other.GetDlgItem(IDC_COUNT)->m_hWnd; }, 5000));
  CSampleDlg dlg;
  std::wstring typed;
  OnDialog(IDD_SAMPLE, [&](CDialog& d) {
    EXPECT_TRUE(WaitFor([&] { return ::GetFocus() == d.GetDlgItem(IDC_NAME)->m_hWnd; }, 5000));
    // Names no control: the keys go to whatever has the keyboard, which is the point of this test.
    // SetText would pass without any focus.
    TypeKeys(L"lift");
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_NAME) == L"lift"; }, 5000));
    typed = GetText(&d, IDC_NAME);
    d.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(typed, L"lift");
  // None of the keys went to the window that had the keyboard before.
  EXPECT_EQ(GetText(&other, IDC_COUNT), L"");
  other.DestroyWindow();
}

TEST_F(DialogTest, AnExceptionFromAHandlerComesOutOfDoModal) {
  CDialog owner;
  ASSERT_TRUE(owner.Create(IDD_TICKER));
  CSampleDlg dlg(&owner);
  HWND h = nullptr;
  OnDialog(IDD_SAMPLE, [&](CDialog& d) {
    // Kept because the handle must still be checked after the dialog object has let go of its
    // window.
    h = d.m_hWnd;
    Click(&d, IDC_THROW);
    // Reached only if Click returns normally. The exception is expected to leave the handler, the
    // click, this action and the modal loop in turn.
    ADD_FAILURE() << "the handler's exception did not leave the click";
  });
  EXPECT_THROW(dlg.DoModal(), std::runtime_error);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(dlg.IsWindow());
  // Leaving by an exception must undo the same things as a normal end: the window is destroyed and
  // the owner enabled again.
  EXPECT_TRUE(owner.IsWindowEnabled());
  owner.DestroyWindow();
}

// Run only by the case below, in a program of its own: an assertion of the
// action fails while its dialog is open.
TEST_F(DialogTest, DISABLED_AnActionStoppedByAFailedAssertion) {
  CSampleDlg dlg;
  // ASSERT_TRUE returns from the lambda alone, so the action finishes without a call to EndDialog.
  // The dialog has to notice the failure itself and end with IDABORT.
  OnDialog(IDD_SAMPLE, [](CDialog&) { ASSERT_TRUE(false) << "the action's assertion"; });
  EXPECT_EQ(dlg.DoModal(), IDABORT);
  // The parent test looks for this line as proof that DoModal returned.
  std::printf("the dialog ended\n");
}

// A failed assertion inside a dialog's action ends the dialog: the test
// reports its failure instead of waiting in the modal loop until it is
// killed.
TEST_F(DialogTest, AFailedAssertionInsideTheActionEndsItsDialog) {
  // The path uses this process's own id because /proc/self would mean the program that resolves
  // it, here timeout. The filter picks the one disabled test, and 2>&1 puts its error output into
  // the same pipe.
  const std::string command = "timeout 60 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_also_run_disabled_tests "
                              "--gtest_filter=DialogTest.DISABLED_AnActionStoppedByAFailedAssertion 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  // Reads to the end of the output before closing the pipe, so the child cannot block on a full
  // pipe or lose its reader.
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  // googletest exits with 1 when a test has failed, and here the child's failure is the wanted
  // outcome.
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;  // 124: timeout killed it in the modal loop
  EXPECT_NE(out.find("the action's assertion"), std::string::npos) << out;
  EXPECT_NE(out.find("the dialog ended"), std::string::npos) << out;
}

TEST_F(DialogTest, ADatabaseExceptionIsShownAndTheDialogGoesOn) {
  CSampleDlg dlg;
  OnDialog(IDD_SAMPLE, [](CDialog& d) {
    // Unlike the exception in the test above, this one does not leave the click: it ends up as a
    // message box, and the action goes on.
    Click(&d, IDC_DBFAIL);
    EXPECT_TRUE(d.IsWindowVisible());
    Click(&d, IDC_APPLY);
    Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Invalid object name 'dbo.Trucks'.");
  EXPECT_EQ(boxes[0].caption, L"Sample");
  EXPECT_EQ(dlg.calls, std::vector<std::string>{"apply"});
}

// ---------------------------------------------------------------- data exchange

class CNumbersDlg : public CDialog {
 public:
  CNumbersDlg() : CDialog(IDD_NUMBERS) {}
  int count = 5;
  double speed = 3.5;
  CString limit = L"ab";
  UINT unsignedValue = 7;
  short year = 2015;

 protected:
  // The same lines serve both directions, filling the controls at the start and reading them back
  // on OK. Each check must directly follow the exchange of its own field, because a refusal puts
  // the focus on the field exchanged last. A refusal also stops the exchange, so later fields are
  // not read.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, IDC_TEXT, year);
    DDX_Text(pDX, IDC_COUNT, count);
    DDV_MinMaxInt(pDX, count, 1, 10);
    DDX_Text(pDX, IDC_SPEED, speed);
    // The bounds are inclusive: the initial 3.5 is itself the lower one.
    DDV_MinMaxDouble(pDX, speed, 3.5, 10.0);
    DDX_Text(pDX, IDC_LIMIT, limit);
    DDV_MaxChars(pDX, limit, 5);
    DDX_Text(pDX, IDC_UNSIGNED, unsignedValue);
  }
};

struct ExchangeCase {
  int field;
  const wchar_t* typed;
  const wchar_t* refusal;  // nullptr: accepted
};

TEST_F(DialogTest, DataExchangeLoadsValidatesAndRefusesWithTheStandardMessages) {
  const ExchangeCase cases[] = {
      {IDC_COUNT, L" 8 ", nullptr},
      {IDC_COUNT, L"11", L"Enter an integer between 1 and 10."},
      {IDC_COUNT, L"12x", L"Enter an integer."},
      {IDC_SPEED, L"4.25", nullptr},
      {IDC_SPEED, L"3.4", L"Enter a number between 3.5 and 10."},
      {IDC_SPEED, L"fast", L"Enter a number."},
      // Not numbers, though a C library reads them as such: each range
      // check would pass NaN.
      {IDC_SPEED, L"nan", L"Enter a number."},
      {IDC_SPEED, L"inf", L"Enter a number."},
      {IDC_SPEED, L"1e999", L"Enter a number."},
      {IDC_LIMIT, L"abcdef", L"Enter no more than 5 characters."},
      {IDC_UNSIGNED, L"-3", L"Enter a positive integer."},
      // A short takes the whole number or refuses it, never its low 16 bits
      // (67534 would be 1998).
      {IDC_TEXT, L"-32768", nullptr},
      {IDC_TEXT, L"32767", nullptr},
      {IDC_TEXT, L"67534", L"Enter an integer between -32768 and 32767."},
      {IDC_TEXT, L"-32769", L"Enter an integer between -32768 and 32767."},
  };
  for (const auto& c : cases) {
    // The boxes are counted for each row, so those of the row before have to go.
    ResetScript();
    CNumbersDlg dlg;
    std::wstring loaded;
    bool focusOnField = false;
    OnDialog(IDD_NUMBERS, [&](CDialog& d) {
      loaded = GetText(&d, IDC_COUNT) + L"|" + GetText(&d, IDC_SPEED) + L"|" + GetText(&d, IDC_LIMIT);
      if (c.field == IDC_LIMIT) {  // the edit is limited to 5; text longer than that comes from the program
        // Zero lifts the limit that the exchange has put on the edit, so that all six characters
        // of "abcdef" can reach the check.
        static_cast<CEdit*>(d.GetDlgItem(IDC_LIMIT))->SetLimitText(0);
      }
      SetText(&d, c.field, c.typed);
      Click(&d, IDOK);
      // An accepted OK has already ended the dialog. After a refusal it is still running, so the
      // action notes the focus and then ends it, or DoModal would not return.
      if (d.IsWindow() && d.ContinueModal()) {
        focusOnField = CWnd::GetFocus() == d.GetDlgItem(c.field);
        d.EndDialog(IDCANCEL);
      }
    });
    INT_PTR r = dlg.DoModal();
    // Shows the members' initial values as the exchange wrote them into the edits, before anything
    // was typed.
    EXPECT_EQ(loaded, L"5|3.5|ab") << c.typed;
    auto boxes = MessageBoxes();
    if (c.refusal) {
      EXPECT_EQ(r, IDCANCEL) << c.typed;
      ASSERT_EQ(boxes.size(), 1u) << c.typed;
      EXPECT_EQ(boxes[0].text, c.refusal);
      EXPECT_TRUE(focusOnField) << c.typed;
    } else {
      EXPECT_EQ(r, IDOK) << c.typed;
      EXPECT_TRUE(boxes.empty()) << c.typed;
    }
  }
  CNumbersDlg accepted;
  OnDialog(L"Numbers", [](CDialog& d) {  // found by its caption this time
    SetText(&d, IDC_COUNT, L"9");
    SetText(&d, IDC_SPEED, L"7.5");
    Click(&d, IDOK);
  });
  ASSERT_EQ(accepted.DoModal(), IDOK);
  // The members hold the typed values only after an accepted OK, so they are read once DoModal has
  // returned.
  EXPECT_EQ(accepted.count, 9);
  EXPECT_DOUBLE_EQ(accepted.speed, 7.5);
}

// ---------------------------------------------------------------- timers, pumps, threads

class CTickerDlg : public CDialog {
 public:
  CTickerDlg() : CDialog(IDD_TICKER) {}
  int ticks = 0;
  // Zero means that the dialog does not end itself, as needed for the modeless one.
  int endAfter = 0;  // modal use: end with 7 after this many ticks

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Ticks every 5 milliseconds at the soonest, starting as soon as the dialog is initialised.
    SetTimer(1, 5);
    return TRUE;
  }
  afx_msg void OnTimer(UINT_PTR id) {
    if (id != 1) return;
    ++ticks;
    if (endAfter && ticks >= endAfter) {
      // The timer stops before the dialog ends, so no later tick can raise the count above the
      // three the test expects.
      KillTimer(1);
      EndDialog(7);
    }
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTickerDlg, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST_F(DialogTest, TimersRunInTheModalLoopAndInANestedPump) {
  CTickerDlg modal;
  modal.endAfter = 3;
  EXPECT_EQ(modal.DoModal(), 7);
  EXPECT_EQ(modal.ticks, 3);

  CTickerDlg other;
  ASSERT_TRUE(other.Create(IDD_TICKER));
  CSampleDlg dlg;
  int ticksDuringOperation = -1;
  OnDialog(IDD_SAMPLE, [&](CDialog& d) {
    // A long operation inside a handler that keeps the windows alive by pumping.
    int before = other.ticks;
    // The deadline bounds the loop, so a pump that delivers no timers makes the test fail instead
    // of hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (other.ticks < before + 3 && std::chrono::steady_clock::now() < end) {
      // While this action runs, the modal loop is waiting for it. Only this call hands out
      // messages, including the timer messages of the other dialog.
      AfxPumpMessages_();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ticksDuringOperation = other.ticks - before;
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // A minimum, because one round of pumping may deliver more than one tick.
  EXPECT_GE(ticksDuringOperation, 3);
  other.DestroyWindow();
}

TEST_F(DialogTest, WorkersPostAndSendToAWindowAndAskTheUser) {
  CSampleDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_SAMPLE));
  // Set before the worker starts, so that its message box finds the answer ready. Part of the
  // box's text is enough to match.
  AnswerMessageBox(L"Retry", IDRETRY);
  // The worker gets the plain handle and does not touch the dialog object, which belongs to this
  // thread.
  HWND h = dlg.m_hWnd;
  std::atomic<bool> done{false};
  LRESULT sent = 0;
  int answer = 0;
  std::thread worker([&] {
    ::PostMessage(h, WM_SAMPLE_POSTED, 3, 42);
    // Blocks the worker until the window's own thread has handled the message; 42 is the handler's
    // answer to 40 and 2.
    sent = ::SendMessage(h, WM_SAMPLE_SENT, 40, 2);
    answer = AfxMessageBox(L"Connection lost. Retry?", MB_RETRYCANCEL | MB_ICONQUESTION);
    // Set last, after both results are stored, so the main thread reads them only when they are
    // complete.
    done = true;
  });
  // WaitFor has to come before join: the worker's SendMessage needs this thread to handle
  // messages, and a thread sitting in join would leave both waiting for each other.
  EXPECT_TRUE(WaitFor([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(sent, 42);
  EXPECT_EQ(answer, IDRETRY);
  EXPECT_EQ(dlg.posted, 42);
  // Though sent from the worker, the message is handled on the thread that created the window.
  EXPECT_EQ(dlg.handlerThread, std::this_thread::get_id());
  auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_RETRYCANCEL | MB_ICONQUESTION));
  EXPECT_TRUE(boxes[0].scripted);
  dlg.DestroyWindow();
  EXPECT_FALSE(::PostMessage(h, WM_SAMPLE_POSTED, 0, 0));  // the window is gone
}

struct BoxCase {
  UINT type;
  int firstButton;
};

TEST_F(DialogTest, UnscriptedMessageBoxesGetTheirFirstButton) {
  const BoxCase cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNOCANCEL, IDYES},
      {MB_RETRYCANCEL | MB_ICONSTOP, IDRETRY},
      {MB_ABORTRETRYIGNORE, IDABORT},
  };
  // With no answer scripted, a box gets its leftmost button, whatever icon flags are mixed into
  // the type.
  for (const auto& c : cases) EXPECT_EQ(AfxMessageBox(L"Question", c.type), c.firstButton) << c.type;
  AnswerMessageBox(L"Overwrite", IDNO);
  // The scripted answer is found by a part of the text and wins over the first button, which would
  // be IDYES.
  EXPECT_EQ(AfxMessageBox(L"File a.s19 already exists. Overwrite?", MB_YESNO), IDNO);
  // Replaces the first-button rule for boxes without a scripted answer; otherwise the next box
  // would return IDOK.
  SetDefaultAnswer(IDCANCEL);
  EXPECT_EQ(::MessageBox(nullptr, L"Unable to create dialog", L"Own caption", MB_OKCANCEL), IDCANCEL);
  auto boxes = MessageBoxes();
  // One box for each row plus the two after the loop, eight in all.
  ASSERT_EQ(boxes.size(), std::size(cases) + 2);
  // AfxMessageBox takes no caption, so the box bears the application's name, while the plain
  // MessageBox keeps the one it was given.
  EXPECT_EQ(boxes[0].caption, L"Sample");
  EXPECT_EQ(boxes.back().caption, L"Own caption");
}

}  // namespace
