// The UPM settings file: its lines, the restore section's golden bytes, the
// change flags a restore sets, and files refused before anything changes.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include <truck/tables/defs.h>

#include "truck/modules/UpmSettings.h"

namespace {

using Rows = std::array<truck::UpmChannel, 19>;

Rows Defaults() { return truck::defs::UpmChannels; }

// 84 bytes of truck data: model, serial number and the four hour meters.
std::array<std::uint8_t, upm::kTruckDataSize> TruckData(const std::string& model, const std::string& serial) {
  std::array<std::uint8_t, upm::kTruckDataSize> d{};
  std::copy(model.begin(), model.end(), d.begin());
  std::copy(serial.begin(), serial.end(), d.begin() + 0x14);
  const std::uint32_t hours[4] = {123456, 0, 5, 16777215};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) d[std::size_t(0x2C + 4 * i + b)] = std::uint8_t(hours[i] >> (8 * b));
  return d;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  EXPECT_EQ(at, text.size()) << "every line ends in CR LF";
  return lines;
}

TEST(UpmSettings, FileLinesAndGoldenRestoreLine) {
  Rows rows = Defaults();
  rows[4] = {"AIN1", 3, 0, 1, 2, 40, 15, 1, 0};  // lift meter, active high, 12 V, 1.5 V, 40 %
  rows[10].function = 6;
  rows[10].polarity = 0;
  const auto data = TruckData("KM", "Trisk-02-AA12345");
  const auto lines = Lines(upm::SettingsText(rows, upm::DataTexts(data.data())));
  ASSERT_EQ(lines.size(), 2u + 6 + 1 + 1 + 14 + 1 + 2 + 14 + 2);
  EXPECT_EQ(lines[0], "Truck Data     ");
  EXPECT_EQ(lines[2], "Model          KM");
  EXPECT_EQ(lines[3], "Serial Number  Trisk-02-AA12345");
  EXPECT_EQ(lines[4], "Key Hours      1234.56");
  EXPECT_EQ(lines[7], "Travel Hours   167772.15");
  EXPECT_EQ(lines[9], "IO ITEM        FUNCTION       ACTIVE STATE   VOLTAGE RANGE  OFFSET VOLTAGE THRESHOLD PERCENT");
  EXPECT_EQ(lines[10], "DIN1           Key on meter   Active High    -              -              -              ");
  EXPECT_EQ(lines[14], "AIN1           Lift meter     Active High    12v            1.5v           40%(5.70v)     ");
  EXPECT_EQ(lines[20], "Relay 1        Horn           Normally Open  -              -              -              ");
  EXPECT_EQ(lines[25], "restore info(do not modify)");
  EXPECT_EQ(lines[26], "start");
  EXPECT_EQ(lines[27], "0001000000");
  EXPECT_EQ(lines[31], "0301020f28");
  EXPECT_EQ(lines[41], "end");
  EXPECT_EQ(lines[42], "");
  EXPECT_EQ(upm::DefaultFileName(data.data()), "UPMKM-Trisk-02-AA12345.txt");
}

TEST(UpmSettings, DeviceTextsStayInTheirFieldAndMakeNoPath) {
  std::array<std::uint8_t, upm::kTruckDataSize> d{};
  std::fill(d.begin(), d.begin() + 0x2C, std::uint8_t('X'));  // neither text ends in its field
  EXPECT_EQ(upm::ModelText(d.data()), std::string(20, 'X'));
  EXPECT_EQ(upm::SerialText(d.data()), std::string(20, 'X'));
  EXPECT_EQ(upm::DefaultFileName(TruckData("../..", "a\\b:c").data()), "UPM.._..-a_b_c.txt");
}

TEST(UpmSettings, RestoreSetsTheFlagsOfWhatDiffers) {
  Rows other = Defaults();
  other[4] = {"AIN1", 3, 0, 1, 2, 40, 15, 1, 0};
  other[11].function = 5;
  const std::string file = upm::SettingsText(other, upm::DataTexts(TruckData("KM", "1").data()));

  Rows same = other;
  std::istringstream in1(file);
  std::string error;
  ASSERT_EQ(upm::RestoreSettings(in1, same, &error), upm::RestoreResult::Restored) << error;
  for (const auto& r : same) EXPECT_EQ(r.changed, 0u) << r.name;

  Rows rows = Defaults();
  rows[0].changed = truck::kUpmChangedPolarity;  // set before: stays set
  std::istringstream in2(file);
  ASSERT_EQ(upm::RestoreSettings(in2, rows, &error), upm::RestoreResult::Restored) << error;
  EXPECT_EQ(rows[4].function, 3);
  EXPECT_EQ(rows[4].offset, 15);
  EXPECT_EQ(rows[4].changed, truck::kUpmChangedFunction | truck::kUpmChangedRange | truck::kUpmChangedThreshold |
                                 truck::kUpmChangedOffset);
  EXPECT_EQ(rows[11].changed, truck::kUpmChangedFunction);
  EXPECT_EQ(rows[0].changed, truck::kUpmChangedPolarity);
  EXPECT_EQ(rows[5].changed, 0u);
  EXPECT_EQ(rows[14].function, 10);  // monitors are not in the file
}

TEST(UpmSettings, ShortSectionsAndMissingStart) {
  Rows rows = Defaults();
  std::istringstream noStart("Truck Data\r\n0301020f28\r\n");
  EXPECT_EQ(upm::RestoreSettings(noStart, rows, nullptr), upm::RestoreResult::NoSection);
  // Two lines and no "end": DIN1 and DIN2 only.
  std::istringstream early("start\r\n0401000000\r\n0900000000");
  std::string error;
  ASSERT_EQ(upm::RestoreSettings(early, rows, &error), upm::RestoreResult::Restored) << error;
  EXPECT_EQ(rows[0].function, 4);
  EXPECT_EQ(rows[1].function, 9);
  EXPECT_EQ(rows[1].polarity, 0);
  EXPECT_EQ(rows[2].changed, 0u);
}

TEST(UpmSettings, OutOfRangeFilesAreRefusedWithNothingChanged) {
  struct Case {
    int line;  // the restore line replaced (0 = DIN1, 4 = AIN1, 10 = Relay 1)
    const char* text;
    const char* why;
  } cases[] = {
      {4, "0301013c28", "AIN1: voltage offset 60"},  // 6.0 V on the 5 V scale (at most 5.0 V)
      {4, "0301000028", "AIN1: voltage scale 0"},
      {4, "0301010000", "AIN1: threshold 0"},
      {4, "0301010064", "AIN1: threshold 100"},
      {4, "0302010028", "AIN1: state 2"},
      {0, "0501000000", "DIN1: function 5"},   // a relay function on an input
      {0, "0c01000000", "DIN1: function 12"},  // no name for it
      {10, "0301000000", "Relay 1: function 3"},
      {10, "0503000000", "Relay 1: state 3"},
      {0, "00010000", "DIN1: \"00010000\" is not ten hexadecimal digits"},
      {0, "000100000g", "is not ten hexadecimal digits"},
  };
  const std::string good = upm::SettingsText(Defaults(), upm::DataTexts(TruckData("KM", "1").data()));
  for (const Case& c : cases) {
    auto lines = Lines(good);
    lines[std::size_t(27 + c.line)] = c.text;
    std::string file;
    for (const auto& l : lines) file += l + "\r\n";
    Rows rows = Defaults();
    rows[13].function = 8;  // a value the file would replace
    const Rows before = rows;
    std::istringstream in(file);
    std::string error;
    EXPECT_EQ(upm::RestoreSettings(in, rows, &error), upm::RestoreResult::Refused) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].function, before[i].function) << c.text;
      EXPECT_EQ(rows[i].changed, 0u) << c.text;
    }
  }
  // On the 67 V scale an offset of 25.5 V is accepted.
  auto lines = Lines(good);
  lines[31] = "030103ff03";
  std::string file;
  for (const auto& l : lines) file += l + "\r\n";
  Rows rows = Defaults();
  std::istringstream in(file);
  EXPECT_EQ(upm::RestoreSettings(in, rows, nullptr), upm::RestoreResult::Restored);
  EXPECT_EQ(rows[4].offset, 255);
}

}  // namespace

namespace {

TEST(UpmIoBlock, InvalidBytesAreFlaggedAndKeepTheOldValue) {
  std::array<std::uint8_t, upm::kIoBlockSize> block{};
  // Every item "not assigned" with valid settings, then the items below.
  for (int k = 0; k < 6; ++k) {
    const std::uint8_t unused[5] = {9, 1, 1, 50, 0};
    std::copy(unused, unused + 5, block.begin() + 5 * k);
  }
  for (int i = 0x1E; i < 0x2E; i += 2) {
    block[std::size_t(i)] = 9;
    block[std::size_t(i + 1)] = 1;
  }
  // AIN1: lift meter, active high, 12 V, threshold 40, offset 1.5 V.
  const std::uint8_t ain1[5] = {3, 1, 2, 40, 15};
  std::copy(ain1, ain1 + 5, block.begin());
  // AIN2: function 15, state 2, scale 0, threshold 100, offset 7.
  const std::uint8_t ain2[5] = {15, 2, 0, 100, 7};
  std::copy(ain2, ain2 + 5, block.begin() + 5);
  block[0x1E] = 5;  // DIN1: a relay function
  block[0x1F] = 1;
  block[0x20] = 1;  // DIN2: deadman meter, active low
  block[0x21] = 0;
  block[0x26] = 6;  // Relay 1: horn, state 2 (taken)
  block[0x27] = 2;
  block[0x28] = 12;  // Relay 2: a code without a name
  block[0x29] = 3;
  auto rows = truck::defs::UpmChannels;
  rows[5].function = 4;  // the dialog's previous values
  upm::DecodeIoBlock(block.data(), rows);
  EXPECT_EQ(rows[4].function, 3);
  EXPECT_EQ(rows[4].range, 2);
  EXPECT_EQ(rows[4].offset, 15);
  EXPECT_EQ(rows[4].changed, 0u);
  EXPECT_EQ(rows[5].function, 4);
  EXPECT_EQ(rows[5].range, 1);
  EXPECT_EQ(rows[5].threshold, 50);
  EXPECT_EQ(rows[5].offset, 7);
  EXPECT_EQ(rows[5].changed, truck::kUpmChangedFunction | truck::kUpmChangedPolarity | truck::kUpmChangedRange |
                                 truck::kUpmChangedThreshold);
  EXPECT_EQ(rows[0].function, 0);
  EXPECT_EQ(rows[0].changed, truck::kUpmChangedFunction);
  EXPECT_EQ(rows[1].polarity, 0);
  EXPECT_EQ(rows[10].function, 6);
  EXPECT_EQ(rows[10].polarity, 2);
  EXPECT_EQ(rows[11].changed, truck::kUpmChangedFunction | truck::kUpmChangedPolarity);
  EXPECT_EQ(rows[14].changed, 0u);
  EXPECT_EQ(upm::FunctionText(rows[11]), "not assigned");

  // Sending writes exactly the flagged fields, at their places in the block.
  const auto writes = upm::FlaggedWrites(rows);
  std::vector<std::pair<std::size_t, int>> got;
  for (const auto& w : writes) got.push_back({w.offset, w.value});
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, int>>{
                     {0x1E, 0}, {5, 4}, {6, 1}, {7, 1}, {8, 50}, {0x28, 9}, {0x29, 1}}));
}

TEST(UpmIoBlock, OffsetsBeyondTheScaleAreFound) {
  auto rows = truck::defs::UpmChannels;
  EXPECT_EQ(upm::OffsetBeyondRange(rows), -1);
  rows[6].offset = 40;  // 4.0 V on the 5 V scale
  EXPECT_EQ(upm::OffsetBeyondRange(rows), -1);
  rows[6].range = 0;  // then switched to the 3 V scale
  EXPECT_EQ(upm::OffsetBeyondRange(rows), 6);
  rows[6].range = 3;  // 67 V: any offset
  rows[6].offset = 255;
  EXPECT_EQ(upm::OffsetBeyondRange(rows), -1);
}

}  // namespace
