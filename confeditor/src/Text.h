// Text helpers of the configuration editor (8-bit texts; names compare
// without regard to case in the ASCII letters).
#pragma once

#include <string>
#include <vector>

namespace confeditor
{

int compareNoCase(const std::string& a, const std::string& b);
inline bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}
// The lines of text split at LF, empty lines left out.
std::vector<std::string> splitLines(const std::string& text);
// text cut at every sep, empty pieces kept.
std::vector<std::string> splitAt(const std::string& text, char sep);
// text without white space at either end.
std::string strip(const std::string& text);
// text without blanks at its end.
std::string stripTrailing(const std::string& text);

} // namespace confeditor
