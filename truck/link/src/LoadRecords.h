// Helpers shared by the load-file readers: fixed-width hexadecimal fields and
// the progress of one read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "truck/LinkGlobals.h"
#include "truck/LoadImage.h"

namespace loadrec {

// The record buffer of one record's data bytes.
constexpr std::size_t kRecordBuffer = 40;

inline const char* const kChecksumError = "Program load file checksum error. ";

// Reads digits hexadecimal characters at pos; false when the line is too
// short or a character is not a hexadecimal digit.
inline bool Hex(const std::string& line, std::size_t pos, int digits, std::uint32_t& value)
{
    if (pos + digits > line.size())
        return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = line[pos + i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
}

// The progress window of one read: one step per hundredth of the file.
class ReadProgress {
public:
    ReadProgress(LinkProgress*& slot, std::uint64_t length, const char* caption = "Loading Truck Software...");
    ~ReadProgress();
    void Line(std::size_t chars);
    void Skip(std::size_t chars) { m_hundredth = (m_total -= std::min<std::uint64_t>(m_total, chars)) / 100; }

private:
    LinkProgress*& m_slot;
    std::uint64_t m_total;
    std::uint64_t m_hundredth;
    std::uint64_t m_count = 0;
    int m_pos = 0;
};

// One S-record data record with addressBytes address bytes (S1 2, S2 3,
// S3 4). False when it is malformed (a count below the address and checksum
// bytes or beyond the record buffer, a line shorter than its count, a
// character that is not a digit) or its checksum does not match.
bool ReadSRecord(const std::string& line, int addressBytes, std::uint32_t& address, std::uint8_t* data,
                 std::size_t capacity, std::size_t& count);
inline bool ReadSRecord(const std::string& line, int addressBytes, std::uint32_t& address,
                        std::uint8_t (&data)[kRecordBuffer], std::size_t& count)
{
    return ReadSRecord(line, addressBytes, address, data, kRecordBuffer, count);
}

// Reports a record that fails its checks and ends the read.
bool ChecksumError();

} // namespace loadrec
