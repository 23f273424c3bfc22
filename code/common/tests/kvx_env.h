#pragma once
// Test surroundings for code that opens KVX channels through the real
// libkvxwin.so: every Windows location (shared channel table, events, system
// folder with kvxconf.ini, registry) points into a fresh temporary folder, set
// before the library is first loaded.

#include <fstream>
#include <string>

#include <w32/testing.h>

namespace kvxtest {

inline const std::string& stateDir() { return w32::testing::processLocations("tarnix-test").root(); }

// Replaces kvxconf.ini in the system folder.
inline void writeConfig(const std::string& text)
{
    std::ofstream(stateDir() + "/system/kvxconf.ini", std::ios::trunc) << text;
}

// Set before main, so that nothing reads the locations earlier.
inline const bool g_StateReady = !stateDir().empty();

} // namespace kvxtest
