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
#include <optional>
#include <string>
#include <vector>

#include "truck/WholeFile.h"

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

// kNoEnd: the lines ran out before the end record (the file was cut).
enum class ReadResult { kOk, kBadRecord, kOverlap, kNoEnd };

// A refused read's message.
const char* ReadResultText(ReadResult result);

// The S3 data of the lines, in file order, to the end record (7, 8, 9),
// which sets whole; kOverlap when two records are over one address (the
// stream would hold those bytes twice). Empty lines are passed over.
ReadResult ReadS3Stream(const std::vector<std::string>& lines, std::vector<std::uint8_t>& out,
                        std::optional<WholeFile>& whole);

// The S1 records of a first-generation image to its end record (8, 9),
// which sets whole, sorted by address (stable); the checksum of the checked
// areas and the low area's length word.
ReadResult ReadS19Image(const std::vector<std::string>& lines, std::vector<ImageRecord>& records,
                        std::uint8_t& checksum, int& lowAreaLength, std::optional<WholeFile>& whole);

// Upload-copy records: false on a partial record or a length above 35.
bool ReadUploadRecords(const std::vector<std::uint8_t>& bytes, std::vector<ImageRecord>& records);
void WriteUploadRecord(const ImageRecord& record, std::uint8_t (&out)[kImageRecordSize]);

// A steer amplifier record as sent: the type digit, then the line's bytes;
// false for a line that is not a record or longer than 255 bytes.
bool SteerRecord(const std::string& line, std::vector<std::uint8_t>& record);
std::uint16_t Crc16Sevcon(const std::uint8_t* bytes, std::size_t length);

// The power amplifier file's header: sizes that fill the file exactly.
bool ParsePampHeader(const std::vector<std::uint8_t>& file, std::uint32_t& size1, std::uint32_t& size2);

// The lines of a text file of at most limit bytes, without their line ends
// and without the empty ones (no reader takes one: they neither end nor split
// an image), so that their memory stays within a small multiple of limit.
FileRead ReadLines(const std::string& path, std::uint64_t limit, std::vector<std::string>& lines);
// A binary file of at most limit bytes.
FileRead ReadBytes(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes);
// The bound of the loaders' text load files (two characters a byte at least).
constexpr std::uint64_t kMaxTextFile = std::uint64_t{128} << 20;

}  // namespace pallet
