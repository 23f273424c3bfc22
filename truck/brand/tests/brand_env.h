#pragma once
// A brand-family truck on a fresh simulated bus, the channel opened in mode 0
// with a CDurnak as receiver, and the link hooks recorded: messages (answered
// from a list, OK when it is empty) and fixed waits (counted, and slept for a
// tenth of their length, at most 10 ms, so that heartbeats keep arriving).
// The client's reply time-outs and the simulated nodes' delays run on one
// paced clock (PacedClock) in every program that includes this header.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include <canbus/bus.h>
#include <trucksim/brand_truck.h>
#include "truck/CanChannel.h"
#include "truck/LinkGlobals.h"
#include <w32/clock.h>
#include <w32/testing.h>

#include "truck/brand/Durnak.h"

namespace brandtest {

inline const std::string& stateDir() {
  static const std::string dir = [] {
    const auto& locations = w32::testing::processLocations("truckbrand-test");
    std::filesystem::create_directories(locations.root() + "/system");
    return locations.root();
  }();
  return dir;
}
inline const bool g_stateReady = !stateDir().empty();

// How long the threads of this process waited for a processor: from each
// thread's scheduler statistics, read again at every call. The thread that
// asks is left out (its own late wake holds back no answer). A thread that
// was given a quarter of the time or more in the last scan's window is a
// spinning one: it is always ready to run, and its waits say nothing about
// the threads that sleep until an answer wakes them.
class ThreadWaits {
 public:
  ThreadWaits() : self_(long(gettid())) { scan(); }
  ~ThreadWaits() {
    for (auto& t : threads_) close(t.fd);
  }
  ThreadWaits(const ThreadWaits&) = delete;
  ThreadWaits& operator=(const ThreadWaits&) = delete;

  // False when the statistics cannot be read (a kernel without them).
  bool available() const { return !threads_.empty(); }

  // The longest wait for a processor of one thread that does not spin,
  // in microseconds, since the last call.
  long long longestWaitUs() {
    if (std::chrono::steady_clock::now() - scanned_ >= kWindow) scan();
    long long longest = 0;
    for (auto& t : threads_) {
      long long cpu = 0, wait = 0;
      if (!read(t.fd, cpu, wait)) continue;
      if (!t.spinning) longest = std::max(longest, wait - t.waitNs);
      t.cpuNs = cpu;
      t.waitNs = wait;
    }
    return longest / 1000;
  }

 private:
  struct Thread {
    long tid;
    int fd;
    long long cpuNs, waitNs, windowCpuNs;
    bool spinning;
  };
  static constexpr std::chrono::milliseconds kWindow{50};

  static bool read(int fd, long long& cpuNs, long long& waitNs) {
    char text[96];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = 0;
    return std::sscanf(text, "%lld %lld", &cpuNs, &waitNs) == 2;
  }

  // Takes in the threads started since, drops those that ended, and
  // judges each by the processor time it was given in the window.
  void scan() {
    const auto now = std::chrono::steady_clock::now();
    const long long windowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - scanned_).count();
    std::vector<Thread> kept;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
      const long tid = std::atol(entry.path().filename().c_str());
      if (tid == self_) continue;
      auto known = std::find_if(threads_.begin(), threads_.end(), [&](const Thread& t) { return t.tid == tid; });
      if (known != threads_.end()) {
        long long cpu = 0, wait = 0;
        if (!read(known->fd, cpu, wait)) continue;
        known->spinning = (cpu - known->windowCpuNs) * 4 >= windowNs;
        known->windowCpuNs = cpu;
        kept.push_back(*known);
        known->fd = -1;
        continue;
      }
      const int fd = open((entry.path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
      long long cpu = 0, wait = 0;
      if (fd < 0) continue;
      if (!read(fd, cpu, wait)) {
        close(fd);
        continue;
      }
      kept.push_back({tid, fd, cpu, wait, cpu, false});
    }
    for (auto& t : threads_)
      if (t.fd >= 0) close(t.fd);
    threads_ = std::move(kept);
    scanned_ = now;
  }

  long self_;
  std::vector<Thread> threads_;
  std::chrono::steady_clock::time_point scanned_ = std::chrono::steady_clock::now();
};

// The tick of the client (GetTickCount) and of the simulated nodes. It
// follows the real clock, less the time a thread of this process waited
// for a processor: its thread, which wakes every 4 ms, moves it on by the
// time passed (at most 10 ms a wake) minus the longest such wait of a thread
// that does not spin since its last wake (see ThreadWaits). Each wake reads
// every thread's statistics; the period keeps that cost small, and the time-
// outs it paces (100 ms and more) far longer than a wake. An answer
// the node gives in time is then not taken for missing because the threads
// carrying it waited to run on a busy machine; an answer the node withholds
// or gives late is still missed at the client's own time-out in this clock,
// and a time-out with nothing on its way passes at nearly the real clock's
// pace. Where the statistics cannot be read, the thread wakes every
// millisecond and a wake moves the clock by at most 2 ms.
class PacedClock {
 public:
  static ULONGLONG now() { return origin_ + elapsedUs_.load(std::memory_order_acquire) / 1000; }

  PacedClock() {
    origin_ = GetTickCount64();
    ticker_ = std::thread([this] {
      ThreadWaits waits;
      const long long maxStepUs = waits.available() ? kMaxStepUs : kMaxStepBlindUs;
      const auto period = waits.available() ? kPeriod : kPeriodBlind;
      auto last = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        std::this_thread::sleep_for(period);
        const auto t = std::chrono::steady_clock::now();
        long long step =
            std::min<long long>(std::chrono::duration_cast<std::chrono::microseconds>(t - last).count(), maxStepUs);
        if (waits.available()) step -= waits.longestWaitUs();
        elapsedUs_.fetch_add(std::uint64_t(std::max(0LL, step)), std::memory_order_release);
        last = t;
      }
    });
    W32SetTickSource(&PacedClock::now);
    trucksim::setTickSource(&PacedClock::now);
  }
  ~PacedClock() {
    trucksim::setTickSource(nullptr);
    W32SetTickSource(nullptr);
    stop_ = true;
    ticker_.join();
  }
  PacedClock(const PacedClock&) = delete;
  PacedClock& operator=(const PacedClock&) = delete;

 private:
  static constexpr std::chrono::milliseconds kPeriod{4}, kPeriodBlind{1};
  static constexpr long long kMaxStepUs = 10000;
  static constexpr long long kMaxStepBlindUs = 2000;
  static inline ULONGLONG origin_ = 0;
  static inline std::atomic<std::uint64_t> elapsedUs_{0};
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};
inline PacedClock g_pacedClock;

// Records the progress window's calls.
struct Progress : LinkProgress {
  void Open(const std::string& caption, const std::string& status) override {
    captions.push_back(caption);
    open = true;
  }
  void SetStatus(const std::string& s) override { statuses.push_back(s); }
  void SetRange(int, int high) override { range = high; }
  void SetPos(int p) override { maxPos = std::max(maxPos, p); }
  void Close() override { open = false; }
  std::vector<std::string> captions, statuses;
  bool open = false;
  int range = 0, maxPos = 0;
};

struct Hooks {
  Hooks() {
    SetLinkMessageHandler([this](const std::string& text, unsigned style) {
      messages.push_back(text);
      styles.push_back(style);
      if (answers.empty()) return int(LINK_IDOK);
      int a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
    SetLinkSleepHandler([this](unsigned ms) {
      slept += ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10u, ms / 10)));
    });
    SetLinkProgress(&progress);
  }
  ~Hooks() {
    SetLinkMessageHandler(nullptr);
    SetLinkSleepHandler(nullptr);
    SetLinkProgress(nullptr);
  }
  std::vector<std::string> messages;
  std::vector<unsigned> styles;
  std::vector<int> answers;
  unsigned long slept = 0;
  Progress progress;
};

inline void writeConfig(std::uint16_t port) {
  std::ofstream(stateDir() + "/system/kvxconf.ini", std::ios::trunc)
      << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << port << "\n";
}

template <class F>
bool within(int ms, F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The bus, the truck of a preset and the client on the open channel.
class OnTruck {
 public:
  explicit OnTruck(trucksim::BrandPreset preset = {}, const char* model = "8039") : truck(preset) {
    SelectedModelCode = model;
    TruckYearOfManufacture = -1;
    TruckGearRatio = 220;
    started = bus.start(0) && truck.start(bus.port());
    writeConfig(bus.port());
    client = std::make_unique<CDurnak>();
    opened = started && OpenCanChannel(0, client.get());
  }
  ~OnTruck() {
    CloseCanChannel();
    truck.stop();
    bus.stop();
  }
  // Identification as the setup dialog makes it: versions, kinds, armrest.
  void identify() {
    within(10000, [&] { return client->nodes[4].nmtState.load() == 5 || !truck.has(4); });
    within(10000, [&] { return client->armrestPresent.load() || !truck.preset().armrest; });
    for (int n : {2, 3, 4, 5, 8, 9, 12})
      if (truck.has(std::uint8_t(n))) client->nodes[std::size_t(n)].softwareVersion = client->ReadStringObject(n);
    for (int n : {2, 3, 4, 5})
      if (truck.has(std::uint8_t(n))) client->nodes[std::size_t(n)].hardwareVersion = client->ReadHardwareVersion(n);
    const std::string t = client->nodes[2].hardwareVersion, l = client->nodes[5].hardwareVersion;
    client->tractionAmplifierKind = t == "DA2M" ? 2 : t == "AEM2" ? 5 : t == "AC3T" ? 3 : t == "AC4T" ? 4 : 0;
    client->liftAmplifierKind = l == "AC2P" ? 1 : l == "AC3P" ? 3 : l == "AC4P" ? 4 : l == "AEP2" ? 6 : 0;
  }

  Hooks hooks;
  canbus::Bus bus;
  trucksim::BrandTruck truck;
  std::unique_ptr<CDurnak> client;
  bool started = false, opened = false;
};

}  // namespace brandtest
