// The same, written with angle brackets and spaces.
#include <platform/win32/src/common.hpp>

int Log() { return Common(); }
