// The simulated CAN bus: a TCP server on 127.0.0.1 that speaks the Ethernet
// gateway protocol. Every connected channel is a node; a frame sent by one node
// reaches every other node. It answers the requests a gateway answers
// (controller parameters, CAN state, information) and accepts the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace canbus {

struct BusStats {
    std::uint64_t nodes_connected = 0;  // connections accepted since start
    std::uint64_t frames = 0;           // frames taken from nodes and delivered
    std::uint64_t deliveries = 0;       // frame copies queued to receiving nodes
    std::uint64_t dropped = 0;          // copies dropped because a node did not read
    std::uint64_t overruns = 0;         // overrun records (message 21) sent for dropped copies
    std::uint64_t queue_peak = 0;       // the most bytes a node's output buffer held
    std::uint64_t rejected = 0;         // requests that were not well formed
};

class Bus {
public:
    Bus();
    ~Bus();  // stops the bus
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port) and serves in a thread of
    // its own. False when the port cannot be bound or the bus already runs.
    bool start(std::uint16_t port = 0);
    // The port listened on; 0 when not started.
    std::uint16_t port() const;
    // Closes every connection (the nodes read "interface removed") and the listener.
    void stop();

    // The text answered for information requests of this source and kind; by
    // default source 1 kind 1 and source 2 kind 1 give "1.0", source 1 kind 2
    // the node's number as seven digits.
    void set_info(std::uint8_t source, std::uint8_t kind, const std::string &text);

    // Bytes queued for a node that does not read before copies to it are
    // dropped (8 MiB unless set).
    void set_queue_limit(std::size_t bytes);

    BusStats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace canbus
