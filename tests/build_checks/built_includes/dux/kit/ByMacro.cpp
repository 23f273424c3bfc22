// Reads up the floors through a macro.
#define JOB_HEADER "dux/job/Job.h"
#include JOB_HEADER
int byMacro() { return job(); }
