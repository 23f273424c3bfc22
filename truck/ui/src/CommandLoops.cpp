#include "truck/ui/CommandLoops.h"

#include "truck/Comm.h"

#include "truck/ui/ShellGlobals.h"

namespace {

constexpr const wchar_t* kAdvice =
    L"\nCheck cable connections\n\nRe-Key truck then\n\nselect OK to retry\nor Cancel to abort";

void ReportCreateFailure() { AfxMessageBox(L"Unable to create dialog", MB_OK | MB_ICONQUESTION); }

// Runs dialogs until one ends the loop; reopenOnOk: the pallet rule.
void RunLoop(const DialogFactory& make, bool reopenOnOk) {
  for (;;) {
    std::unique_ptr<CDialog> dlg = make();
    try {
      const INT_PTR result = dlg->DoModal();
      // Destroyed before the failure message and before the factory can run again, so two dialogs
      // of one loop do not coexist.
      dlg.reset();
      if (result == -1) ReportCreateFailure();
      if (reopenOnOk && result == IDOK) continue;
      return;
    } catch (CComm::CommErr&) {
      dlg.reset();
      if (AskRetryConnection(std::string()) != IDOK) return;
    }
  }
}

}  // namespace

int AskRetryConnection(const std::string& port) {
  CString text = port.empty() ? CString(L"Unable to connect.") : L"Unable to connect on " + ToCString(port);
  text += kAdvice;
  return AfxMessageBox(text, MB_OKCANCEL | MB_ICONQUESTION);
}

void RunRetriedDialog(const DialogFactory& make) { RunLoop(make, false); }

void RunPalletDialog(const DialogFactory& make) { RunLoop(make, true); }

void RunTruckSetup(const TruckSetupFactory& make) {
  std::unique_ptr<TruckSetupDialog> dlg;
  for (;;) {
    if (!dlg) dlg = make();
    if (g_CommPort.empty()) return;
    try {
      if (dlg->ConnectAndRead()) {
        const INT_PTR result = dlg->DoModal();
        // IDRETRY needs a fresh object, so the old one goes first; the SoftwareLoaded path below
        // keeps its object instead.
        dlg.reset();
        if (result == IDRETRY) continue;
        if (result == -1) ReportCreateFailure();
        return;
      }
      if (dlg->SoftwareLoaded()) continue;  // the same object connects and reads again
      return;
    } catch (CComm::CommErr&) {
      dlg.reset();
      // A port that is gone fails here too; that must not end the program.
      try {
        if (g_Comm) g_Comm->SetBreak();
      } catch (CComm::CommErr&) {
      }
      if (AskRetryConnection(g_CommPort) != IDOK) return;
    }
  }
}
