// Channel, function and report lists of the relay module.
#include <string_view>

#include <truck/tables/defs.h>
#include "truck/tables/format_check.h"

namespace truck::defs {

namespace {
// Fills in the members that start at zero in every row, so the table below lists only what differs
// between channels.
constexpr UpmChannel C(const char* name, std::uint8_t function, std::uint8_t polarity, std::uint8_t range,
                       std::uint8_t threshold, std::uint8_t kind) {
  return {name, function, 0.0f, polarity, range, threshold, 0, kind, 0};
}
}  // namespace

// Functions 0 to 9 match positions in UpmFunctionNames: DIN1 has 0, "Key on meter", and the
// channels with 9 are "not assigned". The monitor and battery rows hold 10 or 11, which lie past
// the end of that list, so they must not be used to index it.
constexpr std::array<UpmChannel, 19> UpmChannels = {{
    C("DIN1", 0, 1, 0, 0, 0),       C("DIN2", 1, 1, 0, 0, 0),         C("DIN3", 9, 1, 0, 0, 0),
    C("DIN4", 9, 1, 0, 0, 0),       C("AIN1", 9, 1, 1, 50, 1),        C("AIN2", 9, 1, 1, 50, 1),
    C("AIN3", 9, 1, 1, 50, 1),      C("AIN4", 9, 1, 1, 50, 1),        C("AIN5", 9, 1, 1, 50, 1),
    C("AIN6", 9, 1, 1, 50, 1),      C("Relay 1", 9, 1, 0, 0, 2),      C("Relay 2", 9, 1, 0, 0, 2),
    C("Relay 3", 9, 1, 0, 0, 2),    C("Relay 4", 9, 1, 0, 0, 2),      C("Monitor A", 10, 1, 3, 0, 3),
    C("Monitor B", 10, 1, 3, 0, 4), C("Monitor 4 A", 11, 1, 3, 0, 3), C("Monitor 4 B", 11, 1, 3, 0, 4),
    C("Battery", 11, 255, 3, 0, 3),
}};

// Order matters, because the channel rows refer to functions by number. A name inserted in the
// middle would shift the meaning of the numbers after it, and "not assigned" has to stay at
// position 9.
constexpr std::array<const char*, 10> UpmFunctionNames = {{
    "Key on meter",
    "Deadman meter",
    "Travel meter",
    "Lift meter",
    "Load weight",
    "Access Control",
    "Horn",
    "Speed Limit",
    "Lift Limit",
    "not assigned",
}};

// The format also tells which argument a row takes: a text for "%s", one double for "%.2f".
constexpr std::array<UpmReportItem, 6> UpmReportItems = {{
    {"Model", nullptr, 1000, 9999, "Truck Model", 0, "%s"},
    {"Serial Number", nullptr, 0, 99999, "Serial number", 0, "%s"},
    {"Key Hours", nullptr, 0, 16777215, "", 0, "%.2f"},
    {"Deadman Hours", nullptr, 0, 16777215, "", 0, "%.2f"},
    {"Lift Hours", nullptr, 0, 16777215, "", 0, "%.2f"},
    {"Travel Hours", nullptr, 0, 16777215, "", 0, "%.2f"},
}};

namespace {
// Report rows show a text ("%s") or an hour meter in hours (one double).
constexpr bool reportFormatsOk() {
  // "%s" is let through by name, since formatTakes is asked only about a double.
  for (const auto& r : UpmReportItems)
    if (std::string_view(r.format) != "%s" && !formatTakes(r.format, FormatArg::Double)) return false;
  return true;
}
}  // namespace
static_assert(reportFormatsOk());

}  // namespace truck::defs
