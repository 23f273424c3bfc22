// The main menu's command "IFM": the camera software dialog, made for one run.
#include <truck/camera/IFMCommand.h>

#include <truck/camera/IFMDlg.h>
#include "truck/ui/resource.h"

void RegisterCameraCommands(CommandTable& table) {
  table.Add(ID_IFM, [](CWnd* frame) {
    CIFMDlg dlg(frame);
    dlg.DoModal();
  });
}
