// The configuration database: the record sets and the lookup chain over
// unixODBC and the SQLite driver on a database made with sqlite3 (attached as
// the "dbo" schema by the settings' connection statement), the scanned
// text's year and serial, the pairs applied and compared, and the truck
// setup dialog's scan field against the simulated vehicle manager.
#include <gtest/gtest.h>

#include <trucksim/truck_data.h>
#include <trucksim/vm.h>

#include "configdb_fixture.h"
#include "fake_comm.h"
#include "shell_env.h"
#include "truck/shell/ConfigDb.h"
#include "truck/shell/TruckDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

const wchar_t* const kScan = L"TRK-24-ABC-0001234567";

class ConfigDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(configdb::Driver())) GTEST_SKIP() << "no SQLite ODBC driver (package libsqliteodbc)";
    dir = std::filesystem::path(shelltest::locations().root()) / "configdb";
    ASSERT_TRUE(configdb::Make(dir)) << "sqlite3 (package sqlite3) could not make the database";
    settings.connect = ToCString(configdb::Connect(dir));
    settings.initStatement = ToCString(configdb::Attach(dir));
    configdb::StoreSettings(configdb::Connect(dir), configdb::Attach(dir));
  }
  std::filesystem::path dir;
  ConfigDbSettings settings;
};

TEST_F(ConfigDbTest, TheChainFromSerialToOptionDescriptions) {
  EXPECT_EQ(ConfigDbSettings::FromRegistry().connect, settings.connect);
  std::vector<ScanPair> pairs;
  bool truncated = true;
  ASSERT_EQ(LookUpConfiguration(kScan, settings, pairs, &truncated), ScanLookup::Found);
  EXPECT_FALSE(truncated);
  // Option 77 has no catalogue row: dropped, its neighbours keep their own
  // names and values; the "XX" setting is not taken.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"Model", L"S2"}, {L"Oach", L"150"}, {L"Elevated Height", L"240"},
      {L"Horn", L"Y"},   {L"Lights", L"X"}, {L"Speed Limit", L"Fast"}};
  ASSERT_EQ(pairs.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].name, expected[i].first);
    EXPECT_EQ(pairs[i].value, expected[i].second);
  }
  EXPECT_EQ(pairs[5].id, 8);
  // Values are bound, never pasted: a quote is matched literally.
  EXPECT_EQ(LookUpConfiguration(L"O'Brien-22-000012345", settings, pairs, nullptr), ScanLookup::Found);
  EXPECT_TRUE(pairs.empty());  // its software has no row
  EXPECT_EQ(LookUpConfiguration(L"' OR '1'='1", settings, pairs, nullptr), ScanLookup::NotFound);
  EXPECT_EQ(LookUpConfiguration(L"O'Brien-22-00001234", settings, pairs, nullptr), ScanLookup::NotFound);
}

TEST_F(ConfigDbTest, RecordSetsSelectTheirColumns) {
  CDatabase db;
  db.OpenEx(L"ODBC;" + settings.connect);
  db.ExecuteSQL(settings.initStatement);
  CO_FW03_SW_FW_OPTION rs(&db);
  rs.m_strFilter = L"[SoftwareId] = ?";
  rs.m_paramSoftwareId = 11;
  rs.Open();
  EXPECT_EQ(rs.GetSQL(),
            CString(L"SELECT [Id],[SoftwareId],[SoftwareRevFrom],[SoftwareRevTo],[FirmwareOptionId],[TypeOfSetting],"
                    L"[SortSequence],[DefaultValue],[CreateDate],[DescriptionModelSpecific] FROM "
                    L"[dbo].[O_FW03_SW_FW_OPTION] WHERE [SoftwareId] = ?"));
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.m_FirmwareOptionId, 2);
  EXPECT_FLOAT_EQ(rs.m_SortSequence, 0.5f);
  CO_FW20_SO_SERIAL_NUMBER serials(&db);
  serials.m_strFilter = L"[SerialNumber] = ?";
  serials.m_paramSerial = kScan;
  serials.Open();
  ASSERT_FALSE(serials.IsEOF());
  EXPECT_EQ(serials.m_SalesOrderNumber, 7001);
  EXPECT_EQ(serials.m_CreateDate, CTime(2024, 1, 2, 3, 4, 5));
  // The default connection is the setting with the framework's prefix.
  EXPECT_EQ(serials.GetDefaultConnect(), L"ODBC;" + settings.connect);
}

// A set opened on a filter with its parameter member at value; its SQL.
template <class Set, class T, class V>
CString OpenOn(Set& rs, const wchar_t* filter, T Set::*param, const V& value) {
  rs.m_strFilter = filter;
  rs.*param = value;
  rs.Open();
  return rs.GetSQL();
}

std::wstring Cell(long v) { return std::to_wstring(v); }
std::wstring Cell(const CString& s) { return static_cast<const wchar_t*>(s); }
std::wstring Cell(const CTime& t) { return std::to_wstring(t.GetYear()) + L"-" + std::to_wstring(t.GetSecond()); }

// A row's members, "|" between them.
template <class... Members>
std::wstring Row(const Members&... members) {
  std::wstring out;
  const wchar_t* separator = L"";
  ((out += separator + Cell(members), separator = L"|"), ...);
  return out;
}

TEST_F(ConfigDbTest, EachRecordSetBindsItsColumnsToItsMembers) {
  CDatabase db;
  db.OpenEx(L"ODBC;" + settings.connect);
  db.ExecuteSQL(settings.initStatement);
  // Each case opens one set and gives its SQL and its first row.
  struct Case {
    const wchar_t* sql;
    std::function<std::wstring(CDatabase&, CString&)> open;
    const wchar_t* row;
  };
  const Case cases[] = {
      {L"SELECT [Id],[VMSoftwareName],[CreateDate] FROM [dbo].[O_FW01_SOFTWARE] WHERE [VMSoftwareName] = ?",
       [](CDatabase& d, CString& sql) {
         CO_FW01_SOFTWARE rs(&d);
         sql = OpenOn(rs, L"[VMSoftwareName] = ?", &CO_FW01_SOFTWARE::m_paramName, CString(L"VM10-38"));
         return Row(rs.m_Id, rs.m_VMSoftwareName, rs.m_CreateDate);
       },
       L"11|VM10-38|2023-0"},
      // Unfiltered until the parameter is switched on.
      {L"SELECT [Id],[FirmwareOptionId],[OptionDescription],[CreateDate] FROM [dbo].[O_FW02_FW_OPTION] WHERE "
       L"[FirmwareOptionId] = ?",
       [](CDatabase& d, CString& sql) {
         CO_FW02_FW_OPTION rs(&d);
         rs.Open();
         const long first = rs.m_Id;
         rs.m_filtered = true;
         rs.m_strFilter = L"[FirmwareOptionId] = ?";
         rs.m_paramOptionId = 8;
         rs.Requery();
         sql = rs.GetSQL();
         return Row(first, rs.m_Id, rs.m_FirmwareOptionId, rs.m_OptionDescription);
       },
       L"200|205|8|Speed Limit"},
      {L"SELECT [id],[SalesOrderNumber],[SerialNumber],[LineNumber],[CreateDate] FROM "
       L"[dbo].[O_FW20_SO_SERIAL_NUMBER] WHERE [SerialNumber] = ?",
       [](CDatabase& d, CString& sql) {
         CO_FW20_SO_SERIAL_NUMBER rs(&d);
         sql = OpenOn(rs, L"[SerialNumber] = ?", &CO_FW20_SO_SERIAL_NUMBER::m_paramSerial, CString(kScan));
         return Row(rs.m_id, rs.m_SalesOrderNumber, rs.m_SerialNumber, rs.m_LineNumber, rs.m_CreateDate);
       },
       L"1|7001|TRK-24-ABC-0001234567|1|2024-5"},
      {L"SELECT [Id],[SalesOrderNumber],[FirmwareOptionId],[Value],[CreateDate],[Source] FROM "
       L"[dbo].[O_FW20_SO_VALUE] WHERE [SalesOrderNumber] = ?",
       [](CDatabase& d, CString& sql) {
         CO_FW20_SO_VALUE rs(&d);
         sql = OpenOn(rs, L"[SalesOrderNumber] = ?", &CO_FW20_SO_VALUE::m_paramSalesOrder, 7002L);
         return Row(rs.m_Id, rs.m_SalesOrderNumber, rs.m_FirmwareOptionId, rs.m_Value, rs.m_Source);
       },
       L"10|7002|1|NONE|order"},
  };
  for (const Case& c : cases) {
    CString sql;
    EXPECT_EQ(c.open(db, sql), c.row) << CW2A(c.sql);
    EXPECT_EQ(sql, CString(c.sql));
  }
}

TEST_F(ConfigDbTest, MoreThanAThousandValuesAreCut) {
  ASSERT_TRUE(configdb::Make(dir, 1100));
  std::vector<ScanPair> pairs;
  bool truncated = false;
  ASSERT_EQ(LookUpConfiguration(L"B-24-000000000000777", settings, pairs, &truncated), ScanLookup::Found);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(pairs.size(), ScannedConfig::kMaxPairs);
}

TEST_F(ConfigDbTest, AMissingTableThrowsTheDriversText) {
  settings.initStatement.Empty();  // nothing attached: no dbo schema
  std::vector<ScanPair> pairs;
  try {
    LookUpConfiguration(kScan, settings, pairs, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (CDBException* e) {
    EXPECT_NE(e->m_strError.Find(L"no such table"), -1) << CW2A(e->m_strError);
    e->Delete();
  }
}

TEST(ScanTextTest, YearAndSerial) {
  struct Case {
    const wchar_t* text;
    int year, serial;
  } cases[] = {
      {L"TRK-24-ABC-0001234567", 2024, 1234567}, {L"  TRK-24-ABC-0001234567 \t", 2024, 1234567},
      {L"TRKX24-ABCD0001234567", 0, 34567},      {L"TRK-22-ABC-0001234567", 2022, 34567},
      {L"TRK-23-ABC-0009999999", 2023, 9999999},
  };
  for (const Case& c : cases) {
    int year = -1, serial = -1;
    ParseScanText(c.text, year, serial);
    EXPECT_EQ(year, c.year) << CW2A(c.text);
    EXPECT_EQ(serial, c.serial) << CW2A(c.text);
  }
}

TEST(ScanPairsTest, AppliedAndCompared) {
  ScanTarget t;
  t.modelEntries = {L"S1", L"S2", L"S3"};
  t.chosenEntry = 0;
  int chosen = 0, oach = 0;
  t.chooseEntry = [&](int e) { chosen = e; };
  t.setOach = [&](int v) { oach = v; };
  t.setElevatedHeight = [](int) {};
  std::vector<bool> checks = {false, true, true};
  t.checkNames = {L"Horn", L"Lights", L"Beacon"};
  t.isChecked = [&](std::size_t i) { return bool(checks[i]); };
  t.setChecked = [&](std::size_t i, bool on) { checks[i] = on; };
  t.choices = {{L"Speed Limit  ", {L"Fast", L"Slow", L"Faster"}, -1}};
  std::vector<ScanPair> pairs = {
      {2, L"model", L"s3"}, {3, L"OACH", L"150"}, {5, L"Horn", L"Y"}, {6, L"Lights", L"X"}, {8, L"speed limit", L"fa"}};
  std::wstring missing;
  ASSERT_TRUE(ApplyScanPairs(pairs, t, missing));
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(oach, 150);
  EXPECT_EQ(checks, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(t.choices[0].selected, 2);  // searched from the second entry: "Faster" before "Fast"
  EXPECT_EQ(missing, L"Beacon\n");
  // Compared at send: "X" expects the option set; an OACH entered otherwise.
  t.oachEntered = 151;
  t.chosenEntry = 2;
  EXPECT_EQ(CompareScanPairs(pairs, t), L"OACH(in)\nLights\n");
  // A sub-model the list does not hold stops before any option.
  checks = {false, false, false};
  std::vector<ScanPair> bad = {{2, L"Model", L"S9"}, {5, L"Horn", L"Y"}};
  shelltest::Script();
  EXPECT_FALSE(ApplyScanPairs(bad, t, missing));
  EXPECT_FALSE(checks[0]);
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().back(), L"Invalid submodel. Submodel S9 does not exist.");
}

// The scan field of a truck without a model in the truck setup dialog.
class ScanFieldTest : public ConfigDbTest {
 protected:
  void SetUp() override {
    ConfigDbTest::SetUp();
    if (IsSkipped()) return;
    shelltest::Script();
    InstallLinkHooks();
    ASSERT_TRUE(link.Open());
    link.erg.m_modelAddress = 0x0FBA;
    trucksim::TruckDataBuilder b;
    b.models = {trucksim::BlockModel{0x1038, 0x0930, 0x30, 80, "S1|S2|S3|", 0, 0, ""}};
    b.optionSlots = {0x0920, 0x0921, 0x0930};
    b.choices = {{0x0921, 0x0C, "Speed Limit", "Slow|Fast|", "4|8|"}};
    b.serialFormat = 2;  // a 32-bit serial number: the scanned seven digits fit it
    trucksim::InstallTruckData(link.vm, b.bytes(0x6000), 0x6000, 0);
    link.vm.setWord(link.erg.m_modelAddress, 0);  // no model in the VM
    link.vm.setWord(0x0900, 12345);
    link.vm.setWord(0x0904, 2015);
  }
  void TearDown() override {
    RemoveLinkHooks();
    link.comm.Close();
  }
  LinkState state;
  SimulatedVmLink link;
};

TEST_F(ScanFieldTest, ALookupFillsTheDialogAndMismatchesAreListedAtSend) {
  CTruckDlg dlg;
  ASSERT_TRUE(dlg.ReadTruckData());
  dlg.m_setup.ReadIdentity(link.erg, link.erg.m_modelAddress);
  dlg.LoadTruckValues();
  AnswerMessageBox(L"WRITE changes", IDCANCEL);
  OnDialog(IDD_TRUCK_SETUP, [&](CDialog& d) {
    EXPECT_TRUE(IsVisible(&d, IDC_TS_SCAN));
    EXPECT_TRUE(IsVisible(&d, IDC_TS_SCAN_LABEL));
    // 19 characters do nothing; the 20th starts the lookup.
    SetText(&d, IDC_TS_SCAN, L"TRK-24-ABC-00012345");
    EXPECT_TRUE(Texts().empty());
    SetText(&d, IDC_TS_SCAN, kScan);
    EXPECT_EQ(GetText(&d, IDC_TS_SERIAL), L"1234567");
    EXPECT_EQ(GetText(&d, IDC_TS_YEAR), L"2024");
    EXPECT_EQ(dlg.m_modelList.GetCurSel(), 1);                    // S2
    EXPECT_EQ(dlg.m_optionList.GetCheck(0), 1);                   // "Horn" Y
    EXPECT_EQ(dlg.m_optionList.GetCheck(1), 0);                   // "Lights" X: unchecked
    EXPECT_EQ(dlg.m_setup.block.options.combos.at(0).chosen, 1);  // "Fast"
    EXPECT_EQ(GetText(&d, IDC_TS_OACH), L"150");
    EXPECT_EQ(CWnd::GetFocus(), d.GetDlgItem(IDC_TS_SEND));
    SaveScreenshot(&d, L"truck_setup_scan");
    // Sending lists what differs from the looked-up configuration, then goes on.
    Click(&d, IDC_TS_SEND);
    // The next character replaces the whole scan.
    static_cast<CEdit*>(d.GetDlgItem(IDC_TS_SCAN))->SetSel(-1, -1);
    TypeChars(&d, IDC_TS_SCAN, L"Q");
    EXPECT_EQ(GetText(&d, IDC_TS_SCAN), L"Q");
    // A connection whose schema is missing: the driver's text, and the dialog goes on.
    configdb::StoreSettings(configdb::Connect(dir), "");
    SetText(&d, IDC_TS_SCAN, kScan);
    Click(&d, IDC_TS_EXIT);
  });
  AnswerMessageBox(L"not been sent", IDYES);
  dlg.DoModal();
  const std::vector<std::wstring> texts = Texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], L"The following options do not match the original configuration:\nLights\n");
  EXPECT_EQ(texts[1].substr(0, 15), L"WRITE changes t");
  bool driverText = false;
  for (const std::wstring& t : texts) driverText |= t.find(L"no such table") != std::wstring::npos;
  EXPECT_TRUE(driverText);
}

}  // namespace
