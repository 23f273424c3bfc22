// A unit that includes the public header only.
#include "w32/open.h"

int Log() { return Open(); }
