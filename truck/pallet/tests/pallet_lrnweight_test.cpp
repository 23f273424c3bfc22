// The learn-weight procedure under Xvfb against the simulated truck's 0xBC
// replies: the twelve shown steps over the truck's step codes, the pressure
// of step 3, the drive count and its 60 seconds, success, the truck's fall
// back with its error code, a silent truck, Cancel, and an unknown code.
#include <cwchar>

#include "pallet_gui_env.h"
#include "truck/pallet/PalletLrnWeight.h"
#include "truck/ui/ShellGlobals.h"

namespace {

using namespace mfc::testing;

class LrnWeight : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    EnableScript();
    ResetScript();
    ASSERT_TRUE(vm.start(bus.port()));
    ASSERT_TRUE(open(link));
    link.minAttemptWaitMs = pallettest::kPatientMs;
  }
  void TearDown() override {
    CloseCanChannel();
    vm.stop();
    BusFixture::TearDown();
  }
  void truck(std::uint8_t step, std::uint16_t timer = 0, bool success = false, std::uint16_t error = 0) {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.learnStep = step;
    vm.learnWeight = timer;
    vm.learnFlag = success;
    vm.learnResult = error;
  }
  static bool stepShown(CDialog& d, const wchar_t* line) {
    return WaitFor([&] { return GetText(&d, IDC_LRN_STEP) == line; }, 3000);
  }
  int polls() {
    int n = 0;
    for (const auto& r : vm.requests()) n += r.data[0] == 0xBC;
    return n;
  }
  // Runs the dialog; the results dialog's message and icon.
  INT_PTR run(const std::function<void(CDialog&)>& action, std::wstring* result = nullptr, bool* icon = nullptr) {
    AnswerMessageBox(L"The learn Adaptrun procedure requires", IDOK);
    OnDialog(IDD_PALLET_LRN_RESULTS, [&](CDialog& r) {
      if (result) *result = GetText(&r, IDC_LRN_RESULT_TEXT);
      if (icon) *icon = IsVisible(&r, IDC_LRN_RESULT_ICON);
      SaveScreenshot(&r, L"pallet_learn_weight_result");
      Click(&r, IDOK);
    });
    CPalletLrnWeight dlg(&link);
    dlg.serialNumber = 42;
    dlg.modelNumber = 0x905B;
    OnDialog(IDD_PALLET_LRN_WEIGHT, action);
    return dlg.DoModal();
  }

  trucksim::PalletVm vm;
  CPalletLink link;
};

TEST(LearnWeightTexts, FailureAndDriveSeconds) {
  EXPECT_EQ(pallet::LearnWeightFailure(96),
            "      Failed to learn Adaptrun.  Error Code: C96.\n      Please Re-Key truck.");
  EXPECT_EQ(pallet::LearnWeightFailure(0), "      Failed to learn Adaptrun. Please Re-Key \n      truck.");
  EXPECT_EQ(pallet::LearnDriveSeconds(3000), 60);
  EXPECT_EQ(pallet::LearnDriveSeconds(2999), 59);
}

TEST_F(LrnWeight, TwelveStepsToSuccess) {
  truck(10);
  std::wstring result;
  bool icon = true;
  const INT_PTR r = run(
      [&](CDialog& d) {
        ASSERT_TRUE(stepShown(d, L"Step 1 of 12"));
        EXPECT_EQ(GetText(&d, IDC_LRN_INSTRUCTION), ToCString(pallet::LearnWeightText(1)).GetString());
        EXPECT_FALSE(IsVisible(&d, IDC_LRN_PRESSURE));
        EXPECT_FALSE(IsVisible(&d, IDOK));
        SaveScreenshot(&d, L"pallet_learn_weight");
        truck(20);
        ASSERT_TRUE(stepShown(d, L"Step 2 of 12"));
        truck(40);  // a jump: step 2 stays until the truck reports 30
        Pump(200);
        EXPECT_EQ(GetText(&d, IDC_LRN_STEP), L"Step 2 of 12");
        // Step 3 shows the lift pressure: 13107 on an amplifier of another class than F is 1000 psi.
        vm.send(frame(0x2A6, {0, 0, 0, 0, 0, 0, 0x33, 0x33}));
        truck(30);
        ASSERT_TRUE(stepShown(d, L"Step 3 of 12"));
        EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_LRN_PRESSURE) == L"Pressure: 1000 psi"; }, 3000));
        EXPECT_TRUE(IsVisible(&d, IDC_LRN_PRESSURE));
        vm.send(frame(0x2A6, {0, 0, 0, 0, 0, 0, 0x66, 0x66}));  // refreshed on every tick
        EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_LRN_PRESSURE) == L"Pressure: 3000 psi"; }, 3000));
        truck(40);
        ASSERT_TRUE(stepShown(d, L"Step 4 of 12"));
        EXPECT_FALSE(IsVisible(&d, IDC_LRN_PRESSURE));
        for (auto [code, line] : {std::pair{45, L"Step 5 of 12"}, {50, L"Step 6 of 12"}, {55, L"Step 7 of 12"}}) {
          truck(std::uint8_t(code));
          ASSERT_TRUE(stepShown(d, line));
        }
        // One second driven: step 8 starts its count at 1, and the ticks
        // after it show the truck's drive timer, also 1 (with a timer of 0 a
        // second tick before the check would show 0).
        truck(60, 50);
        ASSERT_TRUE(stepShown(d, L"Step 8 of 12"));
        EXPECT_TRUE(IsVisible(&d, IDC_LRN_TIMER));
        EXPECT_EQ(GetText(&d, IDC_LRN_TIMER), L"1");
        truck(60, 2999);
        EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_LRN_TIMER) == L"59"; }, 3000));
        truck(60, 3000);
        EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_LRN_TIMER) == L"60"; }, 3000));
        EXPECT_EQ(GetText(&d, IDC_LRN_INSTRUCTION), ToCString(pallet::kLearnWeightStop).GetString());
        truck(65);
        ASSERT_TRUE(stepShown(d, L"Step 9 of 12"));
        EXPECT_FALSE(IsVisible(&d, IDC_LRN_TIMER));
        truck(70);
        ASSERT_TRUE(stepShown(d, L"Step 10 of 12"));
        EXPECT_EQ(GetText(&d, IDC_LRN_INSTRUCTION), ToCString(pallet::LearnWeightText(6)).GetString());
        truck(75);
        ASSERT_TRUE(stepShown(d, L"Step 11 of 12"));
        truck(80);
        ASSERT_TRUE(stepShown(d, L"Step 12 of 12"));
        // The truck's drive timer counts 50 a second; each value is held
        // until it is shown, so that a late tick cannot pass it by.
        truck(80, 50);
        EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_LRN_TIMER) == L"1"; }, 10000));
        truck(80, 100);
        EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_LRN_TIMER) == L"2"; }, 10000));
        // The simulated truck drives on from there.
        vm.startLearnDrive();
        EXPECT_TRUE(WaitFor([&] { return std::wcstol(GetText(&d, IDC_LRN_TIMER).c_str(), nullptr, 10) > 2; }, 10000));
        vm.stopLearnDrive();
        truck(80, 0, true);
      },
      &result, &icon);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(result, L"Success! Learn Adaptrun completed.");
  EXPECT_FALSE(icon);
}

TEST_F(LrnWeight, FallBackFailsWithTheErrorCode) {
  truck(10);
  std::wstring result;
  bool icon = false;
  run(
      [&](CDialog& d) {
        ASSERT_TRUE(stepShown(d, L"Step 1 of 12"));
        truck(20, 0, false, 96);
        ASSERT_TRUE(stepShown(d, L"Step 2 of 12"));
        truck(10);  // back to the first step: the error code stays
      },
      &result, &icon);
  EXPECT_EQ(result, L"      Failed to learn Adaptrun.  Error Code: C96.\n      Please Re-Key truck.");
  EXPECT_TRUE(icon);
}

TEST_F(LrnWeight, SilentTruckCancelAndUnknownCodes) {
  // No reply after 5 tries: failure without an error code.
  vm.silent = true;
  link.minAttemptWaitMs = 0;
  std::wstring result;
  run([&](CDialog&) {}, &result);
  EXPECT_EQ(result, L"      Failed to learn Adaptrun. Please Re-Key \n      truck.");
  vm.silent = false;
  link.minAttemptWaitMs = pallettest::kPatientMs;
  // Cancel during the run.
  truck(10);
  run(
      [&](CDialog& d) {
        ASSERT_TRUE(stepShown(d, L"Step 1 of 12"));
        Click(&d, IDCANCEL);
      },
      &result);
  EXPECT_EQ(result, ToCString(pallet::kLearnWeightCancelled).GetString());
  // A code the procedure does not have: no more polls; Cancel ends it.
  truck(33);
  vm.clearRequests();
  run(
      [&](CDialog& d) {
        // The first poll has been answered once the dialog's timer step that
        // sent it is over.
        ASSERT_TRUE(WaitFor([&] { return polls() >= 1; }, 3000));
        const int n = polls();
        Pump(300);
        EXPECT_EQ(polls(), n);
        EXPECT_EQ(GetText(&d, IDC_LRN_STEP), L"Step 1 of 12");  // shown before the first reply
        Click(&d, IDCANCEL);
      },
      &result);
  EXPECT_EQ(result, ToCString(pallet::kLearnWeightCancelled).GetString());
  // Cancel in the first question: nothing is sent.
  vm.clearRequests();
  AnswerMessageBox(L"The learn Adaptrun procedure requires", IDCANCEL);
  CPalletLrnWeight dlg(&link);
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_EQ(polls(), 0);
}

}  // namespace
