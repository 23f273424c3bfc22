// The main frame's commands that start the external CAN display program.
#include <truck/modules/Launchers.h>
#include <truck/shell/MainFrm.h>

void CMainFrame::OnAdvanceConfig() {
  CAdvance launcher;
  launcher.LaunchDisplayProgram();
}

void CMainFrame::OnQuellan() {
  Tollmark launcher;
  launcher.LaunchDisplayProgram();
}
