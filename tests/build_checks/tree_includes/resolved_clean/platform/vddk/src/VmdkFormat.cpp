// A unit of the folder, which may include its own private header.
#include "VmdkFormat.h"
#include "vixDiskLib.h"

int Parse() { return Open(); }
