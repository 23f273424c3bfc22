// SDO reads per second through the channel, libkvxwin.so, the simulated bus
// and a simulated node, beside the time a read of a dead node costs (ten
// tries of 100 ms).
#include <chrono>
#include <cstdio>

#include "brand_env.h"

int main() {
  brandtest::OnTruck t;
  if (!t.opened) {
    std::printf("channel not opened\n");
    return 1;
  }
  using clock = std::chrono::steady_clock;
  const int reads = 2000;
  int ok = 0;
  const auto start = clock::now();
  for (int i = 0; i < reads; ++i) {
    std::int32_t v = 0;
    ok += t.client->ReadParameter(4, 0x2004, 8, &v);
  }
  const double s = std::chrono::duration<double>(clock::now() - start).count();
  std::printf("sdo reads: %d of %d in %.3f s: %.0f reads/s, %.3f ms per read\n", ok, reads, s, reads / s,
              1000.0 * s / reads);

  t.truck.node(9).silent = true;
  const auto deadStart = clock::now();
  std::int32_t v = 0;
  t.client->ReadParameter(9, 0x1000, 0, &v);
  const double dead = std::chrono::duration<double>(clock::now() - deadStart).count();
  std::printf("dead read: %.3f s (ten tries of 100 ms), %.0f live reads in that time\n", dead, dead * reads / s);
  return ok == reads ? 0 : 1;
}
