#include "dux/app/AppIcons.h"

#include <afxwin.h>

#include <functional>
#include <vector>

namespace {

constexpr COLORREF kClear = RGB(255, 255, 255);

// A 16 x 16 icon painted by a rule over the pixel grid.
void Icon(UINT id, const std::function<COLORREF(int x, int y)>& paint)
{
    // Row by row from the top: pixel (x, y) lands at index y * 16 + x, so (3, 2) is entry 35.
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pixels.push_back(paint(x, y));
    mfc::RegisterIcon(id, 16, 16, pixels);
}

// True on the one-pixel outline of a rectangle whose four edges are all inclusive.
bool Border(int x, int y, int l, int t, int r, int b)
{
    return (x == l || x == r) && y >= t && y <= b ? true : (y == t || y == b) && x >= l && x <= r;
}

COLORREF Screen(int x, int y, COLORREF face)
{
    if (Border(x, y, 1, 2, 14, 11))
        return RGB(40, 40, 40);
    if (x > 1 && x < 14 && y > 2 && y < 11)
        return face;
    // The stand, one row high; row 12 stays white and parts it from the screen.
    if (y == 13 && x >= 4 && x <= 11)
        return RGB(40, 40, 40);
    return kClear;
}

COLORREF Folder(int x, int y, bool open)
{
    const COLORREF edge = RGB(150, 110, 20), face = open ? RGB(255, 220, 120) : RGB(240, 190, 60);
    if (y >= 3 && y <= 4 && x >= 1 && x <= 6)
        return edge;
    if (Border(x, y, 1, 5, 14, 13))
        return edge;
    if (x > 1 && x < 14 && y > 5 && y < 13)
        return face;
    return kClear;
}

COLORREF Box(int x, int y, bool ticked)
{
    if (Border(x, y, 2, 2, 13, 13))
        return RGB(60, 60, 60);
    // Two strokes meeting at (7, 11): down from (4, 8), then up to (11, 7).
    if (ticked && ((x - 4 == y - 8 && x >= 4 && x <= 7) || (x + y == 18 && x >= 7 && x <= 11)))
        return RGB(0, 120, 0);
    return x > 2 && x < 13 && y > 2 && y < 13 ? RGB(255, 255, 255) : kClear;
}

} // namespace

void RegisterAppIcons()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Icon(IDI_TREE_HOST, [](int x, int y) {
        // Inside the case, rows 4, 8 and 12 are the darker bars.
        if (Border(x, y, 2, 1, 13, 14))
            return RGB(50, 50, 70);
        if (x > 2 && x < 13 && y > 1 && y < 14)
            return (y % 4 == 0) ? RGB(90, 90, 110) : RGB(170, 175, 190);
        return kClear;
    });
    Icon(IDI_TREE_FILE, [](int x, int y) {
        if (Border(x, y, 3, 1, 12, 14))
            return RGB(90, 90, 90);
        if (x > 3 && x < 12 && y > 1 && y < 14)
            return (y % 3 == 0 && x > 4 && x < 11) ? RGB(150, 150, 150) : RGB(250, 250, 250);
        return kClear;
    });
    Icon(IDI_TREE_VM_RUNNING, [](int x, int y) { return Screen(x, y, RGB(40, 170, 60)); });
    Icon(IDI_TREE_FOLDER, [](int x, int y) { return Folder(x, y, false); });
    Icon(IDI_TREE_FOLDER_OPEN, [](int x, int y) { return Folder(x, y, true); });
    Icon(IDI_TREE_VM, [](int x, int y) { return Screen(x, y, RGB(120, 130, 150)); });
    Icon(IDI_TREE_TICKED, [](int x, int y) { return Box(x, y, true); });
    Icon(IDI_TREE_UNTICKED, [](int x, int y) { return Box(x, y, false); });
}
