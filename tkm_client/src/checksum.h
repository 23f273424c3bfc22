#pragma once

#include <cstddef>
#include <cstdint>

namespace tkm::detail {

// Fletcher-16, both sums modulo 255; the result is b * 256 + a.
std::uint16_t Fletcher16(const std::uint8_t* data, std::size_t size);

}  // namespace tkm::detail
