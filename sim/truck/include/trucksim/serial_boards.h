// Boards of the truck behind a plain serial line (no link protocol), served
// over a pseudo-terminal: the RFID reader module with its text commands and
// its boot loader, and the data-port translator's test board.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <trucksim/port.h>

namespace trucksim {

// The RFID module: commands end with LF then CR and are taken at 115200
// baud; "weeprom 3ff fe" then "restart" starts the boot loader at 9600 baud
// (whose "downl..." the test sends out of turn, after the program's purge),
// which answers each hex line (ended by LF CR) with '.', and the end record
// with '.' and "restarting!", after which the module runs at 115200 again.
class RfidPeer : public BytePeer {
public:
    void onByte(const WireByte& in, std::vector<std::uint8_t>& out) override;

    std::string version = "V1.23";
    std::string tuned = "3A"; // the value "autotune 1" gives
    char lineAnswer = '.'; // the boot loader's answer to a line
    int wrongAnswerAtLine = -1; // the line (0-based) answered with wrongAnswer
    char wrongAnswer = 'x';
    std::string tuneAnswer; // replaces "t:<tuned>" when set
    std::string checkAnswer; // replaces the stored values when set

    // What the module took.
    std::vector<std::string> commands; // at 115200 baud
    std::vector<std::string> loadedLines; // by the boot loader
    int bytesAtOtherRates = 0; // lost: sent at a rate the module was not at
    bool inBootLoader() const { return boot_; }

private:
    void command(const std::string& line, std::vector<std::uint8_t>& out);
    static void say(std::vector<std::uint8_t>& out, const std::string& text);
    std::string line_;
    bool bootFlag_ = false;
    bool boot_ = false;
    std::string stored_ = "00";
    std::string x_ = "00", y_ = "00";
};

// The data-port translator's test board: echoes the presence byte '#', and
// records what the program answers to the frames it sends.
class VdptBoardPeer : public BytePeer {
public:
    void onByte(const WireByte& in, std::vector<std::uint8_t>& out) override;
    std::string received() const;
    void clear();
    bool echoPresence = true;

private:
    mutable std::mutex m_;
    std::string received_;
};

// The CRC of the board's frames (CRC-16/CCITT-FALSE), and a frame "(" payload
// ")" CRC CR for the payload's hexadecimal text.
std::uint16_t vdptCrc(const std::vector<std::uint8_t>& bytes);
std::string vdptFrame(const std::string& payloadHex, bool lowerCaseCrc = false);

} // namespace trucksim
