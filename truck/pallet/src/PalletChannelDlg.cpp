/*
 * Keeps a dialog's view of the CAN adapter current and passes table rows to the numeric entry
 * dialog. Each run of ConnectionTick stops timer 1, redraws the lamp, lets WatchChannel open or
 * close the channel, and calls the caller's function once data flow while work is pending. The
 * global link status drives both the lamp and that decision.
 */
#include "truck/pallet/PalletChannelDlg.h"

#include "truck/LinkGlobals.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"

bool EditPalletRow(const truck::PalletParam& row, CNumericEntry& entry) {
  entry.m_heading = ToCString(row.name ? row.name : "");
  entry.m_label = ToCString(row.help ? row.help : "");
  entry.m_format = ToCString(row.format ? row.format : "");
  entry.m_units = ToCString(row.unit ? row.unit : "");
  entry.m_minimum = row.min;
  entry.m_maximum = row.max;
  entry.m_scale = row.divisor;
  entry.m_value = row.value;
  entry.m_rawValue = row.raw;
  entry.m_increment = row.step;
  return entry.DoModal() == IDOK;
}

// The brushes live as long as the dialog, since LampColour gives out their handles for painting
// after it has returned.
CPalletChannelDlg::CPalletChannelDlg(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
  m_green.CreateSolidBrush(RGB(0, 255, 0));
  m_red.CreateSolidBrush(RGB(255, 0, 0));
}

CPalletChannelDlg::Tick CPalletChannelDlg::WatchChannel() {
  if (g_canHandle < 0) {
    if (!OpenCanChannel(1, &link)) {
      // OK means another attempt on the next tick; Cancel makes ConnectionTick close the dialog.
      return LinkMessageBox("Try again?", LINK_MB_OKCANCEL | MB_ICONQUESTION) == LINK_IDOK ? Tick::kWaiting
                                                                                           : Tick::kGaveUp;
    }
    g_canLinkStatus = CAN_LINK_IDLE;
  }
  if (g_canLinkStatus == CAN_LINK_REMOVED) {
    CloseCanChannel();  // reopened on the next tick
    return Tick::kWaiting;
  }
  return g_canLinkStatus == CAN_LINK_DATA ? Tick::kConnected : Tick::kWaiting;
}

void CPalletChannelDlg::ConnectionTick(int lampId, int textId, bool pending, const std::function<bool()>& onConnected) {
  // The timer is off while a message box or onConnected may run a message loop. It is not
  // restarted when onConnected returns false or has closed or hidden the window.
  KillTimer(1);
  UpdateLamp(lampId, textId);
  const Tick tick = WatchChannel();
  if (tick == Tick::kGaveUp) {
    EndDialog(-2);
    return;
  }
  if (tick == Tick::kConnected && pending) {
    UpdateLamp(lampId, textId);
    if (!onConnected() || !m_hWnd || !IsWindowVisible()) return;
  }
  SetTimer(1, watchMs, nullptr);
}

void CPalletChannelDlg::UpdateLamp(int lampId, int textId) {
  const bool on = g_canLinkStatus == CAN_LINK_DATA;
  SetText(textId, on ? "CAN USB Adapter connected" : "CAN USB Adapter not connected");
  if (CWnd* w = GetDlgItem(lampId)) w->Invalidate();
}

HBRUSH CPalletChannelDlg::LampColour(CDC* dc, CWnd* wnd, int lampId, int helpId) {
  if (!wnd) return nullptr;
  if (wnd->GetDlgCtrlID() == lampId) {
    const bool on = g_canLinkStatus == CAN_LINK_DATA;
    dc->SetBkColor(on ? RGB(0, 255, 0) : RGB(255, 0, 0));
    return HBRUSH(on ? m_green.GetSafeHandle() : m_red.GetSafeHandle());
  }
  if (wnd->GetDlgCtrlID() == helpId) dc->SetTextColor(RGB(0, 0, 255));
  return nullptr;
}

std::string CPalletChannelDlg::Text(int id) {
  CString t;
  GetDlgItemText(id, t);
  return FromCString(t);
}

void CPalletChannelDlg::SetText(int id, const std::string& text) { SetDlgItemText(id, ToCString(text)); }
