// The main frame's module commands: the external CAN display program and
// the module software loaders.
#include <truck/modules/Launchers.h>
#include <truck/modules/LithBattery.h>
#include <truck/modules/ModuleLibrary.h>
#include <truck/modules/ModuleLoaderDlg.h>
#include <truck/modules/Pelvane3Dlg.h>
#include <truck/modules/Vdpt.h>
#include <truck/shell/MainFrm.h>

void CMainFrame::OnAdvanceConfig() {
  CAdvance launcher;
  launcher.LaunchDisplayProgram();
}

void CMainFrame::OnQuellan() {
  Tollmark launcher;
  launcher.LaunchDisplayProgram();
}

void CMainFrame::OnBatteryWakeModule() {
  CBatteryWakeModule dlg;
  dlg.DoModal();
}

void CMainFrame::OnRtls() {
  CRtlsDlg dlg;
  dlg.m_channelMode = 8;
  dlg.DoModal();
}

void CMainFrame::OnScc() {
  CSccDlg dlg;
  dlg.DoModal();
}

void CMainFrame::OnLithiumBattery() {
  CLithBattery dlg;
  dlg.DoModal();
}

void CMainFrame::OnPelvane3() {
  CPelvane3Dlg dlg;
  dlg.DoModal();
}

void CMainFrame::OnAdvanceLoad() {
  CAdvanceDlg dlg;
  dlg.DoModal();
}

void CMainFrame::OnVelmoraQuaybox() {
  CApm0ZaP dlg;
  dlg.DoModal();
}

void CMainFrame::OnQuayboxSoftware() {
  CQuaybox dlg;
  dlg.DoModal();
}

void CMainFrame::OnVdptSoftware() {
  CVdpt dlg;
  dlg.DoModal();
}
