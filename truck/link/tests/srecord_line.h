/*
 * Builds one record as upper-case hex text ending in a newline, summing the count, address and
 * data bytes on the way for the checksum.
 */
#pragma once
// An S-record line with its checksum, for load files written by the tests.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace linktest {

inline std::string SRecord(char type, std::uint32_t address, int addressBytes, const std::vector<std::uint8_t>& data)
{
    char buf[8];
    std::string line = "S";
    line += type;
    // The checksum byte counts too: two address bytes and three data bytes give 06.
    const int count = addressBytes + int(data.size()) + 1;
    std::snprintf(buf, sizeof buf, "%02X", count);
    line += buf;
    unsigned sum = unsigned(count);
    for (int i = addressBytes - 1; i >= 0; --i) {
        const unsigned b = address >> (8 * i) & 0xFF;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // Complement of the sum's low byte.
    std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
    return line + buf + "\n";
}

} // namespace linktest
