// The HTTP response reader over arbitrary bytes, handed out in pieces of
// varying size.
#include "../src/Response.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0, step = 1;
    auto receive = [&](char* buffer, size_t room) -> long {
        size_t n = std::min({room, size - at, step});
        std::memcpy(buffer, data + at, n);
        at += n;
        step = step * 3 % 4093 + 1;
        return long(n);
    };
    DWORD status = 0, error = 0;
    std::string body;
    winhttp_internal::ReadResponse(receive, &status, &body, &error);
    return 0;
}
