// Fuzz target: every reply parser on a reply from the daemon. Input: command
// id (4 bytes), status (4 bytes), then the rest bytes of the reply.
#include <cstdint>
#include <cstring>
#include <vector>

#include "testing.h"
#include "tkm/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const auto command = tkm::ntohval<std::uint32_t>(data);
  const auto status = tkm::ntohval<std::uint32_t>(data + 4);
  const std::vector<std::uint8_t> rest(data + 8, data + size);
  tkm::ClientTesting::ParseEveryReply(command, status, rest);
  return 0;
}
