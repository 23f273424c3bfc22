// Pallet-truck, steer amplifier, side-loader and relay module tables, the
// program globals and the part-number and version checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <truck/tables/defs.h>
#include <truck/tables/globals.h>
#include <truck/tables/pallet.h>
#include <truck/tables/tables.h>

using namespace truck;

namespace {

// Looks up rows by their exact name, leading blank included, and runs the value, range, default
// and request helpers on them. Tests on the defs tables work on copies, whereas those on tables()
// change shared rows and therefore call reset first. The same care applies to the program globals:
// a test that fills one empties it again before it ends. Expected numbers are written out, so a
// changed table row or scaling shows up as a failure.
template <typename Rows>
auto& find(Rows& rows, std::string_view name) {
  auto it = std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) { return r.name == name; });
  EXPECT_NE(it, std::end(rows)) << name;
  return *it;
}

// Returns a reference into the given registers, so a value written through it lands in the table
// itself.
SteerRegister& reg(std::span<SteerRegister> regs, std::string_view text) {
  auto it = std::find_if(regs.begin(), regs.end(), [&](const SteerRegister& r) { return r.text == text; });
  EXPECT_NE(it, regs.end()) << text;
  return *it;
}

// Finds the rows that resetDefaults leaves alone by marking each one first and collecting those
// whose mark survives. The rows are taken by value, so the source table keeps its contents.
template <typename Rows>
std::set<std::string> unchangedByReset(Rows rows) {
  // The mark works only while no row has -12345 as its default.
  for (auto& r : rows) setRaw(r, -12345);
  resetDefaults(std::span(rows));
  std::set<std::string> kept;
  for (const auto& r : rows)
    if (r.raw == -12345) kept.insert(r.name);
  return kept;
}

}  // namespace

// The text is the scaled raw value followed by the unit: 200 becomes 0.200 for seconds, and 125
// becomes 12.5 for hours.
TEST(PalletTables, ValueTexts) {
  PalletParam forward = find(defs::Pallet3700Params, " Forward (Tractor) Max Speed");
  setRaw(forward, 100);
  EXPECT_EQ(palletValueText(forward), "100%");
  PalletParam seq = find(defs::Pallet3700Params, " Sequencing Delay");
  setRaw(seq, 200);
  EXPECT_EQ(palletValueText(seq), "0.200sec");
  PalletParam key = find(defs::Pallet3700Params, " Key Meter");
  setRaw(key, 125);
  EXPECT_EQ(palletValueText(key), "12.5hrs");
  PalletParam ocss = find(defs::Pallet3700Params, " OCSS");
  setRaw(ocss, 1);
  EXPECT_EQ(palletValueText(ocss), "  1 ");
}

TEST(PalletTables, RangeChecks) {
  PalletParam model = find(defs::Pallet3700Params, " Truck Model");
  setRaw(model, 3710);
  EXPECT_TRUE(rangeCheck(model));
  // A model number is corrected like any other value: 3710 is not allowed in the 3700 table and
  // goes back to 3700.
  EXPECT_EQ(model.raw, 3700);

  PalletParam reverse3700 = find(defs::Pallet3700Params, " Reverse (Forks) Max Speed");
  setRaw(reverse3700, 70);
  EXPECT_TRUE(rangeCheck(reverse3700));
  EXPECT_EQ(reverse3700.raw, 66);

  for (const auto& [forksFirst, expected] : {std::pair{1, 80}, std::pair{0, 66}}) {
    PalletParamEx reverse = find(defs::Pallet3710Params, " Reverse (Forks) Max Speed");
    // The upper limit depends on the forks-first setting, so it must be stored in the row before
    // the check. With 1 the value 80 stays; with 0 it is brought down to 66.
    reverse.max = reverseSpeedMax3710(forksFirst);
    setRaw(reverse, 80);
    rangeCheck(reverse);
    EXPECT_EQ(reverse.raw, expected) << forksFirst;
  }
}

TEST(PalletTables, CopiesOfThe3710Family) {
  struct Case {
    Pallet3710Variant variant;
    std::optional<int> year;
    std::size_t rows;
    const char* serialFormat;
    bool quaybox;
  };
  // For the 3710 the year decides: 2023 brings the seven-digit serial and drops the Quaybox row,
  // and an unknown year gives the same as 2022. The KT2 keeps its five-digit serial even for 2024.
  const Case cases[] = {
      {Pallet3710Variant::Pallet3710, 2022, 34, "%05.0f", true},
      {Pallet3710Variant::Pallet3710, 2023, 33, "%07.0f", false},
      {Pallet3710Variant::Pallet3710, std::nullopt, 34, "%05.0f", true},
      {Pallet3710Variant::KT2, 2024, 25, "%05.0f", false},
  };
  for (const auto& c : cases) {
    const auto copy = copyPallet3710Table(c.variant, c.year);
    // The later checks index into the rows, so a wrong count must stop the test here.
    ASSERT_EQ(copy.rows.size(), c.rows);
    // One zero per row, so lastRead can be indexed in step with the rows.
    EXPECT_EQ(copy.lastRead, std::vector<std::int32_t>(c.rows, 0));
    EXPECT_STREQ(copy.rows[0].format, c.serialFormat);
    const bool hasQuaybox = std::any_of(copy.rows.begin(), copy.rows.end(), [](const PalletParamEx& r) {
      return r.name == std::string_view(" Universal Quaybox");
    });
    EXPECT_EQ(hasQuaybox, c.quaybox);
    EXPECT_EQ(copy.userBit.index, 0x455A);
  }
  EXPECT_EQ(defs::Pallet3710Params2023[0].max, 9999999);
  EXPECT_STREQ(defs::Pallet3710Params2023[30].name, " Doltra Mode Enable");
  EXPECT_STREQ(defs::Pallet3710Params2023[32].name, " Error Speed");

  const auto kt2 = copyPallet3710Table(Pallet3710Variant::KT2, std::nullopt).rows;
  EXPECT_STREQ(find(kt2, " CSS").name, " CSS");
  // The same index carries another name in the other table: 0x4014 is CSS here and OCSS on the
  // 3710, and 0x4027 differs likewise. An index alone therefore does not identify a parameter.
  EXPECT_EQ(find(kt2, " CSS").index, 0x4014);
  EXPECT_EQ(find(kt2, " Fork Height Travel Interlock").index, 0x4027);
  EXPECT_EQ(find(kt2, " Fork Height Travel Interlock").raw, 12);
  EXPECT_EQ(find(defs::Pallet3710Params, " OCSS").index, 0x4014);
  EXPECT_EQ(find(defs::Pallet3710Params, " Lift & Go").index, 0x4027);
  EXPECT_TRUE(find(kt2, " Truck Model").readOnly);
  EXPECT_STREQ(find(kt2, " Truck Model").help, "KT2-MR60/80");
}

TEST(PalletTables, DefaultsReset) {
  const std::set<std::string> kept3710 = {
      " Serial Number", " Year of Manufacture", " Truck Model",    " Travel Alarm Type", " OCSS",
      " Battery Gate",  " Key Meter",           " Activity Meter", " Drive Meter",       " Lift Meter",
      " Lumtex Enable", " Brevon Enable",       " Fenwar Enable",  " Pelvane Enable",    " Universal Quaybox"};
  // Comparing whole sets catches both errors: a kept row that the reset starts to overwrite, and a
  // new row that it skips.
  EXPECT_EQ(unchangedByReset(defs::Pallet3710Params), kept3710);
  const std::set<std::string> kept3700 = {" Serial Number",  " Year of Manufacture", " Truck Model",   " Key Meter",
                                          " Activity Meter", " Drive Meter",         " Lumtex Enable", " Brevon Enable",
                                          " Fenwar Enable",  " Pelvane Enable"};
  EXPECT_EQ(unchangedByReset(defs::Pallet3700Params), kept3700);

  for (const auto& r : defs::Pallet3700Params) {
    if (std::string_view(r.unit) == "hrs") {
      EXPECT_STREQ(r.help, "Key Hours 0-100000hr");
    }
  }
  for (const auto& r : defs::Pallet3710Params) {
    if (std::string_view(r.unit) == "hrs") {
      EXPECT_STREQ(r.help, "Key Hours 0-100000hr");
    }
  }
  // The two help texts look alike but end in different percentages, so they cannot be shared.
  EXPECT_TRUE(std::string_view(find(defs::Pallet3700Params, " Forks First Speed Limit").help).ends_with("87%"));
  EXPECT_TRUE(std::string_view(find(defs::PalletKT2Params, " Forks First Speed Limit").help).ends_with("86%"));
}

TEST(PalletTables, SerialWords) {
  struct Case {
    std::int32_t raw;
    bool outOfRange;
    std::int32_t after;
  };
  // A serial out of range is set to 0, not to the nearest limit: 99999 stays, while 100000 and -1
  // both become 0. The result is true when the value was refused.
  for (const auto& c : {Case{99999, false, 99999}, Case{100000, true, 0}, Case{-1, true, 0}}) {
    PalletParam serial = defs::Pallet3700Params[0];
    setRaw(serial, c.raw);
    EXPECT_EQ(checkSerial(serial), c.outOfRange) << c.raw;
    EXPECT_EQ(serial.raw, c.after);
  }
  // The 2023 row allows seven digits, so a number the 3700 row would refuse passes here.
  PalletParamEx serial2023 = defs::Pallet3710Params2023[0];
  setRaw(serial2023, 1234567);
  EXPECT_FALSE(checkSerial(serial2023));

  // The serial travels as two 16-bit words, low word first in the arguments: 0x86A0 is 34464, and
  // 34464 + 1 * 65536 = 100000.
  EXPECT_EQ(mergeSerial(0x86A0, 1), 100000);
  // 1234567 splits into low 54919 and high 18, since 18 * 65536 + 54919 gives it back.
  const auto words = splitSerial(1234567);
  EXPECT_EQ(words.low, 1234567 & 0xFFFF);
  EXPECT_EQ(words.high, 1234567 >> 16);
  EXPECT_EQ(mergeSerial(words.low, words.high), 1234567);
}

TEST(PartNumbers, MicroVm) {
  struct Case {
    std::array<std::uint8_t, 5> bytes;
    bool micro;
  };
  // The third and fourth entries differ by one in the fourth byte, and only the first of the two
  // is accepted.
  const Case cases[] = {
      {{0x01, 0x20, 0x49, 0x75, 0xAA}, true},  {{0x00, 0x12, 0x62, 0xEF, 0x00}, true},
      {{0x00, 0x12, 0xC3, 0x38, 0x00}, true},  {{0x00, 0x12, 0xC3, 0x39, 0x00}, false},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isMicroVmPartNumber(c.bytes), c.micro);
  // The same bytes that pass above are refused when cut to three, so a short answer never counts
  // as a match.
  EXPECT_FALSE(isMicroVmPartNumber(std::span<const std::uint8_t>(cases[0].bytes.data(), 3)));
}

TEST(PackageVersions, FloatComparison) {
  // Versions are read as decimal numbers and not as dotted parts, so "1.10" means 1.1 and lies
  // below "1.2".
  EXPECT_TRUE(packageVersionAccepted("1.10", g_PackageSchemeVersion));
  EXPECT_TRUE(packageVersionAccepted("1.1", g_PackageSchemeVersion));
  EXPECT_FALSE(packageVersionAccepted("1.2", g_PackageSchemeVersion));
  EXPECT_TRUE(packageVersionAccepted("10.1", g_PackageProgramVersion));
  EXPECT_FALSE(packageVersionAccepted("10.2", g_PackageProgramVersion));
  // Leading blanks are skipped and reading stops at the first character that does not fit; text
  // without a number gives 0.
  EXPECT_DOUBLE_EQ(versionNumber(" 2.5x"), 2.5);
  EXPECT_DOUBLE_EQ(versionNumber("abc"), 0.0);
}

TEST(Globals, StartContents) {
  EXPECT_EQ(g_RegistryKey, "Software\\Corlund\\Veltrane");
  EXPECT_STREQ(g_VersionText, "12.1");
  // The last port's command follows from the number of names, so resizing g_ComPortNames moves the
  // end of the command range.
  EXPECT_EQ(kFirstPortCommand + static_cast<int>(g_ComPortNames.size()) - 1, 2256);
  EXPECT_TRUE(
      std::all_of(g_ComPortNames.begin(), g_ComPortNames.end(), [](const std::string& s) { return s.empty(); }));

  // "Model104c" finds the key "104C", so neither the letter case nor the word in front matters.
  g_SoftwareTable["104C"] = "Side loader";
  EXPECT_EQ(softwareModelDescription("Model104c"), "Side loader");
  EXPECT_EQ(softwareModelDescription("Model9999"), "");
  // The table is global, so the entry must go before another test looks something up.
  g_SoftwareTable.clear();

  EXPECT_STREQ(defs::InterfaceModuleEntries[0].name, "Platform Interface Module");
  EXPECT_EQ(defs::InterfaceModuleEntries[1].nodeId, 0x12);
}

TEST(Globals, MonitorDirectoryByVersion) {
  g_MonitorDirectory.fill(0);
  // Each entry is four bytes with the low byte first, so setting only its first byte gives a small
  // address.
  for (std::size_t i = 4; i < 60; i += 4) g_MonitorDirectory[i] = static_cast<std::uint8_t>(i);  // address = offset
  struct Case {
    int version;
    MonitorDirectoryField field;
    std::uint32_t address;
  };
  // A field is looked up only from the version that introduced it, and older versions give 0.
  // CommandByte, for instance, is absent in version 2 and found at offset 20 in version 3.
  const Case cases[] = {
      {2, MonitorDirectoryField::CommandByte, 0},   {3, MonitorDirectoryField::CommandByte, 20},
      {4, MonitorDirectoryField::CheckBox, 0},      {5, MonitorDirectoryField::CheckBox, 36},
      {2, MonitorDirectoryField::DateBlock, 0},     {3, MonitorDirectoryField::DateBlock, 40},
      {5, MonitorDirectoryField::ExtraSetting0, 0}, {6, MonitorDirectoryField::ExtraSetting0, 44},
      {1, MonitorDirectoryField::NetworkBlock, 28},
  };
  for (const auto& c : cases) {
    g_MonitorDirectory[0] = static_cast<std::uint8_t>(c.version);
    EXPECT_EQ(monitorDirectoryAddress(c.field), c.address) << c.version;
  }
  g_MonitorDirectory[0] = 6;
  // The extra settings follow each other in four-byte steps: 44 + 3 * 4 = 56. Number 4 is past the
  // last one and gives 0.
  EXPECT_EQ(monitorDirectoryAddress(MonitorDirectoryField::ExtraSetting0, 3), 56u);
  EXPECT_EQ(monitorDirectoryAddress(MonitorDirectoryField::ExtraSetting0, 4), 0u);
  g_MonitorDirectory[0] = 4;
  EXPECT_EQ(monitorNetworkBlockSize(), 89u);
  g_MonitorDirectory[0] = 5;
  EXPECT_EQ(monitorNetworkBlockSize(), 189u);
  g_MonitorDirectory.fill(0);
}

TEST(SteerTables, Values) {
  tables().reset();
  auto& params = tables().SteerAmpParams;
  SteerParam& neg = find(params, " Limit switch neg");
  // The row decides about the sign: the two-byte answer 0xFFF6 is -10 here but 65526 for the
  // following error below.
  neg.value = steerValueFromAnswer(neg, 0xFFF6, 2);
  EXPECT_EQ(steerValueText(neg), "-10 ");
  SteerParam& following = find(params, " Following error");
  following.value = steerValueFromAnswer(following, 0xFFF6, 2);
  EXPECT_EQ(steerValueText(following), "65526 ");
  SteerParam& config = find(params, " Configuration Word");
  // The first argument is the high word, so 0x0012 and 0x3456 join to 0x00123456.
  config.value = configurationWord(0x0012, 0x3456);
  EXPECT_EQ(steerValueText(config), "0x00123456");
  SteerParam& error = find(params, " Error Word");
  error.value = steerValueFromAnswer(error, 0xFFFFFFF6, 4);
  EXPECT_EQ(error.value, 0xFFFFFFF6u);

  EXPECT_TRUE(steerEditsHex(config));
  EXPECT_FALSE(steerEditsHex(neg));
  // Rows with index 0 are headings such as "CANopen SETUP"; they show no value text.
  EXPECT_EQ(std::count_if(params.begin(), params.end(), [](const SteerParam& p) { return p.index == 0; }), 5);
  EXPECT_EQ(steerValueText(find(params, "CANopen SETUP")), "");

  using Request = std::vector<std::uint8_t>;
  // The first byte goes with the data width: 0x22 for four bytes, 0x2B for two, 0x2F for one. Then
  // come the index with its low byte first, the subindex and the data, also low byte first.
  // Shorter data is not padded, so 0x1F4 ends the second request as F4 01.
  EXPECT_EQ(steerDownloadRequest(find(params, " Default Command Word"), 0x1000),
            (Request{0x22, 0x02, 0x30, 0x00, 0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(steerDownloadRequest(find(params, " HeartBeat Time"), 0x1F4),
            (Request{0x2B, 0x17, 0x10, 0x00, 0xF4, 0x01}));
  EXPECT_EQ(steerDownloadRequest(find(params, " Transmission type RPDO"), 0xFE),
            (Request{0x2F, 0x00, 0x14, 0x02, 0xFE}));

  auto& regs = tables().SteerAmpRegisters;
  SteerRegister& r20a = reg(regs, " 20a");
  EXPECT_EQ(r20a.index, 0x6510);
  EXPECT_EQ(r20a.subIndex, 0xA1);
  r20a.value = 255;
  // Registers show as bare hex digits, without the 0x that the configuration word has.
  EXPECT_EQ(steerRegisterValueText(r20a), "ff");
  EXPECT_EQ(steerRegisterLineText(reg(regs, " 2a6")), " 2a6 Index 30c1 01");
}

TEST(SideLoaderTables, BitsAndDefaults) {
  const PalletParam& fwd = find(defs::SideLoaderParams, " Forward Travel Light/Alarm Enable");
  // In these on/off rows the divisor field holds a bit mask, not a scale.
  EXPECT_EQ(sideLoaderBitValue(0x10, static_cast<std::uint32_t>(fwd.divisor)), 1);
  EXPECT_EQ(sideLoaderBitValue(0x0B, static_cast<std::uint32_t>(fwd.divisor)), 0);
  // Setting ORs the mask in, 0x10 | 0x14 = 0x14; clearing removes just its bits, 0x3F without 0x14
  // = 0x2B.
  EXPECT_EQ(sideLoaderSetBits(0x10, 0x14, 1), 0x14u);
  EXPECT_EQ(sideLoaderSetBits(0x3F, 0x14, 0), 0x2Bu);

  PalletParam bit = fwd;
  setRaw(bit, 1);
  EXPECT_EQ(palletValueText(bit), "1");

  for (const auto& [model, bsoc] : {std::pair{7400, 160}, std::pair{7300, 130}}) {
    tables().reset();
    auto& rows = tables().SideLoaderParams;
    for (auto& r : rows) setRaw(r, 42);
    // The model must be in place before the reset, which picks the discharge rate by it: 160 for
    // 7400 and 130 for 7300. The hour meters keep their 42.
    setRaw(find(rows, " Truck Model"), model);
    resetSideLoaderDefaults(rows);
    EXPECT_EQ(find(rows, " BSOC Discharge Rate").raw, bsoc) << model;
    EXPECT_EQ(find(rows, " Truck Model").raw, model);
    for (const char* meter : {" Deadman Hours", " Traction Hours", " Lift Hours"}) EXPECT_EQ(find(rows, meter).raw, 42);
    EXPECT_EQ(find(rows, " Maximum Lift Speed").raw, 2275);
  }
  const PalletParam& travel = find(defs::SideLoaderParams, " Max Travel Speed");
  // The limits are stored in steps, so they must be multiplied by step to give the speeds 50 and
  // 1940.
  EXPECT_EQ(travel.min * travel.step, 50);
  EXPECT_EQ(travel.max * travel.step, 1940);
  EXPECT_EQ(defs::SideLoaderTravelAlarm.index, 0x3123);
}

TEST(RelayModule, Texts) {
  tables().reset();
  EXPECT_TRUE(
      std::all_of(tables().UpmAddressTable.begin(), tables().UpmAddressTable.end(), [](auto b) { return b == 0; }));
  // After a reset the report rows point at no value, so a reader must expect null.
  for (const auto& item : tables().UpmReportItems) EXPECT_EQ(item.valueRef, nullptr);

  UpmChannel ain = tables().UpmChannels[4];
  EXPECT_STREQ(ain.name, "AIN1");
  EXPECT_EQ(upmThresholdText(ain), "50%(2.50v)");
  ain.offset = 10;  // 1.0 V + 50 % of (5 - 1.0)
  EXPECT_EQ(upmThresholdText(ain), "50%(3.00v)");
  // A range the code does not know gives an empty text.
  ain.range = 7;
  EXPECT_EQ(upmThresholdText(ain), "");

  // 4095 is the largest 12-bit reading and gives the full scale of the range: 67.80V for 3, 3.00V
  // for 0. Range 4 has no scale.
  EXPECT_EQ(upmVoltsText(4095, 3), "67.80V");
  EXPECT_EQ(upmVoltsText(4095, 0), "3.00V");
  EXPECT_EQ(upmVoltsText(4095, 4), "");
  EXPECT_EQ(upmHoursText(123456), "1234.56");

  EXPECT_STREQ(upmFunctionName(0), "Key on meter");
  EXPECT_STREQ(upmFunctionName(9), "not assigned");
  // The counter is an int because a uint8_t would wrap after 255 and the loop would never end.
  // Unlike number 9, these numbers have no name at all, so callers must be ready for null.
  for (int f = 10; f <= 255; ++f) EXPECT_EQ(upmFunctionName(static_cast<std::uint8_t>(f)), nullptr);
}
