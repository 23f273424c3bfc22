// The main frame's command "IFM": the camera software dialog, made for one run.
#include <truck/camera/IFMDlg.h>
#include <truck/shell/MainFrm.h>

void CMainFrame::OnIfm() {
  CIFMDlg dlg(this);
  dlg.DoModal();
}
