// Standard Base64 (RFC 4648: "+/" alphabet, "=" padding, no line breaks),
// as medium data travels to and from the VirtualBox web service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dux_formats {

std::string Base64Encode(const void* data, size_t size);
// Decodes text, ignoring white space, into at most capacity bytes at out.
// False for a character outside the alphabet, misplaced padding, a length
// that is not a whole number of groups, or more bytes than capacity;
// decoded holds the bytes written.
bool Base64Decode(const std::string& text, void* out, size_t capacity, size_t& decoded);

} // namespace dux_formats
