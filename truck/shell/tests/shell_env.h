// The test program's locations (registry, runtime and system folders in one
// temporary root), the application object and the windowed environment.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <w32/testing.h>

namespace shelltest {

const w32::testing::IsolatedLocations& locations();
// Scripted message boxes from a clean start.
void Script();
// The texts of the message boxes shown since Script().
std::vector<std::wstring> Texts();

// A text of the program's windows as narrow text, for a test's messages.
std::string Narrow(const std::wstring& text);

// What a shell command prints (its output and errors) with its exit status
// (-1 where it did not exit).
std::pair<int, std::string> RunCommand(const std::string& command);
// The part k of n that this run takes, from a variable holding "k/n"
// ({0, 1} where it is unset or no such pair).
std::pair<int, int> PartOf(const char* variable);

// COM1 as the serial port the program uses (its registry setting).
void UseCom1();
// The vehicle manager of a model 1038 truck behind a serial line (or another
// serial kind of the `truck` program): the program started in dir (with
// options, such as faults), its line (the socket it prints) the
// serial port COM1, and COM1 the port the program uses. Stopped with
// StopTruck.
::testing::AssertionResult StartTruckOnCom1(const std::string& truckProgram, const std::string& dir,
                                            const std::string& options = "", const std::string& kind = "vm");
// A truck of a CAN kind (brand, pallet, ...) started in dir on a bus of its
// own, and kvxconf.ini's channel 0 on that bus; the bus's port in *port.
::testing::AssertionResult StartCanTruck(const std::string& truckProgram, const std::string& kind,
                                         const std::string& dir, int* port = nullptr);
void StopTruck(const std::string& truckProgram, const std::string& dir);
// The program's main frame, as started from folder root (the module path
// root/Veltrane).
bool StartProgram(const std::string& root);

// Pumps until the list's row lies inside the list's client area, as it does
// once scrolled into view: a click at its place then lands on it. False when
// it does not within timeoutMs (a safety net for a loaded machine).
bool WaitForRowShown(CListCtrl& list, int row, int timeoutMs = 20000);

// Real input through the display's test extension, as the kit's pointer and
// keys give it but without their fixed pauses (the toolkit's simulator sleeps
// 50 ms each time it is made and 20 ms after every click and key): the
// display takes the events in order, and the caller waits for their effect
// (the focus, the field's text), never for a time.
// A click at the screen point, once the display has the pointer there.
void ClickAt(int x, int y);
// Two clicks at the screen point, as a double click.
void DoubleClickAt(int x, int y);
// A click in the control (fromLeft pixels from its left side, or in its
// middle), given once it can land there: the windows laid out and drawn (a
// control that a list puts on its row as it draws the row is then in its
// place) and the display's pointer over the control at that point; its
// window takes the keyboard with the click, as every click of the kit gives
// it (a window manager's part, which the display has none of). False when
// the control is not there or not visible, or the pointer did not come over
// it (a safety net's bound for a loaded machine).
bool ClickOn(CWnd* control, int fromLeft = -1);
// ClickOn the parent's control id.
bool ClickControl(CWnd* parent, int id);
// Where the control and the pointer are, which window has the keyboard and
// where the focus is, for a test's message when a click did not reach it.
std::string InputState(CWnd* control);
// A key with its modifiers where the display has the keyboard, handled by
// the program before it returns.
void KeyStroke(UINT vk, bool shift = false, bool ctrl = false, bool alt = false);
// The text typed into the window under the pointer (the top-level window
// that holds it takes the keyboard), after Ctrl+A with selectAll, so that
// the text replaces the field's whole text. False when the display has no
// key for a character of it.
bool TypeText(const std::wstring& text, bool selectAll);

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
