// The brand-family dialog templates as data.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include "truck/brand/resource.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kReport = LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kSpin = UDS_ARROWKEYS | UDS_AUTOBUDDY | UDS_ALIGNRIGHT;

void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_DURNAK_CB, kDialog, 0, 0, 600, 332, L"Truck Setup", L"MS Shell Dlg", 8,
                       {
                           DEFPUSHBUTTON(L"OK", IDOK, 345, 291, 50, 14, WS_DISABLED),
                           CONTROL(L"", IDC_DURNAK_GENERAL_LIST, WC_LISTVIEW, kReport, 7, 7, 250, 200),
                           CONTROL(L"", IDC_DURNAK_TRACTION_LIST, WC_LISTVIEW, kReport, 265, 7, 328, 112),
                           CONTROL(L"", IDC_DURNAK_LIFT_LIST, WC_LISTVIEW, kReport, 265, 123, 328, 84),
                           LTEXT(L"", IDC_DURNAK_STATUS, 7, 214, 150, 10),
                           EDITTEXT(IDC_DURNAK_LAMP, 160, 212, 20, 12, ES_READONLY),
                           LTEXT(L"Model", IDC_DURNAK_MODEL_LABEL, 190, 214, 24, 8),
                           EDITTEXT(IDC_DURNAK_MODEL, 215, 212, 50, 12, ES_READONLY),
                           LTEXT(L"Software Model Number:", IDC_STATIC, 275, 214, 85, 8),
                           LTEXT(L"", IDC_DURNAK_MODEL_CODE, 362, 214, 40, 8),
                           LTEXT(L"", IDC_DURNAK_HELP_TEXT, 7, 230, 586, 20),
                           CONTROL(L"", IDC_DURNAK_DEVICES, WC_LISTVIEW, LVS_REPORT | WS_BORDER, 7, 254, 250, 71),
                           CONTROL(L"", IDC_DURNAK_METERS, WC_LISTVIEW, LVS_REPORT | WS_BORDER, 265, 254, 160, 44),
                           PUSHBUTTON(L"RE-&READ Truck Data", IDC_DURNAK_REREAD, 435, 254, 76, 14),
                           PUSHBUTTON(L"&SEND Changes to Truck", IDC_DURNAK_SEND, 515, 254, 78, 14),
                           PUSHBUTTON(L"&Learn", IDC_DURNAK_LEARN, 435, 272, 76, 14),
                           PUSHBUTTON(L"&Software", IDC_DURNAK_SOFTWARE, 515, 272, 78, 14),
                           PUSHBUTTON(L"SA&VE Settings To file", IDC_DURNAK_SAVE, 435, 290, 76, 14),
                           PUSHBUTTON(L"Restore Defaults", IDC_DURNAK_RESTORE, 515, 290, 78, 14),
                           PUSHBUTTON(L"Diagnostics", IDC_DURNAK_DIAGNOSTICS, 435, 308, 76, 14),
                           PUSHBUTTON(L"Help", IDC_DURNAK_HELP, 515, 308, 78, 14),
                           PUSHBUTTON(L"E&XIT", IDCANCEL, 265, 308, 70, 14),
                           PUSHBUTTON(L"Read/Clear Code 96", IDC_DURNAK_CODE96, 345, 308, 80, 14,
                                      WS_DISABLED),
                       }});

  mfc::RegisterDialog({IDD_DURNAK_LENTRY, kDialog, 0, 0, 200, 92, L"Change Parameter", L"MS Shell Dlg", 8,
                       {
                           LTEXT(L"", IDC_LENTRY_LABEL, 7, 7, 186, 30),
                           COMBOBOX(IDC_LENTRY_COMBO, 7, 42, 186, 80, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 40, 70, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 110, 70, 50, 14),
                       }});

  mfc::RegisterDialog({IDD_DURNAK_PARAM_ENTRY, kDialog, 0, 0, 230, 110, L"Change parameter", L"MS Shell Dlg", 8,
                       {
                           LTEXT(L"", IDC_PARAM_TITLE, 7, 7, 216, 26),
                           EDITTEXT(IDC_PARAM_EDIT, 7, 40, 60, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                           CONTROL(L"", IDC_PARAM_SPIN, UPDOWN_CLASS, kSpin, 67, 40, 10, 14),
                           LTEXT(L"", IDC_PARAM_UNIT, 80, 43, 40, 8),
                           LTEXT(L"", IDC_PARAM_CONVERSION, 125, 43, 98, 8),
                           LTEXT(L"", IDC_ENTRY_MIN, 7, 62, 216, 8),
                           LTEXT(L"", IDC_ENTRY_MAX, 7, 74, 216, 8),
                           DEFPUSHBUTTON(L"OK", IDOK, 55, 89, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 125, 89, 50, 14),
                       }});

  mfc::RegisterDialog({IDD_DURNAK_LPH_ENTRY, kDialog, 0, 0, 250, 146, L"Change L, P, H parameters", L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_LPH_TITLE, 7, 7, 236, 26),
                           LTEXT(L"L", IDC_STATIC, 7, 43, 10, 8),
                           EDITTEXT(IDC_LPH_EDIT_L, 20, 40, 60, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                           CONTROL(L"", IDC_LPH_SPIN_L, UPDOWN_CLASS, kSpin, 80, 40, 10, 14),
                           LTEXT(L"", IDC_LPH_UNIT_L, 94, 43, 40, 8),
                           LTEXT(L"", IDC_LPH_CONV_L, 138, 43, 105, 8),
                           LTEXT(L"P", IDC_STATIC, 7, 61, 10, 8),
                           EDITTEXT(IDC_LPH_EDIT_P, 20, 58, 60, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                           CONTROL(L"", IDC_LPH_SPIN_P, UPDOWN_CLASS, kSpin, 80, 58, 10, 14),
                           LTEXT(L"", IDC_LPH_UNIT_P, 94, 61, 40, 8),
                           LTEXT(L"", IDC_LPH_CONV_P, 138, 61, 105, 8),
                           LTEXT(L"H", IDC_STATIC, 7, 79, 10, 8),
                           EDITTEXT(IDC_LPH_EDIT_H, 20, 76, 60, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                           CONTROL(L"", IDC_LPH_SPIN_H, UPDOWN_CLASS, kSpin, 80, 76, 10, 14),
                           LTEXT(L"", IDC_LPH_UNIT_H, 94, 79, 40, 8),
                           LTEXT(L"", IDC_LPH_CONV_H, 138, 79, 105, 8),
                           LTEXT(L"", IDC_ENTRY_MIN, 7, 98, 236, 8),
                           LTEXT(L"", IDC_ENTRY_MAX, 7, 110, 236, 8),
                           DEFPUSHBUTTON(L"OK", IDOK, 65, 125, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 135, 125, 50, 14),
                       }});

  mfc::RegisterDialog({IDD_DURNAK_LEARN, kDialog, 0, 0, 180, 110, L"Learn Potentiometer", L"MS Shell Dlg", 8,
                       {
                           LTEXT(L"Select Potentiometer to learn", IDC_STATIC, 7, 7, 166, 8),
                           LISTBOX(IDC_LEARN_LIST, 7, 20, 166, 60, LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 7, 89, 50, 14, WS_DISABLED),
                           PUSHBUTTON(L"E&xit", IDCANCEL, 123, 89, 50, 14),
                       }});

  mfc::RegisterDialog({IDD_DURNAK_RESTORE_DEF, kDialog, 0, 0, 280, 110, L"Restore Defaults", L"MS Shell Dlg", 8,
                       {
                           LTEXT(L"All configuration parameters will be restored to their defaults.", IDC_STATIC, 7,
                                 7, 266, 8),
                           LTEXT(L"Verify that trucks with a travel direction lever have the lever in the neutral "
                                 L"position",
                                 IDC_STATIC, 7, 21, 266, 16),
                           LTEXT(L"The parameters will be restored and then re-read from the truck.", IDC_STATIC, 7,
                                 43, 266, 8),
                           LTEXT(L"The truck must be re-learned after restore.", IDC_STATIC, 7, 57, 266, 8),
                           LTEXT(L"Are you sure?", IDC_STATIC, 7, 88, 80, 8),
                           // Cancel comes first: it has the focus, so Enter cancels.
                           DEFPUSHBUTTON(L"Cancel", IDCANCEL, 218, 85, 55, 14),
                           PUSHBUTTON(L"Yes", IDOK, 150, 85, 55, 14),
                       }});

  mfc::RegisterDialog({IDD_DURNAK_SOFT_RECOVER, kDialog, 0, 0, 240, 120, L"Device Recovery", L"MS Shell Dlg", 8,
                       {
                           LTEXT(L"If the device is not listed it is possible its software is not functioning. You "
                                 L"may try to recover by selecting a device from the list below then selecting OK",
                                 IDC_STATIC, 7, 7, 226, 34),
                           COMBOBOX(IDC_RECOVER_LIST, 7, 48, 226, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 60, 99, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 130, 99, 50, 14),
                       }});
}

}  // namespace

void RegisterBrandResources() {
  static const bool done = (Register(), true);
  (void)done;
}
