// A unit that includes a public header and one of its own folder.
#include <vector>
#include "TestSupport.h"
#include "vixDiskLib.h"

int Test() { return Open(); }
