// The second pallet family's files: the fault table "json_log.json" that
// translates the traction amplifier's flash codes into error codes and
// names the objects of the fault counters, the error ring's positions, the
// two error-log CSV files and the vehicle settings report (".cfg").
// Plain C++ without windows, so that the fuzz target shares the reader.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <truck/tables/records.h>

namespace pallet3710 {

// One entry of the ring or of the extended log.
struct ErrorLogEntry {
  std::string faultText;
  std::string objectIndexText;
  std::string flashCodeText;
  std::string errorCode;
  int occurrences = 0;
  int lastTime = 0;
  int time = 0;
  int faultType = 0;
  // A fault whose counters the amplifier refused (an abort): no counts.
  bool unavailable = false;
};

// One row of the fault table; a member the row lacks is empty and not "has".
struct FaultRow {
  std::string flashCode, errorCode, faultText, objectIndex;
  bool hasFlashCode = false, hasErrorCode = false;
};

// The table from its text: false when it is no JSON, when its top level is
// neither an array nor an object, or when an element is not an object whose
// members are all strings.
bool ParseFaultTable(const std::string& text, std::vector<FaultRow>& rows);
bool ReadFaultTable(const std::string& path, std::vector<FaultRow>& rows);

// The key of a flash code "a,b": (a * 16 + (b & 15)) & 0xFF; without a comma
// a is 0 and b the whole text.
std::uint8_t FlashCodeKey(const std::string& flashCode);
// The table from key to error code text; the first row of a key wins.
std::map<std::uint8_t, std::string> FlashCodeTable(const std::vector<FaultRow>& rows);
// An error code with alternatives ("Type1=E101 Type2=E102") for a type:
// the code after "Type<type>=" up to the next space; the text itself when
// it names no such type.
std::string ChooseTypeCode(const std::string& errorCode, int type);

// The ring: 64 entries of two objects from 0x4400. The slot (0-127) of the
// k-th entry read from position p: (2p - 2 + 2k) taken modulo 128 into
// 0..127; none for a position outside the ring (below 0 or above 64).
constexpr std::uint16_t kRingObject = 0x4400;
constexpr std::uint16_t kRingPositionObject = 0x44F9;
constexpr int kRingEntries = 64;
std::optional<std::uint8_t> RingSlot(std::int64_t position, int k);

// Hours of a raw time (36000 to the hour), as the files
// and the list show them: the CSV cuts "%f" after its first decimal (12.96
// gives 12.9), the list drops the last character of "%.2f" (12.999 gives
// 13.0), the extended CSV prints one decimal.
std::string CsvHours(int time);
std::string ListHours(int time);
std::string ExtendedHours(int time);

// "ErrorLog_906C_01234_06142024_1345.csv" (kind "ErrorLog" or "ExtendedLog").
std::string ErrorLogFileName(const std::string& kind, const std::string& modelCode, int serial, const std::tm& now);
// The CSV files (ANSI, CR LF); false when the file cannot be created.
bool WriteErrorLogCsv(const std::string& path, const std::vector<ErrorLogEntry>& entries);
bool WriteExtendedLogCsv(const std::string& path, const std::vector<ErrorLogEntry>& entries);

// --- the settings report ----------------------------------------------------------

struct Report3710 {
  std::tm now{};
  std::string truckModel;  // help text of the " Truck Model" row
  std::string serialText, modelCode, customer, technician, company, notes;
  std::string tpa, psu, sic;
  std::optional<std::string> cssLine;  // "CSS: 1.2" or "OCSS: 1.2" while the row is shown
  std::vector<truck::PalletParamEx> rows;
};
// "906C01234.cfg"
std::string ReportFileName(const std::string& modelCode, int serial);
// The report's lines, CR LF ended.
std::string ReportText(const Report3710& report);
// One "Truck Configuration" line without its line end.
std::string ReportLine(const truck::PalletParamEx& row);

}  // namespace pallet3710
