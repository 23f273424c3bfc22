// The framework's database classes over ODBC: the connection (CDatabase), the
// read-only record set with typed output columns and bound parameters
// (CRecordset, CFieldExchange, RFX_*) and the database exception.
#ifndef MFC_AFXDB_H
#define MFC_AFXDB_H

#include <ctime>
#include <memory>

#include <afxwin.h>
#include "afxtime_.h"

// The ODBC handle types, without the driver manager's headers.
using HENV = void*;
using HDBC = void*;
using HSTMT = void*;

// The database exception: its text is the driver's diagnostic (all records,
// one a line); m_strStateNativeOrigin has "State:..,Native:..,Origin:.." per
// record. A handler that lets it escape has its text shown to the user.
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

// A connection. The connect string is ODBC's "KEY=value;..." form, with or
// without the leading "ODBC;".
class CDatabase : public CObject {
  DECLARE_DYNAMIC(CDatabase)
 public:
  enum DbOpenOptions : DWORD {
    openExclusive = 0x1,
    openReadOnly = 0x2,
    useCursorLib = 0x4,
    noOdbcDialog = 0x8,
    forceOdbcDialog = 0x10
  };

  CDatabase() = default;
  ~CDatabase() override;
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // Throw CDBException* when the driver refuses; no dialog is ever shown.
  virtual BOOL OpenEx(LPCTSTR lpszConnectString, DWORD dwOptions = 0);
  virtual BOOL Open(LPCTSTR lpszDSN, BOOL bExclusive = FALSE, BOOL bReadOnly = FALSE, LPCTSTR lpszConnect = _T("ODBC;"),
                    BOOL bUseCursorLib = TRUE);
  virtual void Close();
  BOOL IsOpen() const { return m_hdbc != nullptr; }
  const CString& GetConnect() const { return m_strConnect; }
  // Runs a statement that returns no rows.
  void ExecuteSQL(LPCTSTR lpszSQL);

  HDBC m_hdbc = nullptr;

 private:
  HENV m_henv = nullptr;
  CString m_strConnect;
};

class CRecordset;

// Passed to DoFieldExchange: SetFieldType says whether the RFX_ calls that
// follow are output columns or parameters (bound to the "?" markers in order).
class CFieldExchange {
 public:
  enum FieldType { noFieldType = -1, outputColumn = 0, param = 1, inputParam = param, outputParam = 4, inoutParam = 2 };
  enum Kind { kLong, kInt, kText, kSingle, kDouble, kDate, kBool };
  void SetFieldType(UINT nFieldType) { m_nFieldType = nFieldType; }
  // Used by the RFX_ functions.
  void Field(LPCTSTR column, Kind kind, void* value, long maxLength);

  UINT m_nFieldType = outputColumn;
  CRecordset* m_prs = nullptr;
};

void RFX_Long(CFieldExchange* pFX, LPCTSTR szName, long& value);
void RFX_Int(CFieldExchange* pFX, LPCTSTR szName, int& value);
void RFX_Text(CFieldExchange* pFX, LPCTSTR szName, CString& value, int nMaxLength = 255,
              int nColumnType = 12 /*SQL_VARCHAR*/, short nScale = 0);
void RFX_Single(CFieldExchange* pFX, LPCTSTR szName, float& value);
void RFX_Double(CFieldExchange* pFX, LPCTSTR szName, double& value);
void RFX_Date(CFieldExchange* pFX, LPCTSTR szName, CTime& value);
void RFX_Bool(CFieldExchange* pFX, LPCTSTR szName, BOOL& value);

#define AFX_DB_USE_DEFAULT_TYPE (0xFFFFFFFF)

// A read-only record set, read from first to last. The SQL is GetDefaultSQL()
// (or Open's argument): a table name becomes "SELECT <bound columns> FROM
// <table>", with " WHERE m_strFilter" and " ORDER BY m_strSort" when set; a
// full SELECT is used as it is. Parameter values are read from their members
// at each Open and Requery. A NULL column reads as 0 or empty; IsFieldNull
// tells.
class CRecordset : public CObject {
  DECLARE_DYNAMIC(CRecordset)
 public:
  enum OpenType { dynaset = 0, snapshot = 1, dynamic = 2, forwardOnly = 3 };
  enum OpenOptions : DWORD { none = 0, readOnly = 0x0004, appendOnly = 0x0008, executeDirect = 0x2000 };

  explicit CRecordset(CDatabase* pDatabase = nullptr);
  ~CRecordset() override;
  CRecordset(const CRecordset&) = delete;
  CRecordset& operator=(const CRecordset&) = delete;

  // Runs the query and reads the first row (IsEOF is true when there is none).
  // A driver error throws CDBException*.
  virtual BOOL Open(UINT nOpenType = AFX_DB_USE_DEFAULT_TYPE, LPCTSTR lpszSQL = nullptr, DWORD dwOptions = none);
  virtual BOOL Requery();
  virtual void Close();
  BOOL IsOpen() const { return m_hstmt != nullptr; }
  BOOL IsEOF() const { return m_bEOF; }
  BOOL IsBOF() const { return m_bBOF; }
  void MoveNext();
  BOOL CanUpdate() const { return FALSE; }
  BOOL IsFieldNull(const void* pField) const;
  const CString& GetSQL() const { return m_strSQL; }

  virtual CString GetDefaultConnect() { return _T("ODBC;"); }
  virtual CString GetDefaultSQL() { return CString(); }
  virtual void DoFieldExchange(CFieldExchange* /*pFX*/) {}

  CString m_strFilter;
  CString m_strSort;
  UINT m_nFields = 0;
  UINT m_nParams = 0;
  CDatabase* m_pDatabase = nullptr;
  HSTMT m_hstmt = nullptr;

 private:
  friend class CFieldExchange;
  struct State;
  void Execute();
  void Fetch();
  std::unique_ptr<State> m_state;
  std::unique_ptr<CDatabase> m_ownDatabase;
  CString m_strSQL;
  CString m_strGivenSQL;
  BOOL m_bEOF = TRUE;
  BOOL m_bBOF = TRUE;
};

#endif
