/*
 * Writes and reads the transfer file that carries a truck's parameters, and builds the readable
 * report. FormatTransferFile puts a checksum first and then the values line by line;
 * ParseTransferFile reads the same layout back without judging the checksum, and
 * TransferFileMatches then compares it together with the truck's identity. Both directions rely on
 * the same order of fields and the same "next" and "break" markers, so they have to change
 * together. ReplaceFile puts finished text on disk.
 */
#include "truck/pallet/PalletSettingsFile.h"

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace pallet {

// Runs CRC-32 over the texts joined in file order, without line ends or the "next" and "break"
// markers. Changing the order or adding a field makes files written before fail
// TransferFileMatches.
std::uint32_t ExportChecksum(const PalletParamExport& d) {
  std::string s = d.serial + d.model + d.year + d.access;
  for (const auto& block : d.drivers) {
    s += block.number;
    for (const auto& [name, value] : block.values) s += name + value;
  }
  for (const auto& [name, value] : d.truck) s += name + value;
  s += d.meterShown;
  for (const auto& [name, value] : d.meters) s += name + value;
  return std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

namespace {

void Line(std::string& out, const std::string& s) {
  out += s;
  out += "\r\n";
}

void Pairs(std::string& out, const std::vector<NameValue>& pairs) {
  for (const auto& [name, value] : pairs) {
    Line(out, name);
    Line(out, value);
  }
}

// Hands out the text line by line. Empty lines are kept, because an empty value still takes up its
// line in the file; a final line end does not produce an extra one.
class Lines {
 public:
  explicit Lines(const std::string& s) {
    std::size_t from = 0;
    while (from < s.size()) {
      std::size_t end = s.find('\n', from);
      if (end == std::string::npos) end = s.size();
      std::string line = s.substr(from, end - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      from = end + 1;
    }
  }
  bool Next(std::string& line) {
    if (at_ >= lines_.size()) return false;
    line = lines_[at_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t at_ = 0;
};

// Name/value pairs up to the line `end`.
bool ReadPairs(Lines& lines, const char* end, std::vector<NameValue>& out) {
  std::string name, value;
  while (lines.Next(name)) {
    if (name == end) return true;
    if (!lines.Next(value)) return false;
    out.emplace_back(name, value);
  }
  return false;
}

bool Unsigned32(const std::string& s, std::uint32_t& v) {
  // Ten digits at most keep the 64-bit sum from overflowing; the range test then accepts
  // 4294967295 and refuses 4294967296.
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + std::uint64_t(c - '0');
  }
  if (n > 0xFFFFFFFFull) return false;
  v = std::uint32_t(n);
  return true;
}

}  // namespace

std::string FormatTransferFile(const PalletParamExport& d) {
  std::string out;
  Line(out, std::to_string(ExportChecksum(d)));
  Line(out, d.serial);
  Line(out, d.model);
  Line(out, d.year);
  Line(out, d.access);
  for (const auto& block : d.drivers) {
    Line(out, block.number);
    Pairs(out, block.values);
    Line(out, "next");
  }
  // Closes the list of drivers. With no drivers it follows the access line directly, and the
  // parser takes it where a block number could stand.
  Line(out, "break");
  Pairs(out, d.truck);
  Line(out, "break");
  Line(out, d.meterShown);
  Pairs(out, d.meters);
  Line(out, "break");
  return out;
}

// On false, d may be partly filled. On true the layout is complete, but the file still has to pass
// TransferFileMatches, which needs the crc returned here.
bool ParseTransferFile(const std::string& content, PalletParamExport& d, std::uint32_t& crc) {
  d = PalletParamExport{};
  Lines lines(content);
  std::string first;
  if (!lines.Next(first) || !Unsigned32(first, crc)) return false;
  if (!lines.Next(d.serial) || !lines.Next(d.model) || !lines.Next(d.year) || !lines.Next(d.access)) return false;
  std::string line;
  while (true) {
    if (!lines.Next(line)) return false;
    if (line == "break") break;
    if (d.drivers.size() == kMaxDriverBlocks) return false;
    PalletDriverBlock block;
    block.number = line;
    if (!ReadPairs(lines, "next", block.values)) return false;
    d.drivers.push_back(std::move(block));
  }
  if (!ReadPairs(lines, "break", d.truck)) return false;
  if (!lines.Next(d.meterShown)) return false;
  return ReadPairs(lines, "break", d.meters);
}

// The checksum is computed anew from the parsed values. Serial and year are compared as decimal
// text, so a file with serial "0123" does not match 123.
bool TransferFileMatches(const PalletParamExport& d, std::uint32_t crc, std::uint32_t serial, const std::string& model,
                         int year) {
  return crc == ExportChecksum(d) && d.serial == std::to_string(serial) && d.model == model &&
         d.year == std::to_string(year);
}

// Names are padded to 35 characters so that the values line up: a name of 5 gets 30 spaces. Empty
// error slots are left out.
std::string FormatReport(const PalletReport& r) {
  std::string out;
  auto row = [&out](const NameValue& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-35s", p.first.c_str());
    // A name longer than the field keeps its full length.
    Line(out, (p.first.size() >= 35 ? p.first : std::string(buf)) + p.second);
  };
  Line(out, "Date - Time: " + r.dateTime);
  Line(out, "Serial Number: " + r.serialText);
  Line(out, "Model: " + r.modelText);
  Line(out, "Customer: " + r.customer);
  Line(out, "Technician: " + r.technician);
  Line(out, "Company: " + r.company);
  Line(out, "Notes: " + r.notes);
  Line(out, "");
  Line(out, "Access: " + r.access);
  for (std::size_t n = 0; n < r.drivers.size(); ++n) {
    Line(out, "");
    Line(out, "Driver number " + std::to_string(n + 1));
    for (const auto& p : r.drivers[n]) row(p);
  }
  Line(out, "");
  for (const auto& p : r.truck) row(p);
  Line(out, "");
  Line(out, "");
  Line(out, "Meter Displayed: " + r.meterShown);
  for (const auto& p : r.meters) row(p);
  Line(out, "");
  Line(out, "Error Log");
  Line(out, "Code  Activity Hour");
  for (const auto& e : r.errors) {
    if (EmptyErrorSlot(e.code)) continue;
    Line(out, std::to_string(e.code) + "      " + ActivityTime(e.time));
  }
  return out;
}

std::string ReportFolderName(const std::string& modelText) { return "Model" + modelText; }

std::string ReportFileName(const std::string& modelText, const std::string& serialText) {
  return modelText + serialText + ".cfg";
}

std::string TransferFileName(const std::string& modelCombo, std::uint32_t serial) {
  return modelCombo + std::to_string(serial) + ".xcfg";
}

// The text goes to a ".new" file beside the target, which is renamed over it only when complete,
// so a failed write leaves the old file as it was. The temporary file is removed on failure.
bool ReplaceFile(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  const std::string fresh = path + ".new";
  {
    // Binary mode keeps the CR LF pairs as they are; text mode on Windows would write a second CR.
    // The enclosing block closes the stream before the rename, which Windows may refuse for an
    // open file.
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    // Flushing first brings out write errors, such as a full disk, that would otherwise stay in
    // the buffer unseen.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(fresh, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(fresh, path, ec);
  if (ec) {
    fs::remove(fresh, ec);
    return false;
  }
  return true;
}

}  // namespace pallet
