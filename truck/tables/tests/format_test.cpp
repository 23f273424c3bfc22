// The format checks, and every table's formats checked again at run time
// through the same helpers the dialogs use.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "all_lists.h"
#include <truck/tables/defs.h>
#include "truck/tables/format_check.h"
#include <truck/tables/status_lists.h>
#include <truck/tables/text.h>

using namespace truck;

// Checks that printf-style formats fit the argument they will be given, first on hand-picked cases
// and then on the formats in the parameter and status tables. formatTakes and formatTakesInt give
// the verdict, while formatDouble and formatInt show that a refused format yields an empty text.
// The table walk reuses these checks, so a row edited to an unsuitable format fails here with its
// name.
TEST(FormatCheck, Cases) {
  struct Case {
    const char* fmt;
    FormatArg arg;
    bool ok;
  };
  // A double needs one plain floating conversion, so a second conversion, a star width and %lf are
  // refused. Literal text is free, but a percent sign in it must be doubled: "%3.0f%%" passes and
  // "%3.0f%" does not.
  const Case cases[] = {
      {"%3.0f", FormatArg::Double, true},
      {"%-3.0f", FormatArg::Double, true},
      {"%3.0f%%", FormatArg::Double, true},
      {"%.f", FormatArg::Double, true},
      {"%.0fpsi", FormatArg::Double, true},
      {"%3.0f RPM(MPH)", FormatArg::Double, true},
      {"%3.0f%", FormatArg::Double, false},
      {"%s", FormatArg::Double, false},
      {"%d", FormatArg::Double, false},
      {"%f %f", FormatArg::Double, false},
      {"%*f", FormatArg::Double, false},
      {"%lf", FormatArg::Double, false},
      {"%n", FormatArg::Int32, false},
      {"0x%08x", FormatArg::Unsigned32, true},
      {"%u mV", FormatArg::Unsigned32, true},
      {"%d mV", FormatArg::Int32, true},
      {"", FormatArg::None, true},
      {"100%%", FormatArg::None, true},
      {"%d", FormatArg::None, false},
      {"List", FormatArg::None, true},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTakes(c.fmt, c.arg), c.ok) << c.fmt;
}

TEST(FormatCheck, HelpersRefuseMismatchedFormats) {
  // 2.25 is exact in binary and lies midway between 2.2 and 2.3, so the tie goes to the even
  // digit.
  EXPECT_EQ(formatDouble("%3.1f", 2.25), "2.2");
  EXPECT_EQ(formatDouble("%s", 1.0), "");
  EXPECT_EQ(formatDouble("%d", 1.0), "");
  // The 32 bits are read as signed for %d: 0xFFFFFFF6 is 2^32 - 10 and prints as -10.
  EXPECT_EQ(formatInt("%d", 0xFFFFFFF6u), "-10");
  EXPECT_EQ(formatInt("%x", 255), "ff");
  EXPECT_EQ(formatInt("%f", 1), "");
  // Long results must not be cut: 200 letters plus "1.0" make 203.
  EXPECT_EQ(formatDouble(std::string(200, 'a') + "%.1f", 1.0).size(), 203u);
}

namespace {
template <typename Table>
void expectDoubleFormats(const Table& t, const char* table) {
  for (const auto& r : t) {
    const std::string_view f = r.format;
    // These words stand in the format column without being number formats, so they are skipped by
    // exact match.
    if (f == "List" || f == "TAlarm" || f == "LAlarm" || f == "PBAlarm" || f == "Lights") continue;
    EXPECT_TRUE(formatTakes(r.format, FormatArg::Double)) << table << ": " << r.name;
  }
}
}  // namespace

TEST(FormatCheck, EveryTable) {
  expectDoubleFormats(defs::TruckConfigParams, "TruckConfigParams");
  expectDoubleFormats(defs::TractionLphParams, "TractionLphParams");
  expectDoubleFormats(defs::LiftLphParams, "LiftLphParams");
  expectDoubleFormats(defs::HydraulicLphParams, "HydraulicLphParams");
  expectDoubleFormats(defs::TractionAmpParamsDA2, "TractionAmpParamsDA2");
  expectDoubleFormats(defs::TractionSlaveParamsDA2, "TractionSlaveParamsDA2");
  expectDoubleFormats(defs::TractionAmpParamsAEM2, "TractionAmpParamsAEM2");
  expectDoubleFormats(defs::TractionSlaveParamsAEM2, "TractionSlaveParamsAEM2");
  expectDoubleFormats(defs::TractionAmpParamsAC, "TractionAmpParamsAC");
  expectDoubleFormats(defs::LiftAmpParamsAEP2, "LiftAmpParamsAEP2");
  expectDoubleFormats(defs::LiftAmpParamsAC, "LiftAmpParamsAC");
  const auto pallet = [](const PalletParam& r) {
    // Format and unit are joined before the check, so a percent sign in the unit obeys the same
    // doubling rule. The unit "bit" is left out.
    const std::string f = std::string(r.format) + (std::string_view(r.unit) == "bit" ? "" : r.unit);
    EXPECT_TRUE(formatTakes(f.c_str(), FormatArg::Double)) << r.name;
  };
  for (const auto& r : defs::Pallet3700Params) pallet(r);
  for (const auto& r : defs::Pallet3710Params) pallet(r);
  for (const auto& r : defs::Pallet3710Params2023) pallet(r);
  for (const auto& r : defs::PalletKT2Params) pallet(r);
  for (const auto& r : defs::SideLoaderParams) pallet(r);
  // Rows with index 0 carry no value, so their format must take no argument.
  for (const auto& r : defs::SteerAmpParams)
    EXPECT_TRUE(r.index == 0 ? formatTakes(r.format, FormatArg::None) : formatTakesInt(r.format)) << r.name;
  const auto check = [](test::List list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const StatusItem& r = list[i];
      const std::string_view f = r.format;
      // Only these whole strings are exempt; "%d mV" would still be checked as a double format and
      // fail.
      if (f.empty() || f == "%x" || f == "%d" || f == "%s") continue;
      EXPECT_TRUE(formatTakes(r.format, FormatArg::Double)) << r.name;
    }
  };
  std::size_t traction = 0;
  for (const auto list : test::kTractionLists) {
    check(list);
    traction += list.size();
  }
  for (const auto list : test::kModuleLists) check(list);
  for (const auto list : test::kAgvLists) check(list);
  for (const auto list : test::kSteerLists) check(list);
  // The traction lists hold 159 rows in their 20 distinct tables.
  EXPECT_EQ(traction, 159u);
}
