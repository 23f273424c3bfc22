// The diagnostics table that a vehicle manager's software keeps in its
// memory: a builder of tables (events section, wire-guidance section, signal
// pages), their installation into a simulated VM, and memory values that
// change at every read (a heartbeat, an encoder), as a live truck's do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trucksim {

class VmModel;

struct DiagEntry {
    std::string text; // "I|Horn|On|Off|12V|0V|C12|"
    std::uint16_t address = 0;
    std::uint8_t mask = 0xFF;
};

struct DiagPage {
    std::string name;
    std::vector<DiagEntry> entries;
    bool withEnd = true; // the one-character text that ends the page
};

struct DiagEvents {
    std::uint16_t tableAddress = 0; // 0: no section
    std::uint8_t recordSize = 5;
    std::uint16_t countAddress = 0;
    std::uint16_t bitmapAddress = 0;
};

// The 27 addresses of the wire-guidance section in table order (the mask
// bytes at their places).
struct DiagWire {
    std::uint16_t installedAddress = 0; // 0: no section
    std::uint8_t installedMask = 0x01;
    std::uint16_t major = 0, minor = 0, steerEncoder = 0, steerAngle = 0, steerCurrent = 0, autoSwitch = 0;
    std::uint8_t autoMask = 0x01;
    std::uint16_t status = 0, heartbeat = 0, traction = 0, velocity = 0;
    std::uint16_t sensors[6] = {};
    std::uint16_t upper = 0, lower = 0, headingAvg = 0, headingPlus = 0, headingMinus = 0;
    std::uint16_t distanceAvg = 0, distancePlus = 0, distanceMinus = 0, codes = 0;
    // Gives every address a place from base up (two bytes each).
    void placeFrom(std::uint16_t base);
};

struct DiagTableBuilder {
    DiagEvents events;
    DiagWire wire;
    std::vector<DiagPage> pages;
    std::vector<std::uint8_t> tail; // raw bytes after the pages, before the end marker

    // The table at address A: the end word E, the sections and pages, 'Z' at E
    // and one zero byte after it.
    std::vector<std::uint8_t> bytes(std::uint16_t address) const;
    // What the reader's block holds: the E - A bytes from A + 2.
    std::vector<std::uint8_t> block() const;
};

void InstallDiagTable(VmModel& vm, const std::vector<std::uint8_t>& table, std::uint16_t address);

// Makes the byte at address step by `step` every time the serial protocol
// reads it (chained with any earlier hook).
void ChangeOnEveryRead(VmModel& vm, std::uint16_t address, std::uint8_t step = 1);

} // namespace trucksim
