#pragma once
// Test surroundings for code that opens KVX channels through the real
// libkvxwin.so: every Windows location (shared channel table, events, system
// folder with kvxconf.ini, registry) points into a fresh temporary folder, set
// before the library is first loaded.

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace kvxtest {

inline const std::string& stateDir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/tarnix-test-XXXXXX";
        std::string d = mkdtemp(pattern);
        for (const char* sub : {"/run", "/system", "/registry", "/appdata"})
            std::system(("mkdir -p '" + d + sub + "'").c_str());
        setenv("W32_RUNTIME_DIR", (d + "/run").c_str(), 1);
        setenv("W32_SYSTEM_DIR", (d + "/system").c_str(), 1);
        setenv("W32_REGISTRY_DIR", (d + "/registry").c_str(), 1);
        setenv("W32_APPDATA", (d + "/appdata").c_str(), 1);
        static std::string removeAtExit = "rm -rf '" + d + "'";
        std::atexit([] { std::system(removeAtExit.c_str()); });
        return d;
    }();
    return dir;
}

// Replaces kvxconf.ini in the system folder.
inline void writeConfig(const std::string& text)
{
    std::ofstream(stateDir() + "/system/kvxconf.ini", std::ios::trunc) << text;
}

// Set before main, so that nothing reads the locations earlier.
inline const bool g_StateReady = !stateDir().empty();

} // namespace kvxtest
