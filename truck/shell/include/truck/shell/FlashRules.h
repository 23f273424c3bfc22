// The rules of the Program Truck dialog and the library's names: the
// memory-size and no-downgrade rules of a chosen version, the way from a tree
// label back to its file, and the name of an upload copy.
#pragma once

#include <string>
#include <vector>

namespace flashrules {

// The refusal text of the memory-size rules (empty: allowed). Versions are
// compared as text, ordinally.
std::string CheckVersionRules(const std::string& truckModel, const std::string& selectedVersion, int memorySize,
                              const std::string& selectedFolder);
std::string CheckBlankVmRules(const std::string& selectedFolder, const std::string& selectedVersion, int memorySize);
std::string CheckNoDowngradeRule(const std::string& truckModel, int memorySize, const std::string& currentVersion,
                                 const std::string& selectedVersion);

struct LabelFile {
  std::string fileName;  // "\" + name + extension
  std::string version;   // the version digits, or prefix + "??.?" in the development folder
};
LabelFile LabelToFile(const std::string& label, const std::string& folder, const std::string& prefix);

// The text with only letters, digits, '_' and '-' kept: the part of a
// library file name that comes from the truck.
std::string SafeNamePart(const std::string& text);

// The upload copy's name: model + kind + version digits + ".trk"; the name
// keeps only letters, digits, '_' and '-' (the texts come from the truck).
std::string UploadFileName(const std::string& truckModel, char kind, const std::string& currentVersion);

// The names a library file of the version the truck runs has: its load file,
// upload copy or package (the upload copy's name with .s19, .trk or .fsp).
std::vector<std::string> VersionFileNames(const std::string& truckModel, char kind, const std::string& currentVersion);

}  // namespace flashrules
