// A pallet truck on the simulated CAN bus: the vehicle manager's
// request/reply protocol on 0x6C8/0x6C9 with its memory, EEPROM, timers,
// error log and numbers, its first-generation boot loader on 0x6D0-0x6D2
// (64 KiB image), and the CANopen devices the service program loads: the
// second-generation vehicle manager (node 0x48), the program-download nodes
// (0x04, 0x4B), the CAN expanders (0x11, 0x12), the power amplifier (0x26,
// kinds F, E and N) and the steer amplifier (0x07). The devices are
// CanopenNodes with the behaviour of the device in their hooks.
// See docs/truck-link.md.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <canbus/node.h>

#include <trucksim/canopen_node.h>

namespace trucksim {

// The vehicle manager: the request/reply protocol and the boot loader.
class PalletVm {
public:
    PalletVm();
    ~PalletVm();
    bool start(std::uint16_t busPort);
    void stop();

    // --- state (under the lock; set before or while running) -----------------
    std::array<std::uint8_t, 0x10000> memory{};
    std::array<std::uint8_t, 0x10000> eeprom{};
    std::uint32_t serial = 0;
    std::uint8_t dateA = 0, dateB = 0;
    std::uint16_t year = 0;
    std::uint16_t typeNumber = 0;
    std::uint8_t value06 = 0;
    std::uint8_t software87 = 0;
    std::map<std::uint8_t, std::array<std::uint8_t, 7>> blocks; // 0x8B, 0x8C, 0xBD..0xC3
    std::map<std::uint8_t, std::array<std::uint8_t, 4>> timers; // n: q high, q low, 0, h
    std::array<std::uint16_t, 256> eeParameters{};
    // Error log records by index (1..): a, b; 0xAB entries: six bytes.
    std::map<std::uint8_t, std::pair<std::uint16_t, std::uint16_t>> errorLog;
    std::map<std::uint8_t, std::array<std::uint8_t, 6>> errorEntries;
    bool errorLogErased = false;
    std::uint8_t analog = 0;
    std::uint16_t magic = 0;
    std::array<std::uint8_t, 5> softwareNumber{};
    std::array<std::uint8_t, 5> hardwareNumber{};
    bool ampCommStopped = false;
    int defaultsResets = 0;
    int bootRequests = 0; // 0x7F taken
    // Learn weight replies: step, weight, flag, result.
    std::uint8_t learnStep = 0;
    std::uint16_t learnWeight = 0;
    bool learnFlag = false;
    std::uint16_t learnResult = 0;
    // The learn-weight drive: from now on the drive timer of the replies
    // counts 50 a second (the truck driving above 2 MPH); stop holds it.
    void startLearnDrive();
    void stopLearnDrive();
    // The result bytes of the truck-run learns (0xC4 steer, 0xC5 height),
    // one per request in turn; the last one stays, none gives 0 (running).
    std::deque<std::uint8_t> steerLearnResults, heightLearnResults;

    // The boot loader: re-keying the truck starts it (it announces itself
    // with a frame 0x6D2); the routines must be the contract's before an
    // erase; data frames after 0x99 are written at the address.
    void rekey();
    bool inBootLoader() const { return boot_; }
    bool routinesLoaded() const;
    bool erased() const;
    int writesAtOrAbove(std::uint16_t address) const; // data bytes written there since the erase
    std::vector<std::uint8_t> memoryRange(std::uint32_t from, std::uint32_t to) const;
    // The commands and data frames the boot loader took, in turn (id, bytes).
    std::vector<canbus::Frame> bootFrames() const;
    std::atomic<int> busyReplies{0}; // the next boot commands answered busy (d0 = 0)

    // --- records and faults -------------------------------------------------------
    std::vector<canbus::Frame> requests() const; // frames on 0x6C8 in turn
    void clearRequests();
    std::atomic<bool> silent{false};
    std::atomic<int> ignoreRequests{0};
    std::atomic<int> delayMs{0}; // every reply that much later
    std::size_t pendingReplies() const { return pendingCount_; } // delayed replies not yet sent
    // Changes a reply before it goes out (on the truck's thread).
    std::function<void(canbus::Frame& reply)> editReply;

    // A frame of the truck's own (a status frame, a heartbeat) at once.
    bool send(const canbus::Frame& f);
    std::mutex& lock() { return m_; }

private:
    void serve();
    void onFrame(const canbus::Frame& f);
    void onRequest(const canbus::Frame& f);
    void onBoot(const canbus::Frame& f);
    void reply(std::uint32_t id, std::initializer_list<std::uint8_t> bytes);

    mutable std::mutex m_;
    std::mutex sendM_;
    canbus::Node bus_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    struct Pending {
        std::chrono::steady_clock::time_point due;
        canbus::Frame frame;
    };
    std::deque<Pending> pending_;
    std::atomic<std::size_t> pendingCount_{0};
    std::vector<canbus::Frame> requests_;
    std::vector<canbus::Frame> bootFrames_;
    std::atomic<bool> boot_{false};
    std::vector<std::uint8_t> routines_;
    std::size_t routinesExpected_ = 0;
    bool erased_ = false;
    std::uint32_t pointer_ = 0;
    std::vector<std::uint32_t> written_; // addresses written since the erase
    bool learnDriving_ = false;
    std::chrono::steady_clock::time_point learnDriveStart_;
    std::uint16_t learnDriveBase_ = 0;
};

// A pallet truck of type 5410 (serial 42, year 2024, wheelbase 97) with its
// driver and truck parameters, two hour meters and two error log entries:
// the values of the program `truck` and of the setup dialog's tests. The
// information block is the caller's (PalletInfoBlock).
void SetTypicalPalletValues(PalletVm& vm);

// A node that takes its program through 0x1F50 sub 1 / 0x1F51 sub 1 (the
// second-generation vehicle manager 0x48, the devices 0x04 and 0x4B): the
// size of a download is read most significant byte first; a device of a
// locked family refuses the download (0x08000021) until 0x2106 holds the
// family's unlock value. Stopping the program (0x1F51.1 = 0) sends the
// boot-up heartbeat; starting it (= 1) an operational one.
class ProgramNode : public CanopenNode {
public:
    explicit ProgramNode(std::uint8_t node);
    ~ProgramNode() override { stop(); }
    // The device's chip key (0x2105), its level (0x2104) and whether a
    // download needs the unlock of lockValue first.
    void setIdentity(std::uint32_t chipKey, std::uint8_t level, std::uint32_t lockValue);
    Bytes program() const { return domain(0x1F50, 1); }
    std::atomic<bool> running{true};
    std::atomic<int> erases{0}; // writes of 0x1F50 sub 2
    // The heartbeat that announces a stop or start goes out this much later
    // (after the answer to the write), or not at all.
    std::atomic<int> announceDelayMs{0};
    std::atomic<bool> announces{true};
    // The version object 0x100A: four characters.
    void setVersion(const char (&text)[5]);

private:
    std::uint32_t lockValue_ = 0;
    bool unlocked_ = true;
};

// A power amplifier (0x26, kinds E and N) or CAN expander (0x11, 0x12): the
// erase write of the guard value to 0x3329 sub 0, then block downloads to
// 0x3329 sub 0, each one image (images() in turn; the amplifier keeps the
// first two as 0x332A sub 1 and 2 for uploads); 0x3180 = 0xFFFFFFFF sets
// the defaults. Block uploads answer 0xC0 (no size indicated).
class AmpNode : public CanopenNode {
public:
    // kind 'E' or 'N' (the amplifier's revision objects), 0 for an expander.
    AmpNode(std::uint8_t node, char kind);
    ~AmpNode() override { stop(); }
    std::vector<Bytes> images() const;
    int erases() const;
    int defaultsWrites() const;

private:
    std::vector<Bytes> images_;
    bool erased_ = false;
    int erases_ = 0;
    int defaults_ = 0;
};

// An amplifier of kind F (program numbers 1 and 2 through 0x1F50..0x1F57):
// flashStatus gives the values of 0x1F57 read after a download, in turn (the
// last one stays).
class FAmpNode : public CanopenNode {
public:
    explicit FAmpNode(std::uint8_t node);
    ~FAmpNode() override { stop(); }
    void setFlashStatus(std::vector<std::uint8_t> values);
    Bytes image(int k) const { return domain(0x1F50, std::uint8_t(k)); }
    std::vector<std::pair<int, std::uint8_t>> controls() const; // (k, value) written to 0x1F51

private:
    std::vector<std::uint8_t> flash_;
    std::size_t flashAt_ = 0;
    std::vector<std::pair<int, std::uint8_t>> controls_;
};

// The steer amplifier (node 0x07): a reset through 0x3002 bit 15 or a rekey()
// sends its start-up frame on 0x587; the start request with the contract's
// pattern opens its boot state, in which each record is one block download
// to 0x3333 sub 1 with every segment acknowledged and, when crcWanted, the
// record's CRC in the end request.
class SteerNode : public CanopenNode {
public:
    SteerNode();
    ~SteerNode() override { stop(); }
    void rekey(); // the start-up frame, from any thread
    std::vector<Bytes> records() const;
    std::atomic<bool> crcWanted{true};
    std::atomic<int> startRequests{0};
    std::atomic<bool> startupOnReset{true};
    // The parameter objects the service program shows, with their sizes and
    // plain values (the analog setup, reference run, position regulator,
    // actuator and CANopen objects and the raw parameter addresses' objects).
    void loadParameters();
    // The memory window: a write of an address to 0x3010 sub 1 makes 0x3010
    // sub 2 read the 16-bit word kept for that address.
    void setMemoryWord(std::uint32_t address, std::uint16_t word);
    // Commands taken through 0x3002 (bit 12 save, 13 load, 14 restore).
    int flashSaves() const;
    int flashLoads() const;
    int defaultRestores() const;
    // The lengths of the download request frames taken, in turn.
    std::vector<int> downloadLengths() const;
    // The CRC of the records (polynomial 0x8021, start 0, no final XOR).
    static std::uint16_t Crc(const std::uint8_t* p, std::size_t n);

private:
    bool handle(const canbus::Frame& f);
    bool bootState_ = false;
    bool inRecord_ = false;
    std::size_t recordLength_ = 0;
    std::uint8_t nextSegment_ = 1;
    Bytes record_;
    std::vector<Bytes> records_;
    std::map<std::uint32_t, std::uint16_t> memoryWords_;
    std::uint32_t window_ = 0;
    int saves_ = 0, loads_ = 0, restores_ = 0;
    std::vector<int> downloadLengths_;
};

// The drive amplifier's information items on node 37: a request {0x00,
// item} on 0x625 is answered {0x00, item, high, low} on 0x5A5, for the items
// 4 (the manufacture date word), 6 (the software version) and 8 (the current
// limit in units of 4 A, in the low byte); other items get no answer.
class DriveInfoNode : public CanopenNode {
public:
    DriveInfoNode();
    ~DriveInfoNode() override { stop(); }
    std::atomic<std::uint16_t> date{0}, version{0}, current{0};
};

} // namespace trucksim
