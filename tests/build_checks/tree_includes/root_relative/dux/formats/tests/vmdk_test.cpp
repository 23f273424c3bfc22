// A target exports its folder root: src/ reached from there.
#include "src/VmdkFormat.h"

int Test() { return Parse(); }
