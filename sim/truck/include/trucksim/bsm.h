// The battery state module behind a gateway's mailbox: its values, its fault
// codes and its answers to the mailbox commands 0x20-0x39, reached through
// the APM00's 18-byte mailbox in a VmModel's memory (answers end with the
// marker 7) or through the warehouse accessory's 12-byte mailbox in the USB
// adapter's 32-bit module memory (byte 3: the dialog's active byte).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <trucksim/bsm_boot.h>
#include <trucksim/vm.h>

namespace trucksim {

class BsmModel {
public:
    BsmModel();

    std::array<std::uint8_t, 12> name{};
    std::uint8_t nominalVoltage = 36;
    std::uint8_t batteryType = 2;
    std::uint16_t weight = 1200;
    std::uint8_t probeOption = 1;
    std::uint16_t ahRating = 625;
    std::uint8_t bsocCutout = 20;
    std::uint16_t voltage = 3712; // hundredths of a volt
    std::int32_t current = -200; // thousandths of an ampere
    std::int16_t temperature = 2500; // hundredths of a degree C
    std::uint8_t stateOfCharge = 80;
    std::vector<std::string> faults = {"  "}; // answered in turn by 0x29
    std::uint8_t waterLevel = 1;
    std::array<std::int32_t, 5> ah = {1000, 20, 30, 400, 5}; // discharge, regen, fast, normal, equalizing
    std::string version = "12.01";
    void setName(const std::string& text);

    // Faults: no answer at all, no answer to these commands, writes of these
    // commands that are answered but not stored.
    bool silent = false;
    std::set<std::uint8_t> silentCodes;
    std::set<std::uint8_t> ignoredWrites;

    std::vector<std::uint8_t> commands; // every request in turn
    std::vector<std::array<std::uint8_t, 8>> writes; // request data of every write
    std::vector<std::array<std::uint8_t, 8>> blocksIn; // 0x38 blocks
    std::deque<std::array<std::uint8_t, 8>> blocksOut; // answers of 0x39
    // The boot loader behind the blocks: when set, each 0x38 block is one
    // message to it and 0x39 answers with its oldest answer (no answer
    // waiting: silent).
    BsmBootLoader* bootLoader = nullptr;
    int codeClears = 0;
    int ahClears = 0;

    // Answers one request: false when the BSM stays silent; otherwise out
    // holds the answer's data bytes.
    bool answer(std::uint8_t code, const std::uint8_t* request, std::array<std::uint8_t, 14>& out);

private:
    std::size_t nextFault_ = 0;
};

// The APM00 gateway: 18 bytes at a 16-bit address of the simulated memory.
class Apm0BsmGateway {
public:
    Apm0BsmGateway(VmModel& vm, std::uint16_t mailbox, BsmModel& bsm);
    ~Apm0BsmGateway();
    std::uint8_t endMarker = 7; // the marker its answers carry

private:
    void onWrite(std::uint16_t address, std::uint8_t value);
    VmModel& vm_;
    std::uint16_t mailbox_;
    BsmModel& bsm_;
};

// The warehouse accessory gateway: 12 bytes at a 32-bit address of the
// adapter's module memory.
class AccessoryBsmGateway {
public:
    AccessoryBsmGateway(UsbAdapterPeer& adapter, std::uint32_t mailbox, BsmModel& bsm);
    ~AccessoryBsmGateway();
    std::uint8_t activeByte() const;
    std::vector<std::uint8_t> activeWrites; // every value written to the active byte alone

private:
    void onWrite(std::uint32_t address, int count);
    UsbAdapterPeer& adapter_;
    std::uint32_t mailbox_;
    BsmModel& bsm_;
};

} // namespace trucksim
