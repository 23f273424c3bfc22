// Looks at a camera dialog while one of its calls waits for the daemon or the
// camera: steps run from a timer of the dialog, so they run only where the
// program keeps its windows answering during the wait.
#pragma once

#include <afxwin.h>
#include <mfc_testing.h>

#include <functional>
#include <string>

namespace camera_test {

class BusyProbe {
 public:
  // Runs step every ms from a timer of window until it returns true.
  BusyProbe(CWnd& window, unsigned ms, std::function<bool()> step) : window_(window) {
    Step() = std::move(step);
    window_.SetTimer(kTimer, ms, &BusyProbe::OnTimer);
  }
  ~BusyProbe() {
    window_.KillTimer(kTimer);
    Step() = nullptr;
  }
  BusyProbe(const BusyProbe&) = delete;
  BusyProbe& operator=(const BusyProbe&) = delete;

 private:
  static constexpr UINT_PTR kTimer = 0x7E57;
  static std::function<bool()>& Step() {
    static std::function<bool()> step;
    return step;
  }
  static void OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    // Taken out first: a step may pump, and the timer fire again meanwhile.
    auto step = std::move(Step());
    if (step && !step()) Step() = std::move(step);
  }
  CWnd& window_;
};

// What a dialog showed while its call waited.
struct BusyLook {
  bool waiting = false;   // no message box yet: the call had not ended
  bool disabled = false;  // the dialog took no input
  std::wstring shot;      // its screenshot
};

// Once started() holds (the call has reached its peer): a real click on the
// dialog's control clickId, and a few steps later, the click dispatched
// meanwhile, a look at the dialog into look, with a screenshot called name.
inline BusyProbe LookWhileBusy(CWnd& dialog, std::function<bool()> started, int clickId, const std::wstring& name,
                               BusyLook& look) {
  return BusyProbe(dialog, 100, [&dialog, started, clickId, name, &look, steps = 0]() mutable {
    if (!started()) return false;
    if (steps++ == 0) {
      mfc::testing::PointerClick(&dialog, clickId);
      return false;
    }
    if (steps < 4) return false;
    look.waiting = mfc::testing::MessageBoxes().empty();
    look.disabled = !dialog.IsWindowEnabled();
    look.shot = mfc::testing::SaveScreenshot(&dialog, name, false);
    return true;
  });
}

}  // namespace camera_test
