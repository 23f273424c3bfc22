// a folder of no floor
#include "suite/kit/Text.h"
