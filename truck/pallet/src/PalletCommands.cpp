// The main menu's pallet truck commands: 32827 "All Other Pallet Trucks"
// and 32829 "Pallet" run the setup dialog in the loop that builds a fresh
// dialog whenever one ends with 1, so that the truck is read again; the
// pallet trucks set up through their traction amplifier have their own
// dialogs, the first family (3700) and the second (3710, KT2).
#include "truck/pallet/PalletCommands.h"

#include <memory>

#include "truck/pallet/Pallet3700.h"
#include "truck/pallet/Pallet3710Dlg.h"
#include "truck/pallet/PalletDlg.h"
#include "truck/ui/CommandLoops.h"
#include "truck/ui/resource.h"

namespace {

void OnPalletTrucks(CWnd*) {
  RunPalletDialog([] { return std::unique_ptr<CDialog>(new CPalletDlg()); });
}

void OnPallet3700(CWnd*) {
  auto* dlg = new CPallet3700;
  if (dlg->DoModal() == -1) AfxMessageBox(L"Unable to create dialog", MB_OK | MB_ICONQUESTION);
  delete dlg;
}

void OnPallet3710(CWnd*) {
  CPallet3710Dlg dlg;
  if (dlg.DoModal() == -1) AfxMessageBox(L"Unable to create dialog");
}

}  // namespace

void RegisterPalletCommands(CommandTable& table) {
  table.Add(ID_PALLET_ALL_OTHER, OnPalletTrucks);
  table.Add(ID_VORNAK_PALLET, OnPalletTrucks);
  table.Add(ID_PALLET_3700, OnPallet3700);
  table.Add(ID_PALLET_3710, OnPallet3710);
  table.Add(ID_VORNAK_PALLET_3710, OnPallet3710);
}
