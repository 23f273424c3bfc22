/*
 * Turns bytes into Base64 text and back, three bytes for four letters. The decoder has two stages:
 * a quick loop takes unbroken groups of four, and what stops it for good, such as padding, a split
 * group or scarce room, goes to a strict loop that works letter by letter. Both use the table
 * built from the alphabet at compile time and advance the same output count.
 */
#include "dux/endpoints/Base64.h"
#include "support/ByteOrder.h"

#include <array>
#include <string_view>

namespace dux_formats {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet keep -1, "=" and white space among them, so a negative value is
// what stops the decoder's quick loop.
constexpr std::array<int8_t, 256> MakeValues()
{
    std::array<int8_t, 256> values{};
    for (auto& v : values)
        v = -1;
    for (int i = 0; i < 64; ++i)
        values[uint8_t(kAlphabet[i])] = int8_t(i);
    return values;
}
constexpr auto kValues = MakeValues();

bool IsSpace(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

} // namespace

std::string Base64Encode(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes are one 24-bit number cut into four 6-bit indexes: "Man" is 0x4D616E, the
        // indexes are 19, 22, 5 and 46, and the text is "TWFu".
        const uint32_t v = support::load_be24(bytes + i);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        // One byte left over gives two letters and two pads: "M" becomes "TQ==".
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, void* out, size_t capacity, size_t& decoded)
{
    auto* bytes = static_cast<uint8_t*>(out);
    decoded = 0;
    uint32_t group = 0;
    int count = 0, padding = 0;
    bool ended = false; // a padded group ends the text
    // Whole groups of four letters of the alphabet (the bulk of a text:
    // lines of the service's replies hold 19 of them) go four at a time;
    // a space, a line break, padding or anything else takes the path below.
    const char* at = text.data();
    const char* const end = at + text.size();
    for (;;) {
        while (end - at >= 4) {
            const int8_t a = kValues[uint8_t(at[0])], b = kValues[uint8_t(at[1])], c = kValues[uint8_t(at[2])],
                         d = kValues[uint8_t(at[3])];
            // One -1 makes the OR negative, so a single test covers four letters. With under three
            // bytes of room the strict loop decides, since a padded last group may still fit.
            if ((a | b | c | d) < 0 || capacity - decoded < 3)
                break;
            const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
            bytes[decoded] = uint8_t(v >> 16);
            bytes[decoded + 1] = uint8_t(v >> 8);
            bytes[decoded + 2] = uint8_t(v);
            decoded += 3;
            at += 4;
        }
        if (at == end || !IsSpace(*at))
            break;
        while (at != end && IsSpace(*at))
            ++at;
    }
    for (char c : std::string_view(at, size_t(end - at))) {
        if (IsSpace(c))
            continue;
        if (ended)
            return false;
        if (c == '=') {
            if (count < 2)
                return false;
            ++padding;
            group <<= 6;
        } else {
            const int8_t v = kValues[uint8_t(c)];
            if (v < 0 || padding)
                return false;
            group = group << 6 | uint32_t(v);
        }
        if (++count < 4)
            continue;
        // In "TQ==" padding is 2, so one byte (0x4D) comes from the top of the group.
        const int length = 3 - padding;
        if (decoded + size_t(length) > capacity)
            return false;
        for (int k = 0; k < length; ++k)
            bytes[decoded++] = uint8_t(group >> (16 - 8 * k));
        ended = padding > 0;
        group = 0;
        count = 0;
    }
    // Letters left in an unfinished group mean a cut text; an empty text succeeds with 0 bytes.
    return count == 0;
}

} // namespace dux_formats
