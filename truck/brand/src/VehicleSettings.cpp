/*
 * Builds the text of settings reports and writes them to disk. The text functions lay rows out in
 * padded columns with CRLF line ends, the file name functions join a checked name part to a
 * zero-padded serial number, and WriteReportFile stores finished text through a temporary file. An
 * empty file name means the name part was refused, so callers must test for it before building a
 * path.
 */
#include "truck/brand/VehicleSettings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Pads but never cuts: a text that fills the width or exceeds it gets no space after it, and width
// 0 adds just the text.
void pad(std::string& out, const std::string& text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void rows(std::string& out, const std::vector<VehicleSettings::Row>& list, std::size_t valueWidth) {
  for (const auto& r : list) {
    pad(out, r.name, 30);
    for (std::size_t i = 0; i < r.values.size(); ++i) pad(out, r.values[i], valueWidth);
    out += "\r\n";
  }
}

}  // namespace

// Letting through no slash, backslash or colon keeps the part from naming another folder or drive.
bool IsSafeFileNamePart(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string VehicleSettingsText(const VehicleSettings& s) {
  std::string out;
  rows(out, s.general, 0);
  out += "\r\n";
  rows(out, s.devices, 0);
  out += "\r\n";
  rows(out, s.meters, 0);
  out += "\r\n";
  pad(out, "Truck configuration items", 30);
  pad(out, "L Value", 20);
  pad(out, "P Value", 20);
  pad(out, "H Value", 20);
  out += "\r\n\r\n";
  rows(out, s.traction, 20);
  rows(out, s.lift, 20);
  out += "\r\n";
  return out;
}

std::string VehicleSettingsFileName(const std::string& variant, int serialNumber) {
  if (!IsSafeFileNamePart(variant)) return {};
  char serial[16];
  // Serial 42 becomes 00042; longer numbers keep all their digits, and 16 bytes hold any 32-bit
  // int with its sign.
  std::snprintf(serial, sizeof serial, "%05d", serialNumber);
  return variant + serial + ".cfg";
}

std::string VehicleSettingsFolder(const std::string& settingsFolder, const std::string& modelCode) {
  return (std::filesystem::path(settingsFolder) / ("Model" + modelCode)).string();
}

bool WriteVehicleSettingsFile(const std::string& path, const VehicleSettings& s, std::string* message) {
  return WriteReportFile(path, VehicleSettingsText(s), message);
}

std::string AmpSettingsText(const std::vector<AmpSettingsRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    pad(out, r.name, 30);
    out += r.value + "\r\n";
  }
  return out + "\r\n";
}

std::string AmpSettingsFileName(const std::string& softwareVersion, int serialNumber) {
  if (!IsSafeFileNamePart(softwareVersion)) return {};
  char serial[16];
  std::snprintf(serial, sizeof serial, "%05d", serialNumber);
  return softwareVersion + serial + ".amp";
}

bool WriteReportFile(const std::string& path, const std::string& text, std::string* message) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path temp = target;
  // The temporary file sits in the target's folder, so the rename needs no move across file
  // systems and an old report stays until the new one is complete.
  temp += ".new";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) {
      *message = "File could not be opened.";
      return false;
    }
    f.write(text.data(), std::streamsize(text.size()));
    // Closing flushes the buffer, so a full disk may show up only here; the test has to follow the
    // close.
    f.close();
    if (!f) {
      std::error_code ec;
      fs::remove(temp, ec);
      *message = "File could not be written.";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);  // replaces a read-only file too: its folder is what counts
  if (ec) {
    fs::remove(temp, ec);
    *message = "File could not be written.";
    return false;
  }
  return true;
}
