// Climbs out of the public include folder into the private one.
#include "../src/VmdkFormat.h"

int Test() { return Parse(); }
