// What the reply fuzz targets share: the input as the peer's replies, one
// after another, separated by a line "--".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> SplitReplies(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> replies;
    for (size_t from = 0;;) {
        size_t at = input.find("\n--\n", from);
        replies.push_back(input.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return replies;
        from = at + 4;
    }
}
