// A unit of the folder, which may include its own private header.
#include "common.hpp"
#include "platform/win32/src/common.hpp"

int Open() { return Common(); }
