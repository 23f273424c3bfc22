// A simulated KVX PCI card: the bridge (kind 0 with its EEPROM engine and
// identification bytes, or kind 1 with a three-wire serial EEPROM), and up to
// four SJA1000 controllers in PeliCAN mode behind it. The driver reaches it only
// through 8- and 32-bit accesses to its two memory ranges; every access is
// logged. Frames sent by a controller go to the simulated CAN bus, frames of the
// bus enter its receive FIFO.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <canbus/frame.h>
#include "kmdf/pci_backend.h"

namespace pcicard {

// How a transmission request ends.
enum class TxMode { immediate, held, never };

struct ControllerOptions {
    bool fitted = false;
    bool refuse_reset = false; // mode bit 0 can never be set (the controller stays operating)
    bool stuck_in_reset = false; // mode bit 0 can never be cleared
    TxMode tx = TxMode::immediate;
    unsigned fifo_bytes = 64; // receive FIFO size, as in the chip
};

struct Options {
    std::uint32_t bar0_length = 4096; // 128 selects bridge kind 1; anything else is kind 0
    std::uint8_t bus_number = 0;
    std::uint8_t slot = 0;
    std::uint32_t serial = 0; // kind 0: EEPROM bytes 0x80-0x83; kind 1: words 0x44, 0x45
    std::array<std::uint8_t, 4> id_bytes{0x55, 0xAA, 0x01, 0x11}; // kind 0, BAR1 offsets 0, 4, 8, 16
    unsigned eeprom_busy_polls = 3; // kind 0: reads of 0x24 that still show busy
    bool eeprom_never_ready = false; // kind 0: the engine never finishes
    std::array<ControllerOptions, 4> controllers{};
    bool log_accesses = true; // a long-running host turns the access log off
    std::size_t sent_kept = 65536; // sent() keeps the last this many frames
};

struct Access {
    int bar; // 0 bridge, 1 controllers
    std::uint32_t offset;
    int width; // 8 or 32
    bool write;
    std::uint32_t value;
    bool operator==(const Access&) const = default;
};

// How long frame f takes on the wire at the bit rate of bus timing registers
// btr0 and btr1 (a 16 MHz oscillator; never faster than 1 Mbit/s, the fastest
// bus): start of frame to the end of the interframe space, without stuff bits.
// A controller attached to the bus takes frames no faster than this.
std::chrono::nanoseconds wire_time(std::uint8_t btr0, std::uint8_t btr1, const canbus::Frame& f);

class Card {
public:
    explicit Card(const Options& options);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const Options& options() const;
    int bridge_kind() const { return options().bar0_length == 128 ? 1 : 0; }
    std::uint32_t bar_length(int bar) const { return bar == 0 ? options().bar0_length : 4096; }

    // Memory accesses of the driver.
    std::uint8_t read8(int bar, std::uint32_t offset);
    void write8(int bar, std::uint32_t offset, std::uint8_t value);
    std::uint32_t read32(int bar, std::uint32_t offset);
    void write32(int bar, std::uint32_t offset, std::uint32_t value);

    // The (level-triggered) interrupt line: asserted while the bridge enable is
    // set and a fitted controller has an enabled interrupt pending. The listener
    // is called (without the card's lock) whenever the line may have changed.
    bool line() const;
    void set_line_listener(std::function<void()> listener);

    // Connects every fitted controller to the bus on 127.0.0.1:port.
    bool attach(std::uint16_t port);
    void detach();

    // Test injection (frame information with a data length code up to 15 via raw_dlc).
    void inject_frame(int ch, const canbus::Frame& f, int raw_dlc = -1);
    void inject_error_warning(int ch, std::uint8_t status_bits); // bits 6 and 7 of the status
    void inject_bus_error(int ch, std::uint8_t ecc, std::uint8_t rxerr, std::uint8_t txerr);
    void inject_overrun(int ch);
    // Ends held transmissions of a controller.
    void complete_transmission(int ch);
    // Frames the controllers sent, in order: the last Options::sent_kept, so that a
    // host at a full bus for hours holds a bounded record.
    std::vector<std::pair<int, canbus::Frame>> sent() const;
    // A controller register as the chip holds it (no side effects, not logged).
    std::uint8_t peek(int ch, int reg) const;
    std::size_t fifo_frames(int ch) const;

    std::vector<Access> log() const;
    void clear_log();

    // The card as the driver framework's host sees it: bus, slot, the two
    // ranges and their accesses, the interrupt line (whose changes reach the
    // framework). Valid while the card lives.
    KMDF_PCI_BACKEND* backend();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    KMDF_PCI_BACKEND backend_{};
};

} // namespace pcicard
