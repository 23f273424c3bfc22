// The unit that gives the tests' folder its paths.
#include "vixDiskLib.h"

int Test() { return Open(); }
