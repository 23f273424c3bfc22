#include "shell_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "truck/shell/App.h"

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

}  // namespace shelltest

namespace {
// The locations are set before the Win32 layer first reads them.
const bool g_ready = (shelltest::locations(), true);
}  // namespace

COrefieldApp theApp;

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
