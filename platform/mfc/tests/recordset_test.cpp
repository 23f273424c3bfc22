// Record sets read through the ODBC driver manager from a SQLite database.
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <afxdb.h>

namespace {

// Checks CRecordset and CDatabase against a real SQLite file, by way of the installed ODBC driver.
// The fixture writes a three-row table into a temporary folder and keeps the connection string,
// and the tests then open a record set that names its columns and its one parameter in its field
// exchange. Filter, sort and parameter must be set before Open or Requery, because those calls
// build and run the statement. Where the driver library is absent, the tests are skipped.
class SerialSet : public CRecordset {
 public:
  using CRecordset::CRecordset;
  CString m_table = L"[SO_SERIAL]";
  CString m_connect;
  long m_id = 0;
  long m_order = 0;
  CString m_serial;
  float m_weight = 0;
  CTime m_created;
  CString m_paramSerial;

  CString GetDefaultConnect() override { return m_connect; }
  CString GetDefaultSQL() override { return m_table; }
  void DoFieldExchange(CFieldExchange* pFX) override {
    // The fields that follow form the SELECT list in this order. The table's Extra column is not
    // among them, so it never reaches the statement.
    pFX->SetFieldType(CFieldExchange::outputColumn);
    RFX_Long(pFX, L"[id]", m_id);
    RFX_Long(pFX, L"[SalesOrderNumber]", m_order);
    RFX_Text(pFX, L"[SerialNumber]", m_serial);
    RFX_Single(pFX, L"[Weight]", m_weight);
    RFX_Date(pFX, L"[CreateDate]", m_created);
    // Parameters are bound to the ? marks by position. The column name given here plays no part in
    // that, which is why the same member can also feed a filter on [SalesOrderNumber].
    pFX->SetFieldType(CFieldExchange::param);
    RFX_Text(pFX, L"[SerialNumber]", m_paramSerial);
  }
};

class RecordsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* driver = std::getenv("MFC_SQLITE_ODBC_DRIVER");
    if (!driver) driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so no table is
    // made and no connection is tried.
    if (!std::filesystem::exists(driver))
      GTEST_SKIP() << "no SQLite ODBC driver at " << driver << " (package libsqliteodbc)";
    connect_ = CString(L"ODBC;DRIVER=") + CA2W(driver) + L";Database=" + CA2W((dir_ / "config.db").c_str());
    CDatabase db;
    db.OpenEx(connect_);
    db.ExecuteSQL(
        L"CREATE TABLE SO_SERIAL (id INTEGER, SalesOrderNumber INTEGER, SerialNumber VARCHAR(255), "
        L"Weight FLOAT, CreateDate TIMESTAMP, Extra VARCHAR(10))");
    db.ExecuteSQL(L"INSERT INTO SO_SERIAL VALUES (1, 5001, 'A-22-1234567', 1.5, '2023-04-05 06:07:08', 'x')");
    db.ExecuteSQL(L"INSERT INTO SO_SERIAL VALUES (2, 5001, 'A-22-7654321', 2.25, '2023-04-06 00:00:00', 'y')");
    // The doubled quote is SQL's way to store O'Brien, and the NULL date gives the IsFieldNull
    // check a row to work on.
    db.ExecuteSQL(L"INSERT INTO SO_SERIAL VALUES (3, 5002, 'O''Brien', 3, NULL, 'z')");
  }
  // Must stay above dir_, which is initialised from it: members are initialised in the order of
  // their declaration.
  w32::testing::TempDir temp_{"mfc_rs"};
  const std::filesystem::path dir_ = temp_.root();
  CString connect_;
};

TEST_F(RecordsetTest, ParameterSelectsRowsAndRequeryRebindsIt) {
  SerialSet rs;
  rs.m_connect = connect_;
  rs.m_strFilter = L"[SerialNumber] = ?";
  rs.m_paramSerial = L"A-22-7654321";
  rs.Open();
  EXPECT_EQ(rs.GetSQL(),
            CString(L"SELECT [id],[SalesOrderNumber],[SerialNumber],[Weight],[CreateDate] FROM [SO_SERIAL] WHERE "
                    L"[SerialNumber] = ?"));
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.m_id, 2);
  EXPECT_EQ(rs.m_order, 5001);
  EXPECT_EQ(rs.m_serial, CString(L"A-22-7654321"));
  EXPECT_FLOAT_EQ(rs.m_weight, 2.25f);
  EXPECT_EQ(rs.m_created, CTime(2023, 4, 6, 0, 0, 0));
  rs.MoveNext();
  EXPECT_TRUE(rs.IsEOF());

  // Values are matched literally; a quote is no SQL.
  struct Case {
    const wchar_t* serial;
    long id;  // 0: no row
  } cases[] = {{L"A-22-1234567", 1}, {L"O'Brien", 3}, {L"' OR '1'='1", 0}, {L"", 0}};
  // Were the value pasted into the statement, ' OR '1'='1 would select all three rows. Bound as a
  // parameter, it is compared as plain text and finds none.
  for (const auto& c : cases) {
    rs.m_paramSerial = c.serial;
    ASSERT_TRUE(rs.Requery());
    if (c.id == 0) {
      EXPECT_TRUE(rs.IsEOF()) << CW2A(c.serial);
      EXPECT_TRUE(rs.IsBOF());
    } else {
      ASSERT_FALSE(rs.IsEOF()) << CW2A(c.serial);
      EXPECT_EQ(rs.m_id, c.id);
      // A second step that reaches the end proves that exactly one row matched.
      rs.MoveNext();
      EXPECT_TRUE(rs.IsEOF());
    }
  }
  rs.m_paramSerial = L"O'Brien";
  rs.Requery();
  EXPECT_TRUE(rs.IsFieldNull(&rs.m_created));
  EXPECT_FALSE(rs.IsFieldNull(&rs.m_serial));
}

TEST_F(RecordsetTest, AllRowsInOrderOnASharedConnection) {
  CDatabase db;
  db.OpenEx(connect_);
  // The record set borrows db, so closing it must leave the connection open for its owner.
  SerialSet rs(&db);
  rs.m_strFilter = L"[SalesOrderNumber] > ?";
  rs.m_paramSerial = L"0";
  rs.m_strSort = L"[id] DESC";
  rs.Open(CRecordset::forwardOnly, nullptr, CRecordset::readOnly);
  std::vector<long> ids;
  for (; !rs.IsEOF(); rs.MoveNext()) ids.push_back(rs.m_id);
  EXPECT_EQ(ids, (std::vector<long>{3, 2, 1}));
  rs.Close();
  EXPECT_TRUE(db.IsOpen());
}

TEST_F(RecordsetTest, FailuresRaiseTheDatabaseExceptionWithTheDriversText) {
  struct Case {
    const wchar_t* table;
    const wchar_t* filter;
    const wchar_t* text;
  } cases[] = {
      {L"[NO_SUCH_TABLE]", L"", L"no such table"},
      {L"[SO_SERIAL]", L"[Missing] = ?", L"no such column"},
  };
  for (const auto& c : cases) {
    SerialSet rs;
    rs.m_connect = connect_;
    rs.m_table = c.table;
    rs.m_strFilter = c.filter;
    try {
      rs.Open();
      ADD_FAILURE() << "opened " << CW2A(c.table);
    } catch (CDBException* e) {
      // The driver's text is searched for a fragment, since the driver manager may put its own
      // prefixes around it.
      EXPECT_NE(e->m_strError.Find(c.text), -1) << CW2A(e->m_strError);
      EXPECT_NE(e->m_nRetCode, 0);
      TCHAR text[200];
      EXPECT_TRUE(e->GetErrorMessage(text, 200));
      EXPECT_EQ(CString(text), e->m_strError);
      // MFC exceptions are caught by pointer, and the catcher has to release them with Delete.
      e->Delete();
    }
    EXPECT_FALSE(rs.IsOpen());
  }
  CDatabase db;
  try {
    db.OpenEx(L"DRIVER=/nonexistent/driver.so;Database=x");
    ADD_FAILURE() << "connected";
  } catch (CDBException* e) {
    EXPECT_FALSE(e->m_strError.IsEmpty());
    e->Delete();
  }
  EXPECT_FALSE(db.IsOpen());
}

}  // namespace
