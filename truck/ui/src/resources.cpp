// The templates and strings of the shared windows: the progress window, the
// small entry dialogs and the About box.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

namespace {

// Style shared by the dialogs that can be dismissed. WS_SYSMENU brings the close box, which a
// dialog treats as IDCANCEL, so it works even where no Cancel button exists.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// Hands each template to the framework under its resource id. Positions and sizes are in dialog
// units, which scale with the dialog's font, so a change of font or point size moves and resizes
// every control of that dialog.
void Register() {
  using namespace mfc::rc;
  mfc::RegisterStrings({{IDS_PROGRESS, L"Progress"}});

  // The "#128" text makes the static control load the icon with the numeric id 128. The version
  // text starts empty and has to be set at run time; SS_NOPREFIX shows an ampersand in it as it
  // is.
  mfc::RegisterDialog({IDD_ABOUTBOX,
                       kDialog,
                       0,
                       0,
                       190,
                       62,
                       L"About Veltrane",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"#128", IDC_STATIC, WC_STATIC, SS_ICON, 14, 14, 21, 20),
                           LTEXT(L"", IDC_VERSION_TEXT, 42, 14, 140, 8, SS_NOPREFIX),
                           DEFPUSHBUTTON(L"OK", IDOK, 133, 41, 50, 14, WS_GROUP),
                       }});

  // Pop-up with a caption and a modal frame, no system menu (so no close box).
  mfc::RegisterDialog({IDD_PROGRESS,
                       WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME,
                       0,
                       0,
                       211,
                       76,
                       L"",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_PROGRESS_STATUS, 7, 23, 197, 11),
                           CONTROL(L"", IDC_PROGRESS_BAR, PROGRESS_CLASS, PBS_SMOOTH | WS_BORDER, 30, 37, 154, 10),
                           LTEXT(L" 0 %", IDC_PROGRESS_PERCENT, 97, 50, 18, 8),
                       }});

  // UDS_AUTOBUDDY pairs the spin control with the control created just before it, so the edit
  // field must stay directly ahead of it in the list. UDS_SETBUDDYINT is not set, so the spin does
  // not write its position into the field by itself. The edit lacks ES_NUMBER, so a sign or a
  // decimal point can be typed.
  mfc::RegisterDialog(
      {IDD_NUMERIC_ENTRY,
       kDialog,
       0,
       0,
       250,
       94,
       L"Numeric Entry",
       L"MS Shell Dlg",
       8,
       {
           CTEXT(L"", IDC_NUMERIC_HEADING, 7, 7, 236, 10),
           LTEXT(L"", IDC_NUMERIC_LABEL, 7, 28, 90, 10),
           EDITTEXT(IDC_NUMERIC_VALUE, 100, 26, 60, 14, ES_AUTOHSCROLL),
           CONTROL(L"", IDC_NUMERIC_SPIN, UPDOWN_CLASS, UDS_ARROWKEYS | UDS_AUTOBUDDY | UDS_ALIGNLEFT, 160, 26, 10, 14),
           LTEXT(L"", IDC_NUMERIC_UNITS, 166, 28, 77, 10),
           DEFPUSHBUTTON(L"OK", IDOK, 67, 70, 50, 14),
           PUSHBUTTON(L"Cancel", IDCANCEL, 133, 70, 50, 14),
       }});

  // The folder text is 24 units high, room for a long path to wrap over several lines. Change and
  // Save Local have ids of their own, so unlike OK and Cancel they do not close the dialog by
  // default.
  mfc::RegisterDialog({IDD_SAVE_SETTINGS,
                       kDialog,
                       0,
                       0,
                       326,
                       102,
                       L"Save Settings",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Save truck settings to:", IDC_STATIC, 7, 10, 120, 8),
                           LTEXT(L"", IDC_SAVE_FOLDER, 7, 24, 312, 24, SS_SUNKEN),
                           PUSHBUTTON(L"Change", IDC_SAVE_CHANGE, 7, 56, 60, 14),
                           PUSHBUTTON(L"Save Local", IDC_SAVE_LOCAL, 75, 56, 60, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 209, 81, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 269, 81, 50, 14),
                       }});

  // The CLEAR button carries IDOK, so a result of IDOK means that clearing was confirmed, and
  // Enter triggers it as the default button.
  mfc::RegisterDialog({IDD_CODE96,
                       kDialog,
                       0,
                       0,
                       170,
                       60,
                       L"Read/Clear Code 96",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Value read = ", IDC_CODE96_LABEL, 14, 12, 50, 8),
                           LTEXT(L"", IDC_CODE96_VALUE, 66, 12, 90, 8),
                           DEFPUSHBUTTON(L"CLEAR", IDOK, 27, 36, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 93, 36, 50, 14),
                       }});

  // ES_NUMBER lets only digits be typed, so no sign or decimal point, but pasted text is not
  // filtered and the values still need checking when read.
  mfc::RegisterDialog({IDD_DRAWBAR,
                       kDialog,
                       0,
                       0,
                       200,
                       118,
                       L"Enter Components to Compute Speed",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Maximum Battery Weight", IDC_STATIC, 7, 10, 100, 8),
                           EDITTEXT(IDC_BATTERY_WEIGHT, 120, 8, 70, 14, ES_NUMBER),
                           LTEXT(L"Drawbar Drag", IDC_STATIC, 7, 30, 100, 8),
                           EDITTEXT(IDC_DRAWBAR_DRAG, 120, 28, 70, 14, ES_NUMBER),
                           LTEXT(L"Empty Chassis Weight", IDC_STATIC, 7, 50, 100, 8),
                           EDITTEXT(IDC_CHASSIS_WEIGHT, 120, 48, 70, 14, ES_NUMBER),
                           LTEXT(L"Maximum Load Weight", IDC_STATIC, 7, 70, 100, 8),
                           EDITTEXT(IDC_LOAD_WEIGHT, 120, 68, 70, 14, ES_NUMBER),
                           DEFPUSHBUTTON(L"OK", IDOK, 84, 97, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 143, 97, 50, 14),
                       }});

  // ERASE is both IDOK and the default button, so Enter confirms the erase unless another button
  // has the focus. The model number is an ES_READONLY edit: it can be selected and copied but not
  // changed here.
  mfc::RegisterDialog({IDD_ERASE_VM,
                       kDialog,
                       0,
                       0,
                       240,
                       120,
                       L"Erase Durezev Adudaze Software",
                       L"MS Shell Dlg",
                       8,
                       {
                           CTEXT(L"WARNING!", IDC_STATIC, 7, 7, 226, 10),
                           CTEXT(L"Select ERASE only if the software model number is incorrect. You will then be "
                                 L"allowed to load the correct software",
                                 IDC_STATIC, 7, 20, 226, 26),
                           LTEXT(L"Software Model Number:", IDC_STATIC, 30, 54, 90, 8),
                           EDITTEXT(IDC_ERASE_MODEL, 124, 52, 60, 14, ES_READONLY),
                           PUSHBUTTON(L"View S/W Model Number/Truck S/W List", IDC_ERASE_VIEW_TABLE, 40, 74, 160, 14),
                           DEFPUSHBUTTON(L"ERASE", IDOK, 57, 99, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 133, 99, 50, 14),
                       }});
}

}  // namespace

// Has to run before the first of these dialogs is created, since they are looked up by id.
void RegisterUiResources() {
  // The static's initializer runs Register on the first call only, even with several threads, so
  // no id is registered twice. The comma expression merely supplies a value to store.
  static const bool done = (Register(), true);
  (void)done;
}
