// The database classes over the ODBC driver manager (narrow calls, UTF-8 text).
#include <stddef.h>
#include <wchar.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

// The driver manager's headers define Win32 names of their own (BOOL, WCHAR as
// 16 bits, ...) and pick the wide calls under UNICODE: keep them in a namespace
// of their own, with the narrow calls.
#pragma push_macro("UNICODE")
#pragma push_macro("_UNICODE")
#undef UNICODE
#undef _UNICODE
namespace odbc {
#include <sql.h>
#include <sqlext.h>
}  // namespace odbc
#undef BOOL
#pragma pop_macro("_UNICODE")
#pragma pop_macro("UNICODE")

#include <afxdb.h>

using odbc::SQL_TIMESTAMP_STRUCT;
using odbc::SQLAllocHandle;
using odbc::SQLBindParameter;
using odbc::SQLCHAR;
using odbc::SQLDisconnect;
using odbc::SQLDriverConnect;
using odbc::SQLExecDirect;
using odbc::SQLExecute;
using odbc::SQLFetch;
using odbc::SQLFreeHandle;
using odbc::SQLGetData;
using odbc::SQLGetDiagRec;
using odbc::SQLHANDLE;
using odbc::SQLHDBC;
using odbc::SQLHSTMT;
using odbc::SQLINTEGER;
using odbc::SQLLEN;
using odbc::SQLPOINTER;
using odbc::SQLPrepare;
using odbc::SQLRETURN;
using odbc::SQLSetEnvAttr;
using odbc::SQLSMALLINT;
using odbc::SQLULEN;
using odbc::SQLUSMALLINT;

IMPLEMENT_DYNAMIC(CDBException, CException)
IMPLEMENT_DYNAMIC(CDatabase, CObject)
IMPLEMENT_DYNAMIC(CRecordset, CObject)

BOOL CDBException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  // The help context is cleared even when the call goes on to return FALSE for a null or
  // zero-sized buffer.
  if (pnHelpContext) *pnHelpContext = 0;
  if (!lpszError || nMaxError == 0) return FALSE;
  // wcsncpy adds no terminator when the text fills its limit, so the last slot is set by hand.
  // With nMaxError 4, "Query" arrives as "Que".
  wcsncpy(lpszError, m_strError.GetString(), nMaxError - 1);
  lpszError[nMaxError - 1] = 0;
  return TRUE;
}

// A plain MB_OK is replaced by the exclamation icon; another nType is passed on as given. The help
// ID is ignored.
int CDBException::ReportError(UINT nType, UINT) const {
  return AfxMessageBox(m_strError, nType == MB_OK ? MB_ICONEXCLAMATION : nType);
}

// ---- CTime -------------------------------------------------------------------

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
  // std::tm counts years from 1900 and months from 0: 15 March 2024 goes in as tm_year 124, tm_mon
  // 2, tm_mday 15.
  std::tm tm{};
  tm.tm_year = nYear - 1900;
  tm.tm_mon = nMonth - 1;
  tm.tm_mday = nDay;
  tm.tm_hour = nHour;
  tm.tm_min = nMin;
  tm.tm_sec = nSec;
  // A negative value makes mktime work out whether daylight saving applies on that local date; 0
  // would force standard time and shift summer times by an hour.
  tm.tm_isdst = -1;
  m_time = std::mktime(&tm);
}

// Each getter converts m_time afresh through here. localtime_r fills the caller's struct instead
// of the shared one that localtime uses.
std::tm CTime::Local() const {
  std::tm tm{};
  localtime_r(&m_time, &tm);
  return tm;
}

int CTime::GetYear() const { return Local().tm_year + 1900; }
int CTime::GetMonth() const { return Local().tm_mon + 1; }
int CTime::GetDay() const { return Local().tm_mday; }
int CTime::GetHour() const { return Local().tm_hour; }
int CTime::GetMinute() const { return Local().tm_min; }
int CTime::GetSecond() const { return Local().tm_sec; }

// ---- diagnostics -------------------------------------------------------------

namespace {

// Collects the handle's diagnostic records, numbered from 1, until the driver manager has no more,
// then throws a heap-allocated CDBException by pointer. The handle must still be alive, so callers
// free it only after this has thrown. One record gives one line in m_strError and one such as
// "State:42S02,Native:0" in m_strStateNativeOrigin.
[[noreturn]] void ThrowDiag(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const wchar_t* fallback) {
  auto* e = new CDBException(static_cast<short>(rc));
  std::wstring text, origin;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR msg[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLSMALLINT len = 0;
    // A null handle has no records to read, which leaves text empty and selects the fallback
    // message.
    if (!handle || !SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, msg, sizeof msg, &len))) break;
    text += mfc::detail::Widen(reinterpret_cast<const char*>(msg));
    text += L"\n";
    origin += L"State:" + mfc::detail::Widen(reinterpret_cast<const char*>(state)) + L",Native:" +
              std::to_wstring(native) + L"\n";
  }
  e->m_strError = text.empty() ? CString(fallback) : CString(text.c_str());
  e->m_strStateNativeOrigin = origin.c_str();
  throw e;
}

// SQL_SUCCESS_WITH_INFO passes as success, but SQL_NO_DATA throws. Calls for which "no data" is a
// normal result therefore test the code themselves.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const wchar_t* what) {
  if (!SQL_SUCCEEDED(rc)) ThrowDiag(rc, type, handle, what);
}

std::string Utf8(LPCTSTR s) { return mfc::detail::Narrow(s ? s : L""); }

// Skips leading white space and compares only as many characters as word has, so "  select ID"
// matches "SELECT".
bool StartsWithNoCase(const CString& s, const wchar_t* word) {
  const wchar_t* p = s.GetString();
  while (std::iswspace(*p)) ++p;
  size_t n = std::wcslen(word);
  return wcsncasecmp(p, word, n) == 0;
}

}  // namespace

// ---- CDatabase ---------------------------------------------------------------

CDatabase::~CDatabase() { Close(); }

// Connects with a complete connection string. m_hdbc is set only once the connection is up,
// because Close disconnects whatever non-null handle it finds there.
BOOL CDatabase::OpenEx(LPCTSTR lpszConnectString, DWORD) {
  // Releases the handles of an earlier connection before the members are overwritten.
  Close();
  CString connect = lpszConnectString ? lpszConnectString : L"";
  // The "ODBC;" prefix is not meant for the driver manager. "ODBC;DSN=Sales" connects as
  // "DSN=Sales", and the prefix is put back when m_strConnect is stored.
  if (wcsncasecmp(connect.GetString(), L"ODBC;", 5) == 0) connect = connect.Mid(5);
  Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_henv), SQL_HANDLE_ENV, nullptr, L"Cannot start ODBC.");
  // ODBC wants the version declared before a connection handle is allocated from the environment.
  SQLSetEnvAttr(m_henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = nullptr;
  try {
    // When allocation fails there is no connection handle to ask, so the diagnostics are read from
    // its parent, the environment.
    Check(SQLAllocHandle(SQL_HANDLE_DBC, m_henv, &dbc), SQL_HANDLE_ENV, m_henv, L"Cannot open the connection.");
    std::string in = Utf8(connect);
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLen = 0;
    // No prompting: the string has to carry everything the driver needs, or the call fails.
    Check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &outLen,
                           SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, L"Cannot open the connection.");
  } catch (...) {
    // Runs after ThrowDiag has copied the diagnostics, so the handles can go. The connection is
    // freed before the environment that owns it, and m_henv is nulled so that Close does not free
    // it again.
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, m_henv);
    m_henv = nullptr;
    throw;
  }
  m_hdbc = dbc;
  m_strConnect = L"ODBC;" + connect;
  return TRUE;
}

// Builds one connection string from its parts and leaves the rest to OpenEx. DSN "Sales" with
// "ODBC;UID=app" becomes "DSN=Sales;UID=app"; without a DSN the connect text is used alone. The
// BOOL arguments have no effect.
BOOL CDatabase::Open(LPCTSTR lpszDSN, BOOL, BOOL, LPCTSTR lpszConnect, BOOL) {
  CString connect = lpszConnect ? lpszConnect : L"";
  if (wcsncasecmp(connect.GetString(), L"ODBC;", 5) == 0) connect = connect.Mid(5);
  if (lpszDSN && *lpszDSN) connect = CString(L"DSN=") + lpszDSN + (connect.IsEmpty() ? L"" : L";") + connect;
  return OpenEx(connect);
}

// ODBC requires this order: disconnect, free the connection, then free the environment. Nulling
// both members makes a repeated call harmless, which OpenEx and the destructor rely on.
void CDatabase::Close() {
  if (m_hdbc) {
    SQLDisconnect(m_hdbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_hdbc);
    m_hdbc = nullptr;
  }
  if (m_henv) {
    SQLFreeHandle(SQL_HANDLE_ENV, m_henv);
    m_henv = nullptr;
  }
}

void CDatabase::ExecuteSQL(LPCTSTR lpszSQL) {
  if (!m_hdbc) throw new CDBException(SQL_ERROR, L"The connection is not open.");
  SQLHSTMT st = nullptr;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, m_hdbc, &st), SQL_HANDLE_DBC, m_hdbc, L"Cannot run the statement.");
  std::string sql = Utf8(lpszSQL);
  SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
  // SQL_NO_DATA is what an UPDATE or DELETE that touches no rows returns, so it does not count as
  // a failure.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    try {
      // The diagnostics live on the statement, so it is freed in the handler, after they have been
      // read.
      ThrowDiag(rc, SQL_HANDLE_STMT, st, L"The statement failed.");
    } catch (...) {
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      throw;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// ---- CRecordset --------------------------------------------------------------

struct CRecordset::State {
  // One registered RFX call. value points at the recordset's own variable and is not owned; kind
  // tells which type to cast it to. maxLength limits text only, and 0 means no limit.
  struct Field {
    std::wstring column;
    CFieldExchange::Kind kind;
    void* value;
    long maxLength;
  };
  // Order matters in both lists: element 0 belongs to result column 1 or to the first parameter
  // marker, and so on.
  std::vector<Field> outputs;
  std::vector<Field> params;
  // Parameter values as bound: they must stay put until the statement ran.
  std::vector<std::string> paramText;
  std::vector<long long> paramNumber;
  std::vector<double> paramReal;
  std::vector<SQL_TIMESTAMP_STRUCT> paramTime;
  // Byte lengths of the text parameters; the other kinds are bound without an indicator.
  std::vector<SQLLEN> paramInd;
  // Addresses of the variables whose column was NULL in the current row.
  std::set<const void*> nulls;
};

// Moves no data: it only records where the variable lives, for Execute and Fetch to use later. The
// field type current at the time of the call decides which list it joins; other types are dropped.
void CFieldExchange::Field(LPCTSTR column, Kind kind, void* value, long maxLength) {
  auto& st = *m_prs->m_state;
  CRecordset::State::Field f{column ? column : L"", kind, value, maxLength};
  if (m_nFieldType == outputColumn) st.outputs.push_back(f);
  else if (m_nFieldType == param || m_nFieldType == inoutParam) st.params.push_back(f);
}

void RFX_Long(CFieldExchange* pFX, LPCTSTR szName, long& value) {
  pFX->Field(szName, CFieldExchange::kLong, &value, 0);
}
void RFX_Int(CFieldExchange* pFX, LPCTSTR szName, int& value) { pFX->Field(szName, CFieldExchange::kInt, &value, 0); }
// nMaxLength is applied when a row is read, and the last two arguments are ignored.
void RFX_Text(CFieldExchange* pFX, LPCTSTR szName, CString& value, int nMaxLength, int, short) {
  pFX->Field(szName, CFieldExchange::kText, &value, nMaxLength);
}
void RFX_Single(CFieldExchange* pFX, LPCTSTR szName, float& value) {
  pFX->Field(szName, CFieldExchange::kSingle, &value, 0);
}
void RFX_Double(CFieldExchange* pFX, LPCTSTR szName, double& value) {
  pFX->Field(szName, CFieldExchange::kDouble, &value, 0);
}
void RFX_Date(CFieldExchange* pFX, LPCTSTR szName, CTime& value) {
  pFX->Field(szName, CFieldExchange::kDate, &value, 0);
}
void RFX_Bool(CFieldExchange* pFX, LPCTSTR szName, BOOL& value) {
  pFX->Field(szName, CFieldExchange::kBool, &value, 0);
}

CRecordset::CRecordset(CDatabase* pDatabase) : m_pDatabase(pDatabase), m_state(std::make_unique<State>()) {}

CRecordset::~CRecordset() { Close(); }

// With no database given, the recordset creates and owns one; a closed database is connected with
// GetDefaultConnect(). On return the first row, if there is one, is already in the variables.
BOOL CRecordset::Open(UINT, LPCTSTR lpszSQL, DWORD) {
  Close();
  if (!m_pDatabase) {
    m_ownDatabase = std::make_unique<CDatabase>();
    m_pDatabase = m_ownDatabase.get();
  }
  if (!m_pDatabase->IsOpen()) m_pDatabase->OpenEx(GetDefaultConnect());
  m_strGivenSQL = lpszSQL && *lpszSQL ? CString(lpszSQL) : GetDefaultSQL();
  Execute();
  return TRUE;
}

// Runs the stored m_strGivenSQL again, picking up the present filter, sort and parameter values.
// The old statement is freed first because Execute overwrites m_hstmt.
BOOL CRecordset::Requery() {
  if (!m_pDatabase || !m_pDatabase->IsOpen()) return FALSE;
  if (m_hstmt) {
    SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
    m_hstmt = nullptr;
  }
  Execute();
  return TRUE;
}

// The statement goes before the connection it was allocated on. Only an owned database is dropped,
// and its pointer cleared so that the next Open creates another; a caller's database stays
// connected.
void CRecordset::Close() {
  if (m_hstmt) {
    SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
    m_hstmt = nullptr;
  }
  if (m_ownDatabase) {
    m_ownDatabase.reset();
    m_pDatabase = nullptr;
  }
  m_bEOF = m_bBOF = TRUE;
}

void CRecordset::Execute() {
  State& st = *m_state;
  // DoFieldExchange registers everything again on each run, so entries left over from the last one
  // would be duplicated.
  st.outputs.clear();
  st.params.clear();
  CFieldExchange fx;
  fx.m_prs = this;
  DoFieldExchange(&fx);

  // The filter and sort are the caller's own SQL text (values go through the
  // parameter markers).
  if (StartsWithNoCase(m_strGivenSQL, L"SELECT") || StartsWithNoCase(m_strGivenSQL, L"{CALL")) {
    m_strSQL = m_strGivenSQL;
  } else {
    std::wstring cols;
    // Columns "ID" and "Name" on table "Orders" give "SELECT ID,Name FROM Orders"; no registered
    // outputs give "SELECT *".
    for (const auto& f : st.outputs) cols += (cols.empty() ? L"" : L",") + f.column;
    m_strSQL = CString(L"SELECT ") + (cols.empty() ? L"*" : cols.c_str()) + L" FROM " + m_strGivenSQL;
  }
  if (!m_strFilter.IsEmpty()) m_strSQL += L" WHERE " + m_strFilter;
  if (!m_strSort.IsEmpty()) m_strSQL += L" ORDER BY " + m_strSort;

  SQLHDBC dbc = m_pDatabase->m_hdbc;
  SQLHSTMT stmt = nullptr;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, L"Cannot run the query.");
  m_hstmt = stmt;
  // Does not return. The statement is freed after its diagnostics are read, and m_hstmt is nulled
  // so that Close does not free it a second time.
  auto fail = [&](SQLRETURN rc) {
    try {
      ThrowDiag(rc, SQL_HANDLE_STMT, stmt, L"The query failed.");
    } catch (...) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      m_hstmt = nullptr;
      throw;
    }
  };
  std::string sql = mfc::detail::Narrow(m_strSQL.GetString());
  if (SQLRETURN rc = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS); !SQL_SUCCEEDED(rc)) fail(rc);

  size_t n = st.params.size();
  // All arrays get their full size before the first bind. SQLBindParameter keeps addresses, which
  // SQLExecute reads, so growing a vector inside the loop would leave earlier ones dangling.
  st.paramText.assign(n, {});
  st.paramNumber.assign(n, 0);
  st.paramReal.assign(n, 0);
  st.paramTime.assign(n, {});
  st.paramInd.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const auto& f = st.params[i];
    auto no = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    switch (f.kind) {
      case CFieldExchange::kText:
        st.paramText[i] = mfc::detail::Narrow(static_cast<CString*>(f.value)->GetString());
        // The length is in bytes after conversion, not in characters: "é" counts 2 in UTF-8.
        st.paramInd[i] = static_cast<SQLLEN>(st.paramText[i].size());
        // The column size is kept at 1 or more, since an empty string would otherwise declare a
        // VARCHAR of size 0.
        rc = SQLBindParameter(stmt, no, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                              std::max<SQLULEN>(1, st.paramText[i].size()), 0, st.paramText[i].data(),
                              static_cast<SQLLEN>(st.paramText[i].size()), &st.paramInd[i]);
        break;
      case CFieldExchange::kLong:
      case CFieldExchange::kInt:
      case CFieldExchange::kBool:
        // Widened to long long so that one C type serves all three kinds. BOOL is read as an int,
        // and only kLong through a long pointer.
        st.paramNumber[i] =
            f.kind == CFieldExchange::kLong ? *static_cast<long*>(f.value) : *static_cast<int*>(f.value);
        rc = SQLBindParameter(stmt, no, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &st.paramNumber[i], 0,
                              nullptr);
        break;
      case CFieldExchange::kSingle:
      case CFieldExchange::kDouble:
        st.paramReal[i] =
            f.kind == CFieldExchange::kSingle ? *static_cast<float*>(f.value) : *static_cast<double*>(f.value);
        rc = SQLBindParameter(stmt, no, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &st.paramReal[i], 0, nullptr);
        break;
      case CFieldExchange::kDate: {
        const CTime& t = *static_cast<CTime*>(f.value);
        auto& ts = st.paramTime[i];
        ts.year = static_cast<SQLSMALLINT>(t.GetYear());
        ts.month = static_cast<SQLUSMALLINT>(t.GetMonth());
        ts.day = static_cast<SQLUSMALLINT>(t.GetDay());
        ts.hour = static_cast<SQLUSMALLINT>(t.GetHour());
        ts.minute = static_cast<SQLUSMALLINT>(t.GetMinute());
        ts.second = static_cast<SQLUSMALLINT>(t.GetSecond());
        rc = SQLBindParameter(stmt, no, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, 0,
                              nullptr);
        break;
      }
    }
    if (!SQL_SUCCEEDED(rc)) fail(rc);
  }
  if (SQLRETURN rc = SQLExecute(stmt); !SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail(rc);
  m_nFields = static_cast<UINT>(st.outputs.size());
  m_nParams = static_cast<UINT>(st.params.size());
  // The first row is fetched at once. An empty result leaves both m_bBOF and m_bEOF TRUE, which is
  // how a caller recognises it.
  m_bBOF = FALSE;
  Fetch();
  m_bBOF = m_bEOF;
}

// Does nothing without a statement or once past the last row, so an extra call at the end is
// harmless.
void CRecordset::MoveNext() {
  if (!m_hstmt || m_bEOF) return;
  m_bBOF = FALSE;
  Fetch();
}

// Expects the address of the same variable that was passed to the RFX call, and answers for the
// row last read.
BOOL CRecordset::IsFieldNull(const void* pField) const { return m_state->nulls.count(pField) != 0; }

// Reads the next row into the registered variables. At the end of the data only m_bEOF changes:
// the variables and the NULL set keep the last row's contents.
void CRecordset::Fetch() {
  State& st = *m_state;
  SQLHSTMT stmt = m_hstmt;
  SQLRETURN rc = SQLFetch(stmt);
  if (rc == SQL_NO_DATA) {
    m_bEOF = TRUE;
    return;
  }
  if (!SQL_SUCCEEDED(rc)) ThrowDiag(rc, SQL_HANDLE_STMT, stmt, L"Cannot read the row.");
  m_bEOF = FALSE;
  st.nulls.clear();
  SQLUSMALLINT col = 0;
  // Columns are matched by position, not by name, so a caller's own SELECT must list them in the
  // order of the RFX calls.
  for (const auto& f : st.outputs) {
    ++col;
    SQLLEN ind = 0;
    switch (f.kind) {
      case CFieldExchange::kText: {
        std::string bytes;
        char buf[512];
        // Long text arrives in pieces of up to 511 bytes plus a terminator: 1200 bytes take three
        // calls, 511 + 511 + 178. They are joined as bytes and widened afterwards, because a
        // multi-byte character may be split between two pieces.
        for (;;) {
          rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind);
          if (rc == SQL_NO_DATA) break;
          if (!SQL_SUCCEEDED(rc)) ThrowDiag(rc, SQL_HANDLE_STMT, stmt, L"Cannot read a column.");
          if (ind == SQL_NULL_DATA) break;
          bytes += buf;
          if (rc == SQL_SUCCESS) break;  // SUCCESS_WITH_INFO: truncated, more to come
        }
        std::wstring text = mfc::detail::Widen(bytes);
        // The limit counts wide characters, after conversion.
        if (f.maxLength > 0 && text.size() > static_cast<size_t>(f.maxLength))
          text.resize(static_cast<size_t>(f.maxLength));
        *static_cast<CString*>(f.value) = text.c_str();
        break;
      }
      case CFieldExchange::kLong:
      case CFieldExchange::kInt:
      case CFieldExchange::kBool: {
        long long v = 0;
        // The buffer length of 0 is fine here, as ODBC ignores it for fixed-size C types.
        rc = SQLGetData(stmt, col, SQL_C_SBIGINT, &v, 0, &ind);
        if (!SQL_SUCCEEDED(rc)) ThrowDiag(rc, SQL_HANDLE_STMT, stmt, L"Cannot read a column.");
        // A NULL number is stored as 0; IsFieldNull tells it apart from a real 0.
        if (ind == SQL_NULL_DATA) v = 0;
        // A BOOL is normalised to 0 or 1, so a stored -1 reads as 1.
        if (f.kind == CFieldExchange::kLong) *static_cast<long*>(f.value) = static_cast<long>(v);
        else *static_cast<int*>(f.value) = static_cast<int>(f.kind == CFieldExchange::kBool ? v != 0 : v);
        break;
      }
      case CFieldExchange::kSingle:
      case CFieldExchange::kDouble: {
        double v = 0;
        rc = SQLGetData(stmt, col, SQL_C_DOUBLE, &v, 0, &ind);
        if (!SQL_SUCCEEDED(rc)) ThrowDiag(rc, SQL_HANDLE_STMT, stmt, L"Cannot read a column.");
        if (ind == SQL_NULL_DATA) v = 0;
        if (f.kind == CFieldExchange::kSingle) *static_cast<float*>(f.value) = static_cast<float>(v);
        else *static_cast<double*>(f.value) = v;
        break;
      }
      case CFieldExchange::kDate: {
        SQL_TIMESTAMP_STRUCT ts{};
        rc = SQLGetData(stmt, col, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind);
        if (!SQL_SUCCEEDED(rc)) ThrowDiag(rc, SQL_HANDLE_STMT, stmt, L"Cannot read a column.");
        *static_cast<CTime*>(f.value) =
            ind == SQL_NULL_DATA ? CTime() : CTime(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
        break;
      }
    }
    // ind still holds the result of this column's last read, whichever case ran.
    if (ind == SQL_NULL_DATA) st.nulls.insert(f.value);
  }
}
