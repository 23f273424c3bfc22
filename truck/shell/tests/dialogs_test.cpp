// The shared entry controls and small dialogs, worked through their windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <windows.h>

#include "shell_env.h"
#include "truck/shell/DeleteDlg.h"
#include "truck/ui/SharedControls.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

// Works modal dialogs from inside their own DoModal. Except for the file deletion test, which
// scripts the file picker instead, a test sets the dialog's members, registers a handler for the
// template id with OnDialog and calls DoModal; the handler then types, clicks and reads fields,
// and its last step ends the dialog. Message boxes are answered by the script set through
// AnswerMessageBox, and their wording is read back with Texts(). Handlers and answers must be in
// place before the step that opens the window. What the dialog hands to its caller is checked once
// DoModal has returned.
class Dialogs : public ::testing::Test {
 protected:
  // Starts each test from a fresh script, because several checks compare the whole list from
  // Texts() or its size and would fail on texts left by an earlier test.
  void SetUp() override { shelltest::Script(); }
};

// Raw values are the shown value times m_scale, and the increment and limits are raw too. With
// scale 10 and increment 5, one spin step is 0.5, so 5.0 becomes 5.5.
TEST_F(Dialogs, NumericEntrySpinsChecksAndConverts) {
  CNumericEntry dlg;
  dlg.m_heading = L"Set speed";
  dlg.m_label = L"Speed";
  dlg.m_format = L"%.1f";
  dlg.m_rawValue = 50;
  dlg.m_scale = 10;
  dlg.m_increment = 5;
  dlg.m_minimum = 0;
  dlg.m_maximum = 100;
  dlg.m_value = 5.0f;
  // The doubled percent sign comes out as a single one in the dialog, so a literal percent in the
  // units has to be written twice.
  dlg.m_units = L"100%% max";
  OnDialog(IDD_NUMERIC_ENTRY, [](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_NUMERIC_HEADING), L"Set speed");
    EXPECT_EQ(GetText(&d, IDC_NUMERIC_UNITS), L"100% max");
    EXPECT_EQ(GetText(&d, IDC_NUMERIC_VALUE), L"5.0");
    auto* spin = static_cast<CSpinButtonCtrl*>(d.GetDlgItem(IDC_NUMERIC_SPIN));
    spin->Press_(true);
    EXPECT_EQ(GetText(&d, IDC_NUMERIC_VALUE), L"5.5");
    // 5.3 is raw 53, which is no multiple of 5, so the increment message comes. 10.5 is raw 105,
    // above the maximum of 100, and "abc" is no number; both give the range message. A refused OK
    // leaves the dialog open, which lets the handler go on to the next text.
    SetText(&d, IDC_NUMERIC_VALUE, L"5.3");
    Click(&d, IDOK);
    SetText(&d, IDC_NUMERIC_VALUE, L"10.5");
    Click(&d, IDOK);
    SetText(&d, IDC_NUMERIC_VALUE, L"abc");
    Click(&d, IDOK);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Not a valid Value, check the increment", L"Value out of range",
                                                  L"Value out of range"}));
    // The whole text is one finite number or none ("nan" passed the range
    // check, "5abc" was taken as 5).
    for (const wchar_t* text : {L"nan", L"inf", L"5abc", L"5e0", L"0x5"}) {
      // The count is taken before the click so that exactly one new message is required; checking
      // the last text alone would also pass on one left by the previous input.
      const std::size_t before = Texts().size();
      SetText(&d, IDC_NUMERIC_VALUE, text);
      Click(&d, IDOK);
      const auto texts = Texts();
      ASSERT_EQ(texts.size(), before + 1) << text;
      EXPECT_EQ(texts.back(), L"Value out of range") << text;
    }
    SaveScreenshot(&d, L"numeric_entry");
    // 7.5 is raw 75, a multiple of 5 within 0 to 100, so this OK closes the dialog and stores both
    // the raw and the scaled value.
    SetText(&d, IDC_NUMERIC_VALUE, L"7.5");
    Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_rawValue, 75);
  EXPECT_FLOAT_EQ(dlg.m_value, 7.5f);
}

TEST_F(Dialogs, NumericEntryWithIncrementOneAndTheMphUnits) {
  CNumericEntry dlg;
  dlg.m_format = L"%.1f";
  dlg.m_scale = 1;
  dlg.m_increment = 1;
  dlg.m_minimum = 0;
  dlg.m_maximum = 5000;
  dlg.m_rawValue = 3563;
  dlg.m_value = 3563.3f;
  // This units text is replaced by one with a computed speed. The expected figures fit 356.33 RPM
  // per MPH: 3563.3 gives 10.0 and 712.66 gives 2.0.
  dlg.m_units = L" RPM(MPH)";
  OnDialog(IDD_NUMERIC_ENTRY, [](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_NUMERIC_UNITS), L"RPM (10.0 MPH)");
    // The units follow the edit as soon as its text changes, with no OK in between.
    SetText(&d, IDC_NUMERIC_VALUE, L"712.66");
    EXPECT_EQ(GetText(&d, IDC_NUMERIC_UNITS), L"RPM (2.0 MPH)");
    SetText(&d, IDC_NUMERIC_VALUE, L"4321");
    Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_rawValue, 4321);
  EXPECT_TRUE(Texts().empty());
}

// The expected speeds are in tenths and fit drag * 1000 / (3 * total weight): 1000 * 1000 / (3 *
// 4000) = 83. The floor of 35 is applied before the truck's maximum, so with a maximum of 20 a
// computed 8 ends as 20 and not as 35.
TEST_F(Dialogs, DrawbarSpeedStaysWithinTheTrucksMaximum) {
  struct Case {
    unsigned drag, chassis, load, battery, max, speed;
  } cases[] = {
      {1000, 2000, 1000, 1000, 200, 83},  // 1000000 / 12000 = 83.3
      {100, 2000, 1000, 1000, 200, 35},   // 8 is raised to 35
      {5000, 2000, 1000, 1000, 60, 60},   // above the maximum
      {1000, 2000, 1000, 1000, 20, 20},   // a maximum below 35 holds
      {100, 2000, 1000, 1000, 20, 20},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CDrawbar::ComputeSpeed(c.drag, c.chassis, c.load, c.battery, c.max), c.speed) << c.drag << "/" << c.max;

  CDrawbar dlg(200);
  AnswerMessageBox(L"Drawbar Drag Speed will be set to", IDCANCEL);
  OnDialog(IDD_DRAWBAR, [](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_DRAWBAR_DRAG), L"1");
    SetText(&d, IDC_DRAWBAR_DRAG, L"10001");
    // The field needs the focus first, since the range check runs when the focus moves away from
    // it.
    d.GetDlgItem(IDC_DRAWBAR_DRAG)->SetFocus();
    d.GetDlgItem(IDC_CHASSIS_WEIGHT)->SetFocus();  // leaving the field checks it
    ASSERT_FALSE(Texts().empty());
    EXPECT_EQ(Texts().back(), L"Enter an integer between 1 and 10000.");
    SetText(&d, IDC_DRAWBAR_DRAG, L"1000");
    SetText(&d, IDC_CHASSIS_WEIGHT, L"2000");
    SetText(&d, IDC_LOAD_WEIGHT, L"1000");
    SetText(&d, IDC_BATTERY_WEIGHT, L"1000");
    Click(&d, IDOK);  // the question is answered Cancel: the dialog stays
    EXPECT_EQ(Texts().back(), L"Drawbar Drag Speed will be set to 8.3");
    SaveScreenshot(&d, L"drawbar");
    // Drops the scripted Cancel, so the next OK is accepted and the dialog closes with 83 tenths
    // stored as 8.3.
    ResetScript();
    Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_DOUBLE_EQ(dlg.m_dragSpeed, 8.3);
}

TEST_F(Dialogs, EraseConfirmsAndShowsTheModelNumber) {
  g_ProgramFolder = shelltest::locations().root() + "/no-program";
  // The model number is shown as four hex digits with leading zeros, so 0x1A2 reads "01A2".
  CEraseVM dlg(nullptr, 0x1A2);
  AnswerMessageBox(L"Erase Durezev Adudaze Software?", IDCANCEL);
  OnDialog(IDD_ERASE_VM, [](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_ERASE_MODEL), L"01A2");
    Click(&d, IDC_ERASE_VIEW_TABLE);
    Click(&d, IDOK);
    SaveScreenshot(&d, L"erase_vm");
    // Without the Cancel answer the same click goes through; until then OK leaves the dialog open.
    ResetScript();
    Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(Dialogs, Code96SaveSettingsAndAbout) {
  CCode96ReadClear code96;
  code96.m_valueText = L"17";
  OnDialog(IDD_CODE96, [](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_CODE96_VALUE), L"17");
    EXPECT_EQ(GetText(&d, IDC_CODE96_LABEL), L"Value read = ");
    SaveScreenshot(&d, L"code96");
    PressKey(&d, VK_ESCAPE);
  });
  EXPECT_EQ(code96.DoModal(), IDCANCEL);

  // Pairs each button with the m_result it must leave. DoModal returns IDOK for 1 and 3 but
  // IDCANCEL for 0 and 2, so a caller has to read m_result to tell IDC_SAVE_CHANGE from a plain
  // cancel.
  const std::pair<int, int> buttons[] = {{IDOK, 1}, {IDCANCEL, 0}, {IDC_SAVE_CHANGE, 2}, {IDC_SAVE_LOCAL, 3}};
  for (const auto& [button, result] : buttons) {
    CSaveSettings save;
    save.m_folder = L"/data/trucks";
    // The init capture copies the structured binding, which C++17 does not let a lambda capture by
    // name.
    OnDialog(IDD_SAVE_SETTINGS, [button = button](CDialog& d) {
      EXPECT_EQ(GetText(&d, IDC_SAVE_FOLDER), L"/data/trucks");
      if (button == IDOK) SaveScreenshot(&d, L"save_settings");
      Click(&d, button);
    });
    const INT_PTR ended = save.DoModal();
    EXPECT_EQ(save.m_result, result);
    EXPECT_EQ(ended, result == 1 || result == 3 ? IDOK : IDCANCEL);
  }

  CAboutDlg about;
  OnDialog(IDD_ABOUTBOX, [](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_VERSION_TEXT), L"Veltrane Version 12.1");
    SaveScreenshot(&d, L"about");
    Click(&d, IDOK);
  });
  EXPECT_EQ(about.DoModal(), IDOK);
}

TEST_F(Dialogs, LedColoursAndTheNumberEdit) {
  EXPECT_EQ(CLed::StateColour(1), RGB(255, 0, 0));
  EXPECT_EQ(CLed::StateColour(2), RGB(0, 255, 0));
  EXPECT_EQ(CLed::StateColour(3), RGB(255, 255, 255));
  EXPECT_EQ(CLed::StateColour(4), RGB(180, 180, 180));
  EXPECT_EQ(CLed::StateColour(5), RGB(230, 230, 230));
  CLed led;
  CNumEdit edit;
  // GetValue multiplies by this scale, so a field that reads as 1 gives 10.
  edit.m_scale = 10;
  CCode96ReadClear host;
  OnDialog(IDD_CODE96, [&](CDialog& d) {
    led.SetState(d.GetDlgItem(IDC_CODE96_VALUE), 4);
    EXPECT_EQ(led.GetState(), 4);
    led.SetState(d.GetDlgItem(IDC_CODE96_VALUE), 4);  // the same state draws nothing
    EXPECT_EQ(led.GetState(), 4);
    CWnd* field = d.GetDlgItem(IDC_CODE96_LABEL);
    (void)field;
    d.EndDialog(IDOK);
  });
  host.DoModal();

  // The number edit on a real edit field.
  CNumericEntry entry;
  entry.m_format = L"%.0f";
  entry.m_scale = 1;
  entry.m_maximum = 10;
  OnDialog(IDD_NUMERIC_ENTRY, [&](CDialog& d) {
    // The edit must take over the field before anything is typed, because it is the one that
    // filters the characters.
    ASSERT_TRUE(edit.SubclassDlgItem(IDC_NUMERIC_VALUE, &d));
    SetText(&d, IDC_NUMERIC_VALUE, L"");
    // Letters and the space are dropped while digits and dots stay, even a second dot, which
    // leaves "1..2".
    TypeChars(&d, IDC_NUMERIC_VALUE, L"1a .x.2");
    EXPECT_EQ(GetText(&d, IDC_NUMERIC_VALUE), L"1..2");
    EXPECT_FLOAT_EQ(edit.GetValue(), 10.0f);  // 1..2 reads as 1
    // Setting the text directly bypasses the typing filter, so "x" gets into the field and has to
    // read as 0.
    SetText(&d, IDC_NUMERIC_VALUE, L"x");
    EXPECT_FLOAT_EQ(edit.GetValue(), 0.0f);
    // The edit belongs to the test and not to the dialog, so it lets go of the field before the
    // dialog's windows are destroyed.
    edit.UnsubclassWindow();
    d.EndDialog(IDCANCEL);
  });
  entry.DoModal();
}

// A module dialog that sets a relay while its button is held.
class RelayDialog : public CDialog, public PushButtonOwner {
 public:
  // Borrows the save settings template for its buttons; the IDC_SAVE_LOCAL button becomes the held
  // one.
  RelayDialog() : CDialog(IDD_SAVE_SETTINGS) {}
  // Keeps the reports in order of arrival, so the test can check both their number and their
  // sequence.
  void OnPushButtonState(CWnd* button, bool pressed) override { reports.push_back({button->GetDlgCtrlID(), pressed}); }
  std::vector<std::pair<int, bool>> reports;
  CPushButton hold;
  bool clicked = false;

 protected:
  // Attaches hold to the template's button during the dialog's first data exchange, before the
  // test's handler sends it mouse messages.
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_SAVE_LOCAL, hold); }
  // Runs on an ordinary click notification, which a held button must not send.
  afx_msg void OnHold() { clicked = true; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(RelayDialog, CDialog)
ON_BN_CLICKED(IDC_SAVE_LOCAL, &RelayDialog::OnHold)
END_MESSAGE_MAP()

TEST_F(Dialogs, AHeldButtonReportsPressAndReleaseAndNoClick) {
  RelayDialog dlg;
  OnDialog(IDD_SAVE_SETTINGS, [&](CDialog& d) {
    CWnd* button = d.GetDlgItem(IDC_SAVE_LOCAL);
    button->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_TRUE(dlg.hold.IsPressed());
    button->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));  // already pressed: no second report
    button->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_FALSE(dlg.hold.IsPressed());
    // Pressed and dragged off: released once, on leaving.
    button->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    button->SendMessage(WM_MOUSELEAVE, 0, 0);
    button->SendMessage(WM_MOUSELEAVE, 0, 0);
    Pump();  // what the leave posted
    d.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  // Six mouse messages make four reports: the repeated press and the second leave change no state
  // and add nothing.
  const std::vector<std::pair<int, bool>> expected = {
      {IDC_SAVE_LOCAL, true}, {IDC_SAVE_LOCAL, false}, {IDC_SAVE_LOCAL, true}, {IDC_SAVE_LOCAL, false}};
  EXPECT_EQ(dlg.reports, expected);
  EXPECT_FALSE(dlg.clicked);
}

// DoModal just collects the selection; questions and deletions happen in DeleteSelectedFiles, so
// the answer can be scripted between the two calls.
TEST_F(Dialogs, DeleteAsksForEachFileClearsReadOnlyAndRemovesAnEmptyFolder) {
  w32::testing::TempDir dir("truckshell-delete");
  const std::string folder = dir.file("104C");
  std::filesystem::create_directories(folder);
  const std::string a = folder + "/a.s19", b = folder + "/b.hex", c = folder + "/c.cbf";
  for (const auto& f : {a, b, c}) std::ofstream(f) << "S0";
  // Set after the file is written; Windows refuses to delete a file while it has this attribute.
  SetFileAttributesA(b.c_str(), FILE_ATTRIBUTE_READONLY);
  g_ProgramFolder = dir.root().string();
  {
    CDeleteDlg dlg(TRUE, nullptr, nullptr, 0x1404,
                   L"Firmware Files (*.s19 *s37 *.hex *.cbf *.trk *.h86)|*.s19;*s37;*.hex;*.cbf;*.trk;*.h86||");
    AnswerFileDialog({ToCString(a).GetString(), ToCString(b).GetString()});
    ASSERT_EQ(dlg.DoModal(), IDOK);
    AnswerMessageBox(L"will be DELETED", IDYES);
    dlg.DeleteSelectedFiles();
  }
  // One question for each of the two selected files, naming the full path.
  EXPECT_EQ(Texts().size(), 2u);
  EXPECT_EQ(Texts()[0], ToCString("File " + a + " will be DELETED\nAre you sure").GetString());
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));      // read-only, deleted after its attribute was cleared
  EXPECT_TRUE(std::filesystem::exists(folder));  // c.cbf is still there

  // No to every file: nothing goes, but the now empty folder of the last one does.
  shelltest::Script();
  // With c.cbf gone, the 104C folder is empty, but the next selection lies in its parent.
  std::filesystem::remove(c);
  const std::string d = dir.file("d.trk");
  std::ofstream(d) << "x";
  std::filesystem::create_directories(folder + "x");
  const std::string e = folder + "x/e.trk";
  {
    CDeleteDlg dlg(TRUE, nullptr, nullptr, 0x1404, L"Firmware Files (*.trk)|*.trk||");
    AnswerFileDialog({ToCString(d).GetString()});
    ASSERT_EQ(dlg.DoModal(), IDOK);
    AnswerMessageBox(L"will be DELETED", IDNO);
    dlg.DeleteSelectedFiles();
  }
  EXPECT_TRUE(std::filesystem::exists(d));
  (void)e;
  std::filesystem::remove(d);
  {
    // The last file's folder is empty once that file is refused and gone elsewhere.
    CDeleteDlg dlg(TRUE, nullptr, nullptr, 0x1404, L"Firmware Files (*.trk)|*.trk||");
    const std::string f = folder + "x/f.trk";
    std::ofstream(f) << "x";
    AnswerFileDialog({ToCString(f).GetString()});
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // Removing the file between selection and deletion leaves its folder empty. The answer is No,
    // so the folder's removal checked below shows that this cleanup does not depend on a file
    // having been deleted.
    std::filesystem::remove(f);
    AnswerMessageBox(L"will be DELETED", IDNO);
    dlg.DeleteSelectedFiles();
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "x"));
}

}  // namespace
