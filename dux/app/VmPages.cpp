#include "dux/app/Wizard.h"

void AddVmPages(CPS_Dux_Converter&) {}
