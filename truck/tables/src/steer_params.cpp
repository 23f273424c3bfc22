// Parameter list and register map of the pallet trucks' steer amplifier.
#include <truck/tables/defs.h>
#include "table_checks.h"

namespace truck::defs {

namespace {
// The index must not be 0 here, because steerFormatsOk takes index 0 for a heading and then wants
// a format without any argument. The format must take one integer, and the size must be 1, 2 or 4.
// The last member starts at 0 in every row.
constexpr SteerParam S(const char* name, std::uint16_t index, std::uint8_t sub, const char* format, std::uint8_t size) {
  return {name, index, sub, format, size, 0};
}
// A section heading: no object and no value.
constexpr SteerParam H(const char* name) { return {name, 0, 0, "", 2, 0}; }
}  // namespace

// Rows stand under their headings, not sorted by object: sub-index 8 of 0x3095 comes before
// sub-index 7, so a search by object has to look at the whole table. Format and size are
// independent. "0x%04x" on a row of size 4 pads to at least four digits and prints more when the
// value needs them, so 0x12345 is shown in full. Rows with %d can show a minus sign; under %u the
// same bits print as a large positive number. When a row is added or removed, the array's count
// has to change with it, since a count that is too high leaves empty rows at the end.
constexpr std::array<SteerParam, 67> SteerAmpParams = {{
    S(" Error Word", 0x3003, 0, "0x%08x", 4),
    S(" Configuration Word", 0x3001, 0, "0x%08x", 4),
    S(" Default Command Word", 0x3002, 0, "0x%04x", 4),
    S(" Actual Command Word", 0x3000, 0, "0x%04x", 4),
    S(" Digital Inputs", 0x60FD, 0, "0x%04x", 2),
    S(" RAM Parameter Checksum", 0x3020, 1, "0x%04x", 2),
    S(" Flash Parameter Checksum", 0x3020, 2, "0x%04x", 2),
    S(" Torque Control Gain", 0x60F6, 1, "0x%04x", 2),
    H("ANALOG INPUT SETUP"),
    S(" Minimum Value Analog 0", 0x3095, 1, "%u mV", 2),
    S(" Maximum Value Analog 0", 0x3095, 2, "%u mV", 2),
    S(" Minimum Value Analog 1", 0x3095, 3, "%u mV", 2),
    S(" Maximum Value Analog 1", 0x3095, 4, "%u mV", 2),
    S(" Minimum Value Analog Difference", 0x3095, 5, "%u mV", 2),
    S(" Maximum Value Analog Difference", 0x3095, 6, "%u mV", 2),
    S(" Maximum Analog Difference", 0x3095, 8, "%u mV", 2),
    S(" Value for Analog Sum", 0x3095, 7, "%u mV", 2),
    S(" Analog Input Offsets", 0x2401, 1, "%d mV", 4),
    H("REFERENCE RUN SETUP"),
    S(" Velocity during reference search ", 0x3040, 1, "%u ", 2),
    S(" Velocity during target search", 0x3040, 2, "%u ", 2),
    S(" Offset target to reference", 0x3040, 3, "%u ", 2),
    S(" Position target time", 0x3040, 4, "%u ", 2),
    S(" Reference timeout", 0x3040, 16, "%u ", 2),
    S(" Target tolerence span", 0x3040, 17, "%u ", 2),
    H("POSITION REGULATOR"),
    S(" Position error tolerence", 0x60FB, 5, "%u ", 2),
    S(" Request to steer tolerence", 0x6067, 0, "%u ", 2),
    S(" Analog setpoint barrier", 0x30E6, 2, "%u ", 2),
    S(" Movement barrier", 0x30E6, 1, "%u ", 2),
    S(" Limit switch pos", 0x607D, 1, "%u ", 2),
    S(" Limit switch neg", 0x607D, 2, "%d ", 2),
    S(" Following error", 0x6065, 0, "%u ", 2),
    S(" Following error timeout", 0x6066, 0, "%u msec", 2),
    S(" Target selector position", 0x2070, 5, "%u ", 2),
    S(" Analog position adjustment value", 0x30E5, 1, "%u ", 2),
    S(" Analog position value zero range", 0x30E5, 2, "%u ", 2),
    S(" Target position", 0x30E0, 0, "%u ", 2),
    S(" Position feedback selector", 0x2021, 0, "%u ", 2),
    S(" Progressive steer pointer", 0x30FF, 1, "%u ", 2),
    S(" Progressive steer value", 0x30FF, 2, "%u ", 2),
    S(" Position encoder factor", 0x30F0, 2, "%u ", 2),
    S(" Position control gain", 0x60FB, 1, "%u ", 2),
    S(" Position control v max", 0x60FB, 4, "%u ", 2),
    H("Actuator Configuration"),
    S(" Motor nominal Voltage", 0x6410, 21, "%u mV", 4),
    S(" Motor Nominal Speed", 0x6410, 22, "%u rpm", 2),
    S(" Max motor speed", 0x6080, 0, "%u rpm", 4),
    S(" Motor revolutions", 0x6091, 1, "%u ", 4),
    S(" Shaft revolutions", 0x6091, 2, "%u ", 4),
    H("CANopen SETUP"),
    S(" HeartBeat Time", 0x1017, 0, "%d", 2),
    S(" COB ID RPDO", 0x1400, 1, "0x%x", 4),
    S(" Transmission type RPDO", 0x1400, 2, "0x%x", 1),
    S(" Number of mapped RPDO", 0x1600, 0, "%d", 1),
    S(" First mapped RPDO", 0x1600, 1, "0x%x", 4),
    S(" Second mapped RPDO", 0x1600, 2, "0x%x", 4),
    S(" Third mapped RPDO", 0x1600, 3, "0x%x", 4),
    S(" Forth mapped RPDO", 0x1600, 4, "0x%x", 4),
    S(" COB ID TPDO", 0x1800, 1, "0x%x", 4),
    S(" Transmission type TPDO", 0x1800, 2, "0x%x", 1),
    S(" Inhibit time TPDO", 0x1800, 3, "0x%x", 2),
    S(" Number of mapped TPDO", 0x1A00, 0, "0x%x", 1),
    S(" First mapped TPDO", 0x1A00, 1, "0x%x", 4),
    S(" Second mapped TPDO", 0x1A00, 2, "0x%x", 4),
    S(" Third mapped TPDO", 0x1A00, 3, "0x%x", 4),
    S(" Forth mapped TPDO", 0x1A00, 4, "0x%x", 4),
}};

// Maps a register text to an object index and sub-index, in ascending order of the text. Each text
// begins with a space, so a comparison has to include it: " 246" leads to 0x3095 sub-index 8, the
// object that SteerAmpParams lists as the maximum analog difference. Neither table contains the
// other. The error word 0x3003 has no register here, and 0x30A0 appears here without a parameter
// row, so a lookup from one table into the other must allow for no match.
constexpr std::array<SteerRegister, 65> SteerAmpRegisters = {{
    {" 200", 0x3001, 0, 0},  {" 204", 0x3000, 0, 0},  {" 20a", 0x6510, 0xA1, 0}, {" 212", 0x604D, 0, 0},
    {" 218", 0x6410, 21, 0}, {" 21a", 0x6410, 22, 0}, {" 21e", 0x6410, 23, 0},   {" 226", 0x2401, 1, 0},
    {" 228", 0x30C5, 1, 0},  {" 22a", 0x30C5, 2, 0},  {" 22c", 0x30A5, 1, 0},    {" 22e", 0x30A5, 2, 0},
    {" 234", 0x30F0, 1, 0},  {" 236", 0x30F0, 2, 0},  {" 238", 0x30A0, 1, 0},    {" 23a", 0x30A0, 2, 0},
    {" 240", 0x6075, 0, 0},  {" 242", 0x6072, 0, 0},  {" 244", 0x6410, 3, 0},    {" 246", 0x3095, 8, 0},
    {" 248", 0x6080, 0, 0},  {" 24a", 0x606F, 0, 0},  {" 24c", 0x606D, 0, 0},    {" 250", 0x60F6, 1, 0},
    {" 252", 0x60F6, 2, 0},  {" 25e", 0x2070, 3, 0},  {" 260", 0x60F9, 1, 0},    {" 262", 0x60F9, 2, 0},
    {" 268", 0x60F9, 4, 0},  {" 26e", 0x2070, 4, 0},  {" 270", 0x60FB, 1, 0},    {" 272", 0x60FB, 4, 0},
    {" 274", 0x6065, 0, 0},  {" 276", 0x60FB, 5, 0},  {" 278", 0x2070, 5, 0},    {" 27a", 0x6067, 0, 0},
    {" 27c", 0x6091, 1, 0},  {" 27e", 0x6091, 2, 0},  {" 280", 0x30E5, 1, 0},    {" 282", 0x30E5, 2, 0},
    {" 284", 0x30E6, 1, 0},  {" 286", 0x30E6, 2, 0},  {" 288", 0x6066, 0, 0},    {" 28c", 0x607D, 1, 0},
    {" 28e", 0x607D, 2, 0},  {" 296", 0x2021, 0, 0},  {" 2a0", 0x3004, 0, 0},    {" 2a4", 0x3005, 0, 0},
    {" 2a6", 0x30C1, 1, 0},  {" 2aa", 0x30C1, 2, 0},  {" 2ac", 0x30C1, 3, 0},    {" 2ae", 0x3006, 0, 0},
    {" 2b2", 0x3095, 1, 0},  {" 2b4", 0x3095, 2, 0},  {" 2b6", 0x3095, 3, 0},    {" 2b8", 0x3095, 4, 0},
    {" 2ba", 0x3095, 5, 0},  {" 2bc", 0x3095, 6, 0},  {" 2be", 0x3095, 7, 0},    {" 2c0", 0x3040, 16, 0},
    {" 2c2", 0x3040, 17, 0}, {" 2c6", 0x3040, 1, 0},  {" 2cc", 0x3040, 2, 0},    {" 2d4", 0x3040, 3, 0},
    {" 2d6", 0x3040, 4, 0},
}};

// Stops the build when a heading's format wants an argument, when another row's format does not
// take an integer, or when a size is something like 3. It does not compare the format with the
// size, nor look for two rows with the same object.
static_assert(checks::steerFormatsOk(SteerAmpParams));

namespace {
// Guards the count in the array's type. std::array value-initialises the elements its list does
// not reach, which leaves plain members null or zero, so raising 65 to 66 without adding a row
// would end in an entry that this loop rejects.
constexpr bool allRegistersNamed() {
  for (const auto& r : SteerAmpRegisters)
    if (r.text == nullptr || r.index == 0) return false;
  return true;
}
}  // namespace
// Only a missing text or a zero index fails here; order and duplicate texts are left to whoever
// edits the table.
static_assert(allRegistersNamed());

}  // namespace truck::defs
