// the kit by a bare name
#include "Text.h"
