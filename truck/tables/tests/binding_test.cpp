// Every binding of every table: what is not finite or does not fit its field
// and its target is refused, with a message naming the field; the field's own
// ends are taken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <truck/tables/binding.h>

namespace {

std::vector<double> refusedValues(const truck::Binding& b) {
  const auto [lo, hi] = truck::fieldRange(b);
  // One past each end: the next whole number, or for a single-precision
  // target twice its largest value.
  const bool real = b.word == truck::Word::kFloat;
  std::vector<double> v = {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), real ? lo * 2 : lo - 1, real ? hi * 2 : hi + 1};
  if (!real) v.push_back(lo + 0.5);
  if (65536 < lo || 65536 > hi) v.push_back(65536);
  return v;
}

TEST(Bindings, EveryBindingRefusesWhatItsFieldCannotHoldAndTakesItsEnds) {
  truck::tables().reset();
  const auto all = truck::allBindings(truck::tables());
  ASSERT_FALSE(all.empty());
  for (const truck::Binding& b : all) {
    SCOPED_TRACE(b.field + " " + std::to_string(b.index) + "." + std::to_string(b.subIndex));
    ASSERT_FALSE(b.field.empty());
    const auto [lo, hi] = truck::fieldRange(b);
    ASSERT_LE(lo, hi) << "the field's range lies outside its target's word";
    for (double v : refusedValues(b)) {
      const truck::Checked c = truck::checkWrite(b, v);
      EXPECT_FALSE(c) << v;
      EXPECT_EQ(c.refusal.rfind(b.field + ": ", 0), 0u) << c.refusal;
    }
    for (double v : {lo, hi}) {
      const truck::Checked c = truck::checkWrite(b, v);
      EXPECT_TRUE(c) << c.refusal;
      EXPECT_EQ(c.value, v);
      if (b.word != truck::Word::kFloat) {
        EXPECT_EQ(double(c.raw), v);
      }
    }
  }
}

TEST(Bindings, TheRefusalsSayWhy) {
  const truck::Binding& year = truck::canBridgeBinding(2);
  EXPECT_EQ(truck::checkWrite(year, 70000).refusal, "Manufacturer Year: 70000 is not within 0 to 65535.");
  EXPECT_EQ(truck::checkWrite(year, std::nan("")).refusal, "Manufacturer Year: nan is not a finite number.");
  EXPECT_EQ(truck::checkWrite(year, 2020.5).refusal, "Manufacturer Year: 2020.5 is not a whole number.");
  EXPECT_EQ(truck::checkWrite(year, 2020).raw, 2020);
}

// Texts of a field are read whole and then held to the binding.
TEST(Bindings, TextsAreReadWholeAndHeldToTheirBinding) {
  const truck::Binding weight{truck::Target::kModuleValue, 0, 0, 0, "Battery Weight", 0, 65535, truck::Word::kU16};
  struct Case {
    const char* text;
    bool truncate;
    const char* refusal;  // nullptr: taken
    std::int64_t raw;
  };
  const Case cases[] = {
      {"1200", false, nullptr, 1200},
      {" 65535 ", false, nullptr, 65535},
      {"12.7", true, nullptr, 12},
      {"12.7", false, "Battery Weight: 12.7 is not a whole number.", 0},
      {"70000", false, "Battery Weight: 70000 is not within 0 to 65535.", 0},
      {"-1", false, "Battery Weight: -1 is not within 0 to 65535.", 0},
      {"12abc", false, "Battery Weight: \"12abc\" is not a number.", 0},
      {"nan", true, "Battery Weight: \"nan\" is not a number.", 0},
      {"", false, "Battery Weight: \"\" is not a number.", 0},
      {"1e3", false, "Battery Weight: \"1e3\" is not a number.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const truck::Checked r = truck::checkText(weight, c.text, c.truncate);
    if (c.refusal) {
      EXPECT_EQ(r.refusal, c.refusal);
    } else {
      EXPECT_TRUE(r) << r.refusal;
      EXPECT_EQ(r.raw, c.raw);
    }
  }
}

// A brand-family object is held to the rows that hold it whole; an object of
// no row (a signature, a command) to its 32 bits, signed or not.
TEST(Bindings, BrandObjectsTakeTheirRowsRanges) {
  truck::tables().reset();
  const truck::Tables& t = truck::tables();
  EXPECT_FALSE(truck::checkBrandWrite(t, 4, 0x2006, 0x22, 70000));  // Year of Manufacture, 2006 to 3000
  EXPECT_EQ(truck::checkBrandWrite(t, 4, 0x2006, 0x22, 70000).refusal,
            "Year of Manufacture: 70000 is not within 2006 to 3000.");
  EXPECT_TRUE(truck::checkBrandWrite(t, 4, 0x2006, 0x22, 2024));
  EXPECT_TRUE(truck::checkBrandWrite(t, 4, 0x1010, 1, 0x65766173));
  EXPECT_TRUE(truck::checkBrandWrite(t, 4, 0x1010, 1, -1));
  EXPECT_TRUE(truck::checkBrandWrite(t, 4, 0x1010, 1, 4294967295.0));
  EXPECT_FALSE(truck::checkBrandWrite(t, 4, 0x1010, 1, 4294967296.0));
  EXPECT_FALSE(truck::checkBrandWrite(t, 4, 0x1010, 1, std::nan("")));
}

}  // namespace

namespace {

// The tables' own values are writable: a binding never refuses what its row
// starts with.
TEST(Bindings, EveryRowsOwnValueIsTaken) {
  truck::tables().reset();
  const truck::Tables& t = truck::tables();
  for (const auto& r : t.TruckConfigParams) {
    if (truck::writtenWhole(r) && r.value != 0) {
      EXPECT_TRUE(truck::checkWrite(truck::bindingOf(r), r.value)) << r.name;
    }
  }
  for (const auto& r : t.Pallet3700Params) EXPECT_TRUE(truck::checkWrite(truck::bindingOf(r), r.defaultRaw)) << r.name;
  for (const auto& r : t.SideLoaderParams) EXPECT_TRUE(truck::checkWrite(truck::bindingOf(r), r.defaultRaw)) << r.name;
}

}  // namespace
