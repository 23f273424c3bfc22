// A module dialog that is the receiver of the CAN channel while it runs
// (through its `m_link`): it closes the channel before it ends, however it
// ends (OK, Cancel or Escape, the close box), so that the receive thread
// never hands frames to a dialog that is gone.
#pragma once

#include <afxwin.h>

#include <functional>
#include <initializer_list>

#include "truck/modules/ModuleCanLink.h"

class CModuleChannelDlg : public CDialog {
 public:
  CModuleChannelDlg(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}
  // A derived dialog whose frame handlers touch its own members calls
  // EndChannel first in its own destructor.
  ~CModuleChannelDlg() override { EndChannel(); }

  // The dialog's requests to its module (tests set its least wait).
  ModuleCanLink& Link() { return m_link; }
  // Whether the dialog is looking for its module (see Search).
  bool Searching() const { return m_searching; }

 protected:
  void EndChannel();
  // The connection timer's steps. OpenOrAsk opens a closed channel; a failed
  // open asks "Try again?" (Retry), and Cancel ends the channel and the
  // dialog with -2 (GaveUp). DropRemovedChannel closes a channel whose
  // adapter went away, so that the next step opens it again.
  enum class ChannelOpen { Open, Retry, GaveUp };
  ChannelOpen OpenOrAsk(int channelMode);
  void DropRemovedChannel();
  // Runs the steps that look for the module, the dialog shown: their
  // exchanges wait as the link's busy work, so that the windows stay
  // painted and answer while a module that is not there is waited for.
  // Leaving the dialog meanwhile (Exit, Escape, the close box) ends the
  // waits at once and takes effect when the steps have returned; false
  // then, the dialog ended, and the caller goes no further.
  bool Search(const std::function<void()>& steps);
  // The same, with the dialog's buttons `waiting` disabled meanwhile (their
  // exchanges would cross the search's own) and given back their state after.
  bool Search(const std::function<void()>& steps, std::initializer_list<int> waiting);
  // Whether the dialog is being left during its search: the exchanges that
  // end for it are no fault of the module's and show no message.
  bool Leaving() const { return m_searching && m_endAsked != nullptr; }
  // While a search runs: `end` is kept to leave the dialog when the search
  // has returned, the module's waits are ended, and true comes back.
  bool EndAfterSearch(std::function<void()> end);
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnClose();

  ModuleCanLink m_link;
  DECLARE_MESSAGE_MAP()

 private:
  bool m_searching = false;
  std::function<void()> m_endAsked;
};
