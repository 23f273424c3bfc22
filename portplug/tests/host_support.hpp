// The conformance host: loads a port plug-in by its file and calls its 13
// exports, in surroundings of its own (every Windows location in a temporary
// folder, kvxconf.ini with CHAN00 to CHAN05 and CHAN100 on an in-process simulated bus,
// the adapter stand-ins attached to the same bus).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <canbus/bus.h>
#include <canbus/frame.h>
#include <canbus/node.h>
#include <windows.h>

namespace porthost {

// The 13 exports of one plug-in.
struct PortApi {
    int (*libraryInit)();
    int (*open)(int, int*);
    int (*close)(int);
    int (*bitrateSet)(int, int);
    int (*echo)(int, int);
    int (*busOn)(int);
    int (*busOff)(int);
    int (*write)(int, unsigned, const void*, int, int);
    int (*read)(int, unsigned*, void*, int*, int*);
    int (*setReadHandle)(int, HANDLE);
    int (*openFilter)(int);
    int (*setNodeIdFilter)(int, int);
    int (*closeFilter)(int);
};

// The file of a plug-in target ("PortPlug_PCAN") in the build.
std::string plugin_path(const std::string& target);
// Loads it once per process and keeps it; null when it or an export is missing.
const PortApi* load_plugin(const std::string& target);

// The process's bus (started at first use, with CHAN00 to CHAN05 in
// kvxconf.ini and the adapters pointed at it).
canbus::Bus& bus();
// Replaces it with a fresh one, so that no frame of an earlier case is still
// on its way. Every port and node must be closed.
canbus::Bus& new_bus();

// A frame read from a port.
struct Read {
    int rc = 0;
    unsigned id = 0;
    unsigned char data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}; // what no read wrote
    int length = -1;
    int type = -1;
};

// Reads until a frame comes or wait_ms have passed (polling, for frames in
// flight on the bus).
Read read_frame(const PortApi& api, int port, int wait_ms = 2000);

canbus::Frame make_frame(std::uint32_t id, int type, int dlc, std::uint8_t seed = 0);
int type_of(const canbus::Frame& f);

// An auto-reset event of the Win32 layer, closed at the end of the scope.
struct Event {
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
    bool wait(DWORD ms) const { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
};

} // namespace porthost
