// Frame layout and command numbers of the daemon protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tkm::protocol {

inline constexpr std::uint8_t kStartMark[4] = {'s', 't', 'a', 'r'};
inline constexpr std::uint8_t kStopMark[6] = {'s', 't', 'o', 'p', '\r', '\n'};
inline constexpr std::size_t kRequestHeaderSize = 12;  // mark, command, payload length
inline constexpr std::size_t kReplyHeaderSize = 16;    // mark, command, status, rest length

// The largest rest length (payload and footer) a reply may announce. The
// field is 32 bits wide; a corrupt or hostile header must not make the client
// reserve gigabytes.
inline constexpr std::uint32_t kMaxReplyRestLength = 64u << 20;

enum Command : std::uint32_t {
  kNoop = 0,
  kGetPallet = 1,
  kGetArray = 2,
  kSaveReferenceForks = 3,
  kGetRack = 4,
  kVolCheck = 5,
  kGetConfig = 7,
  kSetConfig = 8,
  kSaveConfig = 9,
  kResetConfig = 10,
  kSaveExtrinsics = 11,
  kComputeAndSaveExtrinsics = 12,
  kClearExtrinsics = 13,
  kGetDLCE = 14,
  kGetPPD = 15,
  kGetLog = 16,
  kClearLog = 17,
  kGetStats = 18,
  kClearStats = 19,
  kLogLatestFrame = 20,
};

// The daemon's version window, as major * 10000 + minor * 100 + patch.
inline constexpr std::int64_t kOldestDaemon = 20403;  // 2.4.3
inline constexpr std::int64_t kNewestDaemon = 21099;  // 2.10.99

}  // namespace tkm::protocol
