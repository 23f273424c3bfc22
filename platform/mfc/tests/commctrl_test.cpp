// The common controls in a dialog built from its template.
#include <gtest/gtest.h>

#include "afxcmn.h"
#include "mfc_resource.h"
#include "mfc_testing.h"

namespace {

enum : UINT { IDD_PROGRESS = 3001, IDC_BAR = 3002 };

const mfc::ResourceRegistrar resources([] {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_PROGRESS, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 200, 60, L"Progress", L"MS Shell Dlg", 8, {
      CONTROL(L"", IDC_BAR, PROGRESS_CLASS, PBS_SMOOTH, 7, 7, 186, 14),
      DEFPUSHBUTTON(L"OK", IDOK, 75, 40, 50, 14),
  }});
});

class ProgressDialog : public CDialog {
 public:
  ProgressDialog() : CDialog(IDD_PROGRESS) {}
  CProgressCtrl m_bar;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_BAR, m_bar); }
};

class CommonControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mfc::testing::InitGui(); }
};

TEST_F(CommonControlsTest, ProgressBarReturnsThePreviousPositionAndWraps) {
  ProgressDialog dlg;
  std::vector<int> steps;
  int lo = -1, hi = -1;
  std::vector<int> positions;
  mfc::testing::OnDialog(IDD_PROGRESS, [&](CDialog& d) {
    auto& bar = static_cast<ProgressDialog&>(d).m_bar;
    bar.GetRange(lo, hi);
    EXPECT_EQ(bar.GetStep(), 10);
    bar.SetRange(0, 100);
    EXPECT_EQ(bar.SetStep(30), 10);
    // StepIt gives the position before the step; past 100 it starts at 0 again.
    for (int i = 0; i < 5; ++i) steps.push_back(bar.StepIt());
    positions.push_back(bar.GetPos());
    struct Case {
      const char* op;
      int arg, previous, after;
    } cases[] = {
        {"SetPos", 50, 30, 50},  {"SetPos", 250, 50, 100}, {"SetPos", -5, 100, 0},
        {"Offset", 70, 0, 70},   {"Offset", 70, 70, 100},  {"Offset", -200, 100, 0},
    };
    for (const auto& c : cases) {
      int prev = std::string(c.op) == "SetPos" ? bar.SetPos(c.arg) : bar.OffsetPos(c.arg);
      EXPECT_EQ(prev, c.previous) << c.op << " " << c.arg;
      EXPECT_EQ(bar.GetPos(), c.after) << c.op << " " << c.arg;
    }
    // A 32-bit range holds positions beyond 16 bits; a new range pulls the position in.
    bar.SetRange32(100000, 3000000);
    EXPECT_EQ(bar.GetPos(), 100000);
    bar.SetStep(1000000);
    EXPECT_EQ(bar.StepIt(), 100000);
    EXPECT_EQ(bar.StepIt(), 1100000);
    EXPECT_EQ(bar.StepIt(), 2100000);
    EXPECT_EQ(bar.GetPos(), 100000);
    d.EndDialog(IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 100);
  EXPECT_EQ(steps, (std::vector<int>{0, 30, 60, 90, 0}));
  EXPECT_EQ(positions, (std::vector<int>{30}));
}

}  // namespace
