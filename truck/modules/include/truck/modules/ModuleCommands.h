// The modules group's commands of the main menu: the external CAN display
// program's launchers, the module software loaders and the module dialogs
// (APM00, APM01, the warehouse accessory, the UPM relay module).
#pragma once

#include "truck/ui/CommandTable.h"

void RegisterModuleCommands(CommandTable& table);
