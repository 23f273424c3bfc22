// The WMI utility library: the message table of the WMI result codes, read
// through FormatMessageW with FORMAT_MESSAGE_FROM_HMODULE.
#include <wmi/messages.h>

#include <iterator>

namespace {

// The code is the full 32-bit result value, severity and facility bits included.
struct Entry {
    DWORD code;
    const char* text;
};

// Each text ends in a blank that is part of the message, and none has a line end.
const Entry kWmi[] = {
    {0x80041001, "Generic failure "},
    {0x80041002, "Not found "},
    {0x80041003, "Access denied "},
    {0x80041004, "Provider failure "},
    {0x80041005, "Type mismatch "},
    {0x80041006, "Out of memory "},
    {0x80041007, "Invalid context "},
    {0x80041008, "Invalid parameter "},
    {0x80041009, "Resource not available "},
    {0x8004100A, "Critical error "},
    {0x8004100C, "Not supported "},
    {0x8004100E, "Invalid namespace "},
    {0x8004100F, "Invalid object "},
    {0x80041010, "Invalid class "},
    {0x80041016, "Invalid operation "},
    {0x80041017, "Invalid query "},
    {0x80041018, "Invalid query type "},
    {0x80041021, "Invalid syntax "},
    {0x8004102E, "Invalid method "},
    {0x8004102F, "Invalid method Parameter(s) "},
    {0x80041032, "Call cancelled "},
    {0x8004103A, "Invalid object path "},
    {0x80043001, "Timed out "},
};

} // namespace

// Finds exact codes only and returns null for the rest, such as 0x80004005. The text is a static
// literal, so callers must not free it. C linkage and default visibility keep the plain name
// visible outside the library.
extern "C" __attribute__((visibility("default"))) const char* WmiMessageText(DWORD code)
{
    for (const auto& e : kWmi)
        if (e.code == code)
            return e.text;
    return nullptr;
}
