// The change dialogs under Xvfb: list choice, number with wrapping arrows and
// range checks, L/P/H with the cap of L, restore confirmation and device
// recovery. Each leaves a screenshot.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/ParamLists.h"
#include "truck/brand/Durnak.h"
#include "truck/brand/resource.h"
#include "message_texts.h"

namespace t = mfc::testing;
using brandtest::Texts;

namespace {

class ChangeDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { t::InitGui(); }
  void SetUp() override {
    t::EnableScript();
    t::ResetScript();
    TruckGearRatio = 220;
  }
  void TearDown() override { t::EnableScript(false); }
};

void Press(CDialog& d, int spin, bool up) { static_cast<CSpinButtonCtrl*>(t::FindControl(&d, spin))->Press_(up); }

// Moves the focus from one edit to the OK button (the edit's focus-loss handling).
void Leave(CDialog& d, int edit) {
  t::FindControl(&d, edit)->SetFocus();
  t::FindControl(&d, IDCANCEL)->SetFocus();
}

truck::TruckParam Percent() {
  truck::TruckParam e;
  e.name = "High Speed Limit";
  e.value = 40;
  e.min = 0;
  e.max = 100;
  e.scale = 1;
  e.format = "%3.0f";
  e.unit = "%";
  e.help = "Percent of Max speed";
  return e;
}

// The L/P/H entry "Max Reverse Speed" (0..255 Hz, whole units) holding l, p, h.
truck::LphParam MaxReverseSpeed(float l, float p, float h) {
  truck::LphParam e;
  e.name = "Max Reverse Speed";
  e.min = 0;
  e.max = 255;
  e.divisor = 1;
  e.format = "%3.0f";
  e.unit = "Hz mph";
  e.help = "Increase motor frequency";
  e.valueL = l;
  e.valueP = p;
  e.valueH = h;
  return e;
}

}  // namespace

TEST_F(ChangeDialogs, ListChoiceOpensOnTheInitialIndex) {
  CDurnakLentry dlg;
  dlg.m_options = L"36,48";
  dlg.m_index = 1;
  dlg.m_label = L"Battery Type\n36,48";
  t::OnDialog(IDD_DURNAK_LENTRY, [](CDialog& d) {
    auto* combo = static_cast<CComboBox*>(t::FindControl(&d, IDC_LENTRY_COMBO));
    EXPECT_EQ(combo->GetCount(), 2);
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(t::TextColour(&d, IDC_LENTRY_LABEL), RGB(0, 0, 255));
    t::SaveScreenshot(&d, L"durnak_lentry");
    t::Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_index, 1);
  EXPECT_TRUE(dlg.m_selected.IsEmpty());

  CDurnakLentry pick;
  pick.m_options = L"Off,Backup,Forward,Both,";
  pick.m_index = 0;
  t::OnDialog(IDD_DURNAK_LENTRY, [](CDialog& d) {
    EXPECT_EQ(static_cast<CComboBox*>(t::FindControl(&d, IDC_LENTRY_COMBO))->GetCount(), 5);  // an empty last one
    auto* combo = static_cast<CComboBox*>(t::FindControl(&d, IDC_LENTRY_COMBO));
    combo->ShowDropDown(TRUE);
    t::Select(&d, IDC_LENTRY_COMBO, 2);
    combo->ShowDropDown(FALSE);  // the list closes on the choice
    t::Click(&d, IDOK);
  });
  ASSERT_EQ(pick.DoModal(), IDOK);
  EXPECT_EQ(pick.m_index, 2);
  EXPECT_EQ(pick.m_selected, L"Forward");
}

// The list opened by a click on it or by Alt+Down, "Backup" chosen with Down
// and Return, OK clicked: the dialog has the entry chosen in the open list.
TEST_F(ChangeDialogs, ListChoiceTakesTheEntryChosenInTheOpenList) {
  for (const bool byMouse : {true, false}) {
    SCOPED_TRACE(byMouse ? "mouse" : "keyboard");
    CDurnakLentry pick;
    pick.m_options = L"Off,Backup,Forward,Both,";
    pick.m_index = 0;
    pick.m_label = L"Travel Alarm\nOff,Backup,Forward,Both";
    t::OnDialog(IDD_DURNAK_LENTRY, [&](CDialog& d) {
      auto* combo = static_cast<CComboBox*>(t::FindControl(&d, IDC_LENTRY_COMBO));
      if (byMouse) {
        const RECT r = t::ScreenRect(&d, IDC_LENTRY_COMBO);
        t::PointerClick(r.right - 8, (r.top + r.bottom) / 2);  // its arrow
      } else {
        combo->SetFocus();
        ASSERT_TRUE(t::WaitFor([&] { return CWnd::GetFocus() == combo || combo->IsChild(CWnd::GetFocus()); }));
        t::KeyStroke(VK_DOWN, false, false, true);
      }
      ASSERT_TRUE(t::WaitFor([&] { return combo->GetDroppedState() != FALSE; })) << "the list did not open";
      t::SaveScreenshot(&d, byMouse ? L"durnak_lentry_open_mouse" : L"durnak_lentry_open_keys", false);
      t::KeyStroke(VK_DOWN);
      t::KeyStroke(VK_RETURN);
      ASSERT_TRUE(t::WaitFor([&] { return !combo->GetDroppedState() && combo->GetCurSel() == 1; }));
      // The dialog reads the choice when the list closes.
      EXPECT_TRUE(t::WaitFor([&] { return pick.m_index == 1; }));
      t::PointerClick(&d, IDOK);
    });
    ASSERT_EQ(pick.DoModal(), IDOK);
    EXPECT_EQ(pick.m_index, 1);
    EXPECT_EQ(pick.m_selected, L"Backup");
  }
}

TEST_F(ChangeDialogs, NumberWrapsAndChecksItsRange) {
  truck::TruckParam e = Percent();
  e.value = 0;
  CDurnakParamEntry dlg;
  dlg.m_entry = &e;
  t::OnDialog(IDD_DURNAK_PARAM_ENTRY, [](CDialog& d) {
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_TITLE), L"High Speed Limit\nPercent of Max speed");
    EXPECT_EQ(t::GetText(&d, IDC_ENTRY_MIN), L"Min:   0 %");
    EXPECT_EQ(t::GetText(&d, IDC_ENTRY_MAX), L"Max: 100 %");
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_EDIT), L"  0");
    t::SaveScreenshot(&d, L"durnak_param_entry");
    Press(d, IDC_PARAM_SPIN, false);  // below the minimum: the maximum
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_EDIT), L"100");
    Press(d, IDC_PARAM_SPIN, true);  // above the maximum: the minimum
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_EDIT), L"  0");
    t::SetText(&d, IDC_PARAM_EDIT, L"101");
    Leave(d, IDC_PARAM_EDIT);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"101 is greater than maximum,"}));
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_EDIT), L"  0");  // the entry's value back
    t::ResetScript();
    t::SetText(&d, IDC_PARAM_EDIT, L"150");
    t::Click(&d, IDOK);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Value out of range"}));
    t::SetText(&d, IDC_PARAM_EDIT, L"55");
    t::Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_FLOAT_EQ(dlg.m_value, 55);
}

TEST_F(ChangeDialogs, NumberStepsInRawUnitsAndShowsItsConversion) {
  truck::TruckParam e = Percent();
  e.scale = 100;
  e.format = "%3.2f";
  e.min = 0;
  e.max = 255;
  e.value = 150;
  e.unit = "Hz";
  CDurnakParamEntry dlg;
  dlg.m_entry = &e;
  t::OnDialog(IDD_DURNAK_PARAM_ENTRY, [](CDialog& d) {
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_EDIT), L"1.50");
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_UNIT), L"Hz");
    Press(d, IDC_PARAM_SPIN, true);
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_EDIT), L"1.51");
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_CONVERSION), L"45.3 rpm");
    t::Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_FLOAT_EQ(dlg.m_value, 151);

  truck::TruckParam rpm = Percent();
  rpm.unit = "Hz";
  rpm.value = 120;
  rpm.max = 255;
  CDurnakParamEntry second;
  second.m_entry = &rpm;
  t::OnDialog(IDD_DURNAK_PARAM_ENTRY, [](CDialog& d) {
    EXPECT_EQ(t::GetText(&d, IDC_PARAM_CONVERSION), L"3600.0 rpm");
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(second.DoModal(), IDCANCEL);
}

TEST_F(ChangeDialogs, LowModeCapOfTheTravelSpeeds) {
  EXPECT_NEAR(LowModeSpeedCap(220), 81.2f, 0.05f);
  truck::LphParam e = MaxReverseSpeed(81, 200, 255);
  CDurnakLPHentry dlg;
  dlg.m_entry = &e;
  t::OnDialog(IDD_DURNAK_LPH_ENTRY, [](CDialog& d) {
    EXPECT_EQ(t::GetText(&d, IDC_LPH_TITLE), L"Max Reverse Speed - Increase motor frequency");
    EXPECT_EQ(t::GetText(&d, IDC_ENTRY_MIN), L"Min:   0 Hz");
    EXPECT_EQ(t::GetText(&d, IDC_ENTRY_MAX), L"Max: 255( 81 for L) Hz");
    EXPECT_EQ(t::GetText(&d, IDC_LPH_UNIT_L), L"Hz");
    EXPECT_EQ(t::GetText(&d, IDC_LPH_CONV_L), L"6.86 mph");
    t::SaveScreenshot(&d, L"durnak_lph_entry");
    Press(d, IDC_LPH_SPIN_L, true);  // 82 is above L's limit: the minimum
    EXPECT_EQ(t::GetText(&d, IDC_LPH_EDIT_L), L"  0");
    Press(d, IDC_LPH_SPIN_L, false);  // below the minimum: L's limit
    EXPECT_EQ(t::GetText(&d, IDC_LPH_EDIT_L), L" 81");
    Press(d, IDC_LPH_SPIN_H, true);  // H wraps at the entry's maximum
    EXPECT_EQ(t::GetText(&d, IDC_LPH_EDIT_H), L"  0");
    t::SetText(&d, IDC_LPH_EDIT_L, L"82");
    Leave(d, IDC_LPH_EDIT_L);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"82 is greater than maximum,"}));
    EXPECT_EQ(t::GetText(&d, IDC_LPH_EDIT_L), L" 81");
    t::SetText(&d, IDC_LPH_EDIT_P, L"254");
    t::Click(&d, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_FLOAT_EQ(dlg.m_values[0], 81);
  EXPECT_FLOAT_EQ(dlg.m_values[1], 254);
  EXPECT_FLOAT_EQ(dlg.m_values[2], 0);
}

// The whole text of a mode is its value, and OK (a pointer click, or Enter
// while the field still has the focus, so that the check on leaving it never
// ran) gives no value that the mode's range does not hold: the text is
// refused with the field's message, the entry's value put back and the
// dialog stays open. Typed with real keys on "Max Reverse Speed" (0..255, L
// capped at 81 by a gear ratio of 220).
TEST_F(ChangeDialogs, LphEntryGivesOnlyWholeNumbersItsRangeHolds) {
  truck::LphParam e = MaxReverseSpeed(40, 200, 100);
  constexpr int kEdit[3] = {IDC_LPH_EDIT_L, IDC_LPH_EDIT_P, IDC_LPH_EDIT_H};
  struct Case {
    int mode;
    const wchar_t* text;
    bool byEnter;
    float value;             // the output when taken
    const wchar_t* refusal;  // the box when refused
  };
  const Case cases[] = {
      {0, L"81", true, 81, nullptr},
      {0, L"0", false, 0, nullptr},
      {2, L"255", true, 255, nullptr},
      {0, L"82", true, 0, L"82 is greater than maximum,"},
      {1, L"256", true, 0, L"256 is greater than maximum,"},
      {2, L"-1", true, 0, L"-1 is less than minimum,"},
      {0, L"65536", true, 0, L"65536 is greater than maximum,"},  // 0 in the low 16 bits
      {1, L"65736", true, 0, L"65736 is greater than maximum,"},  // 200 in the low 16 bits
      {1, L"65736", false, 0, L"65736 is greater than maximum,"},
      {0, L"1-2", true, 0, L"1-2 is not a number,"},
      {2, L"1.2.3", true, 0, L"1.2.3 is not a number,"},
      {1, L"-", true, 0, L"- is not a number,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " \"" << static_cast<const char*>(CT2A(c.text)) << "\""
                                    << (c.byEnter ? " Enter" : " OK"));
    t::ResetScript();
    CDurnakLPHentry dlg;
    dlg.m_entry = &e;
    bool refusedAndKept = false;
    t::OnDialog(IDD_DURNAK_LPH_ENTRY, [&](CDialog& d) {
      CWnd* edit = t::FindControl(&d, kEdit[c.mode]);
      const RECT r = t::ScreenRect(&d, kEdit[c.mode]);
      t::PointerClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      ASSERT_TRUE(t::WaitFor([&] { return CWnd::GetFocus() == edit; }));
      t::KeyStroke('A', false, true);
      t::KeyStroke(VK_DELETE);
      if (*c.text) t::TypeKeys(c.text);
      ASSERT_TRUE(t::WaitFor([&] { return t::GetText(&d, kEdit[c.mode]) == c.text; }));
      if (c.byEnter)
        t::KeyStroke(VK_RETURN);
      else
        t::PointerClick(&d, IDOK);
      ASSERT_TRUE(t::WaitFor([&] { return !d.ContinueModal() || !Texts().empty(); }));
      if (!c.refusal) return;
      t::Pump(0);
      refusedAndKept = d.ContinueModal() || !c.byEnter;  // a click's box comes from leaving the field
      const float held = c.mode == 0 ? e.valueL : c.mode == 1 ? e.valueP : e.valueH;
      char shown[16];
      std::snprintf(shown, sizeof shown, "%3.0f", double(held));
      EXPECT_TRUE(t::WaitFor([&] {
        return t::GetText(&d, kEdit[c.mode]) == std::wstring(static_cast<const wchar_t*>(CA2T(shown)));
      })) << "the entry's value put back: "
          << static_cast<const char*>(CT2A(t::GetText(&d, kEdit[c.mode]).c_str()));
      if (c.byEnter && c.mode == 1) t::SaveScreenshot(&d, L"durnak_lph_entry_refused");
      if (d.ContinueModal()) t::PointerClick(&d, IDCANCEL);
      t::WaitFor([&] { return !d.ContinueModal(); });
      if (d.ContinueModal()) d.EndDialog(IDABORT);  // the case fails instead of waiting on the dialog
    });
    const INT_PTR ended = dlg.DoModal();
    if (c.refusal) {
      EXPECT_EQ(Texts(), (std::vector<std::wstring>{c.refusal}));
      EXPECT_TRUE(refusedAndKept) << "the dialog ended on a value its range does not hold";
      // A click's refusal came when the field was left; OK then took the
      // entry's value. Enter's keeps the dialog open, and Cancel ends it.
      if (ended == IDOK)
        EXPECT_FLOAT_EQ(dlg.m_values[c.mode], c.mode == 0 ? e.valueL : c.mode == 1 ? e.valueP : e.valueH);
      else
        EXPECT_EQ(ended, IDCANCEL);
    } else {
      EXPECT_TRUE(Texts().empty());
      ASSERT_EQ(ended, IDOK);
      EXPECT_FLOAT_EQ(dlg.m_values[c.mode], c.value);
    }
  }
}

// The number dialog's OK reads the whole text as well: a text with more
// after its number is no value, whatever its first digits read as.
TEST_F(ChangeDialogs, NumberTakesTheWholeText) {
  truck::TruckParam e = Percent();
  for (const wchar_t* text : {L"1-2", L"5.5.5", L"-", L""}) {
    SCOPED_TRACE(static_cast<const char*>(CT2A(text)));
    t::ResetScript();
    CDurnakParamEntry dlg;
    dlg.m_entry = &e;
    t::OnDialog(IDD_DURNAK_PARAM_ENTRY, [&](CDialog& d) {
      t::SetText(&d, IDC_PARAM_EDIT, text);
      t::PressKey(&d, VK_RETURN);
      EXPECT_TRUE(d.ContinueModal()) << "taken";
      EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Value out of range"}));
      if (d.ContinueModal()) t::Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
}

// A shown number is taken in whole raw units, as the field shows it (1.05 at
// a scale of 100 is 105, not the 104.99.. of its product), and a mode of the
// L/P/H dialog left showing the entry's value gives it back as it is, even
// one outside the range that the truck held: only what was typed is checked.
TEST_F(ChangeDialogs, EntriesGiveWholeRawUnitsAndLeaveUntouchedModesAsHeld) {
  truck::TruckParam p = Percent();
  p.scale = 100;
  p.format = "%3.2f";
  p.max = 1000;
  for (const auto& [text, raw] : {std::pair{L"1.05", 105.0f}, {L"0.53", 53.0f}, {L"9.99", 999.0f}}) {
    SCOPED_TRACE(static_cast<const char*>(CT2A(text)));
    CDurnakParamEntry dlg;
    dlg.m_entry = &p;
    t::OnDialog(IDD_DURNAK_PARAM_ENTRY, [&](CDialog& d) {
      t::SetText(&d, IDC_PARAM_EDIT, text);
      t::PressKey(&d, VK_RETURN);
      if (d.ContinueModal()) d.EndDialog(IDABORT);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_value, raw);
  }

  truck::LphParam e;
  e.name = "Regen Braking Time";
  e.min = 30;
  e.max = 50;
  e.divisor = 10;
  e.format = "%3.1f";
  e.help = "Decrease time for shorter regen braking distance";
  e.valueL = 45;
  e.valueP = 52;  // outside the range, as the truck held it
  e.valueH = 30;
  CDurnakLPHentry dlg;
  dlg.m_entry = &e;
  t::ResetScript();
  t::OnDialog(IDD_DURNAK_LPH_ENTRY, [&](CDialog& d) {
    EXPECT_EQ(t::GetText(&d, IDC_LPH_EDIT_P), L"5.2");
    t::SetText(&d, IDC_LPH_EDIT_L, L"3.15");
    t::PressKey(&d, VK_RETURN);
    if (d.ContinueModal()) d.EndDialog(IDABORT);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(dlg.m_values[0], 32.0f);  // 31.5 raw: the nearest whole unit
  EXPECT_EQ(dlg.m_values[1], 52.0f);
  EXPECT_EQ(dlg.m_values[2], 30.0f);
}

TEST_F(ChangeDialogs, RestoreConfirmationAndDeviceRecovery) {
  CDurnakRestoreDef restore;
  t::OnDialog(IDD_DURNAK_RESTORE_DEF, [](CDialog& d) {
    t::SaveScreenshot(&d, L"durnak_restore_def");
    t::PressKey(&d, VK_RETURN);  // Enter answers Cancel
  });
  EXPECT_EQ(restore.DoModal(), IDCANCEL);

  struct Case {
    int pick;
    int node;
    const wchar_t* name;
  };
  for (const Case& c :
       {Case{-1, -1, L""}, Case{7, 2, L"Traction Amplifier(AC4T)"}, Case{12, 5, L"Lift Amplifier(AEP2)"}}) {
    CDurnakSoftRecover dlg;
    t::OnDialog(IDD_DURNAK_SOFT_RECOVER, [&](CDialog& d) {
      EXPECT_EQ(static_cast<CComboBox*>(t::FindControl(&d, IDC_RECOVER_LIST))->GetCount(), 13);
      if (c.pick == 12) t::SaveScreenshot(&d, L"durnak_soft_recover");
      if (c.pick >= 0) t::Select(&d, IDC_RECOVER_LIST, c.pick);
      t::Click(&d, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nodeId, c.node);
    EXPECT_EQ(dlg.m_deviceName, c.name);
  }
}

// The lists of the truck setup, hosted in a dialog window: value texts,
// option choices through the list-choice dialog, listed levels and refreshes.
TEST_F(ChangeDialogs, ParameterListsShowAndStoreByKind) {
  EXPECT_EQ(GetListOption("Off,Backup,Forward,Both", 2), "Forward");
  EXPECT_EQ(GetListOption("Off,Backup,Forward,Both", 7), "Both");
  EXPECT_EQ(GetListOption("Off,Backup,Forward,Both", -1), "Off");
  EXPECT_EQ(GetListOption("Single", 3), "Single");

  truck::LphParam fwd;
  fwd.name = "Max Forward Speed";
  fwd.valueL = 120;
  fwd.divisor = 1;
  fwd.format = "%3.0f";
  fwd.unit = "Hz mph";
  EXPECT_EQ(LphCellText(fwd, 0, 220), "120Hz(10.2 mph)");
  truck::TruckParam hz = Percent();
  hz.value = 120;
  hz.unit = "Hz";
  EXPECT_EQ(GeneralCellText(hz, 220), "120 Hz(3600 rpms)");

  std::array<truck::TruckParam, 3> general{};
  general[0].name = "Travel Alarm";
  general[0].level = 1;
  general[0].value = 6;
  general[0].min = 0;
  general[0].max = 3;
  general[0].format = "TAlarm";
  general[0].help = "Off,Backup,Forward,Both";
  general[1].name = "Working Lights";
  general[1].level = 1;
  general[1].value = 32;
  general[1].scale = 48;
  general[1].format = "Lights";
  general[1].help = "None,Forward,Back,Both";
  general[2] = Percent();
  general[2].level = 5;
  std::array<truck::LphParam, 2> modes{};
  modes[0] = fwd;
  modes[0].level = 1;
  modes[1] = fwd;
  modes[1].name = "Hidden";
  modes[1].level = truck::kLevelHidden;

  CDurnakRestoreDef host;
  t::OnDialog(IDD_DURNAK_RESTORE_DEF, [&](CDialog& d) {
    CDurnakgen list;
    list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 300, 100), &d, 5001);
    list.InitColumns();
    CDurnakLPH lph;
    lph.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 100, 300, 200), &d, 5002);
    lph.InitColumns(L"Traction LPH");
    EXPECT_FALSE(list.EditEntry(0));  // no table yet

    AlarmActive = 1;
    list.FillList(general, false);
    ASSERT_EQ(list.GetItemCount(), 3);  // level 5 is listed in the general list
    EXPECT_EQ(list.GetItemText(0, 1), L"Forward ");
    EXPECT_EQ(list.GetItemText(1, 1), L"Back ");
    AlarmActive = 0;
    list.FillList(general, true);
    EXPECT_EQ(list.GetItemCount(), 3);  // a refresh inserts no rows
    EXPECT_EQ(list.GetItemText(0, 1), L"Off ");

    // While no alarm is active, choosing "Off" is no change.
    t::OnDialog(IDD_DURNAK_LENTRY, [](CDialog& e) { t::Click(&e, IDOK); });
    EXPECT_FALSE(list.EditEntry(0));
    AlarmActive = 1;
    auto choose = [](int index) {
      t::OnDialog(IDD_DURNAK_LENTRY, [index](CDialog& e) {
        auto* combo = static_cast<CComboBox*>(t::FindControl(&e, IDC_LENTRY_COMBO));
        combo->ShowDropDown(TRUE);
        t::Select(&e, IDC_LENTRY_COMBO, index);
        combo->ShowDropDown(FALSE);
        t::Click(&e, IDOK);
      });
    };
    choose(0);
    EXPECT_TRUE(list.EditEntry(0));
    EXPECT_EQ(general[0].value, 4);
    choose(3);
    EXPECT_TRUE(list.EditEntry(1));
    EXPECT_EQ(general[1].value, 48);

    lph.FillList(modes, false);
    EXPECT_EQ(lph.GetItemCount(), 1);  // level 5 is not listed here
    EXPECT_EQ(lph.GetItemText(0, 1), L"120Hz(10.2 mph)");
    AlarmActive = 0;
    t::Click(&d, IDCANCEL);
  });
  host.DoModal();
}
