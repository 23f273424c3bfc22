/*
 * Decides whether software from a load file may go into a device, and reads such files with a size
 * cap. The spans a file fills are gathered with Add, then Accept checks them against the device's
 * areas and byte limit and shows a message on a fault. Acceptance also needs a WholeFile token,
 * which LoadEnd gives when an end record, a record size or an archive entry holds up, and
 * ReadUserFile after a complete read. Without that token the data is refused as partial.
 */
#include "truck/DeviceImage.h"

#include <algorithm>
#include <fstream>

#include "truck/LinkGlobals.h"

namespace {

// Sorts the areas and merges those that touch or overlap, so a span crossing a seam still fits in
// one area: 0x100-0x200 and 0x200-0x300 become 0x100-0x300. The end is exclusive, and empty or
// reversed areas are dropped.
std::vector<DeviceImage::Area> Joined(std::vector<DeviceImage::Area> areas)
{
    std::erase_if(areas, [](const DeviceImage::Area& a) { return a.end <= a.first; });
    std::sort(areas.begin(), areas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DeviceImage::Area> out;
    for (const DeviceImage::Area& a : areas) {
        if (!out.empty() && a.first <= out.back().end)
            out.back().end = std::max(out.back().end, a.end);
        else
            out.push_back(a);
    }
    return out;
}

} // namespace

DeviceImage::DeviceImage(std::vector<Area> map, std::uint64_t limit) : m_map(Joined(std::move(map))), m_limit(limit)
{
    // A limit of 0 means the total size of the areas; as they are already joined, shared bytes
    // count once.
    if (m_limit == 0)
        for (const Area& a : m_map)
            m_limit += a.end - a.first;
}

// For data without addresses: Check leaves out the placement tests. There are no areas to add up,
// so a limit of 0 refuses any data.
DeviceImage DeviceImage::Plain(std::uint64_t limit)
{
    DeviceImage image({}, limit);
    image.m_plain = true;
    return image;
}

DeviceImage DeviceImage::AnyAddress(std::uint64_t limit) { return DeviceImage({{0, std::uint64_t{1} << 32}}, limit); }

bool DeviceImage::AcceptPlain(std::uint64_t bytes, std::uint64_t limit, const std::optional<WholeFile>& whole)
{
    DeviceImage image = Plain(limit);
    image.Append(bytes);
    return image.Accept(whole);
}

// Stores a half-open span: 0x10 bytes at 0x100 give 0x100-0x110. Bytes given twice count twice in
// m_bytes until Check finds the overlap.
void DeviceImage::Add(std::uint64_t address, std::uint64_t count)
{
    if (count == 0)
        return;
    m_spans.push_back({address, address + count});
    m_bytes += count;
    m_next = address + count;
}

// Returns the first fault found, so the order matters: an empty file is reported as holding no
// data, not as incomplete.
DeviceImage::Fault DeviceImage::Check(const std::optional<WholeFile>& whole) const
{
    if (m_bytes == 0)
        return Fault::kNoData;
    if (!whole)
        return Fault::kPartial;
    if (!m_plain) {
        for (const Area& s : m_spans) {
            // The areas are sorted and apart: the one that could hold the
            // span is the last that starts at or below it.
            auto it = std::upper_bound(m_map.begin(), m_map.end(), s.first,
                                       [](std::uint64_t at, const Area& a) { return at < a.first; });
            // With areas at 0x1000 and 0x8000, a span at 0x9000 is held against the second. If
            // begin comes back, the span starts below the first area.
            if (it == m_map.begin() || std::prev(it)->end < s.end)
                return Fault::kOutside;
        }
        std::vector<Area> sorted = m_spans;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Once the spans are sorted, comparing neighbours is enough to find any overlap. Spans
        // that just touch pass.
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i].first < sorted[i - 1].end)
                return Fault::kOverlap;
    }
    if (m_bytes > m_limit)
        return Fault::kTooLarge;
    return Fault::kNone;
}

bool DeviceImage::Accept(const std::optional<WholeFile>& whole) const
{
    const Fault fault = Check(whole);
    if (fault == Fault::kNone)
        return true;
    LinkMessageBox(FaultText(fault), LINK_MB_ICONSTOP);
    return false;
}

const char* DeviceImage::FaultText(Fault fault)
{
    switch (fault) {
    case Fault::kNone: return "";
    case Fault::kPartial: return "The software load file is not complete: it ends before its end record.";
    case Fault::kNoData: return "The software load file holds no software.";
    case Fault::kOutside: return "The software does not appear to be for this truck.";
    case Fault::kOverlap: return "The software load file gives some bytes twice.";
    case Fault::kTooLarge: return "The software load file is larger than the device can hold.";
    }
    return "";
}

// ------------------------------------------------------------ proofs

namespace {

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes after the first character of a record line, two digits each.
bool RecordBytes(const std::string& line, std::size_t from, std::vector<unsigned>& bytes)
{
    // The caller must have checked that the line is at least "from" long, as the subtraction is
    // unsigned.
    if ((line.size() - from) % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = from; i < line.size(); i += 2) {
        const int hi = Nibble(line[i]), lo = Nibble(line[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(unsigned(hi << 4 | lo));
    }
    return true;
}

} // namespace

// Checks the length and checksum as well as the type, so an end record that was cut short does not
// pass as proof of a whole file.
std::optional<WholeFile> LoadEnd::EndRecord(const std::string& raw, Format format)
{
    std::string line = raw;
    // Trailing blanks and a carriage return would upset the exact length checks below.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    std::vector<unsigned> bytes;
    if (format == Format::kSRecord) {
        if (line.size() < 4 || (line[0] != 'S' && line[0] != 's'))
            return std::nullopt;
        const int type = line[1] - '0';
        if (type < 7 || type > 9 || !RecordBytes(line, 2, bytes))
            return std::nullopt;
        const unsigned addressBytes = unsigned(11 - type); // S7 4, S8 3, S9 2
        // The first byte counts those after it. "S9030000FC" holds 4 bytes, and 3 + 1 matches; two
        // address bytes and the checksum need a count of at least 3.
        if (bytes[0] + 1 != bytes.size() || bytes[0] < addressBytes + 1)
            return std::nullopt;
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            sum += bytes[i];
        // The checksum is the complement of the sum: for 03 00 00 it is 0xFC.
        if ((~sum & 0xFF) != bytes.back())
            return std::nullopt;
        return WholeFile();
    }
    // The exact form is ":00000001FF": a colon and five bytes, with no data and type 1.
    if (line.size() != 11 || line[0] != ':' || !RecordBytes(line, 1, bytes))
        return std::nullopt;
    if (bytes[0] != 0 || bytes[3] != 1)
        return std::nullopt;
    const unsigned sum = bytes[0] + bytes[1] + bytes[2] + bytes[3] + bytes[4];
    // All five bytes, checksum included, add up to 0 in the low byte: 01 + FF = 0x100.
    if ((sum & 0xFF) != 0)
        return std::nullopt;
    return WholeFile();
}

// 1000 bytes in records of 16 leave 8 over and are refused. Zero bytes pass here; Check reports
// them as no data.
std::optional<WholeFile> LoadEnd::WholeRecords(std::uint64_t bytes, std::uint64_t recordSize)
{
    if (recordSize == 0 || bytes % recordSize != 0)
        return std::nullopt;
    return WholeFile();
}

std::optional<WholeFile> LoadEnd::ArchiveEntry(std::int64_t read, std::uint64_t stated, bool crcHeld)
{
    // The sign is tested before the cast, which would turn a negative count into a huge one.
    if (read < 0 || std::uint64_t(read) != stated || !crcHeld)
        return std::nullopt;
    return WholeFile();
}

std::optional<WholeFile> LoadEnd::Both(const std::optional<WholeFile>& a, const std::optional<WholeFile>& b)
{
    if (!a || !b)
        return std::nullopt;
    return WholeFile();
}

// ------------------------------------------------------------ the bounded reader

namespace {

// Reads in 64 KiB pieces and checks the limit before each is added, so the buffer does not grow
// past it. A file of exactly the limit is accepted.
template <class Bytes> FileRead ReadBounded(const std::string& path, std::uint64_t limit, Bytes& bytes)
{
    FileRead result;
    bytes.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return result;
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        // The last read usually comes up short and sets the end-of-file state; its bytes still
        // count.
        const std::size_t got = std::size_t(in.gcount());
        if (bytes.size() + got > limit) {
            bytes.clear();
            bytes.shrink_to_fit();
            result.fault = FileRead::Fault::kTooLarge;
            return result;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Reaching the end also stops the loop; bad() tells a real read error from that.
    if (in.bad()) {
        bytes.clear();
        result.fault = FileRead::Fault::kRead;
        return result;
    }
    result.fault = FileRead::Fault::kNone;
    return result;
}

} // namespace

FileRead ReadUserFile(const std::string& path, std::uint64_t limit, std::string& bytes)
{
    FileRead result = ReadBounded(path, limit, bytes);
    // A read that reached the end of the file is itself the proof that the data is whole.
    if (result)
        result.whole = WholeFile();
    return result;
}

FileRead ReadUserFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes)
{
    FileRead result = ReadBounded(path, limit, bytes);
    if (result)
        result.whole = WholeFile();
    return result;
}

std::string FileRead::Text(const std::string& path) const
{
    switch (fault) {
    case Fault::kNone: return "";
    case Fault::kOpen: return "Unable to open file.\n" + path;
    case Fault::kTooLarge: return "The file is larger than any file of its kind: not read.\n" + path;
    case Fault::kRead: return "The file could not be read.\n" + path;
    }
    return "";
}
