// The main frame's pallet truck commands: 32827 "All Other Pallet Trucks"
// and 32829 "Pallet" run the setup dialog in the loop that builds a fresh
// dialog whenever one ends with 1, so that the truck is read again; the
// pallet trucks set up through their traction amplifier have their own
// dialogs, the first family (3700) and the second (3710, KT2).
#include <memory>

#include "truck/pallet/Pallet3700.h"
#include "truck/pallet/Pallet3710Dlg.h"
#include "truck/pallet/PalletDlg.h"
#include "truck/shell/CommandLoops.h"
#include "truck/shell/MainFrm.h"

void CMainFrame::OnPalletTrucks() {
  RunPalletDialog([] { return std::unique_ptr<CDialog>(new CPalletDlg()); });
}

void CMainFrame::OnPallet3700() {
  auto* dlg = new CPallet3700;
  if (dlg->DoModal() == -1) AfxMessageBox(L"Unable to create dialog", MB_OK | MB_ICONQUESTION);
  delete dlg;
}

void CMainFrame::OnPallet3710() {
  CPallet3710Dlg dlg;
  if (dlg.DoModal() == -1) AfxMessageBox(L"Unable to create dialog");
}
