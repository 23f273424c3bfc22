// Fixed byte-order fields: loads from and stores to byte buffers, whatever the
// byte order of the machine.
#pragma once

#include <cstdint>

namespace support {

// Byte-wise access needs no alignment, but p must have two readable bytes, since nothing here
// checks a length. The bytes 34 12 give 0x1234; the cast narrows the int that the promoted bytes
// are combined in.
constexpr std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Three-byte fields (addresses of the boot loaders, record serials).
constexpr std::uint32_t load_le24(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}
constexpr std::uint32_t load_le32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before its shift: as a promoted int, a p[3] of 0x80 or more
    // would be shifted into the sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
constexpr std::uint64_t load_le64(const std::uint8_t* p)
{
    // The upper half is widened first, because shifting a 32-bit value by 32 is undefined.
    return std::uint64_t{load_le32(p)} | std::uint64_t{load_le32(p + 4)} << 32;
}

constexpr std::uint16_t load_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
constexpr std::uint32_t load_be24(const std::uint8_t* p)
{
    // The top eight bits of the result are zero, so it is at most 0xFFFFFF.
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]};
}
constexpr std::uint32_t load_be32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
constexpr std::uint64_t load_be64(const std::uint8_t* p)
{
    return std::uint64_t{load_be32(p)} << 32 | std::uint64_t{load_be32(p + 4)};
}

constexpr void store_le16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// The low three bytes of v.
constexpr void store_le24(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 3; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void store_le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void store_le64(std::uint8_t* p, std::uint64_t v)
{
    // The cast keeps the low 32 bits, which go to the lower addresses.
    store_le32(p, static_cast<std::uint32_t>(v));
    store_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

constexpr void store_be16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
constexpr void store_be24(std::uint8_t* p, std::uint32_t v)
{
    // The shifts run 16, 8, 0, so 0x123456 is stored as 12 34 56; bits 24 and up are dropped
    // silently.
    for (int i = 0; i < 3; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (16 - 8 * i));
}
constexpr void store_be32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
constexpr void store_be64(std::uint8_t* p, std::uint64_t v)
{
    // High half first, mirroring load_be64, so that a stored value loads back unchanged.
    store_be32(p, static_cast<std::uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<std::uint32_t>(v));
}

} // namespace support
