#pragma once
// Every Windows location of the test program in a fresh temporary folder, set
// before the Win32 layer first reads them; serial ports are links in its
// ports/ folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace linktest {

inline const std::string& stateDir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/trucklink-test-XXXXXX";
        std::string d = mkdtemp(pattern);
        for (const char* sub : {"/run/ports", "/system", "/registry", "/appdata"})
            std::filesystem::create_directories(d + sub);
        setenv("W32_RUNTIME_DIR", (d + "/run").c_str(), 1);
        setenv("W32_SYSTEM_DIR", (d + "/system").c_str(), 1);
        setenv("W32_REGISTRY_DIR", (d + "/registry").c_str(), 1);
        setenv("W32_APPDATA", (d + "/appdata").c_str(), 1);
        static std::string removeAtExit = d;
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
        return d;
    }();
    return dir;
}

// \\.\<name> opens the terminal device.
inline void linkPort(const std::string& name, const std::string& device)
{
    const std::string link = stateDir() + "/run/ports/" + name;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(device, link);
}

inline const bool g_stateReady = !stateDir().empty();

} // namespace linktest
