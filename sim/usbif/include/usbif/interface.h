// A simulated KVX USB interface behind the framework's USB target: the
// descriptors and serial number, the bulk-in, bulk-out and interrupt pipes
// with their transfer layouts, both interface generations, fault injection,
// and a CAN side that attaches to the simulated CAN bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kmdf/usb_backend.h"
#include "kvxwin.h"

namespace usbif {

constexpr std::uint8_t kBulkIn = 0x81, kBulkOut = 0x02, kInterruptIn = 0x83;
constexpr std::uint16_t kOlderProductId = 0x0888, kNewerProductId = 0x0999;

struct Options {
    std::uint16_t product_id = kNewerProductId;
    std::string serial = "0012345";
    std::uint8_t free_places = 60; // reported on the interrupt pipe
    bool high_speed = true;
};

class Interface {
public:
    explicit Interface(const Options& options = {});
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // What the host hands the framework for this interface.
    const KMDF_USB_BACKEND* backend() const;

    // Attaches the CAN side to the simulated bus on 127.0.0.1:port.
    bool attach(std::uint16_t bus_port);
    // The interface is pulled out: transfers in flight and later ones fail.
    void unplug();

    // Every bulk-out transfer received, as sent (header included).
    std::vector<std::vector<std::uint8_t>> bulk_out_log() const;
    void clear_log();
    // Queues a record for the host (packed into the next bulk-in transfers).
    void deliver(const KVX_MSG& record);
    // Completes the next bulk-in read with exactly these bytes.
    void inject_transfer(const std::vector<std::uint8_t>& bytes);
    // Sends an interrupt report with this many free places (now and from now on).
    void report_free_places(std::uint8_t places);
    // Bulk-in reads fail (a stalled pipe) until the pipe is reset.
    void stall_bulk_in();
    // The next n pipe or port resets fail.
    void fail_pipe_resets(int n);
    void fail_port_resets(int n);
    // Bulk-out transfers are kept in flight until released.
    void hold_writes(bool hold);

    int pipe_resets(std::uint8_t endpoint) const;
    int port_resets() const;
    int pending_reads() const;
    // Bulk-out transfers taken whose completion (the host's routine
    // included) has not yet returned.
    int writes_in_flight() const;
    // Bulk-in reads the host has sent since the interface was made.
    int reads_submitted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace usbif
