// The program's one application object.
#include "truck/shell/App.h"

COrefieldApp theApp;
