// Reads up the floors, plainly.
#include "dux/job/Job.h"
int upward() { return job(); }
