// The main frame's commands of the brand-family counterbalanced trucks.
#include <truck/shell/MainFrm.h>

#include "truck/brand/DurnakCB.h"

namespace {

void RunTruckSetup(const char* modelCode)
{
    SelectedModelCode = modelCode;
    auto* dlg = new CDurnakCB;
    if (dlg->DoModal() == -1)
        AfxMessageBox(L"Unable to create dialog");
    delete dlg;
}

}  // namespace

void CMainFrame::OnTruck6800() { RunTruckSetup("8039"); }
void CMainFrame::OnTruck6600() { RunTruckSetup("803A"); }
void CMainFrame::OnTruck6650() { RunTruckSetup("804F"); }
