// Reads up the truck's floors.
#include "truck/ui/Progress.h"
int comm() { return progress(); }
