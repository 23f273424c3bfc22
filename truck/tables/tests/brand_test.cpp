// Brand-family tables: option rows, units, defaults, truck types, monitor
// lists, version rules, amplifier lists and chip families.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include <truck/tables/brand.h>
#include <truck/tables/defs.h>
#include <truck/tables/tables.h>

using namespace truck;

namespace {

// Returns the first row with exactly this name, as a reference into the table passed in. Assigning
// through it changes the shared tables; tests that only want to try values take a copy instead.
// The name has to exist in the table.
TruckParam& row(std::span<TruckParam> rows, std::string_view name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const TruckParam& r) { return r.name == name; });
  EXPECT_NE(it, rows.end()) << name;
  return *it;
}
// The table passed in matters as much as the name: "Max Lift Speed" stands in both the lift and
// the hydraulic table.
LphParam& lph(std::span<LphParam> rows, std::string_view name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const LphParam& r) { return r.name == name; });
  EXPECT_NE(it, rows.end()) << name;
  return *it;
}

// The tables are one object for the whole test program, so edits made by one test would otherwise
// be seen by the next.
class BrandTables : public ::testing::Test {
 protected:
  // Runs before each test body and puts back the starting contents.
  void SetUp() override { tables().reset(); }
  Tables& t = tables();
};

}  // namespace

TEST_F(BrandTables, StartContents) {
  // These counts and the row numbers below are tied to the definitions, so adding or moving a row
  // means changing them too.
  EXPECT_EQ(t.TruckConfigParams.size(), 52u);
  EXPECT_EQ(t.TractionLphParams.size(), 16u);
  EXPECT_EQ(t.LiftLphParams.size(), 11u);
  EXPECT_EQ(t.HydraulicLphParams.size(), 19u);
  EXPECT_EQ(row(t.TruckConfigParams, "Gear Ratio").value, 200.0f);
  // Rows 32, 34, 35, 37 and 38 start off; every other row is on.
  for (std::size_t i = 0; i < t.TruckConfigParams.size(); ++i) {
    // The index counts from 0, so row 32 is i == 31.
    const bool off = i == 31 || i == 33 || i == 34 || i == 36 || i == 37;
    EXPECT_EQ(isOn(t.TruckConfigParams[i]), !off) << i + 1;
  }
  // The hidden row is read and written but not listed; setting a level brings a row back.
  LphParam& bottlers = t.HydraulicLphParams[18];
  // Being on and being listed are separate states, and this row has the first without the second.
  EXPECT_TRUE(isOn(bottlers));
  EXPECT_FALSE(isListed(bottlers));
  TruckParam& xl = t.TruckConfigParams[31];
  xl.level = 3;
  EXPECT_TRUE(isOn(xl));
  // Every row of the hydraulic table has an object of its own.
  for (std::size_t i = 0; i < t.HydraulicLphParams.size(); ++i)
    for (std::size_t j = i + 1; j < t.HydraulicLphParams.size(); ++j)
      EXPECT_NE(t.HydraulicLphParams[i].subIndex, t.HydraulicLphParams[j].subIndex) << i << " " << j;
}

TEST_F(BrandTables, ResetRebuildsFromDefinitions) {
  TruckParam& serial = t.TruckConfigParams[0];
  serial.value = 1234;
  // The format is changed as well as the value, to show that a reset restores the whole row and
  // not just its number.
  serial.format = "%d";
  t.SelectedTruckModel = "8039";
  t.reset();
  EXPECT_EQ(t.TruckConfigParams[0].value, 0.0f);
  EXPECT_EQ(t.TruckConfigParams[0].format, "%05.0f");
  EXPECT_TRUE(t.SelectedTruckModel.empty());
}

TEST(PickOption, ClampsPositions) {
  struct Case {
    const char* options;
    int pos;
    const char* expected;
  };
  // Positions below 0 give the first option and those past the end the last. A lone comma
  // separates two empty options, so position 0 is an empty text, and a list without a comma has
  // one option for any position.
  const Case cases[] = {
      {"Off,On", 0, "Off"}, {"Off,On", 1, "On"}, {"Off,On", -3, "Off"},   {"Off,On", 7, "On"},
      {"36,48", 1, "48"},   {",", 0, ""},        {"single", 2, "single"},
  };
  for (const auto& c : cases) EXPECT_EQ(pickOption(c.options, c.pos), c.expected) << c.options << " " << c.pos;
}

TEST_F(BrandTables, OptionRows) {
  // Passed as the lights word. Without this bit the travel alarm shows its first option whatever
  // its own value says.
  constexpr std::uint32_t kAlarmsOn = 0x04;
  struct Case {
    const char* name;
    float value;
    std::uint32_t lights;
    const char* expected;
  };
  // 0x1E is binary 11110, so one value gives the three alarm rows 2, 3 and 1. For the working
  // lights, 0x20 & 48 is 32, and shifted right by 4 it is position 2. The same value 0x08 reads as
  // on for the warning light and off for Lift/Lower EV, because the two rows use different bits.
  const Case cases[] = {
      {"Battery Type", 1, 0, "36"},  // value equal to min: first option
      {"Battery Type", 2, 0, "48"},
      {"Battery Type", 3, 0, ""},  // outside min and max: no option
      {"Battery Type", 0, 0, ""},
      {"Travel Alarm", 0x1E, kAlarmsOn, "Forward"},    // bits 0-1 = 2
      {"Lift Alarm", 0x1E, kAlarmsOn, "Both"},         // bits 2-3 = 3
      {"Parking Brake Alarm", 0x1E, kAlarmsOn, "On"},  // bit 4
      {"Travel Alarm", 0x1E, 0, "Off"},                // alarms off: position 0
      {"Working Lights", 0x20, 0, "Back"},             // mask 48, shift 4
      {"Warning Light", 0x08, 0, "On"},
      {"Lift/Lower EV", 0x08, 0, "Off"},
  };
  for (const auto& c : cases) {
    // A copy, so the table keeps its contents from one case to the next.
    TruckParam r = row(t.TruckConfigParams, c.name);
    r.value = c.value;
    EXPECT_EQ(optionText(r, c.lights), c.expected) << c.name << " " << c.value;
  }
}

TEST_F(BrandTables, ChoosingOptions) {
  TruckParam travel = row(t.TruckConfigParams, "Travel Alarm");
  travel.value = 0x1FE;  // bits above the low byte are cleared, the rest kept
  // The low byte 0xFE with bits 0 and 1 cleared is 0xFC, and position 1 makes it 0xFD. Bit 8 of
  // 0x1FE is lost on the way.
  ASSERT_TRUE(chooseOption(travel, 1));
  EXPECT_EQ(travel.value, static_cast<float>(0xFD));

  TruckParam lights = row(t.TruckConfigParams, "Working Lights");
  lights.value = 0x10F;  // all other bits kept
  // Position 3 shifted left by 4 is 0x30, and 0x10F | 0x30 is 0x13F. Unlike the alarm row above, a
  // lights row keeps bit 8.
  ASSERT_TRUE(chooseOption(lights, 3));
  EXPECT_EQ(lights.value, static_cast<float>(0x13F));

  TruckParam battery = row(t.TruckConfigParams, "Battery Type");
  // A list row stores a number counted from its minimum, here 1, so position 1 becomes the value
  // 2.
  ASSERT_TRUE(chooseOption(battery, 1));
  EXPECT_EQ(battery.value, 2.0f);

  // A mask with no bit among bits 0 to 7 shows no option and cannot be chosen.
  TruckParam high = row(t.TruckConfigParams, "Warning Light");
  // For this row the scale is the bit mask, and 256 is bit 8 alone.
  high.scale = 256;
  high.value = 0x100;
  EXPECT_FALSE(optionPosition(high, 0));
  EXPECT_FALSE(chooseOption(high, 1));
  // A refused choice must leave the value as it was.
  EXPECT_EQ(high.value, 256.0f);

  // A value no integer holds shows no list option and reads as 0 in a word.
  battery.value = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(optionText(battery, 0), "");
  // Far beyond 32 bits, so the word reads as 0 and the first option is shown.
  lights.value = 1e30f;
  EXPECT_EQ(optionText(lights, 0), "None");

  // The option word (object 0x2006 sub-index 0x23) follows the lights rule.
  TruckParam optionWord = row(t.TruckConfigParams, "Serial Number");
  // Turns a copy of an unrelated row into the option word. The mask 0x0C starts at bit 2, so 0x08
  // is shifted down to position 2, the third option.
  optionWord.subIndex = 0x23;
  optionWord.index = 0x2006;
  optionWord.scale = 0x0C;
  optionWord.help = "a,b,c,d";
  optionWord.value = 0x08;
  EXPECT_EQ(optionText(optionWord, 0), "c");
}

TEST_F(BrandTables, UnitTexts) {
  TruckParam steer = row(t.TruckConfigParams, "Steer Assist Speed");
  steer.value = 50;
  // 50 Hz x 30 is 1500 rpm.
  EXPECT_EQ(generalListText(steer, kDefaultGearRatio, 0), " 50 Hz(1500 rpms)");
  TruckParam corner = row(t.TruckConfigParams, "Cornering Max Speed");
  corner.value = 40;  // 40 x 30 x 0.621 / 220 = 3.39 mph
  EXPECT_EQ(generalListText(corner, kDefaultGearRatio, 0), " 40 Hz(3.4 mph)");
  TruckParam creep = row(t.TruckConfigParams, "Traction Frequency Creep");
  // This row counts in hundredths of a hertz: 250 is 2.50 Hz, and 2.5 x 30 gives 75 rpm, padded to
  // four places.
  creep.value = 250;
  EXPECT_EQ(generalListText(creep, kDefaultGearRatio, 0), "2.50 Hz(  75 rpms)");
  TruckParam turtle = row(t.TruckConfigParams, "Traction Turtle Speed");
  turtle.value = 80;
  EXPECT_EQ(generalListText(turtle, kDefaultGearRatio, 0), " 80 %");

  LphParam fwd = lph(t.TractionLphParams, "Max Forward Speed");
  fwd.valueP = 100;  // 100 x 30 x 0.621 / 200
  // The second argument picks the column: 0 reads valueL, 1 valueP and 2 valueH. The speed is
  // 9.315 mph, rounded to 9.3 and padded to four places, whereas the general list above shows 3.4
  // without padding.
  EXPECT_EQ(lphValueText(fwd, 1, 200), "100 Hz( 9.3 mph)");
  LphParam acc = lph(t.TractionLphParams, "Acceleration Time");
  // Stored in tenths, so 65 is shown as 6.5; the trailing space is part of the expected text.
  acc.valueH = 65;
  EXPECT_EQ(lphValueText(acc, 2, 200), "6.5 ");
  LphParam lift = lph(t.LiftLphParams, "Max Lift Speed");
  lift.valueL = 150;
  EXPECT_EQ(lphValueText(lift, 0, 200), "150 Hz(4500 rpms)");
}

TEST(TruckTypes, FromVariantAndBattery) {
  struct Case {
    const char* variant;
    int battery;
    int type;
  };
  // Battery 1 gives types 1 to 6 and battery 2 adds 6, so 680CHM goes from 3 to 9. An unknown
  // variant, another battery number or lower-case letters give 0.
  const Case cases[] = {
      {"680C3K", 1, 1}, {"680C4K", 1, 2}, {"680CHM", 1, 3},  {"680C5K", 1, 4}, {"680C5L", 1, 5}, {"680C6K", 1, 6},
      {"680C3K", 2, 7}, {"680CHM", 2, 9}, {"680C6K", 2, 12}, {"680C6K", 3, 0}, {"680C7K", 1, 0}, {"680c3k", 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(truckTypeForVariant(c.variant, c.battery), c.type) << c.variant;
  // These two models have types of their own, one for each battery, following the twelve variant
  // types.
  EXPECT_EQ(truckTypeForModel(6600, 1), 13);
  EXPECT_EQ(truckTypeForModel(6600, 2), 14);
  EXPECT_EQ(truckTypeForModel(6650, 1), 15);
  EXPECT_EQ(truckTypeForModel(6650, 2), 16);
  EXPECT_EQ(truckTypeForModel(6800, 1), 0);
}

TEST_F(BrandTables, FactoryDefaults) {
  // Fills every value with the marker 7 before applying the defaults, so that a cell which no
  // longer holds 7 was written by them. The reset comes first because it would wipe out the
  // marker. A default of exactly 7 could not be told from an untouched cell.
  const auto applyAll = [&](int type) {
    t.reset();
    for (auto& r : t.TruckConfigParams) r.value = 7;
    for (auto& r : t.TractionLphParams) r.valueL = r.valueP = r.valueH = 7;
    for (auto& r : t.LiftLphParams) r.valueL = r.valueP = r.valueH = 7;
    for (auto& r : t.HydraulicLphParams) r.valueL = r.valueP = r.valueH = 7;
    applyTypeDefaults(t.TruckConfigParams, defs::TruckConfigDefaults, type);
    applyLphTypeDefaults(t.TractionLphParams, defs::TractionLphDefaults, type);
    applyLphTypeDefaults(t.LiftLphParams, defs::LiftLphDefaults, type);
    applyLphTypeDefaults(t.HydraulicLphParams, defs::HydraulicLphDefaults, type);
  };
  // Counts the three columns of an LPH row separately, so one such row can add up to 3.
  const auto countChanged = [&] {
    int n = 0;
    for (auto& r : t.TruckConfigParams) n += r.value != 7;
    for (auto& r : t.TractionLphParams) n += (r.valueL != 7) + (r.valueP != 7) + (r.valueH != 7);
    for (auto& r : t.LiftLphParams) n += (r.valueL != 7) + (r.valueP != 7) + (r.valueH != 7);
    for (auto& r : t.HydraulicLphParams) n += (r.valueL != 7) + (r.valueP != 7) + (r.valueH != 7);
    return n;
  };

  // Type 0 is what the lookups return for an unknown truck, and it must not alter a configured
  // value.
  applyAll(0);  // unknown type: nothing
  EXPECT_EQ(countChanged(), 0);

  // These are the two types of model 6650. The count of 2 also proves that no LPH value is
  // touched.
  for (int type : {15, 16}) {  // only the two battery adjustments
    applyAll(type);
    EXPECT_EQ(countChanged(), 2) << type;
    EXPECT_EQ(row(t.TruckConfigParams, "BSOC 0% Adjust").value, 226.0f);
    EXPECT_EQ(row(t.TruckConfigParams, "BSOC 100% Adjust").value, 246.0f);
  }

  struct LiftCase {
    int type;
    float l, p, h;
  };
  // Three separate columns are checked even where a type gives them the same speed, since a
  // default could otherwise reach only one of them.
  for (const auto& c : {LiftCase{7, 150, 150, 150}, LiftCase{8, 150, 150, 150}, LiftCase{9, 79, 79, 79},
                        LiftCase{5, 125, 125, 125}, LiftCase{12, 140, 140, 140}}) {
    applyAll(c.type);
    const LphParam& lift = lph(t.LiftLphParams, "Max Lift Speed");
    EXPECT_EQ(lift.valueL, c.l) << c.type;
    EXPECT_EQ(lift.valueP, c.p) << c.type;
    EXPECT_EQ(lift.valueH, c.h) << c.type;
    // The hydraulic row of the same name has to keep the marker, which shows that lift defaults do
    // not leak into the other table.
    EXPECT_EQ(lph(t.HydraulicLphParams, "Max Lift Speed").valueH, 7.0f);  // node 8: none
  }

  // Type 10 is 680C5K with battery 2. Its three forward speeds differ, so a mix-up of the columns
  // would show here.
  applyAll(10);
  const LphParam& fwd = lph(t.TractionLphParams, "Max Forward Speed");
  EXPECT_EQ(fwd.valueL, 94.0f);
  EXPECT_EQ(fwd.valueP, 117.0f);
  EXPECT_EQ(fwd.valueH, 137.0f);
  EXPECT_EQ(row(t.TruckConfigParams, "Gear Ratio").value, 259.0f);
  EXPECT_EQ(lph(t.TractionLphParams, "Smoothing speed").valueL, 7.0f);  // no defaults row

  applyAll(1);  // a dash keeps the value
  EXPECT_EQ(row(t.TruckConfigParams, "Gear Ratio").value, 7.0f);
  // Within one type some rows are set and others kept: the working lights get 16, while two other
  // rows still hold the marker.
  applyAll(13);
  EXPECT_EQ(row(t.TruckConfigParams, "Working Lights").value, 16.0f);
  EXPECT_EQ(row(t.TruckConfigParams, "Lift Digital Input").value, 7.0f);
  EXPECT_EQ(lph(t.TractionLphParams, "Acceleration Time").valueL, 7.0f);
}

TEST(MonitorLists, Composition) {
  struct Case {
    bool requests;
    int kind;
    bool node8;
    std::size_t lines;
    std::size_t headers;
  };
  // Node 8 adds a header and eight lines to the requests, 7 to 16, but only a header and one line
  // to the status list, 21 to 23. Kinds 2 and 5 have a slave section of four lines including its
  // header, which takes 17 to 21.
  const Case cases[] = {
      {true, 0, false, 7, 2},   {true, 0, true, 16, 3},   {false, 0, false, 17, 2}, {false, 2, false, 21, 3},
      {false, 5, false, 21, 3}, {false, 3, false, 17, 2}, {false, 5, true, 23, 4},
  };
  for (const auto& c : cases) {
    const auto lines = c.requests ? monitorRequestLines(c.node8) : monitorStatusLines(c.kind, c.node8);
    EXPECT_EQ(lines.size(), c.lines);
    // A line without an item is a section header.
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(lines.begin(), lines.end(), [](const MonitorLine& l) { return l.item == nullptr; })),
              c.headers);
  }
  const auto status = monitorStatusLines(2, false);
  EXPECT_STREQ(status[0].text, "Traction Status");
  // The slave section covers positions 10 to 13, which is why the lift header follows at 14.
  EXPECT_STREQ(status[10].text, "Traction Slave Status");
  EXPECT_EQ(status[11].item->show, MonitorRoutine::SteerAngle);
  EXPECT_STREQ(status[14].text, "Lift Status");

  // The first two bits are swapped against the order of the list, so a bit cannot be computed from
  // the position. The array needs one entry for each hydraulic command monitor.
  const std::uint8_t bits[] = {2, 1, 4, 8, 16, 32, 64, 128};
  for (std::size_t i = 0; i < defs::HydraulicCommandMonitors.size(); ++i)
    EXPECT_EQ(valveBit(defs::HydraulicCommandMonitors[i].show), bits[i]);
  // A routine that drives no valve has no bit.
  EXPECT_EQ(valveBit(MonitorRoutine::PumpRequest), 0);
}

TEST(VersionRules, Cases) {
  struct Case {
    const char* pn;
    std::uint32_t mem;
    const char* vm;
    const char* chosen;
    const char* tree;
    const char* refusal;
  };
  // Each limit is tried on both sides: for part 1036, 149 suits 256 and 150 suits 512. Part 1050
  // has two lower limits, and 079 breaks both; the expected message names 080, so the memory rule
  // is reported before the one for VM 08.6. An empty refusal means the choice is accepted. "FFFF"
  // is treated like a missing part number, so the tree text decides.
  const Case cases[] = {
      {"1036", 256, "VM 10.0", "150", "", "Please select version less than 150 for VM(256)"},
      {"1036", 256, "VM 10.0", "149", "", ""},
      {"1036", 512, "VM 10.0", "149", "", "Please select version 150 or greater for VM(512)"},
      {"1036", 512, "VM 10.0", "150", "", ""},
      {"1036", 128, "VM 10.0", "001", "", ""},      // 128: not checked
      {"1036", 512, "VM 10.0", "VM ??.?", "", ""},  // unknown version: not checked
      {"1050", 512, "VM 08.6", "085", "", "Please select version 086 or greater."},
      {"1050", 512, "VM 08.5", "085", "", ""},  // the rule applies from VM 08.6
      {"1050", 512, "VM 08.6", "086", "", ""},
      {"1050", 512, "VM 08.6", "079", "", "Please select version 080 or greater for VM(512)"},
      {"6E3B", 256, "", "100", "", "Please select version less than 100 for VM(256)"},
      // No part number: the last four characters of the chosen item, unknown versions too.
      {"", 256, "", "VM ??.?", "Model1036", "Please select version less than 150 for VM(256)"},
      {"FFFF", 512, "", "149", "Soft 1036", "Please select version 150 or greater for VM(512)"},
      {"FFFF", 512, "VM 09.0", "080", "X1050", "Please select version 086 or greater."},
      {"", 512, "", "149", "Soft 9999", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checkVmVersion({c.pn, c.mem, c.vm, c.chosen, c.tree}), c.refusal) << c.pn << " " << c.chosen;
}

TEST_F(BrandTables, AmplifierLists) {
  struct Case {
    int kind;
    std::size_t items;
    int header;
  };
  // For kind 5, positions 0 to 32 are the first amplifier's rows, 33 is the header and 34 to 65
  // are the slave's. Kind 2 has its header at 41. Kinds 0 and 7 expect the same size, and -1 means
  // that the list has no slave section.
  const Case cases[] = {{5, 66, 33}, {2, 69, 41}, {3, 30, -1}, {4, 30, -1}, {0, 41, -1}, {7, 41, -1}};
  for (const auto& c : cases) {
    const auto list = tractionAmpList(t, c.kind);
    EXPECT_EQ(list.size(), c.items) << c.kind;
    int header = -1;
    // An entry without a row is a header.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!list[i].row) header = static_cast<int>(i);
    EXPECT_EQ(header, c.header) << c.kind;
    if (header >= 0) {
      EXPECT_STREQ(list[static_cast<std::size_t>(header)].header, "  TRACTION SLAVE");
      // The first row after the header must already belong to node 3.
      EXPECT_EQ(list[static_cast<std::size_t>(header) + 1].row->node, 3);
    }
  }
  // The position counts the header too, so for kind 5 position 34 is the first slave row and 32
  // the last row before the header. Writing with the wrong position would address the other
  // amplifier.
  EXPECT_EQ(tractionWriteNode(5, 34), 3);
  EXPECT_EQ(tractionWriteNode(5, 32), 2);
  EXPECT_EQ(tractionWriteNode(2, 42), 3);
  // Position 29 is the last of the 30 rows of kind 3, and without a slave section it still belongs
  // to node 2.
  EXPECT_EQ(tractionWriteNode(3, 29), 2);
  for (int kind : {0, 1, 3, 4}) EXPECT_EQ(liftAmpList(t, kind)[5].row->name, "Hydro Sat Frequency");
  EXPECT_EQ(liftAmpList(t, 6).size(), 26u);
  // The last of the 26 entries, with node 5.
  EXPECT_EQ(liftAmpList(t, 6)[25].row->node, 5);
}

TEST_F(BrandTables, AmplifierDisplay) {
  struct Case {
    std::span<TruckParam> table;
    const char* name;
    std::int32_t raw;
    const char* text;
  };
  // The raw reading and the shown text differ by row. 200 is read as a signed byte, 200 - 256 =
  // -56, and shown in tenths as -5.6, while 100 stays positive as 10.0. The battery check accepts
  // 3 as on but shows a blank for 4. "Max Slip Inc" is in two tables with different formats, so
  // the table has to be given along with the name.
  const Case cases[] = {
      {t.TractionAmpParamsDA2, "Min Voltage", 46, " 18 %"},
      {t.TractionAmpParamsDA2, "Max Slip Inc", 4, "0 hz"},
      {t.TractionAmpParamsAEM2, "BDI Adjustment 3", 200, "-5.6 "},
      {t.TractionAmpParamsAEM2, "BDI Adjustment 3", 100, "10.0 "},
      {t.TractionAmpParamsAEM2, "Battery Check", 0, "Off "},
      {t.TractionAmpParamsAEM2, "Battery Check", 3, "On "},
      {t.TractionAmpParamsAEM2, "Battery Check", 4, " "},
      {t.TractionAmpParamsDA2, "Slave Help Int", 50, "500 %"},
      {t.TractionAmpParamsDA2, "Max Steer Right", 255, "5.0 V"},
      {t.LiftAmpParamsAC, "Max Slip Inc", 9, "4.5 "},
  };
  for (const auto& c : cases) {
    TruckParam& r = row(c.table, c.name);
    // Writes into the live row, which is why a row can appear in several cases: each reading
    // replaces the one before.
    storeReading(r, c.raw);
    EXPECT_EQ(ampValueText(r), c.text) << c.name << " " << c.raw;
  }
  TruckParam& bdi = row(t.TractionAmpParamsAEM2, "BDI Adjustment 3");
  storeReading(bdi, 200);
  // The row keeps the signed number before scaling; the division by ten belongs to the display
  // alone.
  EXPECT_EQ(bdi.value, -56.0f);
}

TEST(ChipSubsets, Lookup) {
  // EXPECT_STREQ compares the characters, so the test does not depend on which pointer is
  // returned. Different identifiers can lead to the same subset.
  EXPECT_STREQ(findChipSubset(0xA24), "TivaSubset1");
  EXPECT_STREQ(findChipSubset(0xA35), "TivaSubset1");
  EXPECT_STREQ(findChipSubset(0x47191F43), "NxpSubset1");
  // An unknown identifier gives a null pointer, so callers have to test the result before using it
  // as text.
  EXPECT_EQ(findChipSubset(0x1234), nullptr);
  // An identifier that could not be read (0) matches no family, not the padding.
  EXPECT_EQ(findChipSubset(0), nullptr);
}
