// The program object of the pallet window tests (pallet_gui_env.h), once for
// their program.
#include "pallet_gui_env.h"

COrefieldApp theApp;
