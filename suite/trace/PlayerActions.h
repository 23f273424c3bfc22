#pragma once
// The trace player's four control states and the table of what each one
// enables, free of the toolkit.

#include <cstdint>

namespace traceplayer {

enum ActionId { NO_FILE = 0, PLAYING = 1, PAUSED = 2, STOPPED = 3 };

// Bytes 0 to 10: enable (1) or disable (0) the control of that column; byte
// 11: the pressed state of play; byte 12: 1 releases loop.
enum ActionColumn {
    COL_STOP = 0,
    COL_TEXT_START,
    COL_TEXT_CURRENT,
    COL_TEXT_STOP,
    COL_DATE_START,
    COL_DATE_CURRENT,
    COL_DATE_STOP,
    COL_OPEN,
    COL_MENU_OPEN,
    COL_PLAY,
    COL_LOOP,
    COL_PLAY_PRESSED,
    COL_RELEASE_LOOP,
    ACTION_COLUMNS
};

inline constexpr uint8_t ActionTable[4][ACTION_COLUMNS] = {
    /* NO_FILE */ {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1},
    /* PLAYING */ {1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0},
    /* PAUSED  */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    /* STOPPED */ {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
};

// The control ids of columns 0 to 10.
inline constexpr int ActionControlIds[11] = {1503, 1506, 1507, 1508, 1509, 1510, 1511, 1501, 1512, 1502, 1504};

} // namespace traceplayer
