// The camera group's command of the main menu: "IFM" (ID_IFM) runs the
// camera software dialog.
#pragma once

#include "truck/ui/CommandTable.h"

void RegisterCameraCommands(CommandTable& table);
