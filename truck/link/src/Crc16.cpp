/*
 * Computes a CRC-16 with the reflected polynomial 0xA001 one byte at a time from a 256-entry
 * table, the caller carrying the running value between calls.
 */
#include "truck/Crc16.h"

namespace {

struct Crc16Table {
    std::uint32_t t[256];
    Crc16Table()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            t[i] = c;
        }
    }
};
const Crc16Table kCrc16;

} // namespace

std::uint32_t Crc16Entry(std::uint8_t index) { return kCrc16.t[index]; }

std::uint32_t Crc16Update(std::uint32_t crc, std::uint8_t byte)
{
    return (crc >> 8) ^ kCrc16.t[(crc ^ byte) & 0xFF];
}
