// Reads up the floors through #include_next in its own header.
#include "dux/kit/Next.h"
int nextOfKit() { return next(); }
