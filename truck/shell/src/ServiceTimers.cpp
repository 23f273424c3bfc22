/*
 * Runs dialog timers through Windows, or, while a VirtualTimerClock exists, through its own table,
 * where time moves on when Advance is called.
 */
#include "truck/shell/ServiceTimers.h"

namespace {
VirtualTimerClock* g_clock = nullptr;
}

VirtualTimerClock::VirtualTimerClock() { g_clock = this; }
VirtualTimerClock::~VirtualTimerClock() {
  if (g_clock == this) g_clock = nullptr;
}

void VirtualTimerClock::Advance(unsigned ms) {
  // Timers fire in order of due time: a 10 ms timer started at 0 fires at 10 and 20 during
  // Advance(25), and the clock ends at 25.
  const unsigned long long end = now_ + ms;
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    if (next == timers_.end()) break;
    const auto key = next->first;
    now_ = next->second.due;
    // The next due time is set before the message goes out, because the handler may stop or
    // restart this very timer.
    next->second.due = now_ + next->second.period;
    if (!::IsWindow(key.first)) {
      timers_.erase(key);
      continue;
    }
    ::SendMessage(key.first, WM_TIMER, key.second, 0);
  }
  now_ = end;
}

void StartServiceTimer(CWnd* window, UINT_PTR id, UINT ms) {
  if (!g_clock) {
    window->SetTimer(id, ms, nullptr);
    return;
  }
  // A period of 0 becomes 1; otherwise Advance would find the timer due again forever.
  g_clock->timers_[{window->GetSafeHwnd(), id}] = {g_clock->now_ + (ms ? ms : 1), ms ? ms : 1};
}

void StopServiceTimer(CWnd* window, UINT_PTR id) {
  if (!g_clock) {
    window->KillTimer(id);
    return;
  }
  g_clock->timers_.erase({window->GetSafeHwnd(), id});
}
