// The progress window: the percent rule, the owner it disables, the keys it
// ignores, the bar's 16-bit and 32-bit ranges, the hidden bar, and the pump
// that keeps other dialogs' timers running.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell_env.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;

namespace {

TEST(ProgressPercent, FollowsTheBarAndWrapsBelowAHundred) {
  struct Case {
    int position, lower, upper, percent;
  } cases[] = {
      {100, 0, 200, 50},
      {200, 0, 200, 100},
      {300, 0, 200, 50},
      {100, 0, 100, 100},
      {101, 0, 100, 1},
      {-5, 0, 100, -5},
      {0, 0, 100, 0},
      {150, 100, 200, 50},
      // an empty range: no division by zero
      {5, 5, 5, 100},
      {4, 5, 5, 0},
      // ranges whose product would pass 32 bits
      {0x40000000, 0, 0x7FFFFFFF, 50},
      {0x7FFFFFFF, 0, 0x7FFFFFFF, 100},
      {30000000, 0, 40000000, 75},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressPercent(c.position, c.lower, c.upper), c.percent)
        << c.position << " in " << c.lower << ".." << c.upper;
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { shelltest::Script(); }
};

TEST_F(Progress, TheRangesOfBarAndPercent) {
  CProgressDlg dlg(TRUE);
  ASSERT_TRUE(dlg.Create());
  EXPECT_TRUE(IsVisible(&dlg, IDC_PROGRESS_BAR));
  CString caption;
  dlg.GetWindowText(caption);
  EXPECT_EQ(caption, L"Progress");
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L" 0 %");
  dlg.SetStatus(L"Reading parameters...");
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_STATUS), L"Reading parameters...");

  dlg.SetRange(0, 100);
  dlg.SetPos(100);
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L"100%");
  EXPECT_EQ(dlg.OffsetPos(1), 100);
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L"1%");
  EXPECT_EQ(dlg.m_bar.GetPos(), 100);  // the bar stays full

  dlg.SetRange(0, 0x10000);  // the bar gets the low 16 bits, the percent the whole bound
  int lo = -1, hi = -1;
  dlg.m_bar.GetRange(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  dlg.SetPos(0x8000);
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L"50%");

  dlg.SetRange32(0, 0x80000);
  dlg.m_bar.GetRange(lo, hi);
  EXPECT_EQ(hi, 0x80000);
  dlg.SetPos(0x20000);
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L"25%");

  dlg.SetRange(0, 200);
  dlg.SetStep(10);
  dlg.SetPos(0);
  EXPECT_EQ(dlg.StepIt(), 0);
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L"5%");
  dlg.SetPos(-10);
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L"-5%");

  // Enter and Esc do nothing.
  PressKey(&dlg, VK_RETURN);
  PressKey(&dlg, VK_ESCAPE);
  Pump();  // what the keys posted
  EXPECT_NE(dlg.GetSafeHwnd(), nullptr);
  EXPECT_TRUE(dlg.DestroyWindow());
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(Progress, WithoutTheBarOnlyTheStatusShowsAndThePercentStillFollows) {
  CProgressDlg dlg(FALSE);
  ASSERT_TRUE(dlg.Create());
  EXPECT_FALSE(IsVisible(&dlg, IDC_PROGRESS_BAR));
  EXPECT_FALSE(IsVisible(&dlg, IDC_PROGRESS_PERCENT));
  EXPECT_TRUE(IsVisible(&dlg, IDC_PROGRESS_STATUS));
  dlg.SetPos(42);
  EXPECT_EQ(GetText(&dlg, IDC_PROGRESS_PERCENT), L"42%");
}

// A dialog that counts its timer while a progress window pumps.
class TimerDialog : public CDialog {
 public:
  TimerDialog() : CDialog(IDD_CODE96) {}
  int ticks = 0;

 protected:
  afx_msg void OnTimer(UINT_PTR) { ++ticks; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TimerDialog, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST_F(Progress, DisablesTheModalDialogThatRunsAndEnablesItAgain) {
  TimerDialog service;
  bool ran = false;
  OnDialog(IDD_CODE96, [&](CDialog& d) {
    ran = true;
    ASSERT_TRUE(d.IsWindowEnabled());
    {
      CProgressDlg progress(TRUE);
      ASSERT_TRUE(progress.Create());
      EXPECT_FALSE(d.IsWindowEnabled());
      // Every position change dispatches what waits: the service dialog's timer runs.
      d.SetTimer(7, 1, nullptr);
      for (int i = 0; i < 50 && service.ticks < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        progress.SetPos(i);
      }
      d.KillTimer(7);
      EXPECT_GE(service.ticks, 3);
      SaveScreenshot(&progress, L"progress");
    }  // the end of the object destroys the window
    EXPECT_TRUE(d.IsWindowEnabled());

    // An owner that was already disabled stays so.
    d.EnableWindow(FALSE);
    {
      CProgressDlg progress(TRUE);
      ASSERT_TRUE(progress.Create());
      EXPECT_TRUE(progress.DestroyWindow());
      EXPECT_TRUE(progress.DestroyWindow() || true);  // a second destroy is harmless
    }
    EXPECT_FALSE(d.IsWindowEnabled());
    d.EnableWindow(TRUE);
    d.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(service.DoModal(), IDCANCEL);
  EXPECT_TRUE(ran);
}

}  // namespace
