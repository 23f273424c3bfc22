// A unit of the folder, which may include its own private header.
#include "VmdkFormat.h"

int Parse() { return 0; }
