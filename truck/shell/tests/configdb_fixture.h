// The configuration database of the tests: a SQLite file made with sqlite3
// holding the five tables, reached over ODBC through the SQLite driver on a
// connection that attaches it as the "dbo" schema, as the settings say.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <truck/tables/globals.h>

namespace configdb {

inline const char* Driver() {
  const char* d = std::getenv("TRUCKSHELL_SQLITE_ODBC_DRIVER");
  return d && *d ? d : "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
}

// The tables and their rows. Serial "TRK-24-ABC-0001234567" (2024, 7 digits)
// is on sales order 7001: software "VM10-38", ordered Model S2, Oach 150,
// Elevated Height 240, Horn Y, Lights "X", option 77 (not in the catalogue)
// and Speed Limit "Fast"; the software offers these as FO/FW rows (and one
// "XX" row that is not taken). Serial "O'Brien-22-000012345" is matched
// only literally (sales order 7002, no software row).
inline std::string Script(int extraValues = 0) {
  std::string s =
      "CREATE TABLE O_FW01_SOFTWARE (Id INTEGER, VMSoftwareName VARCHAR(255), CreateDate TIMESTAMP);\n"
      "CREATE TABLE O_FW02_FW_OPTION (Id INTEGER, FirmwareOptionId INTEGER, OptionDescription VARCHAR(255), "
      "CreateDate TIMESTAMP);\n"
      "CREATE TABLE O_FW03_SW_FW_OPTION (Id INTEGER, SoftwareId INTEGER, SoftwareRevFrom VARCHAR(255), "
      "SoftwareRevTo VARCHAR(255), FirmwareOptionId INTEGER, TypeOfSetting VARCHAR(255), SortSequence FLOAT, "
      "DefaultValue VARCHAR(255), CreateDate TIMESTAMP, DescriptionModelSpecific VARCHAR(255), Extra VARCHAR(9));\n"
      "CREATE TABLE O_FW20_SO_SERIAL_NUMBER (id INTEGER, SalesOrderNumber INTEGER, SerialNumber VARCHAR(255), "
      "LineNumber INTEGER, CreateDate TIMESTAMP);\n"
      "CREATE TABLE O_FW20_SO_VALUE (Id INTEGER, SalesOrderNumber INTEGER, FirmwareOptionId INTEGER, "
      "Value VARCHAR(255), CreateDate TIMESTAMP, Source VARCHAR(255));\n"
      "INSERT INTO O_FW20_SO_SERIAL_NUMBER VALUES (1, 7001, 'TRK-24-ABC-0001234567', 1, '2024-01-02 03:04:05');\n"
      "INSERT INTO O_FW20_SO_SERIAL_NUMBER VALUES (2, 7002, 'O''Brien-22-000012345', 1, NULL);\n"
      "INSERT INTO O_FW01_SOFTWARE VALUES (11, 'VM10-38', '2023-05-06 00:00:00');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (1, 7001, 1, 'VM10-38', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (2, 7001, 2, 'S2', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (3, 7001, 3, '150', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (4, 7001, 4, '240', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (5, 7001, 5, 'Y', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (6, 7001, 6, 'X', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (7, 7001, 77, 'Q', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (8, 7001, 8, 'Fast', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (9, 7001, 9, 'Z', NULL, 'order');\n"
      "INSERT INTO O_FW20_SO_VALUE VALUES (10, 7002, 1, 'NONE', NULL, 'order');\n";
  const char* kinds[] = {"FO", "FO", "FW", "FO", "FW", "FO", "FW", "XX"};
  const int options[] = {2, 3, 4, 5, 6, 77, 8, 9};
  for (int i = 0; i < 8; ++i)
    s += "INSERT INTO O_FW03_SW_FW_OPTION VALUES (" + std::to_string(100 + i) + ", 11, '1.0', '9.9', " +
         std::to_string(options[i]) + ", '" + kinds[i] + "', " + std::to_string(i) + ".5, '', NULL, '', 'x');\n";
  const char* names[] = {"Model", "Oach", "Elevated Height", "Horn", "Lights", "Speed Limit", "Other"};
  const int ids[] = {2, 3, 4, 5, 6, 8, 9};
  for (int i = 0; i < 7; ++i)
    s += "INSERT INTO O_FW02_FW_OPTION VALUES (" + std::to_string(200 + i) + ", " + std::to_string(ids[i]) + ", '" +
         names[i] + "', NULL);\n";
  // A sales order with many values for the cap (option 5 again and again).
  if (extraValues > 0) {
    s += "INSERT INTO O_FW20_SO_SERIAL_NUMBER VALUES (3, 7003, 'B-24-000000000000777', 1, NULL);\n";
    s += "INSERT INTO O_FW20_SO_VALUE VALUES (20, 7003, 1, 'VM10-38', NULL, 'order');\n";
    s += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(extraValues) +
         ") INSERT INTO O_FW20_SO_VALUE SELECT 100 + i, 7003, 5, 'Y', NULL, 'bulk' FROM n;\n";
    s += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(extraValues) +
         ") INSERT INTO O_FW03_SW_FW_OPTION SELECT 1000 + i, 11, '', '', 5, 'FO', 0, '', NULL, '', '' FROM n;\n";
  }
  return s;
}

// Makes dir/config.db with sqlite3 and dir/main.db (empty); true when sqlite3 ran.
inline bool Make(const std::filesystem::path& dir, int extraValues = 0) {
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "config.db");
  std::ofstream(dir / "schema.sql") << Script(extraValues);
  const std::string command =
      "sqlite3 '" + (dir / "config.db").string() + "' < '" + (dir / "schema.sql").string() + "'";
  return std::system(command.c_str()) == 0;
}

inline std::string Connect(const std::filesystem::path& dir) {
  return std::string("DRIVER=") + Driver() + ";Database=" + (dir / "main.db").string();
}

inline std::string Attach(const std::filesystem::path& dir) {
  return "ATTACH DATABASE '" + (dir / "config.db").string() + "' AS dbo";
}

// The two settings in the program's registry key.
inline void StoreSettings(const std::string& connect, const std::string& init) {
  HKEY key;
  RegCreateKeyExA(HKEY_CURRENT_USER, g_RegistryKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, "ConfigDatabase", 0, REG_SZ, reinterpret_cast<const BYTE*>(connect.c_str()),
                 DWORD(connect.size() + 1));
  RegSetValueExA(key, "ConfigDatabaseInit", 0, REG_SZ, reinterpret_cast<const BYTE*>(init.c_str()),
                 DWORD(init.size() + 1));
  RegCloseKey(key);
}

}  // namespace configdb
