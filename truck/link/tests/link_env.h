#pragma once
// Every Windows location of the test program in a fresh temporary folder, set
// before the Win32 layer first reads them; serial ports are links in its
// ports/ folder.
#include <filesystem>
#include <string>

#include <w32/testing.h>

namespace linktest {

inline const std::string& stateDir()
{
    static const std::string dir = [] {
        const auto& locations = w32::testing::processLocations("trucklink-test");
        std::filesystem::create_directories(locations.runtimeDir() + "/ports");
        return locations.root();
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
