// The pallet link against the simulated pallet truck over the real kvxwin
// channel and the simulated bus: the command table row by row, late and
// missing replies, heartbeat and status routing, the boot loader frames, SDO
// requests, segmented and block transfers, NMT and the identification reads.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "pallet_env.h"

namespace {

inline const bool g_ready = (pallettest::locations(), true);

using pallettest::BusFixture;

// Runs the link under test against a simulated vehicle manager on the fixture's bus. The truck
// starts before the channel opens, and the long attempt wait keeps a slow machine from causing
// repeats that would upset the exact request counts. Tests that need time-outs lower the wait and
// put it back.
class Link : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    ASSERT_TRUE(vm.start(bus.port()));
    ASSERT_TRUE(open(link));
    link.minAttemptWaitMs = kPatientMs;
  }
  static constexpr std::uint32_t kPatientMs = pallettest::kPatientMs;
  void drain(std::uint8_t marker) { BusFixture::drain(vm, link, marker); }
  // The channel closes while the link is still alive, since the members are destroyed only after
  // TearDown; the truck and the bus follow.
  void TearDown() override {
    CloseCanChannel();
    vm.stop();
    BusFixture::TearDown();
  }
  // Copies only the dlc bytes that were sent, so a comparison checks the length of the request as
  // well as its content. With no request recorded the result is empty.
  std::vector<std::uint8_t> lastRequest() {
    auto r = vm.requests();
    if (r.empty()) return {};
    return {r.back().data.begin(), r.back().data.begin() + r.back().dlc};
  }
  trucksim::PalletVm vm;
  CPalletLink link;
};

// A vehicle manager's request is made only by its function in
// truck/pallet/VmRequests.h, an EE parameter's value as the 16 bits it holds.
static_assert(!std::is_default_constructible_v<pallet::vm::Request>);
static_assert(!std::is_constructible_v<pallet::vm::Request, std::uint8_t, std::uint8_t, std::uint8_t>);
static_assert(!std::is_aggregate_v<pallet::vm::Request>);
template <class T>
concept EeValue = requires(T v) {
  pallet::vm::WriteEeParameter(std::uint8_t(4), v);
};
static_assert(EeValue<std::uint16_t> && !EeValue<int> && !EeValue<double>);

// One command of the table: the call, the exact bytes it must send, and how it behaves when
// nothing answers.
struct Row {
  const char* name;
  // Runs twice per row, once answered and once in silence, so it has to set its own in-out
  // arguments before the call.
  std::function<bool(CPalletLink&)> op;
  std::vector<std::uint8_t> sent;
  // Called with the truck's lock held, so it must not take that lock again: the mutex is not
  // recursive.
  std::function<bool()> outputs;  // the outputs after success
  const char* failureText;        // nullptr: quiet
  // The number of requests expected when the truck stays silent; 10 for most rows, 5 for the learn
  // weight and 1 for the 0xB5 read.
  int attempts;
};

TEST_F(Link, CommandTableRowByRow) {
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.memory[0x1234] = 0x5A;
    for (int i = 0; i < 5; ++i) vm.memory[0x2000 + i] = std::uint8_t(0x10 + i);
    vm.eeprom[0x0102] = 0x77;
    vm.serial = 0x123456;
    vm.dateA = 12;
    vm.dateB = 31;
    vm.year = 2024;
    vm.typeNumber = 0x3710;
    vm.software87 = 0x42;
    vm.blocks[0x8B] = {1, 2, 3, 4, 5, 6, 7};
    vm.blocks[0xC3] = {7, 6, 5, 4, 3, 2, 1};
    vm.timers[2] = {0x9C, 0x3F, 0, 3};  // 39999 quarter hours... + 3 x 10000
    vm.analog = 0x33;
    vm.eeParameters[9] = 0xBEEF;
    vm.errorLog[5] = {0x1234, 0x5678};
    vm.errorEntries[3] = {9, 8, 7, 6, 5, 4};
    vm.magic = 0xCAFE;
    vm.softwareNumber = {1, 2, 3, 4, 5};
    vm.hardwareNumber = {5, 4, 3, 2, 1};
  }
  std::uint8_t b8 = 0;
  std::uint16_t b16 = 0, a16 = 0, c16 = 0;
  std::uint32_t b32 = 0;
  std::uint8_t da = 0, db = 0;
  std::uint8_t out5[5] = {}, out4[4] = {}, out7[7] = {}, out6[6] = {};
  bool flag = false;
  std::uint32_t step = 0, weight = 0;
  const std::vector<Row> rows = {
      {"WriteMemoryByte",
       [](CPalletLink& l) { return l.WriteMemoryByte(0x4321, 0x99); },
       {0x00, 0x21, 0x43, 0x99},
       [&] { return vm.memory[0x4321] == 0x99; },
       "Unable to write memory",
       10},
      {"WriteEepromByte",
       [](CPalletLink& l) { return l.WriteEepromByte(0x0203, 0x11); },
       {0x01, 0x03, 0x02, 0x11},
       [&] { return vm.eeprom[0x0203] == 0x11; },
       "Unable to write EEprom",
       10},
      {"WriteSerialNumber",
       [&](CPalletLink& l) {
         b32 = 0xABCDEF;
         return l.WriteSerialNumber(b32);
       },
       {0x03, 0xAB, 0xCD, 0xEF},
       [&] { return b32 == 0xABCDEF && vm.serial == 0xABCDEF; },
       nullptr,
       10},
      {"WriteDate",
       [&](CPalletLink& l) {
         da = 3;
         db = 4;
         b16 = 2025;
         return l.WriteDate(da, db, b16);
       },
       {0x04, 3, 4, 0x07, 0xE9},
       [&] { return da == 3 && db == 4 && b16 == 2025; },
       "Unable to write date",
       10},
      {"WriteModelCode",
       [&](CPalletLink& l) {
         b16 = 0x1234;
         return l.WriteModelCode(b16);
       },
       {0x05, 0x12, 0x34},
       [&] { return b16 == 0x1234; },
       nullptr,
       10},
      {"WriteWheelbase",
       [&](CPalletLink& l) {
         b8 = 7;
         return l.WriteWheelbase(b8);
       },
       {0x06, 7},
       [&] { return b8 == 7; },
       nullptr,
       10},
      {"WriteTimer",
       [](CPalletLink& l) { return l.WriteTimer(1, 31234); },
       {0x15, 0x13, 0x48, 0, 3},
       [&] { return vm.timers[1][3] == 3; },
       "Unable to write timer",
       10},
      {"WriteEeParameter",
       [](CPalletLink& l) {
         return l.WriteEeParameter(
             4, 0x0102, truck::Binding{truck::Target::kPalletParameter, 0, 4, 0, "Four", 0, 65535, truck::Word::kU16});
       },
       {0x29, 4, 1, 2},
       [&] { return vm.eeParameters[4] == 0x0102; },
       "Unable to write EE parameter",
       10},
      {"ReadMemoryByte",
       [&](CPalletLink& l) { return l.ReadMemoryByte(0x1234, b8); },
       {0x80, 0x34, 0x12},
       [&] { return b8 == 0x5A; },
       nullptr,
       10},
      {"ReadEepromByte",
       [&](CPalletLink& l) { return l.ReadEepromByte(0x0102, b8); },
       {0x81, 0x02, 0x01},
       [&] { return b8 == 0x77; },
       "Unable to read EEprom",
       10},
      {"ReadMemoryBlock",
       [&](CPalletLink& l) { return l.ReadMemoryBlock(0x2000, out5); },
       {0x82, 0x00, 0x20},
       [&] { return out5[0] == 0x10 && out5[4] == 0x14; },
       "Unable to read memory",
       10},
      {"ReadSerialNumber",
       [&](CPalletLink& l) { return l.ReadSerialNumber(b32); },
       {0x83},
       [&] { return b32 == vm.serial; },
       nullptr,
       10},
      {"ReadDate",
       [&](CPalletLink& l) { return l.ReadDate(da, db, b16); },
       {0x84},
       [&] { return da == vm.dateA && db == vm.dateB && b16 == vm.year; },
       nullptr,
       10},
      {"ReadModelCode",
       [&](CPalletLink& l) { return l.ReadModelCode(b16); },
       {0x85},
       [&] { return b16 == vm.typeNumber; },
       nullptr,
       10},
      {"ReadWheelbase",
       [&](CPalletLink& l) { return l.ReadWheelbase(b8); },
       {0x87},
       [&] { return b8 == 0x42; },
       nullptr,
       10},
      {"ReadSwitchInputs",
       [&](CPalletLink& l) { return l.ReadSwitchInputs(out7); },
       {0x8B},
       [&] { return out7[0] == 1 && out7[6] == 7; },
       nullptr,
       10},
      {"ReadAdaptrunBlock6",
       [&](CPalletLink& l) { return l.ReadAdaptrunBlock(6, out7); },
       {0xC3},
       [&] { return out7[0] == 7 && out7[6] == 1; },
       nullptr,
       10},
      {"ReadTimer",
       [&](CPalletLink& l) { return l.ReadTimer(2, b32); },
       {0x96},
       [&] { return b32 == 3u * 10000 + 0x9C3F / 4; },
       "Unable to read timer",
       10},
      {"ReadAnalogInputs",
       [&](CPalletLink& l) { return l.ReadAnalogInputs(b8); },
       {0xA2},
       [&] { return b8 == 0x33; },
       "Unable to read Analog Inputs",
       10},
      {"ReadEeParameter",
       [&](CPalletLink& l) { return l.ReadEeParameter(9, b16); },
       {0xA9, 9},
       [&] { return b16 == 0xBEEF; },
       "Unable to read EE parameter",
       10},
      {"ReadErrorLog",
       [&](CPalletLink& l) {
         b8 = 5;
         return l.ReadErrorLog(b8, a16, c16);
       },
       {0xAA, 5},
       [&] { return b8 == 5 && a16 == 0x1234 && c16 == 0x5678; },
       "Unable to read error log",
       10},
      {"ReadErrorLogEntry",
       [&](CPalletLink& l) { return l.ReadErrorLogEntry(3, out6); },
       {0xAB, 3},
       [&] { return out6[0] == 9 && out6[5] == 4; },
       nullptr,
       10},
      {"ReadMagicNumber",
       [&](CPalletLink& l) { return l.ReadMagicNumber(b16); },
       {0xAC},
       [&] { return b16 == 0xCAFE; },
       "Unable to read magic number",
       10},
      {"ResetDefaults",
       [](CPalletLink& l) { return l.ResetDefaults(); },
       {0xAD},
       [&] { return vm.defaultsResets == 1; },
       "Unable to reset defaults",
       10},
      {"ReadSoftwareNumber",
       [&](CPalletLink& l) { return l.ReadSoftwareNumber(out5); },
       {0xB3},
       [&] { return out5[0] == 1 && out5[4] == 5; },
       nullptr,
       10},
      {"ReadHardwareNumber",
       [&](CPalletLink& l) { return l.ReadHardwareNumber(out5); },
       {0xB4},
       [&] { return out5[0] == 5 && out5[4] == 1; },
       "Unable to read hardware number",
       10},
      {"ReadHardwarePartNumber",
       [&](CPalletLink& l) { return l.ReadHardwarePartNumber(out4); },
       {0xB5},
       [&] { return out4[0] == 5 && out4[3] == 2; },
       "Unable to read hardware number",
       1},
      {"StopAmpComm",
       [](CPalletLink& l) { return l.StopAmpComm(true); },
       {0xB6, 0},
       [&] { return vm.ampCommStopped; },
       "Unable to send stop amp comm",
       10},
      {"SendLearnWeight",
       [&](CPalletLink& l) { return l.SendLearnWeight(step, weight, flag); },
       {0xBC},
       [&] { return step == 0 && weight == 0 && !flag; },
       nullptr,
       5},
      {"ReadSteerLearnResult",
       [](CPalletLink& l) { return l.ReadSteerLearnResult(); },
       {0xC4},
       [] { return true; },
       nullptr,
       10},
      {"ReadHeightLearnResult",
       [](CPalletLink& l) { return l.ReadHeightLearnResult(); },
       {0xC5},
       [] { return true; },
       nullptr,
       10},
      {"EraseErrorLog",
       [](CPalletLink& l) { return l.EraseErrorLog(); },
       {0x2A},
       [&] { return vm.errorLogErased; },
       "Unable to erase error log",
       10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vm.silent = false;
    vm.clearRequests();
    messages.take();
    EXPECT_TRUE(row.op(link));
    EXPECT_EQ(lastRequest(), row.sent);
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      EXPECT_TRUE(row.outputs());
    }
    EXPECT_TRUE(messages.take().empty());
    // Silent: every attempt made, then the row's box or nothing. Nothing
    // comes, so the attempts take their own waits.
    vm.silent = true;
    vm.clearRequests();
    link.minAttemptWaitMs = 0;
    EXPECT_FALSE(row.op(link));
    link.minAttemptWaitMs = kPatientMs;
    waitFor([&] { return int(vm.requests().size()) >= row.attempts; }, 5000);  // the last one on its way
    EXPECT_EQ(int(vm.requests().size()), row.attempts);
    const auto texts = messages.take();
    if (row.failureText)
      EXPECT_EQ(texts, std::vector<std::string>{row.failureText});
    else
      EXPECT_TRUE(texts.empty());
  }
}

TEST_F(Link, RepliesLateLastOrWrong) {
  std::uint8_t v = 0;
  // A reply after its attempt's time-out is taken by a later attempt.
  // (The attempts' own 50 ms; the reply comes well after the first one's
  // time-out and well before the tenth's.)
  link.minAttemptWaitMs = 0;
  // With 50 ms per attempt the first answer arrives around the fifth or sixth attempt, well inside
  // the 500 ms that ten attempts last.
  vm.delayMs = 250;
  EXPECT_TRUE(link.ReadEepromByte(0x10, v));
  // The read's requests may still be on the bus: the boot request, which
  // has no answer, arrives after all of them.
  const auto boots = [&] {
    // The truck's thread changes the counter, so it is read under the lock.
    std::lock_guard<std::mutex> lock(vm.lock());
    return vm.bootRequests;
  };
  // Taken before the boot request, so that the wait below ends on this request and on no earlier
  // one.
  const int bootsBefore = boots();
  EXPECT_TRUE(link.InitiateBoot());
  ASSERT_TRUE(waitFor([&] { return boots() > bootsBefore; }, 10000));
  EXPECT_GE(vm.requests().size(), 3u);  // two attempts at least, and the boot request
  vm.delayMs = 0;
  drain(1);  // the later attempts' replies, unawaited
  // The tenth and last attempt answered; nine ignored requests time out.
  link.minAttemptWaitMs = 300;
  vm.clearRequests();
  // Nine attempts of 300 ms run out, about 2.7 s, before the tenth is answered. The longer wait
  // gives that last answer room, as no further attempt could take it.
  vm.ignoreRequests = 9;
  EXPECT_TRUE(link.ReadEepromByte(0x10, v));
  EXPECT_EQ(vm.requests().size(), 10u);
  link.minAttemptWaitMs = kPatientMs;
  // The boot request is true with no answer, after one attempt.
  vm.clearRequests();
  // Nothing answers this request, so success means no more than that it was sent.
  EXPECT_TRUE(link.InitiateBoot());
  EXPECT_EQ(vm.requests().size(), 1u);
  // An error log reply with index 0 is accepted and returns index 0.
  std::uint8_t index = 5;
  std::uint16_t a = 0, b = 0;
  EXPECT_TRUE(link.ReadErrorLog(index, a, b));
  EXPECT_EQ(index, 0);
  // A timer write whose echo is not the command fails though d1-d4 match.
  vm.editReply = [](canbus::Frame& f) { f.data[0] = 0x16; };
  messages.take();
  // Timer 1 is written with command 0x15, as the table test shows. The edited 0x16 would be the
  // command of the next timer, so the reply cannot confirm this write even with matching data.
  EXPECT_FALSE(link.WriteTimer(1, 100));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Unable to write timer"});
  // An error-log entry of another index does not count: all 10 attempts.
  vm.editReply = [](canbus::Frame& f) { f.data[1] = 9; };
  vm.clearRequests();
  std::uint8_t entry[6];
  // The reply names entry 9 where 3 was asked for. Accepting it would return the data of another
  // entry under the wrong index.
  EXPECT_FALSE(link.ReadErrorLogEntry(3, entry));
  EXPECT_EQ(vm.requests().size(), 10u);
  vm.editReply = nullptr;
}

// The first reply changes the step from 0 to 2, so its result 7 is reported but not latched. The
// second reply repeats step 2, and its result 9 is latched. A result that comes together with a
// step change therefore does not reach the latch.
TEST_F(Link, LearnWeightLatchesTheResult) {
  std::uint32_t step = 0, weight = 0;
  bool flag = false;
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.learnStep = 2;
    vm.learnWeight = 1500;
    vm.learnFlag = true;
    vm.learnResult = 7;
  }
  ASSERT_TRUE(link.SendLearnWeight(step, weight, flag));
  EXPECT_EQ(step, 2u);
  EXPECT_EQ(weight, 1500u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(link.learnResult, 7u);
  EXPECT_EQ(link.learnResultLatched, 0u);  // a new step clears the latch
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.learnResult = 9;
  }
  ASSERT_TRUE(link.SendLearnWeight(step, weight, flag));
  EXPECT_EQ(link.learnResultLatched, 9u);
}

// The late answer of the previous request (another command, address, index,
// block or written value, other bytes) comes first: every request of the
// table passes it over, takes the next attempt's answer, and a write never
// returns the stray frame's bytes as its echo.
TEST_F(Link, RequestsPassOverTheAnswerToAnotherRequest) {
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.memory[0x1234] = 0x5A;
    for (int i = 0; i < 5; ++i) vm.memory[0x2000 + i] = std::uint8_t(0x10 + i);
    vm.eeprom[0x0102] = 0x77;
    vm.eeParameters[9] = 0xBEEF;
    vm.errorLog[5] = {0x1234, 0x5678};
    vm.blocks[0x8B] = {1, 2, 3, 4, 5, 6, 7};
    vm.blocks[0xC0] = {9, 8, 7, 6, 5, 4, 3};
    vm.serial = 0x123456;
    vm.dateA = 12;
    vm.dateB = 31;
    vm.year = 2024;
    vm.typeNumber = 0x3710;
    vm.software87 = 0x42;
    vm.timers[2] = {0x9C, 0x3F, 0, 3};
    vm.analog = 0x33;
    vm.errorEntries[3] = {9, 8, 7, 6, 5, 4};
    vm.magic = 0xCAFE;
    vm.softwareNumber = {1, 2, 3, 4, 5};
    vm.hardwareNumber = {5, 4, 3, 2, 1};
    vm.learnStep = 2;
  }
  std::uint8_t b8 = 0, out5[5] = {}, out6[6] = {}, out7[7] = {}, index = 0, da = 0, db = 0;
  std::uint16_t b16 = 0, a16 = 0, c16 = 0;
  std::uint32_t b32 = 0, step = 0, weight = 0;
  bool flag = false;
  const auto held = [&](auto check) {
    std::lock_guard<std::mutex> lock(vm.lock());
    return check();
  };
  const int resetsBefore = vm.defaultsResets;
  const struct {
    const char* name;
    std::function<bool(CPalletLink&)> op;
    std::function<bool()> right;
    int naming = 1;  // the reply byte that names the address, index or block
  } reads[] = {
      {"ReadMemoryByte", [&](CPalletLink& l) { return l.ReadMemoryByte(0x1234, b8); }, [&] { return b8 == 0x5A; }},
      {"ReadEepromByte", [&](CPalletLink& l) { return l.ReadEepromByte(0x0102, b8); }, [&] { return b8 == 0x77; }},
      {"ReadMemoryBlock", [&](CPalletLink& l) { return l.ReadMemoryBlock(0x2000, out5); },
       [&] { return out5[0] == 0x10 && out5[4] == 0x14; }},
      {"ReadEeParameter", [&](CPalletLink& l) { return l.ReadEeParameter(9, b16); }, [&] { return b16 == 0xBEEF; }},
      {"ReadErrorLog",
       [&](CPalletLink& l) {
         index = 5;
         return l.ReadErrorLog(index, a16, c16);
       },
       [&] { return index == 5 && a16 == 0x1234 && c16 == 0x5678; }},
      {"ReadSwitchInputs", [&](CPalletLink& l) { return l.ReadSwitchInputs(out7); },
       [&] { return out7[0] == 1 && out7[6] == 7; }, 0},
      {"ReadAdaptrunBlock3", [&](CPalletLink& l) { return l.ReadAdaptrunBlock(3, out7); },
       [&] { return out7[0] == 9 && out7[6] == 3; }, 0},
      {"ReadErrorLogEntry", [&](CPalletLink& l) { return l.ReadErrorLogEntry(3, out6); },
       [&] { return out6[0] == 9 && out6[5] == 4; }},
      {"ReadSerialNumber", [&](CPalletLink& l) { return l.ReadSerialNumber(b32); }, [&] { return b32 == 0x123456; }, 0},
      {"ReadDate", [&](CPalletLink& l) { return l.ReadDate(da, db, b16); },
       [&] { return da == 12 && db == 31 && b16 == 2024; }, 0},
      {"ReadModelCode", [&](CPalletLink& l) { return l.ReadModelCode(b16); }, [&] { return b16 == 0x3710; }, 0},
      {"ReadWheelbase", [&](CPalletLink& l) { return l.ReadWheelbase(b8); }, [&] { return b8 == 0x42; }, 0},
      {"ReadTimer", [&](CPalletLink& l) { return l.ReadTimer(2, b32); }, [&] { return b32 == 3u * 10000 + 0x9C3F / 4; },
       0},
      {"ReadAnalogInputs", [&](CPalletLink& l) { return l.ReadAnalogInputs(b8); }, [&] { return b8 == 0x33; }, 0},
      {"ReadMagicNumber", [&](CPalletLink& l) { return l.ReadMagicNumber(b16); }, [&] { return b16 == 0xCAFE; }, 0},
      {"ReadSoftwareNumber", [&](CPalletLink& l) { return l.ReadSoftwareNumber(out5); },
       [&] { return out5[0] == 1 && out5[4] == 5; }, 0},
      {"ReadHardwareNumber", [&](CPalletLink& l) { return l.ReadHardwareNumber(out5); },
       [&] { return out5[0] == 5 && out5[4] == 1; }, 0},
      {"SendLearnWeight", [&](CPalletLink& l) { return l.SendLearnWeight(step, weight, flag); },
       [&] { return step == 2; }, 0},
      {"ReadSteerLearnResult", [](CPalletLink& l) { return l.ReadSteerLearnResult(); }, [] { return true; }, 0},
      {"ReadHeightLearnResult", [](CPalletLink& l) { return l.ReadHeightLearnResult(); }, [] { return true; }, 0},
      {"ResetDefaults", [](CPalletLink& l) { return l.ResetDefaults(); },
       [&] { return held([&] { return vm.defaultsResets == resetsBefore + 2; }); }, 0},
      {"StopAmpComm", [](CPalletLink& l) { return l.StopAmpComm(true); },
       [&] { return held([&] { return vm.ampCommStopped; }); }, 0},
      {"EraseErrorLog", [](CPalletLink& l) { return l.EraseErrorLog(); },
       [&] { return held([&] { return vm.errorLogErased; }); }, 0},
      // The writes: the stray answer echoes another value.
      {"WriteMemoryByte", [](CPalletLink& l) { return l.WriteMemoryByte(0x4321, 0x99); },
       [&] { return held([&] { return vm.memory[0x4321] == 0x99; }); }, 3},
      {"WriteEepromByte", [](CPalletLink& l) { return l.WriteEepromByte(0x0203, 0x11); },
       [&] { return held([&] { return vm.eeprom[0x0203] == 0x11; }); }, 3},
      {"WriteSerialNumber",
       [&](CPalletLink& l) {
         b32 = 0xABCDEF;
         return l.WriteSerialNumber(b32);
       },
       [&] { return b32 == 0xABCDEF && held([&] { return vm.serial == 0xABCDEF; }); }, 3},
      {"WriteDate",
       [&](CPalletLink& l) {
         da = 3;
         db = 4;
         b16 = 2025;
         return l.WriteDate(da, db, b16);
       },
       [&] { return da == 3 && db == 4 && b16 == 2025 && held([&] { return vm.year == 2025; }); }, 4},
      {"WriteModelCode",
       [&](CPalletLink& l) {
         b16 = 0x1234;
         return l.WriteModelCode(b16);
       },
       [&] { return b16 == 0x1234 && held([&] { return vm.typeNumber == 0x1234; }); }, 2},
      {"WriteWheelbase",
       [&](CPalletLink& l) {
         b8 = 7;
         return l.WriteWheelbase(b8);
       },
       [&] { return b8 == 7 && held([&] { return vm.value06 == 7; }); }, 1},
      {"WriteTimer", [](CPalletLink& l) { return l.WriteTimer(1, 31234); },
       [&] { return held([&] { return vm.timers[1][3] == 3; }); }, 4},
      {"WriteEeParameter",
       [](CPalletLink& l) {
         return l.WriteEeParameter(
             4, 0x0102, truck::Binding{truck::Target::kPalletParameter, 0, 4, 0, "Four", 0, 65535, truck::Word::kU16});
       },
       [&] { return held([&] { return vm.eeParameters[4] == 0x0102; }); }, 3},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    auto first = std::make_shared<std::atomic<bool>>(true);
    const int naming = read.naming;
    vm.editReply = [first, naming](canbus::Frame& f) {
      if (!first->exchange(false)) return;
      --f.data[std::size_t(naming)];
      std::fill(f.data.begin() + naming + 1, f.data.end(), std::uint8_t(0xEE));
    };
    vm.clearRequests();
    messages.take();
    EXPECT_TRUE(read.op(link));
    EXPECT_TRUE(read.right());
    EXPECT_EQ(vm.requests().size(), 2u);
    EXPECT_TRUE(messages.take().empty());
  }
  vm.editReply = nullptr;
  // A request without the test of its answer is not sent.
  vm.clearRequests();
  EXPECT_FALSE(link.Transact(50, {}));
  EXPECT_TRUE(vm.requests().empty());
}

TEST_F(Link, HeartbeatsAndStatusFramesLandInTheirSlots) {
  vm.send(frame(0x70F, {5}));
  vm.send(frame(0x707, {5}));
  vm.send(frame(0x726, {0x7F}));
  vm.send(frame(0x38A, {0x34, 0x12, 0, 0, 0, 0, 0, 0x03}));
  vm.send(frame(0x38A, {0x01, 0x00, 0, 0, 0, 0, 0, 0x00}));
  vm.send(frame(0x184, {0xAB}));
  vm.send(frame(0x6C9, {0x80, 1, 2, 3}));  // nothing awaited: dropped
  // Each frame's own slot or flag, whatever order the frames are taken in.
  ASSERT_TRUE(waitFor(
      [&] {
        return link.Status(CPalletLink::kStatus38A_0).msg[0] == 0x01 && link.Status(CPalletLink::kStatus38A_1).msg[0] &&
               link.Status(CPalletLink::kStatus1A6).msg[0] && link.hbNode07 && link.hbStateNode26 != 0;
      },
      10000));
  EXPECT_TRUE(link.hbNode07);
  EXPECT_FALSE(link.hbNode11 || link.hbNode12 || link.hbNode04 || link.hbNode4B);
  EXPECT_EQ(link.hbStateNode26, 0x7F);
  const KVX_CAN_MSG s1 = link.Status(CPalletLink::kStatus38A_1);
  EXPECT_EQ(s1.msg[0], 0x34);
  EXPECT_EQ(s1.msg[7], 0x03);
  EXPECT_FALSE(link.agvObstruction);  // the last 0x38A had bit 1 of d7 clear
  EXPECT_EQ(link.AgvErrorStatus(), 0x0001);
  EXPECT_EQ(link.Status(CPalletLink::kStatus1A6).msg[0], 0xAB);
  EXPECT_EQ(link.Reply().id, 0u);
  vm.send(frame(0x38A, {0x34, 0x12, 0, 0, 0, 0, 0, 0x03}));
  ASSERT_TRUE(waitFor([&] { return link.agvObstruction.load(); }));
  EXPECT_EQ(link.AgvErrorStatus(), 0x1234);
  // Node 0x48's heartbeat makes the vehicle manager the second generation.
  vm.send(frame(0x748, {5}));
  ASSERT_TRUE(waitFor([&] { return link.vmGeneration == 2; }));
}

// The counterpart of the 0x748 frame in the test before: here the test sends no such heartbeat,
// and the link settles on the first generation once its wait ends.
TEST_F(Link, GenerationByHeartbeatOrPartNumber) {
  link.WaitHeartbeat();
  EXPECT_EQ(link.vmGeneration, 1);
}

TEST_F(Link, BootLoaderFrames) {
  vm.rekey();
  drain(2);  // its announcement, unawaited
  std::uint16_t value = 0;
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(link.SetLoadAddress(0x8000));
  ASSERT_TRUE(link.SendDownloadData(value, data));
  EXPECT_EQ(link.ReplyByte(0), 0xDB);
  EXPECT_EQ(value, 0x8000);  // nothing erased yet: the pointer stays
  const auto frames = vm.bootFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].id, 0x6D0u);
  EXPECT_EQ(std::vector<std::uint8_t>(frames[0].data.begin(), frames[0].data.begin() + frames[0].dlc),
            (std::vector<std::uint8_t>{0x99, 0x80, 0x00}));
  EXPECT_EQ(frames[1].id, 0x6D1u);
  // Two busy replies: the command goes three times.
  vm.clearRequests();
  vm.busyReplies = 2;
  ASSERT_TRUE(link.LoadRoutinesAt(0x0200));
  EXPECT_EQ(vm.bootFrames().size(), 3u);
  // No boot loader: one attempt, the box.
  link.bootWaitMs = 100;
  vm.silent = true;
  messages.take();
  EXPECT_FALSE(link.EraseUpTo(0xF9FF));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Unable to send download command"});
}

// Two different events set the same flag: a heartbeat of node 0x48 with state 0, which is the
// boot-up message, and the boot loader's own announcement after a rekey.
TEST_F(Link, ArmBootReplyAndBootUpHeartbeat) {
  link.bootReplySeen = false;
  EXPECT_FALSE(link.ArmBootReply());
  vm.send(frame(0x748, {0}));
  ASSERT_TRUE(waitFor([&] { return link.bootReplySeen.load(); }));
  // Cleared between the two events, so that the second wait can be satisfied by the announcement
  // alone.
  link.bootReplySeen = false;
  vm.rekey();
  ASSERT_TRUE(waitFor([&] { return link.bootReplySeen.load(); }));
}

class Sdo : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    ASSERT_TRUE(open(link));
    // The node answers at once; a loaded machine's thread may see the
    // answer after a request's own time and send it again. The parts where
    // nothing answers keep the requests' own time.
    link.minSdoWaitMs = pallettest::kPatientMs;
  }
  void TearDown() override {
    CloseCanChannel();
    node.stop();
    BusFixture::TearDown();
  }
  bool startBlockDownload(std::uint16_t index, std::size_t size) {
    return link.SdoRequest(node.node(), sdo::BlockDownloadStart({index, 0}, std::uint32_t(size)), 200, true) &&
           link.ReplyByte(0) == 0xA0;
  }
  bool endBlockDownload(std::uint8_t n) {
    return link.SdoRequest(node.node(), sdo::BlockDownloadEnd(n), 200, false) && link.ReplyByte(0) == 0xA1;
  }
  trucksim::CanopenNode node{0x26};
  CPalletLink link;
};

TEST_F(Sdo, EchoAbortsAndTexts) {
  int answered = 0;
  node.setValue(0x100A, 0, 'X', 1);
  node.onSdoFrame = [&](const canbus::Frame& f) {
    if (answered++ > 0 || f.data[1] != 0x18) return false;
    canbus::Frame other;
    other.id = 0x5A6;
    other.dlc = 8;
    other.data = {0x43, 0x00, 0x10, 0x00, 1, 0, 0, 0};  // another object
    node.send(other);
    return true;
  };
  node.setValue(0x1018, 3, 1);
  ASSERT_TRUE(node.start(bus.port()));
  ASSERT_TRUE(link.SdoRequest(0x26, sdo::Upload({0x1018, 3}), 100, true));
  EXPECT_EQ(link.ReplyByte(1), 0x18);
  EXPECT_EQ(answered, 2);
  // An abort ends the checked request at once.
  node.abortObject(0x2000, 0, trucksim::sdoabort::kNoObject);
  const int before = node.requests();
  EXPECT_FALSE(link.SdoRequestChecked(0x26, sdo::Upload({0x2000, 0}), 100, true));
  EXPECT_EQ(node.requests(), before + 1);
  // An expedited text with n = 3 is one character.
  std::string text;
  ASSERT_TRUE(link.ReadAmpSoftwareVersion(0x26, text));
  EXPECT_EQ(text, "X");
  // A segmented text; an announced length beyond the cap fails.
  node.setDomain(0x20A3, 0, {'P', 'A', 'M', 'P', ' ', 'V', '1', '.', '2', '3', '4'});
  ASSERT_TRUE(link.ReadVehicleName(0x26, text));
  EXPECT_EQ(text, "PAMP V1.234");
  node.setDomain(0x20A3, 0, std::vector<std::uint8_t>(CPalletLink::kMaxSegmentedUpload + 1, 'a'));
  messages.take();
  EXPECT_FALSE(link.ReadVehicleName(0x26, text));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Unable to read."});
}

TEST_F(Sdo, SubBlocksFlagTheLastSegment) {
  ASSERT_TRUE(node.start(bus.port()));
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> segments;
    std::uint8_t unused;
  };
  // 889 bytes fill a sub-block exactly: 127 segments of 7 bytes. They are numbered 1 to 126, and
  // the last one, 127, carries the end flag 0x80 and so appears as 0xFF.
  std::vector<std::uint8_t> seg889;
  for (int i = 1; i <= 126; ++i) seg889.push_back(std::uint8_t(i));
  seg889.push_back(0xFF);
  const Case cases[] = {{14, {0x01, 0x82}, 0}, {3, {0x81}, 4}, {889, seg889, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::uint8_t> data(c.size);
    for (std::size_t i = 0; i < c.size; ++i) data[i] = std::uint8_t(i * 13 + 1);
    ASSERT_TRUE(startBlockDownload(0x3000, c.size));
    // Starts with a value that no case expects, so the check below proves that the call wrote it.
    // For 3 bytes the single segment has 7 - 3 = 4 unused ones.
    std::uint8_t unused = 0xEE;
    ASSERT_TRUE(link.DownloadSubBlocks(0x26, data.data(), data.size(), 1, nullptr, unused));
    EXPECT_EQ(unused, c.unused);
    EXPECT_EQ(node.segmentBytes(), c.segments);
    ASSERT_TRUE(endBlockDownload(unused));
    // Equality includes the length: with a wrong unused count the node would store padding or lose
    // bytes at the end.
    EXPECT_EQ(node.domain(0x3000, 0), data);
  }
}

TEST_F(Sdo, BlockUploadKeepsTheSegmentsInSequence) {
  std::vector<std::uint8_t> image(1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 7 + 3);
  node.setDomain(0x332A, 1, image);
  node.outOfSequenceAt = 3;  // the node sends segments 1, 2, 4
  ASSERT_TRUE(node.start(bus.port()));
  ASSERT_TRUE(link.SdoRequest(0x26, sdo::BlockUploadStart({0x332A, 1}, 0x7F, true), 200, true));
  canbus::Node watcher;  // sees the block's segments as the link does
  ASSERT_TRUE(watcher.connect(bus.port()));
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[889];
  sdo::Request release = sdo::BlockUploadGo();
  int unused = -1;
  std::uint8_t lastSeq = 0;
  ASSERT_TRUE(link.SdoBlockUploadReceive(0x26, release, lastSeq, buffer, unused));
  EXPECT_EQ(lastSeq, 2);
  got.insert(got.end(), buffer, buffer + 14);
  // The rest of the block the node sent is dropped; the acknowledgement of 2
  // makes it send again from segment 3. It goes once the link has heard the
  // whole block, however slowly the frames come: all 127 segments on the bus,
  // then a frame behind them that the link keeps.
  for (int segments = 0; segments < 127;) {
    const auto f = watcher.read_frame(10000);
    ASSERT_TRUE(f.has_value()) << segments;
    if (f->id == 0x5A6) ++segments;
  }
  ASSERT_TRUE(watcher.send(frame(0x187, {0x5A})));
  ASSERT_TRUE(waitFor([&] { return link.Status(CPalletLink::kStatus187).msg[0] == 0x5A; }, 10000));
  for (int guard = 0; unused < 0 && guard < 10; ++guard) {
    release = sdo::BlockUploadAck(lastSeq, 0x7F);
    ASSERT_TRUE(link.SdoBlockUploadReceive(0x26, release, lastSeq, buffer, unused));
    got.insert(got.end(), buffer, buffer + lastSeq * 7 - (unused < 0 ? 0 : unused));
  }
  EXPECT_EQ(got, image);
}

TEST_F(Sdo, TimedOutBlockUploadIsDisarmed) {
  node.setDomain(0x332A, 1, std::vector<std::uint8_t>(100, 0x11));
  ASSERT_TRUE(node.start(bus.port()));
  ASSERT_TRUE(link.SdoRequest(0x26, sdo::BlockUploadStart({0x332A, 1}, 0x7F, true), 200, true));
  node.delayMs = 300;
  link.blockReceiveWaitMs = 80;
  std::vector<std::uint8_t> buffer(889, 0xEE);
  const sdo::Request start = sdo::BlockUploadGo();
  std::uint8_t lastSeq = 0;
  int unused = -1;
  EXPECT_FALSE(link.SdoBlockUploadReceive(0x26, start, lastSeq, buffer.data(), unused));
  EXPECT_FALSE(link.blockActive);
  EXPECT_EQ(link.expectedId, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the late segments arrive
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(889, 0xEE));
}

TEST_F(Sdo, AmplifierIdentification) {
  std::string kind;
  // Nothing answers.
  link.blockAckWaitMs = 100;
  link.minSdoWaitMs = 0;
  // The node has not been started yet. The kind is still set, to "0", so a caller sees a defined
  // text after the failure.
  EXPECT_FALSE(link.ReadAmpRevision(0x26, kind));
  EXPECT_EQ(kind, "0");
  link.minSdoWaitMs = pallettest::kPatientMs;
  node.setValue(0x1018, 3, 2);
  node.setValue(0x346A, 0, 4, 2);
  node.setValue(0x346B, 0, 7, 2);
  node.setValue(0x2011, 2, 1, 1);
  node.setValue(0x2011, 3, 2, 1);
  node.setValue(0x2011, 6, 3, 1);
  node.setValue(0x6510, 0xA9, 0x00070002);
  node.setValue(0x6510, 0xAA, 0x00050000);
  // A kind N amplifier does not answer for 0x3FFF at all.
  std::atomic<bool> dropIdent{false};
  // Matches index 0x3FFF, low byte first, and returns true, so the node sends neither a value nor
  // an abort. The flag is atomic because the hook can run on the node's thread while the test
  // changes it.
  node.onSdoFrame = [&](const canbus::Frame& f) { return dropIdent && f.data[1] == 0xFF && f.data[2] == 0x3F; };
  ASSERT_TRUE(node.start(bus.port()));
  EXPECT_TRUE(link.ReadAmpRevision(0x26, kind));
  EXPECT_EQ(kind, "F");
  // Revision 2 was kind F. With revision 1 the kind depends on object 0x3FFF: no answer makes it
  // N, a value makes it E.
  node.setValue(0x1018, 3, 1);
  dropIdent = true;  // the read of 0x3FFF waits its ten attempts out; the others are answered
  EXPECT_TRUE(link.ReadAmpRevision(0x26, kind));
  EXPECT_EQ(kind, "N");
  dropIdent = false;
  node.setValue(0x3FFF, 0, 1);
  EXPECT_TRUE(link.ReadAmpRevision(0x26, kind));
  EXPECT_EQ(kind, "E");
  std::string text;
  // The four texts are put together from the objects loaded above: 4 and 7 give 04.7, the three
  // sub-indexes of 0x2011 give 1.2.3, and the words 7, 2 and 5 of object 0x6510 give V725.
  EXPECT_TRUE(link.ReadAmpVersion(0x26, text));
  EXPECT_EQ(text, "04.7");
  EXPECT_TRUE(link.ReadFAmpVersion(0x26, text));
  EXPECT_EQ(text, "1.2.3");
  EXPECT_TRUE(link.ReadAmpSerial(0x26, text));
  EXPECT_EQ(text, "V725");
  // Changed last, because ReadAmpRevision reads the same object. The two halves are shown as
  // hexadecimal digits, 0x0012 and 0x0034, giving 12.34.
  node.setValue(0x1018, 3, 0x00120034);
  EXPECT_TRUE(link.ReadTimVersion(0x26, text));
  EXPECT_EQ(text, "12.34");
}

TEST_F(Sdo, NmtAndResetWaitsForTheAmplifier) {
  // The heartbeat every 20 ms gives the link a sign that the node is back after its reset.
  node.setHeartbeat(20);
  ASSERT_TRUE(node.start(bus.port()));
  EXPECT_TRUE(link.ResetNode(0x26));
  EXPECT_EQ(node.resets(), 1);
  link.EnterPreOperational(0x26);
  // Node 0 addresses all nodes in an NMT command, so the simulated node must record this one too.
  link.StopNode(0);
  ASSERT_TRUE(waitFor([&] { return node.nmtCommands().size() == 3; }));
  EXPECT_EQ(node.nmtCommands(), (std::vector<std::uint8_t>{0x81, 0x80, 0x02}));
  // A silent node cannot show that it has restarted, so the reset has to report failure although
  // the command was sent.
  node.silent = true;
  messages.take();
  EXPECT_FALSE(link.ResetNode(0x26));
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Amplifier not restated"});
}

// The receive thread fills the slots while requests run and the slots are
// read: run under ThreadSanitizer (docs/building.md).
// Status frames stream in while the reads run. The stream goes as fast as
// the link takes it: each round waits until the link holds the round's last
// status frame, so that a loaded machine's receive thread is not left with a
// backlog that holds the replies back beyond every attempt's time-out.
TEST_F(Link, StressStatusTrafficDuringRequests) {
  std::atomic<bool> stop{false};
  std::thread traffic([&] {
    for (std::uint8_t i = 0; !stop; ++i) {
      vm.send(frame(0x38A, {i, 0, 0, 0, 0, 0, 0, std::uint8_t(i & 3)}));
      vm.send(frame(0x187, {i, i, i, i, i, i, i, i}));
      vm.send(frame(0x726, {0x7F}));
      waitFor([&] { return stop || link.Status(CPalletLink::kStatus187).msg[0] == i; }, 10000);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int ok = 0;
  for (int i = 0; i < 200; ++i) {
    std::uint8_t v;
    ok += link.ReadMemoryByte(std::uint16_t(i), v);
    const KVX_CAN_MSG s = link.Status(CPalletLink::kStatus187);
    EXPECT_EQ(s.msg[0], s.msg[7]);  // never torn
    (void)link.AgvErrorStatus();
    (void)link.agvObstruction.load();
  }
  stop = true;
  traffic.join();
  EXPECT_EQ(ok, 200);
}

}  // namespace
