// Reads the private header through a header of its own folder.
#include "sim/bus/src/Support.h"
int header() { return secret(); }
