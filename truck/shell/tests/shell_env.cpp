#include "shell_env.h"

#include <gtest/gtest.h>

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
    if (const char* dir = std::getenv("TRUCKSHELL_ARTEFACT_DIR")) setenv("MFC_ARTEFACT_DIR", dir, 1);
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}  // namespace
