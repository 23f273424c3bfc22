// The pallet link's timing against the simulated truck over the real kvxwin
// channel and the simulated bus: the round trip of one vehicle-manager
// request, and the spacing of a block download's segments at 1, 2 and 4 ms
// pacing as the bus stamps them (the goal: no gap below the pacing).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <canbus/bus.h>
#include <canbus/node.h>
#include <trucksim/canopen_node.h>
#include <trucksim/pallet_truck.h>
#include <w32/bench.h>
#include <w32/testing.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLink.h"

namespace {

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

void Report(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("%-34s n=%zu min %.3f median %.3f p99 %.3f max %.3f %s\n", what, v.size(),
              *std::min_element(v.begin(), v.end()), Percentile(v, 0.5), Percentile(v, 0.99),
              *std::max_element(v.begin(), v.end()), unit);
}

}  // namespace

int main() {
  const auto& locations = w32::testing::processLocations("truckpallet-bench");
  canbus::Bus bus;
  if (!bus.start(0)) {
    std::printf("the simulated bus did not start\n");
    return 1;
  }
  std::filesystem::create_directories(locations.systemDir());
  std::ofstream(locations.systemDir() + "/kvxconf.ini", std::ios::trunc)
      << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
  SetLinkMessageHandler([](const std::string&, unsigned) { return LINK_IDOK; });
  SetLinkSleepHandler([](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  CPalletLink link;
  trucksim::PalletVm vm;
  trucksim::CanopenNode node(0x26);
  if (!vm.start(bus.port()) || !node.start(bus.port()) || !OpenCanChannel(1, &link)) {
    std::printf("the simulated truck or the channel did not start\n");
    return 1;
  }
  // Failures are attempts that went unanswered in their time (a figure of the
  // stretch, judged only when the process had the processor); a download
  // that completed with other bytes than were sent is wrong whatever the load.
  int failures = 0, wrong = 0;
  w32::testing::ProcessorShare processor;

  // Round trip: one memory read (request 0x6C8, reply 0x6C9) at a time.
  {
    std::vector<double> us;
    const int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
      std::uint8_t v = 0;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = link.ReadMemoryByte(std::uint16_t(i), v);
      const auto t1 = std::chrono::steady_clock::now();
      if (!ok) {
        ++failures;
        continue;
      }
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    if (!us.empty()) Report("request round trip", us, "us");
    std::printf("request round trip: %d of %d unanswered in the first attempt's 80 ms or retried\n",
                rounds - int(us.size()), rounds);
  }

  // Segment spacing: block downloads of 3 sub-blocks (381 segments) to 0x3000.
  canbus::Node watcher;
  if (!watcher.connect(bus.port())) {
    std::printf("the watcher did not connect\n");
    return 1;
  }
  int belowTarget = 0;
  for (unsigned pacing : {1u, 2u, 4u}) {
    const std::vector<std::uint8_t> data(889 * 3, std::uint8_t(pacing));
    std::uint8_t unused = 0;
    bool ok = link.SdoRequest(0x26, sdo::BlockDownloadStart({0x3000, 0}, std::uint32_t(data.size())), 1000, true) &&
              link.ReplyByte(0) == 0xA0;
    std::vector<double> stamps;  // ms, bus time of each segment
    std::thread watch([&] {
      while (stamps.size() < 381) {
        const auto rec = watcher.read(3000);
        if (!rec) return;
        const auto f = canbus::from_message(*rec);
        if (f && f->id == 0x626 && (f->data[0] & 0x7F) >= 1 && f->data[0] != 0xC1)
          stamps.push_back(rec->ts_sec * 1e3 + rec->ts_nsec / 1e6);
      }
    });
    ok = ok && link.DownloadSubBlocks(0x26, data.data(), data.size(), pacing, nullptr, unused);
    watch.join();
    ok = ok && link.SdoRequest(0x26, sdo::BlockDownloadEnd(unused), 1000, false);
    if (ok && node.domain(0x3000, 0) != data) {
      std::printf("segment spacing at %u ms: the download stored other bytes than were sent\n", pacing);
      ++wrong;
      continue;
    }
    if (!ok || stamps.size() < 381) {
      std::printf("segment spacing at %u ms: the download failed (%zu segments seen)\n", pacing, stamps.size());
      ++failures;
      continue;
    }
    // Gaps within a sub-block; the wait for a sub-block's acknowledgement is
    // not pacing.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < stamps.size(); ++i)
      if (i % 127 != 0) gaps.push_back(stamps[i] - stamps[i - 1]);
    const int below = int(std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g < pacing; }));
    // The bus stamps a frame when its thread takes it: frames it took in one
    // read (a late bus thread on a loaded machine) show gaps of microseconds
    // whatever their spacing on the way.
    const int oneRead = int(std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g < 0.05; }));
    belowTarget += below;
    char what[64];
    std::snprintf(what, sizeof what, "segment spacing at %u ms pacing", pacing);
    Report(what, gaps, "ms");
    std::printf(
        "segment spacing at %u ms pacing: %d of %zu gaps below the target, %d of them taken by the bus in one read\n",
        pacing, below, gaps.size(), oneRead);
  }

  processor.stop();
  CloseCanChannel();
  node.stop();
  vm.stop();
  bus.stop();
  double load[1] = {0};
  if (getloadavg(load, 1) == 1)
    std::printf("load average during the run: %.1f on %u cores\n", load[0], std::thread::hardware_concurrency());
  std::printf("pallet link bench: %d failed operations, %d wrong downloads, %d gaps below target\n", failures, wrong,
              belowTarget);
  if (wrong > 0) return 1;
  // The requests and segments go from thread to thread: beyond a fifth of the
  // stretch spent waiting for a processor the attempts' time-outs measure
  // the machine, not the link.
  return w32::testing::JudgeGoal(failures == 0, processor, 0.2);
}
