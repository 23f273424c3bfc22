// Seams for the library's own tests; not part of the interface callers use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "tkm/client.h"

namespace tkm {

struct ClientTesting {
  // The watchdog period of connects and exchanges started from now on, in
  // every client of the process (10,000 ms unless set).
  static void SetWatchdogPeriod(std::chrono::milliseconds period);
  // Runs fn on the client's network thread.
  static void PostToNetworkThread(Client& client, std::function<void()> fn);
  // Runs every reply parser on one reply (rest bytes, footer included);
  // returns how many of them accepted it.
  static int ParseEveryReply(std::uint32_t command, std::uint32_t status, const std::vector<std::uint8_t>& rest);
};

}  // namespace tkm
