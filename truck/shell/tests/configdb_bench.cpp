// The configuration database lookup: the scan chain (a connection, the
// attach statement and the five queries with bound parameters, six for the
// option descriptions) against isql, unixODBC's own client, running the same
// statements with the values written in, on the same SQLite database.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <w32/testing.h>

#include "configdb_fixture.h"
#include "truck/shell/ConfigDb.h"

int main() {
  // A missing driver or client is a skip with exit code 0, so the benchmark does not fail on
  // machines without them.
  if (!std::filesystem::exists(configdb::Driver()) || std::system("command -v isql > /dev/null") != 0) {
    std::printf("skipped: no SQLite ODBC driver or no isql\n");
    return 0;
  }
  w32::testing::TempDir dir("truckshell-configdb-bench");
  if (!configdb::Make(dir.root())) {
    std::printf("skipped: sqlite3 could not make the database\n");
    return 0;
  }
  ConfigDbSettings settings;
  settings.connect = CA2W(configdb::Connect(dir.root()).c_str());
  // The connection itself opens an empty main.db; this statement attaches config.db as "dbo",
  // without which the [dbo] table names would not resolve.
  settings.initStatement = CA2W(configdb::Attach(dir.root()).c_str());
  const int rounds = 200;
  std::vector<ScanPair> pairs;
  const auto start = std::chrono::steady_clock::now();
  // Each round runs the whole chain with its own connection. Six pairs are right: seven options
  // are offered as FO or FW, and 77 has no description.
  for (int i = 0; i < rounds; ++i)
    if (LookUpConfiguration(L"TRK-24-ABC-0001234567", settings, pairs, nullptr) != ScanLookup::Found ||
        pairs.size() != 6) {
      std::printf("FAIL: the lookup did not find the six pairs\n");
      return 1;
    }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;

  // isql: one session per lookup as well, the same statements with literal values.
  std::string script = configdb::Attach(dir.root()) + "\n";
  // The literals 7001, 'VM10-38' and 11 below are what each query of the chain finds for the next
  // one, since a script cannot pass results on. Each statement ends its line, as isql takes one
  // per line.
  script +=
      "SELECT [id],[SalesOrderNumber],[SerialNumber],[LineNumber],[CreateDate] FROM "
      "[dbo].[O_FW20_SO_SERIAL_NUMBER] WHERE [SerialNumber] = 'TRK-24-ABC-0001234567'\n";
  script +=
      "SELECT [Id],[SalesOrderNumber],[FirmwareOptionId],[Value],[CreateDate],[Source] FROM "
      "[dbo].[O_FW20_SO_VALUE] WHERE [SalesOrderNumber] = 7001\n";
  script +=
      "SELECT [Id],[VMSoftwareName],[CreateDate] FROM [dbo].[O_FW01_SOFTWARE] WHERE [VMSoftwareName] = 'VM10-38'\n";
  script +=
      "SELECT [Id],[SoftwareId],[SoftwareRevFrom],[SoftwareRevTo],[FirmwareOptionId],[TypeOfSetting],"
      "[SortSequence],[DefaultValue],[CreateDate],[DescriptionModelSpecific] FROM [dbo].[O_FW03_SW_FW_OPTION] "
      "WHERE [SoftwareId] = 11 AND ([TypeOfSetting] = 'FO' OR [TypeOfSetting] = 'FW')\n";
  // Seven ids, 77 included although it finds no row; with the four queries above this makes the 11
  // that the output names.
  for (int id : {2, 3, 4, 5, 6, 77, 8})
    script +=
        "SELECT [Id],[FirmwareOptionId],[OptionDescription],[CreateDate] FROM [dbo].[O_FW02_FW_OPTION] WHERE "
        "[FirmwareOptionId] = " +
        std::to_string(id) + "\n";
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // isql reads it.
  std::ofstream(dir.file("chain.sql")) << script;
  const std::string command =
      "isql -k '" + configdb::Connect(dir.root()) + "' -b < '" + dir.file("chain.sql") + "' > /dev/null 2>&1";
  const int isqlRounds = 50;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < isqlRounds; ++i)
    if (std::system(command.c_str()) != 0) {
      std::printf("FAIL: isql did not run the statements\n");
      return 1;
    }
  // This time includes starting a shell and the isql process for each session, which the lookup's
  // figure does not.
  const double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / isqlRounds;
  std::printf("scan chain: %.3f ms a lookup (connection, attach, 11 queries)\n", ours * 1000);
  std::printf("isql, the same statements: %.3f ms a session\n", theirs * 1000);
  // Above 1, the lookup is the faster of the two.
  std::printf("ratio isql / ours: %.2f\n", theirs / ours);
  return 0;
}
