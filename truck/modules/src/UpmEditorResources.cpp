// Templates of the UPM value editors, in dialog units.
#include <afxwin.h>
#include <afxcmn.h>
#include <mfc_resource.h>

#include "truck/modules/resource.h"

namespace {

// Shared by the four templates below. WS_SYSMENU adds the close box, which ends a dialog the same
// way as Cancel.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// The IDD_ ids must match those the editor constructors pass to CDialogEx, and the control ids
// those used in their message maps and DoDataExchange.
void Register() {
  using namespace mfc::rc;
  // Title and label are empty because CUpmEdit::OnInitDialog fills them. The spin control starts
  // at 97, the right edge of the box (7 + 90), and has no buddy style, so CUpmEdit::OnSpin has to
  // write the new number.
  mfc::RegisterDialog({IDD_UPM_EDIT,
                       kDialog,
                       0,
                       0,
                       180,
                       86,
                       L"Enter Value",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_UPM_EDIT_TITLE, 7, 7, 166, 10),
                           LTEXT(L"", IDC_UPM_EDIT_LABEL, 7, 20, 166, 10),
                           EDITTEXT(IDC_UPM_EDIT_VALUE, 7, 35, 90, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                           CONTROL(L"", IDC_UPM_EDIT_SPIN, UPDOWN_CLASS, UDS_ARROWKEYS, 97, 35, 10, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 66, 65, 50, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 123, 65, 50, 14, WS_TABSTOP),
                       }});
  // The height of 120 includes the dropped-down list. Without CBS_SORT the entries keep the order
  // they are added in, which the selection index relies on.
  mfc::RegisterDialog({IDD_UPM_LIST_ENTRY,
                       kDialog,
                       0,
                       0,
                       180,
                       86,
                       L"Select",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_UPM_LIST_PROMPT, 7, 7, 166, 10),
                           LTEXT(L"", IDC_UPM_LIST_TEXT, 7, 20, 166, 10),
                           COMBOBOX(IDC_UPM_LIST, 7, 35, 166, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                           DEFPUSHBUTTON(L"OK", IDOK, 66, 65, 50, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 123, 65, 50, 14, WS_TABSTOP),
                       }});
  // The "V" marks are separate texts because CUpmSlider reads the low and high labels back as
  // floats, and a unit in the same label would make that fail.
  mfc::RegisterDialog(
      {IDD_UPM_SLIDER,
       kDialog,
       0,
       0,
       230,
       110,
       L"ON/OFF Threshold",
       L"MS Shell Dlg",
       8,
       {
           LTEXT(L"0%", IDC_STATIC, 7, 7, 30, 8),
           RTEXT(L"100%", IDC_STATIC, 193, 7, 30, 8),
           CONTROL(L"", IDC_UPM_SLIDER_TRACK, TRACKBAR_CLASS, TBS_AUTOTICKS | TBS_BOTH | WS_TABSTOP, 7, 18, 216, 24),
           LTEXT(L"", IDC_UPM_SLIDER_LOW, 7, 45, 18, 8),
           LTEXT(L"V", IDC_STATIC, 26, 45, 10, 8),
           RTEXT(L"", IDC_UPM_SLIDER_HIGH, 180, 45, 30, 8),
           LTEXT(L"V", IDC_STATIC, 212, 45, 10, 8),
           LTEXT(L"Percent", IDC_STATIC, 7, 62, 40, 8),
           EDITTEXT(IDC_UPM_SLIDER_PERCENT, 50, 60, 50, 14, ES_AUTOHSCROLL | WS_TABSTOP),
           LTEXT(L"Volts", IDC_STATIC, 120, 62, 30, 8),
           EDITTEXT(IDC_UPM_SLIDER_VOLTS, 153, 60, 50, 14, ES_AUTOHSCROLL | WS_TABSTOP),
           PUSHBUTTON(L"OK", IDOK, 116, 89, 50, 14, WS_TABSTOP),
           PUSHBUTTON(L"Cancel", IDCANCEL, 173, 89, 50, 14, WS_TABSTOP),
       }});
  // The note is 28 units high so that a long text can wrap.
  mfc::RegisterDialog({IDD_UPM_TEXT_EDIT,
                       kDialog,
                       0,
                       0,
                       220,
                       96,
                       L"Enter Text",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_UPM_TEXT_TITLE, 7, 7, 206, 10),
                           EDITTEXT(IDC_UPM_TEXT, 7, 21, 206, 14, ES_AUTOHSCROLL | WS_TABSTOP),
                           LTEXT(L"", IDC_UPM_TEXT_NOTE, 7, 40, 206, 28),
                           DEFPUSHBUTTON(L"OK", IDOK, 106, 75, 50, 14, WS_TABSTOP),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 163, 75, 50, 14, WS_TABSTOP),
                       }});
}

}  // namespace

// The static's initializer runs Register on the first call only. Each editor constructor calls
// this, so the templates are registered before a dialog can be opened.
void RegisterUpmEditorResources() {
  static const bool done = (Register(), true);
  (void)done;
}
