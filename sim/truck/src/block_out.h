// Big-endian fields and zero-ended texts of the blocks a simulated vehicle
// manager publishes in its memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trucksim {

struct BlockOut {
    std::vector<std::uint8_t> b;
    BlockOut& u8(unsigned v)
    {
        b.push_back(std::uint8_t(v));
        return *this;
    }
    BlockOut& u16(unsigned v) { return u8(v >> 8).u8(v); }
    BlockOut& text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return u8(0);
    }
};

} // namespace trucksim
