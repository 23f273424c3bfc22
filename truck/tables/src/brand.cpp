#include <truck/tables/brand.h>

#include <cmath>

#include <truck/tables/defs.h>
#include <truck/tables/text.h>

namespace truck {

// ------------------------------------------------------------ option rows

std::string pickOption(std::string_view options, int position) {
  // An empty options string still yields one empty item, so the clamping below has an entry to
  // land on. With "36,48", position 5 gives "48" and position -1 gives "36".
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = options.find(',', start);
    items.push_back(options.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // The exit must come before start moves on: npos + 1 wraps to 0 and the scan would begin
    // again.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (position < 0) position = 0;
  if (static_cast<std::size_t>(position) >= items.size()) position = static_cast<int>(items.size()) - 1;
  return std::string(items[static_cast<std::size_t>(position)]);
}

namespace {

enum class OptionKind { None, List, TAlarm, LAlarm, PBAlarm, Mask };

// The format is tested as a keyword, in order, so object 0x2006/0x23 counts as a mask row only
// when its format is not one of the four names above that test.
OptionKind optionKind(const TruckParam& row) {
  if (row.format == "List") return OptionKind::List;
  if (row.format == "TAlarm") return OptionKind::TAlarm;
  if (row.format == "LAlarm") return OptionKind::LAlarm;
  if (row.format == "PBAlarm") return OptionKind::PBAlarm;
  if (row.format == "Lights" || (row.index == 0x2006 && row.subIndex == 0x23)) return OptionKind::Mask;
  return OptionKind::None;
}

// The alarm field of the alarm word: its lowest bit and its mask.
struct Field {
  int shift;
  std::uint32_t mask;
};
// The three alarm rows share one word: travel in bits 0-1, lift in bits 2-3, parking brake in bit
// 4. The word 0x16 therefore splits into positions 2, 1 and 1. PBAlarm is served by the default
// branch.
Field alarmField(OptionKind k) {
  switch (k) {
    case OptionKind::TAlarm:
      return {0, 0x03};
    case OptionKind::LAlarm:
      return {2, 0x0C};
    default:
      return {4, 0x10};
  }
}

// A float truncated to an integer; 0 for a value no 64-bit integer holds.
std::int64_t truncated(float v) {
  // The negated range test also catches NaN, which fails every comparison. Casting such values
  // directly would be undefined behaviour.
  if (!(v > -9.2e18f && v < 9.2e18f)) return 0;
  return static_cast<std::int64_t>(v);
}

// The mask of a lights-style row and its lowest set bit among bits 0 to 7.
std::optional<Field> maskField(const TruckParam& row) {
  // For these rows scale holds a bit mask, not a divisor. Adding 0.2 keeps a float slightly below
  // a whole number from losing one in truncation. Scale 48 gives mask 0x30 and shift 4.
  const std::uint32_t mask = static_cast<std::uint32_t>(truncated(row.scale + 0.2f));
  for (int bit = 0; bit < 8; ++bit)
    if (mask & (1u << bit)) return Field{bit, mask};
  return std::nullopt;
}

std::uint32_t word(float value) { return static_cast<std::uint32_t>(truncated(value)); }

}  // namespace

bool isOptionRow(const TruckParam& row) { return optionKind(row) != OptionKind::None; }

// Nullopt means the value fits no option, while 0 is the first option. Only the alarm kinds look
// at lightsWord: with its bit 0x04 clear they report position 0 whatever the row holds.
std::optional<int> optionPosition(const TruckParam& row, std::uint32_t lightsWord) {
  switch (const OptionKind k = optionKind(row)) {
    case OptionKind::List:
      // Positions count from min: Battery Type has min 1, so value 2 becomes position 1, shown as
      // "48". NaN is refused here too.
      if (!(row.value >= row.min && row.value <= row.max)) return std::nullopt;
      return static_cast<int>(truncated(row.value - row.min));
    case OptionKind::TAlarm:
    case OptionKind::LAlarm:
    case OptionKind::PBAlarm: {
      if ((lightsWord & 0x04) == 0) return 0;  // alarms off
      const Field f = alarmField(k);
      return static_cast<int>((word(row.value) & f.mask) >> f.shift);
    }
    case OptionKind::Mask: {
      const auto f = maskField(row);
      if (!f) return std::nullopt;
      return static_cast<int>((word(row.value) & f->mask) >> f->shift);
    }
    case OptionKind::None:
      break;
  }
  return std::nullopt;
}

// Inverse of optionPosition. A List position is not compared with max, so one that is too high
// leaves a value that optionPosition answers with nullopt. False means the row was left unchanged.
bool chooseOption(TruckParam& row, int position) {
  switch (const OptionKind k = optionKind(row)) {
    case OptionKind::List:
      row.value = row.min + static_cast<float>(position);
      return true;
    case OptionKind::TAlarm:
    case OptionKind::LAlarm:
    case OptionKind::PBAlarm: {
      const Field f = alarmField(k);
      // Clears only this row's field so the other alarms in the low byte survive. Choosing
      // position 2 for the lift alarm in word 0x10 gives 0x10 | 0x08 = 24. The mask on the next
      // line keeps a large position out of the neighbouring bits.
      const std::uint32_t w = word(row.value) & 0xFF & ~f.mask;
      row.value = static_cast<float>(w | ((static_cast<std::uint32_t>(position) << f.shift) & f.mask));
      return true;
    }
    case OptionKind::Mask: {
      const auto f = maskField(row);
      if (!f) return false;
      // Unlike the alarm word, this one keeps its bits above bit 7. With mask 0x30, word 0x08 and
      // position 3 the result is 0x38, or 56.
      const std::uint32_t w = word(row.value) & ~f->mask;
      row.value = static_cast<float>(w | ((static_cast<std::uint32_t>(position) << f->shift) & f->mask));
      return true;
    }
    case OptionKind::None:
      break;
  }
  return false;
}

std::string optionText(const TruckParam& row, std::uint32_t lightsWord) {
  const auto pos = optionPosition(row, lightsWord);
  return pos ? pickOption(row.help, *pos) : std::string();
}

std::string valueText(const TruckParam& row, std::uint32_t lightsWord) {
  // Option rows must leave here, since their format is a keyword instead of a number format and
  // their scale may be a mask.
  if (isOptionRow(row)) return optionText(row, lightsWord);
  return formatDouble(row.format, static_cast<double>(row.value) / row.scale);
}

std::string unitText(const TruckParam& row, float gearRatio) {
  // The scale divides here just as in valueText, so both texts agree: a raw 150 with scale 100 is
  // 1.50 Hz and 45 rpms.
  if (row.unit == "Hz") return "Hz" + formatDouble("(%4.0f rpms)", static_cast<double>(row.value) * 30.0 / row.scale);
  if (row.unit == "Hz mph")
    return "Hz" + formatDouble("(%3.1f mph)", static_cast<double>(row.value) * 30.0 * 0.621 /
                                                  (static_cast<double>(gearRatio) * row.scale));
  return row.unit;
}

std::string generalListText(const TruckParam& row, float gearRatio, std::uint32_t lightsWord) {
  return valueText(row, lightsWord) + " " + unitText(row, gearRatio);
}

// Mode 0 reads L, 1 reads P and any other number reads H. A value of 104 in "Hz mph" with divisor
// 1 and gear ratio 259 gives 104 * 30 * 0.621 / 259, printed as 7.5 mph.
std::string lphValueText(const LphParam& row, int mode, float gearRatio) {
  const double v = mode == 0 ? row.valueL : mode == 1 ? row.valueP : row.valueH;
  const double d = row.divisor;
  std::string text = formatDouble(row.format, v / d);
  if (row.unit == "Hz") return text + " Hz" + formatDouble("(%4.0f rpms)", v * 30.0 / d);
  if (row.unit == "Hz mph") return text + " Hz" + formatDouble("(%4.1f mph)", v * 30.0 * 0.621 / (d * gearRatio));
  return text + " " + row.unit;
}

void storeReading(TruckParam& row, std::int32_t reading) {
  // Limits of exactly -127 and 127 mark a signed byte, so only the low 8 bits count: 0xFF becomes
  // -1 and 200 becomes -56.
  if (row.min == -127.0f && row.max == 127.0f)
    reading = static_cast<std::int8_t>(static_cast<std::uint8_t>(reading & 0xFF));
  row.value = static_cast<float>(reading);
}

std::string ampValueText(const TruckParam& row) {
  std::string text;
  if (row.format == "List") {
    // Position lookup for List ignores the lights word, so 0 will do. A value outside min to max
    // leaves only a space and the unit.
    if (const auto pos = optionPosition(row, 0)) text = pickOption(row.help, *pos);
  } else {
    text = formatDouble(row.format, static_cast<double>(row.value) / row.scale);
  }
  return text + " " + row.unit;
}

// ------------------------------------------------------------ defaults and types

int truckTypeForVariant(std::string_view variant, int batteryType) {
  // The order fixes the type numbers that index the default tables: "680C5K" is type 4 with
  // battery type 1 and type 10 with battery type 2. Reordering would move trucks onto other
  // defaults. A result of 0 means no type, which the default functions ignore.
  static constexpr const char* kVariants[] = {"680C3K", "680C4K", "680CHM", "680C5K", "680C5L", "680C6K"};
  if (batteryType != 1 && batteryType != 2) return 0;
  for (int i = 0; i < 6; ++i)
    if (variant == kVariants[i]) return i + 1 + (batteryType == 2 ? 6 : 0);
  return 0;
}

// Continues after the twelve variant types: 6600 gives 13 or 14, 6650 gives 15 or 16.
int truckTypeForModel(int model, int batteryType) {
  if (batteryType != 1 && batteryType != 2) return 0;
  if (model == 6600) return 12 + batteryType;
  if (model == 6650) return 14 + batteryType;
  return 0;
}

void applyTypeDefaults(std::span<TruckParam> rows, std::span<const TypeDefaults> defaults, int t) {
  if (t < 1 || t > 16) return;
  for (auto& row : rows) {
    for (const auto& d : defaults) {
      if (row.name != d.name) continue;
      const float v = d.byType[static_cast<std::size_t>(t - 1)];
      // kNoDefault leaves the row's present value alone. The break that follows applies in that
      // case too, so only the first entry with a matching name counts.
      if (v != kNoDefault) row.value = v;
      break;
    }
  }
}

void applyLphTypeDefaults(std::span<LphParam> rows, std::span<const LphTypeDefaults> defaults, int t) {
  if (t < 1 || t > 16) return;
  for (auto& row : rows) {
    for (const auto& d : defaults) {
      if (row.name != d.name) continue;
      for (int m = 0; m < 3; ++m) {
        // Three neighbouring floats per type, in the order L, P, H: type 9 in mode 2 reads entry 8
        // * 3 + 2 = 26. byGroups fills its arrays by the same rule.
        const float v = d.byTypeAndMode[static_cast<std::size_t>((t - 1) * 3 + m)];
        if (v != kNoDefault) row.valueFor(m) = v;
      }
      break;
    }
  }
}

// ------------------------------------------------------------ monitors

std::uint8_t valveBit(MonitorRoutine r) {
  // The bit belongs to the routine and not to its place in the monitor list, where the lower
  // request comes before the lift request. Routines without a valve give 0.
  switch (r) {
    case MonitorRoutine::LowerRequest:
      return 2;
    case MonitorRoutine::LiftRequest:
      return 1;
    case MonitorRoutine::TiltForwardRequest:
      return 4;
    case MonitorRoutine::TiltBackRequest:
      return 8;
    case MonitorRoutine::SideShiftRightRequest:
      return 16;
    case MonitorRoutine::SideShiftLeftRequest:
      return 32;
    case MonitorRoutine::Ev7Request:
      return 64;
    case MonitorRoutine::Ev8Request:
      return 128;
    default:
      return 0;
  }
}

namespace {
// A header line has a null item. The items are taken by reference because the lines keep their
// addresses, so the array passed in must outlive the result.
template <std::size_t N>
void addBlock(std::vector<MonitorLine>& out, const char* header, const std::array<MonitorItem, N>& items) {
  out.push_back({header, nullptr});
  for (const auto& item : items) out.push_back({item.name, &item});
}
}  // namespace

std::vector<MonitorLine> monitorRequestLines(bool node8Present) {
  std::vector<MonitorLine> out;
  addBlock(out, "Traction commands", defs::TractionCommandMonitors);
  addBlock(out, "Lift commands", defs::LiftCommandMonitors);
  if (node8Present) addBlock(out, "Hydraulic Control commands", defs::HydraulicCommandMonitors);
  return out;
}

std::vector<MonitorLine> monitorStatusLines(int tractionAmpKind, bool node8Present) {
  std::vector<MonitorLine> out;
  addBlock(out, "Traction Status", defs::TractionStatusMonitors);
  // tractionAmpList adds slave rows for the same two kinds, so a change to one condition concerns
  // the other.
  if (tractionAmpKind == 2 || tractionAmpKind == 5)
    addBlock(out, "Traction Slave Status", defs::TractionSlaveStatusMonitors);
  addBlock(out, "Lift Status", defs::LiftStatusMonitors);
  if (node8Present) addBlock(out, "Hydraulic Control status", defs::HydraulicStatusMonitors);
  return out;
}

// ------------------------------------------------------------ version rules

namespace {
constexpr std::string_view kUnknownVersion = "VM ??.?";

// The check against the version limits for one part number.
std::string checkLimits(std::string_view partNumber, std::uint32_t memorySize, std::string_view chosen,
                        bool checkUnknown) {
  if (chosen == kUnknownVersion && !checkUnknown) return {};
  for (const auto& limit : defs::VmVersionLimits) {
    if (partNumber != limit.partNumber) continue;
    if (memorySize == 512 && chosen < std::string_view(limit.version))
      return std::string("Please select version ") + limit.version + " or greater for VM(512)";
    if (memorySize == 256 && chosen >= std::string_view(limit.version))
      return std::string("Please select version less than ") + limit.version + " for VM(256)";
  }
  return {};
}
}  // namespace

// An empty result means the choice is accepted. The part number settled on here, read or taken
// from the last four characters of the name, also serves the minimum version rules.
std::string checkVmVersion(const VmVersionQuery& q) {
  std::string_view partNumber = q.partNumber;
  std::string refusal;
  if (partNumber.empty() || partNumber == "FFFF") {
    // The part number comes from the name of the chosen software instead.
    const std::string_view name = q.treeItemName;
    partNumber = name.size() > 4 ? name.substr(name.size() - 4) : name;
    refusal = checkLimits(partNumber, q.memorySize, q.chosenVersion, true);
  } else {
    refusal = checkLimits(partNumber, q.memorySize, q.chosenVersion, false);
  }
  if (!refusal.empty()) return refusal;
  // Applies after the limits have passed: part 1050 with 512, vmVersion "VM 08.7" and chosen "085"
  // clears the limit "080" but is told to select 086 or greater.
  for (const auto& rule : defs::VmMinimumVersionRules) {
    if (partNumber == rule.partNumber && q.memorySize == rule.memorySize &&
        q.vmVersion >= std::string_view(rule.vmVersion) && q.chosenVersion < std::string_view(rule.minimumVersion))
      return std::string("Please select version ") + rule.minimumVersion + " or greater.";
  }
  return {};
}

// ------------------------------------------------------------ amplifier lists

namespace {
// Items point at the rows inside Tables, so edits through the list change the tables, and Tables
// must outlive the list.
template <std::size_t N>
void addRows(std::vector<AmpListItem>& out, std::array<TruckParam, N>& rows) {
  for (auto& r : rows) out.push_back({&r, nullptr});
}
}  // namespace

// Any kind other than 3, 4 and 5 gets the DA2 rows, and only 2 adds the slave part to them.
std::vector<AmpListItem> tractionAmpList(Tables& t, int kind) {
  std::vector<AmpListItem> out;
  if (kind == 3 || kind == 4) {
    addRows(out, t.TractionAmpParamsAC);
  } else if (kind == 5) {
    addRows(out, t.TractionAmpParamsAEM2);
    out.push_back({nullptr, kTractionSlaveHeader});
    addRows(out, t.TractionSlaveParamsAEM2);
  } else {
    addRows(out, t.TractionAmpParamsDA2);
    if (kind == 2) {
      out.push_back({nullptr, kTractionSlaveHeader});
      addRows(out, t.TractionSlaveParamsDA2);
    }
  }
  return out;
}

std::vector<AmpListItem> liftAmpList(Tables& t, int kind) {
  std::vector<AmpListItem> out;
  if (kind == 6)
    addRows(out, t.LiftAmpParamsAEP2);
  else
    addRows(out, t.LiftAmpParamsAC);
  return out;
}

// The header directly follows the main rows, so its zero-based place equals their number. These
// constants have to follow the sizes of the main arrays.
int tractionHeaderItem(int kind) { return kind == 5 ? 33 : 41; }

// Rows after the header belong to the slave: for kind 5, item 33 gives node 2 and item 34 gives
// node 3.
std::uint8_t tractionWriteNode(int kind, int item) { return item > tractionHeaderItem(kind) ? 3 : 2; }

// ------------------------------------------------------------ packages

const char* findChipSubset(std::uint32_t moduleId) {
  if (moduleId == 0) return nullptr;  // free places hold 0; an unread id is 0
  // The search does not stop at a match, so an id listed in two subsets would yield the later
  // name.
  const char* found = nullptr;
  for (const auto& subset : defs::ChipSubsets)
    for (const auto id : subset.ids)
      if (id == moduleId) found = subset.name;
  return found;
}

}  // namespace truck
