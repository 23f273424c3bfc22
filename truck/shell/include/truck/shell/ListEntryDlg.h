// The "Change Parameter" list-entry dialog (dialog 223): a parameter's name
// and its choices in a drop-down list. Set the choices (one comma-separated
// text), the current choice's index and the title before DoModal; after OK
// m_index and m_text are the chosen entry's.
#pragma once

#include <afxwin.h>

class CDurnakLentry : public CDialog {
 public:
  explicit CDurnakLentry(CWnd* pParent = nullptr);

  CString m_choices;
  int m_index = 0;
  CString m_title;
  CString m_text;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
};
