// The pallet link's tests: every location in a temporary folder, the
// simulated bus reached through kvxwin (a SKORNET section of kvxconf.ini),
// the channel open in mode 1 with the link as its receiver, the link's
// message boxes and sleeps recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <canbus/bus.h>
#include <trucksim/pallet_truck.h>
#include <w32/testing.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLink.h"

namespace pallettest {

// The least wait of a command's attempt in the tests. The simulated truck
// answers at once; on a loaded machine its thread may still answer after a
// command's own 50 ms, and the attempt made after that would see a reply and
// leave one behind. The parts that want attempts to time out lower it.
constexpr std::uint32_t kPatientMs = 1000;

inline const w32::testing::IsolatedLocations& locations() {
  static const auto& l = w32::testing::processLocations("truckpallet-test");
  return l;
}

struct Messages {
  std::mutex m;
  std::vector<std::string> texts;
  std::vector<unsigned> styles;
  int answer = 1;            // the button every box answers with
  std::vector<int> answers;  // answers in turn before `answer`
  bool any() {
    std::lock_guard<std::mutex> lock(m);
    return !texts.empty();
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    auto t = texts;
    texts.clear();
    styles.clear();
    return t;
  }
};

class BusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)locations();
    ASSERT_TRUE(bus.start(0));
    std::filesystem::create_directories(locations().systemDir());
    std::ofstream(locations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
    SetLinkMessageHandler([this](const std::string& text, unsigned style) {
      std::lock_guard<std::mutex> lock(messages.m);
      messages.texts.push_back(text);
      messages.styles.push_back(style);
      if (!messages.answers.empty()) {
        const int a = messages.answers.front();
        messages.answers.erase(messages.answers.begin());
        return a;
      }
      return messages.answer;
    });
    // The fixed waits of seconds are shortened; the pacing waits are real.
    SetLinkSleepHandler([this](unsigned ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms > 20 ? ms / sleepDivisor : ms));
    });
  }
  void TearDown() override {
    CloseCanChannel();
    SetLinkMessageHandler(nullptr);
    SetLinkSleepHandler(nullptr);
    bus.stop();
  }
  bool open(CPalletLink& link) { return OpenCanChannel(1, &link); }
  static canbus::Frame frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
    canbus::Frame f;
    f.id = id;
    f.dlc = std::uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data.begin());
    return f;
  }
  // The bound is a safety net for a loaded machine, not the wait.
  static bool waitFor(const std::function<bool()>& cond, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  }

  // Every frame the truck sent so far, delayed replies too, has reached the
  // link: the truck sends a status frame behind them and the link keeps it.
  // A late reply left in flight would otherwise be the next request's first
  // answer, fail its echo and make it send again.
  void drain(trucksim::PalletVm& vm, CPalletLink& link, std::uint8_t marker) {
    ASSERT_TRUE(waitFor([&] { return vm.pendingReplies() == 0; }, 10000));
    ASSERT_TRUE(vm.send(frame(0x20A, {marker})));
    ASSERT_TRUE(waitFor([&] { return link.Status(CPalletLink::kStatus20A).msg[0] == marker; }, 10000));
  }

  canbus::Bus bus;
  Messages messages;
  unsigned sleepDivisor = 10;
};

}  // namespace pallettest
