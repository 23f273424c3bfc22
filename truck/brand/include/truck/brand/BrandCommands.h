// The brand group's commands of the main menu: the counterbalanced trucks'
// setup dialog for the 6800, 6600 and 6650 (ID_TRUCK_6800 ...).
#pragma once

#include "truck/ui/CommandTable.h"

void RegisterBrandCommands(CommandTable& table);
