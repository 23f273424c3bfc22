/*
 * Converts between program load files and the record forms used for transfer. S-record lines are
 * split into bytes by ParseSRecord and checked by SRecordChecksumOk; the stream and image readers
 * build on both and accept a file only once its end record is found. Other functions pack and
 * unpack fixed-size upload records, prepare steer records, compute a CRC and check a two-part file
 * header. The functions keep no state between calls, and several append to the caller's containers
 * instead of clearing them.
 */
#include "truck/pallet/PalletRecords.h"
#include "support/ByteOrder.h"
#include "truck/DeviceImage.h"

#include <algorithm>
#include <cstring>

namespace pallet {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Address bytes of each record type (S0-S9; S4 does not exist).
int AddressBytes(int type) {
  static const int kBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
  return type >= 0 && type <= 9 ? kBytes[type] : -1;
}

}  // namespace

// Leaves in bytes the count byte, the address, the data and the checksum, in that order.
// "S9030000FC" gives type 9 and 03 00 00 FC: the count 3 covers the three bytes after it, two of
// address and one of checksum. The checksum itself is not compared here. On false, type and bytes
// may already have been changed.
bool ParseSRecord(const std::string& raw, int& type, std::vector<std::uint8_t>& bytes) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  // Four characters are the least that hold the type and the count byte, so bytes[0] exists
  // further down.
  if (line.size() < 4 || (line[0] != 'S' && line[0] != 's')) return false;
  type = Hex(line[1]);
  if (type < 0 || type > 9 || AddressBytes(type) < 0) return false;
  if ((line.size() - 2) % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 2; i < line.size(); i += 2) {
    const int hi = Hex(line[i]), lo = Hex(line[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(std::uint8_t(hi << 4 | lo));
  }
  const std::size_t count = bytes[0];
  return bytes.size() == count + 1 && count >= std::size_t(AddressBytes(type)) + 1;
}

// The checksum is the complement of the low byte of the sum over everything before it: 03 + 00 +
// 00 is 03, whose complement is FC. The vector must not be empty, since its last byte is read.
bool SRecordChecksumOk(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  return std::uint8_t(~sum) == bytes.back();
}

const char* ReadResultText(ReadResult result) {
  switch (result) {
    case ReadResult::kOk:
      return "";
    case ReadResult::kOverlap:
      return DeviceImage::FaultText(DeviceImage::Fault::kOverlap);
    case ReadResult::kNoEnd:
      return DeviceImage::FaultText(DeviceImage::Fault::kPartial);
    case ReadResult::kBadRecord:
      break;
  }
  return "Program load file checksum error.";
}

// Data bytes are appended to out in file order, not by address; placed only records which ranges
// they cover. An overlap is therefore reported at the end record, and a stream that stops earlier
// gives kNoEnd. Lines of other types are skipped.
ReadResult ReadS3Stream(const std::vector<std::string>& lines, std::vector<std::uint8_t>& out,
                        std::optional<WholeFile>& whole) {
  whole.reset();
  std::vector<std::uint8_t> bytes;
  DeviceImage placed({{0, std::uint64_t{1} << 32}});
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    int type = -1;
    const bool wellFormed = ParseSRecord(line, type, bytes);
    if (wellFormed && (type == 7 || type == 8 || type == 9)) {
      whole = LoadEnd::EndRecord(line, LoadEnd::Format::kSRecord);
      if (!whole) return ReadResult::kBadRecord;
      return placed.Check(whole) == DeviceImage::Fault::kOverlap ? ReadResult::kOverlap : ReadResult::kOk;
    }
    // The type character is tested on the raw line, so a damaged S3 line is refused and not
    // skipped as an unknown one.
    if (line.size() >= 2 && line[1] == '3') {
      if (!wellFormed || !SRecordChecksumOk(bytes)) return ReadResult::kBadRecord;
      // Six bytes are not data: the count, four of address and the checksum. A well-formed S3
      // record has at least these, so the subtraction cannot wrap.
      placed.Add(support::load_be32(bytes.data() + 1), bytes.size() - 6);
      out.insert(out.end(), bytes.begin() + 5, bytes.end() - 1);
    }
  }
  return ReadResult::kNoEnd;
}

// Adds to the checksum and the records the caller passes in, so both must be set up beforehand.
// Use the records only after kOk; on other results they may hold the lines read up to that point,
// unsorted.
ReadResult ReadS19Image(const std::vector<std::string>& lines, std::vector<ImageRecord>& records,
                        std::uint8_t& checksum, int& lowAreaLength, std::optional<WholeFile>& whole) {
  whole.reset();
  std::vector<std::uint8_t> bytes;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    int type = -1;
    const bool wellFormed = ParseSRecord(line, type, bytes);
    if (wellFormed && (type == 8 || type == 9)) {
      whole = LoadEnd::EndRecord(line, LoadEnd::Format::kSRecord);
      if (!whole) return ReadResult::kBadRecord;
      break;
    }
    if (line.size() < 2 || line[1] != '1') continue;
    if (!wellFormed || !SRecordChecksumOk(bytes)) return ReadResult::kBadRecord;
    const std::uint32_t address = support::load_be16(bytes.data() + 1);
    const std::size_t n = bytes.size() - 4;
    const std::uint8_t* data = bytes.data() + 3;
    // The length is taken before the summing loop, so the line that carries it is already summed
    // with the new value. A length of 0x10 brings in 0x0E00 to 0x0E11, the two length bytes and
    // the 16 after them.
    if (address == 0x0E00 && n >= 2) lowAreaLength = support::load_be16(data);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t a = address + std::uint32_t(i);
      if ((a >= 0x8000 && a < 0xFA00) || (a >= 0x0E00 && a < 0x0E02u + std::uint32_t(lowAreaLength)))
        checksum = std::uint8_t(checksum + data[i]);
    }
    // A line longer than a record holds becomes several records.
    for (std::size_t at = 0; at < n; at += kImageRecordData) {
      ImageRecord r;
      r.address = address + std::uint32_t(at);
      r.length = std::uint8_t(std::min(kImageRecordData, n - at));
      std::memcpy(r.data, data + at, r.length);
      records.push_back(r);
    }
  }
  if (!whole) return ReadResult::kNoEnd;
  // The stable sort keeps records with the same address in file order.
  std::stable_sort(records.begin(), records.end(),
                   [](const ImageRecord& a, const ImageRecord& b) { return a.address < b.address; });
  return ReadResult::kOk;
}

// A record is a little-endian address, a length byte and a data field of fixed size. Empty input
// succeeds and adds nothing; on false, records decoded before the bad one remain in the vector.
bool ReadUploadRecords(const std::vector<std::uint8_t>& bytes, std::vector<ImageRecord>& records) {
  if (bytes.size() % kImageRecordSize != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += kImageRecordSize) {
    ImageRecord r;
    const std::uint8_t* p = bytes.data() + at;
    r.address = support::load_le32(p);
    r.length = p[4];
    if (r.length > kImageRecordData) return false;
    std::memcpy(r.data, p + 5, kImageRecordData);
    records.push_back(r);
  }
  return true;
}

// The inverse of ReadUploadRecords: address 0x8000 goes out as 00 80 00 00. Data bytes past the
// length are sent as zeros.
void WriteUploadRecord(const ImageRecord& r, std::uint8_t (&out)[kImageRecordSize]) {
  for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(r.address >> (8 * i));
  out[4] = r.length;
  std::memset(out + 5, 0, kImageRecordData);
  std::memcpy(out + 5, r.data, std::min<std::size_t>(r.length, kImageRecordData));
}

bool SteerRecord(const std::string& line, std::vector<std::uint8_t>& record) {
  int type = -1;
  std::vector<std::uint8_t> bytes;
  // With the type byte in front, the record may have at most 255 bytes.
  if (!ParseSRecord(line, type, bytes) || bytes.size() + 1 > 255) return false;
  record.clear();
  record.push_back(std::uint8_t(type));
  record.insert(record.end(), bytes.begin(), bytes.end());
  return true;
}

// Works from the high bit down, starting at 0 with the polynomial 0x8021. The single byte 01
// enters as 0x0100, reaches 0x8000 after seven shifts, and the eighth gives 0x8021. No bytes give
// 0.
std::uint16_t Crc16Sevcon(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= std::uint16_t(bytes[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? std::uint16_t(crc << 1 ^ 0x8021) : std::uint16_t(crc << 1);
  }
  return crc;
}

// Two little-endian sizes must account for everything after the 8 header bytes: sizes 16 and 32
// need a file of 56 bytes. Both sizes are set even when that check fails.
bool ParsePampHeader(const std::vector<std::uint8_t>& file, std::uint32_t& size1, std::uint32_t& size2) {
  if (file.size() < 8) return false;
  auto le = [&](std::size_t at) { return support::load_le32(file.data() + at); };
  size1 = le(0);
  size2 = le(4);
  // In 64 bits: two sizes that wrap in 32 bits must not pass.
  return std::uint64_t(file.size()) - 8 == std::uint64_t(size1) + std::uint64_t(size2);
}

// Empty lines are dropped, one carriage return before a line feed is removed, and a last line
// without a line feed still counts. When the read fails, lines is left empty.
FileRead ReadLines(const std::string& path, std::uint64_t limit, std::vector<std::string>& lines) {
  lines.clear();
  std::string text;
  const FileRead read = ReadUserFile(path, limit, text);
  if (!read) return read;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    if (stop > at) lines.emplace_back(text, at, stop - at);
    at = end + 1;
  }
  return read;
}

FileRead ReadBytes(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes) {
  return ReadUserFile(path, limit, bytes);
}

}  // namespace pallet
