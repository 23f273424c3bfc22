// The reflected CRC-16 with polynomial 0xA001 and initial value 0: the check
// words of the truck's CAN records and of regrouped device images.
#pragma once

#include <cstdint>

// One step of the CRC over one byte.
std::uint32_t Crc16Update(std::uint32_t crc, std::uint8_t byte);
std::uint32_t Crc16Entry(std::uint8_t index);
