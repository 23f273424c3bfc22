#pragma once
// The bit grid's arithmetic, without a window: cell geometry, window
// numbers, the cells of a signal, its border strips, the overlap test and
// report, and the three drag modes. SignalCtrl is a thin window over it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace signalgrid {

// The window number that stands for no data cell.
constexpr uint8_t kNoCell = 64;

struct Position {
    uint8_t startByte = 1; // 1 to 8
    uint8_t startBit = 0; // 0 to 7
    uint8_t length = 1; // 1 to 32
    // The byte order the decoder reads the field in. A Motorola field (and
    // every field of a crossing-free length) runs from its start window down
    // through consecutive windows; an Intel field that crosses a byte starts
    // (length - 1) / 8 bytes before its start byte and runs forward.
    bool intel = false;
    bool operator==(const Position&) const = default;
};

// 9 x 9 cells of W/9 x H/9; column 8 and row 8 take the pixels left over.
struct Geometry {
    int width;
    int height;
    int cellWidth() const { return width / 9; }
    int cellHeight() const { return height / 9; }
    // The data cell under a point, 0 (byte 1, bit 7) to 63 (byte 8, bit 0), or kNoCell.
    uint8_t windowNumber(int x, int y) const;
};

// Window number of byte b (1..8), bit k (0..7): (b − 1)·8 + 7 − k.
int windowOf(int startByte, int startBit);
// The start window S = B·8 − k − 1 and the last window L = S − n + 1.
int startWindow(const Position& p);
int lastWindow(const Position& p);
// Byte and bit of a window number (the length stays).
Position withStart(Position p, int window);

// Corners of the highlighted signal's border strips: the top-left corner of
// its last cell and the bottom-right corner of its start cell.
struct Borders {
    int leftX, leftY;
    int rightX, rightY;
};
Borders bordersOf(const Position& p, const Geometry& g);
enum class Border : uint8_t { Left = 0, Right = 1, Either = 2 };
bool isAtBorder(const Borders& b, int x, int y, Border which);
bool covers(const Position& p, int window);
// The windows the decoder reads the field from, bit 0 of the mask window 0,
// in the order of the field's bits (least significant first); bits that fall
// outside the 8 bytes are left out.
std::vector<int> cellsOf(const Position& p);
uint64_t cellMask(const Position& p);

bool overlap(const Position& a, const Position& b);

struct Named {
    std::string name;
    Position position;
};
// The list of overlapping pairs, each once and the earlier first, as lines
// "-> A overlaps B\n" (the heading is the caller's).
std::string overlapLines(const std::vector<Named>& signals);

// One drag step: the position after the pointer reached window w, or no
// value when the step changes nothing. Mode 1 drags the left border (the
// start stays), mode 2 the right border (the last cell stays).
std::optional<Position> dragLeftBorder(const Position& p, int w);
std::optional<Position> dragRightBorder(const Position& p, int w);
// Mode 3 moves the whole signal by the travel since the anchor; on a change
// the anchor becomes w.
std::optional<Position> dragMove(const Position& p, int anchor, int w);

// Colour names of the grid's table (66), in order.
extern const char* const kColourNames[];
constexpr int kColourCount = 66;

} // namespace signalgrid
