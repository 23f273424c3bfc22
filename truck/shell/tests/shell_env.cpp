#include "shell_env.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <windows.h>
#include <w32/display.h>

#include "truck/shell/App.h"
#include "truck/ui/ShellGlobals.h"

namespace shelltest {

const w32::testing::IsolatedLocations& locations() { return w32::testing::processLocations("truckshell-test"); }

void Script() {
  mfc::testing::EnableScript();
  mfc::testing::ResetScript();
}

std::vector<std::wstring> Texts() {
  std::vector<std::wstring> texts;
  for (const auto& box : mfc::testing::MessageBoxes()) texts.push_back(box.text);
  return texts;
}

// The converted text belongs to a temporary, so it is copied into the string before the statement
// ends.
std::string Narrow(const std::wstring& text) { return std::string(CT2A(text.c_str())); }

// popen gives just the standard output, so the errors are folded into it. Reading goes on until
// the write end of the pipe is closed everywhere: a process the command leaves running must have
// let go of its output, or this does not return.
std::pair<int, std::string> RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, out};
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  // An exit with 3 gives 3; an end by a signal gives -1, the same as a pipe that could not be
  // opened.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::pair<int, int> PartOf(const char* variable) {
  const char* text = std::getenv(variable);
  int k = 0, n = 1;
  // k counts from 0: "2/4" gives {2, 4}, while "4/4" is out of range and falls back to {0, 1}, the
  // whole run.
  if (text && std::sscanf(text, "%d/%d", &k, &n) == 2 && n > 0 && k >= 0 && k < n) return {k, n};
  return {0, 1};
}

void UseCom1() {
  HKEY key;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corlund\\Veltrane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const char port[] = "COM1";
  // The size is 5, with the terminating null, which the data of a REG_SZ value should include.
  RegSetValueExA(key, "CommPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
  RegCloseKey(key);
}

::testing::AssertionResult StartTruckOnCom1(const std::string& truckProgram, const std::string& dir,
                                            const std::string& options, const std::string& kind) {
  std::filesystem::create_directories(dir);
  const auto [status, out] = RunCommand(truckProgram + " start --kind " + kind + " --dir " + dir + " " + options);
  // The port line (0), then the path of the truck's serial line.
  const size_t line = out.find('\n') + 1;
  // Without a newline find gives npos, and adding 1 wraps it to 0, which is the line == 0 case.
  // From "0\n/tmp/x\n" line is 2 and the device is "/tmp/x".
  if (status != 0 || line == 0 || out.compare(line, 1, "/") != 0)
    return ::testing::AssertionFailure() << "the truck did not start: " << out;
  const std::string device = out.substr(line, out.find('\n', line) - line);
  const auto& loc = locations();
  std::filesystem::create_directories(loc.runtimeDir() + "/ports");
  // create_symlink fails on a name that exists, so a link from an earlier truck goes first.
  // Removing takes the link and not its target, and is no error when there is none.
  std::filesystem::remove(loc.runtimeDir() + "/ports/COM1");
  std::filesystem::create_symlink(device, loc.runtimeDir() + "/ports/COM1");
  UseCom1();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartCanTruck(const std::string& truckProgram, const std::string& kind,
                                         const std::string& dir, int* port) {
  std::filesystem::create_directories(dir);
  const auto [status, out] = RunCommand(truckProgram + " start --kind " + kind + " --dir " + dir);
  // atoi gives 0 for output that does not begin with a number, so an error text is caught by the
  // same check as a bad port.
  const int bus = std::atoi(out.c_str());
  if (status != 0 || bus <= 0) return ::testing::AssertionFailure() << "the truck did not start: " << out;
  // The stream is a temporary: the file is written and closed at the end of this statement, before
  // the caller can open the channel.
  std::ofstream(locations().systemDir() + "/kvxconf.ini", std::ios::trunc)
      << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus << "\n";
  if (port) *port = bus;
  return ::testing::AssertionSuccess();
}

void StopTruck(const std::string& truckProgram, const std::string& dir) {
  RunCommand(truckProgram + " stop --dir " + dir);
}

namespace {

// The display's test extension and the toolkit's connection to the display,
// looked up in the running program (the toolkit loads both), so that no
// header of the display's library (its macros) comes into the tests.
struct TestInput {
  using FakeFn = int (*)(void*, unsigned int, int, unsigned long);
  using MotionFn = int (*)(void*, int, int, int, unsigned long);
  using FlushFn = int (*)(void*);
  using CodeFn = unsigned char (*)(void*, unsigned long);
  using SymFn = unsigned long (*)(void*, unsigned char, int, int);
  using FocusFn = int (*)(void*, unsigned long, int, unsigned long);
  using GetFocusFn = int (*)(void*, unsigned long*, int*);
  using DisplayFn = void* (*)();
  using XDisplayFn = void* (*)(void*);
  using XidFn = unsigned long (*)(void*);
  template <class F>
  static F sym(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  }
  FakeFn key = sym<FakeFn>("XTestFakeKeyEvent");
  FakeFn button = sym<FakeFn>("XTestFakeButtonEvent");
  MotionFn motion = sym<MotionFn>("XTestFakeMotionEvent");
  FlushFn flush = sym<FlushFn>("XFlush");
  CodeFn keycode = sym<CodeFn>("XKeysymToKeycode");
  SymFn keysym = sym<SymFn>("XkbKeycodeToKeysym");
  FocusFn focus = sym<FocusFn>("XSetInputFocus");
  GetFocusFn getFocus = sym<GetFocusFn>("XGetInputFocus");
  DisplayFn gdkDisplay = sym<DisplayFn>("gdk_display_get_default");
  XDisplayFn xDisplay = sym<XDisplayFn>("gdk_x11_display_get_xdisplay");
  XidFn xid = sym<XidFn>("gdk_x11_window_get_xid");
  void* display() const {
    const bool all =
        key && button && motion && flush && keycode && keysym && focus && getFocus && gdkDisplay && xDisplay && xid;
    void* d = all ? gdkDisplay() : nullptr;
    return d ? xDisplay(d) : nullptr;
  }
  // The display's values of what is given: a press and a release, the left
  // button, the keyboard's focus falling back to the pointer's window, the
  // current time, and the keys Control_L, Shift_L, Alt_L and a.
  static constexpr int kPress = 1, kRelease = 0, kLeftButton = 1, kRevertToPointerRoot = 1;
  static constexpr unsigned long kNow = 0;
  static constexpr unsigned long kControl = 0xFFE3, kShift = 0xFFE1, kAlt = 0xFFE9, kA = 0x61;
};

const TestInput& testInput() {
  // Looked up at the first use and not at program load, when the toolkit may not be ready.
  static const TestInput input;
  return input;
}

// The top-level window under the pointer takes the keyboard, as a window
// manager gives it to the window that is clicked or typed into. The display
// runs none: the keyboard stays with the window that last took it (the
// toolkit gives it to a window the program raises), and a field clicked in
// another window then never gets the focus.
void KeyboardToWindowUnderPointer(const TestInput& in, void* display) {
  const w32::testing::display::Pointer p = w32::testing::display::pointer();
  if (void* top = p.widget ? w32::testing::display::toplevelWindow(p.widget) : nullptr)
    in.focus(display, in.xid(top), TestInput::kRevertToPointerRoot, TestInput::kNow);
}

// That many clicks at the screen point, once the display has the pointer there;
// false without the display's test extension.
bool ClickTimes(int x, int y, int count) {
  const TestInput& in = testInput();
  void* display = in.display();
  if (!display) return false;
  in.motion(display, -1, x, y, TestInput::kNow);
  in.flush(display);
  mfc::testing::WaitFor([&] { return w32::testing::display::pointerAt(x, y); });
  KeyboardToWindowUnderPointer(in, display);
  for (int i = 0; i < count; ++i) {
    in.button(display, TestInput::kLeftButton, TestInput::kPress, TestInput::kNow);
    in.button(display, TestInput::kLeftButton, TestInput::kRelease, TestInput::kNow);
  }
  in.flush(display);
  return true;
}

}  // namespace

void ClickAt(int x, int y) {
  if (!ClickTimes(x, y, 1)) mfc::testing::PointerClick(x, y);
}

void DoubleClickAt(int x, int y) {
  if (!ClickTimes(x, y, 2)) mfc::testing::PointerDoubleClick(x, y);
}

void KeyStroke(UINT vk, bool shift, bool ctrl, bool alt) {
  // The display's keys of the program's key codes: letters and digits are
  // their own, the rest by this table.
  static constexpr std::pair<UINT, unsigned long> kKeys[] = {
      {VK_RETURN, 0xFF0D}, {VK_ESCAPE, 0xFF1B}, {VK_TAB, 0xFF09},   {VK_BACK, 0xFF08}, {VK_DELETE, 0xFFFF},
      {VK_HOME, 0xFF50},   {VK_END, 0xFF57},    {VK_LEFT, 0xFF51},  {VK_UP, 0xFF52},   {VK_RIGHT, 0xFF53},
      {VK_DOWN, 0xFF54},   {VK_SPACE, 0x20},    {VK_PRIOR, 0xFF55}, {VK_NEXT, 0xFF56}};
  unsigned long sym = 0;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) sym = vk >= 'A' ? vk - 'A' + 'a' : vk;
  for (const auto& [code, keysym] : kKeys)
    if (code == vk) sym = keysym;
  const TestInput& in = testInput();
  void* display = in.display();
  const unsigned char code = display && sym ? in.keycode(display, sym) : 0;
  if (code == 0) {
    mfc::testing::KeyStroke(vk, shift, ctrl, alt);
    return;
  }
  std::vector<unsigned char> mods;
  if (shift) mods.push_back(in.keycode(display, TestInput::kShift));
  if (ctrl) mods.push_back(in.keycode(display, TestInput::kControl));
  if (alt) mods.push_back(in.keycode(display, TestInput::kAlt));
  for (unsigned char m : mods) in.key(display, m, TestInput::kPress, TestInput::kNow);
  in.key(display, code, TestInput::kPress, TestInput::kNow);
  in.key(display, code, TestInput::kRelease, TestInput::kNow);
  for (auto m = mods.rbegin(); m != mods.rend(); ++m) in.key(display, *m, TestInput::kRelease, TestInput::kNow);
  // Once the display has sent the key's events, the program handles them:
  // what the key opens (a menu and its grab) is up before the next key.
  w32::testing::display::sync();
  mfc::testing::Pump();
}

bool ClickOn(CWnd* control, int fromLeft) {
  if (!control || !control->IsWindowVisible()) return false;
  mfc::testing::Settle();
  const auto point = [&] {
    CRect r;
    control->GetWindowRect(&r);
    return CPoint(fromLeft < 0 ? r.CenterPoint().x : r.left + fromLeft, r.CenterPoint().y);
  };
  const TestInput& in = testInput();
  void* display = in.display();
  if (!display) {
    const CPoint p = point();
    mfc::testing::PointerClick(p.x, p.y);
    return true;
  }
  // The pointer is sent to the control's point, again where the control has
  // moved meanwhile, until the display has it over the control.
  CPoint sent(-1, -1);
  const bool over = mfc::testing::WaitFor([&] {
    const CPoint p = point();
    if (p != sent) {
      in.motion(display, -1, p.x, p.y, TestInput::kNow);
      in.flush(display);
      sent = p;
    }
    return w32::testing::display::pointerAt(p.x, p.y) && mfc::testing::PointerOver(control);
  });
  if (!over) return false;
  KeyboardToWindowUnderPointer(in, display);
  in.button(display, TestInput::kLeftButton, TestInput::kPress, TestInput::kNow);
  in.button(display, TestInput::kLeftButton, TestInput::kRelease, TestInput::kNow);
  in.flush(display);
  return true;
}

bool ClickControl(CWnd* parent, int id) { return ClickOn(mfc::testing::FindControl(parent, id)); }

std::string InputState(CWnd* control) {
  const TestInput& in = testInput();
  void* display = in.display();
  if (!display) return "no display";
  CRect r;
  if (control) control->GetWindowRect(&r);
  const w32::testing::display::Pointer p = w32::testing::display::pointer();
  void* top = p.widget ? w32::testing::display::toplevelWindow(p.widget) : nullptr;
  unsigned long keyboard = 0;
  int revert = 0;
  in.getFocus(display, &keyboard, &revert);
  char text[256];
  std::snprintf(text, sizeof text,
                "the control at %d,%d %dx%d; the pointer at %d,%d, %s the control; the keyboard with window 0x%lx "
                "(the top-level window under the pointer: 0x%lx); the focus %s",
                int(r.left), int(r.top), int(r.Width()), int(r.Height()), p.x, p.y,
                mfc::testing::PointerOver(control) ? "over" : "not over", keyboard, top ? in.xid(top) : 0ul,
                !CWnd::GetFocus()             ? "nowhere"
                : CWnd::GetFocus() == control ? "on the control"
                                              : "on another window");
  return text;
}

bool TypeText(const std::wstring& text, bool selectAll) {
  const TestInput& in = testInput();
  void* display = in.display();
  if (!display) {
    if (selectAll) mfc::testing::KeyStroke('A', false, true);
    mfc::testing::TypeKeys(text.c_str());
    return true;
  }
  // Each character's key, with Shift where the key gives it shifted.
  struct Stroke {
    unsigned char code;
    bool shift;
  };
  std::vector<Stroke> strokes;
  for (wchar_t c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    const unsigned long sym = static_cast<unsigned long>(c);  // the keysyms of printable ASCII are its codes
    const unsigned char code = in.keycode(display, sym);
    if (code == 0) return false;
    strokes.push_back({code, in.keysym(display, code, 0, 0) != sym});
  }
  KeyboardToWindowUnderPointer(in, display);
  auto down = [&](unsigned char code, bool pressed) {
    in.key(display, code, pressed ? TestInput::kPress : TestInput::kRelease, TestInput::kNow);
  };
  const unsigned char control = in.keycode(display, TestInput::kControl);
  const unsigned char shift = in.keycode(display, TestInput::kShift);
  if (selectAll) {
    down(control, true);
    down(in.keycode(display, TestInput::kA), true);
    down(in.keycode(display, TestInput::kA), false);
    down(control, false);
  }
  for (const Stroke& s : strokes) {
    if (s.shift) down(shift, true);
    down(s.code, true);
    down(s.code, false);
    if (s.shift) down(shift, false);
  }
  in.flush(display);
  return true;
}

BEGIN_MESSAGE_MAP(Answering, CWnd)
ON_MESSAGE(WM_APP + 7, &Answering::OnPing)
ON_WM_TIMER()
END_MESSAGE_MAP()

void Answering::Every(unsigned ms, std::function<bool()> step) {
  step_ = std::move(step);
  SetTimer(1, ms, nullptr);
}

void Answering::OnTimer(UINT_PTR id) {
  // step_ is empty while a step is running, so a timer message pumped by that step returns here
  // instead of entering it again.
  if (id != 1 || !step_) return;
  // Taken out first: the step may pump, and the timer fire again meanwhile.
  auto step = std::move(step_);
  // An unfinished step is put back only if the slot is still empty: a step that called Every()
  // itself has stored its successor there, and that one stays.
  if (step())
    KillTimer(1);
  else if (!step_)
    step_ = std::move(step);
}

LRESULT Answering::OnPing(WPARAM, LPARAM) {
  ++answered;
  return 0;
}

// Call it from a thread other than the window's: the loop sleeps without pumping, so on the
// window's own thread the message could not be handled.
bool Answering::AnswersWithin(int ms) {
  // Read before posting, since the window may answer before PostMessage returns.
  const int before = answered;
  PostMessage(WM_APP + 7);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (answered == before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return answered > before;
}

bool WaitForRowShown(CListCtrl& list, int row, int timeoutMs) {
  return mfc::testing::WaitFor(
      [&] {
        CRect item, client;
        list.GetClientRect(&client);
        // The height must fit entirely but the width need only overlap, as a row can be wider than
        // the list. With a client area of 0 to 100, a row from 90 to 110 is not yet shown.
        return list.GetItemRect(row, &item, LVIR_BOUNDS) && item.top >= client.top && item.bottom <= client.bottom &&
               item.left < client.right && item.right > client.left;
      },
      timeoutMs);
}

}  // namespace shelltest

namespace {
// The locations are set before the Win32 layer first reads them.
const bool g_ready = (shelltest::locations(), true);
}  // namespace

// Defined after g_ready on purpose: objects of one source file are constructed in order, so the
// locations are set before this constructor runs.
COrefieldApp theApp;

bool shelltest::StartProgram(const std::string& root) {
  // Scripting comes first so that message boxes raised during InitInstance are already handled by
  // the script.
  Script();
  theApp.m_modulePath = std::wstring(ToCString(root + "/Veltrane").GetString());
  return theApp.InitInstance();
}

namespace {
// Registered at load, but SetUp runs once the tests are started, ahead of the first one. The test
// framework owns the object and deletes it.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    mfc::testing::InitGui();
    if (const char* dir = std::getenv("TRUCKSHELL_ARTEFACT_DIR")) artefacts_.emplace("MFC_ARTEFACT_DIR", dir);
  }

 private:
  // A member, so that the setting outlasts SetUp; empty when the variable is unset.
  std::optional<w32::testing::ScopedEnv> artefacts_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}  // namespace
