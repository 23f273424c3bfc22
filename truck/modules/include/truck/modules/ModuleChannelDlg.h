// A module dialog that is the receiver of the CAN channel while it runs
// (through its `m_link`): it closes the channel before it ends, however it
// ends (OK, Cancel or Escape, the close box), so that the receive thread
// never hands frames to a dialog that is gone.
#pragma once

#include <afxwin.h>

#include <truck/modules/ModuleCanLink.h>

class CModuleChannelDlg : public CDialog {
 public:
  CModuleChannelDlg(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}
  // A derived dialog whose frame handlers touch its own members calls
  // EndChannel first in its own destructor.
  ~CModuleChannelDlg() override { EndChannel(); }

 protected:
  void EndChannel();
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnClose();

  ModuleCanLink m_link;
  DECLARE_MESSAGE_MAP()
};
