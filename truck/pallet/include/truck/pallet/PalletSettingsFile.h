// The pallet truck's two settings files: the readable settings report
// (.cfg, only written) and the parameter transfer file (.xcfg) that carries
// a truck's settings from a generation 1 to a generation 2 vehicle manager,
// matched by model and serial number and protected by a CRC-32. Both are
// text with CR LF line ends. The setup dialog fills the records from its
// controls and lists; this unit formats, parses and checks them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "truck/pallet/PalletTruckInfo.h"

namespace pallet {

using NameValue = std::pair<std::string, std::string>;

struct PalletDriverBlock {
  std::string number;  // "1" to "10"
  std::vector<NameValue> values;
};

// The transfer file's content (what an import reads; texts as written).
struct PalletParamExport {
  std::string serial;  // "%d"
  std::string model;   // the model combo text
  std::string year;    // "%d"
  std::string access;  // the access mode text
  std::vector<PalletDriverBlock> drivers;
  std::vector<NameValue> truck;
  std::string meterShown;
  std::vector<NameValue> meters;
};

constexpr std::size_t kMaxDriverBlocks = 10;

// CRC-32 (zlib's, from 0) of the fields joined without separators.
std::uint32_t ExportChecksum(const PalletParamExport& data);
// The whole file, its CRC-32 first.
std::string FormatTransferFile(const PalletParamExport& data);
// Reads a file's lines back. False when the first line is not an unsigned
// decimal, a section does not end with its "next"/"break" line, or there are
// more than ten driver blocks.
bool ParseTransferFile(const std::string& content, PalletParamExport& data, std::uint32_t& crc);
// The import is taken when the CRC-32 is the content's and the file is this
// truck's: serial number, model text and year.
bool TransferFileMatches(const PalletParamExport& data, std::uint32_t crc, std::uint32_t serial,
                         const std::string& model, int year);

// The settings report.
struct PalletReport {
  std::string dateTime;  // "%m/%d/%Y %H:%M:%S"
  std::string serialText, modelText;
  std::string customer, technician, company, notes;
  std::string access;
  std::vector<std::vector<NameValue>> drivers;  // per driver column in use
  std::vector<NameValue> truck;
  std::string meterShown;
  std::vector<NameValue> meters;
  std::vector<ErrorLogEntry> errors;  // empty slots are skipped
};
std::string FormatReport(const PalletReport& report);
// "Model905B" style folder name and "905B00042.cfg" style file name.
std::string ReportFolderName(const std::string& modelText);
std::string ReportFileName(const std::string& modelText, const std::string& serialText);
// "<model><serial>.xcfg"
std::string TransferFileName(const std::string& modelCombo, std::uint32_t serial);

// Writes the content to a new file beside the path and moves it into place,
// so that a failed write leaves an existing file as it was. A read-only
// file is replaced. False when the new file cannot be written.
bool ReplaceFile(const std::string& path, const std::string& content);

}  // namespace pallet
