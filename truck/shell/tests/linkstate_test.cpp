// The link type across the main menu's commands, in one run of the main
// frame against the `truck` program on a pseudo-terminal (the plain serial
// port COM1): a dialog that sets a link state of its own (a module dialog
// over the USB adapter) is opened from the menu with the keyboard and left,
// and then the connects of the vehicle manager on that port are chosen the
// same way: each must reach the truck as the serial vehicle manager that it
// is, with no message. Every dialog is followed by both connects.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <truck/LinkGlobals.h>

#include "shell_env.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

extern COrefieldApp theApp;

using namespace mfc::testing;
using shelltest::Texts;

namespace {

// What a command prints, and its exit status.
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

// A key of the menu walk: a letter with Alt, or a plain key.
struct Key {
  UINT vk;
  bool alt = false;
};

class LinkState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program = new w32::testing::TempDir("truckshell-linkstate");
    truckDir = program->root().string() + "/truck";
    std::filesystem::create_directories(truckDir);
    // The vehicle manager of a model 1038 truck behind a terminal.
    const auto [status, out] = RunCommand(std::string(TRUCK_PROGRAM) + " start --kind vm --dir " + truckDir);
    ASSERT_EQ(status, 0) << out;
    const size_t line = out.find("/dev/");
    ASSERT_NE(line, std::string::npos) << out;
    const std::string device = out.substr(line, out.find('\n', line) - line);
    const auto& loc = shelltest::locations();
    std::filesystem::create_directories(loc.runtimeDir() + "/ports");
    std::filesystem::remove(loc.runtimeDir() + "/ports/COM1");
    std::filesystem::create_symlink(device, loc.runtimeDir() + "/ports/COM1");
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corlund\\Veltrane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const char port[] = "COM1";
    RegSetValueExA(key, "CommPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
    RegCloseKey(key);
    shelltest::Script();
    theApp.m_modulePath = std::wstring(ToCString(program->root().string() + "/Veltrane").GetString());
    ASSERT_TRUE(theApp.InitInstance());
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    RunCommand(std::string(TRUCK_PROGRAM) + " stop --dir " + truckDir);
    delete program;
  }
  void SetUp() override {
    shelltest::Script();
    // The module dialogs find no module here: every question of theirs is
    // answered Cancel, so that each ends after its first attempt.
    SetDefaultAnswer(IDCANCEL);
  }

  static CMainFrame* frame() { return g_MainFrame; }

  // The keys typed where the main frame has the keyboard.
  static void Type(const std::vector<Key>& keys) {
    CRect view;
    ASSERT_TRUE(WaitFor([&] {
      frame()->m_wndView.GetWindowRect(view);
      return view.Width() > 0 && view.Height() > 0;
    }));
    PointerClick(view.CenterPoint().x, view.CenterPoint().y);  // the frame takes the keyboard
    for (const Key& k : keys) KeyStroke(k.vk, false, false, k.alt);
  }

  static inline w32::testing::TempDir* program = nullptr;
  static inline std::string truckDir;
};

// Down n times, then Enter.
std::vector<Key> Item(std::vector<Key> keys, int downs) {
  for (int i = 0; i < downs; ++i) keys.push_back({VK_DOWN});
  keys.push_back({VK_RETURN});
  return keys;
}

// Alt+O opens "ORDAVEL"; two Right keys move to "Other Software".
const std::vector<Key> kOther = {{'O', true}, {VK_RIGHT}, {VK_RIGHT}};

struct Setter {
  const wchar_t* name;
  std::vector<Key> keys;
  int commType;  // the link state the dialog sets
};

std::vector<Key> Apm(std::vector<Key> more) {
  auto k = kOther;
  k.push_back({VK_RIGHT});  // "APM" opens
  k.insert(k.end(), more.begin(), more.end());
  return k;
}

// Alt+N opens "Connect To Vornak Truck"; Left moves to "ORDAVEL".
const std::vector<Key> kOrdavel = {{'N', true}, {VK_LEFT}};

// The dialogs that set a link state of their own. Quaybox Software is the
// one a technician met; the USB adapter's module dialogs (MOSKIN, UPM) and
// the translator board's (VDPT) follow.
const Setter kSetters[] = {
    {L"Other Software > APM > Quaybox Software", Item(Apm({}), 0), 3},
    {L"ORDAVEL > MOSKIN", Item(kOrdavel, 1), 4},
    {L"ORDAVEL > UPM", Item(kOrdavel, 2), 4},
    {L"ORDAVEL > VDPT Translator Board Software", Item(kOrdavel, 3), 2},
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST_F(LinkState, EveryConnectStartsFromTheLinkOfItsTruck) {
  // A dialog that stays open is left with Escape, as a person leaves it; the
  // timer runs inside its modal loop.
  shelltest::Answering closer;
  ASSERT_TRUE(closer.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), frame(), 0x7A7B));
  int step = 0;
  for (const Setter& setter : kSetters) {
    SCOPED_TRACE(Narrow(setter.name));
    shelltest::Script();
    SetDefaultAnswer(IDCANCEL);
    g_commType = 0;
    CDialog* escaped = nullptr;
    closer.Every(200, [&] {
      CDialog* open = ActiveModalDialog();
      if (open && open != escaped && open->IsWindowVisible()) {
        escaped = open;
        SaveScreenshot(open, L"linkstate_setter_" + std::to_wstring(step));
        KeyStroke(VK_ESCAPE);
      }
      return false;
    });
    Type(setter.keys);
    ASSERT_TRUE(WaitFor([&] { return g_commType == setter.commType && ActiveModalDialog() == nullptr; }, 60000))
        << "link state " << g_commType;
    closer.KillTimer(1);
    Pump(100);

    // Connect To Truck > All Other Trucks, and Connect To Vornak Truck > All
    // Other Vornak Trucks (the same connect): the truck setup shows the truck.
    const std::vector<std::vector<Key>> connects = {Item({{'T', true}}, 5), Item({{'N', true}}, 2)};
    for (const std::vector<Key>& connect : connects) {
      shelltest::Script();
      std::wstring serial, model;
      bool shown = false;
      OnDialog(IDD_TRUCK_SETUP, [&](CDialog& d) {
        shown = true;
        serial = GetText(&d, IDC_TS_SERIAL);
        model = GetText(&d, IDC_TS_SOFTWARE_MODEL);
        SaveScreenshot(&d, L"linkstate_truck_setup_" + std::to_wstring(step));
        PointerClick(&d, IDC_TS_EXIT);
      });
      Type(connect);
      EXPECT_TRUE(WaitFor([&] { return shown && ActiveModalDialog() == nullptr; }, 60000)) << "no truck setup";
      EXPECT_EQ(serial, L"12345");
      EXPECT_EQ(model, L"1038");
      EXPECT_TRUE(g_commType == 1 || g_commType == 2) << g_commType;
      for (const auto& text : Texts()) ADD_FAILURE() << "message: " << Narrow(text);
      ++step;
    }
  }
  closer.DestroyWindow();
}

}  // namespace
