// GUIDs of the image formats, in the Windows and the canonical byte order.
#pragma once

#include <cstdint>
#include <string>

namespace dux_formats {

// A GUID in its fields; stored either in the Windows layout (first three
// fields little-endian) or in canonical (big-endian) byte order.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool IsZero() const;
    bool operator==(const Guid& other) const;
    void ToLE(uint8_t* out) const;
    static Guid FromLE(const uint8_t* in);
    void ToBE(uint8_t* out) const;
    static Guid FromBE(const uint8_t* in);
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional); false on bad text.
    static bool Parse(const std::wstring& text, Guid* out);
    std::string ToString() const;
    // A new random (version 4) GUID; false when no random source is available.
    static bool Create(Guid* out);
};

} // namespace dux_formats
