// The main frame's pallet truck commands (32827 "All Other Pallet Trucks",
// 32829 "Pallet"): the setup dialog in the loop that builds a fresh dialog
// whenever one ends with 1, so that the truck is read again.
#include <memory>

#include "truck/pallet/PalletDlg.h"
#include "truck/shell/CommandLoops.h"
#include "truck/shell/MainFrm.h"

void CMainFrame::OnPalletTrucks() {
  RunPalletDialog([] { return std::unique_ptr<CDialog>(new CPalletDlg()); });
}
