// Templates of the module dialogs, in dialog units.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_resource.h>

#include <vector>

#include "truck/modules/Apm0Software.h"
#include "truck/modules/ModuleLibrary.h"
#include "truck/modules/Vdpt.h"
#include "truck/modules/resource.h"

namespace {

// Builds the dialog templates as item lists in code and hands each to mfc::RegisterDialog under
// its resource id. RegisterModuleResources is the way in from outside: its first call runs
// Register, and later calls do nothing. Register goes through RegisterLoader or RegisterLibrary
// where dialogs share a layout, and spells out the remaining templates in place. The library
// dialogs take their control ids from the kMember of the dialog class, so template and class code
// work on the same ids.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// One module CANopen loader: the device list, the library tree, the chosen
// entry and the library buttons; `exit` names the Exit button's id and
// `upload` adds the wake module's read-back button.
void RegisterLoader(UINT id, const wchar_t* caption, int exit, bool upload) {
  using namespace mfc::rc;
  // The three library buttons stand 19 units apart, at 114, 133 and 152. That leaves the slot at
  // 171 free inside the group box, which ends at 70 + 122 = 192.
  std::vector<mfc::DialogItem> items{
      GROUPBOX(L"Select a  Device", IDC_STATIC, 7, 7, 386, 58),
      CONTROL(L"", IDC_MODULE_DEVICES, WC_LISTVIEW,
              LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 14, 19, 260, 40),
      GROUPBOX(L"Select a Software Version", IDC_STATIC, 7, 70, 386, 122),
      CONTROL(L"", IDC_MODULE_TREE, WC_TREEVIEW,
              TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP | WS_BORDER |
                  WS_TABSTOP,
              14, 82, 170, 104),
      LTEXT(L"Selected Version", IDC_STATIC, 192, 82, 80, 8),
      EDITTEXT(IDC_MODULE_SELECTED, 192, 93, 194, 14, ES_READONLY),
      PUSHBUTTON(L"Load Device With Selected Software Version", IDC_MODULE_LOAD, 192, 114, 194, 14, WS_TABSTOP),
      PUSHBUTTON(L"Install Software Version into Directory", IDC_MODULE_INSTALL, 192, 133, 194, 14, WS_TABSTOP),
      PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_MODULE_DELETE, 192, 152, 194, 14, WS_TABSTOP),
      DEFPUSHBUTTON(L"E&XIT", exit, 333, 199, 60, 14, WS_TABSTOP),
  };
  // The read-back button takes the free slot at 152 + 19 = 171 and ends at 185, still inside the
  // group box. Because it is appended, it comes after EXIT in the item order, which Windows
  // dialogs use as the tab order.
  if (upload)
    items.push_back(
        PUSHBUTTON(L"Upload (extract) Software From Device to File", IDC_BWM_UPLOAD, 192, 171, 194, 14, WS_TABSTOP));
  // The size leaves a margin of 7 units around the contents: EXIT ends at 333 + 60 = 393 of 400
  // across and at 199 + 14 = 213 of 220 down.
  mfc::RegisterDialog({id, kDialog, 0, 0, 400, 220, caption, L"MS Shell Dlg", 8, items});
}

// A library member of its own: the current and selected version, the
// library tree and the four library buttons, Help, Exit (IDOK, or IDCANCEL
// with a hidden OK) and the other close button hidden.
struct LibraryLayout {
  // Register fills these fields by position, so their order is part of the interface: help,
  // helpShown, exit, versionShown.
  int help = 0;  // 0: none
  // False still creates the Help button when help is not 0, but hidden and disabled, so its id has
  // a control in the dialog.
  bool helpShown = false;
  // Picks which of the two closing ids gets the visible Exit button; RegisterLibrary adds the
  // other one hidden.
  int exit = IDOK;
  // False hides the current version's label and box but keeps both items in the template.
  bool versionShown = true;
};

// Reduces each run of spaces to one, for captions built around a name that may be empty. With an
// empty name, "Load " + "" + " with Selected Software" has two spaces in the middle and comes out
// as "Load with Selected Software".
std::wstring Text(std::wstring text) {
  // Each pass removes one character from the first double space, so a run of three takes two
  // passes. The string shrinks every time, which guarantees the end.
  for (std::size_t at; (at = text.find(L"  ")) != std::wstring::npos;) text.erase(at, 1);
  return text;
}

// The ids come from m, the captions from name, and layout changes the finished list afterwards: it
// hides the version pair, then adds the second close button and Help.
void RegisterLibrary(UINT id, const wchar_t* caption, const LibraryMember& m, const std::wstring& name,
                     LibraryLayout layout) {
  using namespace mfc::rc;
  // The strings returned by Text live only until this declaration ends, so a DialogItem must not
  // hold on to the bare c_str() pointer beyond it.
  std::vector<mfc::DialogItem> items{
      LTEXT(L"Current Software Version:", IDC_STATIC, 7, 9, 90, 8),
      EDITTEXT(m.versionBox, 100, 7, 80, 14, ES_READONLY),
      LTEXT(L"Selected Software:", IDC_STATIC, 192, 9, 70, 8),
      EDITTEXT(m.selectedBox, 262, 7, 131, 14, ES_READONLY),
      GROUPBOX(Text(name + L" Software Files").c_str(), IDC_STATIC, 7, 28, 386, 164),
      CONTROL(L"", m.tree, WC_TREEVIEW,
              TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SINGLEEXPAND | TVS_TRACKSELECT | TVS_NOTOOLTIPS |
                  TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP | WS_BORDER | WS_TABSTOP,
              14, 40, 170, 146),
      PUSHBUTTON(Text(L"Load " + name + L" with Selected Software").c_str(), m.load, 192, 40, 194, 14, WS_TABSTOP),
      PUSHBUTTON(Text(L"Install " + name + L" Software into Directory").c_str(), m.install, 192, 60, 194, 14,
                 WS_TABSTOP),
      PUSHBUTTON(L"Delete Selected Software Version from Directory", m.del, 192, 80, 194, 14, WS_TABSTOP),
      PUSHBUTTON(Text(L"Upload (Extract) Software from " + name + L" to File").c_str(), m.upload, 192, 100, 194, 14,
                 WS_TABSTOP),
      DEFPUSHBUTTON(L"Exit", layout.exit, 333, 199, 60, 14, WS_TABSTOP),
  };
  // Items 0 and 1 are the current version's label and box, found by position. An item inserted
  // ahead of them in the list above would be hidden in their place.
  if (!layout.versionShown) {
    items[0].Without(WS_VISIBLE);
    items[1].Without(WS_VISIBLE);
  }
  // Either way the template ends up with both an IDOK and an IDCANCEL control, and the visible one
  // is the button captioned Exit.
  if (layout.exit == IDOK)
    items.push_back(PUSHBUTTON(L"Cancel", IDCANCEL, 269, 199, 60, 14, WS_TABSTOP).Without(WS_VISIBLE));
  else
    items.push_back(PUSHBUTTON(L"OK", IDOK, 269, 199, 60, 14, WS_TABSTOP).Without(WS_VISIBLE));
  if (layout.help != 0) {
    mfc::DialogItem help = PUSHBUTTON(L"Help", layout.help, 7, 199, 60, 14, WS_TABSTOP);
    // Disabled as well as hidden, so neither the mouse nor the keyboard can press it.
    if (!layout.helpShown) help.With(WS_DISABLED).Without(WS_VISIBLE);
    items.push_back(help);
  }
  mfc::RegisterDialog({id, kDialog, 0, 0, 400, 220, caption, L"MS Shell Dlg", 8, items});
}

// Ids only have to be unique within one dialog, which is why two templates here can use the same
// IDC_ADV_HELP.
void Register() {
  using namespace mfc::rc;
  RegisterLibrary(IDD_ADVANCE, L"Advance", CAdvanceDlg::kMember, L"Advance", {IDC_ADV_HELP, false});
  RegisterLibrary(IDD_APM0ZAP, L"Velmora Quaybox", CApm0ZaP::kMember, L"VLAPM", {IDC_ADV_HELP, false});
  RegisterLibrary(IDD_QUAYBOX, L"Quaybox Software", CQuaybox::kMember, L"Quaybox", {IDC_QUAYBOX_HELP, true});
  // This one does not fit the RegisterLibrary shape: its version fields are static texts with ids
  // of their own. The visible EXIT is IDCANCEL, while OK is present but hidden and disabled.
  mfc::RegisterDialog(
      {IDD_UPM_SOFTWARE,
       kDialog,
       0,
       0,
       400,
       220,
       L"Software",
       L"MS Shell Dlg",
       8,
       {
           LTEXT(L"Current Version:", IDC_STATIC, 7, 9, 60, 8),
           LTEXT(L"", IDC_UPM_CURRENT, 70, 9, 110, 8),
           LTEXT(L"Selected Version:", IDC_STATIC, 192, 9, 64, 8),
           LTEXT(L"", IDC_UPM_SELECTED, 258, 9, 135, 8),
           CONTROL(L"", IDC_UPM_TREE, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP |
                       WS_BORDER | WS_TABSTOP,
                   7, 24, 177, 168),
           PUSHBUTTON(L"Load with Selected Software Version", IDC_UPM_LOAD, 192, 24, 201, 14, WS_TABSTOP),
           PUSHBUTTON(L"Install Software Version into Directory", IDC_UPM_INSTALL, 192, 44, 201, 14, WS_TABSTOP),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_UPM_DELETE, 192, 64, 201, 14, WS_TABSTOP),
           PUSHBUTTON(L"Upload(extract) Software to File", IDC_UPM_UPLOAD, 192, 84, 201, 14, WS_TABSTOP),
           PUSHBUTTON(L"Help", IDC_UPM_HELP, 7, 199, 60, 14, WS_TABSTOP),
           PUSHBUTTON(L"OK", IDOK, 269, 199, 60, 14, WS_TABSTOP | WS_DISABLED).Without(WS_VISIBLE),
           DEFPUSHBUTTON(L"EXIT", IDCANCEL, 333, 199, 60, 14, WS_TABSTOP),
       }});
  RegisterLibrary(IDD_VDPT, L"Corlund Data Port Translator", CVdpt::kMember, L"VDPT",
                  {IDC_VDPT_HELP, true, IDCANCEL, true});
  // The empty name relies on Text to close the gap in the captions. Help id 0 adds no Help item,
  // and the last false hides the current version.
  RegisterLibrary(IDD_APM0_SOFTWARE, L"Software", CApm0Software::kMember, L"", {0, false, IDCANCEL, false});
  RegisterLoader(IDD_BWM, L"Battery Wake Module (BWM)", IDOK, true);
  // This template and the next have neither an IDOK nor an IDCANCEL item. MFC closes a dialog by
  // itself only on those two ids, so the exit ids used here need a handler in the dialog class.
  RegisterLoader(IDD_RTLS, L"RTLS", IDC_RTLS_EXIT, false);
  RegisterLoader(IDD_SCC, L"SCC", IDC_SCC_EXIT, false);
  // The three log buttons share one row of the 194-unit column: 62 wide with gaps of 4, starting
  // at 192, 258 and 324 and ending at 386. They start hidden and disabled, and the S/W list button
  // starts visible but disabled, so code has to enable them before use.
  mfc::RegisterDialog(
      {IDD_LITH_BATTERY,
       kDialog,
       0,
       0,
       400,
       250,
       L"Battery",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Select a  Device", IDC_STATIC, 7, 7, 386, 70),
           CONTROL(L"", IDC_LITH_DEVICES, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 14, 19, 170, 52),
           PUSHBUTTON(L"View S/W Model Number/Truck S/W List", IDC_LITH_SW_MODEL, 192, 19, 194, 14,
                      WS_TABSTOP | WS_DISABLED),
           GROUPBOX(L"Select a Software Version", IDC_STATIC, 7, 82, 386, 136),
           CONTROL(L"", IDC_LITH_TREE, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP |
                       WS_BORDER | WS_TABSTOP,
                   14, 94, 170, 118),
           LTEXT(L"Selected Version", IDC_STATIC, 192, 94, 80, 8),
           EDITTEXT(IDC_LITH_SELECTED, 192, 105, 194, 14, ES_READONLY),
           PUSHBUTTON(L"Load Device With Selected Software Version", IDC_LITH_LOAD, 192, 126, 194, 14, WS_TABSTOP),
           PUSHBUTTON(L"Install Software Version into Directory", IDC_LITH_INSTALL, 192, 145, 194, 14, WS_TABSTOP),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_LITH_DELETE, 192, 164, 194, 14,
                      WS_TABSTOP),
           PUSHBUTTON(L"Upload General Log", IDC_LITH_GENERAL_LOG, 192, 183, 62, 14, WS_TABSTOP | WS_DISABLED)
               .Without(WS_VISIBLE),
           PUSHBUTTON(L"Upload Fault Log", IDC_LITH_FAULT_LOG, 258, 183, 62, 14, WS_TABSTOP | WS_DISABLED)
               .Without(WS_VISIBLE),
           PUSHBUTTON(L"Clear History", IDC_LITH_CLEAR_HISTORY, 324, 183, 62, 14, WS_TABSTOP | WS_DISABLED)
               .Without(WS_VISIBLE),
           PUSHBUTTON(L"Help", IDC_LITH_HELP, 7, 229, 60, 14, WS_TABSTOP),
           DEFPUSHBUTTON(L"E&XIT", IDC_LITH_EXIT, 333, 229, 60, 14, WS_TABSTOP),
       }});
  // The upper two buttons split the 194-unit column into 95 + 4 + 95, so they end at 386 like the
  // full-width buttons below. EXIT is IDOK, which the standard MFC handler closes.
  mfc::RegisterDialog(
      {IDD_PELVANE3,
       kDialog,
       0,
       0,
       400,
       240,
       L"PELVANE 3.0 - Standalone",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Select a  Device", IDC_STATIC, 7, 7, 386, 62),
           CONTROL(L"", IDC_P3_DEVICES, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 14, 19, 170, 44),
           PUSHBUTTON(L"Edit Configuration", IDC_P3_EDIT_CONFIGURATION, 192, 19, 95, 14, WS_TABSTOP),
           PUSHBUTTON(L"Log Wifi", IDC_P3_LOG_WIFI, 291, 19, 95, 14, WS_TABSTOP),
           PUSHBUTTON(L"Load Wifi Configuration", IDC_P3_LOAD_WIFI_CONFIGURATION, 192, 39, 194, 14, WS_TABSTOP),
           GROUPBOX(L"Select a Software Version", IDC_STATIC, 7, 74, 386, 136),
           CONTROL(L"", IDC_P3_TREE, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP |
                       WS_BORDER | WS_TABSTOP,
                   14, 86, 170, 118),
           LTEXT(L"Selected Version", IDC_STATIC, 192, 86, 80, 8),
           EDITTEXT(IDC_P3_SELECTED, 192, 97, 194, 14, ES_READONLY),
           PUSHBUTTON(L"Load Device With Selected Software Version", IDC_P3_LOAD, 192, 118, 194, 14, WS_TABSTOP),
           PUSHBUTTON(L"Install Software Version into Directory", IDC_P3_INSTALL, 192, 137, 194, 14, WS_TABSTOP),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_P3_DELETE, 192, 156, 194, 14, WS_TABSTOP),
           DEFPUSHBUTTON(L"E&XIT", IDOK, 333, 219, 60, 14, WS_TABSTOP),
       }});
  // The log view is read-only for the user, though code can still set its text. The automatic
  // check box flips its own state on a click, so a handler reads the new state and does not have
  // to toggle it.
  mfc::RegisterDialog({IDD_PELVANE3_WIFI_LOG,
                       kDialog,
                       0,
                       0,
                       420,
                       250,
                       L"Pelvane3 WiFi Log",
                       L"MS Shell Dlg",
                       8,
                       {
                           EDITTEXT(IDC_WIFI_LOG_VIEW, 7, 7, 406, 214,
                                    ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER),
                           AUTOCHECKBOX(L"Enable Logging", IDC_WIFI_LOG_ENABLE, 7, 230, 100, 10, WS_TABSTOP),
                           DEFPUSHBUTTON(L"E&XIT", IDOK, 353, 228, 60, 14, WS_TABSTOP),
                       }});
}

}  // namespace

void RegisterModuleResources() {
  // The comma operator drops the void result of Register and yields true for the static. Its
  // initialisation runs once even with several threads calling, and would be tried again if
  // Register threw.
  static const bool done = (Register(), true);
  (void)done;
}
