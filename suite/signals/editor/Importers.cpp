/*
 * Turns a message file into a list of messages for the caller to fetch. The factory chooses an
 * importer by the end of the path; initialize() then opens the file, runs that importer's import()
 * and closes the file again. import() fills m_messages and hands back the result that initialize()
 * returns. The number reader needs no importer object: it cleans up the text and leaves plain
 * decimals to readDecimal().
 */
#include "suite/signals/editor/Importers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "suite/signals/editor/SYMImporter.h"
#include "serializer/Serializer.h"

using tarnix::signals::Message;

const ExtensionRow ExtensionTable[] = {{0, "pxq"}, {1, "sym"}, {0, nullptr}};

BasicImporter::BasicImporter(std::string path) : m_path(std::move(path)) { }

BasicImporter::~BasicImporter()
{
    if (m_input.is_open())
        m_input.close();
    m_messages.clear();
}

bool BasicImporter::initialize()
{
    m_input.open(m_path, std::ios::in);
    if (!m_input.good()) {
        m_hasErrors = true;
        m_errorText << "Unable to open file \"" << m_path << "\".\n\n";
        return false;
    }
    // A false result does not empty m_messages, so whatever was read before or after a complaint
    // can still be fetched.
    const bool result = import();
    m_input.close();
    return result;
}

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The longest leading decimal number (sign, digits, point, exponent), read
// independently of the locale.
double readDecimal(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The digits are parsed without their sign, because std::from_chars does not accept a leading
    // "+"; the sign is applied to the result at the end.
    const size_t start = i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        // An exponent counts only when a digit follows it, so "5e" and "5e+" both read as 5.
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as an infinity, too small as zero; the callers
        // refuse the infinity.
        size_t e = text.find_first_of("eE", start);
        // from_chars reports too large and too small alike, so the exponent's sign decides:
        // "1e-400" becomes 0, "1e400" an infinity.
        const bool tiny = e != std::string::npos && e < end && e + 1 < end && text[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return 0;
    }
    (void)ptr;
    return negative ? -value : value;
}
} // namespace

double BasicImporter::getNumberFromString(std::string text, char decimalSeparator)
{
    std::string t;
    t.reserve(text.size());
    for (char c : text)
        if (c != ' ')
            t += c;
    text.clear();
    for (char c : t)
        if (c != '\t')
            text += c;
    if (text.empty())
        return 0;
    if (text.back() == 'h') {
        uint32_t value = 0;
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            const char c = text[i];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            // "1Ah" gives 1 * 16 + 10 = 26. In "0x1Ah" the "x" is skipped and the leading 0 adds
            // nothing, so the result is the same.
            if (digit >= 0)
                value = (value << 4) + static_cast<uint32_t>(digit);
        }
        return static_cast<double>(value);
    }
    const size_t at = text.find(decimalSeparator);
    if (at != std::string::npos)
        text = text.substr(0, at) + "." + text.substr(at + 1);
    return readDecimal(text);
}

bool PXQImporter::import()
{
    // Any suite document whose root holds a "signals" element will do: a
    // project as well as a database saved by the editor.
    tarnix::serializer::Serializer s("ostrevi2");
    // The serializer gets the path and not m_input; the stream opened by initialize() is not read
    // here.
    s.load(m_path);
    const unsigned int n = s.count(".signals.message");
    for (unsigned int i = 0; i < n; ++i) {
        boost::shared_ptr<Message> message = Message::Create("", 0, 1, 0, false);
        s.restore(".signals.message[" + std::to_string(i) + "]", *message);
        m_messages.push_back(message);
    }
    return true;
}

BasicImporter* ImporterFactory::Create(std::string path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    const std::string extension = path.substr(dot + 1);
    // The closing row has kind 0 like the first one, so the loop must end on the missing text and
    // not on the kind. The comparison is exact: "SYM" matches no row.
    for (const ExtensionRow* row = ExtensionTable; row->extension; ++row) {
        if (extension != row->extension)
            continue;
        if (row->kind == 0)
            return new PXQImporter(path);
        if (row->kind == 1)
            return new SYMImporter(path);
        return nullptr;
    }
    return nullptr;
}
