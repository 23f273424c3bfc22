/*
 * Converts between software file names and the labels offered in the choosers, in both directions,
 * without touching the disk. A model folder's file name is a four-character code, a device
 * character, the version and an extension; label functions cut out the version and dot it, and
 * path functions put the pieces together again. Suffixes on a label stand for upload copies and
 * packages, which have extensions of their own. Each label format therefore has to stay in step
 * with the function that reads it back.
 */
#include "truck/pallet/PalletLibrary.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace pallet {

namespace {

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for negative char values, which bytes above 127
  // can be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string RemoveChar(std::string s, char c) {
  s.erase(std::remove(s.begin(), s.end(), c), s.end());
  return s;
}

std::string InsertDot(std::string s, std::size_t at) {
  // A text shorter than the position stays as it is: at 2, "0123" becomes "01.23" and "1" stays
  // "1". A text of exactly that length gets a trailing dot.
  if (s.size() >= at) s.insert(at, ".");
  return s;
}

// From the sixth character of a model folder's file up to its last ".".
std::string VersionPart(const std::string& fileName) {
  if (fileName.size() <= 5) return {};
  const std::size_t dot = fileName.rfind('.');
  // A dot inside the first five characters does not start an extension here, so the rest is kept
  // whole. Normally "904E80123.cbf" gives "0123".
  if (dot == std::string::npos || dot < 5) return fileName.substr(5);
  return fileName.substr(5, dot - 5);
}

std::string WithoutExtension(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// Asking for more characters than there are gives an empty string instead of letting the unsigned
// subtraction wrap.
std::string DropEnd(const std::string& s, std::size_t n) { return s.substr(0, s.size() >= n ? s.size() - n : 0); }

// A combo entry's suffix gives its file's extension: " Upload" an upload
// copy, "pkg" a package; otherwise the device's own extension.
void SplitSuffix(std::string& text, std::string& extension) {
  if (EndsWithNoCase(text, "Upload")) {
    extension = ".trk";
    // The test above ignores case, but the removal needs " Upload" exactly as both families' label
    // functions append it, leading space included.
    text = ReplaceAll(text, " Upload", "");
  } else if (EndsWithNoCase(text, "pkg")) {
    extension = ".fsp";
    text = DropEnd(text, 3);
  }
}

}  // namespace

bool EndsWithNoCase(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && Lower(s.substr(s.size() - end.size())) == Lower(end);
}

bool StartsWithNoCase(const std::string& s, const std::string& start) {
  return s.size() >= start.size() && Lower(s.substr(0, start.size())) == Lower(start);
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // An empty search text would match at every position and keep the loop from ending as intended.
  if (from.empty()) return s;
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// --- the pallet software dialog ------------------------------------------------

char DeviceChar(int row) {
  // This character stands fifth in a model folder's file name, right after the code, so changing
  // one stops existing files from being matched. Rows not listed share 'C'.
  switch (row) {
    case kRowVm:
      return '0';
    case kRowPowerAmp:
      return '8';
    case kRowSteerAmp:
      return '9';
    default:
      return 'C';
  }
}

std::string LoadExtension(const SoftwareKind& k) {
  switch (k.row) {
    case kRowVm:
      return k.vmGeneration == 2 ? ".s37" : k.vmGeneration == 1 ? ".s19" : ".s??";
    case kRowPowerAmp:
      return k.ampKind == 'F' ? ".zip" : ".cbf";
    case kRowSteerAmp:
      return ".s19";
    default:
      return ".bsl";
  }
}

std::string LoadMask(const SoftwareKind& k) { return std::string(1, DeviceChar(k.row)) + "*" + LoadExtension(k); }

std::string DevelopmentMask(const SoftwareKind& k) {
  if (k.row == kRowVm && k.vmGeneration == 0) return "*.S??";
  if (k.row == kRowPim || k.row == kRowTim) return "C*.bsl";
  // The steer amplifier's development files are its load files, ".s19".
  return "*" + LoadExtension(k);
}

bool HasUploadCopies(const SoftwareKind& k) { return k.row != kRowSteerAmp && !k.fAmp(); }

// The dot's place depends on the device. An F amplifier's "1_2_3" becomes "1.2.3", another power
// amplifier's "0123" becomes "01.23", and an interface module's "102" becomes "1.02". Module
// versions of other lengths stay undotted.
std::string VersionLabel(const SoftwareKind& k, const std::string& fileName) {
  std::string label = VersionPart(fileName);
  if (k.fAmp()) return ReplaceAll(label, "_", ".");
  if (k.row == kRowPowerAmp) return InsertDot(label, 2);
  if (k.row == kRowPim || k.row == kRowTim) {
    if (label.size() == 4) return InsertDot(label, 2);
    if (label.size() == 3) return InsertDot(label, 1);
  }
  return label;
}

std::string UploadLabel(const SoftwareKind& k, const std::string& fileName) {
  std::string label = VersionPart(fileName);
  if (k.row == kRowPowerAmp) label = InsertDot(label, 2);
  // VersionPath recognises this ending without regard to case and strips it again, so the two must
  // change together.
  return label + "UpLoad";
}

std::string PackageLabel(const std::string& fileName) { return VersionPart(fileName) + "pkg"; }

std::string DevelopmentLabel(const std::string& fileName) { return WithoutExtension(fileName); }

std::string SelectedText(const SoftwareKind& k, const std::string& label) {
  // F amplifier labels keep their dots here because VersionPath turns those into underscores;
  // other power amplifier file names have none.
  return k.row == kRowPowerAmp && !k.fAmp() ? RemoveChar(label, '.') : label;
}

// Rebuilds a file's path, relative to the software folder and starting with a backslash, from the
// two chosen labels. Folder "Model 904E" with label "01.23" for a power amplifier that is not F
// gives "\904E80123.cbf" and model code 0x904E. A folder label that fits neither form gives an
// empty path and leaves modelCode untouched.
std::string VersionPath(const SoftwareKind& k, const std::string& folderLabel, const std::string& label,
                        std::uint16_t& modelCode) {
  const std::string text = SelectedText(k, label);
  const std::string d(1, DeviceChar(k.row));
  if (Lower(folderLabel) == "development") {
    modelCode = 0;
    // A development package names its file as listed; so does a load file,
    // whose extension the row gives (".s??" is resolved by the loader).
    if (EndsWithNoCase(label, "pkg")) return "\\" + DropEnd(text, 3) + ".fsp";
    return "\\" + (k.row == kRowPowerAmp ? RemoveChar(text, '.') : text) + LoadExtension(k);
  }
  if (!StartsWithNoCase(folderLabel, "model") || folderLabel.size() < 4) return {};
  const std::string code = folderLabel.substr(folderLabel.size() - 4);
  char* end = nullptr;
  const unsigned long v = std::strtoul(code.c_str(), &end, 16);
  // The code counts only if all its characters were read as hexadecimal; otherwise modelCode is 0,
  // though the path is still built.
  modelCode = end && *end == 0 ? std::uint16_t(v) : 0;
  // Upper-casing first lets one exact replacement remove the suffix however it was written:
  // "0123UpLoad" becomes "0123".
  if (EndsWithNoCase(label, "UpLoad")) return "\\" + code + d + ReplaceAll(Upper(text), "UPLOAD", "") + ".trk";
  if (EndsWithNoCase(label, "pkg")) return "\\" + code + d + ReplaceAll(Upper(text), "PKG", "") + ".fsp";
  std::string path = "\\" + code + d + text;
  // Underscores go in before the extension is appended, so the extension keeps its dot.
  if (k.fAmp()) path = ReplaceAll(path, ".", "_");
  // The interface modules' labels carry a dot their file names do not have.
  if (k.row == kRowPim || k.row == kRowTim) path = "\\" + code + d + RemoveChar(text, '.');
  return path + LoadExtension(k);
}

std::string InstallPattern(const SoftwareKind& k) {
  // The steer amplifier's chooser offers its load files too.
  return "*" + LoadExtension(k) + ";*.fsp";
}

std::string UploadFileName(const std::string& modelText, int row, const std::string& version) {
  // Model "904E", the power amplifier row and version "01.23" give "904E80123.trk", a name that
  // UploadLabel can turn back into a label.
  return modelText + DeviceChar(row) + RemoveChar(version, '.') + ".trk";
}

// --- the second family's software menu -------------------------------------------

std::optional<std::string> Library3710Label(const std::string& code, const std::string& prefix,
                                            const std::string& extension, const std::string& fileName) {
  std::string label = code.rfind("91", 0) == 0 ? "Vornak " : "Corlund ";
  std::string name = Lower(fileName);
  std::string suffix;
  if (std::size_t at = name.find(".trk"); at != std::string::npos) {
    name.erase(at, 4);
    suffix = " Upload";
  } else if (at = name.find(".fsp"); at != std::string::npos) {
    name.erase(at, 4);
    suffix = "pkg";
  } else if (!extension.empty() && EndsWithNoCase(name, extension)) {
    name = DropEnd(name, extension.size());
  } else {
    return std::nullopt;
  }
  // Five characters or fewer hold only the code and device character, so there is no version to
  // show.
  if (name.size() <= 5) return std::nullopt;
  std::string version = name.substr(5);
  version = prefix == "8" ? ReplaceAll(version, "_", ".") : InsertDot(version, 2);
  return label + version + suffix;
}

// Reverses Library3710Label. The label's first word decides the digit that replaces "*" in the
// pattern, and the suffix decides the extension. With pattern "9*5A", the first word that stands
// for 1, version "01.23" and prefix "0", the name starts "915A00123".
LibraryFile Library3710File(const std::string& pattern, const std::string& prefix, const std::string& extension,
                            const std::string& text) {
  std::string t = text, ext = extension;
  // The suffix must go first: the space in " Upload" would otherwise be turned into a second
  // prefix below.
  SplitSuffix(t, ext);
  std::string code = pattern;
  if (text.find("Vornak") != std::string::npos)
    code = ReplaceAll(code, "*", "1");
  else if (text.find("Corlund") != std::string::npos)
    code = ReplaceAll(code, "*", "0");
  const std::size_t space = t.find(' ');
  // The cut keeps the leading space on purpose, because the next line turns it into the device
  // prefix.
  t = space == std::string::npos ? std::string() : t.substr(space);
  t = ReplaceAll(t, " ", prefix);
  t = prefix == "8" ? ReplaceAll(t, ".", "_") : RemoveChar(t, '.');
  return {code, code + t + ext};
}

bool IsLibraryFileName(const std::string& name) {
  // Two dots in a row are refused anywhere in the name, so even "a..b" fails; the next line
  // refuses separators, drive colons and wildcards.
  if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos) return false;
  return name.find_first_of("/\\:*?\"<>|") == std::string::npos;
}

// --- the first family's version chooser ------------------------------------------

std::optional<std::string> Library3700Label(const std::string& fileName) {
  std::string name = Lower(fileName);
  std::string suffix;
  if (EndsWithNoCase(name, ".cbf")) {
    name = DropEnd(name, 4);
  } else if (EndsWithNoCase(name, ".trk")) {
    name = DropEnd(name, 4);
    suffix = " Upload";
  } else if (EndsWithNoCase(name, ".fsp")) {
    name = DropEnd(name, 4);
    suffix = "pkg";
  }
  // An unknown extension is not refused, unlike in Library3710Label; only the length decides.
  // "904E80123.trk" gives "Version 01.23 Upload".
  if (name.size() <= 5) return std::nullopt;
  return "Version " + InsertDot(name.substr(5), 2) + suffix;
}

std::string Library3700File(const std::string& modelKey, const std::string& text) {
  std::string t = text, ext = ".cbf";
  SplitSuffix(t, ext);
  // The word "Version " is exchanged for device character 8, so "Version 01.23 Upload" with key
  // "904E" gives "904E80123.trk".
  t = RemoveChar(ReplaceAll(t, "Version ", "8"), '.');
  return modelKey + t + ext;
}

}  // namespace pallet
