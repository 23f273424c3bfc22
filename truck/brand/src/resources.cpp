// The brand-family dialog templates as data.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include "truck/brand/resource.h"

namespace {

// There is no sizing border, so the fixed control positions below always fit the window.
// WS_SYSMENU adds the close box, which a dialog turns into IDCANCEL; each template therefore has a
// button with that id.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// Report mode is what makes the columns visible. LVS_SINGLESEL suits editing, which works on one
// entry at a time, and LVS_SHOWSELALWAYS keeps the chosen row marked after the focus has moved to
// a button.
constexpr DWORD kReport = LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP;
// UDS_AUTOBUDDY ties the spin to the control created just before it, so each spin must directly
// follow its edit field in the lists below; a control put between them would become the buddy
// instead. UDS_ALIGNRIGHT then places the arrows at the field's right edge. Without
// UDS_SETBUDDYINT the spin does not write its position into the field, which leaves the text to
// the dialog's code.
constexpr DWORD kSpin = UDS_ARROWKEYS | UDS_AUTOBUDDY | UDS_ALIGNRIGHT;

// Each template gives id, style, x, y, width, height, title, font, font size and then the
// controls. Positions are in dialog units, which scale with the font: a change of font or size
// resizes the whole dialog. The order of the controls is also their tab order, so moving a line
// changes more than the layout. IDC_STATIC marks labels that need no id of their own; a text that
// code fills in or changes needs a distinct one.
void Register() {
  using namespace mfc::rc;
  // The general list on the left (7 to 257) and the two L/P/H lists on the right (265 to 593)
  // leave a margin of 7 in the width of 600. Traction ends at 119 and lift runs from 123 to 207,
  // level with the bottom of the general list, so a change of one height means moving its
  // neighbours. The device and meter lists do not use kReport: they have no tab stop and no
  // single-selection rule. OK and the Code 96 button start disabled and stay so until code enables
  // them.
  mfc::RegisterDialog({IDD_DURNAK_CB,
                       kDialog,
                       0,
                       0,
                       600,
                       332,
                       L"Truck Setup",
                       L"MS Shell Dlg",
                       8,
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
                           PUSHBUTTON(L"Read/Clear Code 96", IDC_DURNAK_CODE96, 345, 308, 80, 14, WS_DISABLED),
                       }});

  // The height of 80 for the combo box is that of the opened list, not of the closed field, so it
  // may reach past the dialog's 92 units (42 + 80 = 122). CBS_DROPDOWN has a field that takes
  // typed text, so the box can be left with no option selected, for which a combo box reports -1;
  // CDurnakgen::EditEntry turns a negative index down. The label is 30 units high because its text
  // may hold a name and a help line.
  mfc::RegisterDialog({IDD_DURNAK_LENTRY,
                       kDialog,
                       0,
                       0,
                       200,
                       92,
                       L"Change Parameter",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_LENTRY_LABEL, 7, 7, 186, 30),
                           COMBOBOX(IDC_LENTRY_COMBO, 7, 42, 186, 80, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 40, 70, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 110, 70, 50, 14),
                       }});

  // The empty labels are placeholders with their own ids for title, unit, conversion and limits,
  // which depend on the parameter being edited. The edit field has no number-only style, since
  // ES_NUMBER would block the decimal point and the minus sign. The spin starts at 67, exactly
  // where the field ends (7 + 60).
  mfc::RegisterDialog({IDD_DURNAK_PARAM_ENTRY,
                       kDialog,
                       0,
                       0,
                       230,
                       110,
                       L"Change parameter",
                       L"MS Shell Dlg",
                       8,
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

  // The three rows repeat one pattern 18 units apart, with fields at 40, 58 and 76. Labels sit 3
  // units lower than the fields, which centres 8 units of text beside a field of 14. Each spin
  // follows its own field, so L, P and H keep separate buddies. One pair of limit lines serves all
  // three rows, and it shares its ids with the single-value dialog; that works because control ids
  // need to be unique only within one dialog.
  mfc::RegisterDialog({IDD_DURNAK_LPH_ENTRY,
                       kDialog,
                       0,
                       0,
                       250,
                       146,
                       L"Change L, P, H parameters",
                       L"MS Shell Dlg",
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

  // LBS_NOTIFY makes the list box tell the dialog about a new selection; without it code could not
  // react to a choice, for instance to enable OK, which starts disabled. LBS_SORT is not asked
  // for, so a row's position can match the order in which the entries were added.
  mfc::RegisterDialog({IDD_DURNAK_LEARN,
                       kDialog,
                       0,
                       0,
                       180,
                       110,
                       L"Learn Potentiometer",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Select Potentiometer to learn", IDC_STATIC, 7, 7, 166, 8),
                           LISTBOX(IDC_LEARN_LIST, 7, 20, 166, 60, LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 7, 89, 50, 14, WS_DISABLED),
                           PUSHBUTTON(L"E&xit", IDCANCEL, 123, 89, 50, 14),
                       }});

  // The button captioned Yes carries IDOK, and CDurnakgen::EditEntry goes on with a battery type
  // change only when DoModal returns that id. Escape and the close box give IDCANCEL, like the
  // Cancel button. Cancel is created first but drawn to the right of Yes, at 218 against 150, so
  // tab order and position differ here.
  mfc::RegisterDialog(
      {IDD_DURNAK_RESTORE_DEF,
       kDialog,
       0,
       0,
       280,
       110,
       L"Restore Defaults",
       L"MS Shell Dlg",
       8,
       {
           LTEXT(L"All configuration parameters will be restored to their defaults.", IDC_STATIC, 7, 7, 266, 8),
           LTEXT(L"Verify that trucks with a travel direction lever have the lever in the neutral "
                 L"position",
                 IDC_STATIC, 7, 21, 266, 16),
           LTEXT(L"The parameters will be restored and then re-read from the truck.", IDC_STATIC, 7, 43, 266, 8),
           LTEXT(L"The truck must be re-learned after restore.", IDC_STATIC, 7, 57, 266, 8),
           LTEXT(L"Are you sure?", IDC_STATIC, 7, 88, 80, 8),
           // Cancel comes first: it has the focus, so Enter cancels.
           DEFPUSHBUTTON(L"Cancel", IDCANCEL, 218, 85, 55, 14),
           PUSHBUTTON(L"Yes", IDOK, 150, 85, 55, 14),
       }});

  // CBS_DROPDOWNLIST allows a choice from the list but no typed text, so the result is either a
  // listed device or no selection. As in the other combo boxes, the height of 120 is that of the
  // opened list, which drops over the buttons.
  mfc::RegisterDialog({IDD_DURNAK_SOFT_RECOVER,
                       kDialog,
                       0,
                       0,
                       240,
                       120,
                       L"Device Recovery",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"If the device is not listed it is possible its software is not functioning. You "
                                 L"may try to recover by selecting a device from the list below then selecting OK",
                                 IDC_STATIC, 7, 7, 226, 34),
                           COMBOBOX(IDC_RECOVER_LIST, 7, 48, 226, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 60, 99, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 130, 99, 50, 14),
                       }});

  // Two lists of 250 units with a gap of 8 fill the width of 522 and leave 7 at each side (7 to
  // 257 and 265 to 515). The buttons on the left each have their own command id and so do not end
  // the dialog by themselves, unlike OK and Cancel, whose standard ids close a modal dialog by
  // default.
  mfc::RegisterDialog({IDD_DURNAK_DIAG,
                       kDialog,
                       0,
                       0,
                       522,
                       290,
                       L"Diagnostics",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Monitor Requests", IDC_STATIC, 7, 7, 120, 8),
                           CONTROL(L"", IDC_DIAG_REQUESTS, WC_LISTVIEW, kReport, 7, 18, 250, 230),
                           LTEXT(L"Monitor Status", IDC_STATIC, 265, 7, 120, 8),
                           CONTROL(L"", IDC_DIAG_STATUS, WC_LISTVIEW, kReport, 265, 18, 250, 230),
                           PUSHBUTTON(L"Engineering Mode", IDC_DIAG_ENGMODE, 7, 254, 70, 14),
                           PUSHBUTTON(L"Error Code Log", IDC_DIAG_ERRORLOG, 82, 254, 70, 14),
                           PUSHBUTTON(L"Battery Calibrate", IDC_DIAG_BATTERY, 157, 254, 70, 14),
                           PUSHBUTTON(L"Amplifier Values", IDC_DIAG_AMPVALUES, 232, 254, 70, 14),
                           PUSHBUTTON(L"Help", IDC_DIAG_HELP, 307, 254, 50, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 405, 254, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 465, 254, 50, 14),
                       }});

  // WS_GROUP on Decimal starts the radio group, and the automatic buttons after it clear one
  // another, so a further number format has to be added right behind these three. The group box
  // around them is only a frame and does no grouping. None of the fields may be given ES_NUMBER:
  // it would refuse the letters A to F in the hex fields and text in Ascii mode. An entry such as
  // index 0x2006, subindex 0x23 goes into two separate fields.
  mfc::RegisterDialog({IDD_DURNAK_ENGMODE,
                       kDialog,
                       0,
                       0,
                       260,
                       150,
                       L"Engineering mode",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Select device", IDC_STATIC, 7, 9, 60, 8),
                           COMBOBOX(IDC_ENG_DEVICE, 70, 7, 110, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                           LTEXT(L"Index(hex)", IDC_STATIC, 7, 29, 60, 8),
                           EDITTEXT(IDC_ENG_INDEX, 70, 27, 50, 13, ES_AUTOHSCROLL | WS_TABSTOP),
                           LTEXT(L"Subindex(hex)", IDC_STATIC, 130, 29, 60, 8),
                           EDITTEXT(IDC_ENG_SUBINDEX, 192, 27, 30, 13, ES_AUTOHSCROLL | WS_TABSTOP),
                           PUSHBUTTON(L"Read", IDC_ENG_READ, 7, 48, 50, 14),
                           LTEXT(L"Value", IDC_STATIC, 7, 71, 60, 8),
                           EDITTEXT(IDC_ENG_VALUE, 70, 69, 110, 13, ES_AUTOHSCROLL | WS_TABSTOP),
                           GROUPBOX(L"", IDC_STATIC, 7, 86, 175, 26),
                           AUTORADIOBUTTON(L"Decimal", IDC_ENG_DECIMAL, 14, 96, 50, 10, WS_GROUP),
                           AUTORADIOBUTTON(L"Hex", IDC_ENG_HEX, 70, 96, 45, 10),
                           AUTORADIOBUTTON(L"Ascii", IDC_ENG_ASCII, 122, 96, 50, 10),
                           PUSHBUTTON(L"Write", IDC_ENG_WRITE, 190, 68, 60, 14),
                           PUSHBUTTON(L"Poll (.5sec)", IDC_ENG_POLL, 64, 48, 60, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 130, 129, 55, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 195, 129, 55, 14),
                       }});

  // Enter presses OK as the default button, so clearing the log takes a deliberate press of its
  // own button. Exit ends at 163 (149 + 14), level with the bottom of the list (7 + 156).
  mfc::RegisterDialog({IDD_DURNAK_ALARM,
                       kDialog,
                       0,
                       0,
                       165,
                       170,
                       L"Error Code Log",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_ALARM_LIST, WC_LISTVIEW, kReport, 7, 7, 80, 156),
                           DEFPUSHBUTTON(L"OK", IDOK, 93, 7, 65, 14),
                           PUSHBUTTON(L"Exit", IDCANCEL, 93, 149, 65, 14),
                           PUSHBUTTON(L"Clear Error Log", IDC_ALARM_CLEAR, 93, 27, 65, 14),
                       }});

  // This is the one spin with UDS_SETBUDDYINT, which makes it write its position into the field
  // before it. That field is read-only, so the adjust value cannot be typed and changes through
  // the spin or by code. The 0 to 255 in the label is only text: the range of a spin is set at run
  // time, not by a template, and the two have to agree. The voltage field must stay ahead of the
  // adjust field, or the spin would take it as its buddy and overwrite the reading.
  mfc::RegisterDialog(
      {IDD_DURNAK_BATADJ,
       kDialog,
       0,
       0,
       260,
       110,
       L"Battery Calibration",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Battery Reading Calibration", IDC_STATIC, 7, 7, 246, 74),
           LTEXT(L"Battery Voltage Reading", IDC_STATIC, 14, 21, 110, 8),
           EDITTEXT(IDC_BAT_VOLTS, 150, 19, 50, 13, ES_READONLY),
           LTEXT(L"Adjust Value (min = 0, max = 255)", IDC_STATIC, 14, 39, 130, 8),
           EDITTEXT(IDC_BAT_ADJUST, 150, 37, 40, 13, ES_READONLY),
           CONTROL(L"", IDC_BAT_SPIN, UPDOWN_CLASS, kSpin | UDS_SETBUDDYINT, 190, 37, 24, 13),
           LTEXT(L"Adjust Value until the Reading is same as measured battery voltage ", IDC_STATIC, 14, 57, 232, 18),
           DEFPUSHBUTTON(L"Save", IDOK, 70, 89, 50, 14),
           PUSHBUTTON(L"Cancel", IDCANCEL, 140, 89, 50, 14),
       }});

  // The left half belongs to the traction amplifier and the right half to the lift amplifier, and
  // each half has its own save and restore ids. Keep caption, id and side together when moving a
  // button, because a mix-up would restore the wrong amplifier. The default button is OK, so Enter
  // in a list starts neither a save nor a restore.
  mfc::RegisterDialog(
      {IDD_DURNAK_AMPVALUES,
       kDialog,
       0,
       0,
       522,
       290,
       L"Amplifier Settings",
       L"MS Shell Dlg",
       8,
       {
           CONTROL(L"", IDC_AMP_TRACTION, WC_LISTVIEW, kReport, 7, 7, 250, 230),
           CONTROL(L"", IDC_AMP_LIFT, WC_LISTVIEW, kReport, 265, 7, 250, 230),
           PUSHBUTTON(L"Save Traction Amplifier Parameters to file", IDC_AMP_SAVE_TRACTION, 7, 243, 160, 14),
           PUSHBUTTON(L"Restore Traction Amplifier Defaults", IDC_AMP_RESTORE_TRACTION, 7, 262, 160, 14),
           PUSHBUTTON(L"Save Lift Amplifier Parameters to File", IDC_AMP_SAVE_LIFT, 265, 243, 160, 14),
           PUSHBUTTON(L"Restore Lift Amplifier Defaults", IDC_AMP_RESTORE_LIFT, 265, 262, 160, 14),
           DEFPUSHBUTTON(L"OK", IDOK, 465, 243, 50, 14),
           PUSHBUTTON(L"Exit", IDCANCEL, 465, 262, 50, 14),
       }});

  // The captions speak of checking a device, but check boxes are an extended list view style that
  // code has to set at run time; kReport does not bring them. OK is the default button and starts
  // disabled, so Enter in a list does not close the dialog while it stays that way. Erase Device
  // starts disabled as well. The prompt above the version box has its own id, unlike the fixed
  // labels, so that its text can be changed.
  mfc::RegisterDialog(
      {IDD_DURNAK_SOFTWARE,
       kDialog,
       0,
       0,
       402,
       222,
       L"Software Load/Upload",
       L"MS Shell Dlg",
       8,
       {
           DEFPUSHBUTTON(L"OK", IDOK, 345, 4, 50, 14, WS_DISABLED),
           GROUPBOX(L"Select a  Device", IDC_STATIC, 7, 7, 190, 110),
           CONTROL(L"", IDC_SW_DEVICES, WC_LISTVIEW, kReport, 14, 19, 176, 92),
           GROUPBOX(L"Software Version Selection List Add or Delete", IDC_STATIC, 205, 7, 190, 110),
           LTEXT(L"Software Versions for selected device", IDC_STATIC, 212, 19, 176, 8),
           LTEXT(L"Select software version for ", IDC_SW_PROMPT, 212, 31, 176, 8),
           COMBOBOX(IDC_SW_VERSIONS, 212, 43, 176, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
           PUSHBUTTON(L"Browse to &Add a new software version to list", IDC_SW_ADD, 212, 70, 176, 14),
           PUSHBUTTON(L"&Delete selected software version from list", IDC_SW_DELETE, 212, 90, 176, 14),
           GROUPBOX(L"LOAD software to selected device", IDC_STATIC, 7, 122, 190, 70),
           LTEXT(L"1. Check a device to load from check list", IDC_STATIC, 14, 134, 176, 8),
           LTEXT(L"2. Select a Software Version to load from Software Version List", IDC_STATIC, 14, 146, 176, 16),
           PUSHBUTTON(L"&LOAD with selected software version", IDC_SW_LOAD, 14, 170, 176, 14),
           GROUPBOX(L"UPLOAD Software from selected device", IDC_STATIC, 205, 122, 190, 70),
           LTEXT(L"1. Check a device to upload from check list", IDC_STATIC, 212, 134, 176, 8),
           PUSHBUTTON(L"&UPLOAD software ", IDC_SW_UPLOAD, 212, 170, 176, 14),
           PUSHBUTTON(L"Click here if the device to load is not listed!", IDC_SW_NOT_LISTED, 7, 200, 190, 14),
           PUSHBUTTON(L"Erase Device", IDC_SW_ERASE, 205, 200, 60, 14, WS_DISABLED),
           PUSHBUTTON(L"Help", IDC_SW_HELP, 272, 200, 55, 14),
           PUSHBUTTON(L"E&XIT", IDCANCEL, 335, 200, 60, 14),
       }});
}

}  // namespace

// The only way into this file from outside. Call it before the first of these dialogs is created;
// later calls do nothing, so several callers need not agree on who goes first.
void RegisterBrandResources() {
  // Register returns nothing, so the comma expression supplies the true that initialises the flag.
  // A local static is initialised once even when threads race, and the others wait until it is
  // done. If Register threw, the flag would stay unset and the next call would start again from
  // the first template.
  static const bool done = (Register(), true);
  (void)done;
}
