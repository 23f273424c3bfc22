// The main menu's commands of the brand-family counterbalanced trucks.
#include "truck/brand/BrandCommands.h"

#include "truck/ui/resource.h"

#include "truck/brand/DurnakCB.h"

namespace {

void RunTruckSetup(const char* modelCode) {
  // Set before the dialog is constructed, so the model code is in place when its constructor and
  // DoModal run.
  SelectedModelCode = modelCode;
  auto* dlg = new CDurnakCB;
  if (dlg->DoModal() == -1) AfxMessageBox(L"Unable to create dialog");
  delete dlg;
}

}  // namespace

// The three commands open the same dialog and differ only in the model code.
void RegisterBrandCommands(CommandTable& table) {
  table.Add(ID_TRUCK_6800, [](CWnd*) { RunTruckSetup("8039"); });
  table.Add(ID_TRUCK_6600, [](CWnd*) { RunTruckSetup("803A"); });
  table.Add(ID_TRUCK_6650, [](CWnd*) { RunTruckSetup("804F"); });
}
