// The service program's resources as data: the main menu and accelerators,
// the dialog templates of the shell and its shared dialogs, the strings.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include <vector>

#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

namespace {

#ifndef VK_F6
// Gives the key code when the headers above do not define it; the accelerator table in Register
// needs it for ID_NEXT_PANE.
#define VK_F6 0x75
#endif

// The common frame of all the dialogs registered here: a title bar with a system menu and a fixed
// border, so the user cannot resize them and the control positions can be constants.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// Hands over pictures, strings, the menu, the accelerators and the dialogs, each under its numeric
// id. In a dialog entry the four numbers after the style are x, y, width and height, and each
// control gives its own four in the same order. The order of the controls is also the tab order,
// so moving an entry changes how the keyboard walks through the dialog. A control marked both
// hidden and disabled stays out of that walk until code shows and enables it.
void Register() {
  using namespace mfc::rc;
  // The program icon, the logo and the corner picture of the client view.
  {
    // The pictures are computed, not loaded. Pixels are stored row by row from the top, so pixel
    // (x, y) is at y * width + x, and the width used in that index must be the one passed on
    // registration.
    std::vector<COLORREF> icon(32 * 32);
    // Draws a blue disc on white around (16, 16). The limit 196 is 14 squared and is itself left
    // out: at x 16, row 3 gives 169 and is blue, row 2 gives 196 and stays white.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        icon[y * 32 + x] = (x - 16) * (x - 16) + (y - 16) * (y - 16) < 196 ? RGB(0, 70, 140) : RGB(255, 255, 255);
    mfc::RegisterIcon(IDR_MAINFRAME, 32, 32, icon);
    const int lw = 661, lh = 441;
    // Starts all white, so the loop below has to set only the pixels of the ring and the bar. The
    // width is widened to size_t before multiplying, here and in the indexes, so that the product
    // is not computed as an int.
    std::vector<COLORREF> logo(size_t(lw) * lh, RGB(255, 255, 255));
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) {
        // Distances from the centre at (330, 220), which come from whole-number division of 661
        // and 441.
        const int dx = x - lw / 2, dy = y - lh / 2;
        // Dividing dx squared by 4 makes the ring twice as wide as it is high: it reaches 300
        // pixels to each side but 150 up and down, with an inner edge at 240 and 120. At dy 0, a
        // dx of 280 gives 19600, which lies between 14400 and 22500 and is blue. The ring is
        // tested first, so it wins over the red bar where both apply. The bar fills rows 209 to
        // 231 and columns 91 to 570, which reaches to the ring's inner edge.
        if (dx * dx / 4 + dy * dy < 150 * 150 && dx * dx / 4 + dy * dy > 120 * 120)
          logo[size_t(y) * lw + x] = RGB(0, 70, 140);
        else if (y > lh / 2 - 12 && y < lh / 2 + 12 && x > 90 && x < lw - 90)
          logo[size_t(y) * lw + x] = RGB(200, 30, 40);
      }
    mfc::RegisterBitmap(IDB_LOGO, lw, lh, logo);
    // The size is used for the array, the loops and the registration alike, so a change here
    // carries through to all three.
    const int cw = 231, ch = 60;
    std::vector<COLORREF> corner(size_t(cw) * ch, RGB(255, 255, 255));
    // Leaves a white margin of 8 pixels and fills the rest with a checkerboard of 16-pixel
    // squares. The squares are counted from the corner of the bitmap, not from the margin: (8, 8)
    // gives 0 + 0 and is light, (16, 8) gives 1 + 0 and is dark, so the first row and column of
    // squares are only 8 pixels deep.
    for (int y = 8; y < ch - 8; ++y)
      for (int x = 8; x < cw - 8; ++x)
        corner[size_t(y) * cw + x] = (x / 16 + y / 16) % 2 ? RGB(0, 70, 140) : RGB(120, 160, 200);
    mfc::RegisterBitmap(IDB_CORNER, cw, ch, corner);
    // The tree's folder pictures: closed and open, 16 pixels each.
    std::vector<COLORREF> tree(size_t(33) * 16, RGB(0, 0, 0));
    // Both pictures are drawn in one pass, the second 16 columns to the right of the first. They
    // cover columns 1 to 14 and 17 to 30, so black columns remain around and between them.
    for (int y = 3; y < 13; ++y)
      for (int x = 1; x < 15; ++x) {
        tree[size_t(y) * 33 + x] = RGB(220, 180, 60);
        // The open folder begins at row 6 while the closed one begins at row 3; both end at row
        // 12. That makes the open one seven rows high against ten.
        if (y > 5) tree[size_t(y) * 33 + 16 + x] = RGB(250, 210, 90);
      }
    // The width of 33 is also the row length in the index expressions above. Changing one without
    // the other would shear the picture.
    mfc::RegisterBitmap(IDB_FLASH_TREE, 33, 16, tree);
  }
  // A command's prompt is stored under the command's own id, which is how the frame finds the text
  // for a menu entry. In such a prompt the part before the line break is for the status bar and
  // the part after it is the tooltip, so a prompt without a break has no tooltip text of its own.
  // A command without an entry here, such as ID_VM_RESET, simply has no prompt from this table.
  mfc::RegisterStrings({
      {AFX_IDS_APP_TITLE, L"Veltrane"},
      {AFX_IDS_IDLEMESSAGE, L"For Help, press F1"},
      {IDR_MAINFRAME, L"Veltrane "},
      {ID_APP_EXIT, L"Quit the application; prompts to save documents\nExit"},
      {ID_APP_ABOUT, L"Display program information, version number and copyright\nAbout"},
      {ID_HELP, L"Display help for current task or command\nHelp"},
      {ID_INSTALL_SOFTWARE, L"Install a Truck Software File into the Correct Directory for use by Veltrane"},
      {ID_DELETE_SOFTWARE, L"Delete Unused Files from Veltrane Directories"},
      {ID_INSTALL_SOFTWARE_TABLE,
       L"Install a S/W Model Number/Truck S/W List into the Correct Directory for use by Veltrane"},
      {ID_COMM_TEST_VM, L"Test Communications with the Truck"},
      {ID_DEALER_PORTAL, L"Corlund Dealer Information Network "},
      {ID_VIEW_SOFTWARE_TABLE, L"Opens the table of software model numbers"},
  });

  // Each entry is text, command id, flags and children. A submenu has id 0 with MF_POPUP and
  // carries its entries in the nested list; a separator has empty text, id 0 and MF_SEPARATOR.
  // Handlers are bound by id, so a caption can be reworded freely, but changing an id cuts the
  // entry off from its handler. The letter after an ampersand is the keyboard shortcut within its
  // menu and should differ between neighbours: "6&800", "&6600" and "66&50" use 8, 6 and 5.
  mfc::RegisterMenu(
      {IDR_MAINFRAME,
       {
           {L"&File",
            0,
            MF_POPUP,
            {
                {L"&Install Software into Veltrane Directories", ID_INSTALL_SOFTWARE},
                {L"De&lete Software Files from Veltrane Directories", ID_DELETE_SOFTWARE},
                {L"Install &S/W Model Number/Truck S/W List into Veltrane Directory ", ID_INSTALL_SOFTWARE_TABLE},
                {L"", 0, MF_SEPARATOR},
                {L"Run USB to USB Driver Install ", ID_DRIVER_USB_BRIDGE},
                {L"Run USB to CAN Driver Install ", ID_DRIVER_USB_CAN},
                {L"Run USConverter USB to Serial Driver Install", ID_DRIVER_USB_SERIAL},
                {L"", 0, MF_SEPARATOR},
                {L"E&xit", ID_APP_EXIT},
            }},
           {L"&Communications",
            0,
            MF_POPUP,
            {
                {L"&Communications Test",
                 0,
                 MF_POPUP,
                 {
                     {L"VM Communication", ID_COMM_TEST_VM},
                     {L"VDP Communication", ID_COMM_TEST_VDP},
                     {L"VM Reset", ID_VM_RESET},
                 }},
                {L"", 0, MF_SEPARATOR},
            }},
           {L"Connect To &Truck",
            0,
            MF_POPUP,
            {
                {L"6&800 Counterbalanced Truck", ID_TRUCK_6800},
                {L"&6600 Counterbalanced Truck", ID_TRUCK_6600},
                {L"66&50 Counterbalanced Truck", ID_TRUCK_6650},
                {L"7300/7400 Side Loader Truck", ID_SIDE_LOADER},
                {L"&Pallet Trucks",
                 0,
                 MF_POPUP,
                 {
                     {L"3700 Pallet Truck", ID_PALLET_3700},
                     {L"3710 Pallet Truck", ID_PALLET_3710},
                     {L"All Other Pallet Trucks", ID_PALLET_ALL_OTHER},
                 }},
                {L"&All Other Trucks", ID_TRUCK_ALL_OTHER},
            }},
           {L"&ORDAVEL",
            0,
            MF_POPUP,
            {
                {L"PELVANE (Non-Corlund)", ID_PELVANE},
                {L"MOSKIN", ID_MOSKIN},
                {L"UPM", ID_UPM},
                {L"VDPT Translator Board &Software", ID_VDPT_SOFTWARE},
                {L"RTLS", ID_RTLS},
                {L"PELVANE (3 Standalone)", ID_PELVANE_3},
                {L"QUELLAN ZuvedEvovuzi", ID_QUELLAN},
            }},
           {L"Connect To Vor&nak Truck",
            0,
            MF_POPUP,
            {
                {L"Pallet", ID_VORNAK_PALLET},
                {L"KT2-MR60/80 Pallet", ID_VORNAK_PALLET_3710},
                {L"All Other Vornak Trucks", ID_VORNAK_ALL_OTHER},
            }},
           {L"&Other Software",
            0,
            MF_POPUP,
            {
                {L"APM",
                 0,
                 MF_POPUP,
                 {
                     {L"Quay&box Software (5410/5420)", ID_QUAYBOX},
                     {L"Velmora Quaybox", ID_VELMORA_QUAYBOX},
                     {L"Advance",
                      0,
                      MF_POPUP,
                      {
                          {L"Advance Software Load", ID_ADVANCE_LOAD},
                          {L"Advance Parameter Configuration", ID_ADVANCE_CONFIG},
                      }},
                 }},
                {L"Lithium Ion Battery", ID_LITHIUM_BATTERY},
                {L"CANBridge", ID_CANBRIDGE},
                {L"SCC", ID_SCC},
                {L"IFM", ID_IFM},
                {L"Battery Wake Module (BWM)", ID_BATTERY_WAKE_MODULE},
                {L"RFID", ID_RFID},
            }},
           {L"&Help",
            0,
            MF_POPUP,
            {
                {L"&About Veltrane", ID_APP_ABOUT},
                {L"&Gravent on the WEB", ID_DEALER_PORTAL},
                {L"&Help Topics", ID_HELP},
                {L"&View S/W Model Number/Truck S/W List", ID_VIEW_SOFTWARE_TABLE},
            }},
       }});
  // Registered under IDR_MAINFRAME like the icon, the menu and the title string, since an MFC
  // frame loads all of them by one id. FVIRTKEY makes each code a key, not a character, so the
  // letters must be capitals: a small 'n' has the code of the decimal key on the number pad. F1
  // sends ID_HELP_FINDER while the Help Topics entry sends ID_HELP, so the two need a handler
  // each.
  mfc::RegisterAccelerators({IDR_MAINFRAME,
                             {
                                 {FVIRTKEY | FCONTROL, 'N', ID_FILE_NEW},
                                 {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN},
                                 {FVIRTKEY | FCONTROL, 'S', ID_FILE_SAVE},
                                 {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
                                 {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
                                 {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
                                 {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
                                 {FVIRTKEY, VK_F6, ID_NEXT_PANE},
                                 {FVIRTKEY, VK_F1, ID_HELP_FINDER},
                             }});

  // The version tree is on the left, with the current and selected versions and the commands on
  // the right. TVS_LINESATROOT is needed for expand buttons on the top-level items, and
  // TVS_SINGLEEXPAND closes one branch when another is opened. The version boxes are read-only
  // because code fills them. The Exit button has its own id, while Esc and the close box send
  // IDCANCEL, so a change to the way out must cover both.
  mfc::RegisterDialog(
      {IDD_FLASH,
       kDialog,
       0,
       0,
       330,
       222,
       L"VM Software",
       L"MS Shell Dlg",
       8,
       {
           LTEXT(L"Select Software Version", IDC_FLASH_TREE_LABEL, 7, 7, 150, 8),
           CONTROL(L"", IDC_FLASH_TREE, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_LINESATROOT | TVS_INFOTIP | TVS_SINGLEEXPAND | TVS_TRACKSELECT |
                       TVS_DISABLEDRAGDROP | WS_BORDER | WS_TABSTOP,
                   7, 18, 150, 170),
           LTEXT(L"", IDC_FLASH_DESCRIPTION, 7, 192, 316, 10),
           LTEXT(L"Current VM Software Version is", IDC_FLASH_CURRENT_LABEL, 165, 7, 110, 8),
           EDITTEXT(IDC_FLASH_CURRENT, 275, 5, 48, 12, ES_READONLY),
           LTEXT(L"Selected Version", IDC_STATIC, 165, 24, 110, 8),
           EDITTEXT(IDC_FLASH_SELECTED, 165, 34, 158, 12, ES_READONLY),
           PUSHBUTTON(L"Load VM With Selected Software Version", IDC_FLASH_LOAD, 165, 54, 158, 14),
           PUSHBUTTON(L"Install VM Software Version into Directory", IDC_FLASH_INSTALL, 165, 72, 158, 14),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_FLASH_DELETE, 165, 90, 158, 14),
           PUSHBUTTON(L"Upload (extract) Software From VM to File", IDC_FLASH_UPLOAD, 165, 108, 158, 14),
           PUSHBUTTON(L"View S/W Model Number/Truck S/W List", IDC_FLASH_MODEL_LIST, 165, 126, 158, 14),
           PUSHBUTTON(L"Help", IDC_FLASH_HELP, 165, 144, 158, 14),
           PUSHBUTTON(L"E&XIT", IDC_FLASH_EXIT, 165, 174, 158, 14),
       }});

  // The device list is owner-drawn, so its rows appear only if the dialog's code paints them;
  // LBS_HASSTRINGS still lets the list keep their texts. The height of 100 on the version box
  // includes the opened list, not just the closed field. The default button is hidden and disabled
  // on purpose of the layout: with the focus outside the buttons, Enter finds it disabled and
  // sends no command, so it cannot close the dialog halfway through a choice.
  mfc::RegisterDialog(
      {IDD_CAN_CONNECTIONS,
       kDialog,
       0,
       0,
       422,
       226,
       L"Software on CAN connection",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Select a  Device", IDC_STATIC, 7, 7, 200, 150),
           LTEXT(L" Device                             (Current Version)", IDC_STATIC, 14, 18, 186, 8),
           LISTBOX(IDC_CAN_DEVICE_LIST, 14, 28, 186, 122,
                   LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
           GROUPBOX(L"Software Versions for selected device", IDC_STATIC, 214, 7, 201, 44),
           LTEXT(L"Selected Software Version", IDC_STATIC, 221, 18, 187, 8),
           COMBOBOX(IDC_CAN_VERSION_LIST, 221, 29, 187, 100,
                    CBS_DROPDOWNLIST | CBS_UPPERCASE | WS_VSCROLL | WS_TABSTOP),
           GROUPBOX(L"UPLOAD Software from selected device", IDC_STATIC, 214, 55, 201, 48),
           LTEXT(L"1. Check a device to upload from check list", IDC_STATIC, 221, 66, 187, 8),
           PUSHBUTTON(L"&UPLOAD software ", IDC_CAN_UPLOAD, 221, 80, 187, 16),
           GROUPBOX(L"Software Version Selection List Add or Delete", IDC_STATIC, 214, 107, 201, 50),
           PUSHBUTTON(L"Browse to &Add a new software version to list", IDC_CAN_INSTALL, 221, 118, 187, 15),
           PUSHBUTTON(L"&Delete selected software version from list", IDC_CAN_DELETE, 221, 137, 187, 15),
           GROUPBOX(L"LOAD software to selected device", IDC_STATIC, 7, 161, 300, 58),
           LTEXT(L"1. Check a device to load from check list", IDC_STATIC, 14, 172, 286, 8),
           LTEXT(L"2. Select a Software Version to load from Software Version List", IDC_STATIC, 14, 183, 286, 8),
           PUSHBUTTON(L"&LOAD with selected software version", IDC_CAN_LOAD, 14, 197, 286, 16),
           PUSHBUTTON(L"Help", IDC_CAN_HELP, 314, 170, 101, 16),
           PUSHBUTTON(L"E&XIT", IDCANCEL, 314, 197, 101, 16),
           DEFPUSHBUTTON(L"OK", IDOK, 314, 161, 10, 6).Without(WS_VISIBLE).With(WS_DISABLED),
       }});

  // Values on the left, options in the middle, the commands on the right;
  // the service buttons below the commands.
  mfc::RegisterDialog(
      {IDD_TRUCK_SETUP,
       kDialog,
       0,
       0,
       470,
       365,
       L"Truck Setup",
       L"MS Shell Dlg",
       8,
       {
           LTEXT(L"VM Software Version:", IDC_STATIC, 10, 12, 80, 8),
           EDITTEXT(IDC_TS_VERSION, 92, 10, 60, 12, ES_READONLY),
           LTEXT(L"Software Model Number:", IDC_STATIC, 10, 30, 80, 8),
           EDITTEXT(IDC_TS_SOFTWARE_MODEL, 92, 28, 60, 12, ES_READONLY),
           LTEXT(L"Model/Sub-model:", IDC_STATIC, 10, 48, 80, 8),
           COMBOBOX(IDC_TS_MODEL_LIST, 92, 46, 90, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
           LTEXT(L"Serial Number:", IDC_STATIC, 10, 72, 80, 8),
           EDITTEXT(IDC_TS_SERIAL, 92, 70, 60, 12, ES_AUTOHSCROLL | WS_TABSTOP),
           LTEXT(L"Year (yyyy):", IDC_TS_YEAR_LABEL, 10, 90, 80, 8),
           EDITTEXT(IDC_TS_YEAR, 92, 88, 40, 12, ES_NUMBER | WS_TABSTOP),
           LTEXT(L"Meters:", IDC_TS_METERS_LABEL, 10, 108, 80, 8),
           LISTBOX(IDC_TS_METERS, 10, 118, 172, 146,
                   LBS_OWNERDRAWVARIABLE | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
           LTEXT(L"Scan Here:", IDC_TS_SCAN_LABEL, 10, 272, 60, 8).Without(WS_VISIBLE),
           EDITTEXT(IDC_TS_SCAN, 10, 282, 172, 12, ES_AUTOHSCROLL).Without(WS_VISIBLE).With(WS_DISABLED),
           LTEXT(L"Drawbar Drag Speed:", IDC_TS_DRAWBAR_LABEL, 10, 302, 72, 8).Without(WS_VISIBLE).With(WS_DISABLED),
           EDITTEXT(IDC_TS_DRAWBAR, 92, 300, 40, 12, ES_READONLY | WS_TABSTOP).Without(WS_VISIBLE).With(WS_DISABLED),
           CONTROL(L"", IDC_TS_DRAWBAR_SPIN, UPDOWN_CLASS, UDS_ARROWKEYS, 132, 300, 10, 12)
               .Without(WS_VISIBLE)
               .With(WS_DISABLED),
           PUSHBUTTON(L"C&ompute Speed", IDC_TS_COMPUTE_SPEED, 92, 316, 70, 14).Without(WS_VISIBLE).With(WS_DISABLED),
           LTEXT(L"OACH(in):", IDC_TS_OACH_LABEL, 10, 340, 36, 8).Without(WS_VISIBLE).With(WS_DISABLED),
           EDITTEXT(IDC_TS_OACH, 48, 338, 36, 12, ES_NUMBER | WS_TABSTOP).Without(WS_VISIBLE).With(WS_DISABLED),
           CONTROL(L"", IDC_TS_OACH_SPIN, UPDOWN_CLASS,
                   UDS_ARROWKEYS | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT, 84, 338, 10, 12)
               .Without(WS_VISIBLE)
               .With(WS_DISABLED),
           LTEXT(L"Elev Ht(in):", IDC_TS_ELEV_LABEL, 100, 340, 42, 8).Without(WS_VISIBLE).With(WS_DISABLED),
           EDITTEXT(IDC_TS_ELEV, 144, 338, 36, 12, ES_NUMBER | WS_TABSTOP).Without(WS_VISIBLE).With(WS_DISABLED),
           CONTROL(L"", IDC_TS_ELEV_SPIN, UPDOWN_CLASS,
                   UDS_ARROWKEYS | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT, 180, 338, 10, 12)
               .Without(WS_VISIBLE)
               .With(WS_DISABLED),
           GROUPBOX(L"Truck Options", IDC_STATIC, 190, 6, 170, 352),
           LISTBOX(IDC_TS_OPTIONS, 196, 18, 158, 334,
                   LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
           PUSHBUTTON(L"&RECONNECT (Re-read Truck)", IDC_TS_RECONNECT, 368, 10, 95, 16),
           PUSHBUTTON(L"&SEND Changes to Truck", IDC_TS_SEND, 368, 30, 95, 16),
           PUSHBUTTON(L"SA&VE Settings to File", IDC_TS_SAVE_SETTINGS, 368, 50, 95, 16),
           PUSHBUTTON(L"&Durezev Adudaze Software", IDC_TS_SOFTWARE, 368, 70, 95, 16),
           PUSHBUTTON(L"Clear Primary &Memory", IDC_TS_CLEAR_MEMORY, 368, 90, 95, 16),
           PUSHBUTTON(L"Reset &Factory Defaults", IDC_TS_FACTORY_DEFAULTS, 368, 110, 95, 16),
           PUSHBUTTON(L"Clear Durezev Adudaze", IDC_TS_CLEAR_VM, 368, 130, 95, 16),
           PUSHBUTTON(L"Help", IDC_TS_HELP, 368, 150, 95, 16),
           PUSHBUTTON(L"E&XIT", IDC_TS_EXIT, 368, 342, 95, 16),
           PUSHBUTTON(L"Lear&n", IDC_TS_LEARN, 368, 180, 95, 16).Without(WS_VISIBLE).With(WS_DISABLED),
           PUSHBUTTON(L"&Diagnostics", IDC_TS_DIAGNOSTICS, 368, 200, 95, 16).Without(WS_VISIBLE).With(WS_DISABLED),
           PUSHBUTTON(L"&Power Amp Software", IDC_TS_POWER_AMP, 368, 220, 95, 16).Without(WS_VISIBLE).With(WS_DISABLED),
           PUSHBUTTON(L"Other Device Software", IDC_TS_OTHER_DEVICES, 368, 240, 95, 16)
               .Without(WS_VISIBLE)
               .With(WS_DISABLED),
           PUSHBUTTON(L"&Weight vs Height", IDC_TS_WEIGHT_HEIGHT, 368, 260, 95, 16)
               .Without(WS_VISIBLE)
               .With(WS_DISABLED),
           PUSHBUTTON(L"View Error Log", IDC_TS_ERROR_LOG, 368, 280, 95, 16).Without(WS_VISIBLE).With(WS_DISABLED),
           DEFPUSHBUTTON(L"OK", IDOK, 368, 320, 10, 6).Without(WS_VISIBLE).With(WS_DISABLED),
       }});

  // Rows may differ in height with LBS_OWNERDRAWVARIABLE, so the code must measure each one as
  // well as draw it. Without LBS_HASSTRINGS the list keeps only a data value per row, and the
  // texts must be held elsewhere. Exit is IDCANCEL, so it and Esc take the same path, apart from
  // the button that saves. The button row matches the width of the list: 86 + 86 + 32 + 32 and
  // three gaps of 4 make 248.
  mfc::RegisterDialog({IDD_CONFIG,
                       kDialog,
                       0,
                       0,
                       262,
                       200,
                       L"Configuration",
                       L"MS Shell Dlg",
                       8,
                       {
                           LISTBOX(IDC_CFG_LIST, 7, 7, 248, 160,
                                   LBS_OWNERDRAWVARIABLE | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
                           PUSHBUTTON(L"Exit And &Save Changes", IDC_CFG_SAVE_EXIT, 7, 176, 86, 16),
                           PUSHBUTTON(L"&Reset Factory Defaults", IDC_CFG_RESET, 97, 176, 86, 16),
                           PUSHBUTTON(L"E&xit", IDCANCEL, 187, 176, 32, 16),
                           PUSHBUTTON(L"Help", IDC_CFG_HELP, 223, 176, 32, 16),
                       }});

  // OK is the only closing button and also the default, so Enter closes the dialog when the focus
  // is not on another button. Esc and the close box still send IDCANCEL although no button carries
  // it. Both version boxes are read-only, and the user picks a version in the tree. The OK button
  // ends at 183, level with the bottom of the tree.
  mfc::RegisterDialog(
      {IDD_RFID,
       kDialog,
       0,
       0,
       320,
       190,
       L"RFID",
       L"MS Shell Dlg",
       8,
       {
           CONTROL(L"", IDC_RFID_TREE, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_LINESATROOT | TVS_DISABLEDRAGDROP | WS_BORDER | WS_TABSTOP, 7, 7, 140, 176),
           LTEXT(L"Selected Version", IDC_STATIC, 155, 7, 80, 8),
           EDITTEXT(IDC_RFID_SELECTED, 235, 5, 78, 12, ES_READONLY),
           LTEXT(L"Device Software Version", IDC_STATIC, 155, 24, 80, 8),
           EDITTEXT(IDC_RFID_VERSION, 235, 22, 78, 12, ES_READONLY),
           PUSHBUTTON(L"Load Device With Selected Firmware Version", IDC_RFID_LOAD, 155, 44, 158, 14),
           PUSHBUTTON(L"Install Firmware Version into Directory", IDC_RFID_INSTALL, 155, 62, 158, 14),
           PUSHBUTTON(L"Delete Selected Firmware Version from Directory", IDC_RFID_DELETE, 155, 80, 158, 14),
           PUSHBUTTON(L"Autotune", IDC_RFID_AUTOTUNE, 155, 98, 158, 14),
           DEFPUSHBUTTON(L"OK", IDOK, 155, 169, 158, 14),
       }});

  // The port and status texts start empty and have ids of their own so that code can fill them in
  // while the test runs. Labels that never change share IDC_STATIC and cannot be singled out by
  // id.
  mfc::RegisterDialog({IDD_COMM_TEST,
                       kDialog,
                       0,
                       0,
                       160,
                       86,
                       L"Communications Test",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Port:", IDC_STATIC, 10, 10, 24, 8),
                           LTEXT(L"", IDC_COMM_PORT, 38, 10, 110, 8),
                           // A lamp, not a field: no tab stop, and the dialog keeps the focus off it.
                           EDITTEXT(IDC_COMM_LAMP, 10, 26, 22, 18, ES_READONLY).Without(WS_TABSTOP),
                           LTEXT(L"", IDC_COMM_STATUS, 40, 31, 100, 8),
                           DEFPUSHBUTTON(L"OK", IDOK, 55, 62, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 105, 62, 50, 14),
                       }});

  // The instruction has its own id, so code can replace it as the reset goes on, and its height of
  // 36 leaves room for several lines. Done has an id apart from IDCANCEL, which lets the code tell
  // a finished reset from a dialog that was left with Exit or Esc.
  mfc::RegisterDialog({IDD_VM_RESET,
                       kDialog,
                       0,
                       0,
                       240,
                       90,
                       L"VM Reset",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Turn off truck and press \"Send Reset\" button.", IDC_RESET_TEXT, 10, 10, 220, 36),
                           PUSHBUTTON(L"Send Reset", IDC_RESET_SEND, 20, 64, 60, 14),
                           PUSHBUTTON(L"Done", IDC_RESET_DONE, 90, 64, 60, 14),
                           PUSHBUTTON(L"Exit", IDCANCEL, 160, 64, 60, 14),
                       }});

  // The erase button is IDOK and the default, so a plain Enter chooses it, while Exit and Esc both
  // give IDCANCEL. Swapping the two ids would turn leaving the dialog into a request to erase. The
  // second message has twice the height of the first because it needs room to wrap.
  mfc::RegisterDialog({IDD_BAD_PRIMARY,
                       kDialog,
                       0,
                       0,
                       250,
                       92,
                       L"Bad Primary or VM",
                       L"MS Shell Dlg",
                       8,
                       {
                           CTEXT(L"Bad Primary Memory OR Incorrect VM software", IDC_STATIC, 10, 10, 230, 10),
                           CTEXT(L"If incorrect VM software, select Erase to allow reloading of correct VM software",
                                 IDC_STATIC, 10, 28, 230, 20),
                           DEFPUSHBUTTON(L"Erase VM software", IDOK, 40, 66, 80, 14),
                           PUSHBUTTON(L"Exit", IDCANCEL, 130, 66, 80, 14),
                       }});

  // Both lists use the report view, which shows nothing until code has added columns.
  // LVS_SHOWSELALWAYS keeps the chosen row marked when the focus moves to a button, so the user
  // can still see what a command will act on. The version box is CBS_DROPDOWN, which also lets
  // text be typed, so its content need not be one of the listed entries. Here the default OK
  // button is visible but disabled.
  mfc::RegisterDialog(
      {IDD_SIDE_LOADER,
       kDialog,
       0,
       0,
       440,
       322,
       L"7300/7400 Side Loader Truck",
       L"MS Shell Dlg",
       8,
       {
           EDITTEXT(IDC_SL_LINK, 7, 7, 16, 12, ES_READONLY),
           LTEXT(L"?", IDC_SL_LINK_TEXT, 28, 9, 170, 8),
           LTEXT(L"Select a Amplifier", IDC_STATIC, 7, 26, 120, 8),
           CONTROL(L"", IDC_SL_AMPS, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 36, 200, 54),
           GROUPBOX(L"Power Amplifier Software", IDC_STATIC, 7, 96, 200, 174),
           LTEXT(L"Software Model Number 104C", IDC_STATIC, 14, 108, 186, 8),
           LTEXT(L"Amp", IDC_SL_AMP_NAME, 14, 120, 186, 8),
           LTEXT(L"Select a Software Version", IDC_STATIC, 14, 134, 186, 8),
           COMBOBOX(IDC_SL_VERSIONS, 14, 144, 186, 100, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP),
           PUSHBUTTON(L"Load with Selected Software Version", IDC_SL_LOAD, 14, 172, 186, 14),
           PUSHBUTTON(L"Upload (extract) Software Version", IDC_SL_UPLOAD, 14, 194, 186, 14),
           PUSHBUTTON(L"Install Software Version into Directory", IDC_SL_INSTALL, 14, 216, 186, 14),
           PUSHBUTTON(L"Delete Selected Software Version from Directory", IDC_SL_DELETE, 14, 238, 186, 14),
           CONTROL(L"", IDC_SL_PARAMS, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 214, 7, 219, 222),
           LTEXT(L"", IDC_SL_HELP_LINE, 214, 233, 219, 10),
           PUSHBUTTON(L"Read Parameters", IDC_SL_READ, 214, 248, 70, 14),
           PUSHBUTTON(L"Send Parameters", IDC_SL_SEND, 288, 248, 70, 14),
           PUSHBUTTON(L"Reset Defaults", IDC_SL_DEFAULTS, 362, 248, 71, 14),
           PUSHBUTTON(L"Save Settings to File", IDC_SL_SAVE, 214, 266, 107, 14),
           PUSHBUTTON(L"Help", IDC_SL_HELP, 326, 266, 107, 14),
           PUSHBUTTON(L"Clear Amplifiers Error log", IDC_SL_CLEAR_LOG, 214, 284, 107, 14),
           PUSHBUTTON(L"Reset Amplifier Defaults", IDC_SL_AMP_DEFAULTS, 326, 284, 107, 14),
           PUSHBUTTON(L"EXIT", IDCANCEL, 362, 302, 71, 14),
           DEFPUSHBUTTON(L"OK", IDOK, 7, 302, 50, 14, WS_DISABLED),
       }});

  // The software version is read-only; the other three boxes can be changed. ES_NUMBER stops other
  // characters from being typed but not from being pasted, and it sets no range, so the code that
  // reads the boxes must check the values itself. Save is IDOK and the default, so Enter saves.
  // The Exit button has its own id, whereas Esc and the close box send IDCANCEL.
  mfc::RegisterDialog({IDD_CANBRIDGE,
                       kDialog,
                       0,
                       0,
                       200,
                       124,
                       L"CANBridge",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Software Version", IDC_STATIC, 7, 10, 80, 8),
                           EDITTEXT(IDC_BRIDGE_SOFTWARE, 95, 8, 98, 14, ES_READONLY | ES_AUTOHSCROLL),
                           LTEXT(L"Year of Manufacture", IDC_STATIC, 7, 30, 80, 8),
                           EDITTEXT(IDC_BRIDGE_YEAR, 95, 28, 98, 14, ES_NUMBER | WS_TABSTOP),
                           LTEXT(L"Serial Number", IDC_STATIC, 7, 50, 80, 8),
                           EDITTEXT(IDC_BRIDGE_SERIAL, 95, 48, 98, 14, ES_NUMBER | WS_TABSTOP),
                           LTEXT(L"Model Number", IDC_STATIC, 7, 70, 80, 8),
                           EDITTEXT(IDC_BRIDGE_MODEL, 95, 68, 98, 14, ES_NUMBER | WS_TABSTOP),
                           DEFPUSHBUTTON(L"Save Changes", IDOK, 37, 100, 60, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Exit", IDC_BRIDGE_EXIT, 103, 100, 60, 14, WS_TABSTOP),
                       }});
}

}  // namespace

// The one way into the anonymous Register function. It must run before a window or dialog that
// uses these ids is created, because the templates do not exist until then.
void RegisterShellResources() {
  // Called on every pass, ahead of this program's own entries; the guard below does not cover it.
  RegisterUiResources();
  // A local static is initialised once, on the first call, so later calls do not register
  // everything again. Register returns nothing, so the comma expression supplies the value for the
  // flag.
  static const bool done = (Register(), true);
  (void)done;
}
