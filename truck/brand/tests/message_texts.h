#pragma once
// The texts of the scripted message boxes, and modal dialogs that a failed
// test does not leave running, for the brand-family dialog tests.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brandtest {

// How long a test waits for the setup dialog to have read the truck: about
// 15 s on an idle machine, over 90 s on two cores shared by two busy loops
// and three other tests.
constexpr int kTruckReadMs = 300000;

// The texts of the message boxes recorded since the script was reset.
inline std::vector<std::wstring> Texts() {
  std::vector<std::wstring> v;
  for (const auto& b : mfc::testing::MessageBoxes()) v.push_back(b.text);
  return v;
}

// Whether a recorded message box's text holds part.
inline bool Shown(const std::wstring& part) {
  for (const auto& s : Texts())
    if (s.find(part) != std::wstring::npos) return true;
  return false;
}

// Waits until the setup dialog has read the truck; a failure names the first
// message box shown meanwhile (the dialog's reason for giving up, if any).
template <class SetupDialog>
::testing::AssertionResult WaitForTruckRead(const SetupDialog& dlg) {
  if (mfc::testing::WaitFor([&] { return dlg.parametersRead; }, kTruckReadMs)) return ::testing::AssertionSuccess();
  const auto shown = Texts();
  return ::testing::AssertionFailure() << "the truck was not read; message box: "
                                       << (shown.empty() ? L"none" : shown[0]);
}

// mfc::testing::OnDialog, but a dialog that the action leaves running (a
// failed ASSERT returned from it early, or its closing click was refused) is
// ended with IDABORT and the test fails, instead of waiting in DoModal until
// the test program is killed.
inline void OnDialog(UINT templateId, std::function<void(CDialog&)> action) {
  mfc::testing::OnDialog(templateId, [templateId, action = std::move(action)](CDialog& d) {
    action(d);
    if (d.m_nFlags & WF_CONTINUEMODAL) {
      if (!::testing::Test::HasFailure()) ADD_FAILURE() << "dialog " << templateId << " was left open";
      d.EndDialog(IDABORT);
    }
  });
}

}  // namespace brandtest
