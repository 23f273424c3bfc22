// Templates of the battery monitor dialogs, in dialog units.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include "truck/modules/resource.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kReport = LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP;

void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_APM0_ENTRY, kDialog, 0, 0, 220, 96, L"Enter BSM Values", L"MS Shell Dlg", 8,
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
  mfc::RegisterDialog({IDD_PELVANE, kDialog, 0, 0, 320, 282, L"PELVANE", L"MS Shell Dlg", 8,
                       {
                           GROUPBOX(L"BSM ", IDC_STATIC, 7, 7, 306, 246),
                           CONTROL(L"", IDC_BSM_LIST, WC_LISTVIEW, kReport, 14, 19, 200, 228),
                           PUSHBUTTON(L"Read From BSM", IDC_BSM_READ, 222, 19, 84, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Clear Code M5/C005", IDC_BSM_CLEAR_CODE, 222, 39, 84, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Clear AH Meters", IDC_BSM_CLEAR_AH, 222, 59, 84, 14, WS_TABSTOP),
                           PUSHBUTTON(L"BSM Software", IDC_BSM_SOFTWARE, 222, 79, 84, 14, WS_TABSTOP).With(WS_DISABLED),
                           PUSHBUTTON(L"Help", IDC_PELVANE_HELP, 7, 261, 50, 14, WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 206, 261, 50, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 263, 261, 50, 14, WS_TABSTOP),
                       }});
  mfc::RegisterDialog(
      {IDD_APM0, kDialog, 0, 0, 530, 282, L"PELVANE Setup", L"MS Shell Dlg", 8,
       {
           GROUPBOX(L"BSM ", IDC_STATIC, 7, 7, 306, 246),
           CONTROL(L"", IDC_BSM_LIST, WC_LISTVIEW, kReport, 14, 19, 200, 228),
           PUSHBUTTON(L"Read From BSM", IDC_BSM_READ, 222, 19, 84, 14, WS_TABSTOP),
           PUSHBUTTON(L"Clear Code M5/C005", IDC_BSM_CLEAR_CODE, 222, 39, 84, 14, WS_TABSTOP),
           PUSHBUTTON(L"Clear AH Meters", IDC_BSM_CLEAR_AH, 222, 59, 84, 14, WS_TABSTOP),
           PUSHBUTTON(L"BSM Software", IDC_BSM_SOFTWARE, 222, 79, 84, 14, WS_TABSTOP).With(WS_DISABLED),
           GROUPBOX(L"APM00 Software", IDC_STATIC, 320, 7, 203, 246),
           LTEXT(L"Current Version:", IDC_STATIC, 327, 21, 60, 8),
           EDITTEXT(IDC_APM0_VERSION, 392, 19, 124, 13, ES_READONLY),
           LTEXT(L"Selected:", IDC_STATIC, 327, 38, 60, 8),
           EDITTEXT(IDC_APM0_SELECTED, 392, 36, 124, 13, ES_READONLY),
           LTEXT(L"APM00 Software Files", IDC_STATIC, 327, 55, 120, 8),
           CONTROL(L"", IDC_APM0_TREE, WC_TREEVIEW,
                   TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP,
                   327, 65, 189, 100),
           PUSHBUTTON(L"Load APM00 with Selected Software", IDC_APM0_LOAD, 327, 170, 189, 14, WS_TABSTOP)
               .With(WS_DISABLED),
           PUSHBUTTON(L"Install APM00 Software into Directory", IDC_APM0_INSTALL, 327, 188, 189, 14, WS_TABSTOP)
               .With(WS_DISABLED),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_APM0_DELETE, 327, 206, 189, 14,
                      WS_TABSTOP)
               .With(WS_DISABLED),
           PUSHBUTTON(L"Upload (Extract) Software from APM00 to File", IDC_APM0_UPLOAD, 327, 224, 189, 14,
                      WS_TABSTOP)
               .With(WS_DISABLED),
           AUTOCHECKBOX(L"Wired (non-Lumtex)", IDC_APM0_WIRED, 7, 263, 100, 10, WS_TABSTOP).Without(WS_VISIBLE),
           PUSHBUTTON(L"Help", IDC_APM0_HELP, 360, 261, 50, 14, WS_TABSTOP),
           DEFPUSHBUTTON(L"EXIT", IDOK, 473, 261, 50, 14, WS_TABSTOP),
           PUSHBUTTON(L"Cancel", IDCANCEL, 416, 261, 50, 14, WS_TABSTOP).Without(WS_VISIBLE),
       }});
}

}  // namespace

void RegisterBsmResources() {
  static const bool done = (Register(), true);
  (void)done;
}
