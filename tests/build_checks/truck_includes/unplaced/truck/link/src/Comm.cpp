// The link itself.
#include "truck/Comm.h"

int Send() { return 1; }
