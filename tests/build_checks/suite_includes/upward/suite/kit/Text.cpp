// the kit reaches up into the shell
#include "suite/shell/Main.h"
