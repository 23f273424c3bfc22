// The program Veltrane itself, as a technician starts it: in a folder of its
// own (ports, settings), against the `truck` program's vehicle manager on a
// serial line linked as COM2. The main frame appears; pointer clicks
// choose Communications > COM2 and Connect To Truck > All Other Trucks, whose
// Truck Setup window appears and is left with Escape; File > Exit ends the
// program with status 0. The windows are found on the display by their
// titles and photographed from the screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/image.h>
#include <wx/wx.h>

#include <afxwin.h>
#include <mfc_testing.h>
#include "simpeer/owner.h"
#include <w32/display.h>
#include <w32/testing.h>

namespace {

using Clock = std::chrono::steady_clock;

std::pair<int, std::string> RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, out};
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A top-level window of the display, found by its title.
struct Shown {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

class Display_ {
 public:
  Display_() : dpy_(connection_.get()) {}
  bool ok() const { return dpy_ != nullptr; }

  // The open menus (override-redirect windows), bottom first.
  std::vector<Shown> Menus() {
    Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
    unsigned n = 0;
    std::vector<Shown> menus;
    if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return menus;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
      menus.push_back({children[i], a.x, a.y, a.width, a.height});
    }
    if (children) XFree(children);
    return menus;
  }

  void Raise(const Shown& w) {
    XRaiseWindow(dpy_, w.id);
    XFlush(dpy_);
  }

  // The titles of the viewable top-level windows, for a failure's message.
  std::string Titles() {
    Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
    unsigned n = 0;
    std::string all;
    if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return all;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable)
        all += "[" + Title(children[i]) + " " + std::to_string(a.x) + "," + std::to_string(a.y) + " " +
               std::to_string(a.width) + "x" + std::to_string(a.height) + (a.override_redirect ? " o" : "") + "] ";
    }
    if (children) XFree(children);
    return all;
  }

  // The viewable top-level window titled title, if there is one now.
  std::optional<Shown> Find(const std::string& title) {
    Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<Shown> found;
    if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable) continue;
      if (Title(children[i]) != title) continue;
      Shown s;
      s.id = children[i];
      Window child;
      XTranslateCoordinates(dpy_, children[i], root, 0, 0, &s.x, &s.y, &child);
      s.width = a.width;
      s.height = a.height;
      found = s;
    }
    if (children) XFree(children);
    return found;
  }

 private:
  std::string Title(Window w) {
    XTextProperty p;
    std::string text;
    if (XGetWMName(dpy_, w, &p) && p.value) {
      text.assign(reinterpret_cast<const char*>(p.value), p.nitems);
      XFree(p.value);
    }
    return text;
  }
  w32::testing::display::Connection connection_;  // a window may close while it is walked
  Display* dpy_;
};

// Waits, pumping this program's toolkit, for the window titled title to be
// shown (or, with shown false, to be gone).
std::optional<Shown> WaitForWindow(Display_& display, const std::string& title, bool shown = true,
                                   int timeoutMs = 60000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto w = display.Find(title);
    if (w.has_value() == shown) return w;
    if (Clock::now() > end) return shown ? std::nullopt : w;
    mfc::testing::Pump(20);
  }
}

// The screen's rectangle of the window as it shows, menus over it included,
// to <name>.png in the artefacts.
void Photograph(const Shown& w, const std::string& name) {
  const char* dir = std::getenv("MFC_ARTEFACT_DIR");
  const std::filesystem::path folder = dir ? dir : "artefacts";
  std::filesystem::create_directories(folder);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XImage* shot =
      XGetImage(dpy, DefaultRootWindow(dpy), w.x, w.y, unsigned(w.width), unsigned(w.height), AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  wxImage image(w.width, w.height);
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) {
      const unsigned long p = XGetPixel(shot, x, y);
      image.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  XDestroyImage(shot);
  XCloseDisplay(dpy);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  EXPECT_TRUE(image.SaveFile((folder / (name + ".png")).string(), wxBITMAP_TYPE_PNG));
}

// Opens the menu whose title is at x in the frame's menu bar with a click,
// and clicks the last item of the menu that drops.
bool ChooseLast(Display_& display, const Shown& frame, int x) {
  mfc::testing::PointerClick(frame.x + x, frame.y + 12);
  const auto end = Clock::now() + std::chrono::seconds(10);
  auto below = [&] {
    for (const Shown& m : display.Menus())
      if (m.x <= frame.x + x && frame.x + x < m.x + m.width) return true;
    return false;
  };
  while (!below() && Clock::now() < end) mfc::testing::Pump(20);
  mfc::testing::Pump(200);
  // The menu that dropped below the title (a menu once shown can stay
  // mapped, out of sight, below the others).
  std::optional<Shown> dropped;
  for (const Shown& m : display.Menus())
    if (m.x <= frame.x + x && frame.x + x < m.x + m.width) dropped = m;
  if (!dropped) return false;
  const Shown& menu = *dropped;
  static int n = 0;
  Photograph({0, frame.x, frame.y, frame.width, frame.height}, "veltrane_program_menu_" + std::to_string(n++));
  mfc::testing::PointerClick(menu.x + menu.width / 2, menu.y + menu.height - 14);
  const auto closed = Clock::now() + std::chrono::seconds(10);
  auto open = [&] {
    for (const Shown& m : display.Menus())
      if (m.id == menu.id) return true;
    return false;
  };
  while (open() && Clock::now() < closed) mfc::testing::Pump(20);
  return !open();
}

TEST(VeltraneProgram, StartsConnectsToTheTruckAndExits) {
  mfc::testing::InitGui();
  Display_ display;
  ASSERT_TRUE(display.ok());
  w32::testing::IsolatedLocations locations("veltrane-program");
  const std::string truckDir = locations.root() + "/truck";
  std::filesystem::create_directories(truckDir);
  const auto [status, out] = RunCommand(std::string(TRUCK_PROGRAM) + " start --kind vm --dir " + truckDir);
  ASSERT_EQ(status, 0) << out;
  // The port line (0), then the path of the truck's serial line.
  const size_t at = out.find('\n') + 1;
  ASSERT_TRUE(at != 0 && out.compare(at, 1, "/") == 0) << out;
  std::filesystem::create_directories(locations.runtimeDir() + "/ports");
  std::filesystem::create_symlink(out.substr(at, out.find('\n', at) - at), locations.runtimeDir() + "/ports/COM2");
  struct StopTruck {
    std::string dir;
    ~StopTruck() { RunCommand(std::string(TRUCK_PROGRAM) + " stop --dir " + dir); }
  } stopTruck{truckDir};

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(VELTRANE_PROGRAM, VELTRANE_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  simpeer::end_with_this_process(child);  // it ends with the test program, however that ends
  struct EndChild {
    pid_t pid;
    bool waited = false;
    ~EndChild() {
      if (waited) return;
      kill(pid, SIGTERM);
      int s;
      waitpid(pid, &s, 0);
    }
  } endChild{child};

  // The main frame appears, with its menu.
  auto frame = WaitForWindow(display, "Veltrane ");
  ASSERT_TRUE(frame.has_value()) << "no main frame";
  mfc::testing::Pump(300);
  frame = display.Find("Veltrane ");
  ASSERT_TRUE(frame.has_value());
  Photograph(*frame, "veltrane_program_main_frame");
  // No message at start.
  if (auto box = display.Find("Veltrane")) {
    Photograph(*box, "veltrane_program_box");
    ADD_FAILURE() << "a message at start; windows: " << display.Titles();
  }

  // Communications > COM2: a click on the menu's title in the bar, and one
  // on its last item (after "Communications Test" and a separator).
  ASSERT_TRUE(ChooseLast(display, *frame, 110)) << display.Titles();
  // Connect To Truck > All Other Trucks, its last item: the truck setup
  // shows the truck.
  ASSERT_TRUE(ChooseLast(display, *frame, 220)) << display.Titles();
  auto setup = WaitForWindow(display, "Truck Setup", true, 30000);
  if (!setup) {
    if (auto box = display.Find("Veltrane")) {
      display.Raise(*box);
      mfc::testing::Pump(300);
      Photograph(*box, "veltrane_program_box");
    }
  }
  ASSERT_TRUE(setup.has_value()) << "no truck setup; windows: " << display.Titles();
  mfc::testing::Pump(500);
  setup = display.Find("Truck Setup");
  ASSERT_TRUE(setup.has_value());
  Photograph(*setup, "veltrane_program_truck_setup");
  // The setup, centred on the frame, lies within it: its lowest row (OACH,
  // Elev Ht) is not cut, and no frame text shows in a strip below it.
  frame = display.Find("Veltrane ");
  ASSERT_TRUE(frame.has_value());
  Photograph(*frame, "veltrane_program_truck_setup_over_the_frame");
  EXPECT_TRUE(frame->x <= setup->x && setup->x + setup->width <= frame->x + frame->width && frame->y <= setup->y &&
              setup->y + setup->height <= frame->y + frame->height)
      << "setup " << setup->width << "x" << setup->height << " at " << setup->x << "," << setup->y << ", frame "
      << frame->width << "x" << frame->height << " at " << frame->x << "," << frame->y;
  mfc::testing::KeyStroke(VK_ESCAPE);
  ASSERT_FALSE(WaitForWindow(display, "Truck Setup", false).has_value()) << "the truck setup stays";

  // File > Exit, the File menu's last item: the program ends by itself, with
  // status 0.
  frame = display.Find("Veltrane ");
  ASSERT_TRUE(frame.has_value());
  ASSERT_TRUE(ChooseLast(display, *frame, 18)) << display.Titles();
  int childStatus = 0;
  pid_t done = 0;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while ((done = waitpid(child, &childStatus, WNOHANG)) == 0 && Clock::now() < end) mfc::testing::Pump(20);
  ASSERT_EQ(done, child) << "the program did not end";
  endChild.waited = true;
  ASSERT_TRUE(WIFEXITED(childStatus)) << childStatus;
  EXPECT_EQ(WEXITSTATUS(childStatus), 0);
}

}  // namespace
