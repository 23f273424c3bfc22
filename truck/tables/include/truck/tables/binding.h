// Bindings: where a value of a table row is written (a node's object, a pallet
// truck's EE parameter, the CAN bridge's identity objects, a module's value),
// the field's name, its range in the target's units and the target's word.
// The links take the value with its binding and refuse what is not finite or
// does not fit, with a message that names the field, so that a dialog or an
// importer that misses its own check still cannot write a cut value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <truck/tables/records.h>
#include <truck/tables/tables.h>

namespace truck {

enum class Target : std::uint8_t {
  kBrandObject,      // an object of a node of a brand-family truck
  kPalletObject,     // an object of a pallet truck's or side loader's controller
  kPalletParameter,  // an EE parameter of a pallet truck's vehicle manager
  kSteerObject,      // an object of the steer amplifier
  kBridgeObject,     // an identity object of the CAN bridge
  kModuleValue,      // a value of the relay module's truck data
  kVmMemory,         // a field of the vehicle manager's memory
  kCameraValue,      // a value sent to the pallet-detection camera
};

// The word the target holds; kFloat: a single-precision number (not whole).
enum class Word : std::uint8_t { kU8, kU16, kS16, kU24, kU32, kS32, kFloat };
double wordMin(Word w);
double wordMax(Word w);

struct Binding {
  Target target = Target::kBrandObject;
  std::uint8_t node = 0;
  std::uint16_t index = 0;  // object index or EE parameter number
  std::uint8_t subIndex = 0;
  std::string field;  // the field's name as the dialogs show it
  double min = 0;     // in the target's units
  double max = 0;
  Word word = Word::kS32;
};

// The field's range inside the target's word: a field whose table allows more
// than its target holds is held to the target.
struct FieldRange {
  double lo = 0;
  double hi = 0;
};
FieldRange fieldRange(const Binding& binding);

// The value to write in the target's units, or why it may not be written.
struct Checked {
  std::int64_t raw = 0;  // a whole target's value
  double value = 0;      // the value taken (a kFloat target's)
  std::string refusal;   // empty: the value may be written
  explicit operator bool() const { return refusal.empty(); }
};

// A whole number inside the field's range and the target's word: raw is the
// value. Otherwise the refusal names the field and says why: "Year of
// Manufacture: nan is not a finite number.", "Manufacturer Year: 70000 is not
// within 2016 to 65535.", "... is not a whole number."
Checked checkWrite(const Binding& binding, double value);

// A typed or filed text for the binding, read by the programs' one number
// reader (support/NumberText.h): the whole text one finite number, a fraction
// cut off where `truncate` (fields that take the whole part of a typed
// number), then checkWrite. A text that is no number is refused as
// "<field>: "12abc" is not a number.".
Checked checkText(const Binding& binding, std::string_view text, bool truncate = false);

// The bindings of the tables' rows (the rows' own limits, in raw units).
Binding bindingOf(const TruckParam& row);
Binding bindingOf(const LphParam& row);
Binding bindingOf(const PalletParam& row, Target target = Target::kPalletObject);
Binding bindingOf(const SteerParam& row);
Binding bindingOf(const UpmReportItem& row);

// Whether a brand-family row's value is written whole into its object (the
// alarm and lights rows are bits of a word the client composes).
bool writtenWhole(const TruckParam& row);

// The check of a write into a brand-family truck's object: the value must
// fit a row of the working tables that holds the object whole; an object no
// such row holds (signatures, commands, composed words) takes any value of
// the 32-bit object.
Checked checkBrandWrite(const Tables& t, int node, std::uint16_t index, std::uint8_t sub, double value);

// The camera pose of a calibration (Depth, X, Y, Z, Roll, Pitch, Yaw), each
// a single-precision number sent to the camera.
std::span<const Binding> cameraPoseBindings();

// The CAN bridge's identity objects (0x2009): serial number, year of
// manufacture, model number.
std::span<const Binding> canBridgeBindings();
const Binding& canBridgeBinding(std::uint8_t sub);

// Every binding of every table: the working copy's tables, the 3710
// family's, the CAN bridge's and the relay module's.
std::vector<Binding> allBindings(const Tables& t);

}  // namespace truck
