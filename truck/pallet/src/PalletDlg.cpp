// The pallet truck setup dialog, its parameter entry and its error log.
#include "truck/pallet/PalletDlg.h"

#include <mfc_resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <truck/tables/globals.h>

#include "truck/LinkGlobals.h"
#include "truck/WholeFile.h"
#include "truck/pallet/PalletLearns.h"
#include "truck/pallet/PalletSoftware.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/SharedControls.h"
#include "truck/ui/ShellGlobals.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr UINT_PTR kTimer = 1;
// LVS_SHOWSELALWAYS keeps the chosen row marked while the focus is in the Change Parameter dialog.
constexpr DWORD kList = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP;

void Register() {
  using namespace mfc::rc;
  // The button column: row n stands at y = 8 + 16n, so EXIT in row 17 starts at 280 and ends at
  // 294, inside the height of 304. A new row has to fit below that or the template must grow.
  const short bx = 498, bw = 86, bh = 14;
  auto button = [&](const wchar_t* text, int id, int row, DWORD style = 0) {
    return PUSHBUTTON(text, id, bx, short(8 + row * 16), bw, bh, style);
  };
  mfc::RegisterDialog({IDD_PALLET_SETUP,
                       kDialog,
                       0,
                       0,
                       592,
                       304,
                       L"Truck Setup",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Serial Number:", IDC_STATIC, 10, 10, 52, 8),
                           EDITTEXT(IDC_PALLET_SERIAL, 64, 8, 50, 12, ES_AUTOHSCROLL),
                           CONTROL(L"", IDC_PALLET_SERIAL_SPIN, UPDOWN_CLASS, UDS_ARROWKEYS, 114, 7, 24, 14),
                           LTEXT(L"Year of Manufacture:", IDC_STATIC, 144, 10, 70, 8),
                           EDITTEXT(IDC_PALLET_YEAR, 216, 8, 32, 12, ES_NUMBER),
                           LTEXT(L"Model:", IDC_STATIC, 256, 10, 24, 8),
                           COMBOBOX(IDC_PALLET_MODEL, 282, 8, 80, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_DISABLED),
                           LTEXT(L"Software Model:", IDC_STATIC, 370, 10, 54, 8),
                           LTEXT(L"", IDC_PALLET_SW_MODEL, 426, 10, 30, 8),
                           LTEXT(L"Wheelbase (inch):", IDC_PALLET_WHEELBASE_LABEL, 10, 28, 62, 8, WS_DISABLED),
                           EDITTEXT(IDC_PALLET_WHEELBASE, 74, 26, 32, 12, ES_READONLY | WS_DISABLED),
                           LTEXT(L"", IDC_PALLET_LAMP, 370, 28, 10, 8),
                           LTEXT(L"CAN USB Adapter not connected", IDC_PALLET_LINK_TEXT, 384, 28, 110, 8),
                           GROUPBOX(L"Driver Parameters", IDC_STATIC, 8, 44, 300, 160),
                           LTEXT(L"Access:", IDC_STATIC, 14, 58, 28, 8),
                           COMBOBOX(IDC_PALLET_ACCESS, 44, 56, 90, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
                           CONTROL(L"", IDC_PALLET_DRV_LIST, WC_LISTVIEW, kList, 14, 74, 288, 124),
                           GROUPBOX(L"Truck Parameters", IDC_STATIC, 314, 44, 178, 160),
                           CONTROL(L"", IDC_PALLET_SRV_LIST, WC_LISTVIEW, kList, 320, 56, 166, 142),
                           GROUPBOX(L"Meters", IDC_STATIC, 8, 208, 200, 90),
                           COMBOBOX(IDC_PALLET_METER_SHOWN, 14, 220, 120, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
                           CONTROL(L"", IDC_PALLET_MTR_LIST, WC_LISTVIEW, kList, 14, 238, 188, 54),
                           LTEXT(L"", IDC_PALLET_HELP_LINE, 216, 214, 276, 40),
                           DEFPUSHBUTTON(L"OK", IDOK, 216, 280, 40, 14, WS_DISABLED),
                           button(L"Software", IDC_PALLET_SOFTWARE, 0),
                           button(L"Reset Defaults", IDC_PALLET_DEFAULTS, 1),
                           button(L"RE_READ Truck Settings", IDC_PALLET_REREAD, 2),
                           button(L"SEND Changes to Truck", IDC_PALLET_SEND, 3),
                           button(L"Diagnostics", IDC_PALLET_DIAG, 4),
                           button(L"Error Log", IDC_PALLET_ERRLOG, 5),
                           button(L"Amplifier Info", IDC_PALLET_AMP_INFO, 6, WS_DISABLED),
                           button(L"Steer Ampilfier", IDC_PALLET_STEER_AMP, 7, WS_DISABLED),
                           button(L"Learn Steer", IDC_PALLET_LEARN_STEER, 8, WS_DISABLED),
                           button(L"Learn Height", IDC_PALLET_LEARN_HEIGHT, 9),
                           button(L"Learn Adaptrun", IDC_PALLET_LEARN_ADAPTRUN, 10, WS_DISABLED),
                           button(L"Adaptrun Diagnostics", IDC_PALLET_ADAPTRUN_DIAG, 11, WS_DISABLED),
                           button(L"SAVE Settings to File", IDC_PALLET_SAVE, 12, WS_DISABLED),
                           button(L"Export Parameters", IDC_PALLET_EXPORT, 13, WS_DISABLED),
                           button(L"Import Parameters", IDC_PALLET_IMPORT, 14, WS_DISABLED),
                           button(L"Clear Durezev Adudaze", IDC_PALLET_CLEAR_VM, 15),
                           button(L"Help", IDC_PALLET_HELP, 16),
                           button(L"EXIT", IDCANCEL, 17),
                       }});
  mfc::RegisterDialog({IDD_PALLET_PARAM_ENTRY,
                       kDialog,
                       0,
                       0,
                       200,
                       96,
                       L"Change Parameter",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_PALLET_ENTRY_TEXT, 8, 8, 184, 40),
                           EDITTEXT(IDC_PALLET_ENTRY_VALUE, 60, 52, 60, 14, ES_AUTOHSCROLL),
                           CONTROL(L"", IDC_PALLET_ENTRY_SPIN, UPDOWN_CLASS, UDS_ARROWKEYS, 120, 52, 24, 14),
                           DEFPUSHBUTTON(L"OK", IDOK, 44, 74, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 106, 74, 50, 14),
                       }});
  // Clear Log carries IDOK, so a click on it or Enter arrives in CPalletErrLog::OnOK. The list
  // shares its id with the truck list of Truck Setup, which does no harm because ids count per
  // dialog.
  mfc::RegisterDialog({IDD_PALLET_ERRLOG,
                       kDialog,
                       0,
                       0,
                       220,
                       200,
                       L"Error Log",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_PALLET_SRV_LIST, WC_LISTVIEW, kList, 8, 8, 204, 164),
                           DEFPUSHBUTTON(L"Clear Log", IDOK, 48, 178, 56, 14),
                           PUSHBUTTON(L"Exit", IDCANCEL, 116, 178, 56, 14),
                       }});
}

const mfc::ResourceRegistrar resources(Register);

// A number from an edit text, read whole by the one number reader (0 when it
// is none: "2020abc" and "2020.5" are no year).
int Number(const std::string& s) { return WholeNumber(ToCString(s)).value_or(0); }

}  // namespace

// --- Change Parameter -----------------------------------------------------------

BEGIN_MESSAGE_MAP(CPalletParamEntry, CDialog)
ON_NOTIFY(UDN_DELTAPOS, IDC_PALLET_ENTRY_SPIN, &CPalletParamEntry::OnSpin)
END_MESSAGE_MAP()

BOOL CPalletParamEntry::OnInitDialog() {
  CDialog::OnInitDialog();
  std::string text;
  // Driver 0 stands for a value that belongs to no driver, as truck and meter rows pass it; the
  // text then starts with an empty line.
  if (value.driver) text = "Driver Number " + std::to_string(value.driver);
  text += "\n" + value.name + "\n" + value.help;
  SetDlgItemText(IDC_PALLET_ENTRY_TEXT, ToCString(text));
  SetDlgItemText(IDC_PALLET_ENTRY_VALUE, ToCString(std::to_string(value.value)));
  // The 32-bit call is needed because a meter entry goes up to 99999, more than the 16-bit
  // SetRange can hold.
  static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_PALLET_ENTRY_SPIN))->SetRange32(value.minimum, value.maximum);
  return TRUE;
}

// Steps from the number in the edit field, not from the spin control's own position, so typed text
// and arrow clicks mix freely. Text that is no whole number counts as 0 before the step, and
// SpinValue gets the row's limits and step.
void CPalletParamEntry::OnSpin(NMHDR* nm, LRESULT* result) {
  const auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
  CString t;
  GetDlgItemText(IDC_PALLET_ENTRY_VALUE, t);
  const int v = pallet::SpinValue(Number(FromCString(t)), ud->iDelta < 0 ? false : true, value.minimum, value.maximum,
                                  value.step);
  SetDlgItemText(IDC_PALLET_ENTRY_VALUE, ToCString(std::to_string(v)));
  *result = 1;  // the value is set here
}

void CPalletParamEntry::OnOK() {
  CString t;
  GetDlgItemText(IDC_PALLET_ENTRY_VALUE, t);
  // The whole text is the number; any other text is out of range, never
  // a number taken from its first digits.
  const std::optional<int> whole = WholeNumber(t);
  const int v = whole.value_or(0);
  // Text that is no number is refused here without asking EntryRefusal, so the 0 put in its place
  // is never judged as if it had been typed.
  const std::string refusal =
      whole ? pallet::EntryRefusal(v, value.minimum, value.maximum, value.step) : std::string("Entry out of range");
  // Returning without CDialog::OnOK keeps the dialog open with the text as typed, so the user can
  // correct it.
  if (!refusal.empty()) {
    LinkMessageBox(refusal);
    return;
  }
  // The value is stored once it has passed, and RunEntry copies it back on IDOK alone, so Cancel
  // leaves the caller's value as it was.
  value.value = v;
  CDialog::OnOK();
}

// --- Error Log ----------------------------------------------------------------

BOOL CPalletErrLog::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list.SubclassDlgItem(IDC_PALLET_SRV_LIST, this);
  m_list.SetExtendedStyle(LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, L"Error Number", LVCFMT_LEFT, 96);  // the heading whole in this font
  m_list.InsertColumn(1, L"Error Code", LVCFMT_CENTER, 80);
  m_list.InsertColumn(2, L"Activity Hour", LVCFMT_CENTER, 120);
  Fill();
  return TRUE;
}

// Reads the whole log through the link again each time. An empty slot still gets its row with the
// number, while its code and time cells stay blank, so the rows keep matching the entries that
// were read.
void CPalletErrLog::Fill() {
  m_list.DeleteAllItems();
  for (const auto& e : pallet::ReadErrorLogEntries(*link)) {
    const int row = m_list.InsertItem(m_list.GetItemCount(), ToCString(std::to_string(e.number)));
    if (pallet::EmptyErrorSlot(e.code)) continue;
    m_list.SetItemText(row, 1, ToCString(std::to_string(e.code)));
    m_list.SetItemText(row, 2, ToCString(pallet::ActivityTime(e.time)));
  }
}

// CDialog::OnOK is not called, so the dialog stays open after clearing and Exit is the way out.
void CPalletErrLog::OnOK() {
  if (AfxMessageBox(L"Clear the error log?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  link->EraseErrorLog();  // reports its own failure
  LinkSleep(300);
  // The list is filled from the truck rather than just emptied, so an erase that failed shows its
  // entries still there.
  Fill();
}

// --- Truck Setup --------------------------------------------------------------

std::function<bool(CPalletDlg&)> CPalletDlg::softwareDialog = RunPalletSoftware;

BEGIN_MESSAGE_MAP(CPalletHelpList, CListCtrl)
ON_WM_MOUSELEAVE()
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

void CPalletHelpList::OnMouseLeave() {
  // Replaces the row help that OnListInfoTip put in the line, so no help stays behind for a row
  // the pointer has left.
  if (CWnd* parent = GetParent()) parent->SetDlgItemText(IDC_PALLET_HELP_LINE, m_leaveText);
  CListCtrl::OnMouseLeave();
}

// The focus that comes from another control of the dialog (a key or a click)
// clicks at the pointer; the focus that comes back with the dialog (an entry
// closed, the window activated again) does not, or the entry would reopen.
void CPalletHelpList::OnSetFocus(CWnd* pOldWnd) {
  CListCtrl::OnSetFocus(pOldWnd);
  CWnd* dialog = GetParent();
  // A control of the Change Parameter dialog has that dialog as its parent and fails this test,
  // while a button of Truck Setup passes it. A null pOldWnd means the focus came from no window of
  // this thread.
  if (!pOldWnd || !dialog || (pOldWnd != dialog && pOldWnd->GetParent() != dialog)) return;
  POINT p{};
  if (!GetCursorPos(&p)) return;
  ScreenToClient(&p);
  // Mouse messages carry client coordinates as two 16-bit halves. The cast to WORD keeps a
  // negative position intact for a receiver that reads it as signed: -5 travels as 0xFFFB and
  // comes back as -5.
  const LPARAM at = MAKELPARAM(WORD(p.x), WORD(p.y));
  // Posted, not sent, so the focus change is finished before the list handles the click. Down must
  // be queued before up for the list to see a whole click, which then reaches OnListClick as
  // NM_CLICK.
  PostMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessage(WM_LBUTTONUP, 0, at);
}

// Both ON_NOTIFY_RANGE entries run from the truck list's id to the meter list's, so the driver
// list's id has to lie between the two for its clicks and tips to arrive. IDCANCEL is mapped to
// OnExit, so Escape and the caption's close box take the same way out as EXIT.
BEGIN_MESSAGE_MAP(CPalletDlg, CDialog)
ON_WM_TIMER()
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_PALLET_SOFTWARE, &CPalletDlg::OnSoftware)
ON_BN_CLICKED(IDC_PALLET_DEFAULTS, &CPalletDlg::OnResetDefaults)
ON_BN_CLICKED(IDC_PALLET_REREAD, &CPalletDlg::OnReRead)
ON_BN_CLICKED(IDC_PALLET_SEND, &CPalletDlg::OnSend)
ON_BN_CLICKED(IDCANCEL, &CPalletDlg::OnExit)
ON_BN_CLICKED(IDC_PALLET_ERRLOG, &CPalletDlg::OnErrorLog)
ON_BN_CLICKED(IDC_PALLET_LEARN_STEER, &CPalletDlg::OnLearnSteer)
ON_BN_CLICKED(IDC_PALLET_LEARN_HEIGHT, &CPalletDlg::OnLearnHeight)
ON_BN_CLICKED(IDC_PALLET_EXPORT, &CPalletDlg::OnExportParameters)
ON_BN_CLICKED(IDC_PALLET_IMPORT, &CPalletDlg::OnImportParameters)
ON_CBN_SELCHANGE(IDC_PALLET_MODEL, &CPalletDlg::OnModel)
ON_CBN_SELCHANGE(IDC_PALLET_ACCESS, &CPalletDlg::OnAccess)
ON_CBN_SELCHANGE(IDC_PALLET_METER_SHOWN, &CPalletDlg::OnMeterShown)
ON_NOTIFY(UDN_DELTAPOS, IDC_PALLET_SERIAL_SPIN, &CPalletDlg::OnSerialSpin)
ON_NOTIFY_RANGE(NM_CLICK, IDC_PALLET_SRV_LIST, IDC_PALLET_MTR_LIST, &CPalletDlg::OnListClick)
ON_NOTIFY_RANGE(LVN_GETINFOTIP, IDC_PALLET_SRV_LIST, IDC_PALLET_MTR_LIST, &CPalletDlg::OnListInfoTip)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_PALLET_DRV_LIST, &CPalletDlg::OnDriverListDraw)
ON_BN_CLICKED(IDC_PALLET_SAVE, &CPalletDlg::OnSaveSettings)
ON_BN_CLICKED(IDC_PALLET_AMP_INFO, &CPalletDlg::OnAmpInfo)
ON_BN_CLICKED(IDC_PALLET_STEER_AMP, &CPalletDlg::OnSteerAmp)
ON_BN_CLICKED(IDC_PALLET_DIAG, &CPalletDlg::OnDiagnostics)
ON_BN_CLICKED(IDC_PALLET_LEARN_ADAPTRUN, &CPalletDlg::OnLearnAdaptrun)
ON_BN_CLICKED(IDC_PALLET_ADAPTRUN_DIAG, &CPalletDlg::OnAdaptrunDiag)
ON_BN_CLICKED(IDC_PALLET_CLEAR_VM, &CPalletDlg::OnClearVm)
ON_BN_CLICKED(IDC_PALLET_HELP, &CPalletDlg::OnHelpButton)
ON_EN_SETFOCUS(IDC_PALLET_WHEELBASE, &CPalletDlg::OnWheelbaseFocus)
ON_EN_KILLFOCUS(IDC_PALLET_SERIAL, &CPalletDlg::OnSerialKillFocus)
END_MESSAGE_MAP()

CPalletDlg::CPalletDlg() : CDialog(IDD_PALLET_SETUP, nullptr), diag(this) {
  // The brushes are members because OnCtlColor returns their handles, and Windows paints with them
  // after the handler has returned.
  m_green.CreateSolidBrush(RGB(0, 255, 0));
  m_red.CreateSolidBrush(RGB(255, 0, 0));
}

CPalletDlg::~CPalletDlg() {
  // A negative handle means no channel is open, the same test OnTimer uses before it opens one.
  if (g_canHandle >= 0) CloseCanChannel();
}

std::string CPalletDlg::Text(int id) {
  CString t;
  GetDlgItemText(id, t);
  return FromCString(t);
}

void CPalletDlg::SetText(int id, const std::string& text) { SetDlgItemText(id, ToCString(text)); }

// Visibility and enabled state move together: a hidden control cannot be worked from the keyboard,
// and showing one also lifts the WS_DISABLED its template gave it.
void CPalletDlg::Show(int id, bool show) {
  if (CWnd* w = GetDlgItem(id)) {
    w->ShowWindow(show ? SW_SHOW : SW_HIDE);
    w->EnableWindow(show);
  }
}

BOOL CPalletDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The lists must be attached to their controls before a column or style is set, since those
  // calls need the window handle.
  m_drv.SubclassDlgItem(IDC_PALLET_DRV_LIST, this);
  m_srv.SubclassDlgItem(IDC_PALLET_SRV_LIST, this);
  m_mtr.SubclassDlgItem(IDC_PALLET_MTR_LIST, this);
  m_mtr.m_leaveText = L"Click Value item to change";
  for (CListCtrl* l : {&m_drv, &m_srv, &m_mtr})
    l->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);
  m_drv.InsertColumn(0, L"Parameter", LVCFMT_LEFT, 200);
  // Column 0 holds the name, so driver d has column d and the value index d - 1. FillDriverList
  // and OnListClick count on this. Columns are made for the full kDrivers, whatever number the
  // truck uses.
  for (int d = 1; d <= pallet::kDrivers; ++d) m_drv.InsertColumn(d, ToCString(std::to_string(d)), LVCFMT_CENTER, 50);
  m_srv.InsertColumn(0, L"Parameter", LVCFMT_LEFT, 180);
  m_srv.InsertColumn(1, L"Value", LVCFMT_CENTER, 50);
  m_mtr.InsertColumn(0, L"Meter", LVCFMT_LEFT, 150);
  m_mtr.InsertColumn(1, L"Hours", LVCFMT_CENTER, 80);
  static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_PALLET_SERIAL_SPIN))->SetRange32(0, 9999999);
  // The hidden OK is also disabled by its template, so Enter in an edit field does not close Truck
  // Setup.
  GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
  // These depend on the truck and stay away until ReadTruck or ParseTruckInfo finds that they
  // apply.
  for (int id : {IDC_PALLET_WHEELBASE_LABEL, IDC_PALLET_WHEELBASE, IDC_PALLET_AMP_INFO, IDC_PALLET_STEER_AMP,
                 IDC_PALLET_LEARN_STEER, IDC_PALLET_LEARN_ADAPTRUN, IDC_PALLET_ADAPTRUN_DIAG, IDC_PALLET_EXPORT,
                 IDC_PALLET_IMPORT})
    Show(id, false);
  // The truck is read from the first timer tick and not here, so the dialog is on screen by then;
  // OnTimer relies on that when it takes an invisible window for an ended one.
  SetTimer(kTimer, firstTickMs, nullptr);
  return TRUE;
}

void CPalletDlg::UpdateLamp() {
  const bool on = g_canLinkStatus == CAN_LINK_DATA;
  SetText(IDC_PALLET_LINK_TEXT, on ? "CAN USB Adapter connected" : "CAN USB Adapter not connected");
  // The repaint makes Windows ask OnCtlColor for the colour again, which is how the lamp follows
  // g_canLinkStatus. Without it the text would change and the lamp would keep its old colour.
  if (CWnd* w = GetDlgItem(IDC_PALLET_LAMP)) w->Invalidate();
}

HBRUSH CPalletDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  if (wnd && wnd->GetDlgCtrlID() == IDC_PALLET_LAMP) {
    const bool on = g_canLinkStatus == CAN_LINK_DATA;
    // The lamp has no text of its own: its colour is the brush returned for the background, green
    // for CAN_LINK_DATA and red for any other status.
    dc->SetBkColor(on ? RGB(0, 255, 0) : RGB(255, 0, 0));
    return HBRUSH(on ? m_green.GetSafeHandle() : m_red.GetSafeHandle());
  }
  // The help line keeps the brush of the base class and changes its text colour alone.
  if (wnd && wnd->GetDlgCtrlID() == IDC_PALLET_HELP_LINE) dc->SetTextColor(RGB(0, 0, 255));
  return brush;
}

// One tick does one round of the watch: open the adapter if no channel is held, close it if it was
// removed, or read the truck if that has not been done. A successful open goes on to the read in
// the same tick.
void CPalletDlg::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  // Stopped for the whole round and set again at the end, so no tick comes in while a message box
  // or the truck read is running its own message loop.
  KillTimer(kTimer);
  UpdateLamp();
  bool read = true;
  if (g_canHandle < 0) {
    if (OpenCanChannel(1, &link)) {
      // A CAN_LINK_REMOVED left from before would make the test below close the channel that was
      // just opened.
      g_canLinkStatus = CAN_LINK_IDLE;
    } else {
      // Cancel ends the dialog with -2 and leaves the timer off. OK skips the rest of this round,
      // and the next tick tries to open the adapter again.
      if (LinkMessageBox("Try again?", LINK_MB_OKCANCEL) != LINK_IDOK) {
        EndDialog(-2);
        return;
      }
      read = false;
    }
  }
  // connected stays true when the adapter goes, so plugging it in again reopens the channel
  // without a new read, and the edits on the screen are kept.
  if (read && g_canLinkStatus == CAN_LINK_REMOVED)
    CloseCanChannel();
  else if (read && !connected) {
    UpdateLamp();
    ReadTruck();
    // Set however the read ended, so a read that failed is not repeated on every tick.
    connected = true;
    // EndDialog hides the window at once but leaves its destruction to the modal loop, so
    // visibility is what tells an ended dialog here.
    if (!m_hWnd || !IsWindowVisible()) return;  // ended by the read
  }
  SetTimer(kTimer, watchMs, nullptr);
}

void CPalletDlg::RunSoftware() {
  // An empty function is skipped. A true result closes Truck Setup with 1; after false the dialog
  // stays open.
  if (softwareDialog && softwareDialog(*this)) EndDialog(1);
}

void CPalletDlg::OnSoftware() { RunSoftware(); }

std::string CPalletDlg::SelectedModel() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_MODEL));
  const int sel = combo->GetCurSel();
  if (sel < 0) return {};
  CString t;
  combo->GetLBText(sel, t);
  return FromCString(t);
}

void CPalletDlg::ReadTruck() {
  BeginWaitCursor();
  CProgressDlg progress(FALSE);
  progress.Create(this);
  progress.SetWindowText(L"Connecting to truck...");
  progress.SetStatus(L"Connecting to truck and acquiring data...");
  LinkConnectingStatus connecting;
  auto done = [&] {
    progress.DestroyWindow();
    EndWaitCursor();
  };
  acquired = false;
  std::vector<std::uint8_t> block;
  const pallet::BlockRead r = pallet::ReadInfoBlock(link, block);
  if (r == pallet::BlockRead::kNoFirstByte) {
    RunSoftware();
    std::uint8_t b = 0;
    if (!link.ReadMemoryByte(pallet::kInfoBlockAddress + 1, b)) EndDialog(0);
    return done();
  }
  year = 0;
  if (r == pallet::BlockRead::kNoBlock) {
    RunSoftware();
    return done();
  }
  pallet::InfoCursor cursor(block);
  if (!pallet::ParseInfoHeader(cursor, info)) {
    RunSoftware();
    return done();
  }
  modelText = pallet::ModelText(info.model);
  SetText(IDC_PALLET_SW_MODEL, modelText);

  // The model list.
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_MODEL));
  combo->ResetContent();
  bool list = false;
  const auto entries = pallet::ModelEntries(info.vehicleText, list);
  for (const auto& e : entries) combo->AddString(ToCString(e));
  if (list) {
    std::uint16_t code = 0;
    link.ReadModelCode(code);
    modelCode = modelCodeRead = code;
    combo->EnableWindow(TRUE);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == pallet::ModelEntryFor(modelCode)) combo->SetCurSel(int(i));
  } else {
    combo->SetCurSel(0);
    combo->EnableWindow(FALSE);
  }

  // Year and serial number.
  if (link.ReadDate(dateA, dateB, yearRead) && !pallet::YearReadInRange(yearRead)) {
    yearRead = 0;
    LinkMessageBox("Manufacture Date is out of range");
  }
  if (!pallet::YearReadInRange(yearRead)) yearRead = 0;
  year = yearRead;
  SetText(IDC_PALLET_YEAR, std::to_string(year));
  std::uint32_t s = 0;
  link.ReadSerialNumber(s);
  serialFormat = pallet::SerialFormatFor(yearRead, modelText);
  serialRead = serial = s > serialFormat.maximum ? 0 : s;
  SetText(IDC_PALLET_SERIAL, pallet::SerialText(serial, serialFormat));

  // The wheelbase.
  if (pallet::HasWheelbase(info.model)) {
    if (!pallet::WheelbaseModelCode(modelCodeRead)) {
      modelCodeRead = modelCode = 0;
      combo->SetCurSel(-1);
    }
    Show(IDC_PALLET_WHEELBASE_LABEL, true);
    Show(IDC_PALLET_WHEELBASE, true);
    std::uint8_t w = 0;
    if (link.ReadWheelbase(w) && pallet::WheelbaseShown(w)) {  // 0x87: the wheelbase
      wheelbaseRead = wheelbase = w;
      SetText(IDC_PALLET_WHEELBASE, " " + std::to_string(w));
    } else {
      wheelbaseRead = w;
      wheelbase = 0;
      SetText(IDC_PALLET_WHEELBASE, "");
    }
  }

  progress.SetStatus(L"Acquiring Driver Parameters...");
  link.WaitHeartbeat();
  if (!ParseTruckInfo(cursor)) {
    RunSoftware();
  } else {
    FillLists();
    Show(IDC_PALLET_SAVE, true);
    acquired = true;
    if (featureFlag || (info.model == 0x905D && serialRead >= 2000) || info.model == 0x9171)
      Show(IDC_PALLET_LEARN_ADAPTRUN, true);
  }
  const int selected = pallet::ModelCodeOf(SelectedModel());
  if (selected >= 3000 && selected <= 3999 && serialRead != 0) {
    if (link.vmGeneration == 1) Show(IDC_PALLET_EXPORT, true);
    if (link.vmGeneration == 2) Show(IDC_PALLET_IMPORT, true);
  }
  done();
}

// Adds to the parser of the same name in pallet what the dialog needs: the diagnostic labels and
// the buttons for the devices found. On false neither is touched, and ReadTruck opens the software
// dialog.
bool CPalletDlg::ParseTruckInfo(pallet::InfoCursor& cursor) {
  if (!pallet::ParseTruckInfo(cursor, info, link.hbNode11, link.hbNode12)) return false;
  diag.SetDiagLabels(info.labels);
  for (std::size_t i = 0; i < info.blockDevices; ++i) {
    const auto& d = info.devices[i];
    // The device type is a character, so '0' is the digit and not a zero byte.
    if (d.type == '0') Show(IDC_PALLET_AMP_INFO, true);
    // A listed steer device is not enough: hbNode07 must be set too before its two buttons appear.
    if (d.type == '9' && link.hbNode07) {
      Show(IDC_PALLET_STEER_AMP, true);
      Show(IDC_PALLET_LEARN_STEER, true);
      steerPresent = true;
    }
  }
  return true;
}

// Row r of the list is row r of params.drivers, and OnListClick uses the row number as the index.
// Sorting or leaving out rows here would make an edit change another parameter.
void CPalletDlg::FillDriverList() {
  m_drv.DeleteAllItems();
  for (std::size_t r = 0; r < params.drivers.size(); ++r) {
    m_drv.InsertItem(int(r), ToCString(params.drivers[r].name));
    for (int d = 0; d < pallet::kDrivers; ++d) m_drv.SetItemText(int(r), d + 1, ToCString(params.DriverCell(r, d)));
  }
}

// Loads the three tables from the truck and rebuilds the lists from them, so edits that were not
// sent are replaced. Filling goes through the Cell functions, the same ones that format a cell
// after an edit.
void CPalletDlg::FillLists() {
  params.LoadDrivers(link, info.params);
  params.LoadTruck(link, info.params, featureFlag);
  params.LoadMeters(link, info.params);
  FillDriverList();
  auto* access = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_ACCESS));
  access->ResetContent();
  for (const auto& t : pallet::AccessModeTexts()) access->AddString(ToCString(t));
  access->SetCurSel(params.AccessEntry());
  m_srv.DeleteAllItems();
  for (std::size_t r = 0; r < params.truck.size(); ++r) {
    m_srv.InsertItem(int(r), ToCString(params.truck[r].name));
    m_srv.SetItemText(int(r), 1, ToCString(params.TruckCell(r)));
  }
  m_mtr.DeleteAllItems();
  auto* shown = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_METER_SHOWN));
  shown->ResetContent();
  for (std::size_t r = 0; r < params.meters.size(); ++r) {
    m_mtr.InsertItem(int(r), ToCString(params.meters[r].name));
    m_mtr.SetItemText(int(r), 1, ToCString(params.MeterCell(r)));
    shown->AddString(ToCString(params.meters[r].name));
  }
  // meterShown counts from 1 and the box from 0: 1 selects the first meter, and 0 becomes -1,
  // which selects none. OnMeterShown adds the 1 back.
  shown->SetCurSel(params.meterShown - 1);
}

// The row under the pointer: a driver or truck row shows its help text in
// the help line, a meter row empties it; the tip itself stays empty.
void CPalletDlg::OnListInfoTip(UINT id, NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int row = reinterpret_cast<NMLVGETINFOTIP*>(nm)->iItem;
  if (id == IDC_PALLET_DRV_LIST && row >= 0 && row < int(params.drivers.size()))
    SetText(IDC_PALLET_HELP_LINE, params.drivers[std::size_t(row)].help);
  else if (id == IDC_PALLET_SRV_LIST && row >= 0 && row < int(params.truck.size()))
    SetText(IDC_PALLET_HELP_LINE, params.truck[std::size_t(row)].help);
  else if (id == IDC_PALLET_MTR_LIST)
    SetText(IDC_PALLET_HELP_LINE, "");
}

// The driver columns beyond those in use are drawn in grey.
void CPalletDlg::OnDriverListDraw(NMHDR* nm, LRESULT* result) {
  // Custom draw goes down in stages, and each answer asks for the next one: the list, then the
  // row, then the cell, where iSubItem is known. With driverColumns at 4, columns 1 to 4 keep
  // their colour and column 5 turns grey.
  auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  *result = CDRF_DODEFAULT;
  if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
    *result = CDRF_NOTIFYITEMDRAW;
  else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
    *result = CDRF_NOTIFYSUBITEMDRAW;
  else if (cd->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM) && cd->iSubItem > params.driverColumns)
    cd->clrText = RGB(128, 128, 128);
}

bool CPalletDlg::RunEntry(PalletEntryValue& v) {
  // The clicks posted by CPalletHelpList reach a list even while the modal entry has its parent
  // disabled, so the flag is what keeps a second entry from opening on top of the first.
  if (m_entryOpen) return false;
  m_entryOpen = true;
  CPalletParamEntry e(v, this);
  const bool ok = e.DoModal() == IDOK;
  m_entryOpen = false;
  if (ok) v = e.value;
  return ok;
}

void CPalletDlg::OnListClick(UINT id, NMHDR* nm, LRESULT* result) {
  *result = 0;
  // An edit changes the table in memory and its cell on the screen; the truck gets it later
  // through SendChanges. Each list fills the same PalletEntryValue, with its own limits, so one
  // entry dialog serves all three.
  const auto* a = reinterpret_cast<NMITEMACTIVATE*>(nm);
  const int row = a->iItem, col = a->iSubItem;
  PalletEntryValue v;
  if (id == IDC_PALLET_DRV_LIST) {
    // Besides a click below the last row, this turns away the grey columns, which belong to
    // drivers the truck does not use.
    if (row < 0 || row >= int(params.drivers.size()) || col > params.driverColumns) {
      SetText(IDC_PALLET_HELP_LINE, "");
      return;
    }
    // A click on the name says nothing about which driver is meant, so it opens an entry just when
    // there is a single driver column.
    if (col == 0 && params.driverColumns != 1) return;
    // Column 3 gives d = 2, which is the index of the value; the entry dialog is then told driver
    // number 3.
    const int d = col == 0 ? 0 : col - 1;
    auto& r = params.drivers[std::size_t(row)];
    v = {r.number, r.name, r.help, r.minimum, r.maximum, r.step, r.values[std::size_t(d)], std::uint8_t(d + 1)};
    if (!RunEntry(v)) return;
    r.values[std::size_t(d)] = std::uint16_t(v.value);
    // The cell is built from the stored value again and not from the typed text, so it is
    // formatted like the cells of a fresh read.
    m_drv.SetItemText(row, d + 1, ToCString(params.DriverCell(std::size_t(row), d)));
  } else if (id == IDC_PALLET_SRV_LIST) {
    if (row < 0 || row >= int(params.truck.size())) {
      SetText(IDC_PALLET_HELP_LINE, "");
      return;
    }
    auto& r = params.truck[std::size_t(row)];
    v = {r.number, r.name, r.help, r.minimum, r.maximum, r.step, r.value, 0};
    if (!RunEntry(v)) return;
    // Truck values are kept as signed 16-bit numbers, unlike the unsigned driver values.
    r.value = std::int16_t(v.value);
    m_srv.SetItemText(row, 1, ToCString(params.TruckCell(std::size_t(row))));
  } else if (id == IDC_PALLET_MTR_LIST) {
    if (row < 0 || row >= int(params.meters.size())) return;
    auto& m = params.meters[std::size_t(row)];
    // A meter has no limits of its own here: 0 to 99999 hours in steps of 1, with no help text and
    // no driver.
    v = {m.number, m.name, "", 0, 99999, 1, m.hours, 0};
    if (!RunEntry(v)) return;
    m.hours = v.value;
    m_mtr.SetItemText(row, 1, ToCString(params.MeterCell(std::size_t(row))));
  }
}

void CPalletDlg::OnAccess() {
  // Access modes count from 1 and the box from 0, so the first entry is mode 1. The whole driver
  // list is filled again because the mode can change which driver cells are in use.
  params.SetAccess(static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_ACCESS))->GetCurSel() + 1);
  FillDriverList();
}

void CPalletDlg::OnMeterShown() {
  params.meterShown = std::int16_t(static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_METER_SHOWN))->GetCurSel() + 1);
}

// Changes the wanted code alone; modelCodeRead still holds what the truck has, until SendChanges
// compares them.
void CPalletDlg::OnModel() { modelCode = pallet::ModelCodeOf(SelectedModel()); }

void CPalletDlg::OnSerialSpin(NMHDR* nm, LRESULT* result) {
  const auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
  std::uint32_t v = 0;
  pallet::ParseSerialText(Text(IDC_PALLET_SERIAL), serialFormat, v);
  // The tests come before the step because the number is unsigned: taking 1 from 0 would wrap
  // round to 4294967295. At either limit the text is written back with the same number.
  if (ud->iDelta > 0 && v < serialFormat.maximum) ++v;
  if (ud->iDelta < 0 && v > 0) --v;
  SetText(IDC_PALLET_SERIAL, pallet::SerialText(v, serialFormat));
  *result = 1;
}

bool CPalletDlg::SendChanges(bool ask) {
  if (!acquired) {
    LinkMessageBox("Truck parameters not acquired");
    return false;
  }
  const bool listsChanged = params.Changed();
  year = Number(Text(IDC_PALLET_YEAR));
  if (!pallet::YearSendable(year)) {
    LinkMessageBox("Manufacture Date is out of range");
    return false;
  }
  const std::string serialText = Text(IDC_PALLET_SERIAL);
  std::uint32_t edited = serialRead;
  const bool serialValid = pallet::ParseSerialText(serialText, serialFormat, edited);
  const bool serialChanged = !serialValid || edited != serialRead;
  if (!serialChanged && year == yearRead && yearRead != 0 && wheelbase == wheelbaseRead && modelCode == modelCodeRead &&
      !listsChanged)
    return true;
  if (ask && LinkMessageBox("Changes have been made, SEND?", LINK_MB_OKCANCEL) != LINK_IDOK) return false;
  bool ok = true;
  if (serialChanged) {
    if (serialValid) {
      std::uint32_t echo = edited;
      if (!link.WriteSerialNumber(echo)) {
        ok = false;
      } else if (echo != edited) {
        LinkMessageBox("Unable to write serial number");
        ok = false;
      }
    } else {
      LinkMessageBox("Invalid serial number: Enter a value between 0 and " + std::to_string(serialFormat.maximum));
    }
  }
  if (year != yearRead || yearRead == 0) {
    std::uint8_t a = 1, b = 1;
    std::uint16_t y = std::uint16_t(year);
    ok = link.WriteDate(a, b, y) && ok;
  }
  if (wheelbase != wheelbaseRead) {
    std::uint8_t w = wheelbase;
    ok = link.WriteWheelbase(w) && ok;
  }
  if (modelCode != modelCodeRead) {
    std::uint16_t c = std::uint16_t(modelCode);
    ok = link.WriteModelCode(c) && ok;
  }
  ok = params.WriteDrivers(link) && ok;
  ok = params.WriteTruck(link) && ok;
  ok = params.WriteMeters(link) && ok;
  LinkMessageBox("Please re-key truck to activate new changes\nSelect OK after truck restarts");
  EndDialog(1);
  return ok;
}

// Takes the values from memory as they stand now, including list edits that were not sent, and
// stores cells as their displayed text, which the import parses back.
pallet::PalletParamExport CPalletDlg::ExportData() {
  pallet::PalletParamExport d;
  d.serial = std::to_string(serial);
  d.model = SelectedModel();
  d.year = std::to_string(year);
  d.access = params.AccessText();
  for (int n = 1; n <= params.driverColumns; ++n) {
    pallet::PalletDriverBlock b;
    b.number = std::to_string(n);
    // Each driver block lists its values in the row order of params.drivers. The import relies on
    // this, as it takes the names from the first block and finds the other drivers' values by
    // position.
    for (std::size_t r = 0; r < params.drivers.size(); ++r)
      b.values.emplace_back(params.drivers[r].name, params.DriverCell(r, n - 1));
    d.drivers.push_back(std::move(b));
  }
  for (std::size_t r = 0; r < params.truck.size(); ++r) d.truck.emplace_back(params.truck[r].name, params.TruckCell(r));
  d.meterShown = params.MeterShownText();
  for (std::size_t r = 0; r < params.meters.size(); ++r)
    d.meters.emplace_back(params.meters[r].name, params.MeterCell(r));
  return d;
}

// The name is built from the model and the serial number, so Export and Import meet at the same
// file when both agree, without asking the user for one.
std::string CPalletDlg::TransferPath() {
  return g_ProgramFolder + "/ExInPort/" + pallet::TransferFileName(SelectedModel(), serial);
}

void CPalletDlg::OnExportParameters() {
  std::error_code ec;
  // The error_code form does not throw for a file system error, and a folder that exists already
  // is no error. If the folder could not be made, the failed ReplaceFile reports it.
  std::filesystem::create_directories(g_ProgramFolder + "/ExInPort", ec);
  if (!pallet::ReplaceFile(TransferPath(), pallet::FormatTransferFile(ExportData()))) {
    LinkMessageBox("File could not be opened.");
    return;
  }
  LinkMessageBox("File sucsessfully saved.");
}

void CPalletDlg::OnImportParameters() {
  const std::string path = TransferPath();
  // A parameter transfer file is a few kilobytes.
  std::string content;
  // The limit is 1048576 bytes. A file that cannot be opened gets the plain message, other faults
  // the text of the reader.
  if (const FileRead read = ReadUserFile(path, std::uint64_t{1} << 20, content); !read) {
    LinkMessageBox(read.fault == FileRead::Fault::kOpen ? std::string("Valid file not found.") : read.Text(path));
    return;
  }
  pallet::PalletParamExport d;
  std::uint32_t crc = 0;
  // The order matters, as TransferFileMatches needs the data and the crc that a successful parse
  // has filled in. The file must also agree with the serial number, model and year of the truck
  // now connected.
  if (!pallet::ParseTransferFile(content, d, crc) ||
      !pallet::TransferFileMatches(d, crc, serial, SelectedModel(), year)) {
    LinkMessageBox("File data corrupted. Import failed.");
    return;
  }
  // Every value of the file is read whole and held to its row's limits
  // before any is taken: a value the row cannot hold is refused, naming the
  // row, and nothing of the file is written (the values were cut to 16 bits).
  pallet::PalletParams imported = params;
  std::string refusal;
  const auto take = [&refusal](const truck::Binding& b, const std::string& text) -> std::optional<std::int64_t> {
    const truck::Checked c = truck::checkText(b, text);
    // The first refusal is kept and the loops go on, so the message names the first value that did
    // not fit.
    if (!c && refusal.empty()) refusal = c.refusal;
    return c ? std::optional<std::int64_t>(c.raw) : std::nullopt;
  };
  // With k = 2, the third name of the first block picks the row, and the third value of the second
  // block goes to values[1] of that row. A shorter block leaves its driver's value alone, and
  // blocks beyond kDrivers are not looked at.
  if (!d.drivers.empty()) {
    for (std::size_t k = 0; k < d.drivers[0].values.size(); ++k) {
      for (auto& row : imported.drivers) {
        // A name that no row of this truck has is passed over without a message, so the file may
        // hold parameters this truck lacks.
        if (row.name != d.drivers[0].values[k].first) continue;
        for (std::size_t b = 0; b < d.drivers.size() && b < std::size_t(pallet::kDrivers); ++b)
          if (k < d.drivers[b].values.size())
            if (const auto v = take(pallet::DriverBinding(row), d.drivers[b].values[k].second))
              row.values[b] = std::uint16_t(*v);
        break;
      }
    }
  }
  for (const auto& [name, value] : d.truck)
    for (auto& row : imported.truck)
      if (row.name == name) {
        if (const auto v = take(pallet::TruckBinding(row), value)) row.value = std::int16_t(*v);
        break;
      }
  for (const auto& [name, value] : d.meters)
    for (auto& m : imported.meters)
      if (m.name == name) {
        if (const auto v = take(pallet::MeterBinding(m), value)) m.hours = int(*v);
      }
  // The values went into a copy, so returning here leaves params and the lists as they were.
  if (!refusal.empty()) {
    LinkMessageBox(refusal + "\nImport failed.");
    return;
  }
  auto* access = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_ACCESS));
  for (int i = 0; i < access->GetCount(); ++i) {
    CString t;
    access->GetLBText(i, t);
    // rfind with position 0 tests the beginning: an entry fits if it starts with the text from the
    // file, even if it goes on after it.
    if (FromCString(t).rfind(d.access, 0) == 0) {
      access->SetCurSel(i);
      imported.SetAccess(i + 1);
      break;
    }
  }
  // Turns the name back into a number that counts from 1: the third meter gives 3. A name not
  // found keeps the present choice.
  for (std::size_t i = 0; i < imported.meters.size(); ++i)
    if (imported.meters[i].name == d.meterShown) imported.meterShown = std::int16_t(i + 1);
  // The imported tables take over in one step, after all checks, and must do so before
  // SendChanges, which compares and writes params.
  params = imported;
  LinkMessageBox("File content sucsessfully read.  Begin saving data to truck.");
  // The file goes only once every value is on the new controller, so that a
  // failed write can be repeated from it.
  if (SendChanges(false)) std::filesystem::remove(path);
}

void CPalletDlg::OnExit() {
  const bool modelSelected = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_MODEL))->GetCurSel() >= 0;
  // The model must be chosen before leaving, as ReadTruck empties the selection for a code that
  // does not go with a wheelbase. Trucks without a wheelbase may leave with none selected.
  if (acquired && !modelSelected && pallet::HasWheelbase(info.model)) {
    LinkMessageBox("Please select a Model");
    return;
  }
  // The result is not used, so Cancel at the question leaves without sending.
  if (acquired) SendChanges(true);
  // SendChanges may have ended the dialog with 1 already. The window is hidden then, and this test
  // keeps IDCANCEL from replacing that result.
  if (m_hWnd && IsWindowVisible()) EndDialog(IDCANCEL);
}

void CPalletDlg::OnResetDefaults() {
  if (LinkMessageBox("Reset to factory defaults,\nYou will need to set each item back to the customer's "
                     "setting,\n Are you sure?",
                     LINK_MB_OKCANCEL) != LINK_IDOK)
    return;
  // After a failure the dialog stays open with its values. After a reset it has to close, because
  // the lists no longer show what the truck holds.
  if (!link.ResetDefaults()) return;
  LinkMessageBox("Please re-key truck to activate new changes\nSelect OK after truck restarts");
  LinkMessageBox("Factory defaults have been reset\n\nYou MUST set each item back to the customer's setting");
  EndDialog(1);
}

void CPalletDlg::OnErrorLog() {
  CPalletErrLog log;
  // Must be set before DoModal, since OnInitDialog already reads the log through it.
  log.link = &link;
  log.DoModal();
}

void CPalletDlg::OnLearnSteer() {
  // The model decides which of the two learn routines runs; LearnSteer is given the model as well.
  if (pallet::TruckRunsSteerLearn(info.model))
    pallet::RunTruckLearn(link, pallet::TruckLearn::kSteer);
  else
    pallet::LearnSteer(link, info.model);
}

void CPalletDlg::OnLearnHeight() {
  if (info.model == 0) return;
  // The window is modeless, so it stays up while RunTruckLearn works and has to be destroyed by
  // hand once that returns.
  CProgressDlg progress(FALSE);
  progress.Create(this);
  progress.SetWindowText(L"Height Learn");
  progress.SetStatus(L"Please complete learn on truck...");
  pallet::RunTruckLearn(link, pallet::TruckLearn::kHeight);
  progress.DestroyWindow();
}
