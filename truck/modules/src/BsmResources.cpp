// Templates of the battery monitor dialogs, in dialog units.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include <vector>

#include "truck/modules/resource.h"

namespace {

// Style shared by the templates registered in Register(). It carries no WS_VISIBLE, so the flag is
// dealt with item by item: the controls that start hidden take it off themselves with
// Without(WS_VISIBLE).
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// LVS_SHOWSELALWAYS keeps the chosen row marked while the focus is on a button beside the list,
// and LVS_SINGLESEL limits the choice to one row, so a handler has a single row to work on.
constexpr DWORD kReport = LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP;

// The group "BSM " of both BSM dialogs, in the same place in each, followed
// by the dialog's own items.
std::vector<mfc::DialogItem> WithBsmGroup(std::vector<mfc::DialogItem> own) {
  using namespace mfc::rc;
  // The frame spans x 7 to 313 and y 7 to 253. The list ends at 14 + 200 = 214, and the buttons
  // run from 222 to 306 in steps of 20 units, which leaves 7 units to the frame. A dialog that
  // uses this group must keep its own items out of that area. Both dialogs get the same control
  // ids, so code that works on these ids fits either one.
  std::vector<mfc::DialogItem> items = {
      GROUPBOX(L"BSM ", IDC_STATIC, 7, 7, 306, 246),
      CONTROL(L"", IDC_BSM_LIST, WC_LISTVIEW, kReport, 14, 19, 200, 228),
      PUSHBUTTON(L"Read From BSM", IDC_BSM_READ, 222, 19, 84, 14, WS_TABSTOP),
      PUSHBUTTON(L"Clear Code M5/C005", IDC_BSM_CLEAR_CODE, 222, 39, 84, 14, WS_TABSTOP),
      PUSHBUTTON(L"Clear AH Meters", IDC_BSM_CLEAR_AH, 222, 59, 84, 14, WS_TABSTOP),
      PUSHBUTTON(L"BSM Software", IDC_BSM_SOFTWARE, 222, 79, 84, 14, WS_TABSTOP),
  };
  // The dialog's own items go behind the shared ones, so the shared group stays first in the item
  // order of both dialogs.
  items.insert(items.end(), own.begin(), own.end());
  return items;
}

// Each call passes one aggregate whose fields are positional: id, style, x, y, width, height,
// caption, font, point size, items. Swapping two numbers still compiles and only shows as a wrong
// layout.
void Register() {
  using namespace mfc::rc;
  // The edit field and the drop-down list start at the same point (7, 22), so the dialog has to
  // show one and hide the other. UDS_AUTOBUDDY makes the spin control take the control before it
  // as its buddy, so the spin must stay directly behind the edit field. UDS_SETBUDDYINT is not
  // set, so the spin does not write numbers into the edit field by itself. The list height of 120
  // includes its opened part. The warning starts hidden.
  mfc::RegisterDialog({IDD_APM0_ENTRY,
                       kDialog,
                       0,
                       0,
                       220,
                       96,
                       L"Enter BSM Values",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_BSM_ENTRY_LABEL, 7, 7, 206, 10),
                           EDITTEXT(IDC_BSM_ENTRY_EDIT, 7, 22, 120, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                           CONTROL(L"", IDC_BSM_ENTRY_SPIN, UPDOWN_CLASS,
                                   UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 127, 22, 10, 14),
                           COMBOBOX(IDC_BSM_ENTRY_LIST, 7, 22, 206, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                           LTEXT(L"WARNING!  Use unique names for each of your batteries to avoid database conflicts.",
                                 IDC_BSM_ENTRY_WARNING, 7, 42, 206, 20)
                               .Without(WS_VISIBLE),
                           DEFPUSHBUTTON(L"OK", IDOK, 106, 75, 50, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 163, 75, 50, 14, WS_TABSTOP),
                       }});
  // The size follows from the shared group: 313 + 7 = 320 wide, and the button row ends at 261 +
  // 14 = 275, 7 units above the bottom edge at 282.
  mfc::RegisterDialog({IDD_PELVANE, kDialog, 0, 0, 320, 282, L"PELVANE", L"MS Shell Dlg", 8,
                       WithBsmGroup({
                           PUSHBUTTON(L"Help", IDC_PELVANE_HELP, 7, 261, 50, 14, WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 206, 261, 50, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 263, 261, 50, 14, WS_TABSTOP),
                       })});
  // The shared group keeps its place on the left and the software group starts at 320, ending at
  // 320 + 203 = 523 of 530. The wired check box and the Cancel button exist but start hidden. EXIT
  // carries IDOK and is the default button, so the Enter key normally leads there.
  // TVS_SHOWSELALWAYS keeps the chosen software marked while one of the buttons below the tree has
  // the focus.
  mfc::RegisterDialog(
      {IDD_APM0, kDialog, 0, 0, 530, 282, L"PELVANE Setup", L"MS Shell Dlg", 8,
       WithBsmGroup({
           GROUPBOX(L"APM00 Software", IDC_STATIC, 320, 7, 203, 246),
           LTEXT(L"Current Software Version:", IDC_STATIC, 327, 21, 90, 8),
           EDITTEXT(IDC_APM0_VERSION, 420, 19, 96, 13, ES_READONLY),
           LTEXT(L"Selected Software:", IDC_STATIC, 327, 38, 90, 8),
           EDITTEXT(IDC_APM0_SELECTED, 420, 36, 96, 13, ES_READONLY),
           LTEXT(L"APM00 Software Files", IDC_STATIC, 327, 55, 120, 8),
           CONTROL(L"", IDC_APM0_TREE, WC_TREEVIEW,
                   TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 327,
                   65, 189, 100),
           PUSHBUTTON(L"Load APM00 with Selected Software", IDC_APM0_LOAD, 327, 170, 189, 14, WS_TABSTOP),
           PUSHBUTTON(L"Install APM00 Software into Directory", IDC_APM0_INSTALL, 327, 188, 189, 14, WS_TABSTOP),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_APM0_DELETE, 327, 206, 189, 14,
                      WS_TABSTOP),
           PUSHBUTTON(L"Upload (Extract) Software from APM00 to File", IDC_APM0_UPLOAD, 327, 224, 189, 14, WS_TABSTOP),
           AUTOCHECKBOX(L"Wired (non-Lumtex)", IDC_APM0_WIRED, 7, 263, 100, 10, WS_TABSTOP).Without(WS_VISIBLE),
           PUSHBUTTON(L"Help", IDC_APM0_HELP, 360, 261, 50, 14, WS_TABSTOP),
           DEFPUSHBUTTON(L"EXIT", IDOK, 473, 261, 50, 14, WS_TABSTOP),
           PUSHBUTTON(L"Cancel", IDCANCEL, 416, 261, 50, 14, WS_TABSTOP).Without(WS_VISIBLE),
       })});
  // This template has no BSM group and places its items itself. Both spin controls stand at the
  // right edge of their field (100 + 40 = 140), but they have neither UDS_AUTOBUDDY nor
  // UDS_SETBUDDYINT, so the template alone does not tie them to the fields; dialog code must turn
  // their notifications into new threshold values. The read-only date and time fields are separate
  // from the two pickers used to choose a new value.
  mfc::RegisterDialog(
      {IDD_APM01,
       kDialog,
       0,
       0,
       470,
       250,
       L"APM01",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"APM01 DATA", IDC_STATIC, 7, 7, 240, 214),
           PUSHBUTTON(L"Read Data from APM01", IDC_APM01_READ, 14, 19, 100, 14, WS_TABSTOP),
           GROUPBOX(L"APM01 Date/Time", IDC_STATIC, 14, 38, 226, 34),
           LTEXT(L"Date:", IDC_STATIC, 20, 53, 20, 8),
           EDITTEXT(IDC_APM01_DATE, 42, 51, 80, 13, ES_READONLY),
           LTEXT(L"Time:", IDC_STATIC, 128, 53, 20, 8),
           EDITTEXT(IDC_APM01_TIME, 150, 51, 80, 13, ES_READONLY),
           GROUPBOX(L"Select New Date/Time", IDC_STATIC, 14, 76, 226, 56),
           CONTROL(L"", IDC_APM01_DATE_PICKER, DATETIMEPICK_CLASS, WS_TABSTOP, 20, 89, 90, 14),
           CONTROL(L"", IDC_APM01_TIME_PICKER, DATETIMEPICK_CLASS, DTS_TIMEFORMAT | WS_TABSTOP, 116, 89, 118, 14),
           PUSHBUTTON(L"Fill in Date/Time from PC", IDC_APM01_FILL_FROM_PC, 20, 110, 100, 14, WS_TABSTOP),
           PUSHBUTTON(L"Send New Date/Time", IDC_APM01_SEND_DATE_TIME, 128, 110, 100, 14, WS_TABSTOP),
           LTEXT(L"Equipment ID:", IDC_STATIC, 14, 142, 80, 8),
           EDITTEXT(IDC_APM01_ID, 100, 140, 130, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           LTEXT(L"Vertical g threshold:", IDC_STATIC, 14, 161, 80, 8),
           EDITTEXT(IDC_APM01_VERTICAL, 100, 159, 40, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           CONTROL(L"", IDC_APM01_VERTICAL_SPIN, UPDOWN_CLASS, UDS_ARROWKEYS, 140, 159, 10, 13),
           LTEXT(L"Horizontal g threshold:", IDC_STATIC, 14, 180, 84, 8),
           EDITTEXT(IDC_APM01_HORIZONTAL, 100, 178, 40, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           CONTROL(L"", IDC_APM01_HORIZONTAL_SPIN, UPDOWN_CLASS, UDS_ARROWKEYS, 140, 178, 10, 13),
           PUSHBUTTON(L"Program USB device", IDC_APM01_PROGRAM_USB, 14, 199, 100, 14, WS_TABSTOP),
           GROUPBOX(L"APM01 Software", IDC_STATIC, 254, 7, 209, 214),
           LTEXT(L"Current Software Version:", IDC_STATIC, 261, 21, 90, 8),
           EDITTEXT(IDC_APM01_VERSION, 354, 19, 102, 13, ES_READONLY),
           LTEXT(L"Selected Software:", IDC_STATIC, 261, 38, 90, 8),
           EDITTEXT(IDC_APM01_SELECTED, 354, 36, 102, 13, ES_READONLY),
           LTEXT(L"APM01 Software Versions", IDC_STATIC, 261, 55, 120, 8),
           CONTROL(L"", IDC_APM01_TREE, WC_TREEVIEW,
                   TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 261,
                   65, 195, 76),
           PUSHBUTTON(L"Load APM01 with Selected Software", IDC_APM01_LOAD, 261, 145, 195, 14, WS_TABSTOP),
           PUSHBUTTON(L"Install APM01 Software into Directory", IDC_APM01_INSTALL, 261, 163, 195, 14, WS_TABSTOP),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_APM01_DELETE, 261, 181, 195, 14,
                      WS_TABSTOP),
           PUSHBUTTON(L"Upload (Extract) Software from APM01 to File", IDC_APM01_UPLOAD, 261, 199, 195, 14, WS_TABSTOP),
           DEFPUSHBUTTON(L"EXIT", IDOK, 413, 229, 50, 14, WS_TABSTOP),
           PUSHBUTTON(L"Cancel", IDCANCEL, 356, 229, 50, 14, WS_TABSTOP).Without(WS_VISIBLE),
       }});
}

}  // namespace

// Must have run before one of these dialogs is created from its template id. Repeated calls cost
// nothing, so a caller need not know whether another one was first.
void RegisterBsmResources() {
  // The local static is initialised once, even with several threads calling, and the comma
  // expression yields true after Register() has returned. If Register() throws, the static stays
  // uninitialised and the next call tries again.
  static const bool done = (Register(), true);
  (void)done;
}
