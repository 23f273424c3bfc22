/*
 * Computes CRC-8, several 16-bit CRCs and CRC-32C over runs of bytes. Three of the sums look up
 * 256-entry tables built at compile time; the two 16-bit sums that shift towards the high bit
 * share one bit-by-bit loop that takes the polynomial. Each block function takes a running value
 * and returns the new one, so a message can be fed in pieces by passing the last result to the
 * next call.
 */
#include "support/Crc.h"

#include <array>

namespace support {

namespace {

// High bit first, polynomial 0x07. Entry 1 shifts up to 0x80 in seven steps, and the eighth gives
// 0x107, which the cast cuts to 0x07.
constexpr std::array<std::uint8_t, 256> kCrc8 = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        auto c = static_cast<std::uint8_t>(i);
        for (int b = 0; b < 8; ++b)
            c = static_cast<std::uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
        t[static_cast<std::size_t>(i)] = c;
    }
    return t;
}();

// Low bit first, so the polynomial stands bit-reversed as 0xA001.
constexpr std::array<std::uint16_t, 256> kCrc16Arc = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}();

constexpr std::array<std::uint32_t, 256> kCrc32c = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[i] = c;
    }
    return t;
}();

} // namespace

std::uint8_t crc8_update(std::uint8_t crc, std::uint8_t byte) { return kCrc8[crc ^ byte]; }

std::uint8_t crc8(const std::uint8_t* data, std::size_t count, std::uint8_t crc)
{
    for (std::size_t i = 0; i < count; ++i)
        crc = kCrc8[crc ^ data[i]];
    return crc;
}

std::uint16_t crc16_arc_update(std::uint16_t crc, std::uint8_t byte)
{
    return static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Arc[(crc ^ byte) & 0xFF]);
}

std::uint16_t crc16_arc(const std::uint8_t* data, std::size_t count, std::uint16_t crc)
{
    for (std::size_t i = 0; i < count; ++i)
        crc = crc16_arc_update(crc, data[i]);
    return crc;
}

std::uint16_t crc16_arc_entry(std::uint8_t index) { return kCrc16Arc[index]; }

namespace {
std::uint16_t crc16_msb_first(std::uint16_t poly, const std::uint8_t* data, std::size_t count, std::uint16_t crc)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The byte joins at the top of the register, because bit 15 is the next to leave.
        crc = static_cast<std::uint16_t>(crc ^ data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ poly : crc << 1);
    }
    return crc;
}
} // namespace

std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t count, std::uint16_t crc)
{
    return crc16_msb_first(0x1021, data, count, crc);
}

std::uint16_t crc16_8021(const std::uint8_t* data, std::size_t count, std::uint16_t crc)
{
    return crc16_msb_first(0x8021, data, count, crc);
}

std::uint32_t crc32c(const void* data, std::size_t count, std::uint32_t crc)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // This complement undoes the one on return, so an earlier result continues correctly and a
    // count of zero gives crc back unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < count; ++i)
        crc = kCrc32c[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace support
