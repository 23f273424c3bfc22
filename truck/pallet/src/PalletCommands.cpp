// The main frame's commands of the pallet trucks set up through their
// traction amplifier: the first family (3700) and the second (3710, KT2).
#include <truck/shell/MainFrm.h>

#include "truck/pallet/Pallet3700.h"
#include "truck/pallet/Pallet3710Dlg.h"

void CMainFrame::OnPallet3700() {
  auto* dlg = new CPallet3700;
  if (dlg->DoModal() == -1) AfxMessageBox(L"Unable to create dialog", MB_OK | MB_ICONQUESTION);
  delete dlg;
}

void CMainFrame::OnPallet3710() {
  CPallet3710Dlg dlg;
  if (dlg.DoModal() == -1) AfxMessageBox(L"Unable to create dialog");
}
