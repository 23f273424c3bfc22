/*
 * Converts between what the editor's fields show and what a signal stores, and checks the values
 * on the way. Texts are translated when they are made and again when they are compared, so a round
 * trip holds only while the language stays the same. computedLimits scales a field's raw range to
 * physical limits and checkRange undoes that scaling, so their formulas must change together. The
 * parsers return false on bad input and leave the output alone, except parseHex, which has no
 * failure result.
 */
#include "suite/signals/editor/SignalRules.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <wx/intl.h>

#include "serializer/Utils.h"

namespace signaleditor {

wxString destTypeText(Signal::Type type)
{
    switch (type) {
    case Signal::TYPE_UINT: return wxGetTranslation("Unsigned Integer");
    case Signal::TYPE_INT: return wxGetTranslation("Integer");
    case Signal::TYPE_DOUBLE: return wxGetTranslation("Double");
    default: return wxGetTranslation("Boolean");
    }
}

Signal::Type destTypeFromText(const wxString& text)
{
    if (text == wxGetTranslation("Unsigned Integer"))
        return Signal::TYPE_UINT;
    if (text == wxGetTranslation("Integer"))
        return Signal::TYPE_INT;
    if (text == wxGetTranslation("Double"))
        return Signal::TYPE_DOUBLE;
    return Signal::TYPE_BOOL;
}

namespace {
// The index is the SourceFormat value, so the order matters. The literals are translated at each
// use, because a static table would be filled before a locale is set.
const char* const kFormatTexts[] = {"Unsigned", "Sign and Magnitude", "Ones' complement", "Two's complement",
                                    "Floating point (IEEE 754)"};
}

wxString sourceFormatText(Signal::SourceFormat format)
{
    const int v = static_cast<int>(format);
    // A value outside 1 to 4 would index past the table, so it shows as Unsigned.
    return wxGetTranslation(kFormatTexts[v >= 1 && v <= 4 ? v : 0]);
}

Signal::SourceFormat sourceFormatFromText(const wxString& text)
{
    for (int v = 1; v <= 4; ++v)
        if (text == wxGetTranslation(kFormatTexts[v]))
            return static_cast<Signal::SourceFormat>(v);
    return Signal::FORMAT_UNSIGNED;
}

// Up to byte 4 this is the start window plus 1, the length at which the run reaches window 0: byte
// 2, bit 3 gives 13. From byte 5 on the formula gives at least 33, so the 32-bit limit takes over.
int maxLength(int startByte, int startBit) { return startByte <= 4 ? 8 * startByte - startBit : 32; }

wxString numberedName(const wxString& prefix, unsigned long n) { return prefix + wxString::Format("%lu", n); }

wxString copyName(const wxString& base, unsigned long n) { return base + "_" + wxString::Format("%lu", n); }

// The check must answer "" at some point; one that keeps returning a name never lets the loop end.
wxString uniqueName(wxString candidate, const std::function<wxString(const wxString&)>& check)
{
    for (wxString next = check(candidate); !next.empty(); next = check(candidate))
        candidate = next;
    return candidate;
}

// Needs 64 bits, since 2^32 does not fit in 32. A 3-bit field gives 8, so values 0 to 7 fit.
uint64_t muxValueLimit(unsigned int muxLength) { return uint64_t{1} << (muxLength < 32 ? muxLength : 32); }

// Lists need not be sorted by value, hence the restart: with values 1 and 0, the second list
// raises v to 1, and only a new scan finds the first list and raises it to 2. The value is written
// even when the result is false.
bool freeMuxValue(const tarnix::signals::Message& message, uint64_t* value)
{
    uint64_t v = 0;
    const unsigned int lists = message.getListCount();
    for (bool hit = true; hit;) {
        hit = false;
        for (unsigned int i = 0; i < lists; ++i) {
            boost::shared_ptr<tarnix::signals::SignalList> list;
            if (message.getListByCount(i, &list) && list->getMuxValue() == v) {
                ++v;
                hit = true;
                break;
            }
        }
    }
    *value = v;
    return v < muxValueLimit(message.getMuxLen());
}

bool parseIdentifier(const wxString& text, unsigned long* value)
{
    unsigned long v = 0;
    // ToULong fails unless the whole text is a number, so "12G" is refused here, while parseHex
    // reads it as 0x12.
    if (!text.ToULong(&v, 16) || v > 0x1FFFFFFEul)
        return false;
    *value = v;
    return true;
}

uint32_t parseHex(const wxString& text)
{
    const std::string narrow = text.utf8_string();
    return static_cast<uint32_t>(std::strtoul(narrow.c_str(), nullptr, 16));
}

bool parseDouble(const wxString& text, double* value)
{
    const std::string narrow = text.utf8_string();
    if (narrow.empty())
        return false;
    const char* begin = narrow.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end != begin + narrow.size() || errno == ERANGE)
        return false;
    *value = v;
    return true;
}

// An 8-bit field spans -128 to 127 as Integer and 0 to 255 otherwise. With factor 1, divisor 2 and
// offset 10 the unsigned limits become 10 and 137.5. From 32 bits on the range is that of a 32-bit
// number.
Limits computedLimits(unsigned int length, Signal::Type type, double factor, double divisor, double offset)
{
    double range, min;
    if (length <= 31) {
        const uint32_t full = length >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((uint64_t{1} << length) - 1);
        if (type == Signal::TYPE_INT) {
            range = static_cast<double>(full >> 1);
            min = -1.0 - range;
        } else {
            range = static_cast<double>(full);
            min = 0;
        }
    } else if (type == Signal::TYPE_INT) {
        range = 2147483647.0;
        min = -2147483648.0;
    } else {
        range = 4294967295.0;
        min = 0;
    }
    Limits out;
    out.max = range * factor / divisor + offset;
    // Zero skips the scaling, as 0 / 0 would turn the minimum into NaN for a divisor of 0.
    if (min != 0)
        min = min * factor / divisor;
    out.min = min + offset;
    return out;
}

// For 8 bits, divider 2, multiplier 1 and offset 10, a limit of 137.5 needs raw 255 and passes;
// 138 needs 256 and fails. The destination type plays no part.
RangeCheck checkRange(double maxLimit, double offset, double divider, double multiplier, unsigned int length)
{
    RangeCheck out;
    out.givenMaximum = (maxLimit - offset) * divider / multiplier;
    // Shifting by 64 or more is undefined, so the width is capped first; above 32 bits the 32-bit
    // maximum then replaces the result.
    const unsigned int bits = length < 64 ? length : 64;
    out.rangeMaximum = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    if (length > 32)
        out.rangeMaximum = (uint64_t{1} << 32) - 1;
    out.fails = out.givenMaximum > static_cast<double>(out.rangeMaximum);
    // The maximum that the editor computes for the field's width scales the
    // raw maximum forth, and the check scales it back: rounding must not make
    // that maximum fail its own check.
    if (out.fails && maxLimit == static_cast<double>(out.rangeMaximum) * multiplier / divider + offset)
        out.fails = false;
    return out;
}

wxString rangeWarning(const RangeCheck& check)
{
    // The cast matches %llu on platforms where uint64_t is another type. A translation must keep
    // both conversions in this order.
    return wxString::Format(wxGetTranslation("Invalid signal range: \nrange maximum:\t%llu\ngiven maximum:\t%.0lf\n\n"),
                            static_cast<unsigned long long>(check.rangeMaximum), check.givenMaximum);
}

wxString numberText(const wxString& format, double value)
{
    const int precision = tarnix::utils::Utils::getPrecision(value);
    wxString text = wxString::Format(format, precision, value);
    double back = 0;
    // NaN never equals itself, so it needs its own test to count as read back.
    if (parseDouble(text, &back) && (back == value || (std::isnan(back) && std::isnan(value))))
        return text;
    // The precision counts the digits of a 15-digit rendering, which loses
    // values (1e-07 shows as 0, 255 in scientific form as 3e+02): fall back to
    // the shortest exact text of the same form, so a visit changes nothing.
    char buffer[400];
    // 400 characters are enough for the longest fixed text: 5e-324 needs 326, so the result's
    // error code is not consulted.
    const bool scientific = format.Find('e') != wxNOT_FOUND || format.Find('E') != wxNOT_FOUND;
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 scientific ? std::chars_format::scientific : std::chars_format::fixed);
    return wxString::FromUTF8(buffer, r.ptr - buffer);
}

wxString hexText(unsigned long value)
{
    // Pads to eight digits, 0x1FF becoming 000001FF; the cast keeps the low 32 bits and matches
    // %X.
    return wxString::Format(wxGetTranslation("%8.8X"), static_cast<unsigned int>(value));
}

} // namespace signaleditor
