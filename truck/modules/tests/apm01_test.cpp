// The APM01 module's routines through the USB adapter's short frames to
// the simulated module: version block, clock handshake, ID, thresholds and
// the USB program load.
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include <trucksim/apm01.h>

#include "fake_comm.h"
#include "truck/UsbLink.h"
#include "truck/modules/Apm01Link.h"

namespace {

// Runs an Apm01Link against a simulated module and checks both ends: the link's results and
// messages, and the module's memory and counters. Requests go from the link through CErgIf and its
// CUsbLink to the fake port, where the adapter peer works on vm, the memory shared with the
// module. SetUp fills the global pointers and the link type before it reads the address table. The
// member order matters, since adapter and module are built on vm and link on erg.
class Apm01 : public ::testing::Test {
 protected:
  void SetUp() override {
    g_usbAdapterPort = true;
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    erg.m_pUsbLink = new CUsbLink;
    g_commType = 3;
    ASSERT_TRUE(erg.ReadAddressTable());
  }
  void TearDown() override {
    // The fixture frees the link itself and clears the pointer, so erg, destroyed later, holds no
    // dangling one.
    delete erg.m_pUsbLink;
    erg.m_pUsbLink = nullptr;
  }
  // Copies exactly n bytes, zeros included, so a test can see a terminator as well as the text.
  std::string Memory(std::uint16_t at, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(vm.read(std::uint16_t(at + i)));
    return s;
  }

  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter{vm, false};
  CComm comm;
  CErgIf erg;
  trucksim::Apm01Module module{vm, "2.10"};
  Apm01Link link{erg};
};

TEST(Apm01Record, Validity) {
  EXPECT_TRUE((Apm01DateTime{13, 30, 0, 2, 29, 24}.Valid()));
  EXPECT_TRUE((Apm01DateTime{23, 59, 59, 12, 31, 98}.Valid()));
  // Year 98 is the last one accepted, even though 99 fits two digits.
  EXPECT_FALSE((Apm01DateTime{13, 30, 0, 2, 29, 99}.Valid()));
  EXPECT_FALSE(Apm01DateTime{}.Valid());
  EXPECT_FALSE((Apm01DateTime{24, 0, 0, 1, 1, 0}.Valid()));
  // Thresholds are stored in tenths, rounded to the nearest: 2.46 gives 24.6 and so 25, 2.44 gives
  // 24, and 10.0 gives 100.
  EXPECT_EQ(Apm01Link::ThresholdByte(2.46), 25);
  EXPECT_EQ(Apm01Link::ThresholdByte(2.44), 24);
  EXPECT_EQ(Apm01Link::ThresholdByte(10.0), 100);
}

TEST_F(Apm01, ReadsVersionClockIdAndThresholds) {
  link.ReadData();
  EXPECT_EQ(link.version, "2.10");
  EXPECT_EQ(g_apm01LastRecord, (Apm01DateTime{13, 30, 0, 2, 29, 24}));
  EXPECT_EQ(link.idText, "APM01-0000000000042");
  EXPECT_DOUBLE_EQ(link.thresholds[0], 1.5);
  EXPECT_DOUBLE_EQ(link.thresholds[1], 0.8);
  EXPECT_TRUE(state.messages.empty());
  EXPECT_EQ(module.commands, std::vector<std::uint8_t>{0});
}

TEST_F(Apm01, ASilentClockIsReportedAndTheReadGoesOn) {
  module.clockSilent = true;
  // Counting restarts here so that the 7000 below covers this read alone.
  state.slept = 0;
  link.ReadData();
  EXPECT_EQ(state.messages, std::vector<std::string>{"Timeout on Clock read, using current date and time"});
  EXPECT_EQ(state.slept, 7000u);
  EXPECT_EQ(link.idText, "APM01-0000000000042");
}

TEST_F(Apm01, TheClockIsSentOnlyWhenItChanged) {
  link.ReadData();
  // An unchanged record returns false even though the callback would agree. The count of 1 further
  // down also proves that the declined change sent nothing.
  EXPECT_FALSE(link.SendDateTime(g_apm01LastRecord, [] { return true; }));
  EXPECT_EQ(module.clockSets, 0);
  EXPECT_FALSE(link.SendDateTime({8, 0, 0, 3, 1, 25}, [] { return false; }));  // No
  EXPECT_TRUE(link.SendDateTime({8, 0, 0, 3, 1, 25}, [] { return true; }));
  EXPECT_EQ(module.clockSets, 1);
  EXPECT_EQ(g_apm01LastRecord, (Apm01DateTime{8, 0, 0, 3, 1, 25}));  // read back
}

TEST_F(Apm01, IdAndThresholdWrites) {
  link.ReadData();
  const std::string twenty = "ABCDEFGHIJ0123456789";
  // A non-zero byte behind the 20 characters shows that the write adds the terminating zero
  // itself.
  vm.write(trucksim::Apm01Module::kId + 20, 0x55);
  EXPECT_EQ(link.WriteId(twenty), Apm01Link::IdResult::Written);
  EXPECT_EQ(Memory(trucksim::Apm01Module::kId, 21), twenty + '\0');
  EXPECT_EQ(link.WriteId(twenty), Apm01Link::IdResult::Unchanged);
  EXPECT_EQ(link.WriteId(twenty + "X"), Apm01Link::IdResult::TooLong);
  EXPECT_EQ(state.messages, std::vector<std::string>{"ID maximum is 20 digits"});

  EXPECT_TRUE(link.WriteThreshold(0, 2.46));
  EXPECT_EQ(vm.read(trucksim::Apm01Module::kVertical), 25);
  const auto frames = adapter.frames.size();
  EXPECT_TRUE(link.WriteThreshold(0, 2.46));
  EXPECT_EQ(adapter.frames.size(), frames);  // the same byte is not written again
  // 10.5 is past the limit, so the byte keeps its 8 (0.8 in tenths); 10.0 is the highest value
  // taken.
  EXPECT_FALSE(link.WriteThreshold(1, 10.5));
  EXPECT_EQ(vm.read(trucksim::Apm01Module::kHorizontal), 8);
  EXPECT_TRUE(link.WriteThreshold(1, 10.0));
  EXPECT_EQ(vm.read(trucksim::Apm01Module::kHorizontal), 100);
}

TEST_F(Apm01, ProgramFilesGoWholeInBlocksOf128) {
  link.ReadData();
  struct Case {
    // 300 bytes end in a short block of 44, 256 bytes are followed by no empty block, and an empty
    // file succeeds without sending any.
    std::size_t size;
    std::vector<int> blocks;
  } cases[] = {{300, {128, 128, 44}}, {256, {128, 128}}, {0, {}}};
  for (const Case& c : cases) {
    std::string file(c.size, '\0');
    // The byte pattern repeats only after 256 bytes, so two neighbouring blocks in the wrong order
    // would show.
    std::iota(file.begin(), file.end(), char(1));
    module.program.clear();
    module.blockLengths.clear();
    std::istringstream in(file);
    std::vector<int> shown;
    EXPECT_TRUE(link.ProgramUsb(in, [&](int b) { shown.push_back(b); })) << c.size;
    EXPECT_EQ(module.blockLengths, c.blocks) << c.size;
    EXPECT_EQ(std::string(module.program.begin(), module.program.end()), file);
    EXPECT_EQ(shown.size(), c.blocks.size());
  }
  // A module that stops taking blocks: a failed load.
  module.blocksBeforeIdle = 1;
  // With one block allowed, the second never gets its idle state, so just the first 128 bytes are
  // recorded. The null callback shows that progress reporting is optional.
  module.blockLengths.clear();
  std::istringstream in(std::string(300, 'x'));
  EXPECT_FALSE(link.ProgramUsb(in, nullptr));
  EXPECT_EQ(module.blockLengths, std::vector<int>{128});
  EXPECT_EQ(state.messages, std::vector<std::string>{"Timeout on Idle"});
}

}  // namespace
