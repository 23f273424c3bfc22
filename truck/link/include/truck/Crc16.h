// The reflected CRC-16 with polynomial 0xA001 and initial value 0: the check
// words of the truck's CAN records and of regrouped device images.
#pragma once

#include <cstdint>

#include "support/Crc.h"

// One step of the CRC over one byte.
inline std::uint32_t Crc16Update(std::uint32_t crc, std::uint8_t byte)
{
    return support::crc16_arc_update(static_cast<std::uint16_t>(crc), byte);
}
inline std::uint32_t Crc16Entry(std::uint8_t index) { return support::crc16_arc_entry(index); }
