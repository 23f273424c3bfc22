// Big-endian (network order) conversion of the daemon protocol's fields.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tkm {
namespace detail {

template <class T>
concept WireValue = (std::is_integral_v<T> || std::is_floating_point_v<T>)&&(sizeof(T) == 1 || sizeof(T) == 2 ||
                                                                             sizeof(T) == 4 || sizeof(T) == 8);

template <std::size_t N>
struct UnsignedOfSize;
template <>
struct UnsignedOfSize<1> {
  using type = std::uint8_t;
};
template <>
struct UnsignedOfSize<2> {
  using type = std::uint16_t;
};
template <>
struct UnsignedOfSize<4> {
  using type = std::uint32_t;
};
template <>
struct UnsignedOfSize<8> {
  using type = std::uint64_t;
};

}  // namespace detail

// Writes the sizeof(T) bytes of value to dst, most significant first.
template <detail::WireValue T>
inline void htonbuff(T value, std::uint8_t* dst) {
  using U = typename detail::UnsignedOfSize<sizeof(T)>::type;
  const U bits = std::bit_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) dst[i] = static_cast<std::uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
}

// Returns the value whose big-endian bytes start at src.
template <detail::WireValue T>
inline T ntohval(const std::uint8_t* src) {
  using U = typename detail::UnsignedOfSize<sizeof(T)>::type;
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>((bits << 8) | src[i]);
  return std::bit_cast<T>(bits);
}

}  // namespace tkm
