// The common controls in a dialog built from its template.
#include <gtest/gtest.h>

#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <afxcmn.h>
#include <afxdb.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

namespace {

enum : UINT {
  IDD_PROGRESS = 3001,
  IDC_BAR = 3002,
  IDD_PICKERS = 3010,
  IDC_SLIDER = 3011,
  IDC_DATE = 3012,
  IDC_TIME = 3013,
  IDC_BUTTON = 3014,
};

const mfc::ResourceRegistrar commctrlResources([] {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_PROGRESS,
                       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                       0,
                       0,
                       200,
                       60,
                       L"Progress",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_BAR, PROGRESS_CLASS, PBS_SMOOTH, 7, 7, 186, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 75, 40, 50, 14),
                       }});
  mfc::RegisterDialog({IDD_PICKERS,
                       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                       0,
                       0,
                       200,
                       90,
                       L"Pickers",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_SLIDER, TRACKBAR_CLASS, TBS_AUTOTICKS | WS_TABSTOP, 7, 7, 186, 20),
                           CONTROL(L"", IDC_DATE, DATETIMEPICK_CLASS, DTS_SHORTDATEFORMAT | WS_TABSTOP, 7, 30, 90, 14),
                           CONTROL(L"", IDC_TIME, DATETIMEPICK_CLASS, DTS_TIMEFORMAT | WS_TABSTOP, 100, 30, 90, 14),
                           PUSHBUTTON(L"Apply", IDC_BUTTON, 7, 60, 50, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 140, 70, 50, 14),
                       }});
});

class PickersDialog : public CDialog {
 public:
  PickersDialog() : CDialog(IDD_PICKERS) {}
  CSliderCtrl m_slider;
  CDateTimeCtrl m_date, m_time;
  CToolTipCtrl m_tips;
  std::vector<std::pair<UINT, UINT>> scrolls;
  std::vector<SYSTEMTIME> changes;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_SLIDER, m_slider);
    DDX_Control(pDX, IDC_DATE, m_date);
    DDX_Control(pDX, IDC_TIME, m_time);
  }
  afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar) {
    if (reinterpret_cast<CWnd*>(bar) == &m_slider) scrolls.push_back({code, pos});
  }
  afx_msg void OnDateChange(NMHDR* nm, LRESULT* result) {
    changes.push_back(reinterpret_cast<NMDATETIMECHANGE*>(nm)->st);
    *result = 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PickersDialog, CDialog)
ON_WM_HSCROLL()
ON_NOTIFY(DTN_DATETIMECHANGE, IDC_DATE, &PickersDialog::OnDateChange)
ON_NOTIFY(DTN_DATETIMECHANGE, IDC_TIME, &PickersDialog::OnDateChange)
END_MESSAGE_MAP()

class ProgressDialog : public CDialog {
 public:
  ProgressDialog() : CDialog(IDD_PROGRESS) {}
  CProgressCtrl m_bar;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_BAR, m_bar); }
};

void RunPickers(PickersDialog& dlg) {
  mfc::testing::OnDialog(IDD_PICKERS, [&](CDialog& d) {
    auto& p = static_cast<PickersDialog&>(d);
    // Track bar: range 0..100 at first; a drag reports track, position and end.
    EXPECT_EQ(p.m_slider.GetRangeMin(), 0);
    EXPECT_EQ(p.m_slider.GetRangeMax(), 100);
    p.m_slider.SetRange(1, 99);
    p.m_slider.SetTicFreq(5);
    p.m_slider.SetPos(200);
    EXPECT_EQ(p.m_slider.GetPos(), 99);
    p.m_slider.MoveTo_(40);
    EXPECT_EQ(p.m_slider.GetPos(), 40);
    EXPECT_EQ(p.scrolls,
              (std::vector<std::pair<UINT, UINT>>{{TB_THUMBTRACK, 40}, {TB_THUMBPOSITION, 40}, {TB_ENDTRACK, 0}}));

    // Date picker: the whole moment is kept although only the date is shown.
    CTime when(2024, 2, 29, 13, 45, 10);
    EXPECT_TRUE(p.m_date.SetTime(when));
    CTime back;
    EXPECT_EQ(p.m_date.GetTime(back), static_cast<DWORD>(GDT_VALID));
    EXPECT_EQ(back, when);
    EXPECT_TRUE(p.changes.empty());  // a call is not a change by the user
    SYSTEMTIME picked{};
    picked.wYear = 2025;
    picked.wMonth = 12;
    picked.wDay = 24;
    picked.wHour = 8;
    p.m_date.Pick_(picked);
    ASSERT_EQ(p.changes.size(), 1u);
    EXPECT_EQ(p.changes[0].wYear, 2025);
    EXPECT_EQ(p.changes[0].wDay, 24);
    SYSTEMTIME st{};
    p.m_time.SetTime(&picked);
    p.m_time.GetTime(&st);
    EXPECT_EQ(st.wHour, 8);

    // Tool tips on a control of the dialog.
    ASSERT_TRUE(p.m_tips.Create(&d));
    CWnd* button = d.GetDlgItem(IDC_BUTTON);
    EXPECT_TRUE(p.m_tips.AddTool(button, L"Writes the settings"));
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = d.m_hWnd;
    ti.uId = reinterpret_cast<UINT_PTR>(d.GetDlgItem(IDOK)->m_hWnd);
    ti.lpszText = const_cast<LPTSTR>(L"Closes");
    EXPECT_TRUE(p.m_tips.SendMessageW(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_EQ(p.m_tips.GetToolCount(), 2);
    CString text;
    p.m_tips.GetText(text, d.GetDlgItem(IDOK));
    EXPECT_EQ(text, L"Closes");
    p.m_tips.UpdateTipText(L"Saves", button);
    p.m_tips.GetText(text, button);
    EXPECT_EQ(text, L"Saves");
    p.m_tips.DelTool(button);
    EXPECT_EQ(p.m_tips.GetToolCount(), 1);
    d.EndDialog(IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
}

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
        {"SetPos", 50, 30, 50}, {"SetPos", 250, 50, 100}, {"SetPos", -5, 100, 0},
        {"Offset", 70, 0, 70},  {"Offset", 70, 70, 100},  {"Offset", -200, 100, 0},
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

TEST_F(CommonControlsTest, TrackBarDatePickerAndToolTips) {
  PickersDialog dlg;
  RunPickers(dlg);
}

// What a time picker shows: its text and the other parts (the arrows).
struct PickerFace {
  wxString shown;
  int textWidth = 0, neededWidth = 0;
  wxRect textRect, inside;
  std::vector<wxRect> others;
};

PickerFace FaceOf(wxWindow* picker) {
  PickerFace f;
  if (!picker) return f;
  f.inside = wxRect(picker->GetClientSize());
  for (wxWindow* c : picker->GetChildren()) {
    if (!c->IsShown()) continue;
    if (auto* t = dynamic_cast<wxTextCtrl*>(c)) {
      f.shown = t->GetValue();
      f.textWidth = t->GetSize().x;
      f.neededWidth = t->GetTextExtent(f.shown).x;
      f.textRect = t->GetRect();
    } else {
      f.others.push_back(c->GetRect());
    }
  }
  return f;
}

void ExpectTimeBesideArrows(const PickerFace& f) {
  EXPECT_NE(f.shown.Find("13"), wxNOT_FOUND) << f.shown;
  EXPECT_NE(f.shown.Find("30"), wxNOT_FOUND) << f.shown;
  EXPECT_GE(f.textWidth, f.neededWidth);
  ASSERT_FALSE(f.others.empty());
  for (const wxRect& r : f.others) {
    EXPECT_TRUE(f.inside.Contains(r));
    EXPECT_FALSE(r.Intersects(f.textRect));
  }
}

// A time picker of a Windows-sized template shows its whole time beside its
// arrows, nothing over the text, also after a move to another size; the up
// arrow steps the hour and notifies.
TEST_F(CommonControlsTest, TimePickerShowsItsTimeBesideItsArrows) {
  PickersDialog dlg;
  PickerFace created, moved;
  SYSTEMTIME after{};
  mfc::testing::OnDialog(IDD_PICKERS, [&](CDialog& d) {
    auto& p = static_cast<PickersDialog&>(d);
    p.m_time.SetTime(CTime(2024, 2, 29, 13, 30, 0));
    mfc::testing::SaveScreenshot(&d, L"commctrl_pickers");
    // The shown dialog's picker (an ended dialog's window may still wait
    // for its deletion).
    wxWindow* picker = nullptr;
    for (wxWindow* top : wxTopLevelWindows)
      if (top->IsShown() && top->GetLabel() == "Pickers") picker = top->FindWindow(IDC_TIME);
    created = FaceOf(picker);
    if (!created.others.empty()) {
      // The upper half of the arrows.
      const wxRect& arrows = created.others[0];
      const wxPoint at = picker->ClientToScreen(arrows.GetPosition() + wxPoint(arrows.width / 2, arrows.height / 4));
      wxUIActionSimulator sim;
      sim.MouseMove(at.x, at.y);
      sim.MouseClick();
      mfc::testing::WaitFor([&] { return !p.changes.empty(); }, 3000);
      p.m_time.GetTime(&after);
      p.m_time.SetTime(CTime(2024, 2, 29, 13, 30, 0));
      p.m_time.SetWindowPos(nullptr, 0, 0, 130, 26, SWP_NOMOVE | SWP_NOZORDER);
      moved = FaceOf(picker);
    }
    d.EndDialog(IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  ExpectTimeBesideArrows(created);
  ExpectTimeBesideArrows(moved);
  EXPECT_EQ(moved.inside.width, 130);
  ASSERT_EQ(dlg.changes.size(), 1u);
  EXPECT_EQ(dlg.changes[0].wHour, 14);
  EXPECT_EQ(after.wHour, 14);
  EXPECT_EQ(after.wMinute, 30);
}

}  // namespace
