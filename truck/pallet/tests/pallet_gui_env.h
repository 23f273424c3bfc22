// The window tests of the pallet dialogs: the toolkit started once, the
// screenshots written where TRUCKPALLET_ARTEFACT_DIR says, and the program
// object the dialogs expect, defined once in pallet_gui_env.cpp, which the
// program of these tests holds.
#pragma once

#include <afxwin.h>
#include <mfc_testing.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pallet_env.h"
#include "truck/shell/App.h"

extern COrefieldApp theApp;

namespace pallettest {

// Every location in the test's temporary folder before anything reads one.
inline const bool g_locationsReady = (locations(), true);

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    mfc::testing::InitGui();
    if (const char* dir = std::getenv("TRUCKPALLET_ARTEFACT_DIR")) artefacts_.emplace("MFC_ARTEFACT_DIR", dir);
  }

 private:
  std::optional<w32::testing::ScopedEnv> artefacts_;
};
inline ::testing::Environment* const g_guiEnv = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

inline std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 31 + seed) ^ (i >> 7));
  return v;
}

}  // namespace pallettest
