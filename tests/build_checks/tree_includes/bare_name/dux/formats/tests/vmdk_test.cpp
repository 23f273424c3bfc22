// A target exports its src/: a private header reached by its bare name.
#include "VmdkFormat.h"

int Test() { return Parse(); }
