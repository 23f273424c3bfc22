// The truck data block a vehicle manager's software publishes in its memory:
// a builder of blocks of data versions 0 to 10 with every section, and the
// installation of a block (and its locator words) into a simulated VM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trucksim {

class VmModel;

struct BlockModel {
    std::uint16_t number = 0x1038;
    std::uint16_t subModelAddress = 0;
    std::uint8_t subModelMask = 0;
    std::uint8_t maxDragSpeed = 100; // tenths
    std::string names = "A|"; // each name ended by '|'
    std::uint16_t oachAddress = 0;
    std::uint16_t elevatedHeightAddress = 0;
    std::string oachList = "1*"; // versions 2 to 4 with an OACH address
};

struct BlockChoice {
    std::uint16_t address, mask;
    std::string name, texts, values;
};

struct BlockNumeric {
    std::string name;
    std::uint16_t address, mask, minimum, maximum;
};

struct BlockMeter {
    std::uint16_t address;
    std::string definition; // "6|Key Hours|"
};

struct BlockConfigItem {
    std::uint16_t address, mask;
    std::uint8_t type;
    std::uint16_t conditionAddress = 0; // or the type-5 value
    std::uint8_t conditionMask = 0;
    std::string text1, text2, text3;
};

struct BlockLearnItem {
    std::string name;
    std::uint16_t learnedAddress, liveAddress;
};

// The fields of one block. bytes() lays them out as the data version asks;
// the section lists may be empty (a count of 0). Raw tails replace a
// section with bytes of the caller's own (malformed variants).
struct TruckDataBuilder {
    std::uint8_t version = 10;
    std::vector<BlockModel> models{BlockModel{}};
    std::uint8_t serialFormat = 1;
    std::uint16_t altSerialAddress = 0;
    std::uint16_t serialAddress = 0x0900;
    std::uint16_t dateAddress = 0x0904;
    std::uint8_t major = 12, minor = 3;
    std::string versionText = "9.05";
    std::uint16_t checkWordAddress = 0x0910;
    std::uint16_t clearMemoryAddress = 0x0912;
    std::uint8_t clearMemoryMask = 0x01;
    std::uint16_t factoryDefaultsAddress = 0x0913;
    std::uint16_t drawbarAddress = 0;
    std::vector<std::uint16_t> optionSlots{0x0920, 0x0921}; // padded with 0 to 6 or 12
    std::string checkOptions = "0|1|Horn|13|2|Lights|";
    std::uint8_t checkCount = 2;
    std::vector<BlockChoice> choices;
    std::vector<BlockNumeric> numerics;
    std::vector<BlockMeter> meters;
    bool withCanDevices = true; // a device table of count 0
    std::vector<BlockConfigItem> configItems;
    bool withWeightHeight = true; // from version 4
    std::uint16_t limitsAddress = 0x0A00;
    std::string weights = "3000|3500|", heights = "200|240|";
    std::vector<BlockLearnItem> learnItems;
    bool withErrorLog = true; // read for the models 0x1038 and 0x5055
    std::uint16_t logTable = 0x0B00;
    bool diagnostics = false; // the 'D' marker
    std::vector<std::uint8_t> tail; // bytes after the last section, before 'Z'

    // The block at blockAddress: the end word E, the fields, 'Z' at E and
    // one byte after it.
    std::vector<std::uint8_t> bytes(std::uint16_t blockAddress) const;
    // The fields only (what the reader's buffer holds before its last two bytes).
    std::vector<std::uint8_t> fields() const;
};

// Writes a block into the VM at blockAddress on page, with its locator:
// the word at 0x418A (not 0xFFFF), the address at 0x4198 and the page at
// 0x419A (page 0).
void InstallTruckData(VmModel& vm, const std::vector<std::uint8_t>& block, std::uint16_t blockAddress,
                      std::uint8_t page);

} // namespace trucksim
