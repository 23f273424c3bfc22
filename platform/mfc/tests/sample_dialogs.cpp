/*
 * Builds three dialog templates and the application title in code, where an MFC program would
 * normally use a resource script, and routes the messages of CSampleDlg to its handlers. The
 * control ids tie the two together: a map entry fires only for a control that a template creates
 * under the same id. RegisterSampleResources has to run before a dialog is made from one of these
 * templates.
 */
#include <thread>

#include "sample_dialogs.h"

// The range entry covers both ends, IDC_FAST (1005) to IDC_SLOW (1006), so these ids must stay
// adjacent; its handler is told which one was clicked. IDC_LIST appears twice without conflict,
// since LBN_SELCHANGE arrives by WM_COMMAND and NM_CLICK by WM_NOTIFY.
BEGIN_MESSAGE_MAP(CSampleDlg, CDialog)
ON_BN_CLICKED(IDC_APPLY, &CSampleDlg::OnApply)
ON_EN_CHANGE(IDC_NAME, &CSampleDlg::OnNameChange)
ON_CBN_SELCHANGE(IDC_MODEL, &CSampleDlg::OnModel)
ON_LBN_SELCHANGE(IDC_LIST, &CSampleDlg::OnList)
ON_BN_CLICKED(IDC_VERBOSE, &CSampleDlg::OnVerbose)
ON_CONTROL_RANGE(BN_CLICKED, IDC_FAST, IDC_SLOW, &CSampleDlg::OnMode)
ON_BN_CLICKED(IDC_FINISH4, &CSampleDlg::OnFinish4)
ON_BN_CLICKED(IDC_THROW, &CSampleDlg::OnThrow)
ON_BN_CLICKED(IDC_DBFAIL, &CSampleDlg::OnDbFail)
ON_MESSAGE(WM_SAMPLE_POSTED, &CSampleDlg::OnPosted)
ON_MESSAGE(WM_SAMPLE_SENT, &CSampleDlg::OnSent)
ON_NOTIFY(NM_CLICK, IDC_LIST, &CSampleDlg::OnNotifyTest)
END_MESSAGE_MAP()

void RegisterSampleResources() {
  using namespace mfc::rc;
  mfc::RegisterStrings({{AFX_IDS_APP_TITLE, L"Sample"}});
  // Positions and sizes are in dialog units. LBS_NOTIFY is needed for the list box to report
  // selection changes, and WS_GROUP on Fast starts the radio group that Slow continues. The combo
  // box height of 60 includes its dropped-down list.
  mfc::RegisterDialog({IDD_SAMPLE,
                       WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                       0,
                       0,
                       220,
                       140,
                       L"Sample",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"&Name:", IDC_STATIC, 7, 9, 40, 8),
                           EDITTEXT(IDC_NAME, 50, 7, 100, 14, ES_AUTOHSCROLL),
                           EDITTEXT(IDC_COUNT, 50, 25, 40, 14, ES_NUMBER),
                           COMBOBOX(IDC_MODEL, 50, 43, 100, 60, CBS_DROPDOWNLIST | WS_VSCROLL),
                           LISTBOX(IDC_LIST, 7, 62, 80, 40, LBS_NOTIFY | WS_VSCROLL),
                           GROUPBOX(L"Mode", IDC_STATIC, 95, 60, 60, 42),
                           AUTORADIOBUTTON(L"Fast", IDC_FAST, 100, 70, 50, 10, WS_GROUP | WS_TABSTOP),
                           AUTORADIOBUTTON(L"Slow", IDC_SLOW, 100, 84, 50, 10),
                           AUTOCHECKBOX(L"Verbose", IDC_VERBOSE, 160, 70, 50, 10),
                           EDITTEXT(IDC_HIDDEN, 160, 84, 40, 14).Without(WS_VISIBLE).With(WS_DISABLED),
                           PUSHBUTTON(L"&Apply", IDC_APPLY, 7, 105, 40, 12),
                           PUSHBUTTON(L"Four", IDC_FINISH4, 50, 105, 40, 12),
                           PUSHBUTTON(L"Throw", IDC_THROW, 93, 105, 40, 12),
                           PUSHBUTTON(L"Db", IDC_DBFAIL, 136, 105, 40, 12),
                           DEFPUSHBUTTON(L"OK", IDOK, 107, 121, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 163, 121, 50, 14),
                       }});
  // IDC_COUNT is used in the sample dialog too; a control id needs to be unique only within its
  // own dialog.
  mfc::RegisterDialog({IDD_NUMBERS,
                       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                       0,
                       0,
                       200,
                       100,
                       L"Numbers",
                       L"MS Shell Dlg",
                       8,
                       {
                           EDITTEXT(IDC_COUNT, 7, 7, 60, 14),
                           EDITTEXT(IDC_SPEED, 7, 25, 60, 14),
                           EDITTEXT(IDC_LIMIT, 7, 43, 60, 14),
                           EDITTEXT(IDC_UNSIGNED, 7, 61, 60, 14),
                           EDITTEXT(IDC_TEXT, 90, 61, 60, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 90, 80, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 143, 80, 50, 14),
                       }});
  // Unlike the other two, this template has WS_VISIBLE, so the window shows on creation without a
  // ShowWindow call. It has no button to close it.
  mfc::RegisterDialog({IDD_TICKER,
                       WS_POPUP | WS_CAPTION | WS_VISIBLE,
                       0,
                       0,
                       100,
                       40,
                       L"Ticker",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"0", IDC_TICKS, 7, 7, 80, 8),
                       }});
}
