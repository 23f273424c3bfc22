/*
 * Scans up to the terminating null and fails at the first character outside the digits, so "0x1F"
 * fails at the x.
 */
#include "suite/kit/HexString.h"

bool valid_hex_string(const char* text)
{
    if (!text)
        return true;
    for (; *text; ++text) {
        const char c = *text;
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
