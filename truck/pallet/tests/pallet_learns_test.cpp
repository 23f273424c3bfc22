// The learn procedures against the simulated truck: the steer learn of the
// program on the steer amplifier (node 7) with its windows, limits and the
// aborts that end it, and the learns the truck runs, polled on a virtual
// clock.
#include <trucksim/pallet_truck.h>

#include "pallet_env.h"
#include "truck/pallet/PalletLearns.h"

namespace {

// Runs the two kinds of learn and judges them by what they leave behind. LearnSteer reads two
// inputs from the steer node, writes limits derived from them back to it and reports in message
// boxes; RunTruckLearn starts a learn in the truck and polls its result until it is no longer 0 or
// the polls run out. The nodes and the recorded messages last for a whole test, so the parts of a
// test reset inputs, aborts and messages between runs. This variable prepares the temporary
// locations before any test starts.
inline const bool g_learnsReady = (pallettest::locations(), true);

using namespace pallet;

TEST(SteerWindows, SmallestAcceptedReading) {
  std::int32_t m = 0;
  // The smallest is sought among the accepted readings: for 0x905B below, 300 is smaller than 3600
  // but lies outside its windows.
  EXPECT_TRUE(SmallestAccepted(0x9040, {2000, 1990, 300}, m));
  EXPECT_EQ(m, 300);
  EXPECT_TRUE(SmallestAccepted(0x905B, {300, 3600}, m));
  EXPECT_EQ(m, 3600);
  // 255 and 2251 lie just outside the window of 0x9040, which still takes 256.
  EXPECT_FALSE(SmallestAccepted(0x9040, {255, 2251, -5, 4000}, m));
  EXPECT_TRUE(SteerInputAccepted(0x9064, 1750));
  EXPECT_TRUE(SteerInputAccepted(0x9064, 4000));
  // 0x9064 has separate windows: 1750 and 4000 are accepted, 3000 between them is not.
  EXPECT_FALSE(SteerInputAccepted(0x9064, 3000));
  EXPECT_TRUE(SteerInputAccepted(0x9040, 256));
  // The factor is 6.5536 and the fraction is dropped: 6250 * 6.5536 = 40960.
  EXPECT_EQ(ScaledUpperLimit(6250), 40960u);
  EXPECT_EQ(ScaledUpperLimit(6001), 39328u);  // 39328.1536
}

class Learn : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    ASSERT_TRUE(vm.start(bus.port()));
    steer.start(bus.port());
    ASSERT_TRUE(open(link));
    // The truck and the steer amplifier answer at once; a loaded machine's
    // thread may see an answer after a request's own time and send it
    // again. The parts where they do not answer keep the requests' own time.
    link.minAttemptWaitMs = pallettest::kPatientMs;
    link.minSdoWaitMs = pallettest::kPatientMs;
  }
  void TearDown() override {
    CloseCanChannel();
    steer.stop();
    vm.stop();
    BusFixture::TearDown();
  }
  // Puts 0x3002 back to 0x0003 as well, so that a 0x1003 found afterwards was written by the learn
  // that followed.
  void inputs(std::int32_t a, std::int32_t b) {
    steer.setValue(0x2400, 1, std::uint32_t(a));
    steer.setValue(0x2400, 2, std::uint32_t(b));
    steer.setValue(0x3002, 0, 0x0003);
  }
  trucksim::PalletVm vm;
  trucksim::SteerNode steer;
  CPalletLink link;
};

TEST_F(Learn, SteerLimitsWrittenScaledOrDirect) {
  inputs(4000, 2250);
  EXPECT_TRUE(LearnSteer(link, 0x905B));
  // The lower limit is the difference of the inputs, 4000 - 2250 = 1750. The upper is their sum,
  // 6250, written scaled as 40960 to 0x3010.
  EXPECT_EQ(steer.value(0x2401, 1), 1750u);
  EXPECT_EQ(steer.value(0x3010, 1), 702u);
  EXPECT_EQ(steer.value(0x3010, 2), 40960u);
  // Has to be checked before the second learn, which does write this object.
  EXPECT_FALSE(steer.has(0x3095, 7));
  EXPECT_EQ(steer.value(0x3002, 0), 0x1003u);
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"Handle must be upright with no force applied", "Learn Complete"}));

  inputs(3600, 2000);
  EXPECT_TRUE(LearnSteer(link, 0x905B));
  EXPECT_EQ(steer.value(0x2401, 1), 1600u);
  // The sum 3600 + 2000 = 5600 goes out unscaled here, to another object than 6250 did.
  EXPECT_EQ(steer.value(0x3095, 7), 5600u);
}

TEST_F(Learn, OutOfRangeAndAbortsEndTheLearn) {
  inputs(5000, 2000);
  EXPECT_FALSE(LearnSteer(link, 0x905B));
  EXPECT_EQ(messages.take().back(), "Values out of range - Unable to learn");
  // The range is judged before anything is written, so a refused learn leaves the limit untouched.
  EXPECT_FALSE(steer.has(0x2401, 1));

  struct {
    std::uint16_t index;
    std::uint8_t sub;
    const char* text;
  } aborts[] = {
      {0x2400, 2, "Read abort error - Unable to learn"},
      {0x2401, 1, "Write abort error - Unable to learn"},
      {0x3010, 2, "Write abort error - Unable to learn"},  // the scaled upper limit
      {0x3002, 0, "Write abort error - Unable to learn"},
  };
  for (const auto& a : aborts) {
    inputs(4000, 2250);
    // Drops the abort of the case before, which would otherwise end this learn first.
    steer.clearAborts();
    steer.abortObject(a.index, a.sub, 0x06010002);
    EXPECT_FALSE(LearnSteer(link, 0x905B)) << std::hex << a.index;
    const auto texts = messages.take();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), a.text) << std::hex << a.index;
  }
  steer.clearAborts();
  // A stopped node does not answer at all, which is reported differently from an abort.
  steer.stop();
  link.minSdoWaitMs = 0;
  EXPECT_FALSE(LearnSteer(link, 0x905B));
  EXPECT_EQ(messages.take().back(), "Unable to Read, Check connection and retry learn");
}

TEST_F(Learn, TruckRunLearnsOnAVirtualClock) {
  unsigned long long virtualMs = 0;
  int polls = 0;  // the waits between polls
  // Adds the waits up instead of sleeping, so a learn that runs for a minute ends at once. Waits
  // of exactly 100 ms are counted as polls.
  SetLinkSleepHandler([&virtualMs, &polls](unsigned ms) {
    virtualMs += ms;
    polls += ms == 100;
  });
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.heightLearnResults = {0};  // running for ever
  }
  EXPECT_EQ(RunTruckLearn(link, TruckLearn::kHeight), 0);
  EXPECT_EQ(polls, 600);
  // 600 polls of 100 ms and 1000 ms of other waiting: 61000 ms in all.
  EXPECT_EQ(virtualMs, 600u * 100 + 1000);
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Could not learn, please try again."});

  struct {
    TruckLearn which;
    std::deque<std::uint8_t> results;
    std::uint8_t result;
    const char* text;
  } cases[] = {
      {TruckLearn::kSteer, {0, 0, 1}, 1, "Steer amp has been successfully learned."},
      {TruckLearn::kSteer, {0, 255}, 255, "Failed to learn Steer Amp."},
      {TruckLearn::kSteer, {0}, 0, "Could not learn, please try again."},
      {TruckLearn::kHeight, {0, 1}, 1, "Height has been successfully learned."},
      {TruckLearn::kHeight, {0, 7}, 7, "Could not learn, please try again."},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      (c.which == TruckLearn::kSteer ? vm.steerLearnResults : vm.heightLearnResults) = c.results;
    }
    // The truck's result byte is returned as it is, even an unexpected 7, which gets the same text
    // as a learn that ran out of polls.
    EXPECT_EQ(RunTruckLearn(link, c.which), c.result) << c.text;
    EXPECT_EQ(messages.take(), std::vector<std::string>{c.text});
  }
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.steerLearnResults = {0};
  }
  polls = 0;
  RunTruckLearn(link, TruckLearn::kSteer);
  // The steer learn gives up after 6 polls, the height learn after 600.
  EXPECT_EQ(polls, 6);
  // Clears the text of the run above, so that the empty list below speaks for the silent truck
  // alone.
  messages.take();
  vm.silent = true;
  link.minAttemptWaitMs = 0;
  link.minSdoWaitMs = 0;
  EXPECT_EQ(RunTruckLearn(link, TruckLearn::kHeight), 0);
  EXPECT_TRUE(messages.take().empty());  // no reply to the start: nothing to report
}

}  // namespace
