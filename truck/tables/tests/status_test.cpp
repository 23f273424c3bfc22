// Decoding of received frames into status rows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <truck/tables/status.h>
#include <truck/tables/status_lists.h>

using namespace truck;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands written-out frames to the grouped, AGV and steering decoders and compares the resulting
// rows by name. This helper turns a row list into a map from name to text, keeping the first row
// when a name repeats, and the tests look their expected texts up in it. The steering tests add a
// fake SDO source, since some steering rows are uploaded and not taken from the frame. There the
// order of the refresh calls matters, because the decoder remembers the power stage between them.
std::map<std::string, std::string> texts(const std::vector<StatusRow>& rows) {
  std::map<std::string, std::string> out;
  for (const auto& r : rows) out.emplace(r.item->name, r.text);  // first row of a name
  return out;
}

// One frame with the list that decodes it. The expected map may name just a few rows; the others
// are not compared.
struct FrameCase {
  const char* what;
  std::span<const StatusItem> list;
  Bytes frame;
  GroupedOptions options;
  std::map<std::string, std::string> expected;
};

}  // namespace

TEST(GroupedDecoding, FrameCases) {
  const GroupedOptions none;
  // The third option marks the F series, which reads the same pressure transducer with another
  // scale.
  const GroupedOptions opt48{true, true, false};
  const GroupedOptions opt48F{true, true, true};
  // Words have their low byte first unless the case says otherwise: 18 FC is 0xFC18, which is
  // -1000 as a signed speed. The same bytes show as -1.00 for the acceleration, so the scale
  // belongs to the row. Throttles reach 100 at 0x7FFF, and the module outputs reach 100 at 255, so
  // 128 shows as 50.
  const FrameCase cases[] = {
      {"mast status",
       defs::MastStatusItems,
       {0x05, 0x00, 0x4D, 0x80, 0x18, 0xFC, 0x10, 0x00},
       none,
       {{" Main Contactor", "Closed"},
        {" Input Switches", "804d"},
        {"    Redundant Brake Switch", "1"},
        {"    Handle Brake Switch", "1"},
        {"    Lowest Mast", "0"},
        {"    Highest Mast", "1"},
        {" Motor Rpm", "-1000"},
        {" Current Rms", "16"}}},
      {"contactor 21", defs::MastStatusItems, {21, 0}, none, {{" Main Contactor", "Closed"}}},
      {"contactor 10", defs::MastStatusItems, {10, 0}, none, {{" Main Contactor", " "}}},
      {"contactor 9", defs::MastStatusItems, {9, 0}, none, {{" Main Contactor", "Fault"}}},
      {"mast throttle",
       defs::MastCommandItems,
       {0, 0, 0xFF, 0x7F, 0x0C, 0, 0, 0},
       none,
       {{" Throttle percent", "100"}, {"    Lift Contactor", "1"}, {"    Horn", "1"}}},
      {"armature throttle, high byte first",
       defs::ArmatureCommandItems,
       {0x7F, 0xFF, 0, 0x80},
       none,
       {{" Throttle percent", "100"}, {" Lower Valve", "1"}}},
      {"interlock contactor bits",
       defs::InterlockStatusItems,
       {0x15, 0x00},
       none,
       {{" Main Contactor", "Closed"}, {" Interlock", "1"}, {" Emergency Reverse", "0"}}},
      {"f-series maximum rpm at bytes 5-6",
       defs::FSeriesCommandItems,
       {0, 0, 0, 0, 0x41, 0xE8, 0x03, 0x99},
       none,
       {{" Outputs", "41"}, {"    Main Contactor", "1"}, {"    Alarm", "0"}, {" Maximum Rpm", "1000"}}},
      {"height transducer with option 48",
       defs::HeightAnalogItems,
       {0, 0, 0, 0, 0, 0, 0x33, 0x33},
       opt48,
       {{" Pressure Transducer (Voltage)", "2.0V"}, {" Pressure Transducer (psi)", "1000psi"}}},
      {"f-series psi with option 48",
       defs::FSeriesPressureAnalogItems,
       {0, 0, 0, 0, 0, 0, 0xFA, 0x00},
       opt48F,
       {{" Pressure Transducer (psi)", "1500psi"}}},
      {"signed temperature",
       defs::MastAnalogItems,
       {0, 0, 0x18, 0xFC, 0xF6, 0xFF},
       none,
       {{" Vehicle Acceleration", "-1.00"}, {" Motor temperature", "-1.0C"}}},
      {"mast second command, one byte in the middle",
       defs::MastCommand2Items,
       {0, 0, 7, 0xFF, 0x7F},
       none,
       {{" Enc. Fault Detect (On/Off)", "7"}, {" Lower Command Throttle", "100"}}},
      {"interface module switches",
       defs::PimItems,
       {0x24, 1, 0},
       none,
       {{" PIM Swithces", "24"},
        {"   Floor Mat Switch", "1"},
        {"   LBR Horn Switch", "1"},
        {"   Turtle Mode", "0"},
        {" PIM/TIM (TIM if on)", "1"}}},
      {"tractor module outputs",
       defs::TimOutputItems,
       {255, 0, 128},
       none,
       {{" Travel Alarm", "100"}, {" Platform BL", "0"}, {" Forks BL", "50"}}},
  };
  for (const auto& c : cases) {
    const auto got = texts(decodeGrouped(c.list, std::span<const std::uint8_t>(c.frame), c.options));
    for (const auto& [name, text] : c.expected) {
      // Stops on a missing name, because the lookup on the next line would throw for it.
      ASSERT_TRUE(got.count(name)) << c.what << ": " << name;
      EXPECT_EQ(got.at(name), text) << c.what << ": " << name;
    }
  }
}

TEST(GroupedDecoding, HiddenRowsAndMissingFrames) {
  const Bytes frame = {0x15, 0x00};
  const auto rows = decodeGrouped(defs::InterlockStatusItems, std::span<const std::uint8_t>(frame));
  ASSERT_EQ(rows.size(), 9u);  // the unnamed header is not shown
  EXPECT_STREQ(rows[0].item->name, " Main Contactor");
  // The frame byte is 0x15, yet the value is 5: the row takes only its own bits, and the higher
  // ones belong to other rows.
  EXPECT_EQ(rows[0].value, 5u);

  // Without a frame the rows are still returned, with empty texts, so a display can show the names
  // before the first frame arrives.
  const auto labels = decodeGrouped(defs::MastStatusItems, std::nullopt);
  ASSERT_EQ(labels.size(), defs::MastStatusItems.size());
  for (const auto& r : labels) EXPECT_EQ(r.text, "") << r.item->name;
}

TEST(TractionLayouts, ByTypeCodeLetterAndOption48) {
  struct Case {
    std::uint16_t type;
    const char* letter;
    bool opt48;
    std::vector<const StatusItem*> lists;
  };
  // The lists are told apart by the address of their first item, so a copy with equal contents
  // would not match. The letter and option 48 count only for some type codes: 0x9155 with both set
  // gives the same lists as 0x9040 without them, while 0x9100 changes with the letter.
  const Case cases[] = {
      {0x9040, "", false, {defs::ArmatureStatusItems.data(), defs::ArmatureCommandItems.data()}},
      {0x9155, "F", true, {defs::ArmatureStatusItems.data(), defs::ArmatureCommandItems.data()}},
      {0x9156, "", false, {defs::InterlockStatusItems.data(), defs::InterlockCommandItems.data()}},
      {0x9059,
       "",
       false,
       {defs::InterlockStatusItems.data(), defs::InterlockCommandItems.data(), defs::HydraulicCommand2Items.data()}},
      {0x9171,
       "",
       false,
       {defs::MastStatusItems.data(), defs::MastAnalogItems.data(), defs::MastCommandItems.data(),
        defs::MastCommand2Items.data()}},
      {0x9044,
       "F",
       true,
       {defs::GateStatusItems.data(), defs::BrakePotAnalogItems.data(), defs::GateCommandItems.data()}},
      {0x9100,
       "F",
       true,
       {defs::FSeriesStatusItems.data(), defs::FSeriesPressureAnalogItems.data(), defs::FSeriesCommandItems.data()}},
      {0x9100,
       "X",
       true,
       {defs::HeightStatusItems.data(), defs::HeightAnalogItems.data(), defs::LbrCommandItems.data()}},
      {0x9045,
       "F",
       false,
       {defs::FSeriesStatusItems.data(), defs::FSeriesAnalogItems.data(), defs::FSeriesCommandItems.data()}},
      {0x9045,
       "",
       false,
       {defs::LbrStatusItems.data(), defs::BrakePotAnalogItems.data(), defs::LbrCommandItems.data()}},
  };
  for (const auto& c : cases) {
    const auto layout = tractionLayout(c.type, c.letter, c.opt48);
    // The sizes must agree before the loop, which uses one index for both sides.
    ASSERT_EQ(layout.size(), c.lists.size()) << std::hex << c.type;
    for (std::size_t i = 0; i < layout.size(); ++i) EXPECT_EQ(layout[i].items.data(), c.lists[i]) << std::hex << c.type;
  }
  EXPECT_EQ(tractionFrameIds(TractionFrame::Status).size(), 3u);
  EXPECT_EQ(tractionFrameIds(TractionFrame::Command2)[0], 0x326u);
}

TEST(AgvDecoding, FrameCases) {
  // The position is signed, so 0x8000 lies at the negative end and shows as -179.96. The raw value
  // -1 shows as 0.08, so the text is not the bare scaled number. The serial takes three bytes, low
  // byte first: 40 E2 01 is 0x01E240, which is 123456.
  const FrameCase cases[] = {
      {"command bits",
       defs::AgvCommandItems,
       {0, 0, 0, 0, 0x00, 0x80, 0x8B},
       {},
       {{" Lift", "1"},
        {" Lower", "1"},
        {" E-Stop", "1"},
        {" Control Mode", "Training"},
        {" Position requested (degrees)", "-179.96"}}},
      {"angle near zero",
       defs::AgvCommandItems,
       {0, 0, 0x18, 0xFC, 0xFF, 0xFF, 0x40},
       {},
       {{" Position requested (degrees)", "0.08"},
        {" Maximum Rpm", "-1000"},
        {" Control Mode", "Automatic"},
        {" Lift", "0"}}},
      {"feedback mode bits",
       defs::AgvFeedbackItems,
       {0, 0, 0, 0, 0, 0, 80, 0x07},
       {},
       {{" Truck Control Mode", ""}, {" Brake Switch", "1"}, {" Auto mode Denied", "0"}, {" Battery", "80"}}},
      {"truck info, 24-bit serial",
       defs::AgvTruckInfoItems,
       {0x40, 0xE2, 0x01, 5, 7, 42},
       {},
       {{" Truck serial number", "123456"},
        {" VM major software", "5"},
        {" VM minor software", "7"},
        {" Wheelbase", "42"}}},
      {"rates",
       defs::AgvRateItems,
       {0, 0, 25, 30},
       {},
       {{" Full accel rate (auto)", "2.5"}, {" Low accel rate (auto)", "3.0"}}},
  };
  for (const auto& c : cases) {
    const auto got = texts(decodeAgv(c.list, std::span<const std::uint8_t>(c.frame)));
    // A missing name makes at() throw, which also fails the test.
    for (const auto& [name, text] : c.expected) EXPECT_EQ(got.at(name), text) << c.what << ": " << name;
  }
  EXPECT_TRUE(agvRowsActive(0x18A));
  EXPECT_FALSE(agvRowsActive(0));
  EXPECT_FALSE(agvRowsActive(0x1000));

  // Bytes 4 to 6 give the version text "1.2.3"; the zeros before them are not part of it.
  const Bytes version = {0, 0, 0, 0, 1, 2, 3, 0};
  const Bytes station = {0, 0, 0, 0, 0, 1, 0, 1};
  const auto status =
      agvStatusTexts(513, true, std::span<const std::uint8_t>(version), std::span<const std::uint8_t>(station));
  EXPECT_EQ(status[0], "513");
  EXPECT_EQ(status[1], "1");
  EXPECT_EQ(status[2], "1.2.3");
  // The station number has its low byte first, so 00 01 is 256.
  EXPECT_EQ(status[3], "256");
  EXPECT_EQ(agvStatusTexts(0, false, std::nullopt, std::nullopt)[2], "");
}

namespace {
// Stands in for the SDO channel. Replies are found by index and subindex, and a missing pair acts
// as a failed upload. The counter includes failed uploads, so tests can also prove that nothing
// was requested.
struct FakeSdo {
  std::map<std::pair<std::uint16_t, std::uint8_t>, SdoReply> replies;
  int calls = 0;
  SdoReader reader() {
    // The lambda holds this, so the object must outlive the reader, and a reply erased later is
    // missing from the next upload.
    return [this](std::uint16_t index, std::uint8_t sub) -> std::optional<SdoReply> {
      ++calls;
      const auto it = replies.find({index, sub});
      if (it == replies.end()) return std::nullopt;
      return it->second;
    };
  }
};
}  // namespace

TEST(SteerDecoding, PowerStageGatesTheSdoRows) {
  FakeSdo sdo;
  // Each reply is a value and its length in bytes; the voltages are in thousandths, so 1200 shows
  // as 1.200.
  sdo.replies = {{{0x2400, 1}, {1200, 2}}, {{0x2400, 2}, {1300, 2}}, {{0x3095, 7}, {2600, 2}}, {{0x2401, 1}, {5, 4}}};
  SteerStatusDecoder decoder;

  // No frame yet: the power stage counts as on, nothing is read.
  auto result = decoder.refresh(defs::SteerStatusItems, std::nullopt, sdo.reader());
  EXPECT_EQ(sdo.calls, 0);
  EXPECT_EQ(result.rows.size(), 17u);

  // The first word is 0x4000, the bit for the power stage. While it is set no upload is made, and
  // the analog rows stay empty. The next word, 0x0064, is 100 and shows as 10.0 percent.
  const Bytes on = {0x00, 0x40, 0x64, 0x00, 0x00, 0x80, 0xFF, 0xFF};
  result = decoder.refresh(defs::SteerStatusItems, std::span<const std::uint8_t>(on), sdo.reader());
  EXPECT_EQ(sdo.calls, 0);
  auto got = texts(result.rows);
  EXPECT_EQ(got.at("    Power stage enabled"), "1");
  EXPECT_EQ(got.at(" I2T percent "), "10.0");
  EXPECT_EQ(got.at(" Position actual (degrees)"), "-179.96");
  EXPECT_EQ(got.at(" Position requested (degrees)"), "0.08");
  EXPECT_EQ(got.at(" Analog channel 0 (volts)"), "");
  EXPECT_EQ(got.at(" Actual Analog Sums (volts)"), "");

  // Word 0x8001 has the power stage bit clear, which lets the four uploads through.
  const Bytes off = {0x01, 0x80, 0, 0, 0, 0, 0, 0};
  result = decoder.refresh(defs::SteerStatusItems, std::span<const std::uint8_t>(off), sdo.reader());
  EXPECT_EQ(sdo.calls, 4);
  EXPECT_FALSE(result.sdoFailed);
  got = texts(result.rows);
  EXPECT_EQ(got.at("    Operational"), "1");
  EXPECT_EQ(got.at("    Reference run complete"), "1");
  EXPECT_EQ(got.at(" Analog channel 0 (volts)"), "1.200");
  EXPECT_EQ(got.at(" Analog Input Offsets (volts)"), "0.005");
  // The sum is 1200 + 1300 = 2500, and its distance from the learned 2600 is 100, shown as 0.100.
  EXPECT_EQ(got.at(" Actual Analog Sums (volts)"), "2.500");
  EXPECT_EQ(got.at(" Sum Dev From Learned (volts)"), "0.100");
  // The given 1100 takes the place of channel 0, so the sum is 1100 + 1300 = 2400 and the
  // deviation 2600 - 2400 = 200. This needs no new upload.
  decoder.recomputeSums(result, defs::SteerStatusItems, 1100);
  got = texts(result.rows);
  EXPECT_EQ(got.at(" Actual Analog Sums (volts)"), "2.400");
  EXPECT_EQ(got.at(" Sum Dev From Learned (volts)"), "0.200");

  // The power stage is remembered while no new frame arrives.
  result = decoder.refresh(defs::SteerStatusItems, std::nullopt, sdo.reader());
  // Four more uploads, because the last known state was off; this differs from the first refresh,
  // where no frame had come yet.
  EXPECT_EQ(sdo.calls, 8);
  EXPECT_FALSE(decoder.powerStageOn());

  // A failed upload ends the walk.
  sdo.replies.erase({0x2400, 2});
  // With the reply for channel 1 gone, the result reports the failure, and its SDO rows cannot be
  // taken as complete.
  result = decoder.refresh(defs::SteerStatusItems, std::span<const std::uint8_t>(off), sdo.reader());
  EXPECT_TRUE(result.sdoFailed);
}

TEST(SteerDecoding, ShortListTakesChannelsFromTheFrame) {
  FakeSdo sdo;
  sdo.replies = {{{0x3095, 7}, {3500, 2}}, {{0x2401, 1}, {0, 2}}};
  SteerStatusDecoder decoder;
  // Here both channels sit in the frame: E8 03 is 1000 and D0 07 is 2000. Only the learned sum and
  // the offset are uploaded, which makes two calls. The sum is 3000, and 3500 - 3000 gives the
  // deviation 0.500.
  const Bytes off = {0x00, 0x80, 0, 0, 0xE8, 0x03, 0xD0, 0x07};
  const auto result = decoder.refresh(defs::SteerStatusItemsShort, std::span<const std::uint8_t>(off), sdo.reader());
  EXPECT_EQ(sdo.calls, 2);
  const auto got = texts(result.rows);
  EXPECT_EQ(result.rows.size(), 13u);
  EXPECT_EQ(got.at(" Analog channel 0 (volts)"), "1.000");
  EXPECT_EQ(got.at(" Analog channel 1 (volts)"), "2.000");
  EXPECT_EQ(got.at(" Actual Analog Sums (volts)"), "3.000");
  EXPECT_EQ(got.at(" Sum Dev From Learned (volts)"), "0.500");
}
