// The bridge's text helpers: medium paths and names, and the clean-up of the
// Base64 text the service returns.
#pragma once

#include <string>
#include <vector>

namespace OracleUtils {

// folder + separator + "Disks" + separator, with the separator the folder
// itself uses ("\" when it holds one, else "/"); no separator is removed.
std::string MakeDiskPath(const std::string& folder);
// The text before the last "."; a text without "." whole.
std::string StripExtension(const std::string& name);
// Trailing "/" and "\" removed, then the text before the last separator;
// empty when nothing is left or no separator remains.
std::string GetParentFolder(const std::string& path);
// Every carriage return, line feed and tab removed.
std::string RemoveCrLfTab(const std::string& text);
// base when no name equals it, else base + "-" + (highest N of the names
// "base-N" + 1); N counts only when it is all digits and fits 32 bits.
std::string MakeUniqueDiskName(const std::vector<std::string>& names, const std::string& base);

} // namespace OracleUtils
