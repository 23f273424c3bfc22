// The test program's locations (registry, runtime and system folders in one
// temporary root), the application object and the windowed environment.
#pragma once

#include <afxwin.h>
#include <mfc_testing.h>

#include <atomic>
#include <functional>
#include <string>

#include <w32/testing.h>

namespace shelltest {

const w32::testing::IsolatedLocations& locations();
// Scripted message boxes from a clean start.
void Script();
// The texts of the message boxes shown since Script().
std::vector<std::wstring> Texts();

// A window that counts the messages posted to it: from another thread, whether
// the window thread answers one within a bound (it is pumping, not stuck).
class Answering : public CWnd {
 public:
  std::atomic<int> answered{0};
  bool AnswersWithin(int ms);
  // Runs step from this window's timer every ms until it returns true: for
  // what must not wait on the caller's stack (a modal loop or busy work can
  // be running beneath a dialog action and would wait for it in turn).
  void Every(unsigned ms, std::function<bool()> step);

 protected:
  afx_msg LRESULT OnPing(WPARAM, LPARAM);
  afx_msg void OnTimer(UINT_PTR id);
  std::function<bool()> step_;
  DECLARE_MESSAGE_MAP()
};

}  // namespace shelltest
