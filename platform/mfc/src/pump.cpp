// The thread's queue of posted messages and the Win32 pump over it:
// PostMessage, PeekMessage, GetMessage, DispatchMessage, IsDialogMessage,
// PostQuitMessage. A posted message waits in the queue until the toolkit's
// loop dispatches it, or a PeekMessage/GetMessage of the program takes it
// first; those run the toolkit's other work meanwhile (timers, repaints,
// input, calls from other threads), so windows stay alive in the
// program's own loop.
#include <atomic>
#include <deque>
#include <mutex>

#include "mfc_impl.h"

using namespace mfc::detail;

namespace {

struct Posted {
  MSG msg;
  uint64_t serial;  // of the window, so a message outlives no window
};

struct Queue {
  std::mutex mu;
  std::deque<Posted> items;
  std::atomic<bool> kickPending{false};
};

Queue& Q() {
  static Queue* q = new Queue;
  return *q;
}

// While the program's own PeekMessage pumps the toolkit, posted messages stay
// in the queue for it to take.
int g_peeking = 0;

void Drain();

void Kick() {
  if (!wxTheApp || Q().kickPending.exchange(true)) return;
  wxTheApp->CallAfter([] { Drain(); });
}

bool Alive(const Posted& p) { return p.msg.hwnd == nullptr || IsLive(p.msg.hwnd, p.serial); }

// Takes the first message that matches, dropping those of windows that are gone.
bool Take(MSG* out, HWND filter, UINT first, UINT last, bool remove) {
  std::lock_guard lk(Q().mu);
  auto& items = Q().items;
  for (auto it = items.begin(); it != items.end();) {
    if (!Alive(*it)) {
      it = items.erase(it);
      continue;
    }
    const MSG& m = it->msg;
    bool inRange = (first == 0 && last == 0) || (m.message >= first && m.message <= last) || m.message == WM_QUIT;
    bool forWindow =
        !filter || m.hwnd == filter || (m.hwnd && IsLive(filter) && m.hwnd->wx && filter->wx->IsDescendant(m.hwnd->wx));
    if (inRange && forWindow) {
      *out = m;
      if (remove) items.erase(it);
      return true;
    }
    ++it;
  }
  return false;
}

void Drain() {
  Q().kickPending = false;
  if (g_peeking) return;  // the program's pump takes them; it kicks again after
  size_t n;
  {
    std::lock_guard lk(Q().mu);
    n = Q().items.size();
  }
  // Only what was there: a handler that posts again is served by the next kick.
  for (size_t i = 0; i < n && !g_peeking; ++i) {
    Posted p;
    {
      std::lock_guard lk(Q().mu);
      if (Q().items.empty()) return;
      p = Q().items.front();
      Q().items.pop_front();
    }
    if (p.msg.hwnd && IsLive(p.msg.hwnd, p.serial))
      Guarded([&] { Dispatch(p.msg.hwnd, p.msg.message, p.msg.wParam, p.msg.lParam); });
  }
}

void Push(HWND h, UINT msg, WPARAM w, LPARAM l) {
  Posted p{{h, msg, w, l, static_cast<DWORD>(wxGetLocalTimeMillis().GetLo()), {0, 0}}, h ? h->serial : 0};
  {
    std::lock_guard lk(Q().mu);
    Q().items.push_back(p);
  }
  Kick();
}

// Runs the toolkit's waiting work with the posted messages held back.
void PumpOthers(bool wait) {
  struct Hold {
    Hold() { ++g_peeking; }
    ~Hold() {
      if (--g_peeking == 0) {
        bool left;
        {
          std::lock_guard lk(Q().mu);
          left = !Q().items.empty();
        }
        if (left) Kick();
      }
    }
  } hold;
  PumpToolkit(wait ? 50 : 0);
}

}  // namespace

extern "C" {

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!IsLive(hWnd) || !wxTheApp) return FALSE;
  Push(hWnd, Msg, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  if (!wxTheApp) return;
  Push(nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0);
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg || !wxTheApp || !IsGuiThread()) return FALSE;
  if (Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg & PM_REMOVE)) return TRUE;
  PumpOthers(false);
  return Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg & PM_REMOVE) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg || !wxTheApp || !IsGuiThread()) return -1;
  while (!Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) PumpOthers(true);
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg || !lpMsg->hwnd || !IsLive(lpMsg->hwnd)) return 0;
  try {
    return Dispatch(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  } catch (CException* e) {
    e->ReportError();
    e->Delete();
    return 0;
  }
}

BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  if (!lpMsg || !IsLive(hDlg) || !lpMsg->hwnd || !IsLive(lpMsg->hwnd)) return FALSE;
  HWND h = lpMsg->hwnd;
  if (h != hDlg && !(h->wx && hDlg->wx->IsDescendant(h->wx))) return FALSE;
  if (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_SYSKEYDOWN) {
    // The dialog's keyboard handling (Enter, Esc, Tab, F1), as a key press.
    wxKeyEvent ev(wxEVT_CHAR_HOOK);
    ev.m_keyCode = VkToWx(static_cast<UINT>(lpMsg->wParam));
    ev.SetEventObject(hDlg->wx);
    if (!hDlg->wx->HandleWindowEvent(ev)) DispatchMessageW(lpMsg);
    return TRUE;
  }
  DispatchMessageW(lpMsg);
  return TRUE;
}

}  // extern "C"
