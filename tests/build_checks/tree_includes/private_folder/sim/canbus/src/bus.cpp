// Reaches the binding's header through its exported source folder.
#include "kvxlib.h"

int Bus() { return KvxOpen(); }
