// A simulated vehicle manager (S12 controller): its memory with the paged
// flash window, the address table at 0xFECC, the routines the table names,
// the application and the boot loader, and the two ways in: the serial
// byte-echo request protocol (command bytes marked by mark parity) and the
// USB adapter's framed, CRC-8 checked, acknowledged requests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "truck/DeviceContract.h"
#include <trucksim/port.h>

namespace trucksim {

// Where this simulated controller keeps things (its address table says so).
struct VmLayout {
    static constexpr std::uint16_t kTableBase = 0xFECC;
    static constexpr std::uint16_t kInfoWord = 0x3000;
    static constexpr std::uint16_t kModuleInfo = 0x3010;
    static constexpr std::uint16_t kRestart = 0xF000;
    static constexpr std::uint16_t kEepromRoutine = 0xF010;
    static constexpr std::uint16_t kBlankCheck = 0xF020;
    static constexpr std::uint16_t kErase = 0xF030;
    static constexpr std::uint16_t kProgram = 0xF040;
    static constexpr std::uint16_t kUnlock = 0x3800;
    static constexpr std::uint16_t kPageSelect = 0x0030;
    static constexpr std::uint16_t kStatusBase = 0x3900;
    static constexpr std::uint16_t kBootSize = 0x1000;
    // The table word (+30) that gives the boot loader's size, negated.
    static constexpr std::uint16_t kBootSizeWord = kTableBase + 30;
    static constexpr std::uint16_t kIdString = 0x3A00;
    static constexpr std::uint16_t kBaudDivisor = 0x00C8; // boot loader's serial divisor word
};

// The controller's firmware values (unlock value, erase guards, legacy
// routines) are those of the program's device contract.
using ::kVmUnlockValue;

class VmModel {
public:
    explicit VmModel(const std::string& id = "PC9S12DP256", bool inBootLoader = false);

    std::uint8_t peek(std::uint16_t address, std::uint8_t page) const;
    void poke(std::uint16_t address, std::uint8_t page, std::uint8_t value);
    std::uint8_t read(std::uint16_t address) const { return peek(address, flat_[VmLayout::kPageSelect]); }
    // A plain store, as the request protocols make one: the boot loader's
    // protected block (the top of page 0x3F) keeps its bytes, as the
    // controller's flash does under a store.
    void write(std::uint16_t address, std::uint8_t value);
    // The boot loader's block: page 0x3F from 0xC000 less the boot size. The
    // controller protects it: no store, program or erase changes it.
    bool inBootLoaderBlock(std::uint16_t address, std::uint8_t page) const;
    std::uint16_t word(std::uint16_t address) const;
    void setWord(std::uint16_t address, std::uint16_t value);

    // Runs the routine at the address with its parameter bytes (words high first).
    void call(std::uint16_t routine, const std::vector<std::uint8_t>& params);

    bool inBootLoader() const { return boot_; }
    // The memory (plain memory and the flash pages) as bytes, to keep across
    // a power cycle. restoreMemory takes such bytes back (false, and nothing
    // changed, when they are not an image of this controller) and powers the
    // controller on: its boot loader runs while the unlock words are set, as
    // a load cut short leaves them.
    std::vector<std::uint8_t> memoryImage() const;
    bool restoreMemory(const std::vector<std::uint8_t>& image);
    std::uint32_t serialBaud() const { return baud_; } // the rate its serial port runs at
    void setSerialBaud(std::uint32_t b) { baud_ = b; }
    int restarts() const { return restarts_; }
    // Called after every write of plain memory (outside the flash window).
    std::function<void(std::uint16_t address, std::uint8_t value)> onWrite;
    // Called before every byte the serial protocol reads (fetch).
    std::function<void(std::uint16_t address)> onFetch;
    std::vector<std::uint16_t> eepromWrites; // addresses written through the EEPROM routine
    std::vector<std::pair<std::uint8_t, std::uint16_t>> erasedSectors; // page, address

    // A byte read by the serial protocol: as read(), and the busy word of the
    // flash erase counts down its polls.
    std::uint8_t fetch(std::uint16_t address);
    // A data byte that follows a streaming routine's call (the program
    // routines, the legacy erase's status polls); returns the answer.
    std::uint8_t stream(std::uint8_t value);
    void endStream() { stream_ = Stream::None; }
    bool programming() const { return stream_ == Stream::Program || stream_ == Stream::LegacyProgram; }
    // One record programmed through the USB adapter (command 0x47): flash
    // pages 0x20-0x3F count at status + 62; 64 KB pages 0x40-0x7F go to the
    // global flash and set the status byte at 0x0106.
    void programRecord(std::uint8_t page, std::uint16_t address, const std::uint8_t* data, int count);
    // Flash programs by clearing bits: a byte not erased first keeps them.
    void program(std::uint8_t page, std::uint16_t address, std::uint8_t value);

    // Flash faults and their scripts.
    int eraseBusyPolls = 0; // reads of the busy word (status + 8) that see each erase running
    bool eraseStuck = false; // the busy word never clears
    int recordFailAt = -1; // USB record (0-based) at which the counter shows a failure (0x8001)
    int flashErrorAt = -1; // global-flash record at which 0x0106 does not read 0x80
    int badEchoAt = -1; // streamed program byte (0-based) that comes back wrong
    int streamed = 0; // program bytes streamed so far
    int guardRefusals = 0; // erase calls refused for a wrong guard word
    int bootLoaderWrites = 0; // bytes a program or erase call aimed at the boot loader's block
    std::vector<std::pair<std::uint8_t, std::uint16_t>> programCalls; // page, address of each streaming call
    std::map<std::uint32_t, std::uint8_t> globalFlash; // 64 KB page << 16 | offset
    int globalRecordCount() const { return globalRecords_; }

    // The legacy controller: plain memory without the paged window, an
    // external flash behind the routines loaded at 0xA000, the FPGA port at
    // 0x4000 (bytes since the last program pulse on bit 3 of 0xB000).
    bool isLegacy = false;
    // Makes this the legacy controller waiting at 7200 baud for its
    // bootstrap program (0xFF and 256 bytes, each echoed); once loaded the
    // request protocol runs, and a write of 0 or 1 to 0xB02B selects 115200
    // or 57600 baud.
    void makeLegacy();
    // 0 not taken, 1 taken without an answer, 2 taken and echoed.
    int takeBootstrapByte(std::uint8_t value);
    bool awaitingBootstrap() const { return awaitingBootstrap_; }
    std::vector<std::uint8_t> bootstrap;
    std::map<std::uint32_t, std::uint8_t> externalFlash; // page << 16 | address
    int legacyErasePolls = 3; // status polls before the erase answers 1; -1 never
    std::uint16_t legacyBank = 0; // bank register named by the routine last called
    std::vector<std::uint8_t> fpga;
    int fpgaPulses = 0;

private:
    void restart();
    enum class Stream { None, Program, LegacyProgram, LegacyErase };
    Stream stream_ = Stream::None;
    std::uint8_t streamPage_ = 0;
    std::uint16_t streamAddress_ = 0;
    int erasePolls_ = 0;
    int busyLeft_ = 0;
    int records_ = 0;
    int globalRecords_ = 0;
    bool awaitingBootstrap_ = false;
    bool startSeen_ = false;
    std::array<std::uint8_t, 0x10000> flat_{};
    std::map<std::uint8_t, std::vector<std::uint8_t>>
        pages_; // 16 KB each (0x20-0x3F, 0xE0-0xFF), seen at 0x8000-0xBFFF
    bool boot_;
    std::uint32_t baud_;
    int restarts_ = 0;
};

// The serial request protocol. A byte at another rate than the controller's is
// lost; a byte is a command when it carries mark parity.
class VmSerialPeer : public BytePeer {
public:
    explicit VmSerialPeer(VmModel& vm) : vm_(vm) { }
    void onByte(const WireByte& in, std::vector<std::uint8_t>& out) override;
    bool silent = false; // answers nothing
    bool wrongAnswers = false; // answers command bytes with their own value
    int commandBytes = 0; // mark-parity bytes taken
    int wrongAnswerAt = -1; // the one command byte (0-based count) answered with its own value
    std::uint16_t silentReadAt = 0xFFFF; // a read request of this address goes unanswered
    // The controller falls silent (and stays so) at the program routine's
    // call with this number (0-based, as programCalls counts them), or at
    // the streamed program byte with this number (as streamed counts them).
    int silentAtProgramCall = -1;
    int silentAtStreamed = -1;

private:
    enum class State { Idle, AddrHi, AddrLo, AfterAddr, WriteData, ReadStream, CallData };
    VmModel& vm_;
    State state_ = State::Idle;
    std::uint16_t addr_ = 0;
    std::vector<std::uint8_t> params_;
};

// The USB adapter in front of the controller (short frames) or of a module
// with 32-bit memory (long frames, the second framing).
class UsbAdapterPeer : public BytePeer {
public:
    UsbAdapterPeer(VmModel& vm, bool longForm) : vm_(vm), long_(longForm) { }
    void onByte(const WireByte& in, std::vector<std::uint8_t>& out) override;
    void setLongForm(bool on) { long_ = on; }

    static std::uint8_t crc8(const std::uint8_t* data, std::size_t count);

    int dropAcks = 0; // requests to leave unanswered
    int silentAfter = -1; // requests answered before the adapter goes silent (-1 never)
    std::uint16_t corruptReadAt = 0xFFFF; // reads from this address come with a bad CRC
    std::uint16_t refuseWriteAt = 0xFFFF; // writes to this address are not acknowledged
    bool corruptReplyCrc = false;
    std::uint32_t status = 0x00000001; // status value of the long acknowledges
    std::vector<std::vector<std::uint8_t>> frames; // every well-formed frame taken (unescaped)
    int badFrames = 0; // frames dropped for their CRC
    std::vector<std::uint8_t> confirmations; // sequence numbers confirmed with command 1
    std::map<std::uint32_t, std::uint8_t> memory32; // the module's memory (long form)
    // Called after each write (command 5) into memory32: address and count.
    std::function<void(std::uint32_t address, int count)> onWrite32;
    // Called before each read (command 4) of memory32: address and count.
    std::function<void(std::uint32_t address, int count)> onRead32;
    // Modules of the long form with a memory and lock answer of their own,
    // by the module number in the command byte's high nibble; every other
    // number reaches memory32 and status. A silent one answers nothing.
    struct Module32 {
        std::map<std::uint32_t, std::uint8_t> memory;
        std::uint32_t status = 0x00000001;
        bool silent = false;
    };
    std::map<std::uint8_t, Module32> modules32;
    bool unlocked = false;
    std::vector<std::uint32_t> erased32; // sectors erased (long form, 2 KB each)
    // A module that sleeps answers nothing until it sees the wake-up bytes
    // 0x28 0x29 0xFF 0x28 0x29 0xFF at 19200 baud (unless wakes is false).
    bool asleep = false;
    bool wakes = true;
    int wakeUps = 0; // wake-up sequences seen
    // Long form: writes (command 5) that touch this address are not
    // acknowledged and change nothing.
    std::uint32_t refuseWrite32At = 0xFFFFFFFF;
    // Called when the module is told to restart (command 9 with any field
    // but the unlock value).
    std::function<void()> onRestart;

private:
    void handle(const std::vector<std::uint8_t>& f, std::vector<std::uint8_t>& out);
    void ack(const std::vector<std::uint8_t>& f, std::vector<std::uint8_t>& out, std::uint32_t value);
    static void reply(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& out, bool badCrc);
    VmModel& vm_;
    bool long_;
    enum class State { Start, Ff, Body } state_ = State::Start;
    bool afterFlag_ = false;
    std::vector<std::uint8_t> body_;
    std::uint8_t replySeq_ = 0x40;
    std::vector<std::uint8_t> wakeBytes_;
};

} // namespace trucksim
