// The framework's database classes (the part the dialogs rely on so far).
#ifndef MFC_AFXDB_H
#define MFC_AFXDB_H

#include "afxwin.h"

// The database exception: a handler that lets it escape has its text shown
// to the user, and the program goes on.
class CDBException : public CException {
  DECLARE_DYNAMIC(CDBException)
 public:
  CDBException() = default;
  explicit CDBException(short nRetCode, const CString& error = CString()) : m_nRetCode(nRetCode), m_strError(error) {}
  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
  int ReportError(UINT nType = MB_OK, UINT nMessageID = 0) const override;

  short m_nRetCode = 0;
  CString m_strError;
  CString m_strStateNativeOrigin;
};

#endif
