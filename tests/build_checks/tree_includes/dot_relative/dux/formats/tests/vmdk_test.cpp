// Spelt relative to the includer, but found along the include paths.
#include "./VmdkFormat.h"

int Test() { return Parse(); }
