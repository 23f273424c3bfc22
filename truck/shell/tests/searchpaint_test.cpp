// The module dialogs that look for their module when they open (Other
// Software > SCC and Lithium Ion Battery, ORDAVEL > RTLS and PELVANE (3
// Standalone)), chosen in the main frame's menus with real
// keys and pointer clicks, against a module on the simulated bus that holds
// its answers to the dialog's requests. Half a second after the dialog is shown
// its pixels are read from the screen by a thread of the test's own: they
// must be the dialog's (as it shows once idle), not what was on the screen
// before it. The dialog answers meanwhile: the module's answer, given only
// then, still reaches the device list, and Escape or a click on Exit leaves
// the dialog before its search gives up. The same frame's sub-menus open
// under a resting pointer.
#include <gtest/gtest.h>
#include <w32/display.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <afxcmn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <canbus/bus.h>
#include <canbus/node.h>
#include "truck/CanChannel.h"
#include <wx/image.h>
#include <wx/imagpng.h>

#include "shell_env.h"
#include "truck/modules/resource.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"

extern COrefieldApp theApp;

using namespace mfc::testing;
using shelltest::Texts;

namespace {

using Clock = std::chrono::steady_clock;

// An upload the module answers: its object and the answer's bytes.
struct Answer {
  std::uint16_t index;
  std::uint8_t sub;
  std::array<std::uint8_t, 8> reply;
};

// A module on the bus that answers the uploads of its table only once
// released, and counts the requests for the table's first object (the one
// the dialog asks for first, up to ten times).
class HeldModule {
 public:
  bool start(std::uint16_t port, std::uint8_t node, std::vector<Answer> answers) {
    node_ = node;
    answers_ = std::move(answers);
    if (!link_.connect(port)) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }
  ~HeldModule() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> requests{0};
  std::atomic<bool> released{false};
  std::atomic<int> answers{0};

 private:
  void serve() {
    while (!stop_) {
      const auto f = link_.read_frame(50);
      if (!f || f->id != 0x600u + node_ || f->data[0] != 0x40) continue;
      const std::uint16_t index = std::uint16_t(f->data[1] | f->data[2] << 8);
      const Answer* answer = nullptr;
      for (const Answer& a : answers_)
        if (a.index == index && a.sub == f->data[3]) answer = &a;
      if (!answer) continue;
      if (answer == &answers_.front()) ++requests;
      if (!released) continue;
      canbus::Frame reply;
      reply.id = 0x580u + node_;
      reply.dlc = 8;
      std::copy(answer->reply.begin(), answer->reply.end(), reply.data.begin());
      if (link_.send(reply)) ++answers;
    }
  }
  canbus::Node link_;
  std::uint8_t node_ = 0;
  std::vector<Answer> answers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// A rectangle of the screen's pixels.
struct Picture {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t at(int sx, int sy) const { return rgb[std::size_t(sy - y) * std::size_t(width) + std::size_t(sx - x)]; }
};

// The display as a thread of the test sees it, on a connection of its own.
class Screen {
 public:
  Screen() : dpy_(connection_.get()) {}
  bool ok() const { return dpy_ != nullptr; }

  // The viewable top-level window titled title: its rectangle on the screen.
  std::optional<Picture> Find(const std::string& title) {
    Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<Picture> found;
    if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return found;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable) continue;
      XTextProperty p;
      std::string name;
      if (XGetWMName(dpy_, children[i], &p) && p.value) {
        name.assign(reinterpret_cast<const char*>(p.value), p.nitems);
        XFree(p.value);
      }
      if (name != title) continue;
      Picture r;
      Window child;
      XTranslateCoordinates(dpy_, children[i], root, 0, 0, &r.x, &r.y, &child);
      r.width = a.width;
      r.height = a.height;
      found = r;
    }
    if (children) XFree(children);
    return found;
  }

  // The open menus (viewable override-redirect windows on the screen).
  std::vector<Picture> Menus() {
    Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
    unsigned n = 0;
    std::vector<Picture> menus;
    if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return menus;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
      if (a.x < 0 || a.y < 0 || a.x >= DisplayWidth(dpy_, 0) || a.y >= DisplayHeight(dpy_, 0)) continue;
      Picture m;
      m.x = a.x;
      m.y = a.y;
      m.width = a.width;
      m.height = a.height;
      menus.push_back(m);
    }
    if (children) XFree(children);
    return menus;
  }

  // The pixels of the rectangle as the screen shows them now.
  bool Read(Picture& r) {
    XImage* shot =
        XGetImage(dpy_, DefaultRootWindow(dpy_), r.x, r.y, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
    if (!shot) return false;
    r.rgb.resize(std::size_t(r.width) * std::size_t(r.height));
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        r.rgb[std::size_t(y) * std::size_t(r.width) + std::size_t(x)] = std::uint32_t(XGetPixel(shot, x, y) & 0xFFFFFF);
    XDestroyImage(shot);
    return true;
  }

 private:
  w32::testing::display::Connection connection_;  // a window may close while it is walked
  Display* dpy_;
};

void Save(const Picture& p, const std::string& name) {
  const char* dir = std::getenv("TRUCKSHELL_ARTEFACT_DIR");
  const std::string folder = dir && *dir ? dir : "artefacts";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  wxImage image(p.width, p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = p.rgb[std::size_t(y) * std::size_t(p.width) + std::size_t(x)];
      image.SetRGB(x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  EXPECT_TRUE(image.SaveFile(folder + "/" + name + ".png", wxBITMAP_TYPE_PNG));
}

// Of the pixels that draw the dialog once it is idle (all but its most
// common colour, the background), outside the controls that change during
// the search, the share that showed the same in the early picture.
double DrawnShare(const Picture& early, const Picture& idle, const std::vector<RECT>& changing, int* drawn) {
  auto inside = [&](int x, int y) {
    for (const RECT& r : changing)
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
  };
  std::map<std::uint32_t, int> counts;
  for (int y = idle.y; y < idle.y + idle.height; ++y)
    for (int x = idle.x; x < idle.x + idle.width; ++x)
      if (!inside(x, y)) ++counts[idle.at(x, y)];
  std::uint32_t background = 0;
  int most = 0;
  for (const auto& [colour, n] : counts)
    if (n > most) most = n, background = colour;
  int same = 0;
  *drawn = 0;
  for (int y = idle.y; y < idle.y + idle.height; ++y)
    for (int x = idle.x; x < idle.x + idle.width; ++x) {
      if (inside(x, y) || idle.at(x, y) == background) continue;
      ++*drawn;
      if (early.at(x, y) == idle.at(x, y)) ++same;
    }
  return *drawn ? double(same) / *drawn : 0.0;
}

// How a case leaves the dialog: after the module answered, or during the
// search, by Escape or by a click on Exit.
enum class Leave { kAfterAnswer, kEscapeWhileSearching, kExitWhileSearching };

struct Case {
  const char* name;
  UINT templateId;
  const char* title;
  std::uint8_t node;
  UINT walk;         // from "Connect To Vornak Truck" to the command's menu
  int items, index;  // the command's place in the menu that drops
  UINT exitId;
  Leave leave;
  std::vector<Answer> answers;  // the module's, the first asked for first
  UINT devices;                 // the device list, whose first row shows...
  const wchar_t* version;       // ...this once the module has answered
  std::vector<int> changing;    // the controls that change during the search
};

class SearchPaint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program = new w32::testing::TempDir("truckshell-searchpaint");
    ASSERT_TRUE(bus.start(0));
    std::ofstream(shelltest::locations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
    shelltest::Script();
    theApp.m_modulePath = std::wstring(ToCString(program->root().string() + "/Veltrane").GetString());
    ASSERT_TRUE(theApp.InitInstance());
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    bus.stop();
    delete program;
  }
  void SetUp() override { shelltest::Script(); }

  static CMainFrame* frame() { return g_MainFrame; }

  // Opens the case's menu with the keys and clicks its command in the menu
  // that dropped.
  static bool Choose(const Case& c, Screen& screen) {
    CRect view;
    if (!WaitFor([&] {
          frame()->m_wndView.GetWindowRect(view);
          return view.Width() > 0 && view.Height() > 0;
        }))
      return false;
    PointerClick(view.CenterPoint().x, view.CenterPoint().y);  // the frame takes the keyboard
    KeyStroke('N', false, false, true);
    KeyStroke(c.walk);
    // The menu of the command: the tallest one shown (a sub-menu opened
    // with it is shorter).
    std::optional<Picture> menu;
    WaitFor(
        [&] {
          menu.reset();
          for (const Picture& m : screen.Menus())
            if (!menu || m.height > menu->height) menu = m;
          return menu && menu->height > 24 * c.items / 2;
        },
        10000);
    Pump(200);  // the walk's last key has moved the menus
    menu.reset();
    for (const Picture& m : screen.Menus())
      if (!menu || m.height > menu->height) menu = m;
    if (!menu) return false;
    screen.Read(*menu);
    Save(*menu, std::string("searchpaint_") + c.name + "_menu");
    PointerClick(menu->x + menu->width / 2, menu->y + (2 * c.index + 1) * menu->height / (2 * c.items));
    return true;
  }

  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    shelltest::Script();
    HeldModule module;
    ASSERT_TRUE(module.start(bus.port(), c.node, c.answers));
    Screen menus;
    ASSERT_TRUE(menus.ok());

    // The watcher: the dialog's pixels half a second after it is shown and,
    // while the module's answer is held, every quarter of a second up to 3 s
    // (the search's ten tries take 5 s): a loaded machine may paint later than
    // half a second, a dialog that waits for its search paints only after it.
    std::atomic<bool> early{false}, stop{false}, held{false};
    Picture earlyPicture;
    std::vector<Picture> whileHeld;
    std::thread watcher([&] {
      Screen screen;
      std::optional<Picture> shown;
      while (!stop && !(shown = screen.Find(c.title))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!shown) return;
      const auto shownAt = Clock::now();
      std::this_thread::sleep_until(shownAt + std::chrono::milliseconds(500));
      earlyPicture = *shown;
      if (!screen.Read(earlyPicture)) return;
      whileHeld.push_back(earlyPicture);
      early = true;
      if (c.leave != Leave::kAfterAnswer) return;
      while (!stop && Clock::now() < shownAt + std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        Picture later = *shown;
        if (screen.Read(later)) whileHeld.push_back(later);
      }
      held = true;
      module.released = true;
    });
    struct Join {
      std::thread& t;
      std::atomic<bool>& stop;
      ~Join() {
        stop = true;
        t.join();
      }
    } join{watcher, stop};

    // What a person does in the dialog, from a timer of the frame: it runs
    // only while the program dispatches, and each step returns at once (a
    // wait here would hold up the loop beneath it, the search's among them).
    // Once the early picture is taken: leaving the dialog while it searches,
    // or waiting for the module's answer in the list, reading the dialog's
    // pixels again, and leaving it.
    bool listed = false;
    double share = 0;
    int drawn = 0, requestsWhenLeft = -1;
    shelltest::Answering ticker;
    ASSERT_TRUE(ticker.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), frame(), 0x7A7C));
    ticker.Every(20, [&] {
      CDialog* d = ActiveModalDialog();
      if (!early || !d) return false;
      if (c.leave == Leave::kEscapeWhileSearching) {
        requestsWhenLeft = module.requests;
        KeyStroke(VK_ESCAPE);
        return true;
      }
      if (c.leave == Leave::kExitWhileSearching) {
        requestsWhenLeft = module.requests;
        PointerClick(d, int(c.exitId));
        return true;
      }
      auto* list = static_cast<CListCtrl*>(FindControl(d, int(c.devices)));
      if (!held || !list || std::wstring(list->GetItemText(0, 1).GetString()) != c.version) return false;
      listed = true;
      SaveScreenshot(d, ToCString(std::string("searchpaint_") + c.name + "_answered").GetString());
      Picture idle = earlyPicture;
      Screen here;
      if (here.Read(idle)) {
        std::vector<RECT> changing;
        for (int id : c.changing) changing.push_back(ScreenRect(d, id));
        for (const Picture& p : whileHeld) {
          int n = 0;
          const double s = DrawnShare(p, idle, changing, &n);
          if (s >= share) share = s, drawn = n;
        }
        Save(idle, std::string("searchpaint_") + c.name + "_idle");
      }
      PointerClick(d, int(c.exitId));
      return true;
    });

    ASSERT_TRUE(Choose(c, menus));
    EXPECT_TRUE(WaitFor([&] { return early && ActiveModalDialog() == nullptr; }, 60000)) << "the dialog stays";
    ticker.DestroyWindow();
    ASSERT_TRUE(early) << "the dialog was not shown";
    Save(earlyPicture, std::string("searchpaint_") + c.name + "_at_half_a_second");
    if (c.leave == Leave::kAfterAnswer) {
      EXPECT_TRUE(listed) << "the module's answer, given once the dialog was seen, did not reach the list ("
                          << module.requests << " requests, " << module.answers << " answers)";
      EXPECT_GT(drawn, 200);
      EXPECT_GE(share, 0.9) << "while it looked for its module, the dialog was not painted";
    } else {
      // The search asks up to ten times; it was left before its last try.
      EXPECT_GE(requestsWhenLeft, 0) << "the dialog did not answer while it looked for its module";
      EXPECT_GT(module.requests, 0);
      EXPECT_LT(module.requests, 10) << "the dialog was left only after its search gave up";
      EXPECT_EQ(g_canHandle, -1) << "the channel was not closed";
    }
    for (const auto& text : Texts()) ADD_FAILURE() << "message: " << std::string(text.begin(), text.end());
  }

  static inline w32::testing::TempDir* program = nullptr;
  static inline canbus::Bus bus;
};

// Alt+N opens "Connect To Vornak Truck", between ORDAVEL ("RTLS" its fifth
// of seven, "PELVANE (3 Standalone)" its sixth) and Other Software ("Lithium
// Ion Battery" its second of seven, "SCC" its fourth).
const std::vector<int> kLoaderChanging{IDC_MODULE_DEVICES, IDC_MODULE_TREE,    IDC_MODULE_SELECTED,
                                       IDC_MODULE_LOAD,    IDC_MODULE_INSTALL, IDC_MODULE_DELETE};
const Answer kModuleVersion{0x100A, 0, {0x43, 0x0A, 0x10, 0x00, 'V', '2', '.', '1'}};
const Case kScc{"scc",
                IDD_SCC,
                "SCC",
                0x22,
                VK_RIGHT,
                7,
                3,
                IDC_SCC_EXIT,
                Leave::kAfterAnswer,
                {kModuleVersion},
                IDC_MODULE_DEVICES,
                L"V2.1",
                kLoaderChanging};
const Case kRtls{
    "rtls",           IDD_RTLS,           "RTLS",  0x23,           VK_LEFT, 7, 4, IDC_RTLS_EXIT, Leave::kAfterAnswer,
    {kModuleVersion}, IDC_MODULE_DEVICES, L"V2.1", kLoaderChanging};
// The battery-state module: its program's and its Wi-Fi chip's versions and
// whether the chip's software fits (0: it does).
const Case kPelvane3{"pelvane3",
                     IDD_PELVANE3,
                     "PELVANE 3.0 - Standalone",
                     0x42,
                     VK_LEFT,
                     7,
                     5,
                     IDOK,
                     Leave::kAfterAnswer,
                     {kModuleVersion,
                      {0x2021, 0, {0x43, 0x21, 0x20, 0x00, 'W', '1', '.', '0'}},
                      {0x2700, 0, {0x4F, 0x00, 0x27, 0x00, 0x00}}},
                     IDC_P3_DEVICES,
                     L"V2.1",
                     {IDC_P3_DEVICES, IDC_P3_TREE, IDC_P3_SELECTED, IDC_P3_EDIT_CONFIGURATION, IDC_P3_LOG_WIFI,
                      IDC_P3_LOAD_WIFI_CONFIGURATION, IDC_P3_LOAD, IDC_P3_INSTALL, IDC_P3_DELETE}};
// The battery's three controllers' versions (major, minor, patch).
const Case kLith{
    "lith",
    IDD_LITH_BATTERY,
    "Battery",
    0x1C,
    VK_RIGHT,
    7,
    1,
    IDC_LITH_EXIT,
    Leave::kAfterAnswer,
    {{0x2203, 1, {0x43, 0x03, 0x22, 0x01, 2, 1, 0}},
     {0x2203, 2, {0x43, 0x03, 0x22, 0x02, 3, 0, 4}},
     {0x2203, 3, {0x43, 0x03, 0x22, 0x03, 1, 0, 9}}},
    IDC_LITH_DEVICES,
    L"2.1.0",
    {IDC_LITH_DEVICES, IDC_LITH_TREE, IDC_LITH_SELECTED, IDC_LITH_LOAD, IDC_LITH_INSTALL, IDC_LITH_DELETE}};

TEST_F(SearchPaint, TheModuleDialogsArePaintedAndAnswerWhileTheyLookForTheirModule) {
  for (const Case& c : {kScc, kRtls, kPelvane3, kLith}) Run(c);
}

TEST_F(SearchPaint, EscapeOrExitLeavesTheDialogWhileItLooksForItsModule) {
  Case scc = kScc, rtls = kRtls, pelvane3 = kPelvane3, lith = kLith;
  scc.name = "scc_escape";
  scc.leave = Leave::kEscapeWhileSearching;
  rtls.name = "rtls_exit";
  rtls.leave = Leave::kExitWhileSearching;
  pelvane3.name = "pelvane3_escape";
  pelvane3.leave = Leave::kEscapeWhileSearching;
  lith.name = "lith_exit";
  lith.leave = Leave::kExitWhileSearching;
  for (const Case& c : {scc, rtls, pelvane3, lith}) Run(c);
}

// A person clicks a menu's title and rests the pointer on an item that has
// a sub-menu (Communications > Communications Test, Connect To Truck >
// Pallet Trucks): the sub-menu opens beside it, with no click.
TEST_F(SearchPaint, ASubMenuOpensWhenThePointerRestsOnItsItem) {
  struct Hover {
    const char* name;
    int titleX;        // the menu's title in the bar, from the frame's left
    int items, index;  // the item's place among the menu's items
  } hovers[] = {
      {"communications_test", 110, 0, 0},  // the first item, of a length that follows the ports
      {"pallet_trucks", 220, 6, 4},
  };
  Screen screen;
  ASSERT_TRUE(screen.ok());
  for (const Hover& h : hovers) {
    SCOPED_TRACE(h.name);
    CRect window;
    ASSERT_TRUE(WaitFor([&] {
      frame()->GetWindowRect(window);
      return window.Width() > 0;
    }));
    const int x = window.left + h.titleX, y = window.top + 12;
    PointerMove(x, y + 200);  // off the bar first, as a hand comes to it
    PointerClick(x, y);
    std::optional<Picture> menu;
    ASSERT_TRUE(WaitFor(
        [&] {
          menu.reset();
          for (const Picture& m : screen.Menus())
            if (m.x <= x && x < m.x + m.width && m.y >= y) menu = m;
          return menu.has_value();
        },
        10000))
        << "the menu did not open";
    Pump(200);  // the menu's place settles
    for (const Picture& m : screen.Menus())
      if (m.x <= x && x < m.x + m.width && m.y >= y) menu = m;
    // About 26 pixels an item: the first item's middle, or the index's.
    const int itemY = h.items ? menu->y + (2 * h.index + 1) * menu->height / (2 * h.items) : menu->y + 15;
    PointerMove(menu->x + menu->width / 2, itemY);
    const bool opened = WaitFor(
        [&] {
          for (const Picture& m : screen.Menus())
            if (m.x >= menu->x + menu->width - 8 && m.y >= menu->y - 8) return true;
          return false;
        },
        5000);
    Picture shot{window.left, window.top, window.Width(), window.Height(), {}};
    if (screen.Read(shot)) Save(shot, std::string("searchpaint_submenu_") + h.name);
    EXPECT_TRUE(opened) << "the sub-menu did not open under the resting pointer";
    for (int i = 0; i < 3; ++i) KeyStroke(VK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return screen.Menus().empty(); }, 5000)) << "the menus stay open";
  }
}

}  // namespace
