// What the steer amplifier dialog adds to the steer amplifier's tables of
// truck/tables: the value of an upload reply, the entry's text check, and
// the steer amplifier settings file (.str). Plain C++ without windows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <truck/tables/records.h>
#include "support/ByteOrder.h"

namespace pallet {

// The value of an upload reply: the 16-bit word of bytes 4 and 5 when the
// reply indicates two bytes (bit 0 or 1 of byte 0, count 2 in bits 2 and 3),
// signed when the row's format begins with "%d"; else bytes 4 to 7.
std::uint32_t SteerUploadValue(const truck::SteerParam& row, const std::uint8_t (&reply)[8]);
// An abort reply (bit 7 of byte 0).
inline bool SdoAbort(const std::uint8_t (&reply)[8]) { return (reply[0] & 0x80) != 0; }
inline std::uint32_t ReplyWord32(const std::uint8_t (&r)[8]) { return support::load_le32(r + 4); }

// The entry's text for a parameter of size bytes (1, 2 or 4): with hex,
// upper-cased and of "0123456789ABCDEF" only (at most two per byte);
// otherwise one whole decimal number that the parameter's bytes hold, as a
// signed or an unsigned number; false ("Bad Value") for anything else. The
// value read back from the text.
bool SteerEntryText(const std::string& text, bool hex, std::uint32_t& value, int size = 4);

// The settings file: each row's item padded to 50 (a longer one whole),
// its value, CR LF; then one more CR LF.
std::string FormatSteerFile(const std::vector<std::pair<std::string, std::string>>& rows);
// "STEERAMP" + serial "%05d" + ".str"
std::string SteerFileName(std::uint32_t serial);

}  // namespace pallet
