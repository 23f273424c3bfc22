// Room for what a buffer bounded by a limit takes next: its capacity doubles,
// so that appending piece by piece costs amortised time, but never past the
// limit, so that a buffer near it costs about its size and not twice.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace support {

// Makes room in buffer (a std::string or std::vector) for `more` elements
// beyond its size: twice the capacity, at most `limit`, and at least what is
// needed.
template <class Buffer> void reserve_doubling(Buffer& buffer, std::size_t more, std::uint64_t limit)
{
    const std::size_t need = buffer.size() + more;
    if (need <= buffer.capacity())
        return;
    const std::uint64_t doubled = std::min<std::uint64_t>(2 * std::uint64_t(buffer.capacity()), limit);
    buffer.reserve(std::size_t(std::max<std::uint64_t>(need, doubled)));
}

} // namespace support
