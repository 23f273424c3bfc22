// The messages between a device file's client and its driver host: over a
// stream socket, a fixed header and then its payload, in host byte order
// (both ends are on one machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace w32::wire {

constexpr uint32_t kRequestMagic = 0x57335251;  // "W3RQ"
constexpr uint32_t kReplyMagic = 0x57335250;    // "W3RP"
constexpr uint32_t kMaxPayload = 16u << 20;

struct Request {
  uint32_t magic;
  uint32_t major;  // W32_DEVICE_*
  uint32_t code;
  uint32_t access;
  uint32_t share;
  uint32_t inLength;  // payload bytes that follow
  uint32_t outLength;
  uint32_t reserved;
};

struct Reply {
  uint32_t magic;
  int32_t status;
  uint64_t information;
  uint32_t outLength;  // payload bytes that follow
  uint32_t reserved;
};

// Whole-buffer socket transfers; false when the peer is gone.
bool receiveAll(int fd, void* data, size_t size);
// head and body in one send where the socket takes them.
bool sendBoth(int fd, const void* head, size_t headSize, const void* body, size_t bodySize);

// The socket of a device name (names match case-insensitively).
std::string socketPath(const std::string& deviceName);

}  // namespace w32::wire
