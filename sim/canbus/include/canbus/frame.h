// A CAN frame as the simulated bus carries it, and its conversion to and from
// the records of the gateway protocol.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "kvxwin.h"

namespace canbus {

struct Frame {
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    std::uint8_t dlc = 0; // 0 to 8
    std::array<std::uint8_t, 8> data{}; // the first dlc bytes count

    bool operator==(const Frame& o) const;
};

// The request a node sends for the frame (types 1, 13, 15, 16), as the library builds it.
KVX_MSG to_request(const Frame& f);
// The message a node receives for the frame (types 1, 8, 16, 17), length 13.
KVX_MSG to_message(const Frame& f, std::uint32_t ts_sec, std::uint32_t ts_nsec);
// The frame of a frame request (from_request) or of a frame message
// (from_message); nothing for other records, or for an identifier, data length
// or record length out of range.
std::optional<Frame> from_request(const KVX_MSG& rec);
std::optional<Frame> from_message(const KVX_MSG& rec);

} // namespace canbus
