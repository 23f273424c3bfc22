// The vehicle settings file (.cfg): the texts of the truck setup dialog's
// five lists in fixed-width columns, CR LF line ends, written only.
#pragma once

#include <string>
#include <vector>

struct VehicleSettings {
  struct Row {
    std::string name;
    std::vector<std::string> values;  // one (general, devices, meters) or three (L, P, H)
  };
  std::vector<Row> general, devices, meters, traction, lift;
};

// The file's text.
std::string VehicleSettingsText(const VehicleSettings& s);

// The default file name: the variant text and the serial number "%05d" with
// ".cfg". The variant comes from the truck: only letters, digits, '.', '_'
// and '-' are taken; any other character gives an empty name (refused).
std::string VehicleSettingsFileName(const std::string& variant, int serialNumber);

// The folder of the file under the settings folder: "Model" and the model code.
std::string VehicleSettingsFolder(const std::string& settingsFolder, const std::string& modelCode);

// Writes the file (a new file moved into place; a read-only file is replaced).
// On failure: the message ("File could not be opened." or "File could not be
// written.") and false; the previous file stays as it was.
bool WriteVehicleSettingsFile(const std::string& path, const VehicleSettings& s, std::string* message);

// A text taken from the truck for a file name: letters, digits, '.', '_' and
// '-' only (not "." or ".."); anything else could name another folder.
bool IsSafeFileNamePart(const std::string& text);

// Writes a report file the program rewrites (a new file moved into place; a
// read-only file is replaced). On failure: the message ("File could not be
// opened." or "File could not be written.") and false; the previous file
// stays as it was.
bool WriteReportFile(const std::string& path, const std::string& text, std::string* message);

// The amplifier settings file (.amp): one line per list row, the name padded
// to 30 characters and the value text, CR LF line ends, then an empty line.
struct AmpSettingsRow {
  std::string name;
  std::string value;
};
std::string AmpSettingsText(const std::vector<AmpSettingsRow>& rows);
// The default name: the amplifier's software version and the serial number
// "%05d" with ".amp"; empty when the version is not a safe name part.
std::string AmpSettingsFileName(const std::string& softwareVersion, int serialNumber);
