// The UPM value editors under the window system, worked as a user would.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <w32/testing.h>

#include "truck/modules/UpmEditors.h"
#include "truck/modules/resource.h"

namespace {

const bool g_upmEditorsReady = (w32::testing::processLocations("truckmodules-upm-editors"), true);

using namespace mfc::testing;

std::vector<std::wstring> EditorBoxes() {
  std::vector<std::wstring> texts;
  for (const auto& box : MessageBoxes()) texts.push_back(box.text);
  return texts;
}

// Sends the dialog the notification a spin control gives its parent. The position field stays 0,
// so the step arrives in iDelta alone.
void Spin(CDialog& d, int delta) {
  NMUPDOWN ud{};
  ud.hdr.hwndFrom = FindControl(&d, IDC_UPM_EDIT_SPIN)->GetSafeHwnd();
  ud.hdr.idFrom = IDC_UPM_EDIT_SPIN;
  ud.hdr.code = UDN_DELTAPOS;
  ud.iDelta = delta;
  d.SendMessage(WM_NOTIFY, WPARAM(IDC_UPM_EDIT_SPIN), LPARAM(&ud));
}

// SetText does not take the focus out of a box, so the notification that makes the dialog check
// the entry is sent by hand.
void LeaveBox(CDialog& d, int id) {
  d.SendMessage(WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(FindControl(&d, id)->GetSafeHwnd()));
}

class UpmEditors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitGui(); }
  void SetUp() override {
    EnableScript();
    ResetScript();
  }
};

TEST(UpmEditUnits, DecimalTextsAreExactUnits) {
  EXPECT_EQ(UpmEditUnits(L"12345.67", L"%.2f"), 1234567);
  // In binary floating point 0.29 * 100 falls just below 29, so cutting that product would give
  // 28.
  EXPECT_EQ(UpmEditUnits(L"0.29", L"%.2f"), 29);
  EXPECT_EQ(UpmEditUnits(L"1.239", L"%.2f"), 123);  // cut, not rounded
  EXPECT_EQ(UpmEditUnits(L"5", L"%.1f"), 50);
  EXPECT_EQ(UpmEditUnits(L"7", L"%d"), 7);
  EXPECT_FALSE(UpmEditUnits(L"", L"%d"));
  EXPECT_FALSE(UpmEditUnits(L"1.2.3", L"%.2f"));
  EXPECT_EQ(UpmEditText(1234567, L"%.2f"), L"12345.67");
  EXPECT_EQ(UpmEditText(5, L"%.2f"), L"0.05");
  EXPECT_EQ(UpmEditText(50, L"%.1f"), L"5.0");
}

TEST_F(UpmEditors, HourEditKeepsAnUntouchedValueAndRefusesOutOfRange) {
  CUpmEdit untouched;
  untouched.format = L"%.2f";
  untouched.maximum = 16777215;
  untouched.value = 1234567;
  untouched.title = L"Key Hours";
  OnDialog(IDD_UPM_EDIT, [](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_UPM_EDIT_VALUE), L"12345.67");
    SaveScreenshot(&d, L"upm_edit");
    Click(&d, IDOK);
  });
  ASSERT_EQ(untouched.DoModal(), IDOK);
  EXPECT_EQ(untouched.value, 1234567);

  CUpmEdit typed;
  typed.format = L"%.2f";
  typed.maximum = 16777215;
  typed.value = 0;
  OnDialog(IDD_UPM_EDIT, [](CDialog& d) {
    SetText(&d, IDC_UPM_EDIT_VALUE, L"170000");
    Click(&d, IDOK);
    SetText(&d, IDC_UPM_EDIT_VALUE, L"1234.56");
    Click(&d, IDOK);
  });
  ASSERT_EQ(typed.DoModal(), IDOK);
  EXPECT_EQ(typed.value, 123456);
  EXPECT_EQ(EditorBoxes(), (std::vector<std::wstring>{L"Value entered is out of range", L"Value is out of range"}));
}

TEST_F(UpmEditors, ArrowsStopAtTheLimitsAndTheEditTakesOnlyNumbers) {
  CUpmEdit offset;
  offset.format = L"%.1f";
  offset.maximum = 50;
  offset.value = 48;
  OnDialog(IDD_UPM_EDIT, [](CDialog& d) {
    // From 48 the steps reach 49 and 50, and the third stays at the maximum, shown as 5.0.
    for (int i = 0; i < 3; ++i) Spin(d, 1);
    EXPECT_EQ(GetText(&d, IDC_UPM_EDIT_VALUE), L"5.0");
    Spin(d, -1);
    EXPECT_EQ(GetText(&d, IDC_UPM_EDIT_VALUE), L"4.9");
    SetText(&d, IDC_UPM_EDIT_VALUE, L"");
    // The minus and the letter are dropped. The 12.5 left is above the maximum of 5.0, so the
    // range is not enforced while typing.
    TypeChars(&d, IDC_UPM_EDIT_VALUE, L"-1a2.5");
    EXPECT_EQ(GetText(&d, IDC_UPM_EDIT_VALUE), L"12.5");
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(offset.DoModal(), IDCANCEL);
  // Cancel discards the arrow steps as well as the typed text.
  EXPECT_EQ(offset.value, 48);
}

TEST_F(UpmEditors, SliderFollowsTheTrackAndRefusesTheEnds) {
  CUpmSlider slider;
  slider.low = 1.0f;
  slider.high = 5.0f;
  slider.percent = 20;
  OnDialog(IDD_UPM_SLIDER, [](CDialog& d) {
    auto* track = static_cast<CSliderCtrl*>(FindControl(&d, IDC_UPM_SLIDER_TRACK));
    EXPECT_EQ(track->GetPos(), 20);
    track->SetPos(50);
    d.SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 50), LPARAM(track->GetSafeHwnd()));
    EXPECT_EQ(GetText(&d, IDC_UPM_SLIDER_VOLTS), L"3");
    SaveScreenshot(&d, L"upm_slider");
    SetText(&d, IDC_UPM_SLIDER_VOLTS, L"5.0");
    LeaveBox(d, IDC_UPM_SLIDER_VOLTS);
    SetText(&d, IDC_UPM_SLIDER_VOLTS, L"3");
    LeaveBox(d, IDC_UPM_SLIDER_VOLTS);
    SetText(&d, IDC_UPM_SLIDER_PERCENT, L"100");
    LeaveBox(d, IDC_UPM_SLIDER_PERCENT);
    EXPECT_EQ(GetText(&d, IDC_UPM_SLIDER_PERCENT), L"50");  // the old percent back
    FindControl(&d, IDC_UPM_SLIDER_VOLTS)->SetFocus();      // the user goes back to the volts box
    SetText(&d, IDC_UPM_SLIDER_VOLTS, L"1.01");
    LeaveBox(d, IDC_UPM_SLIDER_VOLTS);
    EXPECT_EQ(GetText(&d, IDC_UPM_SLIDER_PERCENT), L"0");
    Click(&d, IDOK);
  });
  ASSERT_EQ(slider.DoModal(), IDOK);
  EXPECT_EQ(slider.percent, 0u);
  EXPECT_EQ(EditorBoxes(), (std::vector<std::wstring>{L"Please enter a value between 1.0 and 5.0",
                                                      L"Please enter a value between 0 and 100"}));
}

TEST_F(UpmEditors, ModelListPreselectsTheLastKm) {
  CUpmListEntry entry;
  entry.mode = 6;
  entry.text = L"KM";
  OnDialog(IDD_UPM_LIST_ENTRY, [](CDialog& d) {
    // The index counts from 0, so KM is the sixth model.
    EXPECT_EQ(static_cast<CComboBox*>(FindControl(&d, IDC_UPM_LIST))->GetCurSel(), 5);
    EXPECT_EQ(GetText(&d, IDC_UPM_LIST_PROMPT), L"Select Truck Model");
    SaveScreenshot(&d, L"upm_list_entry");
    Click(&d, IDOK);
  });
  ASSERT_EQ(entry.DoModal(), IDOK);
  EXPECT_EQ(entry.selection, 5);
  EXPECT_EQ(entry.text, L"KM");
  EXPECT_EQ(CUpmListEntry::TruckModels().size(), 22u);

  CUpmListEntry relay;
  relay.mode = 4;
  // Here the starting choice is given as an index. Moving to 0 shows that the first entry is a
  // valid result.
  relay.selection = 2;
  OnDialog(IDD_UPM_LIST_ENTRY, [](CDialog& d) {
    Select(&d, IDC_UPM_LIST, 0);
    Click(&d, IDOK);
  });
  ASSERT_EQ(relay.DoModal(), IDOK);
  EXPECT_EQ(relay.selection, 0);
}

TEST_F(UpmEditors, TextEditRefusesSpacesAndBraces) {
  CUpmTextEdit edit;
  edit.title = L"Serial Number";
  edit.note = L"NOTE: Must match the truck spec tag (i.e. Trisk-02-AA12345)";
  OnDialog(IDD_UPM_TEXT_EDIT, [](CDialog& d) {
    SaveScreenshot(&d, L"upm_text_edit");
    for (const wchar_t* text : {L"AB CD", L"x{1}", L"Trisk-02-AA12345"}) {
      SetText(&d, IDC_UPM_TEXT, text);
      Click(&d, IDOK);
    }
  });
  ASSERT_EQ(edit.DoModal(), IDOK);
  EXPECT_EQ(edit.text, L"Trisk-02-AA12345");
  EXPECT_EQ(EditorBoxes(), (std::vector<std::wstring>{L" Space (' '), '{', '}' are illegal characters",
                                                      L" Space (' '), '{', '}' are illegal characters"}));
}

}  // namespace
