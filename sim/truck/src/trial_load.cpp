/*
 * Builds a Motorola S-record file with computed content: an S0 header with the name, S2 records of
 * up to 32 data bytes, and an S8 end record.
 */
#include <trucksim/trial_load.h>

#include <cstdio>
#include <vector>

namespace trucksim {

namespace {

// One record: type, address of addressBytes bytes, data; the checksum is the
// complement of the sum of the count, address and data bytes.
std::string Record(char type, std::uint32_t address, int addressBytes, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes;
    // The count includes the checksum byte: 3 address and 32 data bytes give 36, written 24. The
    // end record has count 4 and sum 4, hence "S804000000FB".
    bytes.push_back(std::uint8_t(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(std::uint8_t(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(std::uint8_t(~sum));
    std::string line = {'S', type};
    char hex[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

} // namespace

// Since 256 * 7 is a multiple of 256, the pattern would repeat every 256 bytes without the shifted
// term: offset 0 gives 0x11, offset 256 gives 0x12.
std::uint8_t TrialLoadByte(std::size_t offset) { return std::uint8_t(offset * 7 + (offset >> 8) + 0x11); }

std::string TrialLoadFile()
{
    const std::string name = kTrialLoadName;
    std::string text = Record('0', 0, 2, std::vector<std::uint8_t>(name.begin(), name.end()));
    for (std::size_t at = 0; at < kTrialLoadBytes; at += 32) {
        std::vector<std::uint8_t> data;
        for (std::size_t i = at; i < at + 32 && i < kTrialLoadBytes; ++i)
            data.push_back(TrialLoadByte(i));
        // The page is the top address byte, and the data starts at 0x8000 within it, so the second
        // record is at 0x8020.
        text += Record('2', std::uint32_t(kTrialLoadPage) << 16 | std::uint32_t(0x8000 + at), 3, data);
    }
    return text + Record('8', 0, 3, {});
}

} // namespace trucksim
