// The window over the link, a floor below it.
#include "truck/Comm.h"
#include "truck/ui/ProgressDlg.h"

int Show() { return Send(); }
