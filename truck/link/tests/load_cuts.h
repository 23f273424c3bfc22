#pragma once
// The ways a record load file arrives cut or with empty parts, for the
// loaders' tables against their simulated devices: made from a whole file,
// each with LF and with CR LF line ends. A cut file must leave the device as
// it was; an empty line or an empty data record neither ends nor splits the
// image, so those files load whole.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace loadcuts {

enum class Format { kSRecord, kIntelHex };

struct Variant {
    std::string what;
    std::string text;
    bool whole; // true: the file is whole and loads the whole image
};

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

inline bool IsData(const std::string& line, Format format)
{
    if (format == Format::kSRecord)
        return line.size() > 2 && line[0] == 'S' && line[1] >= '1' && line[1] <= '3';
    return line.size() >= 11 && line[0] == ':' && line.compare(7, 2, "00") == 0;
}

// A data record without data at the address of the data record line.
inline std::string EmptyRecord(const std::string& line, Format format)
{
    char buf[8];
    unsigned sum = 0;
    std::string out;
    if (format == Format::kSRecord) {
        const int addressBytes = line[1] - '0' + 1;
        const std::string address = line.substr(4, 2 * std::size_t(addressBytes));
        out = "S" + std::string(1, line[1]);
        std::snprintf(buf, sizeof buf, "%02X", addressBytes + 1);
        out += buf;
        out += address;
        sum = unsigned(addressBytes + 1);
        for (std::size_t i = 0; i < address.size(); i += 2)
            sum += unsigned(std::stoul(address.substr(i, 2), nullptr, 16));
        std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
        return out + buf;
    }
    const std::string address = line.substr(3, 4);
    sum = unsigned(std::stoul(address.substr(0, 2), nullptr, 16) + std::stoul(address.substr(2, 2), nullptr, 16));
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return ":00" + address + "00" + buf;
}

inline std::string Join(const std::vector<std::string>& lines, const char* end)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + end;
    return out;
}

// wholeFile: a whole file of two data records at least, whose last record
// is its end record.
inline std::vector<Variant> Variants(const std::string& wholeFile, Format format)
{
    const std::vector<std::string> lines = Lines(wholeFile);
    std::vector<std::size_t> data;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (IsData(lines[i], format))
            data.push_back(i);
    const std::size_t half = data[data.size() / 2]; // the first line of the second half
    const std::vector<std::string> head(lines.begin(), lines.begin() + std::ptrdiff_t(half));
    const std::vector<std::string> noEnd(lines.begin(), lines.end() - 1);
    std::vector<std::string> blank = lines, empty = lines;
    blank.insert(blank.begin() + std::ptrdiff_t(half), "");
    // Right after the data record whose address it repeats.
    const std::size_t before = data[data.size() / 2 - 1];
    empty.insert(empty.begin() + std::ptrdiff_t(before + 1), EmptyRecord(lines[before], format));
    std::vector<Variant> out;
    for (const char* end : {"\n", "\r\n"}) {
        const std::string style = end[0] == '\r' ? ", CR LF" : ", LF";
        const std::string& cutLine = lines[half];
        out.push_back({"cut at a line end" + style, Join(head, end), false});
        out.push_back({"cut inside a record" + style, Join(head, end) + cutLine.substr(0, cutLine.size() / 2), false});
        out.push_back({"no end record" + style, Join(noEnd, end), false});
        out.push_back({"an empty line" + style, Join(blank, end), true});
        out.push_back({"an empty data record" + style, Join(empty, end), true});
        out.push_back({"whole" + style, Join(lines, end), true});
    }
    return out;
}

} // namespace loadcuts
