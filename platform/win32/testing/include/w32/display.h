// What the display (the X server behind the windowing layer) reports, for
// window tests that wait for a state of the screen, never for a time: where
// the pointer is and which window of the program lies below it, whether a
// top-level window is mapped, and whether it has drawn a frame. The
// windowing layer's calls are looked up in the running program, so that the
// kit needs neither its headers nor its libraries.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace w32::testing::display {

// Waits until done() holds, dispatching the program's events in between, and
// returns done(); each kit passes its own (it knows how its loop is run).
using Wait = std::function<bool(const std::function<bool()>& done)>;

// The windowing layer's calls were found (a windowed program).
bool available();
// Sends what is queued and waits until the display has answered all of it.
void sync();
// The display's top-level window of the widget, or null.
void* toplevelWindow(void* widget);
// Whether the display has mapped the top-level window (the windowing layer
// heard it say so).
bool mapped(void* window);

// Where the display has the pointer, and the window of the program below it
// (null: none of the program's) with the widget that window belongs to.
struct Pointer {
  int x = -1;
  int y = -1;
  void* window = nullptr;
  void* widget = nullptr;
};
Pointer pointer();
// Whether the display has the pointer at the point, and, when a widget is
// given, over that widget or one inside it.
bool pointerAt(int x, int y, void* widget = nullptr);

// Waits until each top-level window is mapped by the display and has drawn
// a frame asked of it after the call (which paints what was asked to be laid
// out or drawn before, and nothing else); then syncs. False when a window did not.
bool drawn(const std::vector<void*>& windows, const Wait& wait);

// Whether the display shows a top-level window of the process (one whose
// _NET_WM_PID names it is mapped and viewable) with a title that starts with
// titleStart, through a connection of its own: a program the test started
// has put that window on the screen.
bool processWindowShown(long pid, const std::string& titleStart = {});

// A connection of the test's own to the display, for walking the windows on
// the screen. A window of a program may close while it is walked: the server
// then answers a query of it with an error (BadWindow), for which Xlib's
// default handler ends the test's process. On this connection such an error
// is taken as the window having gone (the query fails); errors on other
// connections go to the handler that was there before.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Null when the display could not be opened.
  _XDisplay* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  _XDisplay* display_;
};

}  // namespace w32::testing::display
