// The pallet group's commands of the main menu: the pallet truck setup
// dialog (ID_PALLET_ALL_OTHER, ID_VORNAK_PALLET) and the two families set up
// through their traction amplifier (ID_PALLET_3700; ID_PALLET_3710 and
// ID_VORNAK_PALLET_3710).
#pragma once

#include "truck/ui/CommandTable.h"

void RegisterPalletCommands(CommandTable& table);
