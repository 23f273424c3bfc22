/*
 * Converts text to double and back through from_chars and to_chars, which ignore the locale.
 * Reading trims blanks, checks the shape, converts and then applies the limits, and it returns at
 * the first fault; wide text is narrowed and takes the same path.
 */
#include "support/NumberText.h"

#include <charconv>
#include <cmath>

namespace support {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

NumberRead ReadNumber(std::string_view text, const NumberLimits& limits)
{
    NumberRead read;
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && Blank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return read;
    read.fault = NumberFault::kNotANumber;
    std::string_view digits = text;
    const bool negative = digits.front() == '-';
    // One sign comes off here because from_chars accepts no '+'. A second sign, as in "--5", fails
    // in the loop below.
    if (digits.front() == '+' || digits.front() == '-')
        digits.remove_prefix(1);
    // Digits with at most one point among or around them: from_chars alone
    // would take "nan", "inf", "infinity" and exponents ("1e3") as numbers.
    bool anyDigit = false, fraction = false;
    for (char c : digits) {
        if (c >= '0' && c <= '9')
            anyDigit = true;
        else if (c == '.' && !fraction)
            fraction = true;
        else
            return read;
    }
    if (!anyDigit)
        return read;
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data() + digits.size())
        return read;
    if (ec == std::errc::result_out_of_range) {
        read.fault = NumberFault::kNotFinite;
        return read;
    }
    if (ec != std::errc() || !std::isfinite(value)) {
        read.fault = ec == std::errc() ? NumberFault::kNotFinite : NumberFault::kNotANumber;
        return read;
    }
    // Set before the remaining checks, so a refused number still carries its value: "3.4" against
    // a minimum of 3.5 gives kBelow and 3.4.
    read.value = negative ? -value : value;
    // The point itself counts, so "2016." is not whole either.
    if (limits.whole && fraction) {
        read.fault = NumberFault::kNotWhole;
        return read;
    }
    // The negated half matters when limits.min is NaN: both comparisons are then false, and the
    // number is refused.
    if (read.value < limits.min || !(read.value >= limits.min)) {
        read.fault = NumberFault::kBelow;
        return read;
    }
    if (read.value > limits.max) {
        read.fault = NumberFault::kAbove;
        return read;
    }
    read.fault = NumberFault::kNone;
    return read;
}

NumberRead ReadNumber(std::wstring_view text, const NumberLimits& limits)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        // Any character beyond ASCII is no part of a number.
        narrow.push_back(c > 0 && c < 0x80 ? char(c) : '?');
    }
    return ReadNumber(std::string_view(narrow), limits);
}

std::string NumberText(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // A whole number below 1e300 has at most 300 digits and a sign, so the fixed form fits.
    char buffer[400];
    // Whole numbers in full ("100000", not the shortest form "1e+05").
    const auto [end, ec] = value == std::trunc(value) && std::fabs(value) < 1e300
                               ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                               : std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

} // namespace support
