// The link reaching up to a window.
#include "truck/Comm.h"
#include "truck/ui/ProgressDlg.h"

int Send() { return Show(); }
