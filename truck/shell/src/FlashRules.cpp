/*
 * Decides whether a software version may be loaded into a truck, and converts between tree labels
 * and file names. The rule functions return an empty string to allow a version or the message to
 * show when refusing it. They compare versions as text, so selected versions are expected as bare
 * digits such as "086", the form LabelToFile returns.
 */
#include "truck/shell/FlashRules.h"

#include <algorithm>
#include <cctype>
#include "support/TextCase.h"

namespace flashrules {
namespace {

// From the boundary upwards a version belongs to 512 memory, below it to 256. Boundaries keep
// their leading zero because text comparison needs digits in matching positions.
struct VersionRule {
  const char* model;
  const char* boundary;
};
constexpr VersionRule kVersionRuleTable[] = {{"7C14", "080"}, {"7C22", "150"}, {"6E3B", "100"}};
constexpr const char* kRuleModel = "7C14";
constexpr int kRuleMemory = 512;
// Compared with the current version, which carries prefix and dot, while kRuleMinimum is compared
// with bare digits.
constexpr const char* kRuleThreshold = "VM 08.6";
constexpr const char* kRuleMinimum = "086";

std::string Last4(const std::string& s) { return s.size() > 4 ? s.substr(s.size() - 4) : s; }

std::string Refuse512(const char* boundary) {
  return std::string("Please select version ") + boundary + " or greater for VM(512)";
}
std::string Refuse256(const char* boundary) {
  return std::string("Please select version less than ") + boundary + " for VM(256)";
}

}  // namespace

std::string CheckVersionRules(const std::string& truckModel, const std::string& selectedVersion, int memorySize,
                              const std::string& selectedFolder) {
  // This is the version LabelToFile gives a development file under the "VM " prefix; it holds no
  // digits to compare.
  if (selectedVersion != "VM ??.?") {
    for (const auto& row : kVersionRuleTable) {
      if (truckModel != row.model) continue;
      // For "7C14" with 512, "079" is refused and "080" passes; with 256 it is the other way
      // round.
      if (memorySize == 512 && selectedVersion < row.boundary) return Refuse512(row.boundary);
      if (memorySize == 256 && selectedVersion >= row.boundary) return Refuse256(row.boundary);
    }
  }
  if (truckModel.empty() || truckModel == "FFFF") return CheckBlankVmRules(selectedFolder, selectedVersion, memorySize);
  return {};
}

// The truck reports no usable model here, so the model comes from the folder: "model7C14" is
// checked as "7C14".
std::string CheckBlankVmRules(const std::string& selectedFolder, const std::string& selectedVersion, int memorySize) {
  const std::string model = Last4(selectedFolder);
  for (const auto& row : kVersionRuleTable) {
    if (model != row.model) continue;
    if (memorySize == 256 && selectedVersion >= row.boundary) return Refuse256(row.boundary);
    if (memorySize == 512 && selectedVersion < row.boundary) return Refuse512(row.boundary);
  }
  return {};
}

std::string CheckNoDowngradeRule(const std::string& truckModel, int memorySize, const std::string& currentVersion,
                                 const std::string& selectedVersion) {
  // With "VM 08.7" in a 512 "7C14" truck, "085" is refused and "086" passes.
  if (truckModel == kRuleModel && memorySize == kRuleMemory && currentVersion >= kRuleThreshold &&
      selectedVersion < kRuleMinimum)
    return std::string("Please select version ") + kRuleMinimum + " or greater.";
  return {};
}

LabelFile LabelToFile(const std::string& label, const std::string& folder, const std::string& prefix) {
  if (support::ends_with_no_case(folder, "development")) {
    // Four characters are cut, the space as well as "Pkg".
    if (support::ends_with_no_case(label, "Pkg"))
      return {"\\" + label.substr(0, label.size() - 4) + ".fsp", prefix + "??.?"};
    return {"\\" + label + ".s19", prefix + "??.?"};
  }
  std::string text = label, extension = ".s19";
  if (support::ends_with_no_case(text, "UpLoad")) {
    extension = ".trk";
    text.erase(text.size() - 6);
  } else if (support::ends_with_no_case(text, "Pkg")) {
    extension = ".fsp";
    text.erase(text.size() - 3);
  }
  const char kind = !label.empty() && std::toupper(static_cast<unsigned char>(label[0])) == 'C' ? '1' : '0';
  // Also removes the space left in front of a cut suffix, so "VM 08.6 " becomes "VM086" and the
  // digits "086" follow the two letters.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '.' || c == ' '; }), text.end());
  const std::string digits = text.size() > 2 ? text.substr(2) : std::string();
  return {"\\" + Last4(folder) + kind + digits + extension, digits};
}

std::string UploadFileName(const std::string& truckModel, char kind, const std::string& currentVersion) {
  std::string name = truckModel + kind;
  // Skips the three-character prefix; a shorter version adds nothing to the name.
  if (currentVersion.size() >= 4) name += currentVersion.substr(3);
  // The extension is added afterwards because SafeNamePart removes dots.
  return SafeNamePart(name) + ".trk";
}

std::vector<std::string> VersionFileNames(const std::string& truckModel, char kind, const std::string& currentVersion) {
  std::string stem = UploadFileName(truckModel, kind, currentVersion);
  // Removes the four characters of ".trk" to get the shared stem.
  stem.erase(stem.size() - 4);
  return {stem + ".s19", stem + ".trk", stem + ".fsp"};
}

std::string SafeNamePart(const std::string& text) {
  std::string name = text;
  name.erase(
      std::remove_if(name.begin(), name.end(),
                     [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-'; }),
      name.end());
  return name;
}

}  // namespace flashrules
