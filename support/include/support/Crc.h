// The CRCs of the truck's links, table driven. Each starts from 0 and has no
// final XOR; the update steps continue a CRC over more bytes. Also the
// CRC-32C of the disk-image structures, which has both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support {

// CRC-8, polynomial 0x07, not reflected: the USB adapter's frame check.
std::uint8_t crc8_update(std::uint8_t crc, std::uint8_t byte);
std::uint8_t crc8(const std::uint8_t* data, std::size_t count, std::uint8_t crc = 0);

// CRC-16/ARC, polynomial 0x8005 reflected (0xA001): the check words of the
// truck's CAN records and device images.
std::uint16_t crc16_arc_update(std::uint16_t crc, std::uint8_t byte);
std::uint16_t crc16_arc(const std::uint8_t* data, std::size_t count, std::uint16_t crc = 0);
// The table entry of one byte value (some devices are given the table).
std::uint16_t crc16_arc_entry(std::uint8_t index);

// CRC-16, polynomial 0x1021, not reflected (XMODEM): the check of CANopen
// block transfers.
std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t count, std::uint16_t crc = 0);

// CRC-16, polynomial 0x8021, not reflected: the lithium battery's check of
// its firmware downloads.
std::uint16_t crc16_8021(const std::uint8_t* data, std::size_t count, std::uint16_t crc = 0);

// CRC-32C (Castagnoli), polynomial 0x1EDC6F41 reflected (0x82F63B78), initial
// value and final XOR 0xFFFFFFFF: the checksum of the VHDX structures. Pass
// the result of one call as crc to continue over more bytes.
std::uint32_t crc32c(const void* data, std::size_t count, std::uint32_t crc = 0);

} // namespace support
