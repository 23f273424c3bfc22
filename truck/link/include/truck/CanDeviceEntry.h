// One CAN device of the vehicle manager's device table: what the table says
// of it, and the version text its reader found.
#pragma once

#include <cstdint>
#include <string>

struct CanDeviceEntry {
    std::uint8_t node = 0;
    char type = 0;
    std::string versionText;
    std::string name;
    std::uint32_t canId = 0;
    std::uint8_t extraByte = 0; // load-file type: 'S' s19, '7' s37, 'B' package, 'E' epf, other hex
    std::uint16_t presenceAddress = 0; // 0: always present
    std::uint16_t presenceMask = 0;
    std::string presenceValues; // decimal values separated by '|' (table version 5 on)
    std::uint16_t powerOnAddress = 0; // 0: no power-on
    std::uint8_t powerOnValue = 0;
    std::uint16_t extraWord1 = 0;
    std::uint16_t extraWord2 = 0;
    std::uint8_t extraByte1 = 0;
    std::uint8_t extraByte2 = 0;
};
