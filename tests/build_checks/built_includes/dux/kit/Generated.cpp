// Reads a header that the job's floor writes into the build tree.
#include "dux/job/Ids.h"
int generated() { return jobIds(); }
