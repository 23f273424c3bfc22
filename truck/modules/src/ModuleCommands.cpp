// The main menu's module commands: the external CAN display program, the
// module software loaders and the module dialogs.
#include "truck/modules/ModuleCommands.h"

#include "truck/LinkGlobals.h"
#include "truck/modules/Apm01Dlg.h"
#include "truck/modules/BsmDialogs.h"
#include "truck/modules/Launchers.h"
#include "truck/modules/LithBattery.h"
#include "truck/modules/ModuleLibrary.h"
#include "truck/modules/ModuleLoaderDlg.h"
#include "truck/modules/Moskin.h"
#include "truck/modules/Pelvane3Dlg.h"
#include "truck/modules/Upm.h"
#include "truck/modules/Vdpt.h"
#include "truck/ui/resource.h"

namespace {

// A dialog made for one run of its command.
template <class Dialog>
void RunDialog(CWnd*) {
  Dialog dlg;
  dlg.DoModal();
}

}  // namespace

void RegisterModuleCommands(CommandTable& table) {
  table.Add(ID_ADVANCE_CONFIG, [](CWnd*) {
    CAdvance launcher;
    launcher.LaunchDisplayProgram();
  });
  table.Add(ID_QUELLAN, [](CWnd*) {
    Tollmark launcher;
    launcher.LaunchDisplayProgram();
  });
  table.Add(ID_BATTERY_WAKE_MODULE, RunDialog<CBatteryWakeModule>);
  table.Add(ID_RTLS, [](CWnd*) {
    CRtlsDlg dlg;
    dlg.m_channelMode = 8;
    dlg.DoModal();
  });
  table.Add(ID_SCC, RunDialog<CSccDlg>);
  table.Add(ID_LITHIUM_BATTERY, RunDialog<CLithBattery>);
  table.Add(ID_PELVANE_3, RunDialog<CPelvane3Dlg>);
  table.Add(ID_ADVANCE_LOAD, RunDialog<CAdvanceDlg>);
  table.Add(ID_VELMORA_QUAYBOX, RunDialog<CApm0ZaP>);
  table.Add(ID_QUAYBOX, RunDialog<CQuaybox>);
  table.Add(ID_VDPT_SOFTWARE, RunDialog<CVdpt>);
  table.Add(ID_PELVANE, RunDialog<CApm0>);
  table.Add(ID_APM01, RunDialog<CApm01>);
  // These two set the USB link's device number before their dialog opens.
  table.Add(ID_MOSKIN, [](CWnd*) {
    g_usbTarget = 0;
    CMoskin dlg;
    dlg.DoModal();
  });
  table.Add(ID_UPM, [](CWnd*) {
    g_usbTarget = 1;
    CUpm dlg;
    dlg.DoModal();
  });
}
