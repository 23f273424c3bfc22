// A test that climbs into another folder for it.
#include "../../shell/tests/package_tools.h"

int Test() { return Package(); }
