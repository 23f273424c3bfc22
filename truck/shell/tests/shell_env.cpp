#include "shell_env.h"

#include <gtest/gtest.h>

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
