// What the sources of the disk engine share beyond its public header.
#pragma once

#include "vddk/VmdkDisk.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vddk {

// The library's code for the system error err, with what and the system's
// words as the reason (Fail).
VixError FromErrno(int err, const std::string& what);
// True when the n bytes at p are all zero.
inline bool AllZero(const uint8_t* p, size_t n)
{
    // 64 bytes at a time (the OR of eight words vectorises), then the rest.
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t w[8];
        memcpy(w, p + i, 64);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
            return false;
    }
    for (; i < n; ++i)
        if (p[i])
            return false;
    return true;
}
// a / b rounded up.
inline uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

} // namespace vddk
