// Templates of the camera dialogs, in dialog units.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_resource.h>

#include <truck/camera/IFMDlg.h>
#include <truck/camera/resource.h>

namespace {

// There is no sizing border among the styles, so the fixed control positions below need no layout
// code.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// The four numbers after a control's ID, or after its styles in CONTROL, are left, top, width and
// height. A margin of 7 runs around the dialogs: in the first, 7 + 386 = 393 of 400. Moving a
// group box means moving the controls inside it too, since their positions count from the dialog's
// corner.
void Register() {
  using namespace mfc::rc;
  // The Calibrate Camera and Configuration buttons start disabled and stay so until code enables
  // them. The list and the tree keep their selection visible without the focus, so the user still
  // sees what a button will act on. Exit has an ID of its own, so unlike IDOK or IDCANCEL it
  // closes the dialog only through a handler for that ID.
  mfc::RegisterDialog(
      {IDD_IFM,
       kDialog,
       0,
       0,
       400,
       220,
       L"IFM",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Select a  Device", IDC_STATIC, 7, 7, 386, 58),
           CONTROL(L"", IDC_IFM_DEVICES, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 14, 19, 250, 40),
           PUSHBUTTON(L"Calibrate Camera", IDC_IFM_CALIBRATE, 272, 19, 114, 14, WS_TABSTOP | WS_DISABLED),
           PUSHBUTTON(L"Configuration", IDC_IFM_CONFIGURATION, 272, 39, 114, 14, WS_TABSTOP | WS_DISABLED),
           GROUPBOX(L"Select a Software Version", IDC_STATIC, 7, 70, 386, 122),
           CONTROL(L"", IDC_IFM_VERSIONS, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP |
                       WS_BORDER | WS_TABSTOP,
                   14, 82, 170, 104),
           LTEXT(L"Selected Version", IDC_STATIC, 192, 82, 80, 8),
           EDITTEXT(IDC_IFM_SELECTED, 192, 93, 194, 14, ES_READONLY),
           PUSHBUTTON(L"Load Device With Selected Software Version", IDC_IFM_LOAD, 192, 114, 194, 14, WS_TABSTOP),
           PUSHBUTTON(L"Install Software Version into Directory", IDC_IFM_INSTALL, 192, 133, 194, 14, WS_TABSTOP),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_IFM_DELETE, 192, 152, 194, 14,
                      WS_TABSTOP),
           PUSHBUTTON(L"Help", IDC_IFM_HELP, 7, 199, 60, 14, WS_TABSTOP),
           DEFPUSHBUTTON(L"E&XIT", IDC_IFM_EXIT, 333, 199, 60, 14, WS_TABSTOP),
       }});
  // Send Configuration starts disabled, and the list of current values is disabled because it only
  // displays. The group boxes have their own IDs, so code can address them, which the shared
  // IDC_STATIC would not allow. Exit is IDCANCEL and so takes the same way out as the Escape key.
  mfc::RegisterDialog(
      {IDD_IFM_CONFIG,
       kDialog,
       0,
       0,
       331,
       200,
       L"IFM Configuration",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Select a Configuration File", IDC_CONFIG_FILE_GROUP, 7, 7, 170, 186),
           CONTROL(L"", IDC_CONFIG_TREE, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SINGLEEXPAND | TVS_SHOWSELALWAYS | WS_BORDER |
                       WS_TABSTOP,
                   14, 19, 156, 130),
           PUSHBUTTON(L"Install Configuration File", IDC_CONFIG_INSTALL, 14, 154, 156, 14, WS_TABSTOP),
           PUSHBUTTON(L"Delete Configuration File", IDC_CONFIG_DELETE, 14, 173, 156, 14, WS_TABSTOP),
           GROUPBOX(L"Current Configuration", IDC_CONFIG_CURRENT_GROUP, 184, 7, 140, 70),
           CONTROL(L"", IDC_CONFIG_LIST, WC_LISTVIEW, LVS_REPORT | WS_BORDER | WS_DISABLED, 191, 19, 126, 50),
           PUSHBUTTON(L"Send Configuration", IDC_CONFIG_SEND, 184, 84, 140, 14, WS_TABSTOP | WS_DISABLED),
           PUSHBUTTON(L"Exit", IDCANCEL, 264, 179, 60, 14, WS_TABSTOP),
       }});
  // Exit is IDOK here, so leaving by it and by the Enter key, with no default button in the
  // template, both arrive as IDOK. The pose box is read-only: its text comes from the program, not
  // from typing.
  mfc::RegisterDialog({IDD_IFM_CALIBRATION,
                       kDialog,
                       0,
                       0,
                       331,
                       200,
                       L"IFM Calibration",
                       L"MS Shell Dlg",
                       8,
                       {
                           GROUPBOX(L"Camera Pose", IDC_STATIC, 7, 7, 317, 166),
                           CONTROL(L"", IDC_CAL_TREE, WC_TREEVIEW,
                                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SINGLEEXPAND |
                                       TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP,
                                   14, 19, 156, 148),
                           LTEXT(L"Selected Pose", IDC_CAL_SELECTED_LABEL, 178, 19, 80, 8),
                           EDITTEXT(IDC_CAL_SELECTED, 178, 30, 139, 14, ES_READONLY | ES_CENTER),
                           PUSHBUTTON(L"Load Selected Pose", IDC_CAL_LOAD, 178, 51, 139, 14, WS_TABSTOP),
                           AUTOCHECKBOX(L"Display Results", IDC_CAL_DISPLAY, 178, 70, 139, 10, WS_TABSTOP),
                           PUSHBUTTON(L"Clear Camera Pose", IDC_CAL_CLEAR, 178, 87, 139, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Install Configuration File", IDC_CAL_INSTALL, 178, 134, 139, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Delete Configuration File", IDC_CAL_DELETE, 178, 153, 139, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Exit", IDOK, 264, 179, 60, 14, WS_TABSTOP),
                       }});
}

}  // namespace

// Has to run before the first of these dialogs is created from its ID; further calls do nothing.
void RegisterCameraResources() {
  // The initialiser of a local static runs once, even with several threads calling. The comma
  // expression calls Register() and then yields the value to store.
  static const bool done = (Register(), true);
  (void)done;
}
