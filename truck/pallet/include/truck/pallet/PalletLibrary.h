// The software library's names for the pallet trucks: how a file of a model
// folder becomes the label of a version entry and how an entry names its
// file again, for the software dialog of the pallet setup dialog (rows 0 to
// 4: vehicle manager, power amplifier, steer amplifier, platform and tractor
// interface modules), for the second family's software menu and for the
// first family's version chooser. Plain text rules, no file access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pallet {

// --- the pallet software dialog ----------------------------------------------

enum SoftwareRow : int { kRowVm = 0, kRowPowerAmp = 1, kRowSteerAmp = 2, kRowPim = 3, kRowTim = 4 };

// What a row's names depend on: the row, the power amplifier's kind ('F',
// 'E', 'N' or '0') and the vehicle manager's generation (0 unknown, 1, 2).
struct SoftwareKind {
  int row = kRowVm;
  char ampKind = '0';
  int vmGeneration = 0;
  bool fAmp() const { return row == kRowPowerAmp && ampKind == 'F'; }
};

// The device character of a row: '0', '8', '9' or 'C'.
char DeviceChar(int row);
// The load-file mask behind the model code ("0*.s19", "8*.zip", ...).
std::string LoadMask(const SoftwareKind& k);
// The load-file extension with its dot (".s??", ".s37", ".zip", ".bsl", ...).
std::string LoadExtension(const SoftwareKind& k);
// The mask of the development folder ("*.S??", "*.cbf", "C*.bsl", ...).
std::string DevelopmentMask(const SoftwareKind& k);
// Rows that keep upload copies (".trk") in their model folders.
bool HasUploadCopies(const SoftwareKind& k);
// Labels of a model folder's files: main versions, upload copies, packages.
std::string VersionLabel(const SoftwareKind& k, const std::string& fileName);
std::string UploadLabel(const SoftwareKind& k, const std::string& fileName);
std::string PackageLabel(const std::string& fileName);
// The label of a development folder's file: its name without extension.
std::string DevelopmentLabel(const std::string& fileName);

// The selected version's path below the library root's folder, beginning
// with "\" ("\905B80105.trk"), from the entry's label and its folder's
// label; empty for an entry of another folder. modelCode receives the
// model folder's code as a hexadecimal number (0 for the development folder).
std::string VersionPath(const SoftwareKind& k, const std::string& folderLabel, const std::string& label,
                        std::uint16_t& modelCode);
// The text the version edit shows for an entry: the label, with its dots
// removed on a power amplifier of a kind other than F.
std::string SelectedText(const SoftwareKind& k, const std::string& label);
// The install chooser's pattern ("*.s19;*.fsp"); empty for the steer amplifier.
std::string InstallPattern(const SoftwareKind& k);
// The upload copy's name: model text, device character, the version without
// dots and ".trk" (905B, row 1, "01.05" gives 905B80105.trk).
std::string UploadFileName(const std::string& modelText, int row, const std::string& version);

// --- the second family's software menu ---------------------------------------

// The combo entry of a library file of folder code (906C, 916C) for a device
// of prefix and extension (".zip"); none for a file that is not the
// device's or whose name is too short.
std::optional<std::string> Library3710Label(const std::string& code, const std::string& prefix,
                                            const std::string& extension, const std::string& fileName);
// The folder code and the file name of a combo entry, from the model's
// pattern ("9*6C"): "Corlund 01.02" of the TPA gives 906C and 906C801_02.zip.
struct LibraryFile {
  std::string code;
  std::string fileName;
};
LibraryFile Library3710File(const std::string& pattern, const std::string& prefix, const std::string& extension,
                            const std::string& text);

// --- the first family's version chooser --------------------------------------

// The chooser's entry of a library file (90428123.cbf gives "Version 12.3");
// none for a name of five characters or fewer without its extension.
std::optional<std::string> Library3700Label(const std::string& fileName);
// The file name of a chooser entry ("Version 12.4 Upload" gives 90428124.trk).
std::string Library3700File(const std::string& modelKey, const std::string& text);

// A file name of the library's own folder: not empty, no folder separator,
// drive or wildcard, and not "." or ".." (a text typed into a version combo
// must not name a file elsewhere).
bool IsLibraryFileName(const std::string& name);

// --- small text helpers ---------------------------------------------------------
bool EndsWithNoCase(const std::string& s, const std::string& end);
bool StartsWithNoCase(const std::string& s, const std::string& start);
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to);

}  // namespace pallet
