// The test program's locations (registry, runtime and system folders in one
// temporary root), the application object and the windowed environment.
#pragma once

#include <afxwin.h>
#include <mfc_testing.h>

#include <atomic>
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

 protected:
  afx_msg LRESULT OnPing(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()
};

}  // namespace shelltest
