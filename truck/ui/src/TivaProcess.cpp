#include "truck/ui/TivaProcess.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <minizip/unzip.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"
#include "support/TextCase.h"

namespace {

constexpr unsigned kErrorIcon = 0x10;

// Ties the chip keys a device can report to the chipIdentity text used in the package
// configuration; for example, key 0x0A1C leads to TivaSubset1. Rows with fewer than nine keys are
// filled up with 0.
struct ChipKeyRow {
  const char* identity;
  std::uint32_t keys[9];
};
constexpr ChipKeyRow kChipKeyTable[2] = {
    {"TivaSubset1", {0x0A19, 0x0A27, 0x0A1C, 0x0A24, 0x0A1F, 0x0A34, 0x0A2D, 0x0A35, 0}},
    {"NxpSubset1", {0x47191F43, 0, 0, 0, 0, 0, 0, 0, 0}},
};

// Entries must be three lower-case characters, because they are compared with the last three
// characters of a lower-cased name.
constexpr const char* kImageExtensions[] = {"s19", "hex", "cbf", "h86", "s37", "bin", "epf", "ucf", "zip", "bsl"};

std::string Lower(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returning false lets a caller show the message and give up in one return statement.
bool Fail(const char* text, unsigned style = 0) {
  LinkMessageBox(text, style);
  return false;
}

// The leading decimal number of a version text; none reads as 0.
double VersionNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits at pos; false when the line is too short or holds another character.
bool HexByte(const std::string& line, std::size_t pos, unsigned& value) {
  if (pos + 2 > line.size()) return false;
  const int hi = HexDigit(line[pos]), lo = HexDigit(line[pos + 1]);
  if (hi < 0 || lo < 0) return false;
  value = static_cast<unsigned>(hi * 16 + lo);
  return true;
}

// The lines of an entry (ended by LF), without the LF.
class Lines {
 public:
  // Keeps a reference, so the text must outlive this object.
  explicit Lines(const std::string& text) : m_text(text) {}
  bool Next(std::string& line) {
    if (m_pos >= m_text.size()) return false;
    const std::size_t end = m_text.find('\n', m_pos);
    const std::size_t stop = end == std::string::npos ? m_text.size() : end;
    line.assign(m_text, m_pos, stop - m_pos);
    // A last line without LF is still delivered, and a text ending in LF yields no extra empty
    // line. A CR stays on the line until Trim removes it.
    m_pos = end == std::string::npos ? m_text.size() : end + 1;
    return true;
  }

 private:
  const std::string& m_text;
  std::size_t m_pos = 0;
};

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// The archive opened with its information read, or null after the message.
unzFile OpenArchive(const std::string& path) {
  unzFile zip = unzOpen(path.c_str());
  if (zip == nullptr) {
    LinkMessageBox("Could not open file. Try again.");
    return nullptr;
  }
  unz_global_info global;
  if (unzGetGlobalInfo(zip, &global) != UNZ_OK) {
    LinkMessageBox("Could not read zip folder information");
    // The caller gets null and has nothing to close, so the handle is released here. On success
    // the caller must close it.
    unzClose(zip);
    return nullptr;
  }
  return zip;
}

// The current entry's full name, taken at its stored length.
bool EntryName(unzFile zip, std::string& name, unz_file_info& info) {
  // The first call fetches only the information, which gives the name's length; the second fills
  // the name. minizip adds a terminator only when there is room, so a buffer of exactly that
  // length is enough.
  if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  name.assign(info.size_filename, '\0');
  unz_file_info again;
  return name.empty() || unzGetCurrentFileInfo(zip, &again, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                               nullptr, 0) == UNZ_OK;
}

// Reads the open current entry whole. Its declared size is capped and the
// read must give exactly that many bytes, with the entry's CRC holding.
bool ReadEntry(unzFile zip, const unz_file_info& info, std::string& out) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    LinkMessageBox("Could not open file inside package. Please check package and try again.");
    return false;
  }
  // Tested before the buffer is created, so a header with a huge size cannot cause a huge
  // allocation.
  if (info.uncompressed_size > CTivaProcess::kMaxEntry) {
    unzCloseCurrentFile(zip);
    LinkMessageBox("Error while reading data in software package.");
    return false;
  }
  std::string buffer(info.uncompressed_size, '\0');
  const int read = buffer.empty() ? 0 : unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
  char extra;
  // One byte is asked for past the declared size. Only a result of 0 proves the entry really ends
  // there.
  const int more = unzReadCurrentFile(zip, &extra, 1);
  // minizip compares the CRC when the entry is closed, and only if it was read to its end, so this
  // result belongs to the data check.
  const int closed = unzCloseCurrentFile(zip);
  if (read < 0 || static_cast<uLong>(read) != info.uncompressed_size || more != 0 || closed != UNZ_OK) {
    LinkMessageBox("Error while reading data in software package.");
    return false;
  }
  // Appended only after the checks, so a failed read leaves the caller's text untouched.
  out += buffer;
  return true;
}

// A reader's end: an image of records that overlap or do not fit is refused
// with its reason; one without data is the caller's to report.
bool Placed(const DeviceImage& placed, const std::optional<WholeFile>& whole) {
  return placed.Bytes() == 0 || placed.Accept(whole);
}

// Gives "app.s37" for "fw/app.s37", so an image is found in whatever folder of the package it
// lies.
std::string BareName(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

const char* const CTivaProcess::kNoChipImage =
    "The software package holds no image for this loader's chip family (Tiva). Nothing was loaded.";

CTivaProcess::CTivaProcess() = default;
CTivaProcess::~CTivaProcess() = default;

bool CTivaProcess::ReadPackageConfig(const std::string& path, std::string& configText) {
  unzFile zip = OpenArchive(path);
  if (zip == nullptr) return false;
  bool ok = true;
  for (int step = unzGoToFirstFile(zip); step == UNZ_OK;) {
    std::string name;
    unz_file_info info;
    if (!EntryName(zip, name, info)) {
      ok = Fail("File corrupted.");
      break;
    }
    // The first entry with this ending is taken, and the case must match. If there is none, the
    // result is still true with an empty text, which ParseConfig then refuses.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
      ok = ReadEntry(zip, info, configText);
      break;
    }
    step = unzGoToNextFile(zip);
    // The end of the list is the normal way out; another code means the archive's directory could
    // not be read. Both end the loop.
    if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) ok = Fail("File corrupted.");
  }
  unzClose(zip);
  return ok;
}

// The text holds a hexadecimal CRC-32 on its first line and the JSON after it. config is valid
// only when this returns true, since a wrong value type can stop the reading halfway.
bool CTivaProcess::ParseConfig(const std::string& configText) {
  const std::size_t lineEnd = configText.find('\n');
  if (configText.empty() || lineEnd == std::string::npos) return Fail("Failed to open configuration");
  // Line 1 loses its last character (the CR of its CR LF).
  std::string crcText = configText.substr(0, lineEnd);
  if (!crcText.empty()) crcText.pop_back();
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(configText.begin() + static_cast<std::ptrdiff_t>(lineEnd) + 1, configText.end());
  } catch (const nlohmann::json::exception&) {
    return Fail("Failed to open configuration");
  }
  if (!json.is_object()) return Fail("Failed to open configuration");
  char* end = nullptr;
  const unsigned long long stated = std::strtoull(crcText.c_str(), &end, 16);
  // The whole line must be read as hexadecimal and fit 32 bits: "12G4" stops at the G and is
  // refused.
  const bool crcRead = !crcText.empty() && end == crcText.c_str() + crcText.size() && stated <= 0xFFFFFFFFull;
  // The CRC covers the JSON as written out again, not the bytes in the file. dump() leaves out
  // blanks and this json type sorts its keys, so {"b": 1, "a": 2} is summed as {"a":2,"b":1}. A
  // change of json type or dump options would make valid packages fail.
  const std::string compact = json.dump();
  const auto crc = static_cast<unsigned long long>(
      crc32(0, reinterpret_cast<const Bytef*>(compact.data()), static_cast<uInt>(compact.size())));
  if (!crcRead || crc != stated) return Fail("Corrupted file.");

  // Cleared only once the CRC holds, so a damaged package leaves the earlier list as it was.
  config.files.clear();
  try {
    for (const auto& [key, value] : json.items()) {
      if (support::equals_no_case(key, "JSONschemeVersion")) {
        config.schemeVersion = value.get<std::string>();
        // Only the leading number takes part, so "2.3.7" counts as 2.3. An equal version passes.
        if (VersionNumber(kSchemeVersion) < VersionNumber(config.schemeVersion))
          return Fail("Please update to latest version of Veltrane to load software.");
      } else if (support::equals_no_case(key, "minVeltraneVersion")) {
        config.minProgramVersion = value.get<std::string>();
        if (VersionNumber(kProgramVersion) < VersionNumber(config.minProgramVersion))
          return Fail("Please update to latest version of Veltrane to load software.");
      } else if (support::equals_no_case(key, "files")) {
        // One working record for every member: a field a member leaves out
        // keeps the previous member's value.
        ChipImageEntry entry;
        // Members come in sorted order, not in the order of the text. The previous member is
        // therefore the one before it by name: a.s37 passes its values on to b.s37 even if b.s37
        // is written first.
        for (const auto& [fileName, fields] : value.items()) {
          entry.fileName = fileName;
          for (const auto& [field, v] : fields.items()) {
            // Lower-cased once, so the names compared below must stay in lower case. Unknown
            // fields are ignored.
            const std::string f = Lower(field);
            if (f == "softwareversion")
              entry.softwareVersion = v.get<std::string>();
            else if (f == "ccstarget")
              entry.CCStarget = v.get<std::string>();
            else if (f == "buildtype")
              entry.buildType = v.get<std::string>();
            else if (f == "buildtimestamp")
              entry.buildTimestamp = v.get<std::int32_t>();
            else if (f == "compilerversion")
              entry.compilerVersion = v.get<std::string>();
            else if (f == "maxboardidentity")
              entry.maxBoardIdentity = v.get<std::int32_t>();
            else if (f == "devicetype")
              entry.deviceType = v.get<std::string>();
            else if (f == "company")
              entry.company = v.get<std::string>();
            else if (f == "chipidentity")
              entry.chipIdentity = v.get<std::string>();
          }
          // Stores a copy; the working record lives on for the next member.
          config.files.push_back(entry);
        }
      }
    }
  } catch (const nlohmann::json::exception&) {
    // A value of another type than the configuration's.
    return Fail("Failed to open configuration");
  }
  return true;
}

std::string CTivaProcess::SelectImageEntry() {
  const auto& files = config.files;
  // A single image is accepted for either chip family, and one that names no chip counts as Tiva.
  if (files.size() == 1) {
    const std::string chip = Lower(files[0].chipIdentity);
    if (chip.empty() || chip.find("tiva") != std::string::npos) {
      tivaImage = true;
      return files[0].fileName;
    }
    if (chip.find("nxp") != std::string::npos) {
      tivaImage = false;
      return files[0].fileName;
    }
    Fail("Corrupt File. Unrecognized chip.");
    return {};
  }
  std::string image;
  int tivaCount = 0;
  for (const auto& entry : files) {
    if (Lower(entry.chipIdentity).find("tiva") != std::string::npos) {
      image = entry.fileName;
      tivaImage = true;
      ++tivaCount;
    } else {
      tivaImage = false;
    }
  }
  // With two Tiva entries the choice would depend on their order, so the package is refused. With
  // one TivaSubset1 and one NxpSubset1 entry the count is 1 and the Tiva file name is returned.
  if (tivaCount > 1) {
    Fail("Corrupt File.");
    return {};
  }
  // Of several images the loader takes the one for its chip family first:
  // without one nothing is loaded, and the user is told why.
  if (tivaCount == 0) Fail(kNoChipImage, kErrorIcon);
  // Still empty when no Tiva entry was found, which makes LoadPackageFile stop.
  return image;
}

// Finds the first entry whose name without folders matches, ignoring case. When none matches it
// returns true and leaves raw alone; ReadImage reports that case.
bool CTivaProcess::ReadPackageEntry(const std::string& path, const std::string& wanted, std::string& raw) {
  s37Image = false;
  unzFile zip = OpenArchive(path);
  if (zip == nullptr) return false;
  bool ok = true;
  for (int step = unzGoToFirstFile(zip); step == UNZ_OK;) {
    std::string name;
    unz_file_info info;
    if (!EntryName(zip, name, info)) {
      ok = Fail("Could not read next file.");
      break;
    }
    const std::string bare = BareName(name);
    if (support::equals_no_case(bare, wanted)) {
      // "App.S37" gives "s37"; a name shorter than three characters is compared whole.
      const std::string ext = Lower(bare.size() >= 3 ? bare.substr(bare.size() - 3) : bare);
      if (std::none_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                       [&](const char* e) { return ext == e; })) {
        ok = Fail("Software package contains invalid files.");
        break;
      }
      // ReadImage chooses its reader by this flag: S3 records when set, Intel HEX otherwise.
      s37Image = ext == "s37";
      ok = ReadEntry(zip, info, raw);
      break;
    }
    step = unzGoToNextFile(zip);
    if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) ok = Fail("Could not read next file.");
  }
  unzClose(zip);
  return ok;
}

// A record file ends at its end record; without one it was cut (at a line's
// end, which no record's checksum sees) and no image is taken.
bool NoEndRecord() { return Fail(DeviceImage::FaultText(DeviceImage::Fault::kPartial), kErrorIcon); }

// Decodes lines made of S, a type digit, a count byte, four address bytes, the data and a
// checksum. The data goes to image as it is read, so after a failure image may hold part of a
// program and must not be used.
bool CTivaProcess::ReadS3Records(const std::string& raw, MemFile& image) {
  DeviceImage placed = DeviceImage::AnyAddress(CTivaProcess::kMaxEntry);
  Lines lines(raw);
  std::string line;
  while (lines.Next(line)) {
    line = Trim(line);
    // An empty line neither ends nor splits the image.
    if (line.size() < 2) continue;
    const int type = HexDigit(line[1]);
    if (type == 7 || type == 8 || type == 9) {
      // The first end record finishes the reading, and lines after it are not looked at. The image
      // is sealed only after the placement of the records has been accepted.
      const std::optional<WholeFile> whole = LoadEnd::EndRecord(line, LoadEnd::Format::kSRecord);
      if (!whole) return Fail("Program load file checksum error.", kErrorIcon);
      if (!Placed(placed, whole)) return false;
      image.Seal(whole);
      return true;
    }
    // Only S3 records carry data here; others, such as an S0 header, are skipped without a
    // checksum test.
    if (type != 3) continue;
    unsigned count = 0;
    // A count below the address and checksum bytes, or a line shorter than
    // its count, is a broken record like a wrong checksum.
    if (!HexByte(line, 2, count) || count < 5 || line.size() < 4 + 2 * count)
      return Fail("Program load file checksum error.", kErrorIcon);
    unsigned sum = count;
    std::uint32_t address = 0;
    // Large enough for every count: at most 255, less four address bytes and the checksum, leaves
    // 250 data bytes.
    std::uint8_t data[256];
    for (unsigned i = 0; i < count; ++i) {
      unsigned b = 0;
      if (!HexByte(line, 4 + 2 * i, b)) return Fail("Program load file checksum error.", kErrorIcon);
      if (i == count - 1) {
        // The checksum is the inverted low byte of the sum over count, address and data. For
        // S30700001000AABB83 the sum is 0x17C, its low byte 0x7C inverts to 0x83, and the record
        // puts AA BB at address 0x1000.
        if (((~sum) & 0xFF) != b) return Fail("Program load file checksum error.", kErrorIcon);
      } else {
        sum += b;
        if (i < 4)
          address = address << 8 | b;
        else
          data[i - 4] = static_cast<std::uint8_t>(b);
      }
    }
    // The address serves only the overlap and size check. The data is written back to back, so a
    // gap between two records is not filled.
    placed.Add(address, count - 5);
    image.Write(data, count - 5);
  }
  return NoEndRecord();
}

bool CTivaProcess::ReadHexRecords(const std::string& raw, MemFile& image) {
  DeviceImage placed = DeviceImage::AnyAddress(CTivaProcess::kMaxEntry);
  std::uint32_t base = 0;
  Lines lines(raw);
  std::string line;
  while (lines.Next(line)) {
    line = Trim(line);
    // An empty line neither ends nor splits the image.
    if (line.empty()) continue;
    unsigned type = 0, count = 0;
    // Digits 1 and 2 are the count, 3 to 6 the offset, 7 and 8 the type, and data starts at 9.
    // Reading the type first also proves that the line reaches that far.
    if (!HexByte(line, 7, type) || !HexByte(line, 1, count))
      return Fail("Program load file checksum error. ", kErrorIcon);
    if (type == 1) {
      const std::optional<WholeFile> whole = LoadEnd::EndRecord(line, LoadEnd::Format::kIntelHex);
      if (!whole) return Fail("Program load file checksum error. ", kErrorIcon);
      if (!Placed(placed, whole)) return false;
      image.Seal(whole);
      return true;
    }
    // Other types, such as the start address records 3 and 5, are skipped without a checksum test.
    if (type != 0 && type != 2 && type != 4) continue;
    unsigned sum = count + type, b = 0, offset = 0;
    for (std::size_t pos : {std::size_t{3}, std::size_t{5}}) {
      if (!HexByte(line, pos, b)) return Fail("Program load file checksum error. ", kErrorIcon);
      sum += b;
      offset = offset << 8 | b;
    }
    std::uint8_t data[256];
    for (unsigned i = 0; i < count; ++i) {
      if (!HexByte(line, 9 + 2 * i, b)) return Fail("Program load file checksum error. ", kErrorIcon);
      data[i] = static_cast<std::uint8_t>(b);
      sum += b;
    }
    unsigned check = 0;
    // Sum and checksum must add up to 0 in the low byte. For :020000040800F2 the sum is 0x0E and
    // 0x100 - 0x0E = 0xF2. The outer mask turns 0x100 into 0 when the sum's low byte is already 0.
    if (!HexByte(line, 9 + 2 * count, check) || ((0x100 - (sum & 0xFF)) & 0xFF) != check)
      return Fail("Program load file checksum error. ", kErrorIcon);
    // The image is the data fields one after the other; the addresses
    // (segment and linear base records set the base) place nothing, but
    // two records over one byte are no image of a device. A data record
    // without data adds nothing.
    if (type == 0) {
      placed.Add(std::uint64_t{base} + offset, count);
      image.Write(data, count);
    } else if (count == 2) {
      const std::uint32_t value = support::load_be16(data);
      // A type 4 value of 0x0800 gives base 0x08000000; a type 2 value of 0x1000 gives 0x10000.
      // The base holds for the data records that follow, until the next such record.
      base = type == 4 ? value << 16 : value << 4;
    }
  }
  return NoEndRecord();
}

bool CTivaProcess::ReadImage(const std::string& path, const std::string& name, MemFile& image) {
  std::string raw;
  if (!ReadPackageEntry(path, name, raw)) return false;
  // No entry of that name, or an empty one.
  if (raw.empty()) return Fail("Software package contains no image");
  // The caller's image may already hold data, so growth is measured instead of testing for an
  // empty image.
  const std::size_t before = image.GetLength();
  // s37Image was set by ReadPackageEntry just above, so that call must come first.
  if (!(s37Image ? ReadS3Records(raw, image) : ReadHexRecords(raw, image))) return false;
  // An image without data would be sent as an empty program.
  if (image.GetLength() == before) return Fail("Software package contains no image");
  return true;
}

bool CTivaProcess::LoadPackageFile(const std::string& packagePath, MemFile& image) {
  std::string configText;
  if (!ReadPackageConfig(packagePath, configText)) return false;
  if (!ParseConfig(configText)) return false;
  const std::string name = SelectImageEntry();
  if (name.empty()) return false;
  if (!ReadImage(packagePath, name, image)) return false;
  // The image for the device's own chip is taken later, once the device
  // has refused this one and is stopped: every image the package lists is
  // read and checked now, before anything on the device changes.
  const bool s37 = s37Image;
  // Names are kept in lower case because entries are matched without case. The selected image is
  // already read, so it starts the list, and a name listed twice is read once.
  std::vector<std::string> checked = {Lower(name)};
  for (const ChipImageEntry& entry : config.files) {
    if (std::find(checked.begin(), checked.end(), Lower(entry.fileName)) != checked.end()) continue;
    checked.push_back(Lower(entry.fileName));
    // A fresh target for each image; its content is dropped, as only the success of the reading
    // counts.
    MemFile other;
    if (!ReadImage(packagePath, entry.fileName, other)) return false;
  }
  // Each ReadImage call sets the flag for its own entry, so the value belonging to the returned
  // image is put back.
  s37Image = s37;
  return true;
}

bool CTivaProcess::LoadImageFile(const std::string& packagePath, const std::string& imageName, MemFile& image) {
  return ReadImage(packagePath, imageName, image);
}

// Returns the entry for the chip a device reports, or one with an empty fileName when there is
// none. A single entry that names no chip is the fallback for whatever key is reported, even an
// unknown one.
ChipImageEntry CTivaProcess::FindImageEntry(std::uint32_t chipKey) {
  ChipImageEntry result;
  if (config.files.size() == 1 && config.files[0].chipIdentity.empty()) result = config.files[0];
  std::string chip;
  // Unused slots (0) name no chip: an unread key matches nothing.
  for (const auto& row : kChipKeyTable)
    for (std::uint32_t key : row.keys)
      if (key != 0 && key == chipKey) chip = row.identity;
  // An unknown key must skip the search, or its empty chip text would match entries that name no
  // chip.
  if (!chip.empty()) {
    int matches = 0;
    for (const auto& entry : config.files)
      if (support::equals_no_case(entry.chipIdentity, chip)) {
        result = entry;
        ++matches;
      }
    // Two entries for one chip leave no clear choice, so none is returned.
    if (matches > 1) {
      Fail("Corrupt File.");
      return {};
    }
  }
  return result;
}

std::uint32_t CTivaProcess::ReadChipKey(SdoRequestLink& sdo, std::uint8_t node, bool* answered) {
  std::uint8_t reply[8] = {};
  *answered = sdo.SdoRequest(node, sdo::Upload({0x2105, 0}), reply, true) && reply[0] != 0x80;
  if (!*answered) return 0;
  return support::load_le32(reply + 4);
}

bool CTivaProcess::CheckBoardIdentity(SdoRequestLink& sdo, std::uint8_t node, std::int32_t limit) {
  std::uint8_t reply[8] = {};
  if (!sdo.SdoRequest(node, sdo::Upload({0x2104, 0}), reply, true) || reply[0] == 0x80) return false;
  return (reply[4] ^ reply[6]) == 0xFF && (reply[5] ^ reply[7]) == 0xFF && reply[4] <= limit;
}

bool CTivaProcess::ConfirmChipFamily(SdoRequestLink& sdo, std::uint8_t node, const std::string& chipIdentity) {
  const std::string chip = Lower(chipIdentity);
  std::uint32_t value;
  if (chip.find("tiva") != std::string::npos || chip.empty())
    value = kTivaConfirmation;
  else if (chip.find("nxp") != std::string::npos)
    value = kNxpConfirmation;
  else
    return false;
  std::uint8_t reply[8] = {};
  return sdo.SdoRequest(node, sdo::Download({0x2106, 0}, value), reply, sdo.ConfirmationAnswered());
}

bool CTivaProcess::CheckImage(SdoRequestLink& sdo, std::string& imageName, std::uint8_t node, bool plainFile) {
  // For a plain file these defaults stay: only board number 0 passes, and the empty chip is
  // confirmed as Tiva.
  std::int32_t limit = 0;
  std::string chip;
  if (!plainFile) {
    bool answered = false;
    const std::uint32_t key = ReadChipKey(sdo, node, &answered);
    // Without an answer the entry stays empty, and the test on its file name refuses the device.
    const ChipImageEntry entry = answered ? FindImageEntry(key) : ChipImageEntry{};
    if (entry.fileName.empty()) return Fail("Attempted to load incompatible device. Download failed.");
    // Set before the remaining checks, so the caller's name may have changed even when the result
    // is false.
    imageName = entry.fileName;
    limit = entry.maxBoardIdentity;
    chip = entry.chipIdentity;
  }
  if (!CheckBoardIdentity(sdo, node, limit)) return Fail("Software not compatible with device. Download failed.");
  // The confirmation is the only write among the three requests and comes last, so a device that
  // fails an earlier check is never sent it.
  if (!ConfirmChipFamily(sdo, node, chip)) return Fail("Incompatible Software Selected.");
  return true;
}

bool CTivaProcess::CheckDeviceImage(std::string& imageName, std::uint8_t node, bool plainFile) {
  // The link must be set beforehand; without one the device is refused.
  if (link == nullptr) return Fail("Attempted to load incompatible device. Download failed.");
  return CheckImage(*link, imageName, node, plainFile);
}

bool CTivaProcess::CheckNodeImage(std::string& imageName, const std::uint8_t* deviceRecord, bool plainFile) {
  MailboxSdoLink mailboxLink;
  mailboxLink.clock = mailboxClock;
  const bool ok = CheckImage(mailboxLink, imageName, deviceRecord[0], plainFile);
  // Copied whether or not the check passed, so the last mailbox reply remains available after the
  // local link is gone.
  std::memcpy(mailboxReply, mailboxLink.mailboxReply, sizeof mailboxReply);
  return ok;
}

bool MailboxSdoLink::SdoRequest(std::uint8_t node, const sdo::Request& request, std::uint8_t (&reply)[8],
                                bool waitReply) {
  const std::uint16_t M = g_vmMailboxAddress;
  const unsigned id = 0x600u + node;
  std::uint8_t frame[10];
  frame[0] = static_cast<std::uint8_t>(id >> 3);
  frame[1] = static_cast<std::uint8_t>((id & 0x07) << 5 | 8);
  std::memcpy(frame + 2, request.Bytes(), 8);
  const bool sent = g_pErgIf->WriteBytes(static_cast<std::uint16_t>(M + mailbox::kRequest), frame, 10) &&
                    g_pErgIf->WriteByte(M, mailbox::kSend);
  if (!waitReply) {
    LinkSleep(100);
    return g_pErgIf->WriteByte(static_cast<std::uint16_t>(M + mailbox::kStatus), 0) && sent;
  }
  if (!sent) return false;
  const bool answered = mailbox::WaitReply(mailboxReply, mailbox::kLongReplyTimeoutMs, clock);
  std::memcpy(reply, mailboxReply + 2, 8);
  // An abort is an answer; the caller reads its first byte.
  return answered || mailboxReply[2] == 0x80;
}
