// The main frame's command of the APM00 module dialog.
#include <truck/modules/BsmDialogs.h>
#include <truck/shell/MainFrm.h>

void CMainFrame::OnPelvane() {
  CApm0 dlg;
  dlg.DoModal();
}
