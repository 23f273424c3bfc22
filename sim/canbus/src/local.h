// The in-process attachment of a node to a bus of the same process: the
// node's mailbox, which the bus thread fills, and the bus's inbox, which the
// nodes fill. A bus registers its inbox under its port while it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kvxwin.h"

namespace canbus::local {

// The bytes a record takes on the gateway's TCP link (its text frame): the
// bus's queue limit and peak count an in-process node's records by it.
constexpr std::size_t wire_size(const KVX_MSG& rec)
{
    return 2 + 2 * (KVX_MSG_HEADER + (rec.length > KVX_PAYLOAD_SIZE ? KVX_PAYLOAD_SIZE : rec.length));
}

// The record as it arrives at the other end of the TCP link: the header and
// the payload bytes the frame carries, the rest zero.
KVX_MSG as_carried(const KVX_MSG& rec);

// What the bus hands one in-process node, in the order it carried it.
struct Mailbox {
    std::mutex m;
    std::condition_variable ready;
    std::deque<KVX_MSG> records; // under m
    bool closed = false; // under m: the bus stopped
    std::atomic<std::size_t> bytes{0}; // wire size of the records waiting
    std::atomic<std::uint64_t> handovers{0}; // times the bus woke the node
    // The bus dropped copies for the node: once the node has read all, it
    // tells the bus (Room), which then reports the losses.
    std::atomic<bool> losing{false};
};

// The standard identifiers a node reads, ascending; nothing: every frame.
using Filter = std::optional<std::vector<std::uint32_t>>;

// What in-process nodes hand the bus thread.
struct Inbox {
    struct Wait {
        bool done = false; // under m
        unsigned number = 0; // Attach: the node's number, 0 when refused
    };
    struct Item {
        enum Kind { Attach, Record, Leave, SetFilter, Room };
        Item(Kind k, std::shared_ptr<Mailbox> b) : kind(k), box(std::move(b)) { }
        Kind kind;
        std::shared_ptr<Mailbox> box;
        KVX_MSG rec{};
        Filter filter;
        Wait* wait = nullptr; // Attach and SetFilter: the caller waits for it
    };

    std::mutex m;
    std::condition_variable done;
    std::vector<Item> items; // under m
    int wake_fd = -1; // under m: the bus thread's eventfd, -1 once the bus stopped

    // Queues the item and wakes the bus thread when it was idle; false once
    // the bus stopped. An item with a wait returns when the bus took it.
    bool post(Item item);
};

// The inbox of the bus of this process that listens on port, if any.
std::shared_ptr<Inbox> find(std::uint16_t port);
void publish(std::uint16_t port, const std::shared_ptr<Inbox>& inbox);
void withdraw(std::uint16_t port);

} // namespace canbus::local
