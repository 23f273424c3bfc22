// The learn-weight procedure and its results dialog.
#include "truck/pallet/PalletLrnWeight.h"

#include <mfc_resource.h>

#include <cstdio>

#include "truck/pallet/PalletLink.h"
#include "truck/ui/ShellGlobals.h"
#include "support/ByteOrder.h"

namespace {

// Walks an operator through a twelve-step weight-learning procedure with the truck, then shows the
// outcome in a second dialog. A timer drives it: Act matches the screen to truckState, a message
// goes out over the link, and the reply sets the flags that the next tick turns into a result.
// shownState records the last instruction displayed, so text changes only when the truck moves on
// by one expected state. The results dialog needs success and message filled in before it is run.
constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// Both dialogs use this id without clashing, because Windows keeps timer ids per window.
constexpr UINT_PTR kTimer = 1;

// The timer text lies inside the instruction area (y 70 to 130 within 10 to 196), so it has to
// stay hidden outside the driving steps.
void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_PALLET_LRN_WEIGHT,
                       kDialog,
                       0,
                       0,
                       440,
                       300,
                       L"Learn Adaptrun",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_LRN_INSTRUCTION, 10, 10, 420, 186),
                           LTEXT(L"0", IDC_LRN_TIMER, 200, 70, 100, 60),
                           LTEXT(L"", IDC_LRN_STEP, 10, 204, 220, 24),
                           LTEXT(L"Pressure: 0 psi", IDC_LRN_PRESSURE, 10, 232, 300, 24),
                           DEFPUSHBUTTON(L"OK", IDOK, 310, 278, 56, 14, WS_DISABLED),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 374, 278, 56, 14),
                       }});
  mfc::RegisterDialog({IDD_PALLET_LRN_RESULTS,
                       kDialog,
                       0,
                       0,
                       420,
                       150,
                       L"Adaptrun",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_LRN_RESULT_ICON, L"Static", SS_ICON, 10, 12, 24, 24),
                           LTEXT(L"", IDC_LRN_RESULT_TEXT, 40, 10, 372, 112),
                           DEFPUSHBUTTON(L"OK", IDOK, 182, 128, 56, 14),
                       }});
}

const mfc::ResourceRegistrar resources(Register);

}  // namespace

namespace pallet {

// Text numbers start at 1, and anything outside 1 to 9 gives an empty string. There are fewer
// texts than steps: 6, 7 and 8 serve again for steps 10, 11 and 12, so rewording one changes two
// steps.
const char* LearnWeightText(int n) {
  static const char* const kTexts[] = {
      "Park truck on level ground with no load on forks.\n\nPlace the handle in brake position.\nPress the handle "
      "head horn button when ready.",
      "Lower forks to the ground.\n\nPlace the handle in brake position.\nPress the handle head horn button when "
      "done.",
      "Fully lift the forks into lift bypass and confirm the maximum pressure is between 2800 and 3500 psi. If not, "
      "adjust the relief valve.\n\n\nPlace the handle in brake position.\nPress the handle head horn button when "
      "done.",
      "Lower forks until they stop.\n\nPlace the handle in brake position.\nPress the handle head horn button.\nWait "
      "5 seconds.",
      "Lower fully and place a weight of at least 2000 lbs against the load back rest.\n\nPlace the handle in brake "
      "position.\nPress the handle head horn button when done.",
      "Lift the forks until they stop.\n\nPlace the handle in brake position.\nPress the handle head horn button "
      "when done.\nWait 5 seconds.\n\n",
      "The next step requires driving for a total of 60 seconds faster than 2 MPH. You may stop, start and change "
      "direction as needed.\n\nPlace the handle in brake position.\nPress the handle head horn button when ready.",
      "Start driving faster than 2 MPH for a total of 60 seconds. Timer below increments while traveling above 2 "
      "MPH. When the timer is at 60, the horn will chirp.\n\n\n",
      "Lower fully with the weight against load back rest.\n\nPlace the handle in brake position.\nPress the handle "
      "head horn button when done.\n\n",
  };
  return n >= 1 && n <= 9 ? kTexts[n - 1] : "";
}

const char* const kLearnWeightStop =
    "\n\n\nStop the truck.\nPlace the handle in brake position.\nPress the handle head horn button.\nWait 5 seconds.";
const char* const kLearnWeightFailed = "      Failed to learn Adaptrun. ";
const char* const kLearnWeightCancelled =
    "      Failed to learn Adaptrun. Operator \n      has canceled learn Adaptrun. \n      Please Re-Key truck.";
const char* const kLearnWeightSuccess = "Success! Learn Adaptrun completed.";

// Zero means no code is available and gives the plain message. A code of 12 appears as "C12" in
// decimal.
std::string LearnWeightFailure(std::uint32_t errorCode) {
  if (errorCode != 0)
    return std::string(kLearnWeightFailed) + " Error Code: " + "C" + std::to_string(errorCode) +
           ".\n      Please Re-Key truck.";
  return std::string(kLearnWeightFailed) + "Please Re-Key \n      truck.";
}

}  // namespace pallet

// --- Adaptrun (results) ------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPalletLrnWeightResults, CDialogEx)
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CPalletLrnWeightResults::OnInitDialog() {
  CDialogEx::OnInitDialog();
  // Sizes are in tenths of a point, so 215 is 21.5 pt. The font is a member because the control
  // only borrows the handle, which must outlive this function.
  m_font.CreatePointFont(215, L"Arial");
  GetDlgItem(IDC_LRN_RESULT_TEXT)->SetFont(&m_font);
  SetDlgItemText(IDC_LRN_RESULT_TEXT, ToCString(message));
  CWnd* icon = GetDlgItem(IDC_LRN_RESULT_ICON);
  if (success) {
    icon->ShowWindow(SW_HIDE);
    icon->EnableWindow(FALSE);
  } else {
    static_cast<CStatic*>(icon)->SetIcon(AfxGetApp()->LoadStandardIcon(IDI_ERROR));
    // Started on the failure path only; after a success the icon is hidden and there is nothing to
    // redraw.
    SetTimer(kTimer, 50, nullptr);
  }
  return TRUE;
}

void CPalletLrnWeightResults::OnTimer(UINT_PTR id) {
  if (id == kTimer) GetDlgItem(IDC_LRN_RESULT_ICON)->Invalidate();  // the error icon drawn again
}

// --- Learn Adaptrun ------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPalletLrnWeight, CDialogEx)
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CPalletLrnWeight::OnInitDialog() {
  CDialogEx::OnInitDialog();
  ShowControl(IDOK, false);
  ShowControl(IDC_LRN_PRESSURE, false);
  ShowControl(IDC_LRN_TIMER, false);
  link->ReadAmpRevision(0x26, ampClass);
  // Asked before the timer starts, so no learn message is sent until the operator accepts.
  // Declining closes with 1, the same value used after a finished run, so the dialog's return code
  // does not tell the two apart.
  if (MessageBox(L"The learn Adaptrun procedure requires a weight available greater than 2000 lbs and traveling for "
                 L"60 seconds at speed greater than 2 MPH.\n\nSelect OK if ready to learn or Cancel to abort",
                 L"Adaptrun", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    EndDialog(1);
    return TRUE;
  }
  SetTimer(kTimer, 20, nullptr);
  m_big.CreatePointFont(215, L"Arial");
  m_huge.CreatePointFont(720, L"Arial");
  for (int id : {IDC_LRN_INSTRUCTION, IDC_LRN_STEP, IDC_LRN_PRESSURE}) GetDlgItem(id)->SetFont(&m_big);
  GetDlgItem(IDC_LRN_TIMER)->SetFont(&m_huge);
  return TRUE;
}

// An id with no control is ignored. The OK button is left disabled whichever way show is set.
void CPalletLrnWeight::ShowControl(int id, bool show) {
  if (CWnd* w = GetDlgItem(id)) {
    w->ShowWindow(show ? SW_SHOW : SW_HIDE);
    if (id == IDOK) w->EnableWindow(FALSE);
  }
}

void CPalletLrnWeight::SetStepLine(int n) {
  SetDlgItemText(IDC_LRN_STEP, ToCString("Step " + std::to_string(n) + " of 12"));
}

void CPalletLrnWeight::ShowStep(int text, int step) {
  SetDlgItemText(IDC_LRN_INSTRUCTION, ToCString(pallet::LearnWeightText(text)));
  SetStepLine(step);
}

// The truck model, and for 0x905D the serial number, decide which status message holds the
// pressure.
void CPalletLrnWeight::UpdatePressure() {
  double psi = 0;
  if ((modelNumber == 0x905D && serialNumber >= 2000) || modelNumber == 0x9171) {
    const KVX_CAN_MSG m = link->Status(CPalletLink::kStatus292);
    // Ten psi per count with a 1000 psi offset: a raw 400 becomes 3000 psi, and a raw 0 shows as
    // -1000 because nothing is clamped.
    psi = support::load_le16(m.msg) * 10.0 - 1000.0;
  } else {
    const KVX_CAN_MSG m = link->Status(CPalletLink::kStatus2A6);
    const double w = support::load_le16(m.msg + 6);
    // ampClass, read when the dialog opened, picks the scaling. Outside class F, a raw 26214 is
    // about 4.0 after the division, less 1, times 1000, or 3000 psi.
    psi = ampClass == "F" ? w * 10.0 - 1000.0 : (w / 6553.45459 - 1.0) * 1000.0;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "Pressure: %.0f psi", psi);
  SetDlgItemText(IDC_LRN_PRESSURE, ToCString(buf));
}

void CPalletLrnWeight::DriveCount(bool second) {
  // Once 60 is reached the count is frozen, which keeps the stop instruction and final position
  // from being redone every tick. A new drive therefore needs seconds set back below 60 first.
  if (seconds >= 60) return;
  seconds = pallet::LearnDriveSeconds(driveTimer);
  CWnd* timer = GetDlgItem(IDC_LRN_TIMER);
  CRect r;
  // Only the width and height are used; this rectangle is in screen coordinates, while MoveWindow
  // takes parent client coordinates.
  timer->GetWindowRect(r);
  if (second) timer->MoveWindow(300, 115, r.Width(), r.Height());
  SetDlgItemText(IDC_LRN_TIMER, ToCString(std::to_string(seconds)));
  if (seconds >= 60) {
    timer->MoveWindow(300, 15, r.Width(), r.Height());
    SetDlgItemText(IDC_LRN_INSTRUCTION, ToCString(pallet::kLearnWeightStop));
  }
}

bool CPalletLrnWeight::Act() {
  // Succeeds only if the screen shows the state just before this one, so it fires once per
  // transition. With shownState 20, a jump to truckState 40 changes nothing, since that case
  // expects 30.
  auto step = [&](std::uint32_t from, int text, int n, std::uint32_t to) {
    if (shownState != from) return false;
    ShowStep(text, n);
    shownState = to;
    return true;
  };
  switch (truckState) {
    case 0:
    case 10:
      // States 0 and 10 share step 1, and shownState becomes 10 for either, which is what state 20
      // expects.
      step(0, 1, 1, 10);
      break;
    case 20:
      step(10, 2, 2, 20);
      break;
    case 30:
      if (step(20, 3, 3, 30)) {
        ShowControl(IDC_LRN_PRESSURE, true);
        SetDlgItemText(IDC_LRN_PRESSURE, L"");
      }
      break;
    case 40:
      if (step(30, 4, 4, 40)) ShowControl(IDC_LRN_PRESSURE, false);
      break;
    case 45:
      step(40, 5, 5, 45);
      break;
    case 50:
      step(45, 6, 6, 50);
      break;
    case 55:
      step(50, 7, 7, 55);
      break;
    case 60:
      if (step(55, 8, 8, 60)) {
        ShowControl(IDC_LRN_TIMER, true);
        seconds = 1;
        SetDlgItemText(IDC_LRN_TIMER, L"1");
      } else if (shownState == 60) {
        DriveCount(false);
      }
      break;
    case 65:
      if (step(60, 9, 9, 65)) {
        ShowControl(IDC_LRN_TIMER, false);
        // Clears the 60 left by the first drive; otherwise DriveCount would return at once during
        // the second.
        seconds = 1;
      }
      break;
    case 70:
      step(65, 6, 10, 70);
      break;
    case 75:
      step(70, 7, 11, 75);
      break;
    case 80:
      if (step(75, 8, 12, 80)) {
        ShowControl(IDC_LRN_TIMER, true);
        SetDlgItemText(IDC_LRN_TIMER, ToCString(std::to_string(seconds)));
      } else if (shownState == 80) {
        DriveCount(true);
      }
      break;
    default:
      return false;
  }
  // Runs on every tick in state 30, not just on entry, so the reading follows the live pressure.
  if (truckState == 30) UpdatePressure();
  return true;
}

void CPalletLrnWeight::OnTimer(UINT_PTR id) {
  if (id != kTimer) return;
  // Stopped before the results dialog runs, because its modal loop still dispatches timer messages
  // and would re-enter here, opening another result.
  KillTimer(kTimer);
  errorCode = link->learnResultLatched;
  if (cancelled || succeeded || failed) {
    CPalletLrnWeightResults results;
    // Success takes precedence over cancellation, and cancellation over failure, when more than
    // one flag is set.
    results.success = succeeded;
    if (succeeded)
      results.message = pallet::kLearnWeightSuccess;
    else if (cancelled)
      results.message = pallet::kLearnWeightCancelled;
    else
      results.message = pallet::LearnWeightFailure(errorCode);
    results.DoModal();
    EndDialog(1);
    return;
  }
  SetTimer(kTimer, 50, nullptr);
  // An unrecognised truckState makes Act return false, and nothing is sent on that tick. Flags set
  // here are acted on at the next tick, after errorCode has been refreshed.
  if (Act()) {
    bool success = false;
    if (link->SendLearnWeight(truckState, driveTimer, success))
      succeeded = success;
    else
      failed = true;
  }
  // State 10 is normal while shownState is 0 or 10; a value of 20 or more shows that step 1 was
  // already passed.
  if (truckState == 10 && shownState >= 20) failed = true;  // the truck fell back to its first step
}
