// The boot loaders of the simulated brand-family truck:
// - the module boot loaders of the vehicle manager (4), armrest (8) and
//   operator display (12): entered through the boot-entry signature (the
//   truck calls enterModule), a write and a read address pointer, memories
//   for the three regions; command 0x10 leaves the boot loader once the
//   closing byte (the last byte of region 2) was written by the one-byte
//   command 0x11, and otherwise only resets the pointers. A module is one
//   device with one receiver: its boot loader reads through the receiver of
//   the module's software (takeModuleFrame), so that a command sent after
//   the boot entry always finds the module in its boot loader;
// - on an attachment of its own to the simulated bus, the amplifier boot
//   loader on 0x7B0 (answers on 0x7B4) of the traction
//   amplifier (2), slave (3), lift amplifier (5) and hydraulic control (9):
//   connect by device byte, RAM and flash per amplifier; executing a routine
//   loaded with the length of an erase routine erases the flash, executing
//   after the block address was written programs one block from the RAM
//   buffer (the hydraulic control takes the address's high byte first).
// The simulator keeps its own decoding of the frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <canbus/node.h>

namespace trucksim {

class BrandBootLoaders {
public:
    // The amplifiers present (2, 3, 5, 9) and the modules (4, 8, 12).
    explicit BrandBootLoaders(std::set<std::uint8_t> nodes);
    ~BrandBootLoaders();
    bool start(std::uint16_t busPort);
    void stop();

    // --- modules ----------------------------------------------------------------
    void enterModule(std::uint8_t node);
    // The identifiers a module's boot loader reads: its boot identifier and
    // the three after it (none for a module that is not present).
    std::vector<std::uint32_t> moduleReads(std::uint8_t node) const;
    // A frame the module received, handed over by its receiver before its
    // software sees it (on that receiver's thread): true when the boot
    // loader took it (the module is in its boot loader and the frame is on
    // its identifiers).
    bool takeModuleFrame(std::uint8_t node, const canbus::Frame& f);
    bool inBoot(std::uint8_t node) const;
    int bootEntries(std::uint8_t node) const;
    // Regions 1 (0x240 to 0x10000), 2 (1024 bytes at 0xF00000), 3 (14 at 0x300000).
    std::vector<std::uint8_t> region(std::uint8_t node, int region) const;
    void setRegion(std::uint8_t node, int region, std::vector<std::uint8_t> bytes);
    // Data bytes written outside the three regions.
    int strayWrites(std::uint8_t node) const;
    // Called (on the simulator's thread) when a module leaves its boot loader.
    std::function<void(std::uint8_t node)> onLeave;

    // --- amplifiers -------------------------------------------------------------
    std::vector<std::uint8_t> flash(std::uint8_t node) const; // 0x40000 bytes
    void setFlash(std::uint8_t node, std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    int erases(std::uint8_t node) const;
    int programs(std::uint8_t node) const; // blocks programmed
    std::string accessText() const; // the last one received

    // --- faults and records -----------------------------------------------------
    // Answers left before the boot loaders fall silent (-1: no limit).
    std::atomic<long> answersLeft{-1};
    // Module data requests are answered with this many bytes (8 normally).
    std::atomic<int> moduleReadLength{8};
    // Amplifier read answers carry this many bytes after the command (7 normally).
    std::atomic<int> ampReadLength{7};
    // The unprotect routine's execute is not answered (once).
    std::atomic<bool> ignoreUnprotect{false};
    std::atomic<long> answers{0};

private:
    struct Module;
    struct Amp;
    void serve();
    void onFrame(const canbus::Frame& f);
    void onModule(Module& m, const canbus::Frame& f);
    void onAmp(const canbus::Frame& f);
    bool answer(std::uint32_t id, std::initializer_list<std::uint8_t> data);
    bool answer(std::uint32_t id, const std::uint8_t* data, int length);

    mutable std::mutex m_;
    std::map<std::uint8_t, Module*> modules_;
    std::map<std::uint8_t, Amp*> amps_;
    Amp* connected_ = nullptr;
    std::string accessText_;
    canbus::Node bus_;
    std::mutex sendM_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace trucksim
