// The main frame's commands of the APM00 and APM01 module dialogs.
#include <truck/modules/Apm01Dlg.h>
#include <truck/modules/BsmDialogs.h>
#include <truck/shell/MainFrm.h>

void CMainFrame::OnPelvane() {
  CApm0 dlg;
  dlg.DoModal();
}

void CMainFrame::OnApm01() {
  CApm01 dlg;
  dlg.DoModal();
}
