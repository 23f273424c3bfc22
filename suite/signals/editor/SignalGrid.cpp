/*
 * Maps between pixels, the 64 numbered bit windows and a signal's start and length, and works out
 * what a drag makes of a position. Border strips and drags treat a signal as a run of windows from
 * its start window down to its last, whatever the byte order. Hit and overlap tests do the same
 * for Motorola fields but go through the decoder's own cells for Intel ones. The functions keep no
 * state: each takes a position and returns a new value, and an empty optional means that the drag
 * step changed nothing.
 */
#include "suite/signals/editor/SignalGrid.h"

#include <algorithm>

#include "signals/Signal.h"

namespace signalgrid {

// The first column and the first row of cells are headings, so points there give kNoCell.
uint8_t Geometry::windowNumber(int x, int y) const
{
    const int cw = cellWidth(), ch = cellHeight();
    // A window under 9 pixels wide or high has cells of size 0, which would divide by zero below.
    if (cw <= 0 || ch <= 0 || x < cw || y < ch)
        return kNoCell;
    // The clamp hands the leftover pixels to the last column: at width 100 a cell is 11 wide, and
    // x = 99 gives 99 / 11 - 1 = 8, taken back to 7.
    const int column = std::min(x / cw - 1, 7);
    const int row = std::min(y / ch - 1, 7);
    return static_cast<uint8_t>(row * 8 + column);
}

// Byte 2, bit 3 is window 8 + 7 - 3 = 12. Bits count down from left to right while windows count
// up, hence the subtraction.
int windowOf(int startByte, int startBit) { return (startByte - 1) * 8 + 7 - startBit; }

int startWindow(const Position& p) { return p.startByte * 8 - p.startBit - 1; }

// Byte 2, bit 3 with length 6 runs from window 12 down to 7. The result is negative when the
// signal is longer than the windows up to its start: byte 1, bit 0 with length 10 gives -2.
int lastWindow(const Position& p) { return startWindow(p) - p.length + 1; }

// Inverse of startWindow: window 12 gives byte 2, bit 3. The window must be 0 to 63; 64 would give
// byte 9. Byte order is kept along with the length.
Position withStart(Position p, int window)
{
    p.startByte = static_cast<uint8_t>(window / 8 + 1);
    p.startBit = static_cast<uint8_t>(7 - window % 8);
    return p;
}

// For a last window of -2 the column is 6 and the row -1, so the left corner lies at the top of
// the heading row. Plain % and / round towards zero and would give column -2 and row 0.
Borders bordersOf(const Position& p, const Geometry& g)
{
    const int cw = g.cellWidth(), ch = g.cellHeight();
    const int last = lastWindow(p);
    Borders b;
    // A last window above byte 1 (a signal running off the grid) still
    // gives a corner, outside the data area, as the division gives it.
    const int lastColumn = ((last % 8) + 8) % 8;
    const int lastRow = last >= 0 ? last / 8 : (last - 7) / 8;
    b.leftX = (lastColumn + 1) * cw;
    b.leftY = (lastRow + 1) * ch;
    // Bit k sits in data column 7 - k, and the heading column adds one cell, so its right edge is
    // at (9 - k) cells. Bit 0 and byte 8 end at the window's edge instead, because their cells
    // include the leftover pixels.
    b.rightX = p.startBit == 0 ? g.width : (9 - p.startBit) * cw;
    b.rightY = p.startByte > 7 ? g.height : (p.startByte + 1) * ch;
    return b;
}

// Each strip is 4 pixels wide and lies inside the signal's corner cell. The y range is that of the
// whole signal, so with several rows a strip runs through all of them.
bool isAtBorder(const Borders& b, int x, int y, Border which)
{
    const bool rows = y >= b.leftY && y <= b.rightY;
    if (which != Border::Right && rows && x >= b.leftX && x <= b.leftX + 3)
        return true;
    return which != Border::Left && rows && x >= b.rightX - 3 && x <= b.rightX;
}

std::vector<int> cellsOf(const Position& p)
{
    std::vector<int> cells;
    for (int i = 0; i < p.length; ++i) {
        int byte = 0, bit = 0;
        // The byte that comes back counts from 0, unlike Position::startByte, so no 1 is
        // subtracted when the window is formed.
        if (tarnix::signals::bitPosition(!p.intel, p.startByte, p.startBit, p.length, i, &byte, &bit))
            cells.push_back(byte * 8 + 7 - bit);
    }
    return cells;
}

uint64_t cellMask(const Position& p)
{
    // The shifted 1 must be 64 bits wide, as windows reach 63. cellsOf leaves out bits beyond the
    // 8 bytes, which keeps the shift count in range.
    uint64_t mask = 0;
    for (int w : cellsOf(p))
        mask |= uint64_t(1) << w;
    return mask;
}

bool covers(const Position& p, int window)
{
    // The bounds test comes before the shift because kNoCell is 64, and shifting a 64-bit value by
    // 64 is undefined. The Motorola branch needs no such test: a start window is at most 63.
    if (p.intel)
        return window >= 0 && window < 64 && (cellMask(p) >> window & 1);
    return lastWindow(p) <= window && window <= startWindow(p);
}

bool overlap(const Position& a, const Position& b)
{
    // The decoder reads an Intel field on other windows than the run below
    // its start window: such fields are compared by the cells they cover.
    if (a.intel || b.intel)
        return (cellMask(a) & cellMask(b)) != 0;
    // Two runs overlap when each begins no later than the other ends. Windows 4 to 7 and 8 to 11
    // only touch: 8 <= 7 is false.
    return lastWindow(a) <= startWindow(b) && lastWindow(b) <= startWindow(a);
}

std::string overlapLines(const std::vector<Named>& signals)
{
    // Stays empty when no pair overlaps, so a caller can test for that before adding a heading.
    std::string out;
    for (size_t i = 0; i < signals.size(); ++i)
        for (size_t j = i + 1; j < signals.size(); ++j)
            if (overlap(signals[i].position, signals[j].position))
                out += "-> " + signals[i].name + " overlaps " + signals[j].name + "\n";
    return out;
}

// With the start at window 12 and length 6, reaching window 3 gives length 10. Past the start the
// length becomes 1, and beyond 32 bits it stops at 32. kNoCell counts as past the start, so w
// should be a data cell.
std::optional<Position> dragLeftBorder(const Position& p, int w)
{
    const int S = startWindow(p), L = lastWindow(p), n = p.length;
    Position out = p;
    if (w > S) {
        if (n <= 1)
            return std::nullopt;
        out.length = 1;
    } else if (w == L) {
        return std::nullopt;
    } else if (S - w + 1 <= 32) {
        out.length = static_cast<uint8_t>(S - w + 1);
    } else if (n < 32) {
        out.length = 32;
    } else {
        return std::nullopt;
    }
    return out == p ? std::nullopt : std::optional<Position>(out);
}

// Start and length change together so that the last window holds still. From start 12, length 6
// (last window 7), reaching 20 gives length 14 and reaching 10 gives length 4; both still end at
// 7. w must be 0 to 63, since withStart turns it into a byte and bit.
std::optional<Position> dragRightBorder(const Position& p, int w)
{
    const int S = startWindow(p), L = lastWindow(p), n = p.length;
    Position out = p;
    if (w < L) {
        if (n < 2)
            return std::nullopt;
        out = withStart(p, L);
        out.length = 1;
    } else if (w < S) {
        out = withStart(p, w);
        out.length = static_cast<uint8_t>(n - (S - w));
    } else if (w == S) {
        return std::nullopt;
    } else if (n + (w - S) <= 32) {
        out = withStart(p, w);
        out.length = static_cast<uint8_t>(n + (w - S));
    } else if (n < 32) {
        // The 32-bit limit stops the start 31 windows above the last one, short of the pointer.
        out = withStart(p, L + 31);
        out.length = 32;
    } else {
        return std::nullopt;
    }
    return out == p ? std::nullopt : std::optional<Position>(out);
}

// A move that would leave the grid stops at its edge and keeps the length. With start 12, length
// 6, going from anchor 10 to window 1 would put the last window at -2, so the start becomes 5 and
// the last window 0.
std::optional<Position> dragMove(const Position& p, int anchor, int w)
{
    const int S = startWindow(p), L = lastWindow(p), n = p.length;
    if (w == anchor)
        return std::nullopt;
    if (w < anchor) {
        const int d = anchor - w;
        if (L - d >= 0)
            return withStart(p, S - d);
        if (L == 0)
            return std::nullopt;
        return withStart(p, n - 1);
    }
    const int d = w - anchor;
    if (S + d <= 63)
        return withStart(p, S + d);
    if (S == 63)
        return std::nullopt;
    // Window 63 is the highest start there is: a start at 60 moved by 5 ends here, not at 65.
    return withStart(p, 63);
}

// The bound is fixed by kColourCount: a surplus name fails to compile, but a missing one leaves a
// null pointer at the end. Change both together.
const char* const kColourNames[kColourCount] = {"AQUAMARINE",
                                                "BLUE",
                                                "BLUE VIOLET",
                                                "BROWN",
                                                "CADET BLUE",
                                                "CORAL",
                                                "CORNFLOWER BLUE",
                                                "CYAN",
                                                "DARK GREY",
                                                "DARK GREEN",
                                                "DARK OLIVE GREEN",
                                                "DARK ORCHID",
                                                "DARK SLATE BLUE",
                                                "DARK SLATE GREY",
                                                "DARK TURQUOISE",
                                                "DIM GREY",
                                                "FIREBRICK",
                                                "FOREST GREEN",
                                                "GOLD",
                                                "GOLDENROD",
                                                "GREY",
                                                "GREEN",
                                                "GREEN YELLOW",
                                                "INDIAN RED",
                                                "KHAKI",
                                                "LIGHT BLUE",
                                                "LIGHT GREY",
                                                "LIGHT STEEL BLUE",
                                                "LIME GREEN",
                                                "MAGENTA",
                                                "MAROON",
                                                "MEDIUM AQUAMARINE",
                                                "MEDIUM BLUE",
                                                "MEDIUM FOREST GREEN",
                                                "MEDIUM GOLDENROD",
                                                "MEDIUM ORCHID",
                                                "MEDIUM SEA GREEN",
                                                "MEDIUM SLATE BLUE",
                                                "MEDIUM SPRING GREEN",
                                                "MEDIUM TURQUOISE",
                                                "MEDIUM VIOLET RED",
                                                "MIDNIGHT BLUE",
                                                "NAVY",
                                                "ORANGE",
                                                "ORANGE RED",
                                                "ORCHID",
                                                "PALE GREEN",
                                                "PINK",
                                                "PLUM",
                                                "PURPLE",
                                                "RED",
                                                "SALMON",
                                                "SEA GREEN",
                                                "SIENNA",
                                                "SKY BLUE",
                                                "SLATE BLUE",
                                                "SPRING GREEN",
                                                "STEEL BLUE",
                                                "TAN",
                                                "THISTLE",
                                                "TURQUOISE",
                                                "VIOLET",
                                                "VIOLET RED",
                                                "WHEAT",
                                                "YELLOW",
                                                "YELLOW GREEN"};

} // namespace signalgrid
