// A node attached to the simulated bus over its TCP port, for tests and for
// simulated devices: it sends frames and requests and reads what the bus
// delivers, in the gateway protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <canbus/frame.h>
#include "kvx_frame.h"

namespace canbus {

class Node {
public:
    Node() = default;
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    bool connect(std::uint16_t port, const std::string& host = "127.0.0.1");
    void close();
    bool connected() const { return fd_ >= 0; }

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
    int fd_ = -1;
    bool peer_closed_ = false;
    kvx_frame_parser parser_{};
    char buf_[4096];
    std::size_t have_ = 0, pos_ = 0;
};

} // namespace canbus
