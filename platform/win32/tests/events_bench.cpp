// How fast an event set in one process wakes a wait in another: round trips
// of two auto-reset events between this process and w32_peer.
#include "support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main() {
  constexpr int kRounds = 2000;
  w32test::root();
  w32test::Peer peer({});
  peer.send("pong Global\\bench_ping Global\\bench_pong " + std::to_string(kRounds));
  if (peer.line() != "ready") return 1;
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, "Global\\bench_ping");
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, "Global\\bench_pong");
  std::vector<double> us;
  us.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    SetEvent(ping);
    if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) return 1;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("cross-process event round trip over %d rounds: median %.1f us, 99th percentile %.1f us, worst %.1f us\n",
              kRounds, us[kRounds / 2], us[kRounds * 99 / 100], us.back());
  std::printf("one wake (half a round trip): median %.1f us\n", us[kRounds / 2] / 2);
  return peer.line() == "done" ? 0 : 1;
}
