#pragma once
// The signal editor's rules that need no window: the display texts of the
// signal's type and source format, the length rule of the length spins,
// default names, the free multiplexer value, the identifier check, the
// limits computed from a field's width, the range check and the texts of
// the number fields.

#include <cstdint>
#include <functional>
#include <string>

#include <wx/string.h>

#include "signals/Message.h"
#include "signals/Signal.h"

namespace signaleditor {

using tarnix::signals::Signal;

// "Unsigned Integer", "Integer", "Double"; every other value "Boolean".
wxString destTypeText(Signal::Type type);
// The reverse; every other text, "Boolean" and "" included, gives 3.
Signal::Type destTypeFromText(const wxString& text);
// "Sign and Magnitude" ... "Floating point (IEEE 754)" for 1 to 4; else "Unsigned".
wxString sourceFormatText(Signal::SourceFormat format);
// The reverse; every other text, "Unsigned" included, gives 0.
Signal::SourceFormat sourceFormatFromText(const wxString& text);

// Upper bound of a length spin for a field starting at this byte (from 1)
// and bit: 8·byte − bit up to byte 4, 32 from byte 5 on.
int maxLength(int startByte, int startBit);

// "prefix" followed by n in decimal ("Device 3"), or "base_n" for copies.
wxString numberedName(const wxString& prefix, unsigned long n);
wxString copyName(const wxString& base, unsigned long n);
// Applies the sibling check until it answers "" (free): each answer that
// is not empty becomes the next candidate ("Muxer 2" -> "Muxer 2_2" -> ...).
wxString uniqueName(wxString candidate, const std::function<wxString(const wxString&)>& check);

// Largest multiplexer value + 1 that a field of this many bits holds (2^L,
// at most 2^32; a stored length above 32 counts as 32).
uint64_t muxValueLimit(unsigned int muxLength);
// The smallest value no list of the message carries (the scan restarts at
// the first list after every hit), and whether it fits the field.
bool freeMuxValue(const tarnix::signals::Message& message, uint64_t* value);

// A message identifier typed as hexadecimal: the whole text a number of
// base 16 and at most 0x1FFFFFFE.
bool parseIdentifier(const wxString& text, unsigned long* value);

// The hex fields' reading: strtoul base 16 into 32 bits, longest prefix,
// nothing valid gives 0.
uint32_t parseHex(const wxString& text);
// A double field's reading: not empty, the whole text used, in range.
bool parseDouble(const wxString& text, double* value);

// Limits of a field of this length and destination type, scaled:
// max = range · factor / divisor + offset, min likewise (0 stays 0 before the offset).
struct Limits {
    double min;
    double max;
};
Limits computedLimits(unsigned int length, Signal::Type type, double factor, double divisor, double offset);

// The range check of a stored signal: the raw maximum that the maximum
// limit needs against what the field's bits hold (64-bit, so 32 bits give
// 4294967295).
struct RangeCheck {
    bool fails;
    uint64_t rangeMaximum;
    double givenMaximum;
};
RangeCheck checkRange(double maxLimit, double offset, double divider, double multiplier, unsigned int length);
// "Invalid signal range: ..." with both numbers.
wxString rangeWarning(const RangeCheck& check);

// The text of a number field: the format ("%.*f" or "%.*e") with the
// value's precision, or, when that text would read back as another value,
// the shortest text of that form that reads back exactly.
wxString numberText(const wxString& format, double value);

// "%8.8X".
wxString hexText(unsigned long value);

} // namespace signaleditor
