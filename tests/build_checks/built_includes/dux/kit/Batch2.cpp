// Reads up the floors from inside a unity batch.
#include "dux/job/Job.h"
int batch2() { return job(); }
