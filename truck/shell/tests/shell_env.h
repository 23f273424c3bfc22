// The test program's locations (registry, runtime and system folders in one
// temporary root), the application object and the windowed environment.
#pragma once

#include <afxwin.h>
#include <mfc_testing.h>

#include <string>

#include <w32/testing.h>

namespace shelltest {

const w32::testing::IsolatedLocations& locations();
// Scripted message boxes from a clean start.
void Script();
// The texts of the message boxes shown since Script().
std::vector<std::wstring> Texts();

}  // namespace shelltest
