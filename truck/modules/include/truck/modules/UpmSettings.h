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
#include <vector>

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

// The module's I/O configuration block (46 bytes at C + 0x58).
constexpr std::size_t kIoBlockSize = 46;
// Decodes the block into the rows: each row's flags start at 0; a byte the
// module may not hold for the item (see Refusal) leaves the row's value as
// it was and sets the field's flag, so that sending writes it over.
void DecodeIoBlock(const std::uint8_t* block, std::span<truck::UpmChannel> rows);
// One byte to write at C + 0x58 + offset.
struct IoWrite {
  std::size_t offset;
  std::uint8_t value;
};
// The bytes of every flagged field, in table order.
std::vector<IoWrite> FlaggedWrites(std::span<const truck::UpmChannel> rows);
// Where the field of a change flag (kUpmChanged...) of table row `row`
// lies in the block, or -1 when the row has no such byte.
int IoFieldOffset(std::size_t row, const truck::UpmChannel& r, std::uint32_t flag);
// The first row whose offset does not fit its scale (3 V: 3.0 V, 5 V: 5.0 V,
// 12 V: 12.0 V), or -1.
int OffsetBeyondRange(std::span<const truck::UpmChannel> rows);

}  // namespace upm
