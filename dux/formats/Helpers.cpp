#include "dux/formats/Helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>

std::string format_error(uint32_t code)
{
    char buffer[1024];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0)
        return "Unknown error";
    return text;
}

std::wstring format_error_w(uint32_t code)
{
    std::string narrow = format_error(code);
    return std::wstring(narrow.begin(), narrow.end());
}

void FormatWString(std::wstring& out, const wchar_t* format, ...)
{
    wchar_t buffer[4096];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, 4096, format, args);
    va_end(args);
    if (n < 0) {
        // vswprintf reports truncation as an error; keep what it wrote.
        buffer[4095] = L'\0';
        n = static_cast<int>(std::wcslen(buffer));
    }
    out.assign(buffer, static_cast<size_t>(n));
}

bool IsZeroBuffer(const void* data, size_t size)
{
    // Words are tested 64 bytes at a time (the compiler vectorises the OR),
    // then the rest byte by byte; the answer is the same as word by word.
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        uint64_t w[8];
        std::memcpy(w, bytes + i, 64);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
            return false;
    }
    for (; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

std::wstring GetFileNameFromPath(const std::wstring& path)
{
    size_t pos = path.find_last_of(L"/\\");
    return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

std::wstring RemoveExtension(const std::wstring& path)
{
    size_t pos = path.rfind(L'.');
    return pos == std::wstring::npos ? path : path.substr(0, pos);
}

std::wstring MakeUniqueName(const std::wstring& name, const std::vector<std::wstring>& names)
{
    auto taken = [&](const std::wstring& candidate) {
        return std::find(names.begin(), names.end(), candidate) != names.end();
    };
    if (!taken(name))
        return name;
    for (unsigned n = 1;; ++n) {
        std::wstring candidate = name + L"_" + std::to_wstring(n);
        if (!taken(candidate))
            return candidate;
    }
}
