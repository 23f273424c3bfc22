// A unit that reaches another folder's private header by its root path.
#include "platform/win32/src/common.hpp"

int Log() { return Common(); }
