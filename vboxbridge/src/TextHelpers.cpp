/*
 * Builds medium folders and names and clears line breaks and tabs from text, with plain string
 * functions that share no state and leave their arguments unchanged.
 */
#include "TextHelpers.h"

#include <charconv>
#include <cstdint>

namespace OracleUtils {

std::string MakeDiskPath(const std::string& folder)
{
    // A host that is not Windows names its folders with "/": joining with
    // "\" there would make one file named "Win\Disks\disk.vdi".
    const char separator = folder.find('\\') != std::string::npos || folder.find('/') == std::string::npos ? '\\' : '/';
    return folder + separator + "Disks" + separator;
}

std::string StripExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetParentFolder(const std::string& path)
{
    // Trailing separators go first, so "C:\VMs\Win\" and "C:\VMs\Win" both give "C:\VMs".
    auto end = path.find_last_not_of("/\\");
    if (end == std::string::npos)
        return {};
    const std::string rest = path.substr(0, end + 1);
    const auto separator = rest.find_last_of("/\\");
    if (separator == std::string::npos)
        return {};
    return rest.substr(0, separator);
}

std::string RemoveCrLfTab(const std::string& text)
{
    // The text between two of them goes in one piece (a line of a reply).
    std::string out;
    out.reserve(text.size());
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char* stop = at;
        while (stop < end && *stop != '\r' && *stop != '\n' && *stop != '\t')
            ++stop;
        out.append(at, size_t(stop - at));
        at = stop + 1;
    }
    return out;
}

std::string MakeUniqueDiskName(const std::vector<std::string>& names, const std::string& base)
{
    // Starts at -1 so that a taken base without any numbered name gets "-0".
    int64_t highest = -1;
    bool taken = false;
    for (const auto& name : names) {
        if (name.compare(0, base.size(), base) != 0 || name.size() < base.size())
            continue;
        if (name.size() == base.size()) {
            taken = true;
            continue;
        }
        const std::string rest = name.substr(base.size());
        if (rest.size() < 2 || rest[0] != '-')
            continue;
        const char* first = rest.data() + 1;
        const char* last = rest.data() + rest.size();
        int32_t value = 0;
        auto [end, error] = std::from_chars(first, last, value);
        // The number must use up the whole rest: "-3x" stops early, a value past 32 bits gives an
        // error, and "--5" would parse as -5, so a second sign is refused.
        if (error != std::errc() || end != last || *first == '-' || *first == '+')
            continue;
        if (value > highest)
            highest = value;
    }
    // Numbered names alone take nothing away: with just "disk-4" present, "disk" itself is free.
    if (!taken)
        return base;
    // highest has 64 bits, so adding 1 does not overflow even after 2147483647.
    return base + "-" + std::to_string(highest + 1);
}

} // namespace OracleUtils
