// The command line of the program: an optional project file, "p"/"prev"
// (load the last project) and "h"/"help".
#pragma once

#include <wx/cmdline.h>

// The table, its texts translated and filled on the first call only; later
// calls return the same table unchanged.
const wxCmdLineEntryDesc* suiteCommandLine();
