/*
 * Turns program files for the truck's modules and amplifiers into data that can be sent over the
 * link, and holds the tables of the memory each device has. readHex walks the Intel hex records
 * and hands their data to a callback: ReadModuleHex demands gapless data and builds one flat
 * image, while ReadAmpHex keeps addressed records and sorts them. ReadAmpBackup makes the same
 * kind of records from a raw backup. PackAmpBlocks regroups records into flash blocks, and
 * LoadAmpDeviceData reads the routines that the amplifier maps name by letter.
 */
#include "truck/brand/BootImages.h"
#include "support/ByteOrder.h"
#include "truck/DeviceImage.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// ------------------------------------------------------------------ Intel hex lines

struct HexRecord {
  // parseLine sets type, address and count only for a line it returns as Record; after another
  // result they still hold the earlier values.
  std::uint8_t type = 0;
  std::uint16_t address = 0;
  std::uint8_t count = 0;
  // The count is one byte, so 255 data bytes are the most a record can carry and parseLine needs
  // no other bound for this array.
  std::uint8_t data[255];
};

enum class Line { Record, Blank, Other, Bad, Checksum };

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // hold.
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

bool byteAt(const std::string& s, std::size_t at, std::uint8_t* out) {
  // Both digits must exist before either is read; on failure *out keeps its old value.
  if (at + 2 > s.size()) return false;
  const int hi = nibble(s[at]), lo = nibble(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  *out = std::uint8_t(hi << 4 | lo);
  return true;
}

// One line: a record of type 0, 1, 2 or 4 with at most maxCount data bytes
// and its checksum tested; other record types are Other (skipped untested).
Line parseLine(std::string s, std::size_t maxCount, HexRecord* r) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  if (s.empty()) return Line::Blank;
  // Eleven characters make the shortest record: the colon, two digits of count, four of address,
  // two of type and two of checksum.
  if (s[0] != ':' || s.size() < 11) return Line::Bad;
  std::uint8_t count, hi, lo, type;
  if (!byteAt(s, 1, &count) || !byteAt(s, 3, &hi) || !byteAt(s, 5, &lo) || !byteAt(s, 7, &type)) return Line::Bad;
  // The type is judged before length and checksum, so a record of another type is passed over even
  // if its length does not fit its count.
  if (type != 0 && type != 1 && type != 2 && type != 4) return Line::Other;
  // Each data byte takes two digits, so a count of 16 needs exactly 11 + 32 = 43 characters.
  if (count > maxCount || s.size() != 11 + 2 * std::size_t(count)) return Line::Bad;
  unsigned sum = count + hi + lo + type;
  for (std::size_t i = 0; i < count; ++i) {
    if (!byteAt(s, 9 + 2 * i, &r->data[i])) return Line::Bad;
    sum += r->data[i];
  }
  std::uint8_t checksum;
  if (!byteAt(s, 9 + 2 * std::size_t(count), &checksum)) return Line::Bad;
  // The checksum is the two's complement of the sum's low byte. For ":00000001FF" the sum is 1,
  // and -1 as a byte is 0xFF, which matches.
  if (std::uint8_t(-sum) != checksum) return Line::Checksum;
  // readHex loads a 16-bit value from the data of both address records, so they must carry exactly
  // two bytes.
  if ((type == 2 || type == 4) && count != 2) return Line::Bad;
  r->type = type;
  r->count = count;
  r->address = std::uint16_t(hi << 8 | lo);
  return Line::Record;
}

// Reads the records up to the end record, keeping the extended address;
// data records go to take (address = base + offset). Returns the error; Ok
// only at the end record, which sets whole. Empty lines and data records
// without data neither end nor split the image: they are passed over.
template <class Take>
LoadFileError readHex(std::istream& in, std::size_t maxCount, Take take, std::optional<WholeFile>* whole = nullptr) {
  std::string line;
  // The base holds until another address record replaces it; without one, record addresses count
  // from zero.
  std::uint32_t base = 0;
  HexRecord r;
  while (std::getline(in, line)) {
    switch (parseLine(line, maxCount, &r)) {
      case Line::Blank:
      case Line::Other:
        continue;
      case Line::Bad:
        return LoadFileError::BadRecord;
      case Line::Checksum:
        return LoadFileError::Checksum;
      case Line::Record:
        break;
    }
    if (r.type == 1) {
      const std::optional<WholeFile> end = LoadEnd::EndRecord(line, LoadEnd::Format::kIntelHex);
      if (!end) return LoadFileError::BadRecord;
      if (whole) *whole = end;
      return LoadFileError::Ok;
    }
    if (r.type == 0 && r.count == 0) continue;
    // A type 2 value counts in steps of 16 bytes and a type 4 value is the upper half of the
    // address: 0x1000 in the first and 0x0001 in the second both give the base 0x10000.
    if (r.type == 2)
      base = std::uint32_t{support::load_be16(r.data)} << 4;
    else if (r.type == 4)
      base = std::uint32_t{support::load_be16(r.data)} << 16;
    else if (const LoadFileError e = take(base + r.address, r.data, r.count); e != LoadFileError::Ok)
      return e;
  }
  // Reached when the input ends first, so a file cut off between two lines fails even though each
  // record in it was good.
  return LoadFileError::NoEndRecord;
}

// Low byte first: 0x10000 becomes 00 00 01 00. CheckModuleImage and DownloadModuleImage read these
// addresses back in the same order.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
}

// ------------------------------------------------------------------ maps

constexpr AmpRange kNone{};
// The end of a range is exclusive. Slots holding kNone are empty ranges, which the loops pass over
// and which add nothing to the map's size.
constexpr std::array<AmpRange, 4> kRangesA = {{{0x2000, 0x1FFFF}, kNone, kNone, kNone}};
constexpr std::array<AmpRange, 4> kRangesD = {{{0x4000, 0xC000}, {0x10000, 0x20000}, kNone, kNone}};
constexpr std::array<AmpRange, 4> kRangesE = {{{0x0000, 0xC000}, kNone, kNone, kNone}};
constexpr std::array<AmpRange, 4> kRangesF = {{{0x4000, 0xC000}, {0x10000, 0x40000}, kNone, kNone}};
// G covers the same addresses as F but is split at 0x20000 and 0x30000. Upload and backup pieces
// start afresh with each range, so none of them crosses a split.
constexpr std::array<AmpRange, 4> kRangesG = {
    {{0x4000, 0xC000}, {0x10000, 0x20000}, {0x20000, 0x30000}, {0x30000, 0x40000}}};
constexpr std::array<AmpRange, 4> kRangesH = {{{0xE00, 0xF900}, kNone, kNone, kNone}};

// A reference is a letter, a load address and a length in bytes. The letter finds the routine in
// the device data file, where the length must match; rnone, with no letter, marks a step the map
// does not have.
constexpr AmpRoutineRef ra{'a', 0xE00000, 194}, rb{'b', 0xE00300, 210}, rc{'c', 0xE00300, 210}, rd{'d', 0xE00300, 322},
    re{'e', 0xF602, 114}, rf{'f', 0xF900, 168}, rg{'g', 0xF900, 232}, rh{'h', 0xF900, 242}, ri{'i', 0xF602, 746},
    rj{'j', 0xF900, 166}, rk{'k', 0xF900, 218}, rl{'l', 0xF900, 218}, rm{'m', 0xF900, 130}, rn{'n', 0xF900, 168},
    ro{'o', 0xF900, 266}, rp{'p', 0xF900, 266}, rq{'q', 0xF900, 262}, rr{'r', 0xF900, 262}, rs{'s', 0x200, 158},
    rt{'t', 0x200, 170}, ru{'u', 0xF900, 266}, rv{'v', 0xF900, 276}, rnone{};

// The last two addresses of a row lie one block apart, so a full block fits between them: 0xFB40 +
// 128 = 0xFBC0 for A, 0x300 + 64 = 0x340 for H. A larger block size would need the second address
// moved too.
constexpr AmpMemoryMap kMaps[] = {
    {'A', 0x02, 128, kRangesA, 0xE00000, 0xE00300, 0xFB40, 0xFBC0, ra, rb, rc, rd, true},
    {'B', 0x03, 128, kRangesA, 0xE00000, 0xE00300, 0xFB40, 0xFBC0, ra, rb, rc, rd, true},
    {'C', 0x05, 128, kRangesA, 0xE00000, 0xE00300, 0xFB40, 0xFBC0, ra, rb, rc, rd, true},
    {'D', 0x0C, 64, kRangesD, 0xF602, 0xF900, 0xFB40, 0xFB80, re, rf, rg, rh, false},
    {'E', 0x10, 64, kRangesE, 0xF602, 0xF900, 0xFB40, 0xFB80, ri, rj, rk, rl, false},
    {'F', 0x0C, 64, kRangesF, 0xF900, 0xF900, 0xFB40, 0xFB80, rm, rn, ro, rp, false},
    {'G', 0x10, 64, kRangesG, 0xF900, 0xF900, 0xFB40, 0xFB80, rm, rn, rq, rr, false},
    {'H', 0x15, 64, kRangesH, 0x200, 0x200, 0x300, 0x340, rs, rt, rnone, rnone, false},
    {'I', 0x14, 64, kRangesF, 0xF900, 0xF900, 0xFB40, 0xFB80, rm, rn, ru, rv, false},
    {'J', 0x14, 64, kRangesF, 0xF900, 0xF900, 0xFB40, 0xFB80, rm, rn, ru, rv, false},
    {'K', 0x08, 64, kRangesF, 0xF900, 0xF900, 0xFB40, 0xFB80, rm, rn, ru, rv, false},
    {'L', 0x08, 64, kRangesF, 0xF900, 0xF900, 0xFB40, 0xFB80, rm, rn, ru, rv, false},
};

}  // namespace

// ------------------------------------------------------------------ modules

bool ModuleProfileOf(int node, ModuleProfile* p) {
  // For a node without a profile *p is left as it was, so the result must be tested before p is
  // used.
  switch (node) {
    case 4:
      *p = {0x440, 0x240, 0x242, 0x10000, 1024};
      return true;
    case 12:
      *p = {0x60C, 0x58C, 0x58E, 0x10000, 1024};
      return true;
    case 8:
      *p = {0x4B0, 0x2B0, 0x2B2, 0x10000, 1024};
      return true;
    default:
      return false;
  }
}

// The 12 bytes are the three 4-byte start addresses that ReadModuleHex puts ahead of the regions'
// data.
std::size_t ModuleImageSize(const ModuleProfile& p) {
  return 12 + std::size_t(p.regionEnd - int(kModuleRegion1)) + std::size_t(p.region2Size) + kModuleRegion3Size;
}

std::string LoadFileMessage(LoadFileError e) {
  switch (e) {
    case LoadFileError::Ok:
      return {};
    case LoadFileError::Checksum:
      return "Program load file checksum error. ";
    case LoadFileError::NoEndRecord:
      return "Program load file has no end record. ";
    case LoadFileError::BadRecord:
      return "Program load file has an invalid record. ";
    case LoadFileError::Coverage:
      return "Program load file does not fill the device's memory. ";
    case LoadFileError::Overlap:
      return "Program load file has overlapping records. ";
    case LoadFileError::Short:
      return "Program load file is too short. ";
    case LoadFileError::NoData:
      return DeviceImage::FaultText(DeviceImage::Fault::kNoData);
    case LoadFileError::Outside:
      return DeviceImage::FaultText(DeviceImage::Fault::kOutside);
  }
  return {};
}

// Takes data only in ascending order without gaps and stores each region as its start address
// followed by its bytes. After an error the image may be partly filled.
LoadFileError ReadModuleHex(std::istream& in, const ModuleProfile& p, std::vector<std::uint8_t>* image) {
  const std::uint32_t starts[3] = {kModuleRegion1, kModuleRegion2, kModuleRegion3};
  const std::uint32_t ends[3] = {std::uint32_t(p.regionEnd), kModuleRegion2 + std::uint32_t(p.region2Size),
                                 kModuleRegion3 + kModuleRegion3Size};
  image->clear();
  // The region being filled, and 3 once all are full; next is the one address at which the
  // following record must start.
  int region = 0;
  std::uint32_t next = starts[0];
  put32(*image, next);
  // The reader's record buffer holds 40 data bytes.
  const LoadFileError e = readHex(in, 40, [&](std::uint32_t a, const std::uint8_t* data, std::uint8_t n) {
    const std::uint32_t end = a + n;
    if (end <= kModuleRegion1 && region == 0 && next == kModuleRegion1)
      return LoadFileError::Ok;  // below region 1: the library's files begin at 0x200
    // Data after the third region is a coverage error. Before that, a start behind next gives
    // bytes twice and any other start leaves a gap: with 32 bytes of a region taken, a record at
    // its byte 16 overlaps and one at byte 40 fails as coverage.
    if (region == 3 || a != next)
      return region < 3 && a >= starts[region] && a < next ? LoadFileError::Overlap : LoadFileError::Coverage;
    if (end > ends[region]) return LoadFileError::Coverage;  // runs past its region
    image->insert(image->end(), data, data + n);
    next = end;
    // A full region moves on to the next one at once and writes that one's start address; the
    // third has no successor, so nothing is added after it.
    if (next == ends[region] && ++region < 3) {
      next = starts[region];
      put32(*image, next);
    }
    return LoadFileError::Ok;
  });
  if (e != LoadFileError::Ok) return e;
  // readHex answers Ok for the end record alone, so a file whose data stops early is caught here.
  return region == 3 ? LoadFileError::Ok : LoadFileError::Coverage;
}

bool CheckModuleImage(const std::vector<std::uint8_t>& image, const ModuleProfile& p) {
  // The size must be tested first: the three reads below rely on it to stay inside the buffer.
  if (image.size() != ModuleImageSize(p)) return false;
  auto at = [&](std::size_t o) { return support::load_le32(image.data() + o); };
  // The second start address follows the first one and region 1's bytes; the third follows the
  // second one and region 2's bytes.
  const std::size_t r2 = 4 + std::size_t(p.regionEnd) - kModuleRegion1;
  const std::size_t r3 = r2 + 4 + std::size_t(p.region2Size);
  return at(0) == kModuleRegion1 && at(r2) == kModuleRegion2 && at(r3) == kModuleRegion3;
}

// ------------------------------------------------------------------ amplifiers

const AmpMemoryMap* AmpMap(char name) {
  for (const AmpMemoryMap& m : kMaps)
    if (m.name == name) return &m;
  return nullptr;
}

// For map D this is 0x8000 + 0x10000 = 0x18000 bytes.
std::uint32_t AmpMapSize(const AmpMemoryMap& m) {
  std::uint32_t n = 0;
  for (const AmpRange& r : m.ranges) n += r.end - r.start;
  return n;
}

const AmpMemoryMap* AmpLoadMap(int node, const std::string& v, int traction, int lift, int truckType) {
  // Versions are compared as text, which gives the numeric order as long as they have four digits.
  // "0110" sorts after "0106" and is therefore named separately as old.
  const bool oldVersion = v < "0106" || v == "0110";
  switch (node) {
    case 2:
      if (traction == 5) return AmpMap('A');
      if (traction == 2) return AmpMap(oldVersion ? 'D' : 'F');
      if (traction == 3) return AmpMap('K');
      if (traction == 4) return AmpMap('L');
      return nullptr;
    case 3:
      if (truckType == 15 || truckType == 16) return AmpMap('B');
      return AmpMap(oldVersion ? 'E' : 'G');
    case 9:
      return AmpMap('H');
    case 5:
      if (truckType == 15 || truckType == 16) return AmpMap('C');
      if (lift == 1) return AmpMap('I');
      if (lift == 3) return AmpMap('J');
      return nullptr;
    default:
      return nullptr;
  }
}

// Unlike AmpLoadMap this falls back to a default map for an unlisted traction or lift value, so
// null comes back only for a node without maps.
const AmpMemoryMap* AmpUploadMap(int node, const std::string& v, int traction, int lift) {
  switch (node) {
    case 2:
      if (traction == 3) return AmpMap('K');
      if (traction == 4) return AmpMap('L');
      if (traction == 5) return AmpMap('A');
      // The limit here is "0103", so version "0104" with traction 2 gives F, where AmpLoadMap
      // gives D.
      return AmpMap(v < "0103" ? 'D' : 'F');
    case 3:
      if (traction == 5) return AmpMap('B');
      return AmpMap(v < "0103" ? 'E' : 'G');
    case 9:
      return AmpMap('H');
    case 5:
      if (lift == 6) return AmpMap('C');
      if (lift == 3) return AmpMap('J');
      return AmpMap('I');
    default:
      return nullptr;
  }
}

LoadFileError ReadAmpHex(std::istream& in, const AmpMemoryMap& m, std::vector<AmpLoadRecord>* records) {
  records->clear();
  std::optional<WholeFile> whole;
  const LoadFileError e = readHex(
      in, 255,
      [&](std::uint32_t a, const std::uint8_t* data, std::uint8_t n) {
        bool inside = false;
        for (const AmpRange& r : m.ranges) inside = inside || (a >= r.start && a < r.end);
        if (!inside) return LoadFileError::Ok;
        // Tested after the range check, so a longer record outside the map does not fail the file,
        // and before the copy into rec.data.
        if (n > 35) return LoadFileError::BadRecord;
        AmpLoadRecord rec;
        rec.address = a;
        rec.count = n;
        std::copy(data, data + n, rec.data.begin());
        records->push_back(rec);
        return LoadFileError::Ok;
      },
      &whole);
  if (e != LoadFileError::Ok) return e;
  // A hex file may list its records in any order, but PackAmpBlocks closes its block when an
  // address goes backwards; ascending order lets it fill a block completely before writing it.
  std::stable_sort(records->begin(), records->end(),
                   [](const AmpLoadRecord& a, const AmpLoadRecord& b) { return a.address < b.address; });
  // Records that start outside the map are not the amplifier's and were
  // dropped; what is kept must hold data, lie in the map whole (a record
  // that starts in a range ends there too) and give no byte twice.
  std::vector<DeviceImage::Area> areas;
  for (const AmpRange& r : m.ranges) areas.push_back({r.start, r.end});
  DeviceImage checked(areas);
  for (const AmpLoadRecord& r : *records) checked.Add(r.address, r.count);
  switch (checked.Check(whole)) {
    case DeviceImage::Fault::kNone:
      return LoadFileError::Ok;
    case DeviceImage::Fault::kPartial:
      return LoadFileError::NoEndRecord;
    case DeviceImage::Fault::kNoData:
      return LoadFileError::NoData;
    case DeviceImage::Fault::kOverlap:
      return LoadFileError::Overlap;
    case DeviceImage::Fault::kOutside:
    case DeviceImage::Fault::kTooLarge:
      break;
  }
  return LoadFileError::Outside;
}

// A backup is the bytes of the ranges one after another, without addresses, as UploadAmplifier
// collects them. The position gives the address: with map D, file offset 0x8000 belongs to
// 0x10000.
LoadFileError ReadAmpBackup(std::istream& in, const AmpMemoryMap& m, std::vector<AmpLoadRecord>* records) {
  records->clear();
  for (const AmpRange& r : m.ranges) {
    for (std::uint32_t a = r.start; a < r.end;) {
      AmpLoadRecord rec;
      rec.address = a;
      const std::uint32_t want = std::min<std::uint32_t>(32, r.end - a);
      in.read(reinterpret_cast<char*>(rec.data.data()), std::streamsize(want));
      const auto got = std::uint32_t(in.gcount());
      // A read cut short by the end of the file still makes a record, but the next read gets
      // nothing and fails here.
      if (got == 0) return LoadFileError::Short;
      rec.count = std::uint8_t(got);
      records->push_back(rec);
      a += got;
    }
  }
  return LoadFileError::Ok;
}

bool PackAmpBlocks(const std::vector<AmpLoadRecord>& records, std::uint32_t B,
                   const std::function<bool(const std::uint8_t*, std::uint32_t)>& write,
                   const std::function<void(int)>& progress) {
  // No records means nothing to write, which counts as success; a zero block size would divide by
  // zero below.
  if (records.empty() || B == 0) return true;
  std::vector<std::uint8_t> buffer(B, 0xFF);
  // Blocks start at multiples of B: with B = 64 a first record at 0x4010 opens the block at
  // 0x4000. From here on s is the block's address and fill the next free byte in it.
  std::uint32_t s = records.front().address / B * B;
  std::uint32_t fill = 0;
  auto flush = [&] {
    // The buffer is reused, so the tail must be overwritten or bytes of the block before would be
    // written again.
    std::fill(buffer.begin() + fill, buffer.end(), 0xFF);
    const bool ok = write(buffer.data(), s);
    fill = 0;
    return ok;
  };
  int taken = 0;
  for (const AmpLoadRecord& rec : records) {
    // A record without data places nothing: it must not close or refill a block.
    if (rec.count == 0) continue;
    const std::uint32_t r = rec.address;
    if (s + fill != r) {
      // A record beyond this block, or behind the fill position, closes the block. With fill at 0
      // there is nothing to write and only s moves.
      if (r >= s + B || r < s + fill) {
        if (fill != 0 && !flush()) return false;
        s = r / B * B;
      }
      // The gap inside the block reads as erased flash.
      std::fill(buffer.begin() + fill, buffer.begin() + (r - s), 0xFF);
      // In the example above the 16 bytes before 0x4010 are now 0xFF and the data goes in from
      // index 16.
      fill = r - s;
    }
    for (std::uint8_t i = 0; i < rec.count; ++i) {
      buffer[fill++] = rec.data[i];
      // A full block is written at once and s moves to the next one, so a record may run across a
      // block boundary.
      if (fill == B) {
        if (!flush()) return false;
        s += B;
      }
    }
    if (progress) progress(++taken);
  }
  // The last block is usually only partly filled; flush pads it to the full size.
  return fill == 0 || flush();
}

bool LoadAmpDeviceData(const std::string& path, AmpDeviceData* data, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "Unable to open file.\n" + path;
    return false;
  }
  data->routines.clear();
  data->accessText.clear();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind[0] == '#') continue;
    if (kind == "access") {
      words >> data->accessText;
      continue;
    }
    std::string letter, address, hex;
    std::size_t length = 0;
    // The hex text must hold exactly two digits for each byte of the stated length.
    if (kind != "routine" || !(words >> letter >> address >> length >> hex) || letter.size() != 1 ||
        hex.size() != 2 * length) {
      *error = "Invalid amplifier data in " + path;
      return false;
    }
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
      if (!byteAt(hex, 2 * i, &bytes[i])) {
        *error = "Invalid amplifier data in " + path;
        return false;
      }
    data->routines[letter[0]] = std::move(bytes);
  }
  // Each routine that any map names must be present with the length the map gives, so a later
  // lookup by letter cannot miss, whichever map is in use.
  for (const AmpMemoryMap& m : kMaps)
    for (const AmpRoutineRef& r : {m.eraseRoutine, m.programRoutine, m.unprotectRoutine, m.closingRoutine}) {
      auto it = data->routines.find(r.letter);
      if (r.letter && (it == data->routines.end() || it->second.size() != r.length)) {
        *error = std::string("Amplifier routine ") + r.letter + " missing in " + path;
        return false;
      }
    }
  // AmpSendAccessText has room for seven characters beside the command byte, so a longer text is
  // refused here instead of being cut.
  if (data->accessText.empty() || data->accessText.size() > 7) {
    *error = "Amplifier access text missing in " + path;
    return false;
  }
  return true;
}
