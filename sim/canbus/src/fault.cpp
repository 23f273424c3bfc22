/*
 * Parses a fault option such as info=1.2:abc into an entry of Fault::info keyed by source and
 * kind, and passes such entries to a Bus.
 */
#include <charconv>

#include <canbus/bus.h>

namespace canbus {

namespace {

bool parse_byte(std::string_view text, std::uint8_t& out)
{
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first non-digit, so the end check refuses 1x; an empty text sets ec.
    if (ec != std::errc() || end != text.data() + text.size() || v > 0xFF)
        return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

} // namespace

bool parse_fault(std::string_view text, Fault& fault)
{
    constexpr std::string_view kInfo = "info=";
    if (text.substr(0, kInfo.size()) != kInfo)
        return false;
    text.remove_prefix(kInfo.size());
    const auto dot = text.find('.');
    const auto colon = text.find(':');
    // The first dot and the first colon count: 1.1:7.1 gives source 1, kind 1, text 7.1.
    if (dot == std::string_view::npos || colon == std::string_view::npos || colon < dot)
        return false;
    std::uint8_t source = 0, kind = 0;
    if (!parse_byte(text.substr(0, dot), source) || !parse_byte(text.substr(dot + 1, colon - dot - 1), kind))
        return false;
    fault.info[{source, kind}] = std::string(text.substr(colon + 1));
    return true;
}

void Bus::set_fault(const Fault& fault)
{
    for (const auto& [key, text] : fault.info)
        set_info(key.first, key.second, text);
}

} // namespace canbus
