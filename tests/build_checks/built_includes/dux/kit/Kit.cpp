#include "dux/kit/Kit.h"
int kit() { return 2; }
