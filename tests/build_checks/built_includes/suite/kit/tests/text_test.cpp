// A test of the suite's lowest floor reads up its floors.
#include "suite/shell/Main.h"
int textTest() { return shell(); }
