// The windowed pallet tests' environment: the toolkit started once, the
// screenshots written into the artefact folder, the test locations made
// before the first case, and a byte pattern for images.
#pragma once

#include <mfc_testing.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pallet_env.h"

namespace pallettest {

inline const bool g_locationsReady = (locations(), true);

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    mfc::testing::InitGui();
    if (const char* dir = std::getenv("TRUCKPALLET_ARTEFACT_DIR")) setenv("MFC_ARTEFACT_DIR", dir, 1);
  }
};
inline ::testing::Environment* const g_guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

inline std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 31 + seed) ^ (i >> 7));
  return v;
}

}  // namespace pallettest
