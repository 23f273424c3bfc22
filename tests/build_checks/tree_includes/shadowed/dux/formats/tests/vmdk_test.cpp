// Compiled by two targets: the second one's src/ path shadows the public header.
#include "VmdkFormat.h"

int Test() { return Open(); }
