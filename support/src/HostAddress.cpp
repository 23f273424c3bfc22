/*
 * Reads a host with an optional port from text and writes it back for use in a URL. The parser
 * stores an IPv6 host without its brackets, and the writers put them back whenever the host
 * contains a colon. A port found in the text sets portGiven, which later decides whether the
 * address is written with its port.
 */
#include "support/HostAddress.h"

#include <arpa/inet.h>

namespace support {

namespace {

std::optional<uint16_t> Port(const std::string& digits)
{
    // At most five digits reach stoul, so it can neither throw nor overflow; "0" and "65536" pass
    // here and fail the range test.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(digits);
    if (value < 1 || value > 65535)
        return std::nullopt;
    return uint16_t(value);
}

// An IPv6 address, perhaps with a zone ("fe80::2%eth0").
bool IsIpv6(const std::string& text)
{
    in6_addr bytes;
    // inet_pton knows no zones, so the text is cut at '%'. Without one, find returns npos and
    // substr takes everything.
    return inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &bytes) == 1;
}

} // namespace

std::string HostAddress::UrlHost() const { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

std::string HostAddress::Authority() const { return UrlHost() + ":" + std::to_string(port); }

std::string HostAddress::AuthorityAsGiven() const { return portGiven ? Authority() : UrlHost(); }

std::optional<HostAddress> ParseHostAddress(const std::string& text, uint16_t defaultPort)
{
    HostAddress address;
    address.port = defaultPort;
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        address.host = text.substr(1, close - 1);
        if (!IsIpv6(address.host))
            return std::nullopt;
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            portText = rest.substr(1);
            // "[::1]" keeps the default port, while "[::1]:" counts as given with an empty port
            // and is refused below.
            address.portGiven = true;
        }
    } else if (const size_t colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        // A single colon must separate a port, as an IPv6 address has at least two.
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        address.portGiven = true;
    } else {
        // No colon, or more than one: a bare IPv6 address.
        address.host = text;
        if (colon != std::string::npos && !IsIpv6(text))
            return std::nullopt;
    }
    if (address.host.empty() || address.host.find_first_of("[]/ \t\r\n") != std::string::npos)
        return std::nullopt;
    if (address.portGiven) {
        const auto port = Port(portText);
        if (!port)
            return std::nullopt;
        address.port = *port;
    }
    return address;
}

} // namespace support
