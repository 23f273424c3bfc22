// The two dialogs of the pallet loaders and their templates.
#include <afxwin.h>
#include <mfc_resource.h>

#include "truck/pallet/PalletLoaders.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr UINT_PTR kTimer = 1;

void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_PALLET_ABORT_BOOT,
                       kDialog,
                       0,
                       0,
                       230,
                       78,
                       L"Software Load/Erase",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Re-key the truck OR Press and Release the Red keypad button to continue .",
                                 IDC_PALLET_ABORT_TEXT, 10, 10, 210, 18),
                           LTEXT(L"If the erase/load will not start, select Cancel to exit....", IDC_PALLET_ABORT_NOTE,
                                 10, 32, 210, 10),
                           DEFPUSHBUTTON(L"OK", IDOK, 60, 54, 50, 14, WS_DISABLED),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 120, 54, 50, 14),
                       }});
  mfc::RegisterDialog({IDD_PALLET_SEVCON_BOOT,
                       kDialog,
                       0,
                       0,
                       190,
                       62,
                       L"Load steer amplifier",
                       L"MS Shell Dlg",
                       8,
                       {
                           CTEXT(L"RE-KEY needed to initiate load!", IDC_PALLET_SEVCON_TEXT, 10, 12, 170, 10),
                           CTEXT(L"WAITING FOR RE-KEY!", IDC_PALLET_SEVCON_WAIT, 10, 28, 170, 10),
                           DEFPUSHBUTTON(L"OK", IDOK, 40, 44, 50, 14, WS_DISABLED),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 100, 44, 50, 14, WS_DISABLED),
                       }});
}

// A namespace-scope object, so Register is handed over during static initialisation, ahead of the
// code that opens these dialogs.
const mfc::ResourceRegistrar resources(Register);

// Disabling matters as much as hiding: Windows refuses Enter or Escape for a disabled IDOK or
// IDCANCEL button, but not for one that is merely hidden.
void HideButton(CDialog& d, int id) {
  if (CWnd* w = d.GetDlgItem(id)) {
    w->EnableWindow(FALSE);
    w->ShowWindow(SW_HIDE);
  }
}

}  // namespace

BEGIN_MESSAGE_MAP(CPalletAbortBoot, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

CPalletAbortBoot::CPalletAbortBoot(CPalletLink* link, CWnd* parent)
    : CDialog(IDD_PALLET_ABORT_BOOT, parent), link(link) {}

BOOL CPalletAbortBoot::OnInitDialog() {
  CDialog::OnInitDialog();
  HideButton(*this, IDOK);
  // Cleared before the timer starts, so a reply left from an earlier wait cannot end this one.
  link->bootReplySeen = false;
  SetTimer(kTimer, 1, nullptr);
  return TRUE;
}

void CPalletAbortBoot::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  // Stopped during the try, so no second tick can start a nested one while ArmBootReply runs.
  KillTimer(kTimer);
  // The flag is looked at after ArmBootReply has returned false, so a reply noted during that call
  // still counts. Ending with 1 equals IDOK, which tells success from Cancel.
  if (link->ArmBootReply() || link->bootReplySeen) {
    EndDialog(1);
    return;
  }
  SetTimer(kTimer, 1, nullptr);
}

BOOL CPalletSevconBoot::OnInitDialog() {
  CDialog::OnInitDialog();
  HideButton(*this, IDOK);
  // With IDCANCEL disabled, Escape and the caption's close box are refused too, so the user cannot
  // end this dialog.
  HideButton(*this, IDCANCEL);
  return TRUE;
}
