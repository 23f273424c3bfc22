/*
 * Turns 8-bit text into wxString and hexadecimal text into a byte.
 */
#include "suite/kit/Text.h"

wxString fromNarrow(const std::string& text)
{
    wxString wide = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 returns an empty string for invalid input.
    if (wide.empty() && !text.empty())
        wide = wxString(text.data(), wxConvISO8859_1, text.size());
    return wide;
}

unsigned char hexByte(const wxString& text)
{
    unsigned long value = 0;
    if (text.empty() || !text.ToULong(&value, 16))
        return 0;
    // "1F3" reads as F3.
    return static_cast<unsigned char>(value & 0xFF);
}
