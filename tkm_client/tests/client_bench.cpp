// Figures of the client against the simulated daemon on loopback: exchange
// rate of an empty command, throughput of a large array read, and the
// diagnostics checksum. Prints, asserts nothing timed.
#include <chrono>
#include <cstdio>
#include <vector>

#include "checksum.h"
#include "tkmd/daemon.h"
#include "tkm/client.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  tkmd::Daemon daemon;
  tkm::Client client("127.0.0.1", daemon.port());

  constexpr int kNoops = 2000;
  auto start = Clock::now();
  for (int i = 0; i < kNoops; ++i) client.NOOP();
  const double noop = Seconds(Clock::now() - start);
  std::printf("NOOP: %d exchanges in %.3f s, %.1f us each\n", kNoops, noop, 1e6 * noop / kNoops);

  constexpr std::size_t kFloats = 4u << 20;  // 16 MiB of elements
  daemon.SetFloatArray(10, std::vector<float>(kFloats, 1.5f));
  constexpr int kReads = 5;
  start = Clock::now();
  std::size_t elements = 0;
  for (int i = 0; i < kReads; ++i) elements += client.GetArray(tkm::kArray10).data.size();
  const double array = Seconds(Clock::now() - start);
  std::printf("GetArray 16 MiB: %d reads in %.3f s, %.1f MiB/s (%zu elements)\n", kReads, array, kReads * 16.0 / array,
              elements);

  const std::vector<std::uint8_t> bytes(16u << 20, 0xA5);
  start = Clock::now();
  const auto sum = tkm::detail::Fletcher16(bytes.data(), bytes.size());
  const double fletcher = Seconds(Clock::now() - start);
  std::printf("Fletcher-16: 16 MiB in %.3f s, %.1f MiB/s (sum %04x)\n", fletcher, 16 / fletcher, sum);
  return 0;
}
