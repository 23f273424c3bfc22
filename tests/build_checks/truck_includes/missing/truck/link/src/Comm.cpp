// A header that no folder offers.
#include "truck/Comm.h"
#include "truck/Missing.h"

int Send() { return 1; }
