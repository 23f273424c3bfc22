#include "shell_env.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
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

std::string Narrow(const std::wstring& text) { return std::string(CT2A(text.c_str())); }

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

std::pair<int, int> PartOf(const char* variable) {
  const char* text = std::getenv(variable);
  int k = 0, n = 1;
  if (text && std::sscanf(text, "%d/%d", &k, &n) == 2 && n > 0 && k >= 0 && k < n) return {k, n};
  return {0, 1};
}

void UseCom1() {
  HKEY key;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corlund\\Veltrane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const char port[] = "COM1";
  RegSetValueExA(key, "CommPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
  RegCloseKey(key);
}

::testing::AssertionResult StartTruckOnCom1(const std::string& truckProgram, const std::string& dir,
                                            const std::string& options, const std::string& kind) {
  std::filesystem::create_directories(dir);
  const auto [status, out] = RunCommand(truckProgram + " start --kind " + kind + " --dir " + dir + " " + options);
  // The port line (0), then the path of the truck's serial line.
  const size_t line = out.find('\n') + 1;
  if (status != 0 || line == 0 || out.compare(line, 1, "/") != 0)
    return ::testing::AssertionFailure() << "the truck did not start: " << out;
  const std::string device = out.substr(line, out.find('\n', line) - line);
  const auto& loc = locations();
  std::filesystem::create_directories(loc.runtimeDir() + "/ports");
  std::filesystem::remove(loc.runtimeDir() + "/ports/COM1");
  std::filesystem::create_symlink(device, loc.runtimeDir() + "/ports/COM1");
  UseCom1();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartCanTruck(const std::string& truckProgram, const std::string& kind,
                                         const std::string& dir, int* port) {
  std::filesystem::create_directories(dir);
  const auto [status, out] = RunCommand(truckProgram + " start --kind " + kind + " --dir " + dir);
  const int bus = std::atoi(out.c_str());
  if (status != 0 || bus <= 0) return ::testing::AssertionFailure() << "the truck did not start: " << out;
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
// looked up in the running program (the toolkit loads both).
struct TestInput {
  using KeyFn = int (*)(Display*, unsigned int, Bool, unsigned long);
  using ButtonFn = int (*)(Display*, unsigned int, Bool, unsigned long);
  using MotionFn = int (*)(Display*, int, int, int, unsigned long);
  using DisplayFn = void* (*)();
  using XDisplayFn = Display* (*)(void*);
  using XidFn = unsigned long (*)(void*);
  template <class F>
  static F sym(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  }
  KeyFn key = sym<KeyFn>("XTestFakeKeyEvent");
  ButtonFn button = sym<ButtonFn>("XTestFakeButtonEvent");
  MotionFn motion = sym<MotionFn>("XTestFakeMotionEvent");
  DisplayFn gdkDisplay = sym<DisplayFn>("gdk_display_get_default");
  XDisplayFn xDisplay = sym<XDisplayFn>("gdk_x11_display_get_xdisplay");
  XidFn xid = sym<XidFn>("gdk_x11_window_get_xid");
  Display* display() const {
    void* d = key && button && motion && gdkDisplay && xDisplay && xid ? gdkDisplay() : nullptr;
    return d ? xDisplay(d) : nullptr;
  }
};

const TestInput& testInput() {
  static const TestInput input;
  return input;
}

}  // namespace

void ClickAt(int x, int y) {
  const TestInput& in = testInput();
  Display* display = in.display();
  if (!display) {
    mfc::testing::PointerClick(x, y);
    return;
  }
  in.motion(display, -1, x, y, CurrentTime);
  XFlush(display);
  mfc::testing::WaitFor([&] { return w32::testing::display::pointerAt(x, y); });
  in.button(display, Button1, True, CurrentTime);
  in.button(display, Button1, False, CurrentTime);
  XFlush(display);
}

bool TypeText(const std::wstring& text, bool selectAll) {
  const TestInput& in = testInput();
  Display* display = in.display();
  if (!display) {
    if (selectAll) mfc::testing::KeyStroke('A', false, true);
    mfc::testing::TypeKeys(text.c_str());
    return true;
  }
  // Each character's key, with Shift where the key gives it shifted.
  struct Stroke {
    KeyCode code;
    bool shift;
  };
  std::vector<Stroke> strokes;
  for (wchar_t c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    const KeySym sym = KeySym(c);  // the keysyms of printable ASCII are its codes
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    strokes.push_back({code, shift});
  }
  // The top-level window under the pointer takes the keyboard.
  const w32::testing::display::Pointer p = w32::testing::display::pointer();
  if (void* top = p.widget ? w32::testing::display::toplevelWindow(p.widget) : nullptr)
    XSetInputFocus(display, Window(in.xid(top)), RevertToPointerRoot, CurrentTime);
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
  auto press = [&](KeyCode code) {
    in.key(display, code, True, CurrentTime);
    in.key(display, code, False, CurrentTime);
  };
  if (selectAll) {
    in.key(display, control, True, CurrentTime);
    press(XKeysymToKeycode(display, XK_a));
    in.key(display, control, False, CurrentTime);
  }
  for (const Stroke& s : strokes) {
    if (s.shift) in.key(display, shiftKey, True, CurrentTime);
    press(s.code);
    if (s.shift) in.key(display, shiftKey, False, CurrentTime);
  }
  XFlush(display);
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
  if (id != 1 || !step_) return;
  // Taken out first: the step may pump, and the timer fire again meanwhile.
  auto step = std::move(step_);
  if (step())
    KillTimer(1);
  else if (!step_)
    step_ = std::move(step);
}

LRESULT Answering::OnPing(WPARAM, LPARAM) {
  ++answered;
  return 0;
}

bool Answering::AnswersWithin(int ms) {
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

COrefieldApp theApp;

bool shelltest::StartProgram(const std::string& root) {
  Script();
  theApp.m_modulePath = std::wstring(ToCString(root + "/Veltrane").GetString());
  return theApp.InitInstance();
}

namespace {
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    mfc::testing::InitGui();
    if (const char* dir = std::getenv("TRUCKSHELL_ARTEFACT_DIR")) artefacts_.emplace("MFC_ARTEFACT_DIR", dir);
  }

 private:
  std::optional<w32::testing::ScopedEnv> artefacts_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}  // namespace
