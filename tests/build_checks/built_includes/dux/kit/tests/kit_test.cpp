#include "dux/job/Job.h"
#include "dux/kit/Kit.h"
int kitTest() { return kit() + job(); }
