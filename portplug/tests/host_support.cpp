#include "host_support.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <canadapters/control.hpp>
#include <w32/testing.h>

namespace porthost {

namespace {

// Every Windows location in a fresh folder, set before anything reads them.
const std::string& state_dir() { return w32::testing::processLocations("portplug-test").root(); }

// The initializer calls state_dir() during static initialization, so the folder is set before main
// runs.
[[maybe_unused]] const bool g_ready = !state_dir().empty();

} // namespace

std::string plugin_path(const std::string& target) { return std::string(PORTPLUG_DIR) + "/lib" + target + ".so"; }

const PortApi* load_plugin(const std::string& target)
{
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<PortApi>> loaded;
    std::lock_guard g(lock);
    // A failed load leaves no entry here, so a later call for the same target tries again.
    if (auto it = loaded.find(target); it != loaded.end())
        return it->second.get();
    // The plug-ins export the same names, and RTLD_LOCAL keeps them apart. RTLD_NOW makes an
    // unresolved symbol fail here, not at a first call.
    void* dl = dlopen(plugin_path(target).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl)
        return nullptr;
    auto api = std::make_unique<PortApi>();
    bool ok = true;
    auto sym = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(dl, name));
        ok = ok && fn;
    };
    sym(api->libraryInit, "canPortLibraryInit");
    sym(api->open, "canPortOpen");
    sym(api->close, "canPortClose");
    sym(api->bitrateSet, "canPortBitrateSet");
    sym(api->echo, "canPortEcho");
    sym(api->busOn, "canPortGoBusOn");
    sym(api->busOff, "canPortGoBusOff");
    sym(api->write, "canPortWrite");
    sym(api->read, "canPortRead");
    sym(api->setReadHandle, "canPortSetReadHandle");
    sym(api->openFilter, "canPortOpenFilter");
    sym(api->setNodeIdFilter, "canPortSetNodeIDFilter");
    sym(api->closeFilter, "canPortCloseFilter");
    if (!ok)
        return nullptr;
    return (loaded[target] = std::move(api)).get();
}

namespace {

std::unique_ptr<canbus::Bus> g_bus;

void start_bus()
{
    g_bus = std::make_unique<canbus::Bus>();
    if (!g_bus->start(0))
        std::abort();
    std::string ini;
    for (const char* name : {"CHAN00", "CHAN01", "CHAN02", "CHAN03", "CHAN04", "CHAN05", "CHAN100"})
        ini += std::string("[") + name +
               "]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(g_bus->port()) + "\n";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // plug-in can read it.
    std::ofstream(state_dir() + "/system/kvxconf.ini", std::ios::trunc) << ini;
    canadapters::set_bus_port(g_bus->port());
}

} // namespace

canbus::Bus& bus()
{
    if (!g_bus)
        start_bus();
    return *g_bus;
}

canbus::Bus& new_bus()
{
    // The old bus is destroyed before its successor is built; start_bus() alone would build the
    // new one first.
    g_bus.reset();
    start_bus();
    return *g_bus;
}

Read read_frame(const PortApi& api, int port, int wait_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    Read r;
    for (;;) {
        r.rc = api.read(port, &r.id, r.data, &r.length, &r.type);
        // The deadline is checked after the read, so wait_ms = 0 still makes one attempt.
        if (r.rc == 0 || std::chrono::steady_clock::now() >= deadline)
            return r;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

canbus::Frame make_frame(std::uint32_t id, int type, int dlc, std::uint8_t seed)
{
    canbus::Frame f;
    f.id = id;
    // Bit 0 of type is remote and bit 1 is extended, so type 3 sets both.
    f.remote = (type & 1) != 0;
    f.extended = (type & 2) != 0;
    f.dlc = static_cast<std::uint8_t>(dlc);
    if (!f.remote)
        for (int i = 0; i < dlc; ++i)
            f.data[i] = static_cast<std::uint8_t>(seed + 0x11 * (i + 1));
    return f;
}

int type_of(const canbus::Frame& f) { return (f.remote ? 1 : 0) | (f.extended ? 2 : 0); }

} // namespace porthost
