// The CRC-16 of CANopen SDO block transfers (polynomial 0x1021, initial value
// 0, no final exclusive or), by table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace trucksim {

inline std::uint16_t SdoBlockCrc(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0)
{
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i << 8;
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
            t[i] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>(crc << 8 ^ table[(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace trucksim
