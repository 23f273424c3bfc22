// Test hooks that work controls as a user would (see mfc_testing.h).
#include <chrono>
#include <thread>
#include <vector>

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <w32/display.h>

#include "mfc_impl.h"
#include <mfc_testing.h>

using namespace mfc::detail;

namespace mfc::testing {
namespace {

// Runs fn as the toolkit would run a handler; what a handler throws comes out here.
void RunCaught(const std::function<void()>& fn) {
  Catcher c;
  PushCatcher(&c);
  Guarded(fn);
  // The catcher is a local, so it has to be unregistered before the rethrow below leaves the
  // function.
  PopCatcher(&c);
  CheckOuterModal();
  if (c.exc) std::rethrow_exception(c.exc);
}

}  // namespace

void InitGui() { EnsureToolkit(0, nullptr); }

// Accepts a null parent, so the helpers below need only one check for a missing window or control.
CWnd* FindControl(CWnd* parent, int id) { return parent ? parent->GetDlgItem(id) : nullptr; }

// Refuses what a user could not click: a missing, hidden or disabled control, or one that is not a
// button. An exception from a handler comes out to the caller through RunCaught.
bool Click(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  if (!c || c->m_hWnd->cls != WC_BUTTON || !c->IsWindowEnabled() || !c->IsWindowVisible()) return false;
  RunCaught([&] { static_cast<CButton*>(c)->Click_(); });
  return true;
}

bool SetText(CWnd* parent, int id, const wchar_t* text) {
  CWnd* c = FindControl(parent, id);
  if (!c) return false;
  RunCaught([&] {
    // The low two style bits hold the kind of combo box. Only one with an editable field takes the
    // text directly; a drop-down list goes through SetWindowTextW like other controls.
    if (auto* cb = As<wxComboBox>(c); cb && (c->m_hWnd->style & 3) != CBS_DROPDOWNLIST) cb->SetValue(ToWx(text));
    else c->SetWindowTextW(text);
  });
  return true;
}

// Returns false for a missing or disabled control and for an index outside the list.
bool Select(CWnd* parent, int id, int index) {
  CWnd* c = FindControl(parent, id);
  if (!c || !c->IsWindowEnabled()) return false;
  bool ok = false;
  RunCaught([&] {
    if (auto* cb = As<wxComboBox>(c)) {
      // Leaves only the lambda; ok is still false, and that is what the caller gets.
      if (index < 0 || index >= static_cast<int>(cb->GetCount())) return;
      cb->SetSelection(index);
      // SetSelection sends no event in wxWidgets, so the one a user's choice would cause is sent
      // by hand.
      wxCommandEvent ev(wxEVT_COMBOBOX, cb->GetId());
      ev.SetEventObject(cb);
      ev.SetInt(index);
      cb->HandleWindowEvent(ev);
      ok = true;
    } else if (auto* lb = As<wxListBox>(c)) {
      if (index < 0 || index >= static_cast<int>(lb->GetCount())) return;
      lb->SetSelection(index);
      wxCommandEvent ev(wxEVT_LISTBOX, lb->GetId());
      ev.SetEventObject(lb);
      ev.SetInt(index);
      lb->HandleWindowEvent(ev);
      ok = true;
    } else {
      ok = SelectOwnerDrawn(c, index);
    }
  });
  return ok;
}

// Works on text controls only and sends one character event at a time, so the field's handlers can
// filter each one. text must not be null.
bool TypeChars(CWnd* parent, int id, const wchar_t* text) {
  CWnd* c = FindControl(parent, id);
  auto* t = c ? As<wxTextCtrl>(c) : nullptr;
  if (!t || !c->IsWindowEnabled()) return false;
  RunCaught([&] {
    for (const wchar_t* p = text; *p; ++p) {
      wxKeyEvent ev(wxEVT_CHAR);
      ev.m_uniChar = *p;
      // Characters from 128 up have no key code of their own here and travel in m_uniChar alone.
      ev.m_keyCode = *p < 128 ? static_cast<int>(*p) : WXK_NONE;
      ev.SetEventObject(t);
      // What the toolkit does with a key nobody took: the field inserts it.
      if (!t->HandleWindowEvent(ev) || ev.GetSkipped()) t->WriteText(wxString(*p));
    }
  });
  return true;
}

// Sends the key to the given window itself, whatever has the focus. True means it was delivered,
// not that anything handled it.
bool PressKey(CWnd* window, UINT vk) {
  if (!window || !window->IsWindow()) return false;
  RunCaught([&] {
    wxWindow* w = window->m_hWnd->wx;
    wxKeyEvent ev(wxEVT_CHAR_HOOK);
    ev.m_keyCode = VkToWx(vk);
    ev.SetEventObject(w);
    w->HandleWindowEvent(ev);
  });
  return true;
}

bool SendCommand(CWnd* window, UINT id) {
  if (!window || !window->IsWindow()) return false;
  HWND h = window->m_hWnd;
  // Notification code 0 and no control handle give the message the form of a menu command.
  RunCaught([&] { Dispatch(h, WM_COMMAND, MAKEWPARAM(id, 0), 0); });
  return true;
}

// A missing control and an empty one both give an empty string.
std::wstring GetText(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  if (!c) return {};
  CString s;
  c->GetWindowTextW(s);
  return s.GetString();
}

// Gives -1 for a missing control. The class is not checked, so id must name a button.
int GetCheck(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  return c ? static_cast<CButton*>(c)->GetCheck() : -1;
}

bool IsVisible(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  return c && c->IsWindowVisible();
}

bool IsEnabled(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  return c && c->IsWindowEnabled();
}

// Position within the parent, where ScreenRect gives screen coordinates. right and bottom lie just
// outside: x 10 and width 50 give right 60. A missing control gives all zeros.
RECT ControlRect(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  if (!c) return RECT{0, 0, 0, 0};
  wxRect r = c->m_hWnd->wx->GetRect();
  return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
}

RECT ScreenRect(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  if (!c) return RECT{0, 0, 0, 0};
  RECT r;
  c->GetWindowRect(&r);
  return r;
}

namespace {
COLORREF Colour(const wxColour& c) { return RGB(c.Red(), c.Green(), c.Blue()); }
}  // namespace

// Reports only a colour that was set on the control. One that merely inherits or uses the theme's
// gives CLR_INVALID, as a missing control does.
COLORREF TextColour(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  wxWindow* w = c ? c->m_hWnd->wx : nullptr;
  return w && w->UseForegroundColour() ? Colour(w->GetForegroundColour()) : CLR_INVALID;
}

COLORREF BackColour(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  wxWindow* w = c ? c->m_hWnd->wx : nullptr;
  return w && w->UseBgCol() ? Colour(w->GetBackgroundColour()) : CLR_INVALID;
}

void PointerMove(int x, int y) {
  wxUIActionSimulator sim;
  sim.MouseMove(x, y);
  // The display has the pointer there: the windows' crossing and motion
  // events are queued before any button's.
  if (w32::testing::display::available()) WaitFor([&] { return w32::testing::display::pointerAt(x, y); });
  // Lets the handlers of the movement run before the caller goes on.
  Pump();
}

// Sends the click but does not pump afterwards, so its handlers may not have run on return;
// PointerClickHandled is the variant that waits.
void PointerClick(int x, int y) {
  PointerMove(x, y);
  wxUIActionSimulator sim;
  sim.MouseClick();
}

void PointerDoubleClick(int x, int y) {
  PointerMove(x, y);
  wxUIActionSimulator sim;
  sim.MouseDblClick();
}

// Clicks the middle of the control: left 100 and right 180 give x 140. A disabled control is
// clicked all the same.
bool PointerClick(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  if (!c || !c->IsWindowVisible()) return false;
  RECT r = ScreenRect(parent, id);
  PointerClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return true;
}

bool PointerClickHandled(int x, int y) {
  PointerClick(x, y);
  // The display takes the simulated input in order: once it has the pointer
  // a pixel on, it has handled the click and sent its events to the
  // program, whose handlers the pump then runs (a disabled control's parent
  // drops them).
  PointerMove(x + 1, y);
  // Without access to the display this is false even though the click was sent, because nothing
  // can confirm it.
  return w32::testing::display::available() && w32::testing::display::pointerAt(x + 1, y);
}

bool PointerClickHandled(CWnd* parent, int id) {
  CWnd* c = FindControl(parent, id);
  if (!c || !c->IsWindowVisible()) return false;
  RECT r = ScreenRect(parent, id);
  return PointerClickHandled((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

bool PointerOver(CWnd* window) {
  if (!window || !IsLive(window->m_hWnd) || !w32::testing::display::available()) return false;
  const w32::testing::display::Pointer p = w32::testing::display::pointer();
  return w32::testing::display::pointerAt(p.x, p.y, window->m_hWnd->wx->GetHandle());
}

// Letters are passed in lower case, 'A' (65) as 97, so that only the shift argument decides the
// case. The key goes to whatever has the focus, and nothing is pumped here.
void KeyStroke(UINT vk, bool shift, bool ctrl, bool alt) {
  int key = (vk >= 'A' && vk <= 'Z') ? static_cast<int>(vk - 'A' + 'a') : VkToWx(vk);
  int mods = (shift ? wxMOD_SHIFT : 0) | (ctrl ? wxMOD_CONTROL : 0) | (alt ? wxMOD_ALT : 0);
  wxUIActionSimulator sim;
  sim.Char(key, mods);
}

void TypeKeys(const wchar_t* text) {
  wxUIActionSimulator sim;
  sim.Text(wxString(text).utf8_str());
}

void Pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Runs before the time is checked, so even a wait of 0 ms pumps once.
    AfxPumpMessages_();
    if (std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Tests cond before pumping, so a condition that already holds costs nothing. cond is called many
// times and must stand that.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    // One last look, since the condition may have come true just as the time ran out.
    if (std::chrono::steady_clock::now() >= end) return cond();
    AfxPumpMessages_();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Each stage can queue work for the next, hence the pump after every one: pending events, idle
// work, the display, then a drawn frame of each shown top-level window.
bool Settle() {
  Pump();
  // What the windows put off until the loop is idle (their layout) is done.
  if (wxTheApp) wxTheApp->ProcessIdle();
  Pump();
  if (!w32::testing::display::available()) return true;
  w32::testing::display::sync();
  Pump();
  std::vector<wxWindow*> tops;
  std::vector<void*> windows;
  for (wxWindow* top : wxTopLevelWindows)
    if (top->IsShown() && !wxPendingDelete.Member(top))
      if (void* w = w32::testing::display::toplevelWindow(top->GetHandle())) {
        tops.push_back(top);
        windows.push_back(w);
      }
  // A window closed by what runs meanwhile ends the wait: it will draw no frame.
  const auto gone = [&] {
    // Membership is tested first because a closed window may already be destroyed; Find compares
    // only the pointer, while IsShown would use the object.
    for (wxWindow* top : tops)
      if (!wxTopLevelWindows.Find(top) || !top->IsShown()) return true;
    return false;
  };
  const bool drawn = w32::testing::display::drawn(
      windows, [&](const std::function<bool()>& done) { return WaitFor([&] { return gone() || done(); }) && !gone(); });
  Pump();
  // A window that closed meanwhile counts as settled, so false means the wait failed with all the
  // windows still there.
  return drawn || gone();
}

// Null when no modal window is open, and also when the innermost one is not a CDialog.
CDialog* ActiveModalDialog() { return dynamic_cast<CDialog*>(InnermostModal()); }

}  // namespace mfc::testing
