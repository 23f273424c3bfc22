#include "dux/job/Job.h"
int job() { return 6; }
