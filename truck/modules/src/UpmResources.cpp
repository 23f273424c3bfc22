// Template of the UPM relay module dialog, in dialog units.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include "truck/modules/resource.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// LVS_SHOWSELALWAYS keeps the selected row marked while the focus is on a button. A report view
// shows its rows only once columns are added, which a template cannot do.
constexpr DWORD kReport = LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP;
// A check box drawn as a push button: it stays down after one click and comes up on the next,
// without code to toggle it.
constexpr DWORD kHeld = BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP;

void Register() {
  using namespace mfc::rc;
  // Two columns with margins of 7: the left one runs from 7 to 163, the right one from 170 to 593
  // of 600. The lower buttons stand 19 apart, at 216, 235, 254 and 273, so a further row would
  // need a taller dialog. Captions share IDC_STATIC, so code cannot address them singly by id.
  mfc::RegisterDialog({IDD_UPM,
                       kDialog,
                       0,
                       0,
                       600,
                       300,
                       L"UPM Setup",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Software Version", IDC_STATIC, 7, 10, 62, 8),
                           EDITTEXT(IDC_UPM_VERSION, 72, 7, 60, 14, ES_READONLY | ES_AUTOHSCROLL),
                           GROUPBOX(L"VDP data", IDC_STATIC, 7, 27, 156, 118),
                           CONTROL(L"", IDC_UPM_DATA_LIST, WC_LISTVIEW, kReport, 14, 39, 142, 99),
                           GROUPBOX(L"Force Relay to opposite state to test", IDC_STATIC, 7, 150, 156, 58),
                           CONTROL(L"Relay 1", IDC_UPM_RELAY1, L"Button", kHeld, 14, 163, 68, 16),
                           CONTROL(L"Relay 2", IDC_UPM_RELAY2, L"Button", kHeld, 88, 163, 68, 16),
                           CONTROL(L"Relay 3", IDC_UPM_RELAY3, L"Button", kHeld, 14, 185, 68, 16),
                           CONTROL(L"Relay 4", IDC_UPM_RELAY4, L"Button", kHeld, 88, 185, 68, 16),
                           DEFPUSHBUTTON(L"Send Changes to UPM", IDOK, 7, 216, 76, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Exit", IDCANCEL, 87, 216, 76, 14, WS_TABSTOP),
                           PUSHBUTTON(L"UPM Software", IDC_UPM_SOFTWARE, 7, 235, 76, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Save to File", IDC_UPM_SAVE, 87, 235, 76, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Reset Defaults", IDC_UPM_RESET_DEFAULTS, 7, 254, 76, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Restore from File", IDC_UPM_RESTORE, 87, 254, 76, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Clear Changes", IDC_UPM_CLEAR_CHANGES, 7, 273, 76, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Help", IDC_UPM_DIALOG_HELP, 87, 273, 76, 14, WS_TABSTOP),
                           GROUPBOX(L"Configure and Monitor", IDC_STATIC, 170, 7, 423, 286),
                           CONTROL(L"", IDC_UPM_IO_LIST, WC_LISTVIEW, kReport, 177, 19, 409, 267),
                       }});
}

}  // namespace

// Must run before a dialog with IDD_UPM is created. Later calls do nothing, as the static is
// initialized once.
void RegisterUpmResources() {
  static const bool done = (Register(), true);
  (void)done;
}
