// The polling timers of the service windows (learn handle, diagnostics
// pages): the window's own timer, or, while a virtual clock is installed,
// timers that fire only when the clock is advanced, so that polls of 100 ms
// run without waiting.
#pragma once

#include <afxwin.h>

#include <map>
#include <utility>

class VirtualTimerClock {
 public:
  VirtualTimerClock();
  ~VirtualTimerClock();
  VirtualTimerClock(const VirtualTimerClock&) = delete;
  VirtualTimerClock& operator=(const VirtualTimerClock&) = delete;
  // Moves the clock on by ms, sending WM_TIMER to each timer as it falls due
  // (in time order; a timer stopped and started again by its handler counts
  // from the moment it was started).
  void Advance(unsigned ms);
  unsigned long long Now() const { return now_; }
  bool Running(HWND window, UINT_PTR id) const { return timers_.count({window, id}) != 0; }

 private:
  friend void StartServiceTimer(CWnd*, UINT_PTR, UINT);
  friend void StopServiceTimer(CWnd*, UINT_PTR);
  struct Timer {
    unsigned long long due;
    unsigned period;
  };
  std::map<std::pair<HWND, UINT_PTR>, Timer> timers_;
  unsigned long long now_ = 0;
};

void StartServiceTimer(CWnd* window, UINT_PTR id, UINT ms);
void StopServiceTimer(CWnd* window, UINT_PTR id);
