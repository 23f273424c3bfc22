// The truck information block (parser over built and malformed blocks, its
// reading from the simulated truck's memory), the identity rules and the
// value formats of the setup dialog's sub-dialogs.
#include <trucksim/pallet_info.h>

#include "pallet_env.h"
#include "truck/pallet/PalletTruckInfo.h"

namespace {

// Checks the block parsers and the rules twice over: plain tests hand built blocks and values
// straight to the pallet functions, while the TruckMemory tests let the link fetch bytes from the
// simulated truck. In both, a block goes through one InfoCursor, the header parser first and the
// truck parser behind it. The fixture's tests share the truck's memory, error log and record of
// requests, so they change memory under its lock and clear the record before counting. This
// variable sets up the temporary locations during static initialisation, before a test can run.
inline const bool g_infoReady = (pallettest::locations(), true);

using namespace pallet;
using trucksim::PalletInfoBlock;

// Both parsers take the same cursor, so the second goes on where the header ended; the && keeps it
// from running after a header that failed.
bool Parse(const PalletInfoBlock& b, TruckInfo& info, bool hb11 = false, bool hb12 = false) {
  const auto c = b.content();
  InfoCursor cursor(c);
  return ParseInfoHeader(cursor, info) && ParseTruckInfo(cursor, info, hb11, hb12);
}

TEST(InfoBlock, TypicalBlockParses) {
  TruckInfo info;
  ASSERT_TRUE(Parse(PalletInfoBlock::Typical(), info, true, true));
  EXPECT_EQ(info.model, 0x9064);
  EXPECT_EQ(ModelText(info.model), "9064");
  EXPECT_EQ(info.reserved, 0x0102);
  EXPECT_EQ(info.vehicleText, "/5410/5420/");
  ASSERT_EQ(info.params.size(), 6u);
  EXPECT_EQ(info.params[4].number, 41);  // bit 7 of the number byte ignored
  EXPECT_EQ(info.params[2].help, "Key Hours|Drive Hours|");
  ASSERT_EQ(info.devices.size(), 4u);
  // Two devices come from the block and two are appended for the flags hb11 and hb12, which makes
  // the four above, with the block's own first.
  EXPECT_EQ(info.blockDevices, 2u);
  EXPECT_EQ(info.interfaceModules, 2);
  EXPECT_EQ(info.devices[1].type, '9');
  EXPECT_EQ(info.devices[2].name, "Platform Interface Module");
  EXPECT_EQ(info.devices[3].node, 0x12);
  ASSERT_EQ(info.labels.size(), 4u);
  EXPECT_EQ(info.labels[0].kind, 'B');
  EXPECT_EQ(info.labels[0].mask, 1 << 3);
  EXPECT_EQ(info.labels[0].label, "Horn");
}

TEST(InfoBlock, OnlySeenModulesAreAppended) {
  TruckInfo info;
  auto b = PalletInfoBlock::Typical();
  // With no devices in the block, what is left in the list can come from the flags alone: hb12
  // without hb11 gives the tractor module and no platform module.
  b.devices.clear();
  ASSERT_TRUE(Parse(b, info, false, true));
  ASSERT_EQ(info.devices.size(), 1u);
  EXPECT_EQ(info.devices[0].name, "Tractor Interface Module");
}

TEST(InfoBlock, MalformedBlocksFail) {
  struct Case {
    const char* what;
    void (*edit)(PalletInfoBlock&);
  } cases[] = {
      {"61 parameters", [](PalletInfoBlock& b) { b.paramCountOverride = 61; }},
      {"3 devices", [](PalletInfoBlock& b) { b.deviceCountOverride = 3; }},
      {"21 labels", [](PalletInfoBlock& b) { b.labelCountOverride = 21; }},
      {"more parameters than held", [](PalletInfoBlock& b) { b.paramCountOverride = 40; }},
      {"no Z", [](PalletInfoBlock& b) { b.terminator = 'Y'; }},
      {"last text without NUL", [](PalletInfoBlock& b) { b.dropLastNul = true; }},
  };
  for (const auto& c : cases) {
    // A fresh typical block for each case, so that one edit at a time is the reason for the
    // failure.
    auto b = PalletInfoBlock::Typical();
    c.edit(b);
    TruckInfo info;
    EXPECT_FALSE(Parse(b, info)) << c.what;
  }
  // Every shorter block fails without reading past its end.
  const auto full = PalletInfoBlock::Typical().content();
  // Stops one byte short of the full block, which would parse. Short cuts already fail in the
  // header, longer ones in the truck parser, and the cursor sees the cut's own size.
  for (std::size_t n = 0; n < full.size(); ++n) {
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(n));
    InfoCursor cursor(cut);
    TruckInfo info;
    EXPECT_FALSE(ParseInfoHeader(cursor, info) && ParseTruckInfo(cursor, info, false, false)) << n;
  }
}

TEST(InfoBlock, LabelEntriesNeedKindDigitAndSeparator) {
  auto b = PalletInfoBlock::Typical();
  b.labels = {"B", "Bx:Horn", "C9:Far", "", "C5:Beacon"};
  TruckInfo info;
  ASSERT_TRUE(Parse(b, info));
  // Entries that do not fit stay in the list with kind 0 instead of being dropped, so a label's
  // position still matches its place in the block: five entries, five labels.
  ASSERT_EQ(info.labels.size(), 5u);
  EXPECT_EQ(info.labels[0].kind, 0);
  EXPECT_EQ(info.labels[1].kind, 0);
  EXPECT_EQ(info.labels[2].kind, 'C');
  EXPECT_EQ(info.labels[2].mask, 0);  // no bit of a status byte
  EXPECT_EQ(info.labels[3].kind, 0);
  EXPECT_EQ(info.labels[4].mask, 1 << 5);
  EXPECT_EQ(info.labels[4].label, "Beacon");
}

TEST(Identity, ModelList) {
  bool list = false;
  EXPECT_EQ(ModelEntries("/A/B/", list), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(list);
  // An entry counts once a slash closes it: "/A/B" gives A and loses B. A text without slashes is
  // one entry and sets the flag back to false.
  EXPECT_EQ(ModelEntries("/A/B", list), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ModelEntries("6RW45", list), (std::vector<std::string>{"6RW45"}));
  EXPECT_FALSE(list);
  EXPECT_EQ(ModelCodeOf("6PLM2535"), 3300);
  EXPECT_EQ(ModelCodeOf("6RW45"), 3400);
  // Other names give their leading digits, and 0 when they have none.
  EXPECT_EQ(ModelCodeOf("5410 Rider"), 5410);
  EXPECT_EQ(ModelCodeOf("Rider"), 0);
  EXPECT_EQ(ModelEntryFor(3300), "6PLM2535");
  EXPECT_EQ(ModelEntryFor(5620), "5620");
}

TEST(Identity, YearSerialAndWheelbaseRules) {
  // The two ranges differ at the top: a year up to 2100 is accepted when read, but 2038 is the
  // last that may be sent.
  EXPECT_TRUE(YearReadInRange(2100));
  EXPECT_TRUE(YearReadInRange(1990));
  EXPECT_FALSE(YearReadInRange(2101));
  EXPECT_FALSE(YearReadInRange(1989));
  EXPECT_TRUE(YearSendable(2038));
  EXPECT_FALSE(YearSendable(2039));
  EXPECT_FALSE(YearSendable(1989));

  // Seven digits need both a late enough year and a fitting model: 2022 with 9064 and 2023 with
  // 9164 each fall back to five.
  EXPECT_EQ(SerialFormatFor(2023, "9064").digits, 7);
  EXPECT_EQ(SerialFormatFor(2023, "9064").maximum, 9999999u);
  EXPECT_EQ(SerialFormatFor(2022, "9064").digits, 5);
  EXPECT_EQ(SerialFormatFor(2023, "9164").digits, 5);
  const SerialFormat five = SerialFormatFor(2020, "9064"), seven = SerialFormatFor(2024, "905B");
  EXPECT_EQ(SerialText(42, five), "00042");
  EXPECT_EQ(SerialText(42, seven), "0000042");

  struct {
    const char* text;
    const SerialFormat& f;
    bool ok;
    std::uint32_t value;
  } serials[] = {
      {"99999", five, true, 99999},     {"00042", five, true, 42}, {"100000", five, false, 0},
      {"12a45", five, false, 0},        {"", five, false, 0},      {"9999999", seven, true, 9999999},
      {"4294967297", seven, false, 0},  // wraps to 1 if parsed first
      {"00000000001", seven, false, 0}, {"-1", seven, false, 0},
  };
  // The digit count decides as well as the value: "00000000001" is just 1 but has eleven digits,
  // so the seven-digit format refuses it. The value is compared for accepted texts alone.
  for (const auto& s : serials) {
    std::uint32_t v = 0;
    EXPECT_EQ(ParseSerialText(s.text, s.f, v), s.ok) << s.text;
    if (s.ok) {
      EXPECT_EQ(v, s.value) << s.text;
    }
  }

  for (std::uint16_t m : {0x905B, 0x9064, 0x906B}) EXPECT_TRUE(HasWheelbase(m));
  EXPECT_FALSE(HasWheelbase(0x905D));
  for (int c : {5410, 5420, 5430, 5620}) EXPECT_TRUE(WheelbaseModelCode(c));
  EXPECT_FALSE(WheelbaseModelCode(3300));
  // 31 and 149 are the outermost values shown; their neighbours 30 and 150 are not.
  EXPECT_TRUE(WheelbaseShown(31));
  EXPECT_TRUE(WheelbaseShown(149));
  EXPECT_FALSE(WheelbaseShown(30));
  EXPECT_FALSE(WheelbaseShown(150));

  EXPECT_EQ(SteerTypeFor(0x905B, false), 0);
  EXPECT_EQ(SteerTypeFor(0x9171, true), 2);
  EXPECT_EQ(SteerTypeFor(0x9040, true), 1);
  EXPECT_EQ(HelpTopicFor(0x9041), 0);
  EXPECT_EQ(HelpTopicFor(0x9154), 40);
  EXPECT_EQ(HelpTopicFor(0x9999), 14);
}

TEST(Values, ErrorLogAmplifierAndWheelbase) {
  // The top bit is ignored and the rest counts halves: 0x8003 leaves 3, which is 1.5.
  EXPECT_EQ(ActivityTime(0x8003), "1.5");
  EXPECT_EQ(ActivityTime(2469), "1234.5");
  EXPECT_EQ(ActivityTime(8), "4.0");
  EXPECT_TRUE(EmptyErrorSlot(0xFFFF));
  EXPECT_TRUE(EmptyErrorSlot(0x00FF));
  // A low byte of 0xFF is not enough to make a slot empty, as 0x0FFF shows.
  EXPECT_FALSE(EmptyErrorSlot(0x0FFF));
  EXPECT_EQ(AmpDateText(0x1A2B), "13/1/2007");

  // For 5410 both texts count: 6 more in the first adds 6 (97 to 103), 96 in place of 60 in the
  // second adds 9, and an empty second gives 0.
  EXPECT_EQ(WheelbaseFor(5410, "17.25", "60"), 97);
  EXPECT_EQ(WheelbaseFor(5410, "23.25", "60"), 103);
  EXPECT_EQ(WheelbaseFor(5410, "23.25", "96"), 112);
  EXPECT_EQ(WheelbaseFor(5410, "23.25", ""), 0);
  // 5420 gives a result without the second text; 6 less in the first lowers 44 to 38.
  EXPECT_EQ(WheelbaseFor(5420, "21.8", ""), 44);
  EXPECT_EQ(WheelbaseFor(5420, "15.8", "60"), 38);
  EXPECT_TRUE(WheelbaseCompartments(5430).empty());
  EXPECT_TRUE(WheelbaseCompartments(5620).empty());
}

TEST(Values, ParameterEntry) {
  // 52 is also off the steps of 5, but the range is reported first.
  EXPECT_EQ(EntryRefusal(52, 10, 50, 5), "Entry out of range");
  EXPECT_EQ(EntryRefusal(9, 10, 50, 5), "Entry out of range");
  EXPECT_EQ(EntryRefusal(22, 10, 50, 5), "Entry must be in increments of 5");
  EXPECT_EQ(EntryRefusal(25, 10, 50, 5), "");
  // A step past a limit ends on the limit: 48 + 5 would be 53 and gives 50, 12 - 5 would be 7 and
  // gives 10.
  EXPECT_EQ(SpinValue(48, true, 10, 50, 5), 50);
  EXPECT_EQ(SpinValue(12, false, 10, 50, 5), 10);
  // A step of 0 or less from the truck counts as 1.
  EXPECT_EQ(EntryRefusal(23, 10, 50, 0), "");
  EXPECT_EQ(EntryRefusal(23, 10, 50, -4), "");
  EXPECT_EQ(SpinValue(20, true, 10, 50, 0), 21);
}

// --- against the simulated truck -------------------------------------------------

class TruckMemory : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    // The base goes first: it starts the bus whose port the truck connects to and writes the
    // channel's configuration before the channel is opened.
    BusFixture::SetUp();
    ASSERT_TRUE(vm.start(bus.port()));
    ASSERT_TRUE(open(link));
    link.minAttemptWaitMs = pallettest::kPatientMs;
  }
  void TearDown() override {
    CloseCanChannel();
    vm.stop();
    BusFixture::TearDown();
  }
  // Counts by the first data byte, which holds the command; repeated attempts count too.
  int requestsOf(std::uint8_t command) {
    int n = 0;
    for (const auto& f : vm.requests()) n += f.data[0] == command;
    return n;
  }
  // Writes the block's length word, high byte first, and leaves the bytes behind it alone: 12
  // becomes 0x00, 0x0C.
  void setLength(int length) {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.memory[0x0E00] = std::uint8_t(length >> 8);
    vm.memory[0x0E01] = std::uint8_t(length);
  }
  trucksim::PalletVm vm;
  CPalletLink link;
};

TEST_F(TruckMemory, BlockIsReadInChunksOfFiveThenBytes) {
  PalletInfoBlock b = PalletInfoBlock::Typical();
  b.load(vm);
  std::vector<std::uint8_t> block;
  ASSERT_EQ(ReadInfoBlock(link, block), BlockRead::kRead);
  EXPECT_EQ(block, b.content());
  TruckInfo info;
  InfoCursor cursor(block);
  EXPECT_TRUE(ParseInfoHeader(cursor, info) && ParseTruckInfo(cursor, info, false, false));

  setLength(12);
  // The counts below are exact, so a request repeated because of a late reply would break them.
  drain(vm, link, 1);
  vm.clearRequests();
  ASSERT_EQ(ReadInfoBlock(link, block), BlockRead::kRead);
  EXPECT_EQ(block.size(), 12u);
  // 12 bytes are two chunks of five and two single bytes.
  EXPECT_EQ(requestsOf(0x82), 2);
  EXPECT_EQ(requestsOf(0x80), 4);  // the length word and two single bytes
}

TEST_F(TruckMemory, LengthLimits) {
  std::vector<std::uint8_t> block;
  setLength(0x4000);
  EXPECT_EQ(ReadInfoBlock(link, block), BlockRead::kRead);
  EXPECT_EQ(block.size(), 0x4000u);
  // One byte over the limit of 0x4000 is refused on the length alone: no chunk is requested.
  for (int length : {0x4001, 0xFFFF}) {
    setLength(length);
    vm.clearRequests();
    EXPECT_EQ(ReadInfoBlock(link, block), BlockRead::kNoBlock) << length;
    EXPECT_EQ(requestsOf(0x82), 0);
  }
  drain(vm, link, 1);
  vm.silent = true;
  // Without this the unanswered attempts would each wait the patient time.
  link.minAttemptWaitMs = 0;
  EXPECT_EQ(ReadInfoBlock(link, block), BlockRead::kNoFirstByte);
}

TEST_F(TruckMemory, ErrorLogStopsAtAnotherNumberOrAnUnansweredRead) {
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.errorLog[1] = {101, 0x8003};
    vm.errorLog[2] = {0xFFFF, 0};
    vm.errorLog[3] = {303, 2469};
  }
  auto entries = ReadErrorLogEntries(link);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].code, 101);
  EXPECT_EQ(ActivityTime(entries[0].time), "1.5");
  // An empty slot does not end the reading: it stays in the list and entry 3 still follows.
  EXPECT_TRUE(EmptyErrorSlot(entries[1].code));
  EXPECT_EQ(entries[2].number, 3);
  // Coming to the end of the log is no error and shows no box, unlike the unanswered read below.
  EXPECT_TRUE(messages.take().empty());

  drain(vm, link, 1);
  vm.silent = true;
  link.minAttemptWaitMs = 0;
  EXPECT_TRUE(ReadErrorLogEntries(link).empty());
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Unable to read error log"});
}

}  // namespace
