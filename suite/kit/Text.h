// The suite's 8-bit texts (section names, log lines, file texts) are UTF-8;
// a text that is not valid UTF-8 is taken byte by byte as Latin-1, so that it
// never turns into an empty string on the screen.
#pragma once

#include <wx/string.h>

#include <string>

wxString fromNarrow(const std::string& text);
// A register field's text read as a hexadecimal byte; an empty text (or one
// that is not hexadecimal) reads as 0, a longer number as its low byte.
unsigned char hexByte(const wxString& text);

inline std::string toNarrow(const wxString& text) { return text.utf8_string(); }
