/*
 * Lets the user pick one entry of a comma-separated list and keeps its position and text for the
 * caller.
 */
#include "truck/shell/ListEntryDlg.h"

#include "truck/shell/resource.h"

CDurnakLentry::CDurnakLentry(CWnd* pParent) : CDialog(IDD_LIST_ENTRY, pParent) {}

BOOL CDurnakLentry::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_LENTRY_TITLE, m_title);
  auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_LENTRY_CHOICES));
  int start = 0;
  // For "A,B" the entries start at 0 and 2; start then becomes 4, past the length of 3, which ends
  // the loop.
  while (start <= m_choices.GetLength() && !m_choices.IsEmpty()) {
    int comma = m_choices.Find(L',', start);
    if (comma < 0) comma = m_choices.GetLength();
    box->AddString(m_choices.Mid(start, comma - start));
    start = comma + 1;
  }
  box->SetCurSel(m_index);
  return TRUE;
}

void CDurnakLentry::OnOK() {
  auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_LENTRY_CHOICES));
  m_index = box->GetCurSel();
  if (m_index >= 0) box->GetLBText(m_index, m_text);
  CDialog::OnOK();
}
