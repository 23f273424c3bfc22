// The maker's configuration database as the truck setup dialog reads it: the
// five record sets (one per table, columns bound by name from one layout each), the lookup chain
// from a scanned serial number to the options ordered for that truck, the
// scanned text's year and serial, and the looked-up pairs applied to and
// compared with the dialog's values.
//
// The connection string is the registry value "ConfigDatabase" below the
// program's key (default kDefaultConfigConnect, which names no server and no
// login); "ConfigDatabaseInit" is a statement run on each new connection
// (for example an ATTACH that provides the "[dbo]." schema). Neither is ever
// logged or shown.
#pragma once

#include <afxdb.h>

#include <functional>
#include <string>
#include <vector>

inline constexpr const wchar_t* kDefaultConfigConnect = L"Driver={SQL Server};Description=Config;Database=CE_Config";

struct ConfigDbSettings {
  CString connect = kDefaultConfigConnect;  // without the "ODBC;" prefix
  CString initStatement;
  // The two registry values (missing ones keep their defaults).
  static ConfigDbSettings FromRegistry();
};

// Every record set opens on the database it is given; without one it opens
// its own with the settings' connection string.
class CConfigRecordset : public CRecordset {
 public:
  explicit CConfigRecordset(CDatabase* db = nullptr);
  CString GetDefaultConnect() override;
};

// A record set of one table: the table's name, its columns in order and
// the filter's parameter come from the set's layout in ConfigDb.cpp, which
// also instantiates this for the five sets.
template <class Set>
class CConfigTable : public CConfigRecordset {
 public:
  explicit CConfigTable(CDatabase* db = nullptr);
  CString GetDefaultSQL() override;
  void DoFieldExchange(CFieldExchange* pFX) override;
};

class CO_FW01_SOFTWARE : public CConfigTable<CO_FW01_SOFTWARE> {
 public:
  using CConfigTable::CConfigTable;
  long m_Id = 0;
  CString m_VMSoftwareName;
  CTime m_CreateDate;
  CString m_paramName;  // the filter's value
};

class CO_FW02_FW_OPTION : public CConfigTable<CO_FW02_FW_OPTION> {
 public:
  using CConfigTable::CConfigTable;
  long m_Id = 0;
  long m_FirmwareOptionId = 0;
  CString m_OptionDescription;
  CTime m_CreateDate;
  long m_paramOptionId = 0;
  bool m_filtered = false;  // the option-id parameter is bound
};

class CO_FW03_SW_FW_OPTION : public CConfigTable<CO_FW03_SW_FW_OPTION> {
 public:
  using CConfigTable::CConfigTable;
  long m_Id = 0;
  long m_SoftwareId = 0;
  CString m_SoftwareRevFrom;
  CString m_SoftwareRevTo;
  long m_FirmwareOptionId = 0;
  CString m_TypeOfSetting;
  float m_SortSequence = 0;
  CString m_DefaultValue;
  CTime m_CreateDate;
  CString m_DescriptionModelSpecific;
  long m_paramSoftwareId = 0;
};

class CO_FW20_SO_SERIAL_NUMBER : public CConfigTable<CO_FW20_SO_SERIAL_NUMBER> {
 public:
  using CConfigTable::CConfigTable;
  long m_id = 0;
  long m_SalesOrderNumber = 0;
  CString m_SerialNumber;
  long m_LineNumber = 0;
  CTime m_CreateDate;
  CString m_paramSerial;
};

class CO_FW20_SO_VALUE : public CConfigTable<CO_FW20_SO_VALUE> {
 public:
  using CConfigTable::CConfigTable;
  long m_Id = 0;
  long m_SalesOrderNumber = 0;
  long m_FirmwareOptionId = 0;
  CString m_Value;
  CTime m_CreateDate;
  CString m_Source;
  long m_paramSalesOrder = 0;
};

struct ScanPair {
  int id = 0;
  std::wstring name;
  std::wstring value;
};

// The looked-up configuration of the truck setup dialog.
struct ScannedConfig {
  static constexpr std::size_t kMaxPairs = 1000;
  std::vector<ScanPair> pairs;
  int scannedSerial = 0;
  int scannedYear = 0;
  bool scanned = false;    // a looked-up configuration was applied
  bool processed = false;  // the text now in the scan field has been looked up
};

inline constexpr const wchar_t* kTooManyScanPairs =
    L"The database holds more than 1000 options for this truck.\nOnly the first 1000 are used.";

enum class ScanLookup { NotFound, Found };

// The chain serial -> sales order -> ordered values -> software -> its "FO"
// and "FW" options -> option descriptions, every value a bound parameter, on
// one connection (the settings' init statement run on it first). Pairs whose
// option has no catalogue row are dropped. More than kMaxPairs values or
// pairs: the rest is left out and *truncated set. A database failure
// throws CDBException*.
ScanLookup LookUpConfiguration(const CString& serial, const ConfigDbSettings& settings, std::vector<ScanPair>& pairs,
                               bool* truncated);

// The scanned text (trimmed): the year ("20" and the characters at 4 and 5
// with two '-' in the text, else 0) and the serial (its last 7 characters
// from 2023, else its last 5), each the value of its leading digits.
void ParseScanText(const std::wstring& text, int& year, int& serial);
std::wstring TrimScan(const std::wstring& text);

// The dialog's values that the pairs set and are compared with.
struct ScanTarget {
  std::vector<std::wstring> modelEntries;  // the model list's texts
  int chosenEntry = -1;
  std::function<void(int)> chooseEntry;  // shows the entry and applies it as a close-up does
  int oachEntered = -1, elevatedHeightEntered = -1;
  std::function<void(int)> setOach, setElevatedHeight;
  // The option list: the check options' states and the choice options'
  // entries and selections.
  std::vector<std::wstring> checkNames;
  std::function<bool(std::size_t)> isChecked;
  std::function<void(std::size_t, bool)> setChecked;
  struct Choice {
    std::wstring name;
    std::vector<std::wstring> entries;
    int selected = -1;
  };
  std::vector<Choice> choices;
  std::function<void(std::size_t, int)> selectChoice;
};

// The entry of entries that begins with value without regard to case,
// searched from the second entry round to the first; -1 for none.
int FindChoiceEntry(const std::vector<std::wstring>& entries, const std::wstring& value);

// Applies the pairs; false after "Invalid submodel. ..." (nothing more
// applied). message gets the options the list does not know (empty when
// all are known).
bool ApplyScanPairs(const std::vector<ScanPair>& pairs, ScanTarget& target, std::wstring& message);
// The names of what differs from the pairs, one a line (empty when nothing).
std::wstring CompareScanPairs(const std::vector<ScanPair>& pairs, const ScanTarget& target);
