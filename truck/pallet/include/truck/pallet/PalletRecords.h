// The readers of the pallet loaders' files, kept apart from the transfers so
// that they can be tested and fuzzed alone: Motorola S-record lines (S3
// streams, S1 images of the first-generation vehicle manager, steer
// amplifier records), first-generation upload copies and the power
// amplifier's two-image file. Every record is checked before its bytes are
// used: the line's length against its count, the count against the least a
// record of its type holds, hexadecimal digits, and the record lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pallet {

// One record of a first-generation image (40 bytes in an upload copy).
struct ImageRecord {
  std::uint32_t address = 0;
  std::uint8_t length = 0;  // valid data bytes, at most 35
  std::uint8_t data[35] = {};
};
constexpr std::size_t kImageRecordSize = 40;
constexpr std::size_t kImageRecordData = 35;

// An S-record line: its type digit and the bytes after "Sn" (count, address,
// data, checksum). False when the line is not a well-formed record.
bool ParseSRecord(const std::string& line, int& type, std::vector<std::uint8_t>& bytes);
// The record's checksum holds (complement of the sum of count, address, data).
bool SRecordChecksumOk(const std::vector<std::uint8_t>& bytes);

enum class ReadResult { kOk, kBadRecord, kOverlap };

// The S3 data of the lines, in file order, to the end record (7, 8, 9);
// kOverlap when two records are over one address (the stream would hold
// those bytes twice).
ReadResult ReadS3Stream(const std::vector<std::string>& lines, std::vector<std::uint8_t>& out);

// The S1 records of a first-generation image, sorted by address (stable);
// the checksum of the checked areas and the low area's length word.
ReadResult ReadS19Image(const std::vector<std::string>& lines, std::vector<ImageRecord>& records,
                        std::uint8_t& checksum, int& lowAreaLength);

// Upload-copy records: false on a partial record or a length above 35.
bool ReadUploadRecords(const std::vector<std::uint8_t>& bytes, std::vector<ImageRecord>& records);
void WriteUploadRecord(const ImageRecord& record, std::uint8_t (&out)[kImageRecordSize]);

// A steer amplifier record as sent: the type digit, then the line's bytes;
// false for a line that is not a record or longer than 255 bytes.
bool SteerRecord(const std::string& line, std::vector<std::uint8_t>& record);
std::uint16_t Crc16Sevcon(const std::uint8_t* bytes, std::size_t length);

// The power amplifier file's header: sizes that fill the file exactly.
bool ParsePampHeader(const std::vector<std::uint8_t>& file, std::uint32_t& size1, std::uint32_t& size2);

// The lines of a text file (without line ends); false when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>& lines);
bool ReadBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace pallet
