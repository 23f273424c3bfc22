// The APM01 module in a VmModel's memory: its version block at V (the
// table's module-info word), the command byte handshake (0 read the clock,
// 2 set it, 3 start a USB program load, 4 take a program block; the module
// answers 1 when ready), the equipment ID and the two g threshold bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <trucksim/vm.h>

namespace trucksim {

class Apm01Module {
public:
    static constexpr std::uint16_t kCommand = 0x1800;
    static constexpr std::uint16_t kData = 0x1900;
    static constexpr std::uint16_t kId = 0x1A00;
    static constexpr std::uint16_t kVertical = 0x1A20;
    static constexpr std::uint16_t kHorizontal = 0x1A21;

    Apm01Module(VmModel& vm, const std::string& version);
    ~Apm01Module();

    std::array<std::uint8_t, 6> clock{13, 30, 0, 2, 29, 24}; // hour, minute, second, month, day, year - 2000
    bool clockSilent = false; // never answers a clock read
    int blocksBeforeIdle = -1; // program blocks taken before it stops answering (-1 never)
    std::vector<std::uint8_t> program; // the program bytes taken, by their length bytes
    std::vector<int> blockLengths;
    std::vector<std::uint8_t> commands; // every command the program wrote
    int clockSets = 0;

private:
    void onWrite(std::uint16_t address, std::uint8_t value);
    VmModel& vm_;
    bool busy_ = false;
};

} // namespace trucksim
