// A unit of the folder.
#include "kvxlib.h"

int KvxOpen(void) { return 0; }
