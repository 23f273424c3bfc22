// A test stands above the floors.
#include "truck/ui/Progress.h"
int commTest() { return progress(); }
