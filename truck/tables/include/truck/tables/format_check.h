// Checks of the printf formats carried by the tables against the argument
// each format is given. Every check is constexpr so that the table sources
// can assert their formats while they compile; the same checks guard the
// formatting helpers against formats changed at run time.
#pragma once

#include <cstddef>

namespace truck {

// The kind of the one argument a format is handed.
enum class FormatArg {
  None,       // no conversion at all (plain text, "%%" allowed)
  Double,     // one of f F e E g G a A
  Int32,      // one of d i (a 32-bit int)
  Unsigned32  // one of u x X o (an unsigned 32-bit int)
};

namespace detail {

constexpr bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace detail

// True when `fmt` holds exactly the conversions that `arg` asks for: none for
// FormatArg::None, otherwise exactly one conversion of that kind. Flags, width
// and precision are allowed (no '*'); length modifiers are refused, since every
// argument is passed at its default promotion. "%%" is literal text.
constexpr bool formatTakes(const char* fmt, FormatArg arg) {
  if (fmt == nullptr) return false;
  int conversions = 0;
  bool kindOk = true;
  for (std::size_t i = 0; fmt[i] != '\0'; ++i) {
    if (fmt[i] != '%') continue;
    ++i;
    if (fmt[i] == '%') continue;
    while (detail::isFlag(fmt[i])) ++i;
    while (detail::isDigit(fmt[i])) ++i;
    if (fmt[i] == '.') {
      ++i;
      while (detail::isDigit(fmt[i])) ++i;
    }
    const char c = fmt[i];
    FormatArg kind = FormatArg::None;
    switch (c) {
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        kind = FormatArg::Double;
        break;
      case 'd':
      case 'i':
        kind = FormatArg::Int32;
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        kind = FormatArg::Unsigned32;
        break;
      default:
        return false;  // '\0', '*', length modifiers, %s, %n, %c ...
    }
    ++conversions;
    if (kind != arg) kindOk = false;
  }
  if (arg == FormatArg::None) return conversions == 0;
  return conversions == 1 && kindOk;
}

// A format for one 32-bit integer that may be given either signed or
// unsigned (the steer amplifier's "%d", "%u" and "%x" rows hold one u32).
constexpr bool formatTakesInt(const char* fmt) {
  return formatTakes(fmt, FormatArg::Int32) || formatTakes(fmt, FormatArg::Unsigned32);
}

// True when the text `a` followed by `b` is a format for one double; used for
// the pallet rows, whose display format is `format` followed by `unit`.
constexpr bool formatPairTakesDouble(const char* a, const char* b) {
  char buf[96] = {};
  std::size_t n = 0;
  for (const char* p = a; p && *p; ++p) {
    if (n + 1 >= sizeof buf) return false;
    buf[n++] = *p;
  }
  for (const char* p = b; p && *p; ++p) {
    if (n + 1 >= sizeof buf) return false;
    buf[n++] = *p;
  }
  buf[n] = '\0';
  return formatTakes(buf, FormatArg::Double);
}

}  // namespace truck
