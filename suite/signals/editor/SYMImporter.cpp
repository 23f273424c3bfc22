/*
 * Reads a symbol file line by line into messages, holding the block being read in members until it
 * is complete. A "[" line opens a block, its "Picture=" line makes or finds the message, and
 * multiplexer and signal lines then fill the current list. finishBlock() stores the result when
 * the next block, the next section or the end of the file is reached, so the picture has to come
 * before the lines that refer to its characters. Problems go through complain(), which lets
 * reading go on but makes import() return false.
 */
#include "suite/signals/editor/SYMImporter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "serializer/Utils.h"

using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;

// import() tests these states as plain numbers: 3 to 5 are passed over, and 1 changes the meaning
// of "Timeout=". A new row must not use 7 or 8, which stand for the header and for an unknown
// section.
const SYM_SectionRow SYM_SectionTable[] = {{0, "{SEND}"},        {1, "{RECEIVE}"},   {2, "{SENDRECEIVE}"},
                                           {3, "{MESSAGEKEYS}"}, {4, "{MACROKEYS}"}, {5, "{ENUMS}"},
                                           {0, nullptr}};
const char AllowedMuxSigns[] = "#%&()*+?@";

namespace {
// With start position 0, rfind can match only at the beginning and does not search the rest of the
// text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The text without its first and last character ("" when it has fewer than two).
std::string inner(const std::string& text) { return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2); }

constexpr uint8_t kMaxLength = 8;

// The cast is needed because std::isxdigit is undefined for negative values, which a plain char
// above 127 can have.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is a number at all in the file's forms: hexadecimal with a
// trailing 'h' (digits only, after an optional "0x"), or a decimal number that
// begins with a digit, after an optional sign and point. The number reader
// passes over what it cannot read, so "ZZZZh" would read as 0.
bool isNumberText(const std::string& raw)
{
    std::string text;
    for (char c : raw)
        if (c != ' ' && c != '\t')
            text += c;
    if (text.empty())
        return false;
    if (text.back() == 'h') {
        std::string digits = text.substr(0, text.size() - 1);
        // The prefix is removed only when something follows it: "0x1Fh" is tested as "1F", while
        // "0xh" keeps its "x" and is refused.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits.erase(0, 2);
        return !digits.empty() && std::all_of(digits.begin(), digits.end(), isHexDigit);
    }
    size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '.')
        ++i;
    return i < text.size() && isDecimalDigit(text[i]);
}
} // namespace

// Setting the flag together with the text keeps the two in step: import() returns false exactly
// when a complaint has set it.
void SYMImporter::complain(const std::string& text)
{
    m_hasErrors = true;
    m_errorText << text;
}

uint32_t SYMImporter::readUnsigned(const std::string& text, char separator, uint32_t limit)
{
    const double value = getNumberFromString(text, separator);
    // The bound is limit + 1, exclusive, because the cast drops the fraction: with a limit of 10,
    // 10.7 is accepted and gives 10, while 11 is refused. A double holds UINT32_MAX + 1 exactly,
    // so the largest limit works too. Text without a number reads as 0 and passes without a
    // complaint.
    if (std::isfinite(value) && value >= 0 && value < static_cast<double>(limit) + 1.0)
        return static_cast<uint32_t>(static_cast<int64_t>(value));
    const uint32_t clamped = std::isfinite(value) && value < 0 ? 0 : limit;
    complain("Ignoring invalid number \"" + text + "\" in line " + std::to_string(m_lineNumber) + ", using " +
             std::to_string(clamped) + ".\n");
    return clamped;
}

bool SYMImporter::import()
{
    int state = STATE_HEADER;
    m_input.clear();
    m_input.seekg(0);
    std::string line;
    while (std::getline(m_input, line)) {
        // Counted before any line is skipped, so that the numbers in the complaints match the
        // lines of the file.
        ++m_lineNumber;
        const size_t cr = line.rfind('\r');
        if (cr != std::string::npos)
            line.erase(cr, 1);
        if (line.empty())
            continue;
        const size_t comment = line.find("//");
        if (comment == 0)
            continue;
        if (comment != std::string::npos)
            line.erase(comment);
        std::replace(line.begin(), line.end(), '\t', ' ');
        const std::string number = std::to_string(m_lineNumber);

        if (line[0] == '{') {
            // The open block must be stored before the state changes, since a section line ends it
            // just as a new "[" line does.
            finishBlock();
            state = STATE_UNKNOWN;
            for (const SYM_SectionRow* row = SYM_SectionTable; row->line; ++row)
                if (line == row->line) {
                    state = row->state;
                    break;
                }
            if (state == STATE_UNKNOWN)
                complain("Unknown section \"" + inner(line) + "\" found in line " + number +
                         ", ignoring following commands.\n");
            continue;
        }
        // Lines of these sections are dropped without a complaint; for an unknown section the one
        // complaint at its heading has to do.
        if (state == 3 || state == 4 || state == 5 || state == STATE_UNKNOWN)
            continue;
        if (state == STATE_HEADER) {
            if (line.size() > 13 && startsWith(line, "FormatVersion="))
                continue;
            if (line.size() > 8 && startsWith(line, "MuxChar=")) {
                if (validateMuxer(line[8]))
                    m_muxChar = line[8];
                else
                    complain("Invalid sign for muxer defined in line" + number + ", using default sign '" +
                             std::string(1, m_muxChar) + "'\n");
                continue;
            }
            if (line.size() > 17 && startsWith(line, "DecimalSeparator=")) {
                if (line[17] == ',' || line[17] == '.')
                    m_decimalSeparator = line[17];
                else
                    complain("Invalid decimal separator defined in line" + number + ", using default sign '" +
                             std::string(1, m_decimalSeparator) + "'\n");
                continue;
            }
        }
        if (line[0] == '[') {
            // This has to come before the resets below: finishBlock() still needs the previous
            // block's name, identifier, picture and period.
            finishBlock();
            m_generate = false;
            m_identifier = 0;
            // A block without an "ID=" line therefore counts as read and keeps identifier 0; only
            // an "ID=" line without a number drops the message.
            m_identifierRead = true;
            m_period = 0;
            m_picture.clear();
            m_messageName = inner(line);
        } else if (line.size() > 3 && startsWith(line, "ID=")) {
            // Identifiers have at most 29 bits.
            m_identifierRead = isNumberText(line.substr(3));
            if (m_identifierRead)
                m_identifier = readUnsigned(line.substr(3), m_decimalSeparator, 0x1FFFFFFF);
            else
                complain("Invalid identifier \"" + line.substr(3) + "\" in line " + number + ", message \"" +
                         m_messageName + "\" is not imported.\n");
        } else if (line.size() > 8 && startsWith(line, "Picture=")) {
            pictureLine(line.substr(8));
        } else if (line.size() >= 8 && startsWith(line, "Timeout=")) {
            m_period = readUnsigned(line.substr(8), m_decimalSeparator, UINT32_MAX);
            // In the receive section (state 1) a timeout sets the period but does not mark the
            // list as generatable; "Period=" marks it in every section that is read.
            m_generate = state != 1;
        } else if (line.size() >= 7 && startsWith(line, "Period=")) {
            m_period = readUnsigned(line.substr(7), m_decimalSeparator, UINT32_MAX);
            m_generate = true;
        } else if (line[0] == m_muxChar) {
            muxLine(line);
        } else if (boost::shared_ptr<Signal> signal = getSignal(line)) {
            if (m_currentList)
                m_currentList->addSignal(signal);
            else
                complain("Ignoring signal outside of a message or multiplexer in line " + number + ".\n");
        }
    }
    // No further "[" or "{" line follows the last block, so it would be lost without this call.
    finishBlock();
    return !m_hasErrors;
}

// Decides which message the block's signals go to. A new name makes a message that this block
// owns; the name of a stored multiplexed message adds to that one; the name of a stored plain
// message is a duplicate. The blanks are removed first because a character's index in m_picture
// serves as its bit number.
void SYMImporter::pictureLine(const std::string& text)
{
    m_picture.clear();
    for (char c : text)
        if (c != ' ')
            m_picture += c;
    m_pictureLine = m_lineNumber;
    // A multiplexed message has no current list until muxLine() makes one; a list left over from
    // before would take signals that do not belong to it.
    m_currentList.reset();
    boost::shared_ptr<Message> found;
    for (const auto& message : m_messages)
        if (message->getName() == m_messageName) {
            found = message;
            break;
        }
    if (found && found->isMuxActive()) {
        m_currentMessage = found;
        // The message is already in m_messages, so finishBlock() must not append it again. It also
        // keeps the identifier and length from its first block.
        m_ownMessage = false;
    } else if (found) {
        complain("Ignore multiple definition of message \"" + m_messageName + "\" in line" +
                 std::to_string(m_lineNumber) + "\n");
        // The block is read into a message that is never kept.
        m_currentMessage = Message::CreateMuxed("Ignored", 0, 8, 0, 1, 8);
        m_currentList = m_currentMessage->newList("temp", 0, 0, false);
        m_currentMessage->newList("temp2", 1, 0, false);
        m_ownMessage = false;
    } else if (m_picture.find(m_muxChar) != std::string::npos) {
        m_currentMessage = Message::CreateMuxed(m_messageName, 0, 8, 0, 1, 8);
        placeMultiplexer();
        m_ownMessage = true;
    } else {
        m_currentMessage = Message::Create(m_messageName, 0, 1, 0, false);
        m_currentMessage->getListByCount(0, &m_currentList);
        m_ownMessage = true;
    }
}

void SYMImporter::placeMultiplexer()
{
    // The multiplexer is read as an Intel field: on the bits its character
    // marks when they are one run within the first 8 bytes, 1 to 31 bits
    // long; otherwise it keeps byte 1, bits 0 to 7, and the file is told.
    std::vector<int> bits;
    for (size_t k = 0; k < m_picture.size(); ++k)
        if (m_picture[k] == m_muxChar)
            bits.push_back(static_cast<int>(k));
    const auto length = static_cast<int>(bits.size());
    // The marks form one run when the distance from first to last equals their count. Twelve marks
    // on bits 8 to 19 pass (19 - 8 + 1 = 12) and give start bit 0 and start byte 8 / 8 + 1 + 11 /
    // 8 = 3, the last byte that a field of this length needs from bit 0.
    if (length > 0 && length < 32 && bits.back() < 64 && bits.back() - bits.front() + 1 == length) {
        m_currentMessage->setMuxBit(static_cast<uint8_t>(bits.front() % 8));
        m_currentMessage->setMuxByte(static_cast<uint8_t>(bits.front() / 8 + 1 + (length - 1) / 8));
        m_currentMessage->setMuxLen(static_cast<uint8_t>(length));
        return;
    }
    complain("Multiplexer of message \"" + m_messageName + "\" in line " + std::to_string(m_lineNumber) +
             ": its bits in the picture are no field, it is read from start byte 1, bit 0, 8 bits.\n");
}

// Starts the list for one multiplexer value; the signal lines that follow go into it. The name
// begins at the third character, after the multiplexer's character and one more. "*=Fast 1Ah"
// gives the name "Fast" and the value 26, and "*=\"Very fast\" 2" gives "Very fast" and 2.
void SYMImporter::muxLine(const std::string& line)
{
    const std::string number = std::to_string(m_lineNumber);
    if (!m_currentMessage) {
        complain("Ignoring multiplexer outside of a message in line " + number + ".\n");
        return;
    }
    std::string name;
    std::string rest;
    const size_t quotes = static_cast<size_t>(std::count(line.begin(), line.end(), '"'));
    if (quotes > 0) {
        // A quoted name: its quotes open at the third character and close
        // once; the value follows.
        const size_t close = line.find('"', 3);
        if (quotes != 2 || line.size() < 3 || line[2] != '"' || close == std::string::npos) {
            complain("Ignoring multiplexer with unbalanced quotes \"" + line + "\" in line " + number + ".\n");
            return;
        }
        name = line.substr(3, close - 3);
        rest = line.substr(close + 1);
    } else {
        const size_t blank = line.find(' ');
        // Without a blank, or with one directly after the first character, the rest of the line is
        // all name; the value text stays empty and reads as 0.
        if (blank == std::string::npos || blank == 1) {
            name = line.size() > 2 ? line.substr(2) : std::string();
        } else {
            name = blank > 2 ? line.substr(2, blank - 2) : std::string();
            rest = line.substr(blank);
        }
    }
    const uint32_t value = readUnsigned(rest, '.', UINT32_MAX);
    m_currentList = m_currentMessage->newList(name, value, 0, false);
}

// Stores the block's results and clears the current message and list, so a second call in a row
// does nothing. The identifier, length, period and generatable mark are set here and not while
// reading, because their lines may stand anywhere in the block.
void SYMImporter::finishBlock()
{
    if (m_currentMessage) {
        const bool muxed = m_currentMessage->isMuxActive();
        // Only a message made by this block is appended, and a multiplexed one only when it holds
        // exactly one list at this point.
        if (m_ownMessage && m_identifierRead && !(muxed && m_currentMessage->getListCount() != 1)) {
            // The decoder and the generator work on at most 8 data bytes.
            const size_t bytes = m_picture.size() / 8;
            // A picture of 72 characters gives 9 bytes and is cut to 8; one of fewer than 8
            // characters gives 0 and is raised to 1. Both are complained about.
            const size_t length = std::clamp<size_t>(bytes, 1, kMaxLength);
            if (length != bytes)
                complain("Message \"" + m_messageName + "\" of " + std::to_string(bytes) + " bytes in line " +
                         std::to_string(m_pictureLine) + " is out of range, using " + std::to_string(length) + ".\n");
            m_currentMessage->setName(m_messageName);
            m_currentMessage->setIdentifier(m_identifier);
            m_currentMessage->setLength(length);
            m_messages.push_back(m_currentMessage);
        }
        m_currentMessage.reset();
        m_ownMessage = false;
    }
    // Done outside the test for ownership, so that each further block of a multiplexed message
    // gives its own period to the list it added.
    if (m_currentList) {
        m_currentList->setGeneratable(m_generate);
        m_currentList->setRepetitionPeriod(m_period);
        m_currentList.reset();
    }
}

boost::shared_ptr<Signal> SYMImporter::getSignal(std::string line)
{
    const std::string number = std::to_string(m_lineNumber);
    if (line.size() < 3) {
        complain("Ignoring invalid command \"" + line + "\" in line " + number + ".\n");
        return {};
    }
    boost::shared_ptr<Signal> signal =
        Signal::Create("empty", "", 0, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_NONE, Signal::ENDIAN_NONE, 0);
    uint8_t startBit = 0, startByte = 0, length = 0;
    // The line's first character names the marks in the picture. The place found here is
    // provisional, as the byte order may appear in any later item; placeSignal() settles it.
    if (!getSignalRange(m_picture, line[0], &startBit, &startByte, &length)) {
        complain("Ignoring signal with invalid range in line " + number + ".\n");
        return {};
    }
    signal->setStartBit(startBit);
    signal->setStartByte(startByte);
    signal->setLength(length);
    signal->setEndianess(Signal::ENDIAN_INTEL);
    signal->setDisplay(Signal::DISPLAY_DECIMAL);

    bool quoteOpen = false;
    std::string name = signal->getName();
    for (const std::string& item : tarnix::utils::Utils::splitString(line, " ")) {
        if (item.empty())
            continue;
        // A quoted name with blanks arrives in several items, which are joined until one ends with
        // a quote. Empty items are skipped above, so several blanks in a row inside the name
        // become one.
        if (quoteOpen) {
            if (item.back() == '"') {
                name += " " + item.substr(0, item.size() - 1);
                quoteOpen = false;
            } else {
                name += " " + item;
            }
        } else if (item.size() > 1 && item[1] == '=') {
            if (item.size() > 2 && item[2] == '"') {
                const std::string text = item.substr(3);
                if (!text.empty() && text.back() == '"') {
                    name = text.substr(0, text.size() - 1);
                } else {
                    name = text;
                    quoteOpen = true;
                }
            } else {
                name = item.substr(2);
            }
        } else if (item[0] == '-') {
            if (!checkDisplayFormat(item.size() > 1 ? item[1] : '\0', signal))
                complain("Unknown display format \"" + item + "\" in line " + number + ".\n");
        } else if (item[0] == '/') {
            if (!checkOptions(item, signal, m_decimalSeparator))
                complain("Ignoring invalid option \"" + item + "\" in line " + number + ".\n");
        } else if (!checkVariableTypes(item, signal)) {
            complain("Unknown variable type \"" + item + "\" in line " + number + ".\n");
        }
    }
    signal->setName(name);
    // Must come after the loop: it needs the final byte order, and its complaint shows the final
    // name.
    placeSignal(line[0], signal);
    return signal;
}

void SYMImporter::placeSignal(char c, const boost::shared_ptr<Signal>& signal)
{
    // The picture's characters name the field's bits: character k is bit
    // k % 8 of byte k / 8 + 1. The decoder reads an Intel field from its
    // first bit forward, (length - 1) / 8 bytes before the start byte, and a
    // Motorola field from the first of its bits in its last byte, going on
    // in the bytes before; the start byte and bit are those that make it
    // read the picture's bits.
    std::vector<int> bits;
    for (size_t k = 0; k < m_picture.size() && k < 64; ++k)
        if (m_picture[k] == c)
            bits.push_back(static_cast<int>(k));
    const auto length = static_cast<int>(signal->getLength());
    // For a signal from getSignal() the counts agree, since getSignalRange() counted the same
    // picture and refused a last mark beyond byte 8.
    if (bits.empty() || static_cast<int>(bits.size()) != length)
        return;
    const bool motorola = signal->getEndianess() == Signal::ENDIAN_MOTOROLA;
    // Marks on bits 4 to 15 give length 12, start bit 4 and start byte 0 + 1 + 11 / 8 = 2. A
    // Motorola field keeps the place from getSignalRange(), which is already the first mark in the
    // last byte.
    if (!motorola) {
        signal->setStartBit(static_cast<unsigned>(bits.front() % 8));
        signal->setStartByte(static_cast<unsigned>(bits.front() / 8 + 1 + (length - 1) / 8));
    }
    std::vector<int> read;
    for (int i = 0; i < length; ++i) {
        int byte = 0, bit = 0;
        // Each bit is looked up as the decoder would find it. A position that bitPosition()
        // refuses is left out, which makes the lists differ and leads to the complaint.
        if (tarnix::signals::bitPosition(motorola, signal->getStartByte(), signal->getStartBit(), length, i, &byte,
                                         &bit))
            read.push_back(byte * 8 + bit);
    }
    // The marks were collected in rising order, but the decoder's order goes back through the
    // bytes for Motorola, so it has to be sorted before comparing.
    std::sort(read.begin(), read.end());
    if (read == bits)
        return;
    // No start byte and bit make the decoder read these bits in this byte
    // order: the field keeps the reader's place, and the file is told.
    uint8_t startBit = 0, startByte = 0, count = 0;
    // The Intel place set above has to be undone. Marks on bits 0 to 3 and 8 to 11 were tried at
    // byte 1, bit 0, and return here to byte 2, bit 0.
    if (getSignalRange(m_picture, c, &startBit, &startByte, &count)) {
        signal->setStartBit(startBit);
        signal->setStartByte(startByte);
    }
    complain("Signal \"" + signal->getName() + "\" in line " + std::to_string(m_lineNumber) +
             ": its bits in the picture are no field of the " + (motorola ? "Motorola" : "Intel") +
             " byte order, it is read from start byte " + std::to_string(signal->getStartByte()) + ", bit " +
             std::to_string(signal->getStartBit()) + ".\n");
}

bool SYMImporter::getSignalRange(const std::string& picture, char c, uint8_t* startBit, uint8_t* startByte,
                                 uint8_t* length)
{
    const size_t count = static_cast<size_t>(std::count(picture.begin(), picture.end(), c));
    const size_t last = picture.rfind(c);
    if (count == 0 || last == std::string::npos)
        return false;
    // last / 8 * 8 is the first bit of the byte that holds the last mark. With marks on bits 0 to
    // 3 and 8 to 15, last is 15, the search starts at 8, and the result is bit 0 of byte 2 with
    // length 12. The search cannot fail, as it reaches the last mark at the latest.
    const size_t first = picture.find(c, last / 8 * 8);
    const size_t byte = first / 8 + 1;
    // A field of 32 or more bits is refused, and so is one whose last mark lies beyond the eighth
    // byte.
    if (byte > 8 || count >= 32)
        return false;
    *startBit = static_cast<uint8_t>(first % 8);
    *startByte = static_cast<uint8_t>(byte);
    *length = static_cast<uint8_t>(count);
    return true;
}

bool SYMImporter::checkDisplayFormat(char letter, const boost::shared_ptr<Signal>& signal)
{
    switch (letter) {
    case 'a':
    case 'b':
    case 'd':
    case 'o':
    case 'v': signal->setDisplay(Signal::DISPLAY_DECIMAL); return true;
    case 'h':
    case 'x': signal->setDisplay(Signal::DISPLAY_HEXADECIMAL); return true;
    // Changes the byte order only and leaves the display as it was, so it can be combined with
    // another format item.
    case 'm': signal->setEndianess(Signal::ENDIAN_MOTOROLA); return true;
    // The signal stays usable with a decimal display; the false result only makes the caller
    // complain.
    default: signal->setDisplay(Signal::DISPLAY_DECIMAL); return false;
    }
}

bool SYMImporter::checkOptions(const std::string& item, const boost::shared_ptr<Signal>& signal, char decimalSeparator)
{
    // One-letter options need at least one character after the colon, so "/u:" alone is refused.
    if (item.size() <= 3)
        return false;
    if (item[2] == ':') {
        const std::string text = item.substr(3);
        if (item[1] == 'u') {
            signal->setUnit(text);
            return true;
        }
        const double value = getNumberFromString(text, decimalSeparator);
        // Checked before any setter runs, so a number too large for a double leaves the signal as
        // it was.
        if (!std::isfinite(value))
            return false;
        switch (item[1]) {
        case 'd': signal->setDefValue(value); return true;
        case 'f':
        case 'm': signal->setMultiplier(value); return true;
        case 'o': signal->setOffset(value); return true;
        default: return false;
        }
    }
    if (item.size() > 5 && (startsWith(item, "/min:") || startsWith(item, "/max:"))) {
        const double value = getNumberFromString(item.substr(5), decimalSeparator);
        if (!std::isfinite(value))
            return false;
        // The other limit is moved along when needed, so the minimum never exceeds the maximum,
        // whichever option comes first. With a maximum of 0, "/min:10" gives 10 to 10, and a
        // following "/max:50" gives 10 to 50.
        if (item[2] == 'i')
            signal->setLimits(value, std::max(signal->getMaxLimit(), value));
        else
            signal->setLimits(std::min(signal->getMinLimit(), value), value);
        return true;
    }
    return false;
}

// Words are compared exactly, and with several in one line the last one decides the type. An
// unknown word still sets the unsigned type, and the caller keeps the signal after complaining.
bool SYMImporter::checkVariableTypes(const std::string& word, const boost::shared_ptr<Signal>& signal)
{
    if (word == "signed") {
        signal->setType(Signal::TYPE_INT);
        signal->setSourceFormat(Signal::FORMAT_TWOS_COMPLEMENT);
    } else if (word == "char" || word == "int" || word == "long") {
        signal->setType(Signal::TYPE_INT);
    } else if (word == "float") {
        signal->setType(Signal::TYPE_DOUBLE);
        signal->setSourceFormat(Signal::FORMAT_IEEE754);
    } else if (word == "hex") {
        signal->setType(Signal::TYPE_UINT);
        signal->setDisplay(Signal::DISPLAY_HEXADECIMAL);
    } else if (word == "unsigned" || word == "bit" || word == "dec" || word == "word") {
        signal->setType(Signal::TYPE_UINT);
    } else {
        signal->setType(Signal::TYPE_UINT);
        return false;
    }
    return true;
}

// Digits and blanks are refused, and so are "[" and "{": import() takes lines that begin with
// those two as blocks and sections before it looks for the multiplexer.
bool SYMImporter::validateMuxer(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::string(AllowedMuxSigns).find(c) != std::string::npos);
}
