// A folder the floors do not name.
#include "truck/Comm.h"

int Extra() { return Send(); }
