// Through a folder of links in the build tree.
#include "Secret.h"
int linked() { return secret(); }
