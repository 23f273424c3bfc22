// FormatMessageW over two message tables: the system's (built in) and that
// of a module exporting "WmiMessageText" (libwmiutils.so).
#include <wmi/messages.h>

#include <objbase.h>

#include <cstring>
#include <string>

#include "internal.hpp"

namespace {

// Turns an error code into message text for FormatMessageW. A module's own lookup function is
// asked first when the caller names a module, then the built-in tables, if the flags allow it. The
// tables pair a code with UTF-8 text, which is widened, ended with a line break and copied to the
// caller's buffer. Each failure sets the last error and returns 0.
struct Entry {
    DWORD code;
    const char* text;
};

// Win32 errors; HRESULTs of the Win32 facility are looked up by their low 16 bits.
const Entry kWin32[] = {
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {8, "Not enough memory resources are available to process this command."},
    {14, "Not enough memory resources are available to complete this operation."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {1326, "The user name or password is incorrect."},
    {1722, "The RPC server is unavailable."},
    {1723, "The RPC server is too busy to complete this operation."},
    {1727, "The remote procedure call failed and did not execute."},
};

// Other system codes, by their whole value.
const Entry kSystem[] = {
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80010119, "Security must be initialized before any interfaces are marshalled or unmarshalled. It cannot be "
                 "changed once initialized."},
    {0x80020005, "Type mismatch."},
    {0x8002000A, "Out of present range."},
    {0x8002000B, "Invalid index."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040154, "Class not registered"},
};

// Linear search, first match wins; null means the code is not in the table.
const char* find(const Entry* table, size_t n, DWORD code)
{
    for (size_t i = 0; i < n; ++i)
        if (table[i].code == code)
            return table[i].text;
    return nullptr;
}

const char* systemText(DWORD code)
{
    // 0x80070005 has the Win32 facility in its upper half, so its low half, 5, finds "Access is
    // denied.". A plain 5 finds the same text through the next test.
    if ((code & 0xFFFF0000) == 0x80070000)
        return find(kWin32, std::size(kWin32), code & 0xFFFF);
    if (code < 0x10000)
        return find(kWin32, std::size(kWin32), code);
    return find(kSystem, std::size(kSystem), code);
}

} // namespace

extern "C" DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD, LPWSTR buffer, DWORD size, va_list*)
{
    // Only a buffer supplied by the caller is supported.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = nullptr;
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source) {
        auto proc = reinterpret_cast<WmiMessageTextProc>(GetProcAddress((HMODULE)source, "WmiMessageText"));
        if (proc)
            text = proc(id);
    }
    // Reached with no text when no module was asked, it lacks the export, or it doesn't know the
    // id.
    if (!text && (flags & FORMAT_MESSAGE_FROM_SYSTEM))
        text = systemText(id);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::wstring message = wmi::Widen(text) + L"\r\n";
    // size counts characters and must include the terminator. "Access is denied." has 17, the line
    // break makes 19, so size must be at least 20 and the call returns 19.
    if (message.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, message.c_str(), (message.size() + 1) * sizeof(wchar_t));
    return DWORD(message.size());
}
