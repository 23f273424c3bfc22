// The pallet truck's information block as the vehicle manager keeps it from
// 0x0E00: a builder of well-formed blocks (model text or model list,
// parameters, devices, the diagnostics label section, 'Z') and of the
// malformed variants a damaged or foreign truck may hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trucksim {

class PalletVm;

struct InfoParam {
    std::uint8_t number = 0; // the block byte (bit 7 may be set)
    std::string name, help;
};
struct InfoDevice {
    char type = '0';
    std::uint8_t node = 0;
    std::string name;
};

struct PalletInfoBlock {
    std::uint16_t reserved = 0x0102;
    std::uint16_t model = 0x9064;
    std::string vehicleText = "/5410/5420/";
    std::vector<InfoParam> params;
    std::vector<InfoDevice> devices;
    std::vector<std::string> labels; // "B3:Horn"
    char terminator = 'Z';

    // The malformed variants.
    int paramCountOverride = -1; // a count byte other than params.size()
    int deviceCountOverride = -1;
    int labelCountOverride = -1;
    bool dropLastNul = false; // the block ends inside its last text
    std::size_t truncateTo = 0; // > 0: the content cut to that many bytes
    int lengthOverride = -1; // a length word other than the content's

    // The content behind the length word.
    std::vector<std::uint8_t> content() const;
    // Length word (high byte first) and content, as the memory holds them.
    std::vector<std::uint8_t> bytes() const;
    // Into the truck's memory at 0x0E00.
    void load(PalletVm& vm) const;

    // A 90-family truck with driver, truck, meter and access parameters, a
    // drive amplifier on node 0x26 and a steer amplifier on node 7.
    static PalletInfoBlock Typical();
};

} // namespace trucksim
