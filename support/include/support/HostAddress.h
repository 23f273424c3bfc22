// The address of a host as a user gives it: "name", "name:port", "[v6]",
// "[v6]:port" or a bare IPv6 address ("::1", "fe80::2"). One reading for
// every platform client: a port other than the platform's own goes in the
// address, and the platform's own is taken where none is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace support {

struct HostAddress {
    std::string host; // the name or address, without brackets
    uint16_t port = 0;
    bool portGiven = false;

    // The host as a URL holds it ("[v6]" for an IPv6 address).
    std::string UrlHost() const;
    // UrlHost() + ":" + port: the authority of a URL, and the address in messages.
    std::string Authority() const;
    // UrlHost(), with ":" + port only when the address gave one: the authority
    // of a URL whose scheme's own port is the platform's.
    std::string AuthorityAsGiven() const;
};

// Nothing for an empty host, a port that is no decimal number from 1 to
// 65535, an unclosed "[" or text after its "]" that is no ":port".
std::optional<HostAddress> ParseHostAddress(const std::string& text, uint16_t defaultPort);

} // namespace support
