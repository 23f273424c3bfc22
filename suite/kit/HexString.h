// The one check of the suite's hexadecimal input fields.
#pragma once

// True when every character is 0 to 9, A to F or a to f; the empty text (and
// a null pointer) is valid.
bool valid_hex_string(const char* text);
