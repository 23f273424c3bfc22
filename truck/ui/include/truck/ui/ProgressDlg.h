// The one progress window of the service program: modeless, it disables its
// owner while it exists, pumps the waiting messages at every position change
// and has no cancel (Enter, Esc and the close request do nothing).
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

// The percent text's number for a position: (position - lower) * 100 /
// (upper - lower), wrapped below 100 like the bar; 100 only at the upper
// bound. Computed in 64 bits; an empty range gives 100 at or above its bound
// and 0 below it.
int ProgressPercent(int position, int lower, int upper);

class CProgressDlg : public CDialog {
 public:
  explicit CProgressDlg(BOOL showBar, UINT captionId = 0);
  ~CProgressDlg() override;

  BOOL Create(CWnd* pParent = nullptr);
  void SetStatus(LPCTSTR text);
  void SetRange(int lower, int upper);
  void SetRange32(int lower, int upper);
  int SetStep(int step);
  int SetPos(int position);
  int OffsetPos(int delta);
  int StepIt();
  BOOL DestroyWindow() override;

  CProgressCtrl m_bar;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void ReEnableParent();
  void UpdatePercent(int position);
  void PumpMessages();

  BOOL m_showBar;
  UINT m_captionId;
  int m_lower = 0;
  int m_upper = 100;
  int m_step = 10;
  BOOL m_ownerDisabled = FALSE;
  CWnd* m_owner = nullptr;
};
