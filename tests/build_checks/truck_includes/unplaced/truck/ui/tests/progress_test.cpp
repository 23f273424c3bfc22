// A test stands above every floor.
#include "truck/Comm.h"
#include "truck/ui/ProgressDlg.h"

int Test() { return Show() + Send(); }
