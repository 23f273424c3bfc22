// The UPM's input/output configuration as text: the list texts of each
// input and output, the rules for the values the module may hold, and the
// settings file ("Save to File" / "Restore from File") with its restore
// section. Plain C++ over the program-wide tables of truck/tables.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include <truck/tables/records.h>

namespace upm {

constexpr std::size_t kTruckDataSize = 84;  // the block C+0x04 to C+0x57
constexpr std::size_t kTextField = 20;

// The list texts of a row: Function (empty when none), State, Voltage
// Scale, Voltage Offset and On/Off Threshold ("-" where the row has none).
std::string FunctionText(const truck::UpmChannel& row);
std::string StateText(const truck::UpmChannel& row);
std::string ScaleText(const truck::UpmChannel& row);
std::string OffsetText(const truck::UpmChannel& row);
std::string ThresholdText(const truck::UpmChannel& row);

// The largest voltage offset (0.1 V) of a scale code; 0 outside 0 to 3.
int LargestOffset(std::uint8_t scale);
// A function code the module may hold for an item of this kind: inputs
// 0 to 4, relays 5 to 8, and 9 ("not assigned") for both.
bool FunctionAllowed(std::uint8_t kind, std::uint8_t function);
// Why the row's values cannot go to the module, or empty when they can:
// the function by kind, the state, and for an analog input the scale code
// (1 to 3), the threshold (1 to 99) and the offset within the scale.
std::string Refusal(const truck::UpmChannel& row);

// The truck data buffer's texts, each read within its 20-byte field.
std::string ModelText(const std::uint8_t* truckData);
std::string SerialText(const std::uint8_t* truckData);
// The value texts of the six truck data rows (model, serial number and the
// four hour meters as hours with "%.2f").
std::array<std::string, 6> DataTexts(const std::uint8_t* truckData);

// "UPM" + model + "-" + serial + ".txt", with the characters a file name
// cannot hold ('/', '\', ':' and the like) replaced by '_'.
std::string DefaultFileName(const std::uint8_t* truckData);

// The whole file, lines ending in CR LF.
std::string SettingsText(std::span<const truck::UpmChannel> rows, const std::array<std::string, 6>& dataTexts);

enum class RestoreResult { Restored, NoSection, Refused };
// Reads the restore section (between "start" and "end") into rows whose
// function is neither 10 nor 11, in table order, and sets the change flags
// of every field that differs from the rows as they were (flags already set
// stay). A line that is not ten hexadecimal digits, or a value the module
// may not hold, refuses the whole file: nothing changes and error says why.
RestoreResult RestoreSettings(std::istream& in, std::span<truck::UpmChannel> rows, std::string* error);

}  // namespace upm
