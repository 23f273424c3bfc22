/*
 * Reads bytes as UTF-8, or as ISO 8859-1 when they are not valid UTF-8.
 */
#include "Text.h"

wxString fromNarrow(const std::string& text)
{
    wxString wide = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 returns an empty string for invalid input.
    if (wide.empty() && !text.empty())
        wide = wxString(text.data(), wxConvISO8859_1, text.size());
    return wide;
}
