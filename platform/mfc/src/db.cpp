// The database exception.
#include <cwchar>

#include "afxdb.h"

IMPLEMENT_DYNAMIC(CDBException, CException)

BOOL CDBException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (!lpszError || nMaxError == 0) return FALSE;
  wcsncpy(lpszError, m_strError.GetString(), nMaxError - 1);
  lpszError[nMaxError - 1] = 0;
  return TRUE;
}

int CDBException::ReportError(UINT nType, UINT) const {
  return AfxMessageBox(m_strError, nType == MB_OK ? MB_ICONEXCLAMATION : nType);
}
