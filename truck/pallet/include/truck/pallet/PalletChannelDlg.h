// What the CANopen pallet dialogs (the first and second family's setup
// dialogs) share: the connection tick that keeps the CAN channel open in
// mode 1 with the dialog's link, the lamp beside it, and the parameter list's
// help line, hot-tracking and grey read-only rows.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <functional>
#include <string>

#include <truck/tables/records.h>

#include "truck/pallet/PalletLink.h"

class CNumericEntry;

// Runs the numeric entry for a parameter row (name, help, format, unit,
// limits, divisor, step and value); true when it closed with OK.
bool EditPalletRow(const truck::PalletParam& row, CNumericEntry& entry);

class CPalletChannelDlg : public CDialog {
 public:
  CPalletChannelDlg(UINT templateId, CWnd* parent);

  CPalletLink link;
  // The connection tick's period after the first (tests shorten it).
  unsigned watchMs = 1000;

 protected:
  enum class Tick { kGaveUp, kWaiting, kConnected };
  // Opens a closed channel (asking "Try again?" when it cannot; Cancel gives
  // kGaveUp), closes one whose adapter went away, and tells whether frames
  // arrive on it.
  Tick WatchChannel();
  // One tick of the connection timer (timer 1): the channel kept open, the
  // lamp repainted and, once frames arrive while pending is set,
  // onConnected (false: it ended the dialog); then the timer again.
  void ConnectionTick(int lampId, int textId, bool pending, const std::function<bool()>& onConnected);
  // Sets the lamp's text and repaints the lamp.
  void UpdateLamp(int lampId, int textId);
  // The lamp's colours (and blue help text) for OnCtlColor; null for others.
  HBRUSH LampColour(CDC* dc, CWnd* wnd, int lampId, int helpId);
  std::string Text(int id);
  void SetText(int id, const std::string& text);

  CBrush m_green, m_red;
};
