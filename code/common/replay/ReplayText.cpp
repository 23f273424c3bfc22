/*
 * Turns the text of trace and script lines into numbers and CAN frames. Two readings of a number
 * stand side by side: parseNumberToken takes the digits it finds and saturates, while
 * readNumberToken refuses a token it cannot read whole. makeFrame builds on the strict one,
 * from_string on the lenient one. readLine and search share the length bound, so an over-long line
 * is cut while it is read and then matches no pattern.
 */
#include "replay/ReplayText.h"

#include <limits>
#include <type_traits>
#include <vector>

namespace tarnix::utils::replaytext {

namespace {

int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

uint64_t readDigits(const std::string& s, size_t from, int base)
{
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (size_t i = from; i < s.size(); ++i) {
        int d = digitValue(s[i], base);
        if (d < 0)
            break;
        // Tests before multiplying, so that the product and sum stay within 64 bits; past the
        // limit the largest value is returned.
        if (value > (kMax - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return kMax;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return value;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

bool search(const std::string& line, boost::smatch& m, const boost::regex& re)
{
    if (line.size() > kMaxLineLength)
        return false;
    // Boost.Regex throws when a match grows too complex; that counts as no match, so callers need
    // no handler.
    try {
        return boost::regex_search(line, m, re);
    } catch (const std::exception&) {
        return false;
    }
}

uint64_t parseNumberToken(const std::string& token)
{
    // The "x" is looked for first because D is also a hexadecimal digit: "x1D0" is 464, not the 0
    // after its "D".
    size_t x = token.find_first_of("xX");
    if (x != std::string::npos)
        return readDigits(token, x + 1, 16);
    size_t d = token.find_first_of("dD");
    if (d != std::string::npos)
        return readDigits(token, d + 1, 10);
    return readDigits(token, 0, 10);
}

bool readNumberToken(const std::string& token, uint64_t& value)
{
    const auto isPrefix = [](char c) { return c == 'x' || c == 'X' || c == 'd' || c == 'D'; };
    size_t i = 0;
    // The leading 0 is dropped only before a prefix letter, so "0" and "08" remain plain decimal
    // numbers.
    if (token.size() > 1 && token[0] == '0' && isPrefix(token[1]))
        ++i;
    int base = 10;
    if (i < token.size() && (token[i] == 'x' || token[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i < token.size() && (token[i] == 'd' || token[i] == 'D')) {
        ++i;
    }
    if (i == token.size())
        return false;
    for (size_t k = i; k < token.size(); ++k)
        if (digitValue(token[k], base) < 0)
            return false;
    value = readDigits(token, i, base);
    return true;
}

bool readDataByte(const std::string& token, unsigned char& byte)
{
    uint64_t value = 0;
    if (!readNumberToken(token, value) || value > 0xFF)
        return false;
    byte = static_cast<unsigned char>(value);
    return true;
}

bool makeFrame(const std::string& idToken, unsigned length, const std::string& dataTokens, bool extended, bool remote,
               KVX_CAN_MSG& frame)
{
    // The frame is meant for use only on true: on false it may already hold the identifier and
    // length.
    frame = KVX_CAN_MSG{};
    if (length > 8)
        return false;
    uint64_t id = 0;
    if (!readNumberToken(idToken, id) || id > (extended ? 0x1FFFFFFFu : 0x7FFu))
        return false;
    frame.id = static_cast<uint32_t>(id);
    frame.length = static_cast<unsigned char>(length);
    // A remote frame carries no data, so its length stands alone and data tokens after it are not
    // looked at.
    if (remote)
        return true;
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < dataTokens.size()) {
        while (i < dataTokens.size() && isBlank(dataTokens[i]))
            ++i;
        size_t start = i;
        while (i < dataTokens.size() && !isBlank(dataTokens[i]))
            ++i;
        if (i > start) {
            // A ninth token ends the search at once, as no frame holds more than 8 bytes.
            if (tokens.size() == 8)
                return false;
            tokens.push_back(dataTokens.substr(start, i - start));
        }
    }
    if (tokens.size() != length)
        return false;
    for (size_t k = 0; k < tokens.size(); ++k)
        if (!readDataByte(tokens[k], frame.msg[k])) {
            frame = KVX_CAN_MSG{};
            return false;
        }
    return true;
}

// Works on the stream buffer directly, so the end of the data sets only eofbit. A last line
// without LF is still returned, and the next call gives 0.
size_t readLine(std::istream& in, std::string& line)
{
    line.clear();
    std::streambuf* buf = in.rdbuf();
    if (!buf || !in.good())
        return 0;
    size_t consumed = 0;
    for (;;) {
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            break;
        }
        // Counts the LF and the characters not kept as well, so that callers can add the result to
        // a file position: "ab" with its LF gives 3.
        ++consumed;
        if (c == '\n')
            break;
        if (line.size() <= kMaxLineLength)
            line.push_back(static_cast<char>(c));
    }
    return consumed;
}

} // namespace tarnix::utils::replaytext

namespace tarnix::utils {

template <typename T> T from_string(const std::string& token)
{
    const uint64_t value = replaytext::parseNumberToken(token);
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else {
        // The limit is applied in 64 bits, before the cast could wrap: 4294967296 read as unsigned
        // int gives 4294967295.
        constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
        return static_cast<T>(value > kMax ? kMax : value);
    }
}

// The template body is visible only here, so another type needs a line here and an extern
// declaration in the header.
template double from_string<double>(const std::string&);
template int from_string<int>(const std::string&);
template unsigned int from_string<unsigned int>(const std::string&);

} // namespace tarnix::utils
