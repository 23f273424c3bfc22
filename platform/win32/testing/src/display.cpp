/*
 * Answers questions about the screen in two ways. For the program's own windows it calls GDK and
 * GTK through pointers looked up once in the running process, and each public function checks
 * available() before it uses them. For windows of other processes it opens an X connection of its
 * own and walks the window tree from the root. The connections made so are kept in a set under a
 * lock, which the process-wide Xlib error handler consults to tell their errors from those of the
 * program.
 */
#include <w32/display.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <mutex>
#include <set>
#include <string>

namespace w32::testing::display {
namespace {

// Toolkit objects pass as void*, since no toolkit header is included. The member initialisers do
// the lookup when the object is made, and a name that is not found leaves a null pointer, so
// nothing here may be called before ok() has held.
struct Calls {
  using VoidFn = void* (*)();
  using PtrFn = void* (*)(void*);
  using SyncFn = void (*)(void*);
  using IntFn = int (*)(void*);
  using PositionFn = void (*)(void*, void**, int*, int*);
  using AtFn = void* (*)(void*, int*, int*);
  using UserDataFn = void (*)(void*, void**);
  using AncestorFn = int (*)(void*, void*);
  using CallbackFn = void (*)();
  using ConnectFn = unsigned long (*)(void*, const char*, CallbackFn, void*, void*, int);
  using DisconnectFn = void (*)(void*, unsigned long);
  using PhaseFn = void (*)(void*, int);

  template <class F>
  static F sym(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  }

  VoidFn display = sym<VoidFn>("gdk_display_get_default");
  SyncFn sync = sym<SyncFn>("gdk_display_sync");
  PtrFn seat = sym<PtrFn>("gdk_display_get_default_seat");
  PtrFn seatPointer = sym<PtrFn>("gdk_seat_get_pointer");
  PositionFn position = sym<PositionFn>("gdk_device_get_position");
  AtFn windowAt = sym<AtFn>("gdk_device_get_window_at_position");
  UserDataFn userData = sym<UserDataFn>("gdk_window_get_user_data");
  IntFn state = sym<IntFn>("gdk_window_get_state");
  IntFn viewable = sym<IntFn>("gdk_window_is_viewable");
  PtrFn frameClock = sym<PtrFn>("gdk_window_get_frame_clock");
  PtrFn widgetToplevel = sym<PtrFn>("gtk_widget_get_toplevel");
  PtrFn widgetWindow = sym<PtrFn>("gtk_widget_get_window");
  AncestorFn isAncestor = sym<AncestorFn>("gtk_widget_is_ancestor");
  PhaseFn requestPhase = sym<PhaseFn>("gdk_frame_clock_request_phase");
  ConnectFn connect = sym<ConnectFn>("g_signal_connect_data");
  DisconnectFn disconnect = sym<DisconnectFn>("g_signal_handler_disconnect");

  // The call of display() stands last: it is reached only when each pointer was found, and it
  // fails while the program has no display open.
  bool ok() const {
    return display && sync && seat && seatPointer && position && windowAt && userData && state && viewable &&
           frameClock && widgetToplevel && widgetWindow && isAncestor && requestPhase && connect && disconnect &&
           display();
  }
  void* pointerDevice() const { return seatPointer(seat(display())); }
};

// The lookup happens once, at the first call, so a toolkit loaded after that is not noticed. A
// display opened later is, because ok() asks for it each time.
const Calls& calls() {
  static const Calls c;
  return c;
}

}  // namespace

bool available() { return calls().ok(); }

void sync() {
  if (available()) calls().sync(calls().display());
}

// Also null while the top-level widget is not realized, as it has no window until then.
void* toplevelWindow(void* widget) {
  if (!available() || !widget) return nullptr;
  void* top = calls().widgetToplevel(widget);
  return top ? calls().widgetWindow(top) : nullptr;
}

// False for a null window, so the result of toplevelWindow() can be passed on unchecked.
bool mapped(void* window) {
  constexpr int withdrawn = 1;  // GDK_WINDOW_STATE_WITHDRAWN
  return available() && window && calls().viewable(window) && !(calls().state(window) & withdrawn);
}

Pointer pointer() {
  Pointer p;
  if (!available()) return p;
  const Calls& c = calls();
  c.position(c.pointerDevice(), nullptr, &p.x, &p.y);
  // These receive the position relative to the window found, which is not wanted; p keeps the
  // position on the screen.
  int x = 0, y = 0;
  p.window = c.windowAt(c.pointerDevice(), &x, &y);
  if (p.window) c.userData(p.window, &p.widget);
  return p;
}

bool pointerAt(int x, int y, void* widget) {
  const Pointer p = pointer();
  if (p.x != x || p.y != y) return false;
  // A widget is not its own ancestor for GTK, hence the separate comparison.
  return !widget || (p.window && p.widget && (p.widget == widget || calls().isAncestor(p.widget, widget)));
}

bool drawn(const std::vector<void*>& windows, const Wait& wait) {
  if (!available()) return false;
  const Calls& c = calls();
  struct Frame {
    void* clock = nullptr;
    unsigned long handler = 0;
    int painted = 0;
  };
  // Sized once and never grown: the signal handlers hold pointers to the elements until they are
  // disconnected.
  std::vector<Frame> frames(windows.size());
  const auto onPaint = [](void*, void* data) { ++static_cast<Frame*>(data)->painted; };
  const bool ok = wait([&] {
    bool all = true;
    for (size_t i = 0; i < windows.size(); ++i) {
      Frame& f = frames[i];
      // wait runs this test repeatedly. The first round that finds a window mapped connects the
      // handler and asks for the frame; later rounds only look at the count.
      if (!f.handler) {
        if (!mapped(windows[i]) || !(f.clock = c.frameClock(windows[i]))) {
          // Goes on to the other windows instead of returning, so that one unmapped window does
          // not delay their frames.
          all = false;
          continue;
        }
        // A frame is asked for now, nothing drawn anew for it: the
        // frame paints what was asked to be drawn or laid out before.
        f.handler = c.connect(f.clock, "after-paint", reinterpret_cast<Calls::CallbackFn>(+onPaint), &f, nullptr, 0);
        constexpr int paint = 1 << 4;  // GDK_FRAME_CLOCK_PHASE_PAINT
        // Asked for only after the handler is connected, so that this frame is counted.
        c.requestPhase(f.clock, paint);
      }
      all = all && f.painted > 0;
    }
    return all;
  });
  // Needed after a failed wait too: a handler left behind would write into frames after it is
  // gone.
  for (const Frame& f : frames)
    if (f.handler) c.disconnect(f.clock, f.handler);
  sync();
  return ok;
}

namespace {

// The window's title (_NET_WM_NAME, else WM_NAME), "" for none.
std::string title(Display* x, Window window) {
  for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in units of 32 bits, so at most 4096 bytes of a title are read.
    if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      std::string text(reinterpret_cast<char*>(data), format == 8 ? count : 0);
      XFree(data);
      if (!text.empty()) return text;
    }
  }
  return {};
}

// A viewable window of the process at or below window whose title starts so.
bool shownBelow(Display* x, Window window, Atom pidAtom, long pid, const std::string& titleStart) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    // Xlib hands out items of format 32 as unsigned long, even where that has 64 bits, hence the
    // cast to that type.
    const bool ours =
        format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
    XFree(data);
    XWindowAttributes attributes;
    // rfind from position 0 tests the beginning only; an empty titleStart matches every title, and
    // a window without one.
    if (ours && XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable &&
        title(x, window).rfind(titleStart, 0) == 0)
      return true;
  }
  // The search goes on below windows that do not match, because a window manager may put a
  // program's window inside a frame of its own.
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  // A window that closed during the walk fails here, and the caller goes on with its siblings.
  if (!XQueryTree(x, window, &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) found = shownBelow(x, children[i], pidAtom, pid, titleStart);
  if (children) XFree(children);
  return found;
}

}  // namespace

bool processWindowShown(long pid, const std::string& titleStart) {
  Connection connection;
  Display* x = connection.get();
  if (!x) return false;
  return shownBelow(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WM_PID", False), pid, titleStart);
}

namespace {

// The connections whose errors are taken as a window gone, and the handler
// that takes the others.
std::mutex connectionsLock;
// Both this set and before are read and written under connectionsLock.
std::set<Display*> connections;
XErrorHandler before = nullptr;

int onError(Display* x, XErrorEvent* error) {
  XErrorHandler next = nullptr;
  {
    std::lock_guard<std::mutex> lock(connectionsLock);
    if (connections.count(x)) return 0;
    next = before;
  }
  // Called with the lock released: the mutex is not recursive, and a handler that made or ended a
  // Connection would block on it.
  return next ? next(x, error) : 0;
}

}  // namespace

Connection::Connection() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  std::lock_guard<std::mutex> lock(connectionsLock);
  connections.insert(display_);
  // Put back in front of a handler that the program set since (its toolkit's).
  const XErrorHandler previous = XSetErrorHandler(onError);
  // When onError was already installed, before stays as it is; storing onError there would make it
  // call itself without end.
  if (previous != onError) before = previous;
}

Connection::~Connection() {
  if (!display_) return;
  XSync(display_, False);  // the answers to what was sent come while the connection is still known
  {
    std::lock_guard<std::mutex> lock(connectionsLock);
    // Taken out before the close, since a display opened later may get the same address and its
    // errors would then be swallowed. The handler stays installed and passes other connections'
    // errors on.
    connections.erase(display_);
  }
  XCloseDisplay(display_);
}

}  // namespace w32::testing::display
