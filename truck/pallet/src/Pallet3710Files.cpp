#include "truck/pallet/Pallet3710Files.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include "support/TextCodec.h"
#include <truck/tables/text.h>

#include "truck/pallet/PalletLibrary.h"

namespace pallet3710 {

namespace {

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string Padded(int serial) {
  std::string s = std::to_string(serial);
  if (s.size() < 5) s.insert(0, 5 - s.size(), '0');
  return s;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  return bool(out.flush());
}

}  // namespace

// On false, the rows read before the bad element are still in the vector, so callers must go by
// the result and not by the row count.
bool ParseFaultTable(const std::string& text, std::vector<FaultRow>& rows) {
  rows.clear();
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !(doc.is_array() || doc.is_object())) return false;
  // Iterating a JSON object visits its member values, so a keyed object of rows reads the same as
  // an array and its keys are dropped.
  for (const auto& element : doc) {
    if (!element.is_object()) return false;
    FaultRow row;
    for (const auto& [key, value] : element.items()) {
      // One non-string value rejects the whole table, even under a key that is otherwise ignored.
      if (!value.is_string()) return false;
      const std::string& v = value.get_ref<const std::string&>();
      if (key == "FlashCode") {
        row.flashCode = v;
        row.hasFlashCode = true;
      } else if (key == "CorlundErrorCode") {
        row.errorCode = v;
        row.hasErrorCode = true;
      } else if (key == "CorlundFaultText") {
        row.faultText = v;
      } else if (key == "ObjectIndex") {
        row.objectIndex = v;
      }
    }
    rows.push_back(std::move(row));
  }
  return true;
}

bool ReadFaultTable(const std::string& path, std::vector<FaultRow>& rows) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseFaultTable(text.str(), rows);
}

// Packs "a,b" into one byte, with a in the high half and the low four bits of b below: "3,4" gives
// 3 * 16 + 4 = 52. Without a comma the single number counts as b, so "18" gives 18 & 15 = 2. Text
// that is no number counts as 0.
std::uint8_t FlashCodeKey(const std::string& flashCode) {
  auto number = [](const std::string& s) {
    long v = 0;
    try {
      v = std::stol(s);
    } catch (...) {
      v = 0;
    }
    return v;
  };
  const std::size_t comma = flashCode.find(',');
  const long a = comma == std::string::npos ? 0 : number(flashCode.substr(0, comma));
  const long b = number(comma == std::string::npos ? flashCode : flashCode.substr(comma + 1));
  // Kept to 8 bits: computed without sign, so that a number of any size in
  // the table wraps instead of overflowing.
  return std::uint8_t((static_cast<unsigned long>(a) * 16u + (static_cast<unsigned long>(b) & 15u)) & 0xFFu);
}

std::map<std::uint8_t, std::string> FlashCodeTable(const std::vector<FaultRow>& rows) {
  std::map<std::uint8_t, std::string> table;
  // emplace leaves an existing key alone, so the first row wins when two flash codes share a key.
  for (const FaultRow& r : rows) table.emplace(FlashCodeKey(r.flashCode), r.errorCode);
  return table;
}

// Picks the value for one truck type from text such as "Type12=E205 Type1=E101": type 1 skips the
// match inside Type12 and gives E101. Text without "Type", or without an entry for this type,
// comes back whole.
std::string ChooseTypeCode(const std::string& errorCode, int type) {
  if (errorCode.find("Type") == std::string::npos) return errorCode;
  const std::string key = "Type" + std::to_string(type);
  for (std::size_t at = errorCode.find(key); at != std::string::npos; at = errorCode.find(key, at + 1)) {
    const std::size_t after = at + key.size();
    // "Type1" must not match the start of "Type12".
    if (after < errorCode.size() && errorCode[after] >= '0' && errorCode[after] <= '9') continue;
    const std::size_t eq = errorCode.find('=', after);
    if (eq == std::string::npos) return errorCode;
    const std::size_t end = errorCode.find(' ', eq + 1);
    return errorCode.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  }
  return errorCode;
}

// Maps an entry to an even slot number from 0 to 126: position 5 with k 3 gives 10 - 2 + 6 = 14.
// Position may equal kRingEntries, but k must stay below it.
std::optional<std::uint8_t> RingSlot(std::int64_t position, int k) {
  if (position < 0 || position > kRingEntries || k < 0 || k >= kRingEntries) return std::nullopt;
  const std::int64_t v = 2 * position - 2 + 2 * k;
  // The remainder of a negative number is negative in C++, so 128 is added before the second one:
  // position 0 with k 0 gives -2 and then 126.
  return std::uint8_t(((v % 128) + 128) % 128);
}

// Cuts to one decimal instead of rounding, at 36000 counts to the hour: 7056 gives 0.196000 and
// then 0.1.
std::string CsvHours(int time) {
  std::string s = truck::formatDouble("%f", double(float(time) / 36000.0f));
  const std::size_t dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot + 2);
}

// Rounds to two decimals and then drops the second, so 7056 becomes 0.20 and shows 0.2, where
// CsvHours shows 0.1.
std::string ListHours(int time) {
  std::string s = truck::formatDouble("%.2f", time / 36000.0);
  s.pop_back();
  return s;
}

// Rounds straight to one decimal: 5760 is 0.16 and shows 0.2, where the other two show 0.1.
std::string ExtendedHours(int time) { return truck::formatDouble("%.1f", time / 36000.0); }

std::string ErrorLogFileName(const std::string& kind, const std::string& modelCode, int serial, const std::tm& now) {
  char date[32];
  std::strftime(date, sizeof date, "_%m%d%Y_%H%M", &now);
  return kind + "_" + modelCode + "_" + Padded(serial) + date + ".csv";
}

bool WriteErrorLogCsv(const std::string& path, const std::vector<ErrorLogEntry>& entries) {
  std::string text = "Error Number,Error Code,Activity Hour\r\n";
  int number = 0;
  for (const ErrorLogEntry& e : entries) {
    if (e.errorCode.empty()) continue;
    text += std::to_string(++number) + "," + support::utf8_to_cp1252(e.errorCode) + "," + CsvHours(e.time) + "\r\n";
  }
  return WriteFile(path, text);
}

bool WriteExtendedLogCsv(const std::string& path, const std::vector<ErrorLogEntry>& entries) {
  std::string text =
      "Error Code,Fault Name,TPA Flash Code,Occurrence Count,Most Recent Occurrence,First Occurrence,Fault Type\r\n";
  for (const ErrorLogEntry& e : entries) {
    // Tested before the occurrence count, so an unavailable entry is listed even with a count of
    // 0. Its closing commas give it as many fields as a full row.
    if (e.unavailable) {
      text += support::utf8_to_cp1252(e.errorCode) + "," + support::utf8_to_cp1252(e.faultText) + ",\"" +
              support::utf8_to_cp1252(e.flashCodeText) + "\",unavailable,,,,\r\n";
      continue;
    }
    if (e.occurrences <= 0) continue;
    text += support::utf8_to_cp1252(e.errorCode) + "," + support::utf8_to_cp1252(e.faultText) + ",\"" +
            support::utf8_to_cp1252(e.flashCodeText) + "\"," + std::to_string(e.occurrences) + "," +
            ExtendedHours(e.lastTime) + "," + ExtendedHours(e.time) + "," + std::to_string(e.faultType) + ",\r\n";
  }
  return WriteFile(path, text);
}

// --- the settings report ----------------------------------------------------------

std::string ReportFileName(const std::string& modelCode, int serial) { return modelCode + Padded(serial) + ".cfg"; }

std::string ReportLine(const truck::PalletParamEx& row) {
  std::string name = Trim(row.name ? row.name : "");
  if (name.size() < 35) name.append(35 - name.size(), ' ');
  std::string value;
  if (row.index == 0x20A3) {
    value = Trim(row.help ? row.help : "");
  } else {
    std::string unit = row.unit ? row.unit : "";
    // The unit has its percent sign doubled as in a printf format. It is joined after the
    // trimming, so a leading blank in it survives.
    value = Trim(truck::formatDouble(row.format ? row.format : "", row.value)) + pallet::ReplaceAll(unit, "%%", "%");
  }
  return name + ": " + value;
}

std::string ReportText(const Report3710& r) {
  char date[64];
  std::strftime(date, sizeof date, "%m/%d/%Y %H:%M:%S", &r.now);
  std::string t;
  auto line = [&t](const std::string& s) { t += support::utf8_to_cp1252(s) + "\r\n"; };
  line(std::string("Date - Time: ") + date);
  line("Truck Model: " + r.truckModel);
  line("Serial Number: " + r.serialText);
  line("Software Model: " + r.modelCode);
  line("Customer: " + r.customer);
  line("Technician: " + r.technician);
  line("Company: " + r.company);
  line("Notes: " + r.notes);
  line("");
  line("Truck Software Versions");
  line("TPA: " + r.tpa);
  line("PSU: " + r.psu);
  line("SIC: " + r.sic);
  if (r.cssLine) line(*r.cssLine);
  line("");
  line("Truck Configuration");
  for (const auto& row : r.rows) line(ReportLine(row));
  return t;
}

}  // namespace pallet3710
