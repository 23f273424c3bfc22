// A bare name that a too-wide include path leads to the private header.
#include "Secret.h"
int bare() { return secret(); }
