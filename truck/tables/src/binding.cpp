#include <truck/tables/binding.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "support/NumberText.h"
#include <truck/tables/defs.h>
#include <truck/tables/pallet.h>

namespace truck {

namespace {

// The range of the target's word; a single-precision number's is its largest
// value either side of zero.
support::NumberLimits wordLimits(Word w) {
  switch (w) {
    case Word::kU8:
      return support::WordLimits(8, false);
    case Word::kU16:
      return support::WordLimits(16, false);
    case Word::kS16:
      return support::WordLimits(16, true);
    case Word::kU24:
      return support::WordLimits(24, false);
    case Word::kU32:
      return support::WordLimits(32, false);
    case Word::kS32:
      return support::WordLimits(32, true);
    case Word::kFloat:
      // Uses the negated max() because min() of a floating type is its smallest positive normal
      // number, not its lowest.
      return {-double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max()), false};
  }
  // Reached only for a value outside the enumerators; the range 0 to 0 then refuses everything but
  // zero.
  return {0, 0, true};
}

}  // namespace

double wordMin(Word w) { return wordLimits(w).min; }

double wordMax(Word w) { return wordLimits(w).max; }

// The overlap of the row's bounds and the word's range: -5 to 100000 on a kU16 word becomes 0 to
// 65535. Without any overlap the lower end exceeds the upper, and checkWrite refuses every value.
FieldRange fieldRange(const Binding& b) { return {std::max(b.min, wordMin(b.word)), std::min(b.max, wordMax(b.word))}; }

Checked checkWrite(const Binding& b, double value) {
  Checked c;
  const std::string shown = support::NumberText(value);
  // Has to come first: a NaN fails both range comparisons below and would pass as a float.
  if (!std::isfinite(value)) {
    c.refusal = b.field + ": " + shown + " is not a finite number.";
    return c;
  }
  if (b.word != Word::kFloat && value != std::trunc(value)) {
    c.refusal = b.field + ": " + shown + " is not a whole number.";
    return c;
  }
  const auto [lo, hi] = fieldRange(b);
  if (value < lo || value > hi) {
    c.refusal =
        b.field + ": " + shown + " is not within " + support::NumberText(lo) + " to " + support::NumberText(hi) + ".";
    return c;
  }
  // The cast is defined only because the range check has already limited the value to 32 bits or
  // fewer. A float has no raw integer, so its number travels in value.
  c.raw = b.word == Word::kFloat ? 0 : std::int64_t(value);
  c.value = value;
  return c;
}

Checked checkText(const Binding& b, std::string_view text, bool truncate) {
  const support::NumberRead read = support::ReadNumber(text);
  if (!read && read.fault != support::NumberFault::kNotFinite) {
    Checked c;
    c.refusal = b.field + ": \"" + std::string(text) + "\" is not a number.";
    return c;
  }
  // A number too large to represent becomes infinity, so checkWrite reports it as not finite
  // rather than as not a number. With truncate, "12.7" is checked as 12; without it, the text is
  // refused as not whole.
  const double value = read ? read.value : std::numeric_limits<double>::infinity();
  return checkWrite(b, truncate ? std::trunc(value) : value);
}

// Rows with these four formats get no binding from forEachBrandRow, so their bounds take no part
// in checkBrandWrite or allBindings.
bool writtenWhole(const TruckParam& row) {
  const std::string_view f = row.format;
  return f != "TAlarm" && f != "LAlarm" && f != "PBAlarm" && f != "Lights";
}

Binding bindingOf(const TruckParam& row) {
  return {Target::kBrandObject, row.node, row.index, row.subIndex, row.name, row.min, row.max, Word::kS32};
}

Binding bindingOf(const LphParam& row) {
  return {Target::kBrandObject, row.node, row.index, row.subIndex, row.name, row.min, row.max, Word::kS32};
}

// The target chooses the word: a kPalletParameter is unsigned 16-bit, so a negative row minimum is
// raised to 0 by fieldRange.
Binding bindingOf(const PalletParam& row, Target target) {
  const Word word = target == Target::kPalletParameter ? Word::kU16 : Word::kS32;
  return {target, 0, row.index, row.subIndex, row.name, double(row.min), double(row.max), word};
}

// The bounds come from the size alone: 1 gives 0 to 255, 2 gives 0 to 65535, and any other size
// counts as 32 bits.
Binding bindingOf(const SteerParam& row) {
  const Word word = row.size == 1 ? Word::kU8 : row.size == 2 ? Word::kU16 : Word::kU32;
  return {Target::kSteerObject, 0, row.index, row.subIndex, row.name, wordMin(word), wordMax(word), word};
}

Binding bindingOf(const UpmReportItem& row) {
  return {Target::kModuleValue, 0, 0, 0, row.name, double(row.min), double(row.max), Word::kU24};
}

namespace {

// The order of the tables matters: when no row accepts a value, checkBrandWrite reports the
// refusal of the first matching row.
template <class Fn>
void forEachBrandRow(const Tables& t, Fn fn) {
  for (const auto* table : {&t.TruckConfigParams})
    for (const TruckParam& r : *table)
      if (writtenWhole(r)) fn(bindingOf(r));
  for (const auto& table :
       {std::span<const TruckParam>(t.TractionAmpParamsDA2), std::span<const TruckParam>(t.TractionSlaveParamsDA2),
        std::span<const TruckParam>(t.TractionAmpParamsAEM2), std::span<const TruckParam>(t.TractionSlaveParamsAEM2),
        std::span<const TruckParam>(t.TractionAmpParamsAC), std::span<const TruckParam>(t.LiftAmpParamsAEP2),
        std::span<const TruckParam>(t.LiftAmpParamsAC)})
    for (const TruckParam& r : table)
      if (writtenWhole(r)) fn(bindingOf(r));
  for (const auto& table : {std::span<const LphParam>(t.TractionLphParams), std::span<const LphParam>(t.LiftLphParams),
                            std::span<const LphParam>(t.HydraulicLphParams)})
    for (const LphParam& r : table) fn(bindingOf(r));
}

// The objects' ranges: a serial number of five digits, a year and a model
// number of 16 bits. The dialog asks more of a new entry (a year from 2016, a
// known model); a value read from the bridge is written back as it was.
const Binding kBridge[] = {
    {Target::kBridgeObject, 0, 0x2009, 1, "Serial Number", 0, 99999, Word::kU32},
    {Target::kBridgeObject, 0, 0x2009, 2, "Manufacturer Year", 0, 65535, Word::kU16},
    {Target::kBridgeObject, 0, 0x2009, 3, "Model Number", 0, 65535, Word::kU16},
};

}  // namespace

// Several tables can describe one object with different bounds, and one row that accepts the value
// is enough. Writing 3 to node 2, object 0x2079.01 is refused by the DA2 row (0 to 1) but accepted
// by the AEM2 row (0 to 3).
Checked checkBrandWrite(const Tables& t, int node, std::uint16_t index, std::uint8_t sub, double value) {
  std::optional<Checked> first;
  bool held = false;
  Checked fits;
  forEachBrandRow(t, [&](const Binding& b) {
    if (b.node != node || b.index != index || b.subIndex != sub || held) return;
    Checked c = checkWrite(b, value);
    if (c) {
      held = true;
      fits = c;
    } else if (!first) {
      first = c;
    }
  });
  if (held) return fits;
  if (first) return *first;
  char name[48];
  std::snprintf(name, sizeof name, "Object %04X.%02X of node %d", unsigned(index), unsigned(sub), node);
  Binding whole{Target::kBrandObject, std::uint8_t(node), index, sub, name, -2147483648.0, 4294967295.0, Word::kS32};
  // The 32-bit object takes a signed or an unsigned view of its bits.
  Checked c = checkWrite(whole, value);
  // checkWrite stops at 2147483647 for kS32, so larger unsigned values are admitted here:
  // 4294967295 passes and has the same 32 bits as -1.
  if (!c && std::isfinite(value) && value == std::trunc(value) && value >= 0 && value <= 4294967295.0) {
    c.refusal.clear();
    c.raw = std::int64_t(value);
  }
  return c;
}

std::span<const Binding> canBridgeBindings() { return kBridge; }

std::span<const Binding> cameraPoseBindings() {
  // Built once on the first call and not changed afterwards, so the returned span stays valid.
  static const std::vector<Binding> pose = [] {
    std::vector<Binding> p;
    for (const char* name : {"Depth", "X", "Y", "Z", "Roll", "Pitch", "Yaw"})
      p.push_back({Target::kCameraValue, 0, 0, 0, std::string("Camera Pose ") + name, wordMin(Word::kFloat),
                   wordMax(Word::kFloat), Word::kFloat});
    return p;
  }();
  return pose;
}

const Binding& canBridgeBinding(std::uint8_t sub) {
  for (const Binding& b : kBridge)
    if (b.subIndex == sub) return b;
  // An unknown subindex gets the serial number's binding.
  return kBridge[0];
}

// Returns copies, so later changes to the tables do not reach the list. Read-only rows of the
// 3710-family tables and steer rows with index 0 are left out.
std::vector<Binding> allBindings(const Tables& t) {
  std::vector<Binding> all;
  forEachBrandRow(t, [&](const Binding& b) { all.push_back(b); });
  for (const PalletParam& r : t.Pallet3700Params) all.push_back(bindingOf(r));
  all.push_back(bindingOf(t.Pallet3700SerialHigh));
  for (const PalletParam& r : t.SideLoaderParams) all.push_back(bindingOf(r));
  for (const auto& table : {std::span<const PalletParamEx>(defs::Pallet3710Params),
                            std::span<const PalletParamEx>(defs::Pallet3710Params2023),
                            std::span<const PalletParamEx>(defs::PalletKT2Params)})
    for (const PalletParamEx& r : table)
      if (!r.readOnly) all.push_back(bindingOf(r));
  for (const SteerParam& r : t.SteerAmpParams)
    if (r.index != 0) all.push_back(bindingOf(r));
  for (const UpmReportItem& r : t.UpmReportItems) all.push_back(bindingOf(r));
  for (const Binding& b : kBridge) all.push_back(b);
  for (const Binding& b : cameraPoseBindings()) all.push_back(b);
  return all;
}

}  // namespace truck
