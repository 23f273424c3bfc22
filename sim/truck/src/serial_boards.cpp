/*
 * Answers as two serial boards and builds checksummed frames. RfidPeer gathers characters up to a
 * carriage return and takes the line as a command at 115200 baud or, while boot_ is set, as a line
 * of a load at 9600. VdptBoardPeer only collects what it receives, under a mutex so that another
 * thread can read or clear it meanwhile.
 */
#include <trucksim/serial_boards.h>

#include <cctype>
#include <cstdio>

namespace trucksim {

void RfidPeer::say(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

void RfidPeer::onByte(const WireByte& in, std::vector<std::uint8_t>& out)
{
    const std::uint32_t rate = boot_ ? 9600 : 115200;
    // A byte at another rate is counted and dropped before it can reach line_, so a program that
    // has not changed its rate after the restart gets no answer.
    if (in.baud != rate) {
        ++bytesAtOtherRates;
        return;
    }
    if (in.value == '\n')
        return;
    if (in.value != '\r') {
        line_ += char(in.value);
        return;
    }
    std::string line;
    // The swap leaves line_ empty for the next line.
    line.swap(line_);
    if (!boot_) {
        command(line, out);
        return;
    }
    // Counted from 0 before the line is added: a wrongAnswerAtLine of 2 spoils the answer to the
    // third line.
    const int index = int(loadedLines.size());
    loadedLines.push_back(line);
    out.push_back(std::uint8_t(index == wrongAnswerAtLine ? wrongAnswer : lineAnswer));
    // The Intel HEX end record closes the load. Its own answer byte goes out before the restart
    // text, and the next byte must come at 115200 again.
    if (line.rfind(":00000001", 0) == 0) {
        say(out, "restarting!\r\n");
        boot_ = false;
    }
}

void RfidPeer::command(const std::string& line, std::vector<std::uint8_t>& out)
{
    commands.push_back(line);
    if (line == "version") {
        say(out, "version: " + version + "\r\n");
    } else if (line == "weeprom 3ff fe") {
        bootFlag_ = true;
        say(out, "\r\n");
    } else if (line == "restart") {
        // A restart is never answered here. It enters the boot loader only if the flag was written
        // before, and uses the flag up.
        if (bootFlag_) {
            // The boot loader's "downl..." comes after the restart, out of
            // turn (PtyPeer::send), once the program has changed its rate.
            boot_ = true;
            bootFlag_ = false;
        }
    } else if (line.rfind("set_detect_threshold ", 0) == 0) {
        char x[8] = {}, y[8] = {};
        // The command word and its space are 21 characters. With fewer than two values the old
        // pair stays, though the answer is the same.
        if (std::sscanf(line.c_str() + 21, "%7s %7s", x, y) == 2) {
            x_ = x;
            y_ = y;
        }
        say(out, "\r\n");
    } else if (line == "autotune 1") {
        // A preset answer leaves stored_ alone, so a later "reeprom 1 3" still reports the earlier
        // tuning.
        if (!tuneAnswer.empty()) {
            say(out, tuneAnswer);
        } else {
            stored_ = tuned;
            say(out, "t:" + tuned + "\r\n");
        }
    } else if (line == "reeprom 1 3") {
        say(out, checkAnswer.empty() ? "ee " + stored_ + " " + x_ + " " + y_ + "\r\n" : checkAnswer);
    } else {
        say(out, "Syntax error\r\n");
    }
}

void VdptBoardPeer::onByte(const WireByte& in, std::vector<std::uint8_t>& out)
{
    std::lock_guard<std::mutex> lock(m_);
    received_ += char(in.value);
    if (in.value == '#' && echoPresence)
        out.push_back('#');
}

std::string VdptBoardPeer::received() const
{
    std::lock_guard<std::mutex> lock(m_);
    return received_;
}

void VdptBoardPeer::clear()
{
    std::lock_guard<std::mutex> lock(m_);
    received_.clear();
}

// CRC-16 with polynomial 0x1021, start value 0xFFFF, highest bit first and no final inversion: the
// ASCII digits "123456789" give 0x29B1, no bytes give 0xFFFF.
std::uint16_t vdptCrc(const std::vector<std::uint8_t>& bytes)
{
    // Bit by bit, written apart from the program's.
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) {
            const bool top = ((crc >> 15) & 1) != ((b >> i) & 1);
            crc = std::uint16_t(crc << 1);
            if (top)
                crc ^= 0x1021;
        }
    return crc;
}

// The checksum covers the decoded bytes, not the hex text or the parentheses: an empty payload
// gives "()FFFF" and a carriage return. A pair such as "zz" makes std::stoi throw.
std::string vdptFrame(const std::string& payloadHex, bool lowerCaseCrc)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < payloadHex.size(); i += 2)
        bytes.push_back(std::uint8_t(std::stoi(payloadHex.substr(i, 2), nullptr, 16)));
    char crc[8];
    std::snprintf(crc, sizeof crc, lowerCaseCrc ? "%04x" : "%04X", vdptCrc(bytes));
    return "(" + payloadHex + ")" + crc + "\r";
}

} // namespace trucksim
