// A node attached to the simulated bus over its TCP port, for tests and for
// simulated devices: it sends frames and requests and reads what the bus
// delivers, in the gateway protocol. A simulated device in the process of the
// bus attaches in-process (attach) and names the identifiers it reads
// (set_filter), so that the frames of others cost it nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <canbus/frame.h>
#include "kvx_frame.h"

namespace canbus {

namespace local {
struct Inbox;
struct Mailbox;
} // namespace local

class Node {
public:
    Node() = default;
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    bool connect(std::uint16_t port, const std::string& host = "127.0.0.1");
    // Attaches to the bus at 127.0.0.1:port: in-process when a Bus of this
    // process listens there (a node of the bus as a connected one is: numbered
    // in turn, in its records and statistics, handed records in the order the
    // bus carried them, closed when it stops; a thread reading it is woken
    // only for what the bus hands it), otherwise over TCP as connect().
    bool attach(std::uint16_t port);
    void close();
    bool connected() const { return fd_ >= 0 || box_ != nullptr; }
    bool in_process() const { return box_ != nullptr; }

    // The standard identifiers the node reads; it is given no other frame
    // (nor an extended one). The bus of an in-process node makes no copy of
    // the others (see BusStats::filtered); over TCP the bus sends every frame
    // and read_frame() skips them. Takes effect for the frames the bus carries
    // after the call; the default, and clear_filter(), reads every frame.
    void set_filter(std::vector<std::uint32_t> ids);
    void clear_filter();
    // Times the bus woke this node's reads by handing it something.
    std::uint64_t wakes() const;

    bool send(const Frame& f);
    bool send_record(const KVX_MSG& rec);

    // The next record from the bus, waiting at most timeout_ms (-1 without
    // limit); nothing on time-out or when the bus closed the connection
    // (closed() then tells).
    std::optional<KVX_MSG> read(int timeout_ms);
    // The next frame, skipping other records.
    std::optional<Frame> read_frame(int timeout_ms);
    bool closed() const { return peer_closed_; }

private:
    bool takes(const Frame& f) const;
    // Gives an in-process node's filter to the bus (nothing over TCP).
    void post_filter();

    int fd_ = -1;
    std::shared_ptr<local::Inbox> inbox_; // an in-process node: the bus's inbox
    std::shared_ptr<local::Mailbox> box_; // and its own mailbox
    std::optional<std::vector<std::uint32_t>> filter_; // ascending
    std::uint64_t wakes_ = 0; // over TCP, and of earlier attachments
    bool peer_closed_ = false;
    kvx_frame_parser parser_{};
    char buf_[4096];
    std::size_t have_ = 0, pos_ = 0;
};

} // namespace canbus
