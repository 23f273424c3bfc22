// The reader of an HTTP response (status line, headers, body by length,
// chunks or to the end of the stream) over any source of bytes; the requests
// of winhttp.cpp and the fuzz target use it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

namespace winhttp_internal {

constexpr size_t kMaxHeaderBytes = 1u << 20;
constexpr size_t kMaxBodyBytes = 256u << 20;
// Header lines of one response (the status line not counted).
constexpr size_t kMaxHeaderLines = 256;

// receive: up to size bytes into buffer; 0 at the end of the stream, -1 on
// error (errno set). False with *error set when the response is incomplete,
// malformed or larger than the limits.
// headers, when given, receives the status line and the header lines as received.
bool ReadResponse(const std::function<long(char*, size_t)>& receive, DWORD* status, std::string* body, DWORD* error,
                  std::string* headers = nullptr);

} // namespace winhttp_internal
