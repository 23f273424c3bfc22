#include "dux/kit/Kit.h"
int batch1() { return kit(); }
