// Reads up the suite's floors.
#include "suite/shell/Main.h"
int text() { return shell(); }
