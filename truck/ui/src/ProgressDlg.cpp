/*
 * Shows progress in a modeless window that stays responsive although its caller is busy on the
 * same thread. Create disables the owner and DestroyWindow enables it again. Range and step are
 * kept in members as well as in the bar, so they can be set before the window exists and serve the
 * percent text. SetPos, OffsetPos and StepIt each pump messages, move the bar and then refresh
 * that text.
 */
#include "truck/ui/ProgressDlg.h"

#include <cstdint>
#include <cstdio>

#include "truck/ui/resource.h"

// With the range 50 to 250, position 100 gives 50 * 100 / 200 = 25, and position 300 gives 125,
// shown as 25.
int ProgressPercent(int position, int lower, int upper) {
  const std::int64_t span = std::int64_t(upper) - lower;
  if (span == 0) return position >= upper ? 100 : 0;
  std::int64_t percent = (std::int64_t(position) - lower) * 100 / span;
  if (percent != 100) percent %= 100;
  return int(percent);
}

CProgressDlg::CProgressDlg(BOOL showBar, UINT captionId)
    : CDialog(IDD_PROGRESS, nullptr), m_showBar(showBar), m_captionId(captionId ? captionId : IDS_PROGRESS) {}

CProgressDlg::~CProgressDlg() {
  // The base destructor would no longer reach this class's DestroyWindow, and the owner would stay
  // disabled.
  if (m_hWnd) DestroyWindow();
}

BOOL CProgressDlg::Create(CWnd* pParent) {
  m_owner = AfxGetSafeOwner_(pParent);
  // An owner that was already disabled is left alone, so closing this window does not enable what
  // other code had disabled.
  if (m_owner && m_owner->IsWindowEnabled()) {
    m_owner->EnableWindow(FALSE);
    m_ownerDisabled = TRUE;
  }
  if (!CDialog::Create(IDD_PROGRESS, pParent)) {
    ReEnableParent();
    return FALSE;
  }
  return TRUE;
}

void CProgressDlg::ReEnableParent() {
  if (m_ownerDisabled && m_owner) m_owner->EnableWindow(TRUE);
  m_ownerDisabled = FALSE;
}

BOOL CProgressDlg::DestroyWindow() {
  // The owner must be enabled before the window goes, or Windows could activate another program's
  // window instead.
  ReEnableParent();
  return CDialog::DestroyWindow();
}

void CProgressDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS_BAR, m_bar);
}

BOOL CProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_bar.SetRange(short(m_lower), short(m_upper));
  m_bar.SetStep(m_step);
  m_bar.SetPos(m_lower);
  CString caption;
  caption.LoadString(m_captionId);
  SetWindowText(caption);
  if (!m_showBar) {
    for (int id : {IDC_PROGRESS_BAR, IDC_PROGRESS_PERCENT})
      if (CWnd* w = GetDlgItem(id)) w->ModifyStyle(WS_VISIBLE, 0);
  }
  return TRUE;
}

void CProgressDlg::SetStatus(LPCTSTR text) {
  if (m_hWnd) SetDlgItemText(IDC_PROGRESS_STATUS, text);
}

void CProgressDlg::SetRange(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
  if (m_hWnd) m_bar.SetRange(short(lower), short(upper));
}

void CProgressDlg::SetRange32(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
  if (m_hWnd) m_bar.SetRange32(lower, upper);
}

int CProgressDlg::SetStep(int step) {
  const int previous = m_step;
  m_step = step;
  return m_hWnd ? m_bar.SetStep(step) : previous;
}

int CProgressDlg::SetPos(int position) {
  // Pumped before m_hWnd is tested, as a dispatched message may destroy the window.
  PumpMessages();
  const int previous = m_hWnd ? m_bar.SetPos(position) : 0;
  UpdatePercent(position);
  return previous;
}

int CProgressDlg::OffsetPos(int delta) {
  PumpMessages();
  const int previous = m_hWnd ? m_bar.OffsetPos(delta) : 0;
  UpdatePercent(previous + delta);
  return previous;
}

int CProgressDlg::StepIt() {
  PumpMessages();
  const int previous = m_hWnd ? m_bar.StepIt() : 0;
  UpdatePercent(previous + m_step);
  return previous;
}

void CProgressDlg::UpdatePercent(int position) {
  if (!m_hWnd) return;
  wchar_t text[16];
  std::swprintf(text, 16, L"%d%c", ProgressPercent(position, m_lower, m_upper), L'%');
  CString current;
  GetDlgItemText(IDC_PROGRESS_PERCENT, current);
  if (current != text) SetDlgItemText(IDC_PROGRESS_PERCENT, text);
}

void CProgressDlg::PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // IsDialogMessage translates and dispatches what it handles, so such a message must not be
    // dispatched a second time.
    if (!m_hWnd || !IsDialogMessage(m_hWnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
}
