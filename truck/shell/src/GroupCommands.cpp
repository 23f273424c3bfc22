// The dialog groups' commands of the main menu, gathered for the main frame.
#include "truck/brand/BrandCommands.h"
#include <truck/camera/IFMCommand.h>
#include "truck/modules/ModuleCommands.h"
#include "truck/pallet/PalletCommands.h"

#include "truck/shell/MainFrm.h"

void RegisterGroupCommands(CommandTable& table) {
  RegisterCameraCommands(table);
  RegisterModuleCommands(table);
  RegisterBrandCommands(table);
  RegisterPalletCommands(table);
}
