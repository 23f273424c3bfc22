// Boot-loader requests per second against the simulated truck (no reply
// delay): a full map F amplifier load (229376 bytes, about 50,000 requests)
// and a module image download; and Intel hex reading in MB/s beside
// `srec_cat x.hex -intel -o x.bin -binary` on the same file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "brand_env.h"
#include "truck/brand/BootLink.h"

namespace {

using clock_type = std::chrono::steady_clock;
double Seconds(clock_type::time_point since) {
  return std::chrono::duration<double>(clock_type::now() - since).count();
}

}  // namespace

int main() {
  std::mt19937 random(5);
  brandtest::OnTruck t({.truckType = 1, .tractionKind = "DA2M", .liftKind = "AC2P"});
  if (!t.opened) {
    std::printf("channel not opened\n");
    return 1;
  }
  t.identify();
  DurnakBoot boot(*t.client);
  boot.deviceDataPath = TRUCKBRAND_DATA "/AmpRoutines.dat";

  // One request alone, beside an SDO read of the same channel and bus.
  {
    boot.AmpConnect(*AmpMap('F'));
    auto t0 = clock_type::now();
    int n = 0;
    for (int i = 0; i < 2000; ++i) n += boot.AmpSetPointer(0xFB40);
    const double pointer = Seconds(t0);
    t0 = clock_type::now();
    for (int i = 0; i < 2000; ++i) {
      std::int32_t v = 0;
      n += t.client->ReadParameter(4, 0x2004, 8, &v);
    }
    std::printf("single requests: %d answered; set pointer %.0f/s, SDO read %.0f/s\n", n, 2000 / pointer,
                2000 / Seconds(t0));
  }
  // Map F: every byte of its two ranges in records of 32 bytes.
  CurrentAmpMemoryMap = AmpMap('F');
  std::vector<AmpLoadRecord> records;
  for (const AmpRange& r : CurrentAmpMemoryMap->ranges)
    for (std::uint32_t a = r.start; a < r.end; a += 32) {
      AmpLoadRecord rec;
      rec.address = a;
      rec.count = 32;
      for (auto& b : rec.data) b = std::uint8_t(random());
      records.push_back(rec);
    }
  auto start = clock_type::now();
  const bool ok = boot.ProgramAmplifier(records);
  double s = Seconds(start);
  std::printf(
      "amplifier map F load: %s, %ld requests in %.2f s: %.0f requests/s (goal above 5,000/s, "
      "a load in about 10 s); fixed waits (connect 2 s) shortened to 10 ms here\n",
      ok ? "programmed" : "FAILED", boot.requests, s, double(boot.requests) / s);

  // A module image: 8250 data frames and three address commands.
  std::vector<std::uint8_t> image(66010, 0x5A);
  const std::uint32_t marks[3][2] = {{0, 0x240}, {64964, 0xF00000}, {65992, 0x300000}};
  for (const auto& m : marks)
    for (int i = 0; i < 4; ++i) image[m[0] + std::uint32_t(i)] = std::uint8_t(m[1] >> (8 * i));
  boot.SetModuleProfile(4);
  boot.EnterBootLoader(4);
  brandtest::within(1000, [&] { return t.truck.boot().inBoot(4); });
  boot.requests = 0;
  start = clock_type::now();
  const int failed = boot.DownloadModuleImage(boot.profile.bootId, image);
  s = Seconds(start);
  boot.FinishModuleLoad(boot.profile.bootId);
  std::printf("module image download: %s, %ld requests in %.2f s: %.0f requests/s\n", failed ? "FAILED" : "done",
              boot.requests, s, double(boot.requests) / s);

  // Hex reading: a 4 MB file, mostly outside map F (parsed and dropped).
  w32::testing::TempDir dir;
  const std::string bin = dir.file("x.bin"), hex = dir.file("x.hex"), out = dir.file("out.bin");
  {
    std::ofstream f(bin, std::ios::binary);
    for (int i = 0; i < 4 << 20; ++i) f.put(char(random()));
  }
  double srec = -1;
  if (!w32::testing::findProgram("srec_cat").empty() &&
      std::system(("srec_cat " + bin + " -binary -o " + hex + " -intel -Output_Block_Size 32").c_str()) == 0) {
    start = clock_type::now();
    if (std::system(("srec_cat " + hex + " -intel -o " + out + " -binary").c_str()) == 0) srec = Seconds(start);
  } else {
    std::printf("hex reading: no srec_cat (package srecord)\n");
    return ok && !failed ? 0 : 1;
  }
  std::ifstream in(hex);
  std::stringstream text;
  text << in.rdbuf();
  const double mb = double(text.str().size()) / 1e6;
  start = clock_type::now();
  std::istringstream hexIn(text.str());
  const LoadFileError e = ReadAmpHex(hexIn, *AmpMap('F'), &records);
  s = Seconds(start);
  std::printf(
      "hex reading: %.1f MB in %.3f s: %.1f MB/s (%zu records kept, %s); srec_cat to binary %.3f s: "
      "%.1f MB/s, ratio %.2f\n",
      mb, s, mb / s, records.size(), e == LoadFileError::Ok ? "read" : "refused", srec, mb / srec, srec / s);
  return ok && !failed ? 0 : 1;
}
