// A private header of a folder that keeps them in source/.
#include "Old.h"
int source() { return old(); }
