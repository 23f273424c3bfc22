// the shell includes the kit by its path
#include "suite/kit/Text.h"
#include "logging/Logger.h"
