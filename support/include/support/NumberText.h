// The one reader of a number that a person typed or a file holds: the whole
// text (blanks around it allowed) as one decimal number in the C locale's form
// (a sign, digits, at most one point; no exponent), finite, whole where the
// field is whole, and inside the field's range. Every dialog and importer of
// the programs reads its numbers through it, so that "nan", "inf", "1e3",
// "12abc" or a number beyond the field never becomes a value.
#pragma once

#include <limits>
#include <string>
#include <string_view>

namespace support {

enum class NumberFault {
    kNone,
    kEmpty, // nothing but blanks
    kNotANumber, // any other text, "nan", "inf" and "1e3" among them
    kNotFinite, // a number beyond the largest a double holds (310 digits)
    kNotWhole, // a fraction where the field is whole
    kBelow, // below the field's minimum
    kAbove, // above the field's maximum
};

struct NumberLimits {
    double min = -std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::max();
    // Only a sign and digits: the field holds whole numbers.
    bool whole = false;
};

// The range of a target's word of `bits` (8, 16, 32), signed or not, as limits
// of whole numbers.
constexpr NumberLimits WordLimits(int bits, bool isSigned)
{
    const double span = bits >= 64 ? 18446744073709551616.0 : double(1ull << bits);
    return isSigned ? NumberLimits{-span / 2, span / 2 - 1, true} : NumberLimits{0, span - 1, true};
}

// The limits of both: the field's range inside the target's word.
constexpr NumberLimits Within(const NumberLimits& a, const NumberLimits& b)
{
    return NumberLimits{a.min > b.min ? a.min : b.min, a.max < b.max ? a.max : b.max, a.whole || b.whole};
}

struct NumberRead {
    double value = 0; // meaningful without a fault; for kBelow/kAbove the number read
    NumberFault fault = NumberFault::kEmpty;
    explicit operator bool() const { return fault == NumberFault::kNone; }
};

NumberRead ReadNumber(std::string_view text, const NumberLimits& limits = {});
NumberRead ReadNumber(std::wstring_view text, const NumberLimits& limits = {});

// A number as the messages show it, in the C locale's form: "2016", "3.5", "nan".
std::string NumberText(double value);

} // namespace support
