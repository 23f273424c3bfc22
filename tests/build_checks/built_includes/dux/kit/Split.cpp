// Reads up the floors with its include over two lines.
// clang-format off
#include \
  "dux/job/Job.h"
// clang-format on
int split() { return job(); }
