/*
 * Splits text, prints doubles and undoes XML escaping for the documents. The number functions
 * build on one another: defaultForm writes 15 significant digits, getPrecision counts decimals in
 * that text, and formatDouble uses both to choose its form. No state is kept between calls.
 */
#include "serializer/Utils.h"
#include "support/TextEscape.h"

#include <charconv>
#include <locale>
#include <sstream>

namespace tarnix::utils {

std::vector<std::string> Utils::splitString(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    // find would match an empty separator at from again and again without advancing, so this case
    // must leave before the loop.
    if (separator.empty())
        return {text};
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        // With "," the text ",a,,b," gives "a", "b" and the empty piece after the last comma.
        if (at > from)
            pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

namespace {
std::string defaultForm(double value)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a "." and adds no digit grouping, whatever the
    // global locale is.
    out.imbue(std::locale::classic());
    out.precision(15);
    out << value;
    return out.str();
}
} // namespace

uint16_t Utils::getPrecision(double value)
{
    const std::string text = defaultForm(value);
    size_t point = text.find('.');
    if (point == std::string::npos)
        point = text.find(',');
    if (point == std::string::npos)
        return 0;
    return static_cast<uint16_t>(text.size() - point - 1);
}

std::string Utils::formatDouble(double value)
{
    char buffer[400];
    std::to_chars_result r;
    // 0.1 takes the fixed form with one decimal, while 0.0000001 reads "1e-07" here and takes the
    // shortest form.
    if (defaultForm(value).find_first_of("eE") != std::string::npos)
        r = std::to_chars(buffer, buffer + sizeof buffer, value);
    else
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, getPrecision(value));
    return std::string(buffer, r.ptr);
}

std::string Utils::xml_escape(const std::string& text) { return support::xml_escape(text); }

std::string Utils::xml_unescape(const std::string& text)
{
    static const struct {
        const char* entity;
        char c;
    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    // One pass that does not look at its own output again, so "&amp;lt;" becomes "&lt;" and not
    // "<".
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : entities) {
                if (text.compare(i, std::char_traits<char>::length(e.entity), e.entity) == 0) {
                    out += e.c;
                    i += std::char_traits<char>::length(e.entity);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

int Utils::fourCC(char a, char b, char c, char d)
{
    // Going through uint8_t keeps a negative char from spreading its sign bits over the higher
    // bytes.
    const uint32_t v = (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
                       uint32_t(uint8_t(d));
    return static_cast<int>(v);
}

} // namespace tarnix::utils
