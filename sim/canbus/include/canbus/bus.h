// The simulated CAN bus: a TCP server on 127.0.0.1 that speaks the Ethernet
// gateway protocol. Every connected channel is a node; a frame sent by one node
// reaches every other node. It answers the requests a gateway answers
// (controller parameters, CAN state, information) and accepts the others.
// Simulated devices of the same process may attach in-process instead
// (canbus::Node::attach): they are nodes as the TCP ones are, numbered in the
// same turn, and may read only the identifiers they name, as a controller's
// acceptance filter does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvxwin.h"
#include "simpeer/peer.h"

namespace canbus {

// What the bus answers otherwise than a sound gateway does, for the tests of
// the programs in front of it and for `canbus --fault`.
struct Fault {
    // The texts answered for information requests, by (source, kind): an
    // interface version a program refuses, an empty serial number.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::string> info;
};

// Reads one fault text into fault: "info=SOURCE.KIND:TEXT" (TEXT may be
// empty). False when the text is not a fault of the bus.
bool parse_fault(std::string_view text, Fault& fault);

struct BusStats {
    std::uint64_t nodes_connected = 0; // connections accepted and in-process nodes attached since start
    std::uint64_t frames = 0; // frames taken from nodes and delivered
    std::uint64_t deliveries = 0; // frame copies queued to receiving nodes
    // Copies not made because the receiving node's filter does not take the
    // frame's identifier: neither a delivery nor a dropped copy. For each
    // frame, deliveries and filtered together count one per other node.
    std::uint64_t filtered = 0;
    std::uint64_t dropped = 0; // copies dropped because a node did not read
    std::uint64_t overruns = 0; // overrun records (message 21) sent for dropped copies
    std::uint64_t queue_peak = 0; // the most bytes a node's output buffer held
    std::uint64_t rejected = 0; // requests that were not well formed
};

class Bus : public simpeer::Peer {
public:
    Bus();
    ~Bus() override; // stops the bus
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port) and serves in a thread of
    // its own. False when the port cannot be bound or the bus already runs.
    bool start(std::uint16_t port = 0) override;
    // The port listened on; 0 when not started.
    std::uint16_t port() const override;
    // Closes every connection (the nodes read "interface removed") and the listener.
    void stop() override;

    // The text answered for information requests of this source and kind; by
    // default source 1 kind 1 and source 2 kind 1 give "1.0", source 1 kind 2
    // the node's number as seven digits.
    void set_info(std::uint8_t source, std::uint8_t kind, const std::string& text);
    // Takes the answers of the fault description (through set_info).
    void set_fault(const Fault& fault);

    // Bytes queued for a node that does not read before copies to it are
    // dropped (8 MiB unless set).
    void set_queue_limit(std::size_t bytes);

    BusStats stats() const;

    // The state byte answered for CAN-state requests (0, error active and bus
    // on, unless set); it holds for every node from the next request on.
    void set_can_state(std::uint8_t state);

    // Nodes are numbered from 1 in the order they connected. The numbers of
    // the nodes connected now, ascending.
    std::vector<unsigned> nodes() const;
    // Every well-formed request of a node other than a frame send (types 1,
    // 13, 15, 16), in the order the bus took them; kept after the node left.
    std::vector<KVX_MSG> requests(unsigned node) const;
    // Queues the record, whatever its type and length byte (a length above 64
    // travels with the 64 payload bytes), to that node alone, behind what
    // waits for it, with the record's own time stamp. False when the bus does
    // not run or no such node is connected.
    bool deliver(unsigned node, const KVX_MSG& rec);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace canbus
