#include "suite/shell/Main.h"
int shell() { return 4; }
