#include "truck/DeviceImage.h"

#include <algorithm>

#include "truck/LinkGlobals.h"

namespace {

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
    if (m_limit == 0)
        for (const Area& a : m_map)
            m_limit += a.end - a.first;
}

DeviceImage DeviceImage::Plain(std::uint64_t limit)
{
    DeviceImage image({}, limit);
    image.m_plain = true;
    return image;
}

DeviceImage DeviceImage::AnyAddress(std::uint64_t limit) { return DeviceImage({{0, std::uint64_t{1} << 32}}, limit); }

bool DeviceImage::AcceptPlain(std::uint64_t bytes, std::uint64_t limit)
{
    DeviceImage image = Plain(limit);
    image.Append(bytes);
    return image.Accept();
}

void DeviceImage::Add(std::uint64_t address, std::uint64_t count)
{
    if (count == 0)
        return;
    m_spans.push_back({address, address + count});
    m_bytes += count;
    m_next = address + count;
}

DeviceImage::Fault DeviceImage::Check() const
{
    if (m_bytes == 0)
        return Fault::kNoData;
    if (!m_plain) {
        for (const Area& s : m_spans) {
            // The areas are sorted and apart: the one that could hold the
            // span is the last that starts at or below it.
            auto it = std::upper_bound(m_map.begin(), m_map.end(), s.first,
                                       [](std::uint64_t at, const Area& a) { return at < a.first; });
            if (it == m_map.begin() || std::prev(it)->end < s.end)
                return Fault::kOutside;
        }
        std::vector<Area> sorted = m_spans;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i].first < sorted[i - 1].end)
                return Fault::kOverlap;
    }
    if (m_bytes > m_limit)
        return Fault::kTooLarge;
    return Fault::kNone;
}

bool DeviceImage::Accept() const
{
    const Fault fault = Check();
    if (fault == Fault::kNone)
        return true;
    LinkMessageBox(FaultText(fault), LINK_MB_ICONSTOP);
    return false;
}

const char* DeviceImage::FaultText(Fault fault)
{
    switch (fault) {
    case Fault::kNone: return "";
    case Fault::kNoData: return "The software load file holds no software.";
    case Fault::kOutside: return "The software does not appear to be for this truck.";
    case Fault::kOverlap: return "The software load file gives some bytes twice.";
    case Fault::kTooLarge: return "The software load file is larger than the device can hold.";
    }
    return "";
}
