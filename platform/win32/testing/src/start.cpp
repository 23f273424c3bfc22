// Linked into every test and benchmark program (tools_add_test,
// tools_add_bench): the program's run folder and its peers' owner are set
// before any other initialiser of the program runs, so that everything the
// program makes or starts, at its start already, is inside and follows it.
#include <w32/testing.h>

namespace {

__attribute__((constructor(101))) void startRun() { w32::testing::runFolder(); }

}  // namespace
