// Templates of the module dialogs, in dialog units.
#include <afxwin.h>
#include <mfc_resource.h>

#include "truck/modules/resource.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_PELVANE3_WIFI_LOG, kDialog, 0, 0, 420, 250, L"Pelvane3 WiFi Log", L"MS Shell Dlg", 8,
                       {
                           EDITTEXT(IDC_WIFI_LOG_VIEW, 7, 7, 406, 214,
                                    ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER),
                           AUTOCHECKBOX(L"Enable Logging", IDC_WIFI_LOG_ENABLE, 7, 230, 100, 10, WS_TABSTOP),
                           DEFPUSHBUTTON(L"E&XIT", IDOK, 353, 228, 60, 14, WS_TABSTOP),
                       }});
}

}  // namespace

void RegisterModuleResources() {
  static const bool done = (Register(), true);
  (void)done;
}
