// Escapes of text for the web and XML texts the sessions and providers write:
// percent-encoding and the XML predefined entities.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Every byte but the unreserved characters of RFC 3986 (ASCII letters and
// digits, "-", ".", "_", "~") and those of keep as "%XX" with upper-case hex
// digits: a path segment, a path (keep "/"), or a form name or value where a
// blank may be "%20".
std::string percent_encode(std::string_view text, std::string_view keep = {});

// Character data and attribute values: "&", "<", ">", '"' and "'" replaced by
// the five predefined entities; every other byte as it is.
std::string xml_escape(std::string_view text);

} // namespace support
